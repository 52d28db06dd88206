#include "kestrix_gui_core/services/gui_diagnostics.h"

namespace kestrix {

GuiDiagnostics::GuiDiagnostics(QObject *parent) : QObject(parent) {}

GuiDiagnostics::~GuiDiagnostics()
{
    _resignCurrent();
}

QPointer<GuiDiagnostics> &GuiDiagnostics::_slot()
{
    // A guarded pointer, so a recorder destroyed without closing can never be handed out afterwards.
    static QPointer<GuiDiagnostics> slot;
    return slot;
}

GuiDiagnostics *GuiDiagnostics::current()
{
    return _slot().data();
}

void GuiDiagnostics::record(const QString &kind, const QVariant &data) noexcept
{
    // Events are taken only by an open recorder, whose event queue and background writer come with the run it
    // records. No recorder can be opened in this build (the constructor is private and nothing creates one), so
    // there is nothing to take the event and it is dropped, exactly as a closed recorder drops late events.
    Q_UNUSED(kind);
    Q_UNUSED(data);
}

void GuiDiagnostics::_becomeCurrent()
{
    _slot() = this;
}

void GuiDiagnostics::_resignCurrent()
{
    if (_slot() == this) {
        _slot().clear();
    }
}

} // namespace kestrix
