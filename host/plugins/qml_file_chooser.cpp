/*
 * Builds a QML FileDialog from inline source for each pick, opens it over the window and suspends
 * the coroutine until the operator answers. The two picks differ only in the properties they give
 * to _runDialog, which returns a local path, or nullopt on cancel or when no dialog can be made. A
 * small helper object turns the dialog's signals into one that QCoro can await.
 */
#include "host/plugins/qml_file_chooser.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace kestrix::host {

namespace {

// Turns the dialog's "accepted" and "rejected" (declared in QML, so only reachable by name) into one signal
// a coroutine can wait for.
class FileDialogOutcome : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Set before finished is emitted, because the waiting coroutine reads it on resuming.
    bool accepted = false;

public slots:
    void accept()
    {
        accepted = true;
        emit finished();
    }
    void reject() { emit finished(); }

signals:
    void finished();
};

const QByteArray kDialogSource = R"(
import QtQuick.Dialogs
FileDialog {
    fileMode: FileDialog.OpenFile
    title: "选择文件"
}
)";

} // namespace

QmlFileChooser::QmlFileChooser(QQuickWindow *window, QObject *parent) : FileChooser(parent), _window(window) {}

// Extensions come without their dot; an empty list gives "文件 ()", with no pattern in it.
QString QmlFileChooser::nameFilter(const QStringList &allowedExtensions)
{
    QStringList patterns;
    for (const QString &extension : allowedExtensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    return QStringLiteral("文件 (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QCoro::Task<std::optional<QString>> QmlFileChooser::pickFile(QStringList allowedExtensions)
{
    return _runDialog({{QStringLiteral("nameFilters"), QStringList{nameFilter(allowedExtensions)}}});
}

QCoro::Task<std::optional<QString>> QmlFileChooser::pickSavePath(QString title, QString suggestedName,
                                                                  QStringList allowedExtensions)
{
    // These initial properties override the open mode and title written in kDialogSource.
    return _runDialog({{QStringLiteral("nameFilters"), QStringList{nameFilter(allowedExtensions)}},
                       {QStringLiteral("fileMode"), 2 /* FileDialog.SaveFile */},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("selectedFile"), QUrl::fromLocalFile(suggestedName)}});
}

QCoro::Task<std::optional<QString>> QmlFileChooser::_runDialog(QVariantMap properties)
{
    // The QML engine is reached through QQuickView, so another kind of window, or one already
    // destroyed, ends in nullopt.
    auto *view = qobject_cast<QQuickView *>(_window.data());
    if (!view || !view->engine()) {
        co_return std::nullopt;
    }
    QQmlComponent component(view->engine());
    component.setData(kDialogSource, QUrl(QStringLiteral("qrc:/kestrix/host/FileChooserDialog.qml")));
    properties.insert(QStringLiteral("parentWindow"), QVariant::fromValue<QWindow *>(view));
    // Held in the coroutine frame, so the dialog lives through the wait; null when the QML cannot
    // be loaded.
    std::unique_ptr<QObject> dialog(component.createWithInitialProperties(properties));
    if (!dialog) {
        co_return std::nullopt;
    }
    QPointer<QObject> guard(dialog.get());
    auto *outcome = new FileDialogOutcome(dialog.get());
    QObject::connect(dialog.get(), SIGNAL(accepted()), outcome, SLOT(accept()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), outcome, SLOT(reject()));
    // Without this, losing the window could leave the coroutine waiting for an answer that nobody
    // can give.
    QObject::connect(view, &QObject::destroyed, outcome, &FileDialogOutcome::reject);
    QMetaObject::invokeMethod(dialog.get(), "open");
    // The operator decides; the wait ends with the dialog, or with the window that carries it.
    co_await qCoro(outcome, &FileDialogOutcome::finished);
    // The guard is tested first because outcome is a child of the dialog and goes with it.
    if (!guard || !outcome->accepted) {
        co_return std::nullopt;
    }
    const QUrl selected = dialog->property("selectedFile").toUrl();
    if (!selected.isLocalFile()) {
        co_return std::nullopt;
    }
    co_return selected.toLocalFile();
}

} // namespace kestrix::host

#include "qml_file_chooser.moc"
