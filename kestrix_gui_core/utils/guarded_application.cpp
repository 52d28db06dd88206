#include "kestrix_gui_core/utils/guarded_application.h"

#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

GuardedApplication::GuardedApplication(int &argc, char **argv) : QGuiApplication(argc, argv) {}

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        GuardedZone::report(std::current_exception());
        return false;
    }
}

} // namespace kestrix
