/*
 * Runs the grasp page's chain of scan, reconstruction, segmentation and pose fit, and beside it a
 * live camera preview. Each stage takes the session id from the result before it and, once it
 * succeeds, stores its own result and clears the later ones, so a stored result rests on the ones
 * before it. The stages share _actions, which holds the busy state and the status text; the
 * preview runs on its own timer and request number. Page texts are derived from the stored results
 * on each read, and _announce tells the view to read them again.
 */
#include "kestrix_gui_core/screens/grasp/point_cloud_grasp_screen.h"

#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/platform/file_chooser.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/camera/camera_frame_decoder.h"
#include "kestrix_gui_core/screens/grasp/point_cloud_grasp_presentation.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service.h"
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service_provider.h"
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QNetworkAccessManager>

#include <QTimer>

#include <cmath>

namespace kestrix {

namespace present = PointCloudGraspPresentation;

namespace {

const QString kHealthLabel = QStringLiteral("正在检查本地抓取服务...");
const QString kScanLabel = QStringLiteral("正在采集多视角扫描...");
const QString kReconstructionLabel = QStringLiteral("正在重建 base 点云...");
const QString kSegmentationLabel = QStringLiteral("正在分割桌面场景...");
const QString kFitLabel = QStringLiteral("正在执行 ICP 位姿拟合...");

// The text trimmed; none when that leaves nothing.
std::optional<QString> nonEmpty(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Reads the whole trimmed text as a base 10 integer. With fallback 8, " 12 " gives 12, while "",
// "2.5" and a number too large for 64 bits give 8.
qint64 parseInt(const QString &text, qint64 fallback)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : fallback;
}

// JSON has no infinity or NaN, so those fall back like any other unreadable text.
double parseDouble(const QString &text, double fallback)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

// Must be called inside a catch block: elsewhere std::current_exception() is null and there is no
// failure to word.
QString failureText()
{
    return kestrix::errorText(std::current_exception());
}

} // namespace

PointCloudGraspScreenState::PointCloudGraspScreenState(QObject *parent)
    : PointCloudGraspScreenState(ProviderScope::requireContainer(), Clock::system(), Timings(), parent)
{
}

PointCloudGraspScreenState::PointCloudGraspScreenState(ProviderContainer &container, Clock &clock, Timings timings,
                                                       QObject *parent)
    : QObject(parent), _container(container), _clock(clock), _timings(timings),
      _actions(
          this, [this] { _announce(); }, PageActionRunner::StatusWhileBusy::cleared,
          [](const std::exception_ptr &failure) { return kestrix::errorText(failure); })
{
    _graspService = container.read(pointCloudGraspServiceProvider);
    _captureRuntime = container.read(captureRuntimeServiceProvider);
    // _fetchPreviewFrame uses _decoder without a null check, so one exists before a robot can
    // start the preview.
    _resetDecoder();
    _robotSubscription = container.listen(
        selectedRobotProvider, [this](const std::optional<OrderedTextMap> &robot) { _onSelectedRobot(robot); });
    // Passes in the robot selected already, so a page opened after the selection starts its
    // preview without waiting for a change.
    _onSelectedRobot(container.read(selectedRobotProvider));
}

// The subscription and the timer call back through a plain `this`, so both go before the other
// members are destroyed.
PointCloudGraspScreenState::~PointCloudGraspScreenState()
{
    _robotSubscription.reset();
    _previewTimer.reset();
}

// --- text fields

void PointCloudGraspScreenState::setServiceUrl(const QString &text)
{
    // The setters of this group ignore an equal text, so a two-way binding that writes the value
    // back does not signal again. The text is kept as typed and parsed or trimmed when an action
    // uses it.
    if (text != _serviceUrlText) {
        _serviceUrlText = text;
        emit fieldsChanged();
        _announce(); // the thumbnail addresses follow it
    }
}

void PointCloudGraspScreenState::setCaptureCountText(const QString &text)
{
    if (text != _captureCountText) {
        _captureCountText = text;
        emit fieldsChanged();
    }
}

void PointCloudGraspScreenState::setIntervalText(const QString &text)
{
    if (text != _intervalText) {
        _intervalText = text;
        emit fieldsChanged();
    }
}

void PointCloudGraspScreenState::setSettleText(const QString &text)
{
    if (text != _settleText) {
        _settleText = text;
        emit fieldsChanged();
    }
}

void PointCloudGraspScreenState::setModelPath(const QString &text)
{
    if (text != _modelPathText) {
        _modelPathText = text;
        emit fieldsChanged();
    }
}

void PointCloudGraspScreenState::_announce()
{
    emit changed();
    // The gallery and the cluster list are rebuilt only when their entries change, not at every change of the page.
    QVariantList tiles = captureTiles();
    if (tiles != _announcedTiles) {
        // Stored before the signal, so a handler that leads back into _announce finds no
        // difference and does not signal a second time.
        _announcedTiles = std::move(tiles);
        emit capturesChanged();
    }
    QVariantList clusters = clusterEntries();
    if (clusters != _announcedClusters) {
        _announcedClusters = std::move(clusters);
        emit clustersChanged();
    }
}

// The trimmed field of the selected robot; empty without a robot, so callers need one check for
// both no robot and a blank value.
QString PointCloudGraspScreenState::_robotField(const char *key) const
{
    return _selectedRobot ? _selectedRobot->value(QString::fromUtf8(key)).trimmed() : QString();
}

// --- the five actions

void PointCloudGraspScreenState::refreshHealth()
{
    // Actions can outlast the page. The coroutine therefore holds the service by shared pointer
    // and tests `self` after a wait before it touches the page again.
    QPointer<PointCloudGraspScreenState> self(this);
    std::shared_ptr<PointCloudGraspService> service = _graspService;
    _actions.run(kHealthLabel, [self, service]() -> QCoro::Task<void> {
        const PointCloudGraspServiceHealth health = co_await service->fetchHealth(self->_serviceBaseUrl());
        if (!self) {
            co_return;
        }
        // Kept even when the service is not ready, so healthMessage and open3dText can show the
        // details of that answer.
        self->_health = health;
        // A service that answers but says it is not ready is no success.
        if (health.ok) {
            self->_actions.setStatus(QStringLiteral("本地工作站服务已就绪"));
        } else {
            self->_actions.fail(QStringLiteral("本地工作站服务未就绪"));
        }
    });
}

void PointCloudGraspScreenState::startScan()
{
    // Comes before the input checks, so a press during a running action does not report a failure
    // over that action's status.
    if (_actions.busy()) {
        return;
    }
    const QString ip = _robotField("ip");
    if (ip.isEmpty()) {
        _actions.fail(QStringLiteral("当前没有可用的机器人 IP"));
        return;
    }
    // The name "scan" stands in when the robot has no serial entry at all; an entry that is
    // present but blank gives an empty serial.
    const QString serial =
        _selectedRobot->contains(QStringLiteral("serial")) ? _robotField("serial") : QStringLiteral("scan");
    const QString deviceBaseUrl = buildHttpServiceOrigin(ip);
    QPointer<PointCloudGraspScreenState> self(this);
    std::shared_ptr<PointCloudGraspService> service = _graspService;
    std::shared_ptr<CaptureRuntimeService> capture = _captureRuntime;
    // The ip, the serial and the device address are captured by value, so selecting another robot
    // during the scan does not redirect it halfway.
    _actions.run(kScanLabel, [self, service, capture, ip, serial, deviceBaseUrl]() -> QCoro::Task<void> {
        const CaptureRuntimeStatus started = co_await capture->startRuntime(ip, serial);
        // startRuntime may return before the runtime is ready, and the scan needs it ready. The
        // page is not touched between these two waits, so one check of `self` after both is
        // enough.
        if (!started.isReady()) {
            co_await capture->waitUntilRuntimeReady(ip, serial);
        }
        if (!self) {
            co_return;
        }
        // Read after the runtime is ready, so edits made during that wait still count. Unreadable
        // text falls back to 8 views, interval 0.8 and settle 0.3.
        const qint64 count = parseInt(self->_captureCountText, 8);
        const double interval = parseDouble(self->_intervalText, 0.8);
        const double settle = parseDouble(self->_settleText, 0.3);
        // A later scan adds its views to the session of the scan held now.
        const std::optional<QString> sessionId =
            self->_scanResult ? std::optional<QString>(self->_scanResult->sessionId) : std::nullopt;
        const PointCloudScanResult scan = co_await service->startScan(self->_serviceBaseUrl(), deviceBaseUrl, serial,
                                                                      count, interval, settle, sessionId);
        if (!self) {
            co_return;
        }
        self->_scanResult = scan;
        // The later results and the cluster choice describe the old point cloud, so they go with
        // it. This happens after the service has answered: a scan that throws leaves the earlier
        // results in place.
        self->_reconstructionResult.reset();
        self->_segmentationResult.reset();
        self->_poseFitResult.reset();
        self->_selectedClusterRank.reset();
        self->_actions.setStatus(QStringLiteral("扫描完成，共保存 %1 帧").arg(scan.captureCount));
    });
}

void PointCloudGraspScreenState::runReconstruction()
{
    if (_actions.busy()) {
        return;
    }
    // The gate for this stage. A new scan clears the reconstruction but keeps _scanResult set, so
    // reconstruction can be run again and again on the same scan.
    if (!_scanResult) {
        _actions.fail(QStringLiteral("请先完成扫描"));
        return;
    }
    const QString sessionId = _scanResult->sessionId;
    QPointer<PointCloudGraspScreenState> self(this);
    std::shared_ptr<PointCloudGraspService> service = _graspService;
    _actions.run(kReconstructionLabel, [self, service, sessionId]() -> QCoro::Task<void> {
        const PointCloudReconstructionResult result =
            co_await service->reconstruct(self->_serviceBaseUrl(), sessionId, kGripperExclusionBoxMm);
        if (!self) {
            co_return;
        }
        self->_reconstructionResult = result;
        // Clusters and pose were computed from the previous reconstruction; keeping them would let
        // runPoseFit work with a rank from the old segmentation.
        self->_segmentationResult.reset();
        self->_poseFitResult.reset();
        self->_selectedClusterRank.reset();
        self->_actions.setStatus(QStringLiteral("重建完成，点数 %1").arg(result.pointCount));
    });
}

void PointCloudGraspScreenState::runSegmentation()
{
    if (_actions.busy()) {
        return;
    }
    // Testing the reconstruction alone is enough: it is set after a scan exists, and a newer scan
    // clears it.
    if (!_reconstructionResult) {
        _actions.fail(QStringLiteral("请先完成点云重建"));
        return;
    }
    const QString sessionId = _reconstructionResult->sessionId;
    QPointer<PointCloudGraspScreenState> self(this);
    std::shared_ptr<PointCloudGraspService> service = _graspService;
    _actions.run(kSegmentationLabel, [self, service, sessionId]() -> QCoro::Task<void> {
        const PointCloudSegmentationResult result = co_await service->segment(self->_serviceBaseUrl(), sessionId);
        if (!self) {
            co_return;
        }
        self->_segmentationResult = result;
        self->_poseFitResult.reset();
        // Preselects the first cluster listed, whatever its rank, so a fit can follow at once.
        // With no clusters the choice stays empty and runPoseFit asks for one.
        self->_selectedClusterRank =
            result.clusters.isEmpty() ? std::nullopt : std::optional<qint64>(result.clusters.first().rank);
        self->_actions.setStatus(QStringLiteral("分割完成，共识别 %1 个聚类").arg(result.clusterCount));
    });
}

void PointCloudGraspScreenState::runPoseFit()
{
    if (_actions.busy()) {
        return;
    }
    if (!_segmentationResult) {
        _actions.fail(QStringLiteral("请先完成聚类分割"));
        return;
    }
    // A separate check from the one above: a segmentation that found no clusters is a valid result
    // but leaves nothing to fit.
    if (!_selectedClusterRank) {
        _actions.fail(QStringLiteral("请先选择一个聚类"));
        return;
    }
    const QString modelPath = _modelPathText.trimmed();
    if (modelPath.isEmpty()) {
        _actions.fail(QStringLiteral("请先选择模型文件"));
        return;
    }
    const QString sessionId = _segmentationResult->sessionId;
    // Copied here, so choosing another cluster while the fit runs does not change which one is
    // fitted.
    const qint64 rank = *_selectedClusterRank;
    QPointer<PointCloudGraspScreenState> self(this);
    std::shared_ptr<PointCloudGraspService> service = _graspService;
    _actions.run(kFitLabel, [self, service, sessionId, modelPath, rank]() -> QCoro::Task<void> {
        const PointCloudPoseFitResult result =
            co_await service->fit(self->_serviceBaseUrl(), sessionId, modelPath, rank);
        if (!self) {
            co_return;
        }
        // Nothing is cleared beforehand, so an earlier pose stays on the page until the new one
        // arrives, and also when the new fit fails.
        self->_poseFitResult = result;
        self->_actions.setStatus(QStringLiteral("ICP 完成，fitness=") + present::fixed(result.finalFitness, 3));
    });
}

void PointCloudGraspScreenState::pickModelPath()
{
    startGuarded(_pickModelPathTask());
}

QCoro::Task<void> PointCloudGraspScreenState::_pickModelPathTask()
{
    // This member coroutine may resume after the page is gone, so past the wait for the chooser it
    // goes through `self` and not through `this`.
    QPointer<PointCloudGraspScreenState> self(this);
    // A chooser set on the page takes precedence; otherwise the one registered for the platform is
    // looked up at each call, and it may be absent.
    QPointer<FileChooser> chooser =
        _fileChooser ? _fileChooser
                     : QPointer<FileChooser>(
                           PlatformRegistry::instance().lookup<FileChooser>(QString::fromUtf8(FileChooser::kChannel)));
    if (!chooser) {
        _actions.fail(QStringLiteral("当前系统没有可用的文件选择器"));
        co_return;
    }
    std::optional<QString> path;
    try {
        path = co_await chooser->pickFile(kModelExtensions);
    } catch (...) {
        if (self) {
            self->_actions.fail(failureText());
        }
        co_return;
    }
    // No path or an empty one, as after a cancelled choice, leaves the model path as it was.
    if (self && path && !path->isEmpty()) {
        self->setModelPath(*path);
    }
}

// The rank is taken without looking it up; selectedClusterIndex answers -1 for one that is not
// listed. A finished fit is kept, so highlightedClusterPath can still name the fitted cluster
// after another is chosen.
void PointCloudGraspScreenState::selectCluster(qint64 rank)
{
    if (_selectedClusterRank != rank) {
        _selectedClusterRank = rank;
        _announce();
    }
}

void PointCloudGraspScreenState::setShowArmReference(bool on)
{
    if (on != _showArmReference) {
        _showArmReference = on;
        _announce();
    }
}

void PointCloudGraspScreenState::setPointerOverScene(bool over)
{
    if (over != _pointerOverScene) {
        _pointerOverScene = over;
        _announce();
    }
}

// --- derived values

QString PointCloudGraspScreenState::robotText() const
{
    if (!_selectedRobot) {
        return QStringLiteral("未连接");
    }
    // A missing entry shows as "--", so a robot with serial A7 and no ip reads "A7 @ --". An entry
    // that is present but empty stays empty.
    const auto entry = [this](const QString &key) {
        const QString *value = _selectedRobot->find(key);
        return value ? *value : QStringLiteral("--");
    };
    return entry(QStringLiteral("serial")) + QStringLiteral(" @ ") + entry(QStringLiteral("ip"));
}

QString PointCloudGraspScreenState::healthMessage() const
{
    return _health ? _health->message.value_or(QString()) : QString();
}

QString PointCloudGraspScreenState::open3dText() const
{
    // Three outcomes: no check yet and a check that does not report on Open3D both read as
    // unknown, and just a reported value becomes installed or not installed.
    if (!_health || !_health->open3dReady) {
        return QStringLiteral("未知");
    }
    return *_health->open3dReady ? QStringLiteral("已安装") : QStringLiteral("未安装");
}

QString PointCloudGraspScreenState::currentSessionLabel() const
{
    std::optional<QString> sessionId;
    // The furthest result decides, in the same order of stages as stageLabel, so the session and
    // stage shown belong together.
    if (_poseFitResult) {
        sessionId = _poseFitResult->sessionId;
    } else if (_segmentationResult) {
        sessionId = _segmentationResult->sessionId;
    } else if (_reconstructionResult) {
        sessionId = _reconstructionResult->sessionId;
    } else if (_scanResult) {
        sessionId = _scanResult->sessionId;
    }
    return present::sessionLabel(sessionId);
}

QString PointCloudGraspScreenState::stageLabel() const
{
    return present::stageLabel(hasScan(), hasReconstruction(), hasSegmentation(), hasFit());
}

QString PointCloudGraspScreenState::scanCaptureCount() const
{
    // Empty text means there is no scan, which keeps it apart from a scan with 0 captures. The
    // other count and fit texts follow the same rule.
    return _scanResult ? QString::number(_scanResult->captureCount) : QString();
}

QVariantList PointCloudGraspScreenState::captureTiles() const
{
    QVariantList tiles;
    if (!_scanResult) {
        return tiles;
    }
    for (const PointCloudScanCaptureInfo &capture : _scanResult->captures) {
        // Built from the service address as typed now, not the one the scan used, which is why
        // setServiceUrl calls _announce. When no address can be formed the tile stays with an
        // empty url, which CaptureThumbnailLoader turns into a failure at once.
        const std::optional<QUrl> url =
            present::captureThumbnailUrl(_serviceUrlText, _scanResult->sessionId, capture.captureIndex);
        tiles.append(QVariantMap{{QStringLiteral("captureIndex"), capture.captureIndex},
                                 {QStringLiteral("frameId"), capture.frameId},
                                 {QStringLiteral("url"), url ? url->toString(QUrl::FullyEncoded) : QString()}});
    }
    return tiles;
}

QString PointCloudGraspScreenState::reconstructionPointCount() const
{
    return _reconstructionResult ? QString::number(_reconstructionResult->pointCount) : QString();
}

QString PointCloudGraspScreenState::reconstructionCaptureCount() const
{
    return _reconstructionResult ? QString::number(_reconstructionResult->captureCount) : QString();
}

QString PointCloudGraspScreenState::segmentationClusterCount() const
{
    return _segmentationResult ? QString::number(_segmentationResult->clusterCount) : QString();
}

QVariantList PointCloudGraspScreenState::clusterEntries() const
{
    QVariantList entries;
    if (!_segmentationResult) {
        return entries;
    }
    for (const PointCloudClusterInfo &cluster : _segmentationResult->clusters) {
        // The entry leaves out whether it is selected, so choosing another cluster does not alter
        // the list and _announce does not have it rebuilt.
        entries.append(QVariantMap{{QStringLiteral("rank"), cluster.rank},
                                   {QStringLiteral("text"), present::clusterEntryText(cluster)}});
    }
    return entries;
}

// Turns the chosen rank into a position in clusterEntries, which lists the clusters in the same
// order. With ranks 2 and 5 and rank 5 chosen the result is 1; -1 means no selection to show.
int PointCloudGraspScreenState::selectedClusterIndex() const
{
    if (!_segmentationResult || !_selectedClusterRank) {
        return -1;
    }
    const QList<PointCloudClusterInfo> &clusters = _segmentationResult->clusters;
    for (int i = 0; i < clusters.size(); ++i) {
        if (clusters.at(i).rank == *_selectedClusterRank) {
            return i;
        }
    }
    return -1;
}

QVariant PointCloudGraspScreenState::selectedClusterRankVariant() const
{
    // An invalid QVariant reaches QML as undefined, so "none chosen" cannot be mistaken for a rank
    // such as 0.
    return _selectedClusterRank ? QVariant(*_selectedClusterRank) : QVariant();
}

QStringList PointCloudGraspScreenState::clusterSummaryLines() const
{
    QStringList lines;
    if (_segmentationResult) {
        for (const PointCloudClusterInfo &cluster : _segmentationResult->clusters) {
            lines << present::clusterSummaryLine(cluster);
        }
    }
    return lines;
}

QString PointCloudGraspScreenState::fitFitnessShort() const
{
    // Three places, as in the status text of runPoseFit, where fitFitness gives four: 0.98764
    // reads "0.988" here and "0.9876" there.
    return _poseFitResult ? present::fixed(_poseFitResult->finalFitness, 3) : QString();
}

QString PointCloudGraspScreenState::fitFitness() const
{
    return _poseFitResult ? present::fixed(_poseFitResult->finalFitness, 4) : QString();
}

QString PointCloudGraspScreenState::fitRmse() const
{
    return _poseFitResult ? present::fixed(_poseFitResult->finalInlierRmse, 5) : QString();
}

QString PointCloudGraspScreenState::fitTranslation() const
{
    return _poseFitResult ? present::joinedFixed(_poseFitResult->translationXyz, 4) : QString();
}

std::optional<QString> PointCloudGraspScreenState::pointCloudScenePath() const
{
    // The segmented scene replaces the reconstructed one when it has a path. A blank path falls
    // through to the reconstruction, so the view keeps a cloud to show.
    if (_segmentationResult) {
        if (auto path = nonEmpty(_segmentationResult->sceneSegmentedPath)) {
            return path;
        }
    }
    return _reconstructionResult ? nonEmpty(_reconstructionResult->scenePath) : std::nullopt;
}

std::optional<QString> PointCloudGraspScreenState::pointCloudSceneVersionKey() const
{
    // Falls back on its own, apart from the path: a segmentation with a time but a blank path
    // gives its own key with the reconstruction's path. A new segmentation time thus changes the
    // key even when the path does not move.
    if (_segmentationResult) {
        if (auto key = nonEmpty(_segmentationResult->generatedAt)) {
            return key;
        }
    }
    return _reconstructionResult ? nonEmpty(_reconstructionResult->generatedAt) : std::nullopt;
}

std::optional<QString> PointCloudGraspScreenState::highlightedClusterPath() const
{
    // The cluster the pose was fitted to goes before the current choice. A fit without a path
    // falls through to the chosen rank.
    if (_poseFitResult) {
        if (auto path = nonEmpty(_poseFitResult->targetClusterPath)) {
            return path;
        }
    }
    if (!_segmentationResult || !_selectedClusterRank) {
        return std::nullopt;
    }
    // The first cluster of that rank decides, even when its path is blank.
    for (const PointCloudClusterInfo &cluster : _segmentationResult->clusters) {
        if (cluster.rank == *_selectedClusterRank) {
            return nonEmpty(cluster.path);
        }
    }
    return std::nullopt;
}

QVariant PointCloudGraspScreenState::pointCloudSceneVersionKeyVariant() const
{
    const std::optional<QString> key = pointCloudSceneVersionKey();
    return key ? QVariant(*key) : QVariant();
}

QVariant PointCloudGraspScreenState::fitTransform() const
{
    if (!_poseFitResult) {
        return {};
    }
    QVariantList rows;
    for (const QList<double> &row : _poseFitResult->matrix) {
        QVariantList cells;
        for (double cell : row) {
            cells.append(cell);
        }
        // The QVariant wrapper keeps the rows nested. Appending `cells` directly would pick the
        // overload that adds a list's elements, and a 4 by 4 matrix would become 16 loose numbers
        // instead of 4 rows.
        rows.append(QVariant(cells));
    }
    return rows;
}

QString PointCloudGraspScreenState::previewText() const
{
    if (!_selectedRobot) {
        return QStringLiteral("请先连接机械臂，再进入视觉抓取");
    }
    // A message, such as a failed start of the runtime, goes before the two waiting texts; without
    // one, the text depends on whether a request is in flight.
    if (_previewMessage && !_previewMessage->isEmpty()) {
        return *_previewMessage;
    }
    return _previewFetching ? QStringLiteral("正在获取抓取实时画面...") : QStringLiteral("等待抓取实时画面");
}

// --- the live preview

void PointCloudGraspScreenState::_onSelectedRobot(const std::optional<OrderedTextMap> &robot)
{
    // Stored before the signals, because the robot texts and previewText read _selectedRobot as
    // soon as the view reacts.
    _selectedRobot = robot;
    _announce();
    emit previewChanged();
    _syncPreviewTarget(robot);
}

void PointCloudGraspScreenState::_syncPreviewTarget(const std::optional<OrderedTextMap> &robot)
{
    const std::optional<QString> ip = nonEmpty(robot ? robot->value(QStringLiteral("ip")) : QString());
    const std::optional<QString> serial = nonEmpty(robot ? robot->value(QStringLiteral("serial")) : QString());
    // Compares with the target in use, not with one still queued. A blank ip or serial counts as
    // none, so a robot whose fields differ just by surrounding spaces does not restart the
    // preview.
    if (ip == _previewIp && serial == _previewSerial) {
        return;
    }
    // After the current turn of the event loop, and only while the page is open (the timer dies with it).
    QTimer::singleShot(0, this, [this, ip, serial] { _handlePreviewTargetChanged(ip, serial); });
}

void PointCloudGraspScreenState::_handlePreviewTargetChanged(std::optional<QString> ip, std::optional<QString> serial)
{
    // Stops the old loop before the target changes, so no tick can pair the old timer with the new
    // ip.
    _previewTimer.reset();
    _previewIp = std::move(ip);
    _previewSerial = std::move(serial);
    // The old request may still be in flight. Without this reset the first tick for the new target
    // would be skipped until that request ended.
    _previewFetching = false;
    // Emptied so that the old robot's picture is not shown for the new one, and so that a failure
    // of the new target can show its message.
    _previewFrame.reset();
    _previewImage = QImage();
    _previewLive = false;
    _previewMessage.reset();
    _resetDecoder();
    // Starting the runtime takes both values. With either missing the preview stays empty and no
    // timer runs.
    if (_previewIp && _previewSerial) {
        // Not awaited: the frame loop starts alongside the runtime, and requests that fail in the
        // meantime are followed by later ticks.
        _preparePreviewRuntime(*_previewIp, *_previewSerial);
        _startPreviewLoop();
    }
    emit previewChanged();
    // The robot may have changed again while this waited (back to the old target, which scheduled nothing).
    _syncPreviewTarget(_selectedRobot);
}

void PointCloudGraspScreenState::_preparePreviewRuntime(QString ip, QString serial)
{
    // Captures nothing and takes everything as parameters. The lambda object is gone when this
    // method returns, while parameters live on in the coroutine frame.
    auto prepare = [](QPointer<PointCloudGraspScreenState> self, std::shared_ptr<CaptureRuntimeService> capture,
                      QString ip, QString serial) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
            co_await capture->startRuntime(ip, serial);
        } catch (...) {
            failure = failureText();
        }
        // The start may end after the robot has changed; its outcome then says nothing about the
        // current target.
        if (!self || self->_previewIp != ip || self->_previewSerial != serial) {
            co_return;
        }
        // On success `failure` is none, which also removes a message left by frame requests made
        // before the runtime was up.
        self->_previewMessage = failure;
        emit self->previewChanged();
    };
    startGuarded(
        prepare(QPointer<PointCloudGraspScreenState>(this), _captureRuntime, std::move(ip), std::move(serial)));
}

void PointCloudGraspScreenState::_startPreviewLoop()
{
    _previewTimer.reset();
    // The first request goes out at once; the timer alone would leave the view waiting a whole
    // interval.
    _tickPreviewFrame();
    _previewTimer = _clock.startPeriodic(_timings.previewInterval, [this] { _tickPreviewFrame(); });
}

void PointCloudGraspScreenState::_tickPreviewFrame()
{
    // A tick during a running request is skipped, not queued. If a request takes three intervals,
    // the ticks inside it are lost and a later one asks for a current frame.
    if (!_previewIp || _previewFetching) {
        return;
    }
    // Set before the coroutine starts, because a request that ended at once would clear the flag
    // first and leave it stuck on afterwards. The number taken below marks this request as the
    // newest one.
    _previewFetching = true;
    startGuarded(_fetchPreviewFrame(QPointer<PointCloudGraspScreenState>(this), _captureRuntime, *_previewIp,
                                    ++_previewRequest));
}

QCoro::Task<void> PointCloudGraspScreenState::_fetchPreviewFrame(QPointer<PointCloudGraspScreenState> self,
                                                                 std::shared_ptr<CaptureRuntimeService> capture,
                                                                 QString ip, quint64 request)
{
    std::optional<QByteArray> frame;
    std::optional<QString> failure;
    try {
        frame = co_await capture->fetchPreviewFrameBytes(ip);
    } catch (...) {
        failure = failureText();
    }
    if (!self) {
        co_return;
    }
    // A request for an earlier target no longer owns the in-flight flag: the new target's request may.
    if (request == self->_previewRequest) {
        self->_previewFetching = false;
    }
    // Comes after the flag is handled, so a late answer for another ip is dropped without holding
    // up further requests.
    if (self->_previewIp != ip) {
        co_return;
    }
    if (frame) {
        // Set before submit, because the imageDecoded handler ignores pictures while no frame is
        // held.
        self->_previewFrame = *frame;
        self->_previewLive = true;
        self->_previewMessage.reset();
        self->_decoder->submit(*frame);
        emit self->previewChanged();
    } else if (failure && !self->_previewFrame) {
        // Once a picture is up, a failed request leaves it on screen.
        self->_previewMessage = failure;
        emit self->previewChanged();
    }
}

void PointCloudGraspScreenState::_resetDecoder()
{
    // A decode of the old target's picture may still run: its result goes with the old decoder.
    if (_decoder) {
        // Cuts the signal at once, whereas deleteLater takes effect later in the event loop; in
        // between, a finished decode could still deliver the old picture.
        disconnect(_decoder, nullptr, this, nullptr);
        _decoder->deleteLater();
    }
    _decoder = new CameraFrameDecoder(this);
    connect(_decoder, &CameraFrameDecoder::imageDecoded, this, [this](const QImage &image) {
        // _previewFrame is empty from a target change until the new target's first frame, so a
        // picture arriving in that gap is not shown.
        if (_previewFrame) {
            _previewImage = image;
            emit previewChanged();
        }
    });
}

} // namespace kestrix
