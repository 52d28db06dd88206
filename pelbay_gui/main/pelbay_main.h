#pragma once

class QQuickView;

namespace pelbay {

// The product's entry as the host calls it once its window and plug-ins exist: it starts
// runControlApp and returns; the host then runs the event loop.
void main(QQuickView &view);

} // namespace pelbay
