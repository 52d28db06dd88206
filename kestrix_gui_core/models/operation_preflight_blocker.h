#pragma once

#include <QMetaObject>
#include <QString>

#include <optional>

namespace kestrix {

namespace OperationPreflightEnums {
Q_NAMESPACE

// The remedy a preflight dialog offers; each maps onto the shell command of the same name.
enum class OperationPreflightAction { goConnectionPage, disconnectRobot };
Q_ENUM_NS(OperationPreflightAction)

} // namespace OperationPreflightEnums

using OperationPreflightEnums::OperationPreflightAction;

// The text of the dialog button that carries out the remedy.
QString label(OperationPreflightAction action);

// Why a feature page or a long operation cannot start now, and what to do about it. Built by
// OperationPreflightService or by a feature for its own fixed preconditions; shown by the
// preflight dialog. Immutable value.
struct OperationPreflightBlocker {
    QString title;
    QString message;
    QString hint;
    std::optional<OperationPreflightAction> action;

    bool operator==(const OperationPreflightBlocker &other) const = default;
};

} // namespace kestrix
