/*
 * Tracks the newest scope of the process in one guarded pointer, through which C++ callers and the
 * QML singleton factory both find it; neither path creates a scope on demand.
 */
#include "kestrix_gui_core/providers/provider_scope.h"

#include <QJSEngine>
#include <QPointer>

#include <stdexcept>

namespace kestrix {

namespace {

QPointer<ProviderScope> &currentScope()
{
    static QPointer<ProviderScope> scope;
    return scope;
}

} // namespace

ProviderScope::ProviderScope(std::vector<ProviderOverride> overrides, QObject *parent)
    : QObject(parent), _container(std::make_unique<ProviderContainer>(std::move(overrides)))
{
    // A later scope replaces an earlier one here, and destroying the later one leaves the pointer
    // null instead of restoring the earlier.
    currentScope() = this;
}

ProviderScope::~ProviderScope()
{
    // Providers may hold QObjects whose destruction reads the scope; drop them first.
    _container.reset();
}

ProviderScope *ProviderScope::current()
{
    return currentScope().data();
}

ProviderContainer &ProviderScope::requireContainer()
{
    if (auto *scope = current()) {
        return scope->container();
    }
    throw std::logic_error("no provider scope: the application entry creates it before any page");
}

ProviderScope *ProviderScope::create(QQmlEngine *, QJSEngine *)
{
    auto *scope = current();
    if (scope) {
        // Without this the QML engine would own the singleton the factory returns and delete it at
        // engine teardown.
        QJSEngine::setObjectOwnership(scope, QJSEngine::CppOwnership);
    }
    return scope;
}

} // namespace kestrix
