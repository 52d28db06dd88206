#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace kestrix {

// The time limits of one catalogue download; tests shorten them.
struct WorkstationPluginCatalogTimings {
    std::chrono::milliseconds headers{8000};
    std::chrono::milliseconds idle{8000};
    std::chrono::milliseconds body{8000};
};

// Downloads and reads the vendor's plug-in catalogue. One instance lives as long as the plug-in manager state;
// it holds only its HTTP client and the address resolved when it was created, and caches nothing. The fetch is
// virtual so that the plug-in manager state can be tested without the vendor.
class WorkstationPluginCatalogService : public QObject {
    Q_OBJECT

public:
    static constexpr auto kDefaultCatalogUrl =
        "https://updates.kestrix-robotics.com/workstation-plugins/current/catalog.json";
    static constexpr qint64 kCatalogByteLimit = 1048576;

    using Timings = WorkstationPluginCatalogTimings;

    // Throws StateException when KESTRIX_HIL_PLUGIN_CATALOG_URL names an address other than the loopback test
    // origin of a diagnostics run with a test CA.
    explicit WorkstationPluginCatalogService(
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), Timings timings = {},
        QObject *parent = nullptr);
    ~WorkstationPluginCatalogService() override;

    const QUrl &catalogUrl() const { return _catalogUrl; }

    // Fails only with WorkstationPluginCatalogException.
    virtual QCoro::Task<WorkstationPluginCatalog> fetchCatalog();
    void dispose();

private:
    QCoro::Task<WorkstationPluginCatalog> _download();

    std::unique_ptr<QNetworkAccessManager> _client;
    QUrl _catalogUrl;
    bool _fromTestOrigin = false;
    Timings _timings;
};

} // namespace kestrix
