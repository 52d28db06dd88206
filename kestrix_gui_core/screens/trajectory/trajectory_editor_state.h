#pragma once

#include "kestrix_gui_core/screens/trajectory/trajectory_editor_mode.h"
#include "kestrix_gui_core/trajectory/trajectory.h"
#include "kestrix_gui_core/trajectory/velocity_constraints.h"
#include "kestrix_gui_core/utils/quaternion_interpolation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kestrix {

class SnackBarMessenger;

// State of the trajectory editor panel (TrajectoryEditor.qml): the operator types a straight line
// or an arc and a fixed tool orientation, picks a timing preset, and previews or executes it. Every
// press reads the texts anew, builds the path with the line or circle generator and hands the
// trajectory to the host's callback; invalid input ends in one red notice "参数错误: …" and no
// callback. It sends nothing to the arm. The hosting page builds it and owns it, with its notice
// messenger; the texts live as long as the panel, across mode switches.
class TrajectoryEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the page that hosts the trajectory editor")

    // "circle" or "line".
    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)
    // "safe", "normal" or "sport".
    Q_PROPERTY(QString speedMode READ speedMode NOTIFY speedModeChanged)
    // The eighteen field texts by their diagnostics key.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    using TrajectoryCallback = std::function<void(const Trajectory &)>;

    static inline const QString kNoticeFamily = QStringLiteral("path.validation-notice");
    static inline const QString kSafe = QStringLiteral("safe");
    static inline const QString kNormal = QStringLiteral("normal");
    static inline const QString kSport = QStringLiteral("sport");

    // One text field: its diagnostics key and the text it starts with.
    struct Field {
        QString key;
        QString initialText;
    };
    // The eighteen fields: circle, then line, then the orientation.
    static const QList<Field> &fields();

    // The timing preset of a speed mode; any text but "safe" and "sport" gives "normal".
    static VelocityConstraints constraintsFor(const QString &speedMode);
    // ZYX Euler angles in radians about the base frame (yaw about z first, then pitch, then roll).
    static QuaternionRecord orientationFromRollPitchYaw(double roll, double pitch, double yaw);

    TrajectoryEditorState(TrajectoryEditorMode mode, TrajectoryCallback onGenerate, TrajectoryCallback onPreview,
                          SnackBarMessenger &messenger, QObject *parent = nullptr);

    TrajectoryEditorMode currentMode() const { return _currentMode; }
    QString modeName() const { return enumName(_currentMode); }
    QString speedMode() const { return _speedMode; }
    QVariantMap texts() const;
    QString text(const QString &key) const { return _texts.value(key); }

    // The mode selector; an unknown name changes nothing.
    Q_INVOKABLE void chooseMode(const QString &modeName);
    Q_INVOKABLE void chooseSpeedMode(const QString &speedMode);
    // What the operator typed into the field of that key.
    Q_INVOKABLE void setText(const QString &key, const QString &text);
    // "预览轨迹": the trajectory of the current texts to the host's preview callback.
    Q_INVOKABLE void preview();
    // "开始执行": the trajectory of the current texts to the host's execute callback.
    Q_INVOKABLE void generate();

    // The trajectory of the current texts, mode and speed mode; none after recording and showing
    // what was wrong.
    std::optional<Trajectory> generateTrajectory();

signals:
    void modeChanged();
    void speedModeChanged();
    void textsChanged();

private:
    double _readNumber(const QString &key) const;
    QuaternionRecord _readOrientation() const;
    Trajectory _buildCircle(const VelocityConstraints &constraints, const QuaternionRecord &orientation) const;
    Trajectory _buildLine(const VelocityConstraints &constraints, const QuaternionRecord &orientation) const;
    void _reject(const QString &errorText);
    void _recordGenerated(const Trajectory &trajectory, const QString &action) const;

    TrajectoryEditorMode _currentMode;
    QString _speedMode = kNormal;
    QHash<QString, QString> _texts;
    TrajectoryCallback _onGenerate;
    TrajectoryCallback _onPreview;
    QPointer<SnackBarMessenger> _messenger;
};

} // namespace kestrix
