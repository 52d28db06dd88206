/*
 * Turns the panel's texts into a trajectory on demand. The texts stay unparsed in one hash keyed
 * by field; a press of preview or execute parses the orientation and the fields of the current
 * mode, fills a generator config and passes the result to the matching callback. Readers signal
 * bad input by throwing, and generateTrajectory is the one place that catches, so a failure ends
 * as a recorded rejection and a notice. The setters emit their signal only when a value really
 * changes.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_editor_state.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/trajectory/circle_generator.h"
#include "kestrix_gui_core/trajectory/line_generator.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <cmath>
#include <exception>
#include <utility>

namespace kestrix {

namespace {

// Shared by the field table and _readOrientation; a key that is not in the table would find no
// text to parse.
const QString kRoll = QStringLiteral("path.orientation.roll");
const QString kPitch = QStringLiteral("path.orientation.pitch");
const QString kYaw = QStringLiteral("path.orientation.yaw");

} // namespace

// This table decides which keys exist: the constructor fills _texts from it and setText ignores
// any other key. A new field therefore needs an entry here as well as a read in the builder that
// uses it.
const QList<TrajectoryEditorState::Field> &TrajectoryEditorState::fields()
{
    static const QList<Field> fields{
        {QStringLiteral("path.circle.center-x"), QStringLiteral("0.35")},
        {QStringLiteral("path.circle.center-y"), QStringLiteral("0")},
        {QStringLiteral("path.circle.center-z"), QStringLiteral("0.25")},
        {QStringLiteral("path.circle.radius"), QStringLiteral("0.04")},
        {QStringLiteral("path.circle.normal-x"), QStringLiteral("0")},
        {QStringLiteral("path.circle.normal-y"), QStringLiteral("0")},
        {QStringLiteral("path.circle.normal-z"), QStringLiteral("1")},
        {QStringLiteral("path.circle.start-angle"), QStringLiteral("0")},
        // Three quarters of a turn, in the shortest text that reads back as exactly 1.5 pi.
        {QStringLiteral("path.circle.end-angle"), QStringLiteral("4.71238898038469")},
        {QStringLiteral("path.line.start-x"), QStringLiteral("0.3")},
        {QStringLiteral("path.line.start-y"), QStringLiteral("0")},
        {QStringLiteral("path.line.start-z"), QStringLiteral("0.2")},
        {QStringLiteral("path.line.end-x"), QStringLiteral("0.4")},
        {QStringLiteral("path.line.end-y"), QStringLiteral("0.1")},
        {QStringLiteral("path.line.end-z"), QStringLiteral("0.2")},
        {kRoll, QStringLiteral("0")},
        {kPitch, QStringLiteral("0")},
        {kYaw, QStringLiteral("0")},
    };
    return fields;
}

VelocityConstraints TrajectoryEditorState::constraintsFor(const QString &speedMode)
{
    if (speedMode == kSafe) {
        return {0.1, 0.2, 0.5, 1.0};
    }
    if (speedMode == kSport) {
        return {0.5, 1.0, 1.2, 2.4};
    }
    // Unknown names land here too, since chooseSpeedMode stores its text unchecked. As in the
    // other two presets, the second value is twice the first and the fourth twice the third.
    return {0.3, 0.6, 0.8, 1.6};
}

// Works on half angles and returns w, x, y, z. With roll and pitch 0 and yaw pi/2, cr = cp = 1, sr
// = sp = 0 and cy = sy = 0.7071, which gives {0.7071, 0, 0, 0.7071}. Finite angles give a unit
// quaternion up to rounding.
QuaternionRecord TrajectoryEditorState::orientationFromRollPitchYaw(double roll, double pitch, double yaw)
{
    const double cr = std::cos(roll / 2);
    const double sr = std::sin(roll / 2);
    const double cp = std::cos(pitch / 2);
    const double sp = std::sin(pitch / 2);
    const double cy = std::cos(yaw / 2);
    const double sy = std::sin(yaw / 2);
    return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy};
}

TrajectoryEditorState::TrajectoryEditorState(TrajectoryEditorMode mode, TrajectoryCallback onGenerate,
                                             TrajectoryCallback onPreview, SnackBarMessenger &messenger,
                                             QObject *parent)
    : QObject(parent), _currentMode(mode), _onGenerate(std::move(onGenerate)), _onPreview(std::move(onPreview)),
      _messenger(&messenger)
{
    for (const Field &field : fields()) {
        _texts.insert(field.key, field.initialText);
    }
}

// Copies the hash into a map sorted by key, so iterating the result does not follow the order of
// fields().
QVariantMap TrajectoryEditorState::texts() const
{
    QVariantMap texts;
    for (auto text = _texts.cbegin(); text != _texts.cend(); ++text) {
        texts.insert(text.key(), text.value());
    }
    return texts;
}

void TrajectoryEditorState::chooseMode(const QString &modeName)
{
    // The stored mode changes only for a known name; the texts of the mode being left stay in
    // _texts and are found again on return.
    const std::optional<TrajectoryEditorMode> mode = trajectoryEditorModeFromName(modeName);
    if (mode && *mode != _currentMode) {
        _currentMode = *mode;
        emit modeChanged();
    }
}

void TrajectoryEditorState::chooseSpeedMode(const QString &speedMode)
{
    if (speedMode != _speedMode) {
        _speedMode = speedMode;
        emit speedModeChanged();
    }
}

void TrajectoryEditorState::setText(const QString &key, const QString &text)
{
    auto field = _texts.find(key);
    // Writing back the text a field already has emits nothing, so a field bound in both directions
    // starts no loop of signals.
    if (field == _texts.end() || field.value() == text) {
        return;
    }
    field.value() = text;
    emit textsChanged();
}

void TrajectoryEditorState::preview()
{
    if (const std::optional<Trajectory> trajectory = generateTrajectory()) {
        // Recorded before the callback, so the record precedes whatever the host does with the
        // trajectory, and it is written even when the callback is empty.
        _recordGenerated(*trajectory, QStringLiteral("preview"));
        if (_onPreview) {
            _onPreview(*trajectory);
        }
    }
}

void TrajectoryEditorState::generate()
{
    if (const std::optional<Trajectory> trajectory = generateTrajectory()) {
        _recordGenerated(*trajectory, QStringLiteral("execute"));
        if (_onGenerate) {
            _onGenerate(*trajectory);
        }
    }
}

std::optional<Trajectory> TrajectoryEditorState::generateTrajectory()
{
    try {
        const VelocityConstraints constraints = constraintsFor(_speedMode);
        // The orientation is read before the fields of either mode. If both roll and the circle's
        // center-x are unreadable, the notice quotes the roll text.
        const QuaternionRecord orientation = _readOrientation();
        return _currentMode == TrajectoryEditorMode::circle ? _buildCircle(constraints, orientation)
                                                            : _buildLine(constraints, orientation);
    } catch (const std::exception &error) {
        // Reached for unreadable texts, a non-finite orientation and any other std::exception
        // thrown while building; none of them leaves this method.
        _reject(displayErrorText(error));
        return std::nullopt;
    }
}

double TrajectoryEditorState::_readNumber(const QString &key) const
{
    // Infinities and NaN are read as such: the orientation and the generators refuse them with their
    // own texts.
    const QString text = _texts.value(key);
    if (const std::optional<double> number = parseNumberText(text)) {
        return *number;
    }
    // The notice quotes the text, not the field: "abc" reads as 不是有效的数字: "abc".
    throw FormatException(QStringLiteral("不是有效的数字: \"%1\"").arg(text));
}

QuaternionRecord TrajectoryEditorState::_readOrientation() const
{
    const double roll = _readNumber(kRoll);
    const double pitch = _readNumber(kPitch);
    const double yaw = _readNumber(kYaw);
    // Checked after all three are read, so an unreadable yaw is reported ahead of an infinite
    // roll. Without the check, the cosine of an infinity would be NaN and spread through the whole
    // quaternion.
    if (!std::isfinite(roll) || !std::isfinite(pitch) || !std::isfinite(yaw)) {
        throw FormatException(QStringLiteral("固定姿态必须为有限弧度值"));
    }
    return orientationFromRollPitchYaw(roll, pitch, yaw);
}

Trajectory TrajectoryEditorState::_buildCircle(const VelocityConstraints &constraints,
                                               const QuaternionRecord &orientation) const
{
    // Read one by one in the panel's order, so that the first unreadable field is the one reported.
    CircleGeneratorConfig config;
    const double centerX = _readNumber(QStringLiteral("path.circle.center-x"));
    const double centerY = _readNumber(QStringLiteral("path.circle.center-y"));
    const double centerZ = _readNumber(QStringLiteral("path.circle.center-z"));
    config.center = Point3D(centerX, centerY, centerZ);
    config.radius = _readNumber(QStringLiteral("path.circle.radius"));
    const double normalX = _readNumber(QStringLiteral("path.circle.normal-x"));
    const double normalY = _readNumber(QStringLiteral("path.circle.normal-y"));
    const double normalZ = _readNumber(QStringLiteral("path.circle.normal-z"));
    config.normal = Vector3D(normalX, normalY, normalZ);
    config.startAngle = _readNumber(QStringLiteral("path.circle.start-angle"));
    config.endAngle = _readNumber(QStringLiteral("path.circle.end-angle"));
    config.qw = orientation.qw;
    config.qx = orientation.qx;
    config.qy = orientation.qy;
    config.qz = orientation.qz;
    return CircleGenerator(config).generate(constraints);
}

Trajectory TrajectoryEditorState::_buildLine(const VelocityConstraints &constraints,
                                             const QuaternionRecord &orientation) const
{
    LineGeneratorConfig config;
    // Kept in locals because C++ does not fix the order in which constructor arguments are
    // evaluated; with nested calls and two bad fields, either could be the one reported.
    const double startX = _readNumber(QStringLiteral("path.line.start-x"));
    const double startY = _readNumber(QStringLiteral("path.line.start-y"));
    const double startZ = _readNumber(QStringLiteral("path.line.start-z"));
    config.start = Point3D(startX, startY, startZ);
    const double endX = _readNumber(QStringLiteral("path.line.end-x"));
    const double endY = _readNumber(QStringLiteral("path.line.end-y"));
    const double endZ = _readNumber(QStringLiteral("path.line.end-z"));
    config.end = Point3D(endX, endY, endZ);
    // Both ends get the same quaternion, which keeps the tool orientation fixed along the line.
    config.startQw = config.endQw = orientation.qw;
    config.startQx = config.endQx = orientation.qx;
    config.startQy = config.endQy = orientation.qy;
    config.startQz = config.endQz = orientation.qz;
    return LineGenerator(config).generate(constraints);
}

void TrajectoryEditorState::_reject(const QString &errorText)
{
    GuiDiagnostics::recordIfActive(QStringLiteral("trajectory_validation_rejected"), [&] {
        return QVariant::fromValue(
            OrderedVariantMap{{QStringLiteral("type"), modeName()}, {QStringLiteral("error"), errorText}});
    });
    // The messenger belongs to the page and may be gone already; the rejection is then recorded
    // without a notice.
    if (_messenger) {
        showDiagnosticNotice(*_messenger, kNoticeFamily, QStringLiteral("参数错误: ") + errorText,
                             std::chrono::milliseconds(4000), QStringLiteral("error"));
    }
}

// Needs a trajectory with at least one point, because first() and last() have no valid result on
// an empty list. The type comes from the trajectory itself, whereas _reject has none and records
// the current mode.
void TrajectoryEditorState::_recordGenerated(const Trajectory &trajectory, const QString &action) const
{
    GuiDiagnostics::recordIfActive(QStringLiteral("trajectory_generated"), [&] {
        const QList<TrajectoryPoint> &points = trajectory.points();
        return QVariant::fromValue(OrderedVariantMap{
            {QStringLiteral("action"), action},
            {QStringLiteral("type"), enumName(trajectory.type())},
            {QStringLiteral("speed_mode"), _speedMode},
            {QStringLiteral("point_count"), points.size()},
            {QStringLiteral("total_duration_s"), trajectory.totalDuration()},
            {QStringLiteral("first"), QVariant::fromValue(points.first().toJson())},
            {QStringLiteral("last"), QVariant::fromValue(points.last().toJson())},
            {QStringLiteral("rendered_3d_preview"), false},
        });
    });
}

} // namespace kestrix
