#pragma once

#include <QObject>
#include <QUrl>

namespace kestrix {

// Opens an address in the desktop's default handler (browser, file manager). Implemented by the
// host's URL-launcher plug-in (channel "kestrix/url_launcher").
class UrlLauncher : public QObject {
    Q_OBJECT

public:
    static constexpr auto kChannel = "kestrix/url_launcher";

    using QObject::QObject;

    // Only http, https and file addresses are handed on; anything else is refused.
    virtual bool canLaunch(const QUrl &url) const = 0;
    // True when the desktop accepted the address.
    virtual bool launch(const QUrl &url) = 0;
};

} // namespace kestrix
