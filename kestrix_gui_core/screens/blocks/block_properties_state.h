#pragma once

#include "kestrix_gui_core/models/blocks/block.h"
#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace kestrix {

class BlockProgrammingScreenState;

// The position of the saved trajectory a play-trajectory block refers to: its "trajectoryIndex" while that
// is a position of the list, else the first trajectory named its "trajectoryName", else none.
std::optional<int> resolveSelectedTrajectoryIndex(const OrderedVariantMap &params,
                                                  const QList<JointTrajectoryDocument> &trajectories);

// State of the block page's properties column (BlockPropertiesPanel.qml): the selected block's parameters
// as its editors show them, the live arm values shown beside them, and the edits. It watches the joint states,
// the end-effector pose or the saved trajectories only while the selected block's type shows them, so other
// blocks do not rebuild with every state frame. An edit the block model refuses is dropped. Created by the
// panel over the page's state; holds nothing between selections.
class BlockPropertiesState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(
        kestrix::BlockProgrammingScreenState *pageState READ pageState WRITE setPageState NOTIFY pageStateChanged)
    // The selected block's type name ("moveJoint", …), empty without a selection.
    Q_PROPERTY(QString typeName READ typeName NOTIFY blockChanged)
    // The selected block's parameters, each key given with the value shown when it is absent.
    Q_PROPERTY(QVariantMap params READ params NOTIFY blockChanged)
    // Entries of "allJoints"; 0 for a single-joint block.
    Q_PROPERTY(int allJointsCount READ allJointsCount NOTIFY blockChanged)
    // "75%": the gripper opening as a whole percentage, truncated.
    Q_PROPERTY(QString gripperPercentText READ gripperPercentText NOTIFY blockChanged)
    // J1 to J6 with three decimals, "--" for a joint the arm does not report.
    Q_PROPERTY(QStringList jointAngleTexts READ jointAngleTexts NOTIFY armChanged)
    // X, Y and Z with three decimals, "--" without a pose.
    Q_PROPERTY(QStringList poseTexts READ poseTexts NOTIFY armChanged)
    // "A (120 点)" per saved trajectory, in store order.
    Q_PROPERTY(QStringList trajectoryItems READ trajectoryItems NOTIFY trajectoriesChanged)
    // The trajectory the block refers to, -1 when none resolves.
    Q_PROPERTY(int trajectoryIndex READ trajectoryIndex NOTIFY trajectoriesChanged)

public:
    explicit BlockPropertiesState(QObject *parent = nullptr);
    ~BlockPropertiesState() override;

    BlockProgrammingScreenState *pageState() const { return _page; }
    void setPageState(BlockProgrammingScreenState *page);

    QString typeName() const;
    QVariantMap params() const;
    int allJointsCount() const;
    QString gripperPercentText() const;
    QStringList jointAngleTexts() const { return _jointAngleTexts; }
    QStringList poseTexts() const { return _poseTexts; }
    QStringList trajectoryItems() const;
    int trajectoryIndex() const;

    // Choosing a joint leaves the all-joints mode and keeps the target.
    Q_INVOKABLE void chooseJoint(int jointId);
    // Moving the target leaves the all-joints mode; the value is stored as given.
    Q_INVOKABLE void setJointTarget(double position);
    // Any other parameter by its key ("x", "planMode", "seconds", "mode", …).
    Q_INVOKABLE void setParam(const QString &key, const QVariant &value);
    Q_INVOKABLE void chooseTrajectory(int position);

signals:
    void pageStateChanged();
    void blockChanged();
    void armChanged();
    void trajectoriesChanged();

private:
    std::optional<Block> _block() const;
    // Builds the block with the changed params and hands it to the page; a refused block is dropped.
    void _apply(OrderedVariantMap params);
    void _follow();
    void _readArm();

    QPointer<BlockProgrammingScreenState> _page;
    std::optional<BlockType> _watchedType;
    QStringList _jointAngleTexts;
    QStringList _poseTexts;
    QList<JointTrajectoryDocument> _trajectories;
    std::vector<ProviderSubscription> _subscriptions;
    QMetaObject::Connection _programConnection;
    QMetaObject::Connection _selectionConnection;
};

} // namespace kestrix
