/*
 * Shows snack bars and reports when each becomes visible and when it closes to a diagnostic sink.
 * Every call draws a fresh identity, and both events carry the same data map, so they can be
 * paired by notice id. The notice helper supplies a ready-made builder to the general function,
 * which by default takes its sink from the current recorder.
 */
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantMap>

namespace kestrix {

namespace {

quint64 &noticeCounter()
{
    static quint64 counter = 0;
    return counter;
}

DiagnosticEventSink currentRecorderSink()
{
    // The QPointer is tested again on each event because a snack bar can outlive the recorder;
    // events arriving after that are dropped.
    QPointer<GuiDiagnostics> recorder = GuiDiagnostics::current();
    if (!recorder) {
        return {};
    }
    return [recorder](const QString &kind, const QVariant &data) {
        if (recorder) {
            recorder->record(kind, data);
        }
    };
}

} // namespace

DiagnosticNoticeIdentity nextDiagnosticNoticeIdentity(const QString &family)
{
    // The clock gives milliseconds, so two notices can share this value; the counter, shared by
    // all families, keeps their ids distinct. At 5 ms the first notice would be "5000-1".
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    const QString noticeId = QStringLiteral("%1-%2").arg(micros).arg(++noticeCounter());
    // For family "save" and id "5000-1" the texts are "save.5000-1", "save.dismiss" and
    // "save.5000-1.dismiss"; the middle one is common to the whole family.
    return DiagnosticNoticeIdentity{
        noticeId,
        family + QLatin1Char('.') + noticeId,
        family + QStringLiteral(".dismiss"),
        family + QLatin1Char('.') + noticeId + QStringLiteral(".dismiss"),
    };
}

SnackBarController *showDiagnosticSnackBar(SnackBarMessenger &messenger, const QString &family, const QString &message,
                                           const DiagnosticSnackBarBuilder &builder)
{
    return showDiagnosticSnackBar(messenger, family, message, builder, currentRecorderSink());
}

SnackBarController *showDiagnosticSnackBar(SnackBarMessenger &messenger, const QString &family, const QString &message,
                                           const DiagnosticSnackBarBuilder &builder, DiagnosticEventSink sink)
{
    const DiagnosticNoticeIdentity identity = nextDiagnosticNoticeIdentity(family);
    const QVariantMap data{
        {QStringLiteral("control_family"), identity.controlFamily},
        {QStringLiteral("control_id"), identity.controlId},
        {QStringLiteral("notice_id"), identity.noticeId},
        {QStringLiteral("message"), message},
    };
    // Captures by value, since it runs after this function has returned.
    auto onVisible = [sink, data] {
        if (sink) {
            sink(QStringLiteral("snackbar_visible"), data);
        }
    };
    auto wrapContent = [controlId = identity.controlId](SnackBarContent content) {
        content.controlId = controlId;
        return content;
    };
    // The builder has to put all three arguments to use: without onVisible in the snack bar no
    // visible event is recorded, and unwrapped content lacks the control id.
    SnackBarController *controller = messenger.showSnackBar(builder(identity.key, onVisible, wrapContent));
    // The controller is also the context object, so the connection ends with it.
    QObject::connect(controller, &SnackBarController::closed, controller, [sink, data](SnackBarClosedReason reason) {
        if (sink) {
            QVariantMap closedData = data;
            closedData.insert(QStringLiteral("reason"), enumName(reason));
            sink(QStringLiteral("snackbar_closed"), closedData);
        }
    });
    return controller;
}

SnackBarController *showDiagnosticNotice(SnackBarMessenger &messenger, const QString &family, const QString &message,
                                         std::chrono::milliseconds duration, const QString &tone)
{
    // Capturing by reference works only because the builder is called before
    // showDiagnosticSnackBar returns; it must not be stored for later.
    return showDiagnosticSnackBar(
        messenger, family, message,
        [&](const QString &key, std::function<void()> onVisible, std::function<SnackBarContent(SnackBarContent)> wrap) {
            SnackBar snackBar;
            snackBar.key = key;
            snackBar.content = wrap(SnackBarContent{{message}, false, {}});
            snackBar.tone = tone;
            snackBar.duration = duration;
            snackBar.onVisible = std::move(onVisible);
            return snackBar;
        });
}

} // namespace kestrix
