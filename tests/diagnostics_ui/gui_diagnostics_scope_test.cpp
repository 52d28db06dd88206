/*
 * Checks how the diagnostics scope watches a window: it publishes snapshots at an interval,
 * records pointer presses and takes an extra snapshot after a release. The fixture shows a small
 * page with one button, and a test starts a recorder if it needs one and then builds a scope on
 * the window. Results are seen through the scope's signal while it runs and through the recorded
 * files once the recorder is closed. The button's own click counter shows that watching does not
 * swallow input.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics_scope.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include "support/await_task.h"
#include "support/recorded_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

class GuiDiagnosticsScopeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        ASSERT_TRUE(folder.isValid());
        QFile page(folder.filePath(QStringLiteral("Page.qml")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        // The button starts at (20, 20), so the tests' clicks at (40, 40) fall on it and raise
        // clicks by one. Its key appears in snapshots as key:demo.press.
        page.write(R"(
            import QtQuick
            import QtQuick.Controls
            import Kestrix
            Item {
                property int clicks: 0
                Button { Diag.key: "demo.press"; text: "Press"; x: 20; y: 20; onClicked: parent.clicks += 1 }
            })");
        // Closing writes out what is still buffered. The engine reads the page from disk just
        // below and could otherwise find it incomplete.
        page.close();
        // Has to come before setSource(), because the page's import of Kestrix is resolved while
        // it loads.
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setSource(QUrl::fromLocalFile(page.fileName()));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.resize(300, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    void TearDown() override
    {
        // A test may have closed the recorder itself to read its files, so only one that is still
        // open is closed here.
        if (recorder && !recorder->isClosed()) {
            awaitTask(recorder->close());
        }
    }

    // Call it before building the scope, which is given the plain pointer held by recorder.
    void startRecorder()
    {
        recorder = awaitTask(GuiDiagnostics::start(folder.filePath(QStringLiteral("run")), QStringLiteral("scope")));
    }

    // Reads what is on disk at the time of the call, so the recorder should be closed first to get
    // every event.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> lines;
        for (const QByteArray &line : recordedBytes(folder.filePath(QStringLiteral("run/events.jsonl"))).split('\n')) {
            // A closing line break leaves an empty last piece: two lines split into three parts,
            // of which only two are parsed.
            if (!line.isEmpty()) {
                lines.append(QJsonDocument::fromJson(line).object());
            }
        }
        return lines;
    }

    QTemporaryDir folder;
    QQuickView view;
    // Belongs to the fixture and so outlives the scope, which is local to each test and is gone
    // before TearDown closes the recorder.
    std::unique_ptr<GuiDiagnostics> recorder;
};

TEST_F(GuiDiagnosticsScopeTest, WithoutARecorderNothingIsSampled)
{
    GuiDiagnosticsScope scope(&view, nullptr, 20ms);
    QSignalSpy published(&scope, &GuiDiagnosticsScope::snapshotPublished);

    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, 40));

    // 300 ms would leave room for about fifteen intervals of 20 ms, so silence means that no
    // sampling takes place.
    EXPECT_FALSE(published.wait(300));
    EXPECT_EQ(view.rootObject()->property("clicks").toInt(), 1);
}

TEST_F(GuiDiagnosticsScopeTest, PressesAreRecordedAndReleasesPublishASnapshotWithoutTakingTheClick)
{
    startRecorder();
    // A long interval, so the snapshot after the release is the one the release asked for.
    GuiDiagnosticsScope scope(&view, recorder.get(), 60s);
    QSignalSpy published(&scope, &GuiDiagnosticsScope::snapshotPublished);
    ASSERT_TRUE(published.wait(5000)) << "one snapshot at once";

    // The release's snapshot may already be out when the click returns: the click delivers the queued frame end.
    const qsizetype beforeClick = published.count();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return published.count() > beforeClick; }, 5000));

    EXPECT_EQ(view.rootObject()->property("clicks").toInt(), 1) << "the button still got the click";
    EXPECT_EQ(scope.pointerReleaseSequence(), 1);
    // The files are read only after this, when the press and the snapshot that followed the
    // release have been written.
    awaitTask(recorder->close());

    const QJsonObject ui = QJsonDocument::fromJson(recordedBytes(folder.filePath(QStringLiteral("run/ui.json")))).object();
    EXPECT_EQ(ui.value("schema").toString(), QStringLiteral("kestrix.gui.ui.v1"));
    // The snapshot carries the scope's release count, so a reader can tell that it was taken after
    // the first release.
    EXPECT_EQ(ui.value("pointer_release_sequence").toInt(), 1);
    bool listed = false;
    for (const QJsonValue &control : ui.value("controls").toArray()) {
        listed = listed || control.toObject().value("id").toString() == QStringLiteral("key:demo.press");
    }
    EXPECT_TRUE(listed);

    QList<QJsonObject> presses;
    for (const QJsonObject &event : events()) {
        if (event.value("kind").toString() == QStringLiteral("root_pointer_down")) {
            presses.append(event.value("data").toObject());
        }
    }
    // One click must give exactly one press event, and this also guards the access to presses[0]
    // below.
    ASSERT_EQ(presses.size(), 1);
    EXPECT_EQ(presses[0].value("x").toDouble(), 40);
    EXPECT_EQ(presses[0].value("y").toDouble(), 40);
    EXPECT_EQ(presses[0].value("buttons").toInt(), int(Qt::LeftButton));
    const QJsonArray targets = presses[0].value("hit_targets").toArray();
    ASSERT_FALSE(targets.isEmpty());
    EXPECT_LE(targets.size(), 20);
    QStringList names;
    for (const QJsonValue &target : targets) {
        names.append(target.toString());
    }
    EXPECT_TRUE(names.contains(QStringLiteral("Button"))) << names.join(',').toStdString();
    EXPECT_EQ(names.last(), QStringLiteral("QQuickRootItem")) << "innermost first, out to the window";
}

TEST_F(GuiDiagnosticsScopeTest, SamplesEveryIntervalEvenWhenNothingChanges)
{
    startRecorder();
    GuiDiagnosticsScope scope(&view, recorder.get(), 50ms);
    QSignalSpy published(&scope, &GuiDiagnosticsScope::snapshotPublished);

    // Nothing on the page changes between rounds, so each further signal has to come from the 50
    // ms interval.
    for (int snapshot = 0; snapshot < 3; ++snapshot) {
        ASSERT_TRUE(published.wait(5000)) << snapshot;
    }
    scope.setRecorder(nullptr);
    // Signals counted before the recorder was taken away are dropped. The wait below then covers
    // about six intervals without one.
    published.clear();
    EXPECT_FALSE(published.wait(300)) << "no recorder, no sampling";
}

} // namespace
