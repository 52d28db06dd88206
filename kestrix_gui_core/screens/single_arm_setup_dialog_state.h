#pragma once

#include "kestrix_gui_core/models/single_arm_setup_choice.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

namespace detail {

// The answer of one setup dialog, shared with the coroutine waiting for it so that it outlives the dialog.
class SingleArmSetupAnswer : public QObject {
    Q_OBJECT

public:
    bool settled = false;
    std::optional<SingleArmSetupChoice> choice;

signals:
    void made();
};

} // namespace detail

// The question which arm a controller without a usable profile now drives: model and mount as the operator
// sees them. "继续连接" is possible once both are chosen; "取消" (and the page going away) answers none, which
// ends the connect attempt as cancelled. Created by chooseSingleArmSetup for one question; the view lays out
// its texts, items and keys.
class SingleArmSetupDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the connection page for one question")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QVariantList modelItems READ modelItems CONSTANT)
    Q_PROPERTY(QVariantList mountItems READ mountItems CONSTANT)
    Q_PROPERTY(QString model READ model NOTIFY changed)
    Q_PROPERTY(QString mount READ mount NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)

public:
    explicit SingleArmSetupDialogState(QString serial, QObject *parent = nullptr);
    ~SingleArmSetupDialogState() override;

    QString title() const { return QStringLiteral("选择当前机械臂配置"); }
    QString message() const;
    // Items as {"label", "value"}.
    static QVariantList modelItems();
    static QVariantList mountItems();
    const QString &model() const { return _model; }
    const QString &mount() const { return _mount; }
    bool canContinue() const { return !_model.isEmpty() && !_mount.isEmpty(); }

    Q_INVOKABLE void setModel(const QString &value);
    Q_INVOKABLE void setMount(const QString &value);
    // The first answer counts; "继续连接" does nothing until both choices are made.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel() { _settle(std::nullopt); }

    // Completes with the choice, or none.
    QCoro::Task<std::optional<SingleArmSetupChoice>> result();

signals:
    void changed();
    void closed();

private:
    void _settle(std::optional<SingleArmSetupChoice> choice);

    QString _serial;
    QString _model;
    QString _mount;
    std::shared_ptr<detail::SingleArmSetupAnswer> _answer = std::make_shared<detail::SingleArmSetupAnswer>();
};

// Asks the operator for the arm's setup through `present` (which shows the dialog for the state it is given).
QCoro::Task<std::optional<SingleArmSetupChoice>>
chooseSingleArmSetup(QString serial, std::function<void(SingleArmSetupDialogState &)> present);

} // namespace kestrix
