#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrix {

// Why a shown notice closed; the names are what the diagnostics record.
enum class SnackBarClosedReason { action, dismiss, swipe, hide, remove, timeout };

QString enumName(SnackBarClosedReason reason);

// What a notice shows: its lines (the first one bold when asked) and, once wrapped for the
// diagnostics, the control id under which snapshots file the controls inside it.
struct SnackBarContent {
    QStringList lines;
    bool boldFirstLine = false;
    QString controlId;
};

// One short notice at the bottom of the window, as a page builds it. `tone` names the theme colour
// of its background ("" for the default, "info", "warning", "error", "critical", "success").
struct SnackBar {
    QString key;
    SnackBarContent content;
    QString tone;
    std::chrono::milliseconds duration{4000};
    // Stays until the operator dismisses it or uses its action; the duration does not close it.
    bool persistent = false;
    std::function<void()> onVisible;
    QString actionLabel;
    std::function<void()> onAction;
};

} // namespace kestrix
