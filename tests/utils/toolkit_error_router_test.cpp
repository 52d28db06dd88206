#include "kestrix_gui_core/utils/toolkit_error_router.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

namespace {

// Stands for the handler that was installed before the router: it must still see every message.
QStringList &earlierHandlerMessages()
{
    static QStringList messages;
    return messages;
}

void earlierHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    earlierHandlerMessages() << message;
}

class ToolkitErrorRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        earlierHandlerMessages().clear();
        _restore = qInstallMessageHandler(earlierHandler);
        ToolkitErrorRouter::install([this](const ToolkitError &error) {
            routed.push_back(error);
            if (error.message == QStringLiteral("log this")) {
                qWarning("raised while logging"); // must not come round again
            }
        });
    }
    void TearDown() override
    {
        ToolkitErrorRouter::uninstall();
        qInstallMessageHandler(_restore);
    }

    std::vector<ToolkitError> routed;

private:
    QtMessageHandler _restore = nullptr;
};

} // namespace

TEST_F(ToolkitErrorRouterTest, RoutesWarningsAndCriticalsAndPassesEverythingOn)
{
    qDebug("just chatter");
    qWarning("a warning");
    qCritical("a critical");

    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].typeName, QStringLiteral("QtWarningMsg"));
    EXPECT_EQ(routed[0].message, QStringLiteral("a warning"));
    EXPECT_EQ(routed[1].typeName, QStringLiteral("QtCriticalMsg"));
    EXPECT_EQ(earlierHandlerMessages(), (QStringList{"just chatter", "a warning", "a critical"}));
}

TEST_F(ToolkitErrorRouterTest, AReportRaisedWhileRoutingGoesOnlyToTheEarlierHandler)
{
    qWarning("log this");
    EXPECT_EQ(routed.size(), 1u);
}

TEST_F(ToolkitErrorRouterTest, QmlErrorsAreRouted)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml\nQtObject { property int value: missingName.length }",
                      QUrl::fromLocalFile(QStringLiteral("/broken.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();

    ASSERT_FALSE(routed.empty());
    EXPECT_TRUE(routed.front().message.contains(QStringLiteral("missingName"))) << routed.front().message.toStdString();
    EXPECT_TRUE(routed.front().location.contains(QStringLiteral("broken.qml")))
        << routed.front().location.toStdString();
}

TEST_F(ToolkitErrorRouterTest, ReportsFromAnotherThreadReachTheSinkOnTheApplicationThread)
{
    QThread *sinkThread = nullptr;
    ToolkitErrorRouter::install([&](const ToolkitError &) { sinkThread = QThread::currentThread(); });
    std::unique_ptr<QThread> worker(QThread::create([] { qWarning("from a worker"); }));
    QSignalSpy finished(worker.get(), &QThread::finished);
    worker->start();
    ASSERT_TRUE(finished.wait(2000));
    QTimer idle;
    QSignalSpy delivered(&idle, &QTimer::timeout);
    idle.start(0);
    ASSERT_TRUE(delivered.wait(1000));
    EXPECT_EQ(sinkThread, QThread::currentThread());
}
