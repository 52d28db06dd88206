#include "kestrix_gui_core/utils/freed_heap_release.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kestrix {

void releaseFreedHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

FreedHeapRelease::FreedHeapRelease(Release release, std::chrono::milliseconds settleTime, QObject *parent)
    : QObject(parent), _releaseFreedHeap(std::move(release))
{
    _settle.setSingleShot(true);
    _settle.setInterval(settleTime);
    connect(&_settle, &QTimer::timeout, this, &FreedHeapRelease::_release);
}

void FreedHeapRelease::request()
{
    if (_settle.isActive()) {
        _requestedWhileSettling = true;
        return;
    }
    _settle.start();
}

void FreedHeapRelease::_release()
{
    ++_releases;
    _releaseFreedHeap();
    if (_requestedWhileSettling) {
        _requestedWhileSettling = false;
        _settle.start();
    }
}

FreedHeapRelease *FreedHeapRelease::forApplication()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        return nullptr;
    }
    // Touched on the application's thread only; the object goes with the application object.
    static QPointer<FreedHeapRelease> release;
    if (!release) {
        release = new FreedHeapRelease(releaseFreedHeap, kSettleTime, application);
    }
    return release;
}

void FreedHeapRelease::requestForApplication()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    if (QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(application, &FreedHeapRelease::requestForApplication, Qt::QueuedConnection);
        return;
    }
    forApplication()->request();
}

} // namespace kestrix
