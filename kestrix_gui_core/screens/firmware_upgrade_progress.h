#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// What the firmware progress dialog shows at one moment: the stage's message and, when known, the fraction done.
// Immutable; a run replaces it as it goes.
struct FirmwareUpgradeProgress {
    static inline const QString kTitle = QStringLiteral("固件升级中");

    QString title = kTitle;
    QString message;
    std::optional<double> progress;

    // The given message; the fraction is none with `clearProgress`, else `newProgress` when given, else the old one.
    FirmwareUpgradeProgress copyWith(QString newMessage, std::optional<double> newProgress = std::nullopt,
                                     bool clearProgress = false) const
    {
        FirmwareUpgradeProgress next{title, std::move(newMessage), progress};
        if (clearProgress) {
            next.progress.reset();
        } else if (newProgress) {
            next.progress = newProgress;
        }
        return next;
    }

    bool operator==(const FirmwareUpgradeProgress &other) const = default;
};

} // namespace kestrix
