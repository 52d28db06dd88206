#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <utility>

namespace kestrix {

// The process's optional diagnostics recorder and the one hook through which every feature records events.
// The process-wide slot holds the recorder while it is open and nothing otherwise; only the recorder itself
// fills and vacates it. In ordinary use no recorder exists, so recording is free and does nothing.
//
// Callers never test for diagnostics themselves beyond the slot:
//     GuiDiagnostics::recordIfActive(QStringLiteral("target_dispatch"), [&] { return QVariantMap{...}; });
// or, equivalently,
//     if (auto *diagnostics = GuiDiagnostics::current()) diagnostics->record(kind, data);
// They pass plain values; masking secrets is the recorder's business, never the caller's.
class GuiDiagnostics : public QObject {
    Q_OBJECT

public:
    ~GuiDiagnostics() override;

    // The open recorder, or nullptr. Read on the UI thread only.
    static GuiDiagnostics *current();

    // Hands one event (a lower_snake_case kind and JSON-like data) to the recorder and returns at once. Never
    // blocks, waits for a file or fails towards the caller; a recorder that is no longer open drops the event.
    void record(const QString &kind, const QVariant &data = {}) noexcept;

    // Builds the event data only when a recorder is open, so that ordinary runs pay nothing for it.
    template <typename BuildData> static void recordIfActive(const QString &kind, BuildData &&buildData)
    {
        if (GuiDiagnostics *recorder = current()) {
            recorder->record(kind, std::forward<BuildData>(buildData)());
        }
    }

private:
    explicit GuiDiagnostics(QObject *parent = nullptr);

    // The slot's only writers: the recorder takes it when it starts and gives it back when it closes, unless
    // another recorder has taken it meanwhile.
    void _becomeCurrent();
    void _resignCurrent();

    static QPointer<GuiDiagnostics> &_slot();
};

} // namespace kestrix
