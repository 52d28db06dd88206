/*
 * Tests the 3D point cloud view on its own, in a window built from inline QML and fed with real
 * PLY files. A test writes its files to a temporary folder, sets the view's input properties by
 * name and polls the view's state until the clouds are loaded; the state, its scene and camera,
 * and the visible texts then give the result. The reader injected into the state counts reads and
 * can hold one back, which puts the order in which loads end under the test's control. Two tests
 * also sample pixels of the grabbed window to prove that colours reach the screen.
 */
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/points.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/ply_file_builder.h"
#include "support/test_files.h"
#include "support/text_contrast.h"
#include "support/visible_texts.h"
#include "support/window_reachability.h"

#include <QDir>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuick3DObject>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

constexpr std::chrono::seconds kPatience{30};

// Reads clouds with the real PLY reader, counting the reads per path; a path that is held waits until the test
// releases it, as a slow disk would.
class CountingReader {
public:
    // The lambda keeps a bare pointer, so this object has to outlive the view that uses it. It
    // calls a static coroutine instead of being one: captures live in the lambda object and would
    // be gone if that died during a suspended read, whereas parameters are copied into the
    // coroutine's own frame.
    PointCloudSceneViewState::CloudReader reader()
    {
        return [this](QString path) { return read(this, std::move(path)); };
    }

    // Affects reads that start after this call. start() marks the promise as running, so its
    // future stays unfinished until release(). Holding a path a second time replaces its gate, and
    // a read waiting at the old one could then no longer be released.
    void hold(const QString &path)
    {
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        _gates.insert(path, gate);
    }

    // take() also removes the gate, so later reads of this path go straight through. For a path
    // that is not held it yields a null pointer and nothing happens.
    void release(const QString &path)
    {
        if (auto gate = _gates.take(path)) {
            gate->finish();
        }
    }

    // Counts reads that were started, including held and failed ones; 0 for a path that was never
    // read.
    int readsOf(const QString &path) const { return _reads.value(path); }

private:
    static QCoro::Task<LoadedPlyPointCloud> read(CountingReader *self, QString path)
    {
        // Counted before the gate, so that a test can wait for the count to rise and then know
        // that the held read has begun.
        ++self->_reads[path];
        // This copy of the shared pointer keeps the promise alive while the read is suspended,
        // even after release() has taken the gate out of the table.
        if (const auto gate = self->_gates.value(path)) {
            QFuture<void> released = gate->future();
            co_await released;
        }
        QCoro::Task<LoadedPlyPointCloud> reading = PlyPointCloudLoader::fromFile(path);
        co_return co_await std::move(reading);
    }

    QHash<QString, int> _reads;
    // Gates by exact path. They are shared pointers because a QPromise can be moved but not
    // copied, and value() returns a copy.
    QHash<QString, std::shared_ptr<QPromise<void>>> _gates;
};

// x/y/z floats with red/green/blue bytes.
QByteArray colouredCloud(const QList<QVector3D> &points, const QList<QColor> &colours)
{
    PlyFileBuilder records;
    for (qsizetype i = 0; i < points.size(); ++i) {
        // A colour list shorter than the point list is filled up with white.
        const QColor colour = colours.value(i, QColor(Qt::white));
        records.f32(points[i].x()).f32(points[i].y()).f32(points[i].z());
        records.u8(quint8(colour.red())).u8(quint8(colour.green())).u8(quint8(colour.blue()));
    }
    // The header has to name the properties in the order in which the records were written. Each
    // point takes 15 bytes, three floats of 4 and three single bytes; changing one side alone
    // would shift every value read after it.
    return PlyFileBuilder::vertexHeader(points.size(),
                                        {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue"}) +
           records.bytes();
}

// A wavy 40 cm table top in the base frame (Z up), coloured from blue (low) to orange (high).
QByteArray tableTopScene()
{
    // 160 × 160 points 2.5 mm apart, 25,600 in all, dense enough to cover what lies beneath.
    QList<QVector3D> points;
    QList<QColor> colours;
    for (int row = 0; row < 160; ++row) {
        for (int column = 0; column < 160; ++column) {
            const float x = -0.2f + column * 0.0025f;
            const float y = -0.2f + row * 0.0025f;
            const float z = 0.02f * std::sin(x * 18) * std::cos(y * 14);
            // The wave uses x before this shift. The table ends up between x = -0.15 and 0.2475,
            // so its middle is near 0.05, where framesUnderTheTable() places its frame.
            points.append({x + 0.05f, y, z});
            // Maps heights from -0.02 to 0.02 onto 0 to 1, which keeps the colour parts in the
            // range fromRgbF accepts. t = 0 gives (0.2, 0.45, 0.95), blue, and t = 1 gives (0.95,
            // 0.65, 0.15), orange.
            const double t = (z + 0.02) / 0.04;
            colours.append(QColor::fromRgbF(0.2 + 0.75 * t, 0.45 + 0.2 * t, 0.95 - 0.8 * t));
        }
    }
    return colouredCloud(points, colours);
}

// A small box of points standing on the table, as a segmented cluster.
QByteArray clusterCloud()
{
    // 12 × 12 × 8 = 1152 points 5 mm apart. The lowest layer, z = 0.02, is at the greatest height
    // the table's wave can reach, so the box never dips into the table.
    QList<QVector3D> points;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            for (int k = 0; k < 8; ++k) {
                points.append({0.02f + i * 0.005f, -0.03f + j * 0.005f, 0.02f + k * 0.005f});
            }
        }
    }
    return PlyFileBuilder::floatXyz(points);
}

// The view filling a window of its own.
class PointCloudSceneViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt Quick Controls takes its style before the first import that loads it, and tests may
        // share a process, so a style that is already set is left alone.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        ASSERT_TRUE(_folder.isValid());
        _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&_engine);
        component.setData(R"(
            import QtQuick
            import Kestrix
            Window {
                width: 1200; height: 800; visible: true
                color: "#020617"
                property alias view: cloudView
                PointCloudSceneView { id: cloudView; width: parent.width; height: parent.height }
            })",
                          QUrl(QStringLiteral("qrc:/point_cloud_scene_view_test.qml")));
        // create() hands the window over to the caller. On a QML error it returns null, and the
        // assertion below prints the component's reason.
        _window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(_window) << component.errorString().toStdString();
        view = _window->property("view").value<QQuickItem *>();
        state = view->property("viewState").value<PointCloudSceneViewState *>();
        ASSERT_TRUE(state);
        // Replaced before any path is set, so that no load gets past the counting reader.
        state->setCloudReader(reads.reader());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(_window.get()));
    }

    QString path(const QString &name) const { return _folder.filePath(name); }

    QString file(const QString &name, const QByteArray &bytes)
    {
        writeTestFile(path(name), bytes);
        return path(name);
    }

    // The name has to match an input of the view exactly. For an unknown name QObject::setProperty
    // adds a dynamic property, and the view would not react.
    void set(const char *input, const QVariant &value) { view->setProperty(input, value); }

    bool settledOn(const std::function<bool()> &condition) { return waitOnEventLoop(condition, kPatience); }

    // The clouds are shown and the loading pill is gone.
    bool shown()
    {
        // The base cloud can be present while another cloud is still being read, so the loading
        // flag has to be clear as well.
        return settledOn([&] { return state->baseCloud() && !state->isLoading() && state->sceneShown(); });
    }

    // Counts by walking the scene itself, so a cloud that the state had let go of but that was
    // still in the scene would show up here.
    int cloudsInScene() const
    {
        int count = 0;
        state->renderer()->scene()->traverse(
            [&](const SceneNode &node) { count += node.kind() == SceneNodeKind::points ? 1 : 0; });
        return count;
    }

    // Measured from the orbit target and not from the origin, so that turning keeps the value and
    // zooming changes it.
    double cameraDistance() const
    {
        const PerspectiveCamera &camera = *state->renderer()->camera();
        return camera.position().distanceToPoint(state->renderer()->orbitControls()->target());
    }

    QQuickWindow &window() { return *_window; }
    // Destroys the view together with the window: `view` and `state` dangle afterwards and must
    // not be used again.
    void closeWindow() { _window.reset(); }

    // Declared before the window and so destroyed after it, because the reader given to the view
    // points here.
    CountingReader reads;
    QQuickItem *view = nullptr;
    PointCloudSceneViewState *state = nullptr;

private:
    // The order of these three matters, since members are destroyed from the last to the first:
    // the window goes before the engine that created it, and the folder with the files goes after
    // both.
    QTemporaryDir _folder;
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
};

} // namespace

TEST_F(PointCloudSceneViewTest, ABlankScenePathShowsTheEmptyPlaceholderWhateverElseIsGiven)
{
    const QString cluster = file("cluster.ply", clusterCloud());
    set("scenePath", "   ");
    set("highlightedClusterPath", cluster);
    set("fittedModelPath", cluster);
    set("showArmModel", true);
    set("fittedPoseMatrix", QVariantList{QVariantList{1, 0, 0, 0}, QVariantList{0, 1, 0, 0}, QVariantList{0, 0, 1, 0},
                                         QVariantList{0, 0, 0, 1}});
    QTest::qWait(50);
    // Asks for a build outright, so that zero renderers means that the blank path prevented one,
    // not that nobody had asked yet.
    state->build();
    EXPECT_EQ(state->placeholderText(), PointCloudSceneViewState::kEmptyText);
    EXPECT_FALSE(state->placeholderIsError());
    EXPECT_EQ(state->renderersCreated(), 0);
    EXPECT_TRUE(visibleTexts(window().contentItem()).contains(PointCloudSceneViewState::kEmptyText));
    EXPECT_FALSE(visibleTexts(window().contentItem()).contains(QStringLiteral("图例")));
}

TEST_F(PointCloudSceneViewTest, AMissingFileFailsTheLoadWithItsReason)
{
    set("scenePath", path("missing.ply"));
    ASSERT_TRUE(settledOn([&] { return state->placeholderIsError(); }));
    const QString text = state->placeholderText();
    // The text is a fixed prefix followed by the reason for the failure. The two are checked
    // apart, which leaves room for further detail in the reason.
    EXPECT_TRUE(text.startsWith(QStringLiteral("点云加载失败: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("点云文件不存在"))) << text.toStdString();
    EXPECT_TRUE(visibleTexts(window().contentItem()).contains(text));
    EXPECT_FALSE(state->isLoading());
}

TEST_F(PointCloudSceneViewTest, AClusterFailingAfterTheBaseLoadedShowsTheFailureUntilTheNextReload)
{
    const QString scene = file("scene.ply", tableTopScene());
    // Apart from its ascii format this is a complete file with one vertex, so the format is what
    // gets it refused.
    const QString ascii =
        file("ascii.ply", PlyFileBuilder::header({"format ascii 1.0", "element vertex 1", "property float x",
                                                  "property float y", "property float z"}) +
                              "0 0 0\n");
    set("scenePath", scene);
    set("highlightedClusterPath", ascii);
    ASSERT_TRUE(settledOn([&] { return state->placeholderIsError(); }));
    EXPECT_EQ(state->placeholderText(), QStringLiteral("点云加载失败: 不支持: 仅支持 binary_little_endian PLY 点云"));
    // A failed cluster does not discard the base cloud that was loaded before it, so an error and
    // a base cloud can exist together.
    EXPECT_NE(state->baseCloud(), nullptr);

    set("highlightedClusterPath", file("cluster.ply", clusterCloud()));
    ASSERT_TRUE(shown());
    EXPECT_FALSE(state->placeholderIsError());
    EXPECT_NE(state->clusterCloud(), nullptr);
    EXPECT_EQ(cloudsInScene(), 2);
}

TEST_F(PointCloudSceneViewTest, AReloadThatWasOvertakenDropsWhatItRead)
{
    // Two points against three: the vertex count at the end tells which of the reads won.
    const QString first = file("first.ply", PlyFileBuilder::floatXyz({{0, 0, 0}, {0.1f, 0, 0}}));
    const QString second = file("second.ply", PlyFileBuilder::floatXyz({{0, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}}));
    reads.hold(first);
    set("scenePath", first);
    // The first read has to be waiting at its gate before the path changes. Otherwise it might not
    // have started, and nothing would be overtaken.
    ASSERT_TRUE(settledOn([&] { return reads.readsOf(first) == 1; }));

    set("scenePath", second);
    ASSERT_TRUE(settledOn([&] { return reads.readsOf(second) == 1 && state->baseCloud(); }));
    QSignalSpy reloaded(state, &PointCloudSceneViewState::contentReloaded);
    reads.release(first);
    // The overtaken read ends without a word; the view keeps the second cloud.
    QTest::qWait(300);
    EXPECT_EQ(state->baseCloud()->geometry()->vertexCount(), 3);
    EXPECT_EQ(cloudsInScene(), 1);
    EXPECT_FALSE(state->placeholderIsError());
}

TEST_F(PointCloudSceneViewTest, AReadThatEndsAfterTheViewClosedIsDropped)
{
    const QString scene = file("scene.ply", tableTopScene());
    reads.hold(scene);
    set("scenePath", scene);
    ASSERT_TRUE(settledOn([&] { return reads.readsOf(scene) == 1; }));
    closeWindow();
    // The reader and its gate belong to the fixture and outlive the window, so the read can still
    // be resumed after the view is gone.
    reads.release(scene);
    // The read completes into nothing: no view, no renderer, no failure.
    QTest::qWait(300);
    // No state is left to ask, so the test passes if the resumed read does no harm.
    SUCCEED();
}

TEST_F(PointCloudSceneViewTest, AStartUpReadsEachFileOnceAndOnlyAVersionKeyOrPathChangeReadsAgain)
{
    const QString scene = file("scene.ply", tableTopScene());
    const QString cluster = file("cluster.ply", clusterCloud());
    const QString model = file("model.ply", PlyFileBuilder::floatXyz({{0.1f, 0.1f, 0.05f}, {0.12f, 0.1f, 0.05f}}));
    set("scenePath", scene);
    set("highlightedClusterPath", cluster);
    set("fittedModelPath", model);
    set("sceneVersionKey", "t1");
    ASSERT_TRUE(shown());
    ASSERT_TRUE(state->renderer()->isSetupFinished());
    // Leaves time for a second, unwanted read to show up before the counts are checked.
    QTest::qWait(200);
    EXPECT_EQ(reads.readsOf(scene), 1);
    EXPECT_EQ(reads.readsOf(cluster), 1);
    EXPECT_EQ(reads.readsOf(model), 1);

    // The paths set next differ from the current ones in surrounding blanks alone. The view
    // ignores these, and an unchanged generation shows that no load was started.
    const quint64 generation = state->loadGeneration();
    set("scenePath", "  " + scene + "\t");
    set("highlightedClusterPath", cluster + " ");
    QTest::qWait(200);
    EXPECT_EQ(state->loadGeneration(), generation);

    set("sceneVersionKey", "t2");
    // A new version key reads all three files again although no path has changed. Waiting for the
    // loading flag to clear makes the other two counts final as well.
    ASSERT_TRUE(settledOn([&] { return reads.readsOf(model) == 2 && !state->isLoading(); }));
    EXPECT_EQ(reads.readsOf(scene), 2);
    EXPECT_EQ(reads.readsOf(cluster), 2);
    EXPECT_EQ(cloudsInScene(), 3);
}

TEST_F(PointCloudSceneViewTest, TheCameraFramesTheCloudsWithinItsLimits)
{
    struct Case {
        const char *name;
        double maxDimension;
        double distance;
    };
    // Half of the 50° field of view is 25°. An extent e fills the view at e / (2 · tan 25°), and
    // 1.15 adds a margin, which makes the factor about 1.233.
    const double fitFactor = 1.15 / (2 * std::tan(25.0 * std::numbers::pi / 180));
    // 2.0 × 1.233 = 2.466 is cut to 2.4, and 0.01 × 1.233 = 0.0123 is raised to 0.22. An extent of
    // 0 gives nothing to frame and is replaced by 0.2.
    const Case cases[] = {
        {"fallback extent", 0.2, 0.2 * fitFactor},
        {"2 m: upper clamp", 2.0, 2.4},
        {"1 cm: lower clamp", 0.01, 0.22},
        {"not positive", 0.0, 0.2 * fitFactor},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const PointCloudCameraFraming framing = PointCloudSceneViewState::framingFor({}, row.maxDimension, 50);
        EXPECT_NEAR(framing.distance, row.distance, 1e-9);
    }
    // Pins the factor to a plain number, since the expected distances above are computed from the
    // formula itself.
    EXPECT_NEAR(0.2 * fitFactor, 0.2466, 5e-5);

    // A single point: the fallback extent, near and far at their floors, the camera 0.95/0.72/0.95 × away.
    set("scenePath", file("one.ply", PlyFileBuilder::floatXyz({{0.1f, 0.2f, 0.3f}})));
    ASSERT_TRUE(shown());
    const PerspectiveCamera &camera = *state->renderer()->camera();
    // The clouds have Z up and the scene has Y up: (x, y, z) becomes (x, z, -y), which takes (0.1,
    // 0.2, 0.3) to (0.1, 0.3, -0.2).
    const QVector3D centre(0.1f, 0.3f, -0.2f);
    EXPECT_NEAR(state->renderer()->orbitControls()->target().distanceToPoint(centre), 0, 1e-6);
    EXPECT_NEAR(camera.near(), 0.01, 1e-9);
    EXPECT_NEAR(camera.far(), 10, 1e-9);
    const double d = 0.2 * fitFactor;
    // With d = 0.2466 the camera is expected near (-0.134, 0.478, -0.434). The offset is about
    // 1.52 d long, so d is not the camera's actual distance from the target.
    EXPECT_NEAR(camera.position().distanceToPoint(centre + QVector3D(-0.95f * d, 0.72f * d, -0.95f * d)), 0, 1e-4);
}

TEST_F(PointCloudSceneViewTest, TheSurfaceKeepsItsMinimumSizeAndIgnoresChangesBelowOneUnit)
{
    set("scenePath", file("scene.ply", tableTopScene()));
    ASSERT_TRUE(shown());
    ASSERT_TRUE(settledOn([&] { return state->appliedRendererSize() == QSizeF(1200, 800); }));

    // The width is below the minimum and is raised to 64, while the height is kept. The camera's
    // aspect follows the raised size, 64 / 500 = 0.128.
    view->setSize(QSizeF(30, 500));
    ASSERT_TRUE(settledOn([&] { return state->appliedRendererSize() == QSizeF(64, 500); }));
    EXPECT_EQ(state->layoutSize(), QSizeF(64, 500));
    EXPECT_EQ(state->renderer()->renderSize(), QSizeF(64, 500));
    EXPECT_NEAR(state->renderer()->camera()->aspect(), 64.0 / 500, 1e-9);

    view->setSize(QSizeF(600, 400));
    ASSERT_TRUE(settledOn([&] { return state->appliedRendererSize() == QSizeF(600, 400); }));
    // Both changes, 0.6 and 0.4, are below one unit: the layout takes the exact size while the
    // renderer keeps its old one. With no change to poll for, a fixed wait has to do.
    view->setSize(QSizeF(600.6, 400.4));
    QTest::qWait(100);
    EXPECT_EQ(state->layoutSize(), QSizeF(600.6, 400.4));
    EXPECT_EQ(state->appliedRendererSize(), QSizeF(600, 400));
    EXPECT_EQ(state->renderer()->renderSize(), QSizeF(600, 400));
}

TEST_F(PointCloudSceneViewTest, TheLegendCountsWhatIsShownAndOpensOnAClick)
{
    const QString scene = file("scene.ply", tableTopScene());
    const QVariantList identity{QVariantList{1, 0, 0, 0}, QVariantList{0, 1, 0, 0}, QVariantList{0, 0, 1, 0},
                                QVariantList{0, 0, 0, 1}};
    // Three rows do not make a pose, so the frame that uses this matrix is left out of the legend
    // and its count.
    const QVariantList threeRows{QVariantList{1, 0, 0, 0}, QVariantList{0, 1, 0, 0}, QVariantList{0, 0, 1, 0}};
    set("scenePath", scene);
    set("highlightedClusterPath", file("cluster.ply", clusterCloud()));
    set("overlayFrames",
        QVariantList{QVariantMap{{"label", "抓取位姿"}, {"matrix", identity}, {"color", "#FFA855F7"}, {"scale", 1.0}},
                     QVariantMap{{"label", "坏矩阵"}, {"matrix", threeRows}, {"color", "#FFEF4444"}, {"scale", 1.0}}});
    set("fittedPoseMatrix", identity);
    ASSERT_TRUE(shown());
    // Base, cluster, the valid frame and the fitted frame; no arm, no model, no 3 × 4 frame.
    EXPECT_TRUE(settledOn([&] { return visibleTexts(window().contentItem()).contains(QStringLiteral("4 项")); }));

    set("showArmModel", true);
    EXPECT_TRUE(settledOn([&] { return visibleTexts(window().contentItem()).contains(QStringLiteral("5 项")); }));
    // While the legend is collapsed its count is visible but its labels are not, so this frame is
    // counted without being named.
    EXPECT_FALSE(visibleTexts(window().contentItem()).contains(QStringLiteral("拟合坐标系")));

    ASSERT_TRUE(clickKeyed(window(), QStringLiteral("pointcloud.legend.toggle")));
    ASSERT_TRUE(settledOn([&] { return state->legendExpanded(); }));
    const QStringList texts = visibleTexts(window().contentItem());
    for (const char *label : {"Base 点云", "机械臂模型", "选中聚类", "抓取位姿", "拟合坐标系"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(label))) << label;
    }
    EXPECT_FALSE(texts.contains(QStringLiteral("坏矩阵")));
    // No fitted model path was set, so the opened legend has no entry for it.
    EXPECT_FALSE(texts.contains(QStringLiteral("工件模型")));
}

TEST_F(PointCloudSceneViewTest, DraggingTurnsTheCameraAndTheWheelZooms)
{
    set("scenePath", file("scene.ply", tableTopScene()));
    ASSERT_TRUE(shown());
    const QVector3D before = state->renderer()->camera()->position();
    const double distanceBefore = cameraDistance();

    const QPoint start(600, 400);
    QTest::mousePress(&window(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(&window(), start + QPoint(step * 15, step * 4));
    }
    QTest::mouseRelease(&window(), Qt::LeftButton, {}, start + QPoint(150, 40));
    ASSERT_TRUE(settledOn([&] { return state->renderer()->camera()->position().distanceToPoint(before) > 0.01f; }));
    // Turning moves the camera around the target at the same radius, so its position changes but
    // its distance does not.
    EXPECT_NEAR(cameraDistance(), distanceBefore, 0.01);

    // The camera can go on gliding after the release. It has to come to rest first, or the
    // leftover motion would mix with the effect of the wheel.
    ASSERT_TRUE(settledOn([&] { return !state->renderer()->orbitControls()->hasPendingMotion(); }));
    // Three notches towards the screen, each bringing the camera 5 % closer.
    for (int notch = 0; notch < 3; ++notch) {
        QWheelEvent wheel(QPointF(600, 400), QPointF(600, 400), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window(), &wheel);
    }
    // 0.95³ = 0.857 is below 0.9 but 0.95² = 0.9025 is not, so all three notches must have
    // counted.
    EXPECT_TRUE(settledOn([&] { return cameraDistance() < distanceBefore * 0.9; }));
}

TEST_F(PointCloudSceneViewTest, EveryControlIsReachableAndAColouredCloudIsDrawn)
{
    set("scenePath", file("scene.ply", tableTopScene()));
    set("highlightedClusterPath", file("cluster.ply", clusterCloud()));
    set("showArmModel", false);
    ASSERT_TRUE(shown());
    EXPECT_EQ(unreachableKeyedControlsAtSizes(window()), QStringList());
    // The check before this tries several window sizes, so the size for the picture has to be set
    // again.
    ASSERT_TRUE(resizeWindowAndSettle(window(), {1200, 800}));
    ASSERT_TRUE(clickKeyed(window(), QStringLiteral("pointcloud.legend.toggle")));
    ASSERT_TRUE(settledOn([&] { return state->legendExpanded(); }));
    EXPECT_EQ(unreadableTexts(window()), QStringList());
    // Let the resize and the point sizes reach the screen.
    QTest::qWait(300);
    // The spy exists before the update is requested, so the new frame cannot be missed. The result
    // of the wait is not checked: after 2 s without a swap the picture is taken anyway.
    QSignalSpy swapped(&window(), &QQuickWindow::frameSwapped);
    window().update();
    swapped.wait(2000);

    const QImage image = window().grabWindow();
    const QString path = QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath("grasp_point_cloud_view.png");
    EXPECT_TRUE(image.save(path));
    // The base cloud keeps its file colours (blue to orange) and the cluster is amber: both reach the screen.
    int orange = 0;
    int blue = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor pixel = image.pixelColor(x, y);
            // Each comparison adds 0 or 1. The table's highest colour is about (242, 166, 38) and
            // its lowest about (51, 115, 242), so they pass one test each. Every second pixel in
            // both directions is sampled, so 100 hits stand for some 400 pixels.
            orange += pixel.red() > 180 && pixel.green() > 80 && pixel.blue() < 90;
            blue += pixel.blue() > 150 && pixel.red() < 120;
        }
    }
    EXPECT_GT(orange, 100);
    EXPECT_GT(blue, 100);
}

namespace {

// The rows of a 4 × 4 pose without rotation: the translation sits in the last column, in metres,
// and the bottom row is fixed.
QVariantList poseRows(double x, double y, double z)
{
    return QVariantList{QVariantList{1, 0, 0, x}, QVariantList{0, 1, 0, y}, QVariantList{0, 0, 1, z},
                        QVariantList{0, 0, 0, 1}};
}

// A grasp frame with its ghost gripper 6 cm under the middle of the table top: only what tests no depth can be
// seen there from above.
QVariantList framesUnderTheTable(const QString &label)
{
    // The colour is written as alpha, red, green, blue, so this is opaque magenta, which the table
    // does not contain. The table's lowest points are at z = -0.02, 4 cm above the frame's origin.
    return QVariantList{QVariantMap{{"label", label},
                                    {"matrix", poseRows(0.05, 0, -0.06)},
                                    {"color", "#FFFF00FF"},
                                    {"scale", 1.0},
                                    {"showGhostGripper", true},
                                    {"ghostGripperWidthMm", 60.0}}};
}

// Ids rather than pointers are compared, because a new group can be allocated at the address of a
// deleted one and would then look unchanged.
QList<quint64> idsOf(const std::vector<Group *> &groups)
{
    QList<quint64> ids;
    for (const Group *group : groups) {
        ids.append(group->id());
    }
    return ids;
}

int magentaPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor pixel = image.pixelColor(x, y);
            // The table's green never falls below 0.45, about 115, so the limit of 70 keeps its
            // points out. The low limits for red and blue leave room for magenta that is darkened
            // or blended.
            count += pixel.red() > 120 && pixel.blue() > 120 && pixel.green() < 70;
        }
    }
    return count;
}

} // namespace

TEST_F(PointCloudSceneViewTest, FramesShowThroughTheCloudAndAreRedrawnOnlyWhenTheyChange)
{
    set("scenePath", file("scene.ply", tableTopScene()));
    set("overlayFrames", framesUnderTheTable(QStringLiteral("抓取位姿")));
    set("fittedPoseMatrix", poseRows(-0.1, 0.1, 0.02));
    ASSERT_TRUE(shown());
    ASSERT_TRUE(settledOn([&] { return state->overlayGroups().size() == 2; }));
    // The fitted frame comes after the overlay frames, so it is the last group.
    EXPECT_EQ(state->overlayGroups().back()->name(), QStringLiteral("拟合坐标系"));
    // Axes, spheres and the gripper live in the layer drawn over the clouds.
    EXPECT_TRUE(settledOn([&] { return state->renderer()->depthlessMirroredObjectCount() >= 10; }));

    ASSERT_TRUE(clickKeyed(window(), QStringLiteral("pointcloud.legend.toggle")));
    ASSERT_TRUE(settledOn([&] { return state->legendExpanded(); }));
    EXPECT_EQ(unreadableTexts(window()), QStringList());
    QTest::qWait(300);
    QSignalSpy swapped(&window(), &QQuickWindow::frameSwapped);
    window().update();
    swapped.wait(2000);
    const QImage image = window().grabWindow();
    EXPECT_TRUE(
        image.save(QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath("grasp_point_cloud_view_frames.png")));
    // The magenta ghost gripper under the table reaches the screen through the cloud.
    EXPECT_GT(magentaPixels(image), 40);

    // The same frames in new objects: nothing is drawn again, and the clouds stay.
    const QList<quint64> drawn = idsOf(state->overlayGroups());
    const Points *cloud = state->baseCloud();
    const quint64 generation = state->loadGeneration();
    set("overlayFrames", framesUnderTheTable(QStringLiteral("抓取位姿")));
    set("fittedPoseMatrix", poseRows(-0.1, 0.1, 0.02));
    QTest::qWait(200);
    // Frames are compared by content: equal values in new lists leave the drawn groups in place.
    EXPECT_EQ(idsOf(state->overlayGroups()), drawn);

    // A new label draws every frame again, without reading the clouds.
    set("overlayFrames", framesUnderTheTable(QStringLiteral("放置位姿")));
    ASSERT_TRUE(settledOn([&] { return state->overlayGroups().front()->name() == QStringLiteral("放置位姿"); }));
    const QList<quint64> redrawn = idsOf(state->overlayGroups());
    ASSERT_EQ(redrawn.size(), 2);
    EXPECT_NE(redrawn[0], drawn[0]);
    EXPECT_NE(redrawn[1], drawn[1]);
    // The same cloud object and the same generation show that redrawing the frames started no
    // load.
    EXPECT_EQ(state->baseCloud(), cloud);
    EXPECT_EQ(state->loadGeneration(), generation);

    // Frames cleared: nothing of them is left in either layer.
    set("overlayFrames", QVariantList());
    set("fittedPoseMatrix", QVariant());
    ASSERT_TRUE(settledOn([&] { return state->overlayGroups().empty(); }));
    // The renderer's mirrored objects are dropped separately from the state's groups, so they get
    // a wait of their own.
    EXPECT_TRUE(settledOn([&] { return state->renderer()->depthlessMirroredObjectCount() == 0; }));
}

TEST_F(PointCloudSceneViewTest, FramesGivenBeforeTheBaseCloudAppearWithIt)
{
    const QString scene = file("scene.ply", tableTopScene());
    reads.hold(scene);
    set("scenePath", scene);
    set("overlayFrames", framesUnderTheTable(QStringLiteral("抓取位姿")));
    ASSERT_TRUE(settledOn([&] { return reads.readsOf(scene) == 1; }));
    // The base read is still held here. The pause gives the frames a chance to appear too early
    // before their absence is checked.
    QTest::qWait(100);
    EXPECT_TRUE(state->overlayGroups().empty());
    reads.release(scene);
    ASSERT_TRUE(shown());
    EXPECT_EQ(state->overlayGroups().size(), 1u);
}

TEST_F(PointCloudSceneViewTest, TwoHundredReloadsLeaveTheSceneAsTheyFoundIt)
{
    set("scenePath", file("scene.ply", PlyFileBuilder::floatXyz({{0, 0, 0}, {0.1f, 0.1f, 0.05f}})));
    set("highlightedClusterPath", file("cluster.ply", clusterCloud()));
    set("overlayFrames", framesUnderTheTable(QStringLiteral("抓取位姿")));
    set("fittedPoseMatrix", poseRows(0, 0, 0));
    set("sceneVersionKey", 0);
    ASSERT_TRUE(shown());
    auto settledCounts = [&] {
        // Let the renderer sync and Qt delete what it dropped.
        EXPECT_TRUE(settledOn([&] { return !state->renderer()->isTicking(); }));
        // Objects passed to deleteLater() stay children of the renderer until their deferred
        // deletion is handled, and would be counted below. Sending those events now makes the
        // counts comparable.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int nodes = 0;
        state->renderer()->scene()->traverse([&](const SceneNode &) { ++nodes; });
        return std::tuple(nodes, state->renderer()->mirroredObjectCount(),
                          int(state->renderer()->findChildren<QQuick3DObject *>().size()));
    };
    const auto before = settledCounts();
    // Guards the final comparison: with nothing mirrored at the start, equal counts would prove
    // nothing.
    EXPECT_GT(std::get<1>(before), 0);
    for (int reload = 1; reload <= 200; ++reload) {
        // The spy is in place before the key changes. Waiting for each reload before starting the
        // next keeps one from overtaking another, so all 200 run to their end.
        QSignalSpy reloaded(state, &PointCloudSceneViewState::contentReloaded);
        set("sceneVersionKey", reload);
        ASSERT_TRUE(reloaded.wait(int(std::chrono::milliseconds(kPatience).count()))) << reload;
    }
    ASSERT_TRUE(shown());
    // Equal nodes, mirrored objects and Qt Quick 3D children mean that each reload removed as much
    // as it added.
    EXPECT_EQ(settledCounts(), before);
}
