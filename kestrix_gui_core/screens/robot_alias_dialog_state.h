#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

namespace detail {

// The answer of one naming dialog, shared with the coroutines waiting for it so that it outlives the dialog.
class RobotAliasDialogAnswer : public QObject {
    Q_OBJECT

public:
    bool settled = false;
    std::optional<QString> name;

signals:
    void made();
};

} // namespace detail

// The naming dialog of the connection page: what it shows for one arm and how it is answered. "保存" answers
// the field's text trimmed, "恢复默认" (only offered when the arm already has a name) the empty text, "取消"
// and a tap outside answer none. Created by showRobotAliasDialog for one question; destroying it unanswered
// answers none. The view lays out these texts and keys.
class RobotAliasDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the connection page for one question")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool showsCurrentDisplayName READ showsCurrentDisplayName CONSTANT)
    Q_PROPERTY(QString currentDisplayNameText READ currentDisplayNameText CONSTANT)
    Q_PROPERTY(QString serialText READ serialText CONSTANT)
    Q_PROPERTY(QString initialName READ initialName CONSTANT)
    Q_PROPERTY(QString nameLabel READ nameLabel CONSTANT)
    Q_PROPERTY(QString nameHelperText READ nameHelperText CONSTANT)
    Q_PROPERTY(QString nameHint READ nameHint CONSTANT)
    Q_PROPERTY(int maxNameLength READ maxNameLength CONSTANT)
    Q_PROPERTY(QString nameInputKey READ nameInputKey CONSTANT)
    Q_PROPERTY(bool showsReset READ showsReset CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(QString cancelKey READ cancelKey CONSTANT)
    Q_PROPERTY(QString resetText READ resetText CONSTANT)
    Q_PROPERTY(QString resetKey READ resetKey CONSTANT)
    Q_PROPERTY(QString saveText READ saveText CONSTANT)
    Q_PROPERTY(QString saveKey READ saveKey CONSTANT)

public:
    static constexpr int kMaxNameLength = 24;

    RobotAliasDialogState(QString initialName, QString currentDisplayName, QString serial, QObject *parent = nullptr);
    ~RobotAliasDialogState() override;

    QString title() const { return QStringLiteral("机械臂命名"); }
    bool showsCurrentDisplayName() const { return !_currentDisplayName.isEmpty(); }
    // Empty when there is no current display name.
    QString currentDisplayNameText() const;
    QString serialText() const { return QStringLiteral("序列号：") + _serial; }
    const QString &initialName() const { return _initialName; }
    QString nameLabel() const { return QStringLiteral("名称"); }
    QString nameHelperText() const { return QStringLiteral("保存后会同步到机械臂；留空保存可恢复默认名称"); }
    QString nameHint() const { return QStringLiteral("例如：左臂、包装工位、测试机 1"); }
    int maxNameLength() const { return kMaxNameLength; }
    QString nameInputKey() const { return QStringLiteral("discovery.name-input"); }
    // Restoring the default only makes sense for an arm that has a name of its own.
    bool showsReset() const { return !_initialName.trimmed().isEmpty(); }
    QString cancelText() const { return QStringLiteral("取消"); }
    QString cancelKey() const { return QStringLiteral("discovery.name.cancel"); }
    QString resetText() const { return QStringLiteral("恢复默认"); }
    QString resetKey() const { return QStringLiteral("discovery.name.reset"); }
    QString saveText() const { return QStringLiteral("保存"); }
    QString saveKey() const { return QStringLiteral("discovery.name.save"); }

    // The first answer counts.
    Q_INVOKABLE void save(const QString &text);
    Q_INVOKABLE void reset();
    Q_INVOKABLE void cancel() { _settle(std::nullopt); }
    // A tap outside, the back action or the page going away.
    Q_INVOKABLE void dismiss() { _settle(std::nullopt); }

    bool answered() const { return _answer->settled; }
    // Completes with the name to store (empty: restore the default), or none.
    QCoro::Task<std::optional<QString>> result();

signals:
    void closed();

private:
    void _settle(std::optional<QString> name);

    QString _initialName;
    QString _currentDisplayName;
    QString _serial;
    std::shared_ptr<detail::RobotAliasDialogAnswer> _answer = std::make_shared<detail::RobotAliasDialogAnswer>();
};

// Asks the operator for an arm's name through `present` (which shows the dialog for the state it is given) and
// returns the answer: the trimmed name, the empty text to restore the default name, or none.
QCoro::Task<std::optional<QString>> showRobotAliasDialog(QString initialName, QString currentDisplayName,
                                                         QString serial,
                                                         std::function<void(RobotAliasDialogState &)> present);

} // namespace kestrix
