#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// How a controller operation ended, as its last snapshot told: returned by the coordinator's
// operation waits to the page or flow that waited. Immutable value.
class ArmOperationStopResult {
public:
    ArmOperationStopResult(QString state, std::optional<QString> reason)
        : _state(std::move(state)), _reason(std::move(reason))
    {
    }

    // The snapshot's "state"; empty when it had none.
    const QString &state() const { return _state; }
    // The snapshot's "result"."reason" when it was non-empty text.
    const std::optional<QString> &reason() const { return _reason; }
    bool hasOperationError() const
    {
        return _state == QLatin1String("FAILED") || _state == QLatin1String("INTERRUPTED");
    }

    bool operator==(const ArmOperationStopResult &other) const = default;

private:
    QString _state;
    std::optional<QString> _reason;
};

} // namespace kestrix
