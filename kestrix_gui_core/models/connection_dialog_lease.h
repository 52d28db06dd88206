#pragma once

#include <optional>

namespace kestrix {

// Decides which connect attempt owns the connection page's one connecting dialog: the newest
// attempt always takes the lease, and only the holder of the current token may close the dialog.
// Owned by the connection page.
class ConnectionDialogLease {
public:
    // A new token, which becomes the current one.
    int acquire();
    // True (and no token current any more) when the token is the current one; false when a newer
    // attempt holds the dialog.
    bool release(int token);
    // The dialog was closed by other means: forget the token if it is the current one.
    void complete(int token);

    bool isCurrent(int token) const { return _current == token; }
    std::optional<int> current() const { return _current; }

private:
    int _nextToken = 0;
    std::optional<int> _current;
};

} // namespace kestrix
