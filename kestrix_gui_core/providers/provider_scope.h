#pragma once

#include "kestrix_gui_core/providers/provider_container.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace kestrix {

// The application's one provider scope: owns the root ProviderContainer (with the entry's
// overrides) and is the object through which QML-side state classes reach it. The entry creates
// it before the first page; a UI test creates its own. `current()` is the scope of the process.
class ProviderScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ProviderScope(std::vector<ProviderOverride> overrides = {}, QObject *parent = nullptr);
    ~ProviderScope() override;

    ProviderContainer &container() { return *_container; }

    // The scope installed last and still alive, or nullptr.
    static ProviderScope *current();
    // The current scope's container; throws std::logic_error when no scope exists.
    static ProviderContainer &requireContainer();

    // QML gets the current scope; it stays owned by whoever created it.
    static ProviderScope *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

private:
    std::unique_ptr<ProviderContainer> _container;
};

} // namespace kestrix
