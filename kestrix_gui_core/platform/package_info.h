#pragma once

#include <QObject>
#include <QString>

namespace kestrix {

// What the application knows about its own build: names, version, build number, and the
// platform and processor architecture it was built for. Implemented by the host's package-info
// plug-in (channel "kestrix/package_info") from the build's own settings.
class PackageInfo : public QObject {
    Q_OBJECT

public:
    static constexpr auto kChannel = "kestrix/package_info";

    using QObject::QObject;

    virtual QString appName() const = 0;
    virtual QString packageName() const = 0;
    virtual QString version() const = 0;
    virtual QString buildNumber() const = 0;
    // Lower-case operating system name of the build ("linux", "darwin", ...).
    virtual QString platformName() const = 0;
    // Processor architecture as the build names it ("x86_64", "aarch64", ...).
    virtual QString architecture() const = 0;
};

} // namespace kestrix
