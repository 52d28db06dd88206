/*
 * Keeps the page's inputs as typed text, its step results as optionals, and the preview's picture
 * and target, and offers them to QML through properties. The getters shown here compute from those
 * members or from the action runner on each read, so a change becomes visible only once the
 * matching signal is emitted. The signals split the state into groups: the editable texts, the two
 * lists, the preview, and the rest. QML starts the work through the invokable methods, and
 * whatever they leave in the members comes back through those getters.
 */
#pragma once

#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"
#include "kestrix_gui_core/platform/file_chooser.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/page_action_runner.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

// Only pointers to these three types appear in this header, so their full definitions are needed
// just where they are created or called.
class CameraFrameDecoder;
class CaptureRuntimeService;
class PointCloudGraspService;

// State of the point-cloud grasp page "视觉抓取" (PointCloudGraspScreen.qml), opened as a full page by the home
// panel. Walks the operator through the workstation service's workflow (health check, multi-view scan with the
// selected arm's capture runtime, reconstruction, segmentation, model fit to a chosen cluster), one action at a
// time behind a busy flag, and keeps the chain of results: a step that succeeds replaces its own result and drops
// every later one, a step that fails keeps them all. Beside that it polls the capture runtime's preview picture
// of the selected arm every 33 ms, one request at a time. Everything that answers after the page closed, or for
// an arm that is no longer the preview's target, is dropped. Created by the view; persists nothing.
class PointCloudGraspScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString serviceUrl READ serviceUrl WRITE setServiceUrl NOTIFY fieldsChanged)
    Q_PROPERTY(QString captureCountText READ captureCountText WRITE setCaptureCountText NOTIFY fieldsChanged)
    Q_PROPERTY(QString intervalText READ intervalText WRITE setIntervalText NOTIFY fieldsChanged)
    Q_PROPERTY(QString settleText READ settleText WRITE setSettleText NOTIFY fieldsChanged)
    Q_PROPERTY(QString modelPath READ modelPath WRITE setModelPath NOTIFY fieldsChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString busyLabel READ busyLabelText NOTIFY changed)
    Q_PROPERTY(QString notice READ noticeText NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)

    Q_PROPERTY(bool robotSelected READ robotSelected NOTIFY changed)
    Q_PROPERTY(QString robotText READ robotText NOTIFY changed)
    Q_PROPERTY(bool runtimeAddressKnown READ runtimeAddressKnown NOTIFY changed)

    Q_PROPERTY(bool hasHealth READ hasHealth NOTIFY changed)
    Q_PROPERTY(bool healthOk READ healthOk NOTIFY changed)
    Q_PROPERTY(QString healthStatus READ healthStatus NOTIFY changed)
    Q_PROPERTY(QString healthMessage READ healthMessage NOTIFY changed)
    // "已安装", "未安装" or "未知"; open3dMissing only for an explicit false.
    Q_PROPERTY(QString open3dText READ open3dText NOTIFY changed)
    Q_PROPERTY(bool open3dMissing READ open3dMissing NOTIFY changed)
    Q_PROPERTY(QString currentSessionLabel READ currentSessionLabel NOTIFY changed)
    Q_PROPERTY(QString stageLabel READ stageLabel NOTIFY changed)

    Q_PROPERTY(bool hasScan READ hasScan NOTIFY changed)
    Q_PROPERTY(bool hasReconstruction READ hasReconstruction NOTIFY changed)
    Q_PROPERTY(bool hasSegmentation READ hasSegmentation NOTIFY changed)
    Q_PROPERTY(bool hasFit READ hasFit NOTIFY changed)
    Q_PROPERTY(QString scanCaptureCount READ scanCaptureCount NOTIFY changed)
    // One map per capture: "captureIndex", "frameId" and "url" (empty when no address can be formed).
    Q_PROPERTY(QVariantList captureTiles READ captureTiles NOTIFY capturesChanged)
    Q_PROPERTY(QString reconstructionPointCount READ reconstructionPointCount NOTIFY changed)
    Q_PROPERTY(QString reconstructionCaptureCount READ reconstructionCaptureCount NOTIFY changed)
    Q_PROPERTY(QString segmentationClusterCount READ segmentationClusterCount NOTIFY changed)
    // One map per cluster in reply order: "rank" and "text".
    Q_PROPERTY(QVariantList clusterEntries READ clusterEntries NOTIFY clustersChanged)
    Q_PROPERTY(int selectedClusterIndex READ selectedClusterIndex NOTIFY changed)
    Q_PROPERTY(QVariant selectedClusterRank READ selectedClusterRankVariant NOTIFY changed)
    Q_PROPERTY(QStringList clusterSummaryLines READ clusterSummaryLines NOTIFY changed)
    Q_PROPERTY(QString fitFitnessShort READ fitFitnessShort NOTIFY changed)
    Q_PROPERTY(QString fitFitness READ fitFitness NOTIFY changed)
    Q_PROPERTY(QString fitRmse READ fitRmse NOTIFY changed)
    Q_PROPERTY(QString fitTranslation READ fitTranslation NOTIFY changed)

    // The scene view's inputs; empty texts and null stand for none.
    Q_PROPERTY(QString pointCloudScenePath READ pointCloudScenePathText NOTIFY changed)
    Q_PROPERTY(QVariant pointCloudSceneVersionKey READ pointCloudSceneVersionKeyVariant NOTIFY changed)
    Q_PROPERTY(QString highlightedClusterPath READ highlightedClusterPathText NOTIFY changed)
    Q_PROPERTY(QVariant fitTransform READ fitTransform NOTIFY changed)
    Q_PROPERTY(bool showArmReference READ showArmReference WRITE setShowArmReference NOTIFY changed)
    Q_PROPERTY(bool pointerOverScene READ pointerOverScene WRITE setPointerOverScene NOTIFY changed)

    Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewChanged)
    Q_PROPERTY(bool hasPreviewFrame READ hasPreviewFrame NOTIFY previewChanged)
    Q_PROPERTY(bool previewFetching READ previewFetching NOTIFY previewChanged)
    Q_PROPERTY(bool previewLive READ previewLive NOTIFY previewChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)

public:
    // Handed over at construction, so a caller can poll at another rate. With one request at a
    // time, 33 ms is the shortest gap between pictures, about 30 a second; a slower answer lowers
    // the rate.
    struct Timings {
        std::chrono::milliseconds previewInterval{33};
    };

    // Loopback address: until the operator edits the field, the service is looked for on the
    // machine that runs this program.
    static inline const QString kDefaultServiceUrl = QStringLiteral("http://127.0.0.1:8893");
    // Written in lower case and without the dot, so a suffix has to be brought into the same form
    // before it is compared with this list.
    static inline const QStringList kModelExtensions{"ply",  "pcd", "stl",  "obj",    "off", "glb",
                                                     "gltf", "xyz", "xyzn", "xyzrgb", "pts"};
    static inline const QList<double> kGripperExclusionBoxMm{-110.0, 115.0, 10.0, 100.0, 0.0, 165.0};

    // Takes the container of the application's provider scope (as QML creates it).
    explicit PointCloudGraspScreenState(QObject *parent = nullptr);
    // Container and clock are kept as references and must outlive the object; the timings are
    // copied.
    PointCloudGraspScreenState(ProviderContainer &container, Clock &clock, Timings timings, QObject *parent = nullptr);
    ~PointCloudGraspScreenState() override;

    // Returns the text exactly as typed. Spaces are cut off only in _serviceBaseUrl(), so the
    // field is not rewritten under the operator's cursor.
    QString serviceUrl() const { return _serviceUrlText; }
    void setServiceUrl(const QString &text);
    // The numeric inputs stay text, so a half-typed "0." can stand in its field. A reader of this
    // getter, or of the interval and settle texts, has to parse the value and be ready for one
    // that is no number.
    QString captureCountText() const { return _captureCountText; }
    void setCaptureCountText(const QString &text);
    QString intervalText() const { return _intervalText; }
    void setIntervalText(const QString &text);
    QString settleText() const { return _settleText; }
    void setSettleText(const QString &text);
    QString modelPath() const { return _modelPathText; }
    void setModelPath(const QString &text);

    // Busy flag, label, notice and error live in the action runner alone; no copy is kept here
    // that could fall out of step. The optional getters tell "none" from an empty text, while the
    // QString ones give QML an empty text for both.
    bool busy() const { return _actions.busy(); }
    const std::optional<QString> &busyLabel() const { return _actions.busyLabel(); }
    QString busyLabelText() const { return busyLabel().value_or(QString()); }
    const std::optional<QString> &notice() const { return _actions.statusMessage(); }
    QString noticeText() const { return notice().value_or(QString()); }
    const std::optional<QString> &error() const { return _actions.errorMessage(); }
    QString errorText() const { return error().value_or(QString()); }

    // Needs only a selected map, whatever it contains. An arm without an "ip" text therefore
    // counts as selected while runtimeAddressKnown() is false, and the page has to ask for both
    // before it relies on an address.
    bool robotSelected() const { return _selectedRobot.has_value(); }
    QString robotText() const;
    bool runtimeAddressKnown() const { return !_robotField("ip").isEmpty(); }

    const std::optional<PointCloudGraspServiceHealth> &health() const { return _health; }
    // Tells "not checked yet" from "checked and bad": before the first reply both this and
    // healthOk() are false, after a reply with ok = false only healthOk() is. Read alone, a false
    // healthOk() does not prove a failure.
    bool hasHealth() const { return _health.has_value(); }
    bool healthOk() const { return _health && _health->ok; }
    QString healthStatus() const { return _health ? _health->status : QString(); }
    QString healthMessage() const;
    QString open3dText() const;
    // Compared with false instead of negated, so a reply that leaves the value open does not count
    // as missing. Negating an optional would only ask whether it is empty.
    bool open3dMissing() const { return _health && _health->open3dReady == false; }
    QString currentSessionLabel() const;
    QString stageLabel() const;

    // The result getters return references to the live members. A later step can replace or clear
    // them, so code that waits in between has to take a copy first.
    const std::optional<PointCloudScanResult> &scanResult() const { return _scanResult; }
    const std::optional<PointCloudReconstructionResult> &reconstructionResult() const { return _reconstructionResult; }
    const std::optional<PointCloudSegmentationResult> &segmentationResult() const { return _segmentationResult; }
    const std::optional<PointCloudPoseFitResult> &poseFitResult() const { return _poseFitResult; }
    // The choice is held as a rank, whereas selectedClusterIndex() speaks of a place in the list.
    // The list keeps the order of the reply, so the two numbers need not agree and must not be
    // swapped.
    const std::optional<qint64> &selectedClusterRank() const { return _selectedClusterRank; }
    bool hasScan() const { return _scanResult.has_value(); }
    bool hasReconstruction() const { return _reconstructionResult.has_value(); }
    bool hasSegmentation() const { return _segmentationResult.has_value(); }
    bool hasFit() const { return _poseFitResult.has_value(); }
    QString scanCaptureCount() const;
    QVariantList captureTiles() const;
    QString reconstructionPointCount() const;
    QString reconstructionCaptureCount() const;
    QString segmentationClusterCount() const;
    QVariantList clusterEntries() const;
    int selectedClusterIndex() const;
    // QML has no use for a std::optional, hence this QVariant form beside the typed getter.
    QVariant selectedClusterRankVariant() const;
    QStringList clusterSummaryLines() const;
    QString fitFitnessShort() const;
    QString fitFitness() const;
    QString fitRmse() const;
    QString fitTranslation() const;

    std::optional<QString> pointCloudScenePath() const;
    std::optional<QString> pointCloudSceneVersionKey() const;
    std::optional<QString> highlightedClusterPath() const;
    QString pointCloudScenePathText() const { return pointCloudScenePath().value_or(QString()); }
    QVariant pointCloudSceneVersionKeyVariant() const;
    QString highlightedClusterPathText() const { return highlightedClusterPath().value_or(QString()); }
    QVariant fitTransform() const;
    bool showArmReference() const { return _showArmReference; }
    void setShowArmReference(bool on);
    bool pointerOverScene() const { return _pointerOverScene; }
    void setPointerOverScene(bool over);

    QImage previewImage() const { return _previewImage; }
    // The frame's bytes and the decoded picture are separate members, and hasPreviewFrame() looks
    // at the bytes alone. Both have to be set and cleared together, or QML would be told of a
    // frame while previewImage() is still empty or shows an older one.
    const std::optional<QByteArray> &previewFrame() const { return _previewFrame; }
    bool hasPreviewFrame() const { return _previewFrame.has_value(); }
    bool previewFetching() const { return _previewFetching; }
    bool previewLive() const { return _previewLive; }
    const std::optional<QString> &previewMessage() const { return _previewMessage; }
    const std::optional<QString> &previewIp() const { return _previewIp; }
    const std::optional<QString> &previewSerial() const { return _previewSerial; }
    // What the preview box says while it has no picture.
    QString previewText() const;

    // The five workflow actions; each is dropped while another runs.
    Q_INVOKABLE void refreshHealth();
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void runReconstruction();
    Q_INVOKABLE void runSegmentation();
    Q_INVOKABLE void runPoseFit();
    // The file dialog for the object model; a chosen path replaces the model path text.
    Q_INVOKABLE void pickModelPath();
    // Expects the "rank" value of a cluster entry, not its row in the list.
    Q_INVOKABLE void selectCluster(qint64 rank);

    // Replaces the host's file chooser (tests).
    void setFileChooser(FileChooser *chooser) { _fileChooser = chooser; }

signals:
    // Shared by the five editable texts: a change to one makes QML read all five again.
    void fieldsChanged();
    void changed();
    // The two lists have signals of their own because QML rebuilds a view's delegates when its
    // list model is replaced. Tied to changed(), the capture tiles would be created anew at every
    // busy or notice update.
    void capturesChanged();
    void clustersChanged();
    // Separate from changed() because it can fire at picture rate; the workflow's bindings are
    // then not evaluated again for every frame.
    void previewChanged();

private:
    void _announce();
    // Computed at each call, so an action uses the text as it stands when it starts, and a space
    // pasted along with the address does no harm.
    QString _serviceBaseUrl() const { return _serviceUrlText.trimmed(); }
    // Has to give an empty text for a field the arm lacks: runtimeAddressKnown() takes any other
    // text for an address.
    QString _robotField(const char *key) const;
    QCoro::Task<void> _pickModelPathTask();

    void _onSelectedRobot(const std::optional<OrderedTextMap> &robot);
    void _syncPreviewTarget(const std::optional<OrderedTextMap> &robot);
    void _handlePreviewTargetChanged(std::optional<QString> ip, std::optional<QString> serial);
    void _preparePreviewRuntime(QString ip, QString serial);
    void _startPreviewLoop();
    void _tickPreviewFrame();
    // Static, with every argument held by value, because the coroutine can outlive the page: its
    // frame keeps the service alive and owns the address. `self` turns null when the page is
    // destroyed and has to be tested again after each wait, and `request` tells whether this call
    // is still the latest.
    static QCoro::Task<void> _fetchPreviewFrame(QPointer<PointCloudGraspScreenState> self,
                                                std::shared_ptr<CaptureRuntimeService> capture, QString ip,
                                                quint64 request);
    void _resetDecoder();

    // Members are destroyed in reverse order of declaration: the preview timer goes first, then
    // the robot subscription, then the services and the action runner. Moving a line here changes
    // what a late callback would still find alive.
    ProviderContainer &_container;
    Clock &_clock;
    Timings _timings;
    PageActionRunner _actions;
    std::shared_ptr<PointCloudGraspService> _graspService;
    // Shared rather than owned outright, so a preview request still waiting for its answer can
    // hold on to the service after this object is gone.
    std::shared_ptr<CaptureRuntimeService> _captureRuntime;
    // Not owned; it turns null by itself when the chooser is destroyed, so it has to be tested
    // before use.
    QPointer<FileChooser> _fileChooser;
    ProviderSubscription _robotSubscription;

    QString _serviceUrlText = kDefaultServiceUrl;
    // The defaults are texts because they appear in the input fields as they are and take the same
    // way as typed values.
    QString _captureCountText = QStringLiteral("8");
    QString _intervalText = QStringLiteral("0.8");
    QString _settleText = QStringLiteral("0.3");
    QString _modelPathText;

    // The page's own copy of the arm's fields, empty while no arm is selected.
    std::optional<OrderedTextMap> _selectedRobot;
    std::optional<PointCloudGraspServiceHealth> _health;
    // The four results stand in workflow order, and none may outlive the one it was made from.
    // After a full run, for example, a new segmentation leaves scan and reconstruction, replaces
    // its own result and empties the fit; a fit that stayed would belong to clusters no longer
    // listed.
    std::optional<PointCloudScanResult> _scanResult;
    std::optional<PointCloudReconstructionResult> _reconstructionResult;
    std::optional<PointCloudSegmentationResult> _segmentationResult;
    std::optional<PointCloudPoseFitResult> _poseFitResult;
    // Empty means that no cluster is chosen, which is different from a chosen rank of 0.
    std::optional<qint64> _selectedClusterRank;
    QVariantList _announcedTiles;
    QVariantList _announcedClusters;
    bool _showArmReference = true;
    bool _pointerOverScene = false;

    std::unique_ptr<ClockTimer> _previewTimer;
    // Null at first, so code that uses it has to cope with there being no decoder.
    CameraFrameDecoder *_decoder = nullptr;
    QImage _previewImage;
    std::optional<QByteArray> _previewFrame;
    // Suppose request 7 still waits when the arm changes and request 8 starts. If the late answer
    // to 7 cleared this flag, the next tick would send a request beside 8, and the rule of one at
    // a time would be broken.
    bool _previewFetching = false;
    // Numbers the preview requests; only the latest one may clear _previewFetching.
    quint64 _previewRequest = 0;
    bool _previewLive = false;
    std::optional<QString> _previewIp;
    std::optional<QString> _previewSerial;
    std::optional<QString> _previewMessage;
};

} // namespace kestrix
