#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

namespace kestrix {

namespace ArmSessionEnums {
Q_NAMESPACE

// Phases of an arm's live session. Compared by identity only: their order means nothing.
enum class ArmConnectionPhase { disconnected, connecting, stateSyncing, operational, stale, quiescing };
Q_ENUM_NS(ArmConnectionPhase)

} // namespace ArmSessionEnums

using ArmSessionEnums::ArmConnectionPhase;

// The live session state of one connected arm, written by the connect flow and kept current by
// the state-frame fan-out; the status bar and the connection page show its label. Immutable value:
// a new status is built from the fields of the old one.
class ArmSessionStatus {
    Q_GADGET
    Q_PROPERTY(kestrix::ArmSessionEnums::ArmConnectionPhase phase READ phase CONSTANT)
    Q_PROPERTY(QString reason READ reason CONSTANT)
    Q_PROPERTY(qint64 stateSeq READ stateSeq CONSTANT)
    Q_PROPERTY(QDateTime updatedAt READ updatedAtOrInvalid CONSTANT)
    Q_PROPERTY(QVariant faultFlags READ faultFlagsVariant CONSTANT)
    Q_PROPERTY(QString stopState READ stopState CONSTANT)
    Q_PROPERTY(bool motionReady READ motionReady CONSTANT)
    Q_PROPERTY(QList<int> invalidFeedbackJoints READ invalidFeedbackJoints CONSTANT)
    Q_PROPERTY(QJsonObject faultDiagnostic READ faultDiagnostic CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)

public:
    static inline const QString kUnknownStopState = QStringLiteral("UNKNOWN");

    // The fields after phase and reason, with the values a status has when they are not given.
    struct Details {
        qint64 stateSeq = 0;
        std::optional<QDateTime> updatedAt{};
        std::optional<qint64> faultFlags{};
        QString stopState = kUnknownStopState;
        bool motionReady = false;
        QList<int> invalidFeedbackJoints{};
        QJsonObject faultDiagnostic{};
        QList<QJsonObject> controllerDiagnostics{};

        bool operator==(const Details &other) const = default;
    };

    ArmSessionStatus() = default;
    ArmSessionStatus(ArmConnectionPhase phase, QString reason) : _phase(phase), _reason(std::move(reason)) {}
    ArmSessionStatus(ArmConnectionPhase phase, QString reason, Details details)
        : _phase(phase), _reason(std::move(reason)), _details(std::move(details))
    {
    }

    ArmConnectionPhase phase() const { return _phase; }
    const QString &reason() const { return _reason; }
    const Details &details() const { return _details; }
    qint64 stateSeq() const { return _details.stateSeq; }
    const std::optional<QDateTime> &updatedAt() const { return _details.updatedAt; }
    std::optional<qint64> faultFlags() const { return _details.faultFlags; }
    const QString &stopState() const { return _details.stopState; }
    bool motionReady() const { return _details.motionReady; }
    const QList<int> &invalidFeedbackJoints() const { return _details.invalidFeedbackJoints; }
    const QJsonObject &faultDiagnostic() const { return _details.faultDiagnostic; }
    const QList<QJsonObject> &controllerDiagnostics() const { return _details.controllerDiagnostics; }
    QString label() const;

    bool operator==(const ArmSessionStatus &other) const = default;

private:
    QDateTime updatedAtOrInvalid() const { return _details.updatedAt.value_or(QDateTime()); }
    QVariant faultFlagsVariant() const { return _details.faultFlags ? QVariant(*_details.faultFlags) : QVariant(); }

    ArmConnectionPhase _phase = ArmConnectionPhase::stateSyncing;
    QString _reason;
    Details _details;
};

// The Chinese label of a status; no status reads as still synchronising. Pages compare the
// label with kArmConnectedLabel to decide whether an arm counts as connected.
QString armSessionStatusLabel(const std::optional<ArmSessionStatus> &status);

inline const QString kArmConnectedLabel = QStringLiteral("已连接");

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::ArmSessionStatus)
