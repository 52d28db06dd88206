#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrix {

namespace detail {

// Whether one failure dialog was closed, shared with the coroutine waiting for it.
class ArmBindingFailureClosing : public QObject {
    Q_OBJECT

public:
    bool closed = false;

signals:
    void made();
};

} // namespace detail

// The dialog "机械臂绑定失败" of a connect attempt that the controller refused while binding the arm: the
// selectable failure text (message, error code, controller details) and one button "关闭". Created by
// showArmBindingFailure for one failure; the view lays it out.
class ArmBindingFailureDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the connection page for one failure")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString body READ body CONSTANT)
    Q_PROPERTY(QString closeText READ closeText CONSTANT)

public:
    explicit ArmBindingFailureDialogState(QString body, QObject *parent = nullptr);
    ~ArmBindingFailureDialogState() override;

    QString title() const { return QStringLiteral("机械臂绑定失败"); }
    const QString &body() const { return _body; }
    QString closeText() const { return QStringLiteral("关闭"); }

    Q_INVOKABLE void close();
    // Completes once the dialog is closed.
    QCoro::Task<> result();

signals:
    void closed();

private:
    QString _body;
    std::shared_ptr<detail::ArmBindingFailureClosing> _closing = std::make_shared<detail::ArmBindingFailureClosing>();
};

// Shows the failure through `present` (which shows the dialog for the state it is given) until it is closed.
QCoro::Task<> showArmBindingFailure(QString body, std::function<void(ArmBindingFailureDialogState &)> present);

} // namespace kestrix
