#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace kestrix {

// The one action a task page runs at a time, behind its busy flag: the label of what runs, the message of the
// last success and the text of the last failure. The page owns one, starts its actions through it and shows
// what it holds; `announce` runs after every change. What an action brings back after the page went is dropped.
class PageActionRunner {
public:
    using Body = std::function<QCoro::Task<void>()>;
    using FailureText = std::function<QString(const std::exception_ptr &)>;
    // Whether the last success message stays on screen while the next action runs.
    enum class StatusWhileBusy { cleared, kept };

    PageActionRunner(QObject *page, std::function<void()> announce, StatusWhileBusy statusWhileBusy,
                     FailureText failureText);

    bool busy() const { return _busy; }
    const std::optional<QString> &busyLabel() const { return _busyLabel; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }
    const std::optional<QString> &errorMessage() const { return _errorMessage; }

    // Starts `body` under `label` unless an action runs (then nothing happens); its failure becomes the error.
    void run(const QString &label, Body body);
    // A check before an action failed: its message is the error, nothing runs.
    void fail(const QString &message);
    void setStatus(const QString &text);
    // A success that also ends what an earlier failure said.
    void showStatusAlone(const QString &text);
    void clearMessages();
    // Replaces the label of the running action (the step of a sequence).
    void setBusyLabel(const QString &text);

private:
    static QCoro::Task<void> _runBody(QPointer<QObject> page, PageActionRunner *runner, Body body);

    QObject *_page;
    std::function<void()> _announce;
    StatusWhileBusy _statusWhileBusy;
    FailureText _failureText;
    bool _busy = false;
    std::optional<QString> _busyLabel;
    std::optional<QString> _statusMessage;
    std::optional<QString> _errorMessage;
};

} // namespace kestrix
