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

// The choice of one address dialog, shared with the coroutines waiting for it.
class AddressSelectionChoice : public QObject {
    Q_OBJECT

public:
    bool settled = false;
    std::optional<QString> address;

signals:
    void made();
};

} // namespace detail

// The connection page's question which of a controller's addresses a naming action should use: one
// button per address in list order ("discovery.address." + index) and "取消" ("discovery.address.cancel").
// Created by selectIpForAction for one question; destroying it unanswered answers none.
class AddressSelectionDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the connection page for one question")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QStringList addresses READ addresses CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString cancelKey READ cancelKey CONSTANT)

public:
    AddressSelectionDialogState(QStringList addresses, QString message, QString title, QObject *parent = nullptr);
    ~AddressSelectionDialogState() override;

    const QString &title() const { return _title; }
    const QString &message() const { return _message; }
    const QStringList &addresses() const { return _addresses; }
    QString cancelText() const { return QStringLiteral("取消"); }
    QString cancelKey() const { return QStringLiteral("discovery.address.cancel"); }
    Q_INVOKABLE QString keyFor(int index) const;

    // The first answer counts.
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void cancel() { _settle(std::nullopt); }
    // A tap outside or the page going away.
    Q_INVOKABLE void dismiss() { _settle(std::nullopt); }

    // Completes with the chosen address, or none.
    QCoro::Task<std::optional<QString>> result();

signals:
    void closed();

private:
    void _settle(std::optional<QString> address);

    QStringList _addresses;
    QString _message;
    QString _title;
    std::shared_ptr<detail::AddressSelectionChoice> _choice = std::make_shared<detail::AddressSelectionChoice>();
};

// Picks the address for an action on a controller: none without addresses, the only one without
// asking, else asks through `present` (which shows the dialog for the state it is given) and returns
// the operator's choice.
QCoro::Task<std::optional<QString>> selectIpForAction(QStringList addresses, QString message, QString title,
                                                      std::function<void(AddressSelectionDialogState &)> present);

} // namespace kestrix
