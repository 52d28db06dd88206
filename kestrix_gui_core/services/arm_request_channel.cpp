/*
 * Matches replies to requests by id and bounds each wait in time. A request registers its promise
 * in the pending map, writes its frame and only then gets an entry in the deadline list. A
 * delivered reply, an expired deadline or failAll completes the promise, and endWait clears what
 * is left in both containers. Callers that write on their own have to keep the same order:
 * expectReply, the write, startReplyLimit, endWait.
 */
#include "kestrix_gui_core/services/arm_request_channel.h"

#include "kestrix_gui_core/services/arm_command_wire.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace kestrix {

using ArmCommandWire::failure;

ArmRequestChannel::ArmRequestChannel(std::chrono::milliseconds replyLimit) : _replyLimit(replyLimit)
{
    _deadlineTimer.setSingleShot(true);
    _deadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&_deadlineTimer, &QTimer::timeout, this, [this] {
        // Has to be cleared before expiring: a stale value lies before the remaining deadlines, so
        // _armTimer would take the timer as armed and they would never run out.
        _timerAt.reset();
        _expireDeadlines();
    });
}

ArmRequestChannel::~ArmRequestChannel()
{
    failAll(QStringLiteral("coordinator_disposed"));
}

QString ArmRequestChannel::nextRequestId()
{
    // The system's secure source costs a system call per draw: one draw serves the next 32 ids.
    constexpr qsizetype kIdWords = 4;
    constexpr qsizetype kIdsPerDraw = 32;
    // Each thread has its own buffer and position, so drawing an id needs no lock.
    thread_local std::array<quint32, kIdWords * kIdsPerDraw> words{};
    // Starts as fully used, which makes the first call on a thread fill the buffer.
    thread_local qsizetype used = kIdsPerDraw;
    if (used == kIdsPerDraw) {
        QRandomGenerator::system()->fillRange(words.data(), words.size());
        used = 0;
    }
    // Four words per id: with used at 3, the id takes words 12 to 15 of the 128.
    quint32 *id = words.data() + used * kIdWords;
    const auto *bytes = reinterpret_cast<const unsigned char *>(id);
    constexpr qsizetype kIdBytes = kIdWords * sizeof(quint32);
    constexpr char16_t kHexDigits[] = u"0123456789abcdef";
    QString text(kIdBytes * 2, Qt::Uninitialized);
    char16_t *digits = reinterpret_cast<char16_t *>(text.data());
    // Byte by byte in memory order, high half first: the same digits QByteArray::toHex gives.
    for (qsizetype index = 0; index < kIdBytes; ++index) {
        // A byte 0x0a becomes "0a"; the leading zero is kept, so 16 bytes give 32 digits every
        // time.
        digits[2 * index] = kHexDigits[bytes[index] >> 4];
        digits[2 * index + 1] = kHexDigits[bytes[index] & 0xf];
    }
    // Handed out once: the words of an id never stay behind in the buffer.
    std::fill(id, id + kIdWords, 0U);
    ++used;
    return text;
}

QCoro::Task<> ArmRequestChannel::write(QString text)
{
    RobotCommunicator *link = _link.data();
    if (!link) {
        throw KestrixException(QStringLiteral("transport_not_ready"));
    }
    QCoro::Task<> writing = link->sendRawText(text);
    co_await writing;
}

QCoro::Task<QJsonObject> ArmRequestChannel::request(QString requestId, FrameWriter writer)
{
    const QPointer<ArmRequestChannel> self(this);
    // Registered before the write, because the reply can arrive while the write is still suspended
    // and deliver drops replies without an entry.
    const SharedPromise<QJsonObject> reply = expectReply(requestId);
    const auto endWait = [&self, &requestId, &reply] {
        if (self) {
            self->endWait(requestId, reply);
        }
    };
    bool refused = false;
    try {
        QCoro::Task<> writing = writer();
        co_await writing;
    } catch (const ArmCommandException &) {
        endWait();
        throw;
    } catch (...) {
        // Also catches the plain KestrixException that write throws without a link, so a writer
        // built on write reports "transport_send_failed" in that case.
        refused = true;
    }
    if (refused) {
        endWait();
        throw failure(QStringLiteral("transport_send_failed"));
    }
    // The channel may have been destroyed during the write; its deadline list and timer must not
    // be touched then.
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    startReplyLimit(reply);
    try {
        const SharedFuture<QJsonObject> answer = reply.future();
        QJsonObject result = co_await answer;
        endWait();
        co_return result;
    } catch (...) {
        endWait();
        throw;
    }
}

SharedPromise<QJsonObject> ArmRequestChannel::expectReply(const QString &requestId)
{
    const SharedPromise<QJsonObject> reply;
    // An id already in the map is overwritten: the earlier wait can then no longer be reached by
    // deliver or failAll and depends on its deadline.
    _pending.insert(requestId, reply);
    return reply;
}

void ArmRequestChannel::startReplyLimit(const SharedPromise<QJsonObject> &reply)
{
    // The reply may have come in, or failAll may have run, before the write finished; such a wait
    // needs no limit.
    if (reply.isCompleted()) {
        return;
    }
    _deadlines.append({reply, Clock::now() + _replyLimit});
    _armTimer();
}

void ArmRequestChannel::endWait(const QString &requestId, const SharedPromise<QJsonObject> &reply)
{
    const auto pending = _pending.find(requestId);
    // Compares the promise as well as the id, so an older request that ends late cannot remove the
    // wait of a newer one under the same id.
    if (pending != _pending.end() && pending.value().sameAs(reply)) {
        _pending.erase(pending);
    }
    // The timer stays armed: it fires for nothing at worst, and a stream of requests answered in time
    // then never touches it.
    _deadlines.removeIf([&reply](const ReplyDeadline &deadline) { return deadline.reply.sameAs(reply); });
}

void ArmRequestChannel::deliver(const QString &requestId, const QJsonObject &reply)
{
    const auto pending = _pending.find(requestId);
    if (pending == _pending.end()) {
        return;
    }
    // Copied out because erasing invalidates the iterator, and erased before completing so that
    // the finished wait is no longer in the map.
    const SharedPromise<QJsonObject> waiting = pending.value();
    _pending.erase(pending);
    waiting.complete(reply);
}

void ArmRequestChannel::failAll(const QString &code)
{
    // The map is emptied before any wait fails, so a request registered in response is not failed
    // with this code too.
    const auto pending = std::exchange(_pending, {});
    _deadlines.clear();
    _deadlineTimer.stop();
    _timerAt.reset();
    for (const auto &reply : pending) {
        reply.completeError(failure(code));
    }
}

void ArmRequestChannel::_armTimer()
{
    if (_deadlines.isEmpty()) {
        return;
    }
    const auto earliest = std::min_element(_deadlines.cbegin(), _deadlines.cend(),
                                           [](const ReplyDeadline &a, const ReplyDeadline &b) { return a.at < b.at; });
    // A timer due no later than the earliest deadline is kept. Armed for 500 ms with only a
    // deadline at 800 ms left, it fires at 500, expires nothing and is armed again for 800.
    if (_timerAt && *_timerAt <= earliest->at) {
        return;
    }
    _timerAt = earliest->at;
    // Rounded up: 0.4 ms left becomes 1 ms, whereas rounding down to 0 would fire before the
    // deadline and find nothing expired.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest->at - Clock::now());
    // A deadline already past gives a negative wait; it is raised to 0 so the timer fires on the
    // next pass of the event loop.
    _deadlineTimer.start(std::max(wait, std::chrono::milliseconds(0)));
}

void ArmRequestChannel::_expireDeadlines()
{
    const Clock::time_point now = Clock::now();
    QList<SharedPromise<QJsonObject>> expired;
    _deadlines.removeIf([&expired, now](const ReplyDeadline &deadline) {
        // A deadline equal to now counts as expired.
        if (deadline.at > now) {
            return false;
        }
        expired.append(deadline.reply);
        return true;
    });
    _armTimer();
    // Failing a wait resumes its request, which may start or end others: the list is settled first.
    for (const auto &reply : expired) {
        reply.completeError(failure(QStringLiteral("command_result_timeout")));
    }
}

} // namespace kestrix
