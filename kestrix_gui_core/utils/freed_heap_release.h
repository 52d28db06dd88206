#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kestrix {

// Hands the heap memory the allocator keeps after it was freed back to the system. glibc keeps freed memory in
// its arenas for reuse, so the peak of a burst of work (loading the window, opening a page, compiling a 3D
// view's shaders) stays resident for the rest of the run although nothing uses it. Allocations on other threads
// wait while it passes their arena; elsewhere than glibc it does nothing.
void releaseFreedHeap();

// Releases the freed heap once a burst of work has settled: the first request arms a timer; a request while it
// runs asks for one more release a settle time after that one, as its work may have finished after the first.
// However often it is asked, a release runs at most once per settle time, and every request is followed by one.
// Lives on one thread; request from that thread.
class FreedHeapRelease : public QObject {
    Q_OBJECT

public:
    using Release = std::function<void()>;
    static constexpr std::chrono::milliseconds kSettleTime{2000};

    explicit FreedHeapRelease(Release release = releaseFreedHeap, std::chrono::milliseconds settleTime = kSettleTime,
                              QObject *parent = nullptr);

    void request();
    int releases() const { return _releases; }
    // A release is armed and has not run yet.
    bool pending() const { return _settle.isActive(); }

    // The application's release, created on first use and owned by the application object; null without one.
    // Use it on the application's thread.
    static FreedHeapRelease *forApplication();
    // Asks the application's release; callable from any thread, a no-op without an application object.
    static void requestForApplication();

private:
    void _release();

    Release _releaseFreedHeap;
    QTimer _settle;
    bool _requestedWhileSettling = false;
    int _releases = 0;
};

} // namespace kestrix
