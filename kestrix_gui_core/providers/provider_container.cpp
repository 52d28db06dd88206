#include "kestrix_gui_core/providers/provider_container.h"

#include <algorithm>
#include <deque>

namespace kestrix {
namespace detail {

Element::Element(ProviderContainer &container, QString name) : _container(container), _name(std::move(name)) {}

Element::~Element() = default;

bool Element::_refresh()
{
    if (!_stale) {
        return false;
    }
    if (_computing) {
        throw std::logic_error("provider dependency cycle at " + _name.toStdString());
    }
    _computing = true;
    _runDisposers();
    _dropDependencies();
    _ref = std::make_unique<Ref>(_container, *this); // drops the listens of the previous value
    bool changed = false;
    try {
        changed = compute(*_ref);
    } catch (...) {
        _computing = false;
        throw;
    }
    _computing = false;
    _stale = false;
    _changedUnannounced = _changedUnannounced || changed;
    return changed;
}

// Dependents are marked stale before anyone is told: a listener of this value that reads a value
// derived from it must see the derived value of the new state, never the cached old one.
void Element::valueReplaced(bool changed)
{
    _stale = false;
    if (!changed) {
        return;
    }
    const std::vector<Element *> affected = _markDependentsStale();
    _notifyListeners();
    _refreshListened(affected);
}

void Element::invalidated()
{
    dispose();
    const std::vector<Element *> affected = _markDependentsStale();
    if (_hasListeners()) {
        ensureFresh();
        _notifyListeners();
    }
    _refreshListened(affected);
}

void Element::dispose()
{
    _runDisposers();
    _dropDependencies();
    _ref.reset();
    clearValue();
    _hasValue = false;
    _stale = true;
}

void Element::addListener(const std::shared_ptr<std::function<void()>> &listener)
{
    _changedUnannounced = false; // the new listener starts from the current value
    _listeners.push_back(listener);
}

void Element::_dropDependencies()
{
    for (Element *dependency : _dependencies) {
        dependency->_dependents.erase(this);
    }
    _dependencies.clear();
}

void Element::_runDisposers()
{
    auto disposers = std::move(_disposers);
    _disposers.clear();
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
        (*it)();
    }
}

bool Element::_hasListeners()
{
    std::erase_if(_listeners, [](const auto &listener) { return listener.expired(); });
    return !_listeners.empty();
}

void Element::_notifyListeners()
{
    _changedUnannounced = false;
    // Copy first: a listener may subscribe or unsubscribe while we call.
    const auto listeners = _listeners;
    for (const auto &weak : listeners) {
        if (auto listener = weak.lock()) {
            (*listener)();
        }
    }
    std::erase_if(_listeners, [](const auto &listener) { return listener.expired(); });
}

// Marks everything downstream stale and returns it in creation order, so that a value is
// recomputed after what it depends on.
std::vector<Element *> Element::_markDependentsStale()
{
    std::vector<Element *> affected;
    std::deque<Element *> queue(_dependents.begin(), _dependents.end());
    while (!queue.empty()) {
        Element *element = queue.front();
        queue.pop_front();
        if (std::find(affected.begin(), affected.end(), element) != affected.end()) {
            continue;
        }
        element->_stale = true;
        affected.push_back(element);
        queue.insert(queue.end(), element->_dependents.begin(), element->_dependents.end());
    }
    std::sort(affected.begin(), affected.end(),
              [](const Element *a, const Element *b) { return a->_creationOrder < b->_creationOrder; });
    return affected;
}

// Recomputes at once only what somebody listens to; the rest waits for a read. A value that a
// listener already read (and so recomputed) meanwhile is still announced when it changed.
void Element::_refreshListened(const std::vector<Element *> &affected)
{
    for (Element *element : affected) {
        if (!element->_hasListeners()) {
            continue;
        }
        element->ensureFresh();
        if (element->_changedUnannounced) {
            element->_notifyListeners();
        }
    }
}

} // namespace detail

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides)
{
    for (auto &providerOverride : overrides) {
        _overrides[providerOverride._identity] = std::move(providerOverride._factory);
    }
}

ProviderContainer::~ProviderContainer()
{
    std::vector<detail::Element *> elements;
    elements.reserve(_elements.size());
    for (auto &[key, element] : _elements) {
        elements.push_back(element.get());
    }
    std::sort(elements.begin(), elements.end(),
              [](const auto *a, const auto *b) { return a->_creationOrder > b->_creationOrder; });
    for (auto *element : elements) {
        element->dispose();
    }
}

} // namespace kestrix
