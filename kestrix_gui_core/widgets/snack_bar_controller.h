#pragma once

#include "kestrix_gui_core/widgets/snack_bar.h"

#include <QObject>

#include <optional>

namespace kestrix {

class SnackBarMessenger;

// The handle of one notice handed to a SnackBarMessenger: it tells when the notice closed and why,
// and lets its owner close it early. Owned by the messenger, which deletes it some time after
// `closed`; hold it in a QPointer when keeping it longer.
class SnackBarController : public QObject {
    Q_OBJECT

public:
    const SnackBar &snackBar() const { return _snackBar; }
    bool isVisible() const { return _visible; }
    // Set once the notice has closed.
    const std::optional<SnackBarClosedReason> &closedReason() const { return _closedReason; }

    // Closes the notice (or drops it from the queue) with the reason "hide".
    void close();

signals:
    void closed(kestrix::SnackBarClosedReason reason);

private:
    friend class SnackBarMessenger;
    SnackBarController(SnackBar snackBar, SnackBarMessenger *messenger);

    SnackBar _snackBar;
    SnackBarMessenger *_messenger;
    bool _visible = false;
    std::optional<SnackBarClosedReason> _closedReason;
};

} // namespace kestrix
