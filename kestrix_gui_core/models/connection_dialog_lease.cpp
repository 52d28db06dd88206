/*
 * Hands out rising tokens and remembers just the latest, so an older attempt that ends late cannot
 * close a newer attempt's dialog.
 */
#include "kestrix_gui_core/models/connection_dialog_lease.h"

namespace kestrix {

int ConnectionDialogLease::acquire()
{
    _current = ++_nextToken;
    return *_current;
}

bool ConnectionDialogLease::release(int token)
{
    if (_current != token) {
        return false;
    }
    _current.reset();
    return true;
}

void ConnectionDialogLease::complete(int token)
{
    if (_current == token) {
        _current.reset();
    }
}

} // namespace kestrix
