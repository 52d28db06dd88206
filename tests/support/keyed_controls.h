#pragma once

#include "kestrix_gui_core/diagnostics/diag.h"

#include "support/event_loop_wait.h"

#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <chrono>

namespace kestrix::testing {

// The control with that diagnostics key anywhere in the window, the controls of open popups included (they
// live in the window's overlay beside the page); none when there is no such control.
inline QQuickItem *keyedItem(QQuickWindow &window, const QString &key)
{
    return qobject_cast<QQuickItem *>(Diag::findByKey(window.contentItem(), key));
}

// Whether that control is on screen (visible and laid out) within the limit.
inline bool keyedShown(QQuickWindow &window, const QString &key,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    return waitOnEventLoop(
        [&] {
            QQuickItem *item = keyedItem(window, key);
            return item && item->isVisible() && item->width() > 0;
        },
        limit);
}

// Clicks the centre of that control once it is on screen, as the operator would; false when it never showed.
inline bool clickKeyed(QQuickWindow &window, const QString &key,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    if (!keyedShown(window, key, limit)) {
        return false;
    }
    QQuickItem *item = keyedItem(window, key);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

} // namespace kestrix::testing
