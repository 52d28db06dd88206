#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

namespace detail {

// The answer of one confirmation, shared with the coroutines waiting for it so that it outlives the
// dialog state.
class FirmwareUpgradeAnswer : public QObject {
    Q_OBJECT

public:
    std::optional<bool> value;

signals:
    void settled();
};

} // namespace detail

// What the firmware upgrade confirmation shows and how it is answered: the operator confirms (true),
// cancels or closes it any other way (false). Created by the connection page for one question and
// destroyed after the answer; destroying it unanswered answers false. The view lays out these texts.
class FirmwareUpgradeConfirmDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the connection page for one question")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool migrationRequired READ migrationRequired CONSTANT)
    Q_PROPERTY(QString migrationNotice READ migrationNotice CONSTANT)
    Q_PROPERTY(QString currentVersionText READ currentVersionText CONSTANT)
    Q_PROPERTY(QString targetVersionLabel READ targetVersionLabel CONSTANT)
    Q_PROPERTY(QString targetVersion READ targetVersion CONSTANT)
    Q_PROPERTY(QString packageSizeText READ packageSizeText CONSTANT)
    Q_PROPERTY(bool showsReleaseNotes READ showsReleaseNotes CONSTANT)
    Q_PROPERTY(QString releaseNotesHeading READ releaseNotesHeading CONSTANT)
    Q_PROPERTY(QStringList releaseNoteLines READ releaseNoteLines CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString confirmText READ confirmText CONSTANT)

public:
    FirmwareUpgradeConfirmDialogState(QString currentVersion, QString targetVersion, bool migrationRequired,
                                      qint64 packageSizeBytes, QStringList releaseNotes, QObject *parent = nullptr);
    ~FirmwareUpgradeConfirmDialogState() override;

    QString title() const;
    bool migrationRequired() const { return _migrationRequired; }
    // Empty without migration.
    QString migrationNotice() const;
    QString currentVersionText() const;
    QString targetVersionLabel() const;
    QString targetVersion() const { return _targetVersion; }
    QString packageSizeText() const;
    bool showsReleaseNotes() const { return !_releaseNotes.isEmpty(); }
    QString releaseNotesHeading() const;
    QStringList releaseNoteLines() const;
    QString cancelText() const;
    QString confirmText() const;

    // The first answer counts.
    Q_INVOKABLE void confirm() { _answer(true); }
    Q_INVOKABLE void cancel() { _answer(false); }
    // Closed by a tap outside, the back action or the page going away.
    Q_INVOKABLE void dismiss() { _answer(false); }

    // The view is done with a dialog the page owns.
    Q_INVOKABLE void release() { deleteLater(); }

    bool answered() const { return _shared->value.has_value(); }
    // Completes with the answer once there is one.
    QCoro::Task<bool> result();

signals:
    void closed(bool confirmed);

private:
    void _answer(bool confirmed);

    QString _currentVersion;
    QString _targetVersion;
    bool _migrationRequired;
    qint64 _packageSizeBytes;
    QStringList _releaseNotes;
    std::shared_ptr<detail::FirmwareUpgradeAnswer> _shared = std::make_shared<detail::FirmwareUpgradeAnswer>();
};

// Asks the operator to confirm a firmware update through `present` (which shows the dialog for the state it is
// given); true only when the operator confirmed.
QCoro::Task<bool> showFirmwareUpgradeConfirmDialog(QString currentVersion, QString targetVersion,
                                                   bool migrationRequired, qint64 packageSizeBytes,
                                                   QStringList releaseNotes,
                                                   std::function<void(FirmwareUpgradeConfirmDialogState &)> present);

} // namespace kestrix
