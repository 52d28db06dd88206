#include "kestrix_gui_core/diagnostics/app_log_providers.h"

#include "support/qt_test_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

TEST(AppLogProviders, ADefaultLogIsSharedWithinAContainerAndDisposedWithIt)
{
    std::shared_ptr<AppLogService> service;
    {
        ProviderContainer container;
        service = container.read(appLogServiceProvider);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(container.read(appLogServiceProvider), service);
        EXPECT_FALSE(service->isDisposed());
    }
    EXPECT_TRUE(service->isDisposed());
}

TEST(AppLogProviders, TheEntrysOwnLogOverridesTheDefaultAndOutlivesTheContainer)
{
    auto own = std::make_shared<AppLogService>();
    {
        ProviderContainer container({ProviderOverride::withValue(appLogServiceProvider, own)});
        EXPECT_EQ(container.read(appLogServiceProvider), own);
    }
    EXPECT_FALSE(own->isDisposed());
}

TEST(AppLogProviders, EntriesStartWithTheCurrentListAndFollowEverySnapshot)
{
    auto log = std::make_shared<AppLogService>();
    log->info("system", "before");
    ProviderContainer container({ProviderOverride::withValue(appLogServiceProvider, log)});

    QList<QList<AppLogEntry>> delivered;
    ProviderSubscription subscription = container.listen(
        appLogEntriesProvider, [&delivered](const QList<AppLogEntry> &entries) { delivered.append(entries); }, true);
    ASSERT_EQ(delivered.size(), 1);
    ASSERT_EQ(delivered[0].size(), 1);
    EXPECT_EQ(delivered[0][0].message(), QStringLiteral("before"));

    log->warning("connection", "after");
    ASSERT_EQ(delivered.size(), 2) << "snapshots arrive before add returns";
    EXPECT_EQ(delivered[1].size(), 2);
    EXPECT_EQ(container.read(appLogEntriesProvider).last().message(), QStringLiteral("after"));

    subscription.reset();
    log->info("system", "unheard");
    EXPECT_EQ(delivered.size(), 2);
    EXPECT_EQ(container.read(appLogEntriesProvider).size(), 3);
}
