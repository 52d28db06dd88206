#pragma once

#include "kestrix_gui_core/platform/mdns_browser.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kestrix {

// The multicast DNS plug-in as the host registers it under kChannel: makes a fresh browser per
// browse. Owned by the host (or by a test that registers a fake).
class MdnsBrowserFactory : public QObject {
    Q_OBJECT

public:
    static inline const QString kChannel = QStringLiteral("kestrix/mdns");

    using QObject::QObject;

    virtual std::unique_ptr<MdnsBrowser> createBrowser(const QString &serviceType) = 0;
};

} // namespace kestrix
