/*
 * Loads small QML pages into a real window, takes a diagnostics snapshot of what they draw and
 * checks the resulting ordered map. The fixture writes the QML to a temporary file, shows it and
 * waits for frames; snapshot() then collects from the window's content item, and control() and
 * listOf() pick entries out of the result. A test that changes the page after show(), by scrolling
 * or opening a dialog, has to settle() again before the next snapshot, because the collector reads
 * the scene as it stands. The cases cover ids, visibility, modal covering, obscured input and
 * composite controls.
 */
#include "kestrix_gui_core/diagnostics/gui_snapshot_collector.h"

#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/diagnostics/diag.h"

#include "support/qt_test_printers.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

// A real window showing the given QML, for snapshots of what it draws.
class SnapshotWindowTest : public ::testing::Test {
protected:
    // Qt Quick Controls takes its style when the module is first loaded, so it has to be chosen
    // before any page is shown. A style that is already named is kept.
    static void SetUpTestSuite()
    {
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
    }

    // The three imports are put in front of the given text, so a test passes just its root
    // element. An ASSERT in here returns from this function and marks the test as failed, but the
    // calling test body goes on.
    void show(const QByteArray &qml, QSize size = QSize(400, 300))
    {
        ASSERT_TRUE(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("Page.qml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nimport QtQuick.Controls\nimport Kestrix\n" + qml);
        // Closing flushes the buffered text to disk; the engine opens the file by its path in
        // setSource().
        file.close();
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The root item follows the window's size, whatever width and height its QML declares.
        // With the default size it becomes 400 by 300.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(file.fileName()));
        // A local file is loaded at once, so the status is already final here, and a QML mistake
        // fails with the engine's first error as the message.
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.resize(size);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        settle();
    }

    // Lets layout, bindings and popup transitions run, and waits for a frame.
    void settle()
    {
        // Two rounds are needed because drawing the first frame can itself trigger work, such as
        // polishing or creating delegates, that shows up in the next one.
        for (int frame = 0; frame < 2; ++frame) {
            QCoreApplication::processEvents();
            // The spy exists before the update is requested, so a quick swap cannot slip by
            // unseen.
            QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
            // An idle scene draws no frames. Without this request the wait below would run into
            // its 2000 ms limit.
            view.update();
            ASSERT_TRUE(swapped.wait(2000));
        }
    }

    // The content item is the parent of both the page's root object and the overlay that holds
    // open popups. Starting at the root object would miss dialogs.
    OrderedVariantMap snapshot() { return collectGuiSnapshot(view.contentItem()); }

    // Unpacks a list of maps stored as variants. A value that is no list gives an empty result, so
    // a loop over it simply does nothing.
    static QList<OrderedVariantMap> listOf(const OrderedVariantMap &snapshot, const QString &key)
    {
        QList<OrderedVariantMap> entries;
        for (const QVariant &entry : snapshot.value(key).toList()) {
            entries.append(entry.value<OrderedVariantMap>());
        }
        return entries;
    }

    // Returns the first entry with this id, in snapshot order. Where two controls share an id, the
    // second can be reached only through listOf(). The result is empty when none matches, so
    // callers check it before reading through it.
    static std::optional<OrderedVariantMap> control(const OrderedVariantMap &snapshot, const QString &id)
    {
        for (const OrderedVariantMap &entry : listOf(snapshot, QStringLiteral("controls"))) {
            if (entry.value(QStringLiteral("id")).toString() == id) {
                return entry;
            }
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order: the view goes first, while the folder with its QML
    // file still exists.
    QTemporaryDir folder;
    QQuickView view;
};

TEST_F(SnapshotWindowTest, SnapshotDescribesTheWindowAndKeepsItsKeyOrder)
{
    show(R"(Rectangle { color: "black"; Button { Diag.key: "demo.go"; text: "Go" } })");

    const OrderedVariantMap taken = snapshot();

    // Comparing the key lists checks the order as well as the names: the same keys in another
    // order would fail.
    EXPECT_EQ(taken.keys(), (QStringList{"window", "controls", "texts", "duplicate_ids"}));
    const OrderedVariantMap window = taken.value(QStringLiteral("window")).value<OrderedVariantMap>();
    EXPECT_EQ(window.value(QStringLiteral("width")).toDouble(), 400);
    EXPECT_EQ(window.value(QStringLiteral("height")).toDouble(), 300);
    EXPECT_GT(window.value(QStringLiteral("device_pixel_ratio")).toDouble(), 0);
    // An explicit Diag.key turns into an id with the prefix "key:", so "demo.go" is looked up as
    // "key:demo.go".
    const std::optional<OrderedVariantMap> go = control(taken, QStringLiteral("key:demo.go"));
    ASSERT_TRUE(go);
    EXPECT_EQ(go->keys(), (QStringList{"kind", "enabled", "role", "id", "identity", "key", "route", "route_current",
                                       "label", "visible", "bounds", "layout_bounds"}));
    EXPECT_EQ(go->value(QStringLiteral("kind")).toString(), QStringLiteral("button"));
    EXPECT_EQ(go->value(QStringLiteral("label")).toString(), QStringLiteral("Go"));
    // Nothing on this page names a route, which is reported as "unnamed" rather than left empty.
    // The same word appears inside generated ids.
    EXPECT_EQ(go->value(QStringLiteral("route")).toString(), QStringLiteral("unnamed"));
    EXPECT_TRUE(go->value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(go->value(QStringLiteral("visible")).toBool());
    const OrderedVariantMap bounds = go->value(QStringLiteral("bounds")).value<OrderedVariantMap>();
    EXPECT_EQ(bounds.keys(), (QStringList{"x", "y", "width", "height"}));
    EXPECT_GT(bounds.value(QStringLiteral("width")).toDouble(), 0);
}

TEST_F(SnapshotWindowTest, IdsAreStableGeneratedPerSignatureAndDuplicateKeysAreReported)
{
    // Three kinds of repetition are set up: equal labels without keys, one key on two visible
    // buttons, and one key on a visible button and another at y 5000, far below the 300 high
    // window.
    show(R"(
        Column {
            Button { text: "Same Label" }
            Button { text: "Same Label" }
            Button { Diag.key: "demo.twice"; text: "A" }
            Button { Diag.key: "demo.twice"; text: "B" }
            Button { Diag.key: "demo.once"; text: "C" }
            Item {
                width: 10; height: 10
                Button { Diag.key: "demo.once"; text: "Far away"; y: 5000 }
            }
            Label { Diag.key: "demo.caption"; text: "Caption" }
            Label { text: "Plain text" }
        })");

    const OrderedVariantMap taken = snapshot();

    QStringList ids;
    QStringList identities;
    for (const OrderedVariantMap &entry : listOf(taken, QStringLiteral("controls"))) {
        ids.append(entry.value(QStringLiteral("id")).toString());
        identities.append(entry.value(QStringLiteral("identity")).toString());
    }
    // A generated id joins route, kind, percent-encoded label and a counter that starts at 0 for
    // each such combination. The two "Same Label" buttons therefore differ only in the final 0 and
    // 1. Repeated explicit keys get no counter and stay equal.
    EXPECT_EQ(ids, (QStringList{"auto:unnamed:button:Same%20Label:0", "auto:unnamed:button:Same%20Label:1",
                                "key:demo.twice", "key:demo.twice", "key:demo.once", "key:demo.once"}));
    EXPECT_EQ(identities.first(), QStringLiteral("generated"));
    EXPECT_EQ(identities.last(), QStringLiteral("explicit"));
    EXPECT_EQ(taken.value(QStringLiteral("duplicate_ids")).toStringList(), QStringList{"key:demo.twice"})
        << "a key used twice but once off screen is no duplicate";
    const QList<OrderedVariantMap> controls = listOf(taken, QStringLiteral("controls"));
    // Stops here on a wrong count, because the entries at index 4 and 5 are read next.
    ASSERT_EQ(controls.size(), 6);
    // Both entries carry the id "key:demo.once", so they are told apart by their position in the
    // list: the near button first, the far one second.
    EXPECT_TRUE(controls[4].value(QStringLiteral("visible")).toBool());
    EXPECT_FALSE(controls[5].value(QStringLiteral("visible")).toBool());

    QStringList texts;
    for (const OrderedVariantMap &entry : listOf(taken, QStringLiteral("texts"))) {
        texts.append(entry.value(QStringLiteral("text")).toString());
        // A text with a key carries identity fields, a plain one just its text and bounds. The
        // check for "Caption" after the loop makes sure that this branch was reached.
        if (entry.value(QStringLiteral("text")) == QStringLiteral("Caption")) {
            EXPECT_EQ(entry.keys(), (QStringList{"text", "id", "key", "identity", "role", "route_current", "bounds"}));
            EXPECT_EQ(entry.value(QStringLiteral("id")).toString(), QStringLiteral("key:demo.caption"));
            EXPECT_EQ(entry.value(QStringLiteral("role")).toString(), QStringLiteral("read_only"));
        }
        if (entry.value(QStringLiteral("text")) == QStringLiteral("Plain text")) {
            EXPECT_EQ(entry.keys(), (QStringList{"text", "bounds"}));
        }
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Caption")));
    // A button's label is drawn text too, so it appears here as well as in the control's own
    // entry.
    EXPECT_TRUE(texts.contains(QStringLiteral("Same Label")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Far away"))) << "texts off screen are left out";
}

TEST_F(SnapshotWindowTest, ControlScrolledOutOfItsListIsInvisibleButKeepsItsLayout)
{
    show(R"(
        ListView {
            id: list
            objectName: "list"
            width: 200; height: 100
            model: 10
            delegate: Button { Diag.key: "row." + index; text: "Row " + index; height: 50; width: 200 }
        })");
    auto *list = view.rootObject();
    // Rows are 50 high, so a content offset of 200 puts row 4 at 4 * 50 - 200 = 0, the top edge,
    // and row 0 at -200.
    list->setProperty("contentY", 200);
    settle();

    const OrderedVariantMap taken = snapshot();

    const std::optional<OrderedVariantMap> first = control(taken, QStringLiteral("key:row.0"));
    ASSERT_TRUE(first) << "delegates that are still instantiated are listed";
    EXPECT_FALSE(first->value(QStringLiteral("visible")).toBool());
    // A control with no part in view has no "bounds" at all, rather than an empty rectangle. Where
    // it would lie is still told by "layout_bounds", here with a negative y.
    EXPECT_FALSE(first->value(QStringLiteral("bounds")).isValid());
    ASSERT_TRUE(first->contains(QStringLiteral("layout_bounds")));
    EXPECT_LT(first->value(QStringLiteral("layout_bounds")).value<OrderedVariantMap>().value("y").toDouble(), 0);

    const std::optional<OrderedVariantMap> shown = control(taken, QStringLiteral("key:row.4"));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->value(QStringLiteral("visible")).toBool());
    const OrderedVariantMap bounds = shown->value(QStringLiteral("bounds")).value<OrderedVariantMap>();
    EXPECT_EQ(bounds.value(QStringLiteral("y")).toDouble(), 0);
    EXPECT_EQ(bounds.value(QStringLiteral("height")).toDouble(), 50);

    const std::optional<OrderedVariantMap> clipped = control(taken, QStringLiteral("key:row.5"));
    ASSERT_TRUE(clipped);
    // Row 5 starts at 5 * 50 - 200 = 50 and ends at 100, so its whole height of 50 is in view and
    // nothing is cut from its bounds.
    EXPECT_EQ(clipped->value(QStringLiteral("bounds")).value<OrderedVariantMap>().value("height").toDouble(), 50);
}

TEST_F(SnapshotWindowTest, ControlsUnderAModalDialogAreNotEnabledWhileTheDialogsAre)
{
    // A Dialog is not an item in the page's tree, so the alias on the root is what lets the C++
    // side get hold of it.
    show(R"(
        Item {
            property alias dialog: dialog
            Button { Diag.key: "base.action"; text: "Act" }
            Button { Diag.key: "base.disabled"; text: "Off"; y: 60; enabled: false }
            Dialog {
                id: dialog
                objectName: "confirm"
                modal: true
                width: 200; height: 150
                Button { Diag.key: "dialog.ok"; text: "OK" }
            }
        })");
    const OrderedVariantMap before = snapshot();
    EXPECT_TRUE(control(before, QStringLiteral("key:base.action"))->value(QStringLiteral("enabled")).toBool());
    // This button is disabled by its own property while no dialog is open, which separates that
    // cause from being covered by one.
    EXPECT_FALSE(control(before, QStringLiteral("key:base.disabled"))->value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(control(before, QStringLiteral("key:dialog.ok"))) << "a dialog that is not open shows nothing";

    auto *dialog = view.rootObject()->property("dialog").value<QObject *>();
    // The signal is given by name because the popup's C++ class is not public Qt API.
    QSignalSpy opened(dialog, SIGNAL(opened()));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "open"));
    // The signal may already have come during the call to open(). The count is looked at first, as
    // wait() would then sit waiting for another one.
    ASSERT_TRUE(opened.count() > 0 || opened.wait(5000)) << dialog->property("visible").toBool();
    settle();
    const OrderedVariantMap covered = snapshot();

    const std::optional<OrderedVariantMap> base = control(covered, QStringLiteral("key:base.action"));
    ASSERT_TRUE(base);
    // The button's own enabled property is still true. The snapshot reports whether the operator
    // could use it now, and the modal dialog takes its input.
    EXPECT_FALSE(base->value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(base->value(QStringLiteral("route_current")).toBool());
    EXPECT_TRUE(base->value(QStringLiteral("visible")).toBool()) << "still drawn, only covered";
    const std::optional<OrderedVariantMap> ok = control(covered, QStringLiteral("key:dialog.ok"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(ok->value(QStringLiteral("route_current")).toBool());
    EXPECT_TRUE(ok->value(QStringLiteral("visible")).toBool());
    // The dialog is a route of its own, named after its objectName.
    EXPECT_EQ(ok->value(QStringLiteral("route")).toString(), QStringLiteral("confirm"));
}

TEST_F(SnapshotWindowTest, ObscuredFieldGivesNeitherItsValueNorItsText)
{
    show(R"(
        Column {
            TextField { Diag.key: "login.user"; placeholderText: "User"; text: "operator" }
            TextField {
                Diag.key: "login.password"; placeholderText: "Password"
                echoMode: TextInput.Password; text: "hunter2secret"
            }
        })");

    const OrderedVariantMap taken = snapshot();

    const std::optional<OrderedVariantMap> user = control(taken, QStringLiteral("key:login.user"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->value(QStringLiteral("kind")).toString(), QStringLiteral("text_field"));
    EXPECT_EQ(user->value(QStringLiteral("value")).toString(), QStringLiteral("operator"));
    // A missing entry would read as false too, so this accepts a plain field with or without the
    // key.
    EXPECT_FALSE(user->value(QStringLiteral("obscured")).toBool());
    // The label comes from the placeholder, not from the typed text, which is reported as "value".
    EXPECT_EQ(user->value(QStringLiteral("label")).toString(), QStringLiteral("User"));
    EXPECT_TRUE(user->contains(QStringLiteral("has_focus")));

    const std::optional<OrderedVariantMap> password = control(taken, QStringLiteral("key:login.password"));
    ASSERT_TRUE(password);
    EXPECT_TRUE(password->value(QStringLiteral("obscured")).toBool());
    EXPECT_FALSE(password->contains(QStringLiteral("value")));
    // Searching the whole serialized snapshot catches the secret under any key, including texts
    // and labels, not just under "value".
    EXPECT_FALSE(writeCompactJson(QVariant::fromValue(taken)).contains("hunter2secret"));
    for (const OrderedVariantMap &text : listOf(taken, QStringLiteral("texts"))) {
        EXPECT_NE(text.value(QStringLiteral("text")).toString(), QStringLiteral("Password"))
            << "nothing inside an obscured field is a text";
    }
}

TEST_F(SnapshotWindowTest, CompositeRowsAndKeyedTapAreasAreDescribedAsTheOperatorSeesThem)
{
    show(R"(
        Column {
            ItemDelegate {
                Diag.key: "row.tile"; text: "Row"; width: 300; height: 60
                Button { Diag.key: "row.tile.button"; text: "Inner"; anchors.right: parent.right }
                Button { text: "Unkeyed inner"; anchors.left: parent.left }
            }
            Rectangle {
                Diag.key: "tap.area"; width: 100; height: 40; color: "gray"
                Text { text: "Tap me"; anchors.centerIn: parent }
                MouseArea { anchors.fill: parent }
            }
            Button { text: "Plain" }
        })");

    const OrderedVariantMap taken = snapshot();

    QStringList ids;
    for (const OrderedVariantMap &entry : listOf(taken, QStringLiteral("controls"))) {
        ids.append(entry.value(QStringLiteral("id")).toString());
    }
    // The inner buttons follow their tile in the list. Both generated ids end in 0 because their
    // labels differ and each label has its own counter. The MouseArea adds no sixth entry.
    EXPECT_EQ(ids, (QStringList{"key:row.tile", "key:row.tile.button", "auto:unnamed:button:Unkeyed%20inner:0",
                                "key:tap.area", "auto:unnamed:button:Plain:0"}))
        << "buttons in a list tile are controls of their own; the mouse area of a keyed area is that area";
    const std::optional<OrderedVariantMap> tile = control(taken, QStringLiteral("key:row.tile"));
    // Kind and role are separate: the kind names the sort of widget, the role how it is operated,
    // so a list tile is pressed like a button.
    EXPECT_EQ(tile->value(QStringLiteral("kind")).toString(), QStringLiteral("list_tile"));
    EXPECT_EQ(tile->value(QStringLiteral("role")).toString(), QStringLiteral("button"));
    const std::optional<OrderedVariantMap> area = control(taken, QStringLiteral("key:tap.area"));
    EXPECT_EQ(area->value(QStringLiteral("kind")).toString(), QStringLiteral("gesture"));
    // The Rectangle has no text property, so its label is taken from the Text inside it.
    EXPECT_EQ(area->value(QStringLiteral("label")).toString(), QStringLiteral("Tap me"));
}

TEST_F(SnapshotWindowTest, PinchRegionInsideAScaleScopeIsAControlOfItsOwn)
{
    show(R"(
        GuiDiagnosticsScaleScope {
            controlId: "3d.viewport.pinch"
            width: 200; height: 200
            PinchArea { anchors.fill: parent }
        })");

    // The PinchArea has no Diag.key. Its id comes from the surrounding scope's controlId, which
    // counts as an explicit identity just as a key does.
    const std::optional<OrderedVariantMap> pinch = control(snapshot(), QStringLiteral("key:3d.viewport.pinch"));

    ASSERT_TRUE(pinch);
    EXPECT_EQ(pinch->value(QStringLiteral("role")).toString(), QStringLiteral("gesture"));
    EXPECT_EQ(pinch->value(QStringLiteral("input_method")).toString(), QStringLiteral("multitouch_scale"));
    EXPECT_EQ(pinch->value(QStringLiteral("minimum_pointers")).toInt(), 2);
    EXPECT_EQ(pinch->value(QStringLiteral("identity")).toString(), QStringLiteral("explicit"));
}

} // namespace
