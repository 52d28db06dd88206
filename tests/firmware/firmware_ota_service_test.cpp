/*
 * Checks how FirmwareOtaService gets its settings and how long its two network clients live,
 * without sending a request. The service is built through forProduct, from a URL and a product
 * name, or with Options that bring their own clients. The lifetime checks watch the clients
 * through QPointer or weak_ptr, which keep nothing alive, and then look whether dispose or the
 * destructor has released them.
 */
#include "kestrix_gui_core/services/firmware_ota_service.h"

#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/utils/http_client_override.h"
#include "support/qt_test_printers.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace kestrix;

TEST(FirmwareOtaService, ThePagesServiceUsesTheProductsManifestAndItsOwnLimits)
{
    const ProductAppSpec spec(ProductKind::pelbay, QStringLiteral("Brenvoy Pelbay"), QStringLiteral("Brenvoy-Pelbay"),
                              QStringLiteral("gui-pelbay"),
                              QStringLiteral("https://127.0.0.1:9443/hardware-pelbay/current/manifest.json"));
    const std::shared_ptr<FirmwareOtaService> service = FirmwareOtaService::forProduct(spec);
    EXPECT_EQ(service->product(), QStringLiteral("pelbay"));
    EXPECT_EQ(service->manifestUri(), QUrl(spec.firmwareManifestUrl()));
    EXPECT_EQ(service->requestTimeout(), std::chrono::milliseconds(12000));
    // 4294967296 is 4 GiB, one more than an unsigned 32-bit integer can hold, so the limit has to
    // stay a 64-bit value.
    EXPECT_EQ(service->maxPackageBytes(), 4294967296LL);
    EXPECT_EQ(service->packageCounter(), 0);
    EXPECT_EQ(service->temporaryFolder(), QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    ASSERT_NE(service->client(), nullptr);
    ASSERT_NE(service->noProxyClient(), nullptr);
    EXPECT_NE(service->client(), service->noProxyClient());
    // An explicit NoProxy keeps this client off an application-wide proxy, which a manager left at
    // its default would use.
    EXPECT_EQ(service->noProxyClient()->proxy().type(), QNetworkProxy::NoProxy);
}

TEST(FirmwareOtaService, TheConfiguredClientOverrideIsTakenForTheGeneralClient)
{
    QPointer<QNetworkAccessManager> made;
    setHttpClientOverride([&made] {
        auto client = std::make_unique<QNetworkAccessManager>();
        client->setObjectName(QStringLiteral("override"));
        // The address is noted before ownership leaves with the return; the QPointer turns null by
        // itself when the manager is destroyed.
        made = client.get();
        return client;
    });
    FirmwareOtaService service(QUrl(QStringLiteral("https://127.0.0.1/m.json")), QStringLiteral("pelbay"));
    // Clearing the override keeps it from reaching other tests and from outliving the local it
    // captures by reference. The service must therefore have taken its client during construction,
    // as a later lookup would no longer find the override.
    setHttpClientOverride({});
    EXPECT_FALSE(hasHttpClientOverride());
    ASSERT_NE(service.client(), nullptr);
    EXPECT_EQ(service.client()->objectName(), QStringLiteral("override"));
    EXPECT_NE(service.noProxyClient(), service.client()) << "the update service's client is always its own";

    // No event loop runs before the next check, so the client has to be destroyed inside dispose
    // and not by a deferred delete.
    service.dispose();
    EXPECT_TRUE(made.isNull()) << "disposing closes the client";
}

TEST(FirmwareOtaService, DisposeClosesBothClientsOnceAndASharedOneOnlyOnce)
{
    auto general = std::make_shared<QNetworkAccessManager>();
    auto direct = std::make_shared<QNetworkAccessManager>();
    std::weak_ptr<QNetworkAccessManager> generalAlive = general;
    std::weak_ptr<QNetworkAccessManager> directAlive = direct;
    {
        FirmwareOtaService::Options options;
        options.client = std::move(general);
        options.noProxyClient = std::move(direct);
        options.temporaryFolder = [] { return QStringLiteral("/tmp/x"); };
        FirmwareOtaService service(QUrl(QStringLiteral("https://127.0.0.1/m.json")), QStringLiteral("pelbay"),
                                   std::move(options));
        EXPECT_EQ(service.temporaryFolder(), QStringLiteral("/tmp/x"));
        service.dispose();
        EXPECT_TRUE(service.disposed());
        EXPECT_EQ(service.client(), nullptr);
        EXPECT_EQ(service.noProxyClient(), nullptr);
        // A repeated dispose must change nothing, and the destructor then meets a service that is
        // already empty.
        service.dispose();
    }
    EXPECT_TRUE(generalAlive.expired());
    EXPECT_TRUE(directAlive.expired());

    auto shared = std::make_shared<QNetworkAccessManager>();
    std::weak_ptr<QNetworkAccessManager> sharedAlive = shared;
    {
        FirmwareOtaService::Options options;
        options.client = shared;
        options.noProxyClient = shared;
        FirmwareOtaService service(QUrl(QStringLiteral("https://127.0.0.1/m.json")), QStringLiteral("pelbay"),
                                   std::move(options));
        // Drops the test's own reference, so the manager dies only once the service has let go of
        // it in both roles.
        shared.reset();
        EXPECT_EQ(service.client(), service.noProxyClient());
    } // the destructor disposes
    EXPECT_TRUE(sharedAlive.expired());
}
