#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// A caller passed a value a routine cannot work with. The text names the argument, the rule and
// the rejected value; an error about the arguments together has a rule only (no name, no value).
class ArgumentException : public KestrixException {
public:
    ArgumentException(QString name, QString value, QString rule)
        : KestrixException(QStringLiteral("Invalid argument (%1): %2: %3").arg(name, rule, value)),
          _name(std::move(name)), _value(std::move(value)), _rule(std::move(rule))
    {
    }

    explicit ArgumentException(QString rule)
        : KestrixException(QStringLiteral("Invalid argument: %1").arg(rule)), _rule(std::move(rule))
    {
    }

    const QString &name() const noexcept { return _name; }
    const QString &value() const noexcept { return _value; }
    const QString &rule() const noexcept { return _rule; }

private:
    QString _name;
    QString _value;
    QString _rule;
};

} // namespace kestrix
