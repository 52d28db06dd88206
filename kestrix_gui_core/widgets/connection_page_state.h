#pragma once

#include <QObject>

namespace kestrix {

// What the shell knows of the connection page's state: the one operation its refresh button
// calls. The connection page's own state class derives from it and is owned by that page.
class ConnectionPageState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Restarts the page's present view (discovery browsing or the Bluetooth scan).
    Q_INVOKABLE virtual void refreshDiscovery() = 0;
};

} // namespace kestrix
