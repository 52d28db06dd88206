#pragma once

#include <QObject>
#include <QString>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrix {

class ProviderContainer;
class Ref;
class ProviderSubscription;

namespace detail {

// One cached provider value inside a container, with its dependency edges. Elements are created
// lazily on first read and live until the container (or an invalidate) disposes of them.
class Element {
public:
    Element(ProviderContainer &container, QString name);
    virtual ~Element();
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;

    const QString &name() const { return _name; }
    bool hasValue() const { return _hasValue; }
    void ensureFresh() { (void)_refresh(); }
    // The value was set from outside (a state or a notifier): listeners and dependents learn of it.
    void valueReplaced(bool changed);
    // The value was thrown away: dependents recompute, and so does this value if someone listens.
    void invalidated();
    void dispose();
    void addListener(const std::shared_ptr<std::function<void()>> &listener);

protected:
    virtual bool compute(Ref &ref) = 0;
    virtual void clearValue() = 0;
    void setHasValue(bool hasValue) { _hasValue = hasValue; }

    ProviderContainer &_container;

private:
    friend class kestrix::Ref;
    friend class kestrix::ProviderContainer;

    bool _refresh();
    void _dropDependencies();
    void _runDisposers();
    bool _hasListeners();
    void _notifyListeners();
    std::vector<Element *> _markDependentsStale();
    static void _refreshListened(const std::vector<Element *> &affected);

    QString _name;
    bool _hasValue = false;
    bool _stale = true;
    bool _computing = false;
    // Recomputed to a different value that its listeners have not been told of yet.
    bool _changedUnannounced = false;
    std::set<Element *> _dependencies;
    std::set<Element *> _dependents;
    std::vector<std::function<void()>> _disposers;
    std::vector<std::weak_ptr<std::function<void()>>> _listeners;
    std::unique_ptr<Ref> _ref;
    quint64 _creationOrder = 0;
};

} // namespace detail

template <class N>
class NotifierElement;

namespace detail {

template <class T>
bool sameValue(const T &a, const T &b)
{
    if constexpr (std::equality_comparable<T>) {
        return a == b;
    } else {
        return false;
    }
}

template <class T>
class ValueElement : public Element {
public:
    using Create = std::function<T(Ref &)>;
    ValueElement(ProviderContainer &container, QString name, Create create)
        : Element(container, std::move(name)), _create(std::move(create))
    {
    }

    const T &value()
    {
        ensureFresh();
        return *_value;
    }

    void replace(T value)
    {
        const bool changed = !_value || !sameValue(*_value, value);
        _value = std::move(value);
        setHasValue(true);
        valueReplaced(changed);
    }

protected:
    bool compute(Ref &ref) override
    {
        T next = _create(ref);
        const bool changed = !_value || !sameValue(*_value, next);
        _value = std::move(next);
        setHasValue(true);
        return changed;
    }
    void clearValue() override { _value.reset(); }

private:
    Create _create;
    std::optional<T> _value;
};

} // namespace detail

// A provider is a global constant with a name; the container creates its value on first read.
class ProviderBase {
public:
    explicit ProviderBase(QString name) : _name(std::move(name)) {}
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;
    const QString &name() const { return _name; }

private:
    QString _name;
};

// A value derived from other providers; recomputed when a watched provider changes.
template <class T>
class Provider : public ProviderBase {
public:
    using Value = T;
    using Create = std::function<T(Ref &)>;
    Provider(QString name, Create create) : ProviderBase(std::move(name)), _create(std::move(create)) {}

    std::unique_ptr<detail::ValueElement<T>> makeElement(ProviderContainer &container) const
    {
        return std::make_unique<detail::ValueElement<T>>(container, name(), _create);
    }
    const void *identity() const { return this; }

private:
    Create _create;
};

// A settable value; its create function gives the initial value.
template <class T>
class StateProvider : public Provider<T> {
public:
    using Provider<T>::Provider;
};

// Observable state owned by a QObject with its own methods. `build` gives the initial state and runs
// again, on the same object, whenever a provider it watched changes.
template <class S>
class Notifier : public QObject {
public:
    using State = S;

    const S &state() const { return *_state; }

protected:
    virtual S build(Ref &ref) = 0;

    void setState(S state)
    {
        const bool changed = !_state || !detail::sameValue(*_state, state);
        _state = std::move(state);
        if (_element) {
            _element->valueReplaced(changed);
        }
    }

    // The container this notifier lives in, for reading other providers from its methods.
    ProviderContainer &container() const { return *_container; }

private:
    template <class N>
    friend class NotifierElement;

    std::optional<S> _state;
    detail::Element *_element = nullptr;
    ProviderContainer *_container = nullptr;
};

template <class N>
class NotifierElement : public detail::Element {
public:
    using State = typename N::State;
    using Create = std::function<std::unique_ptr<N>()>;
    NotifierElement(ProviderContainer &container, QString name, Create create)
        : detail::Element(container, std::move(name)), _create(std::move(create))
    {
    }
    ~NotifierElement() override { _notifier.reset(); }

    N &notifier()
    {
        ensureFresh();
        return *_notifier;
    }
    const State &value() { return notifier().state(); }

protected:
    bool compute(Ref &ref) override
    {
        if (!_notifier) {
            _notifier = _create();
            _notifier->_container = &_container;
        }
        _notifier->_element = nullptr; // build's own state is the result, not a change notification
        State next = static_cast<Notifier<State> &>(*_notifier).build(ref);
        const bool changed = !_notifier->_state || !detail::sameValue(*_notifier->_state, next);
        _notifier->_state = std::move(next);
        _notifier->_element = this;
        setHasValue(true);
        return changed;
    }
    void clearValue() override { _notifier.reset(); }

private:
    Create _create;
    std::unique_ptr<N> _notifier;
};

template <class N>
class NotifierProvider : public ProviderBase {
public:
    using Value = typename N::State;
    using Create = std::function<std::unique_ptr<N>()>;
    explicit NotifierProvider(QString name, Create create = [] { return std::make_unique<N>(); })
        : ProviderBase(std::move(name)), _create(std::move(create))
    {
    }

    std::unique_ptr<NotifierElement<N>> makeElement(ProviderContainer &container) const
    {
        return std::make_unique<NotifierElement<N>>(container, name(), _create);
    }
    const void *identity() const { return this; }

private:
    Create _create;
};

// A provider per key (an arm slot, an arm id). `family(key)` names the member provider.
template <class K, class T>
class FamilyProvider : public ProviderBase {
public:
    using Create = std::function<T(Ref &, const K &)>;

    class Member {
    public:
        using Value = T;
        Member(const FamilyProvider &family, K key) : _family(&family), _key(std::move(key)) {}
        std::unique_ptr<detail::ValueElement<T>> makeElement(ProviderContainer &container) const
        {
            auto create = [create = _family->_create, key = _key](Ref &ref) { return create(ref, key); };
            return std::make_unique<detail::ValueElement<T>>(container, _family->name(), std::move(create));
        }
        const FamilyProvider &family() const { return *_family; }
        const K &key() const { return _key; }

    private:
        const FamilyProvider *_family;
        K _key;
    };

    FamilyProvider(QString name, Create create) : ProviderBase(std::move(name)), _create(std::move(create)) {}
    Member operator()(K key) const { return Member(*this, std::move(key)); }

private:
    Create _create;
};

// RAII handle of a listener: the callback stops when the handle is destroyed or reset.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::shared_ptr<std::function<void()>> callback) : _callback(std::move(callback)) {}
    ProviderSubscription(ProviderSubscription &&) noexcept = default;
    ProviderSubscription &operator=(ProviderSubscription &&) noexcept = default;
    void reset() { _callback.reset(); }
    bool active() const { return _callback != nullptr; }

private:
    std::shared_ptr<std::function<void()>> _callback;
};

// An override given when the container is created: replaces how one provider's value is made.
class ProviderOverride {
public:
    template <class T>
    static ProviderOverride withValue(const Provider<T> &provider, T value)
    {
        return withCreate<T>(provider, [value = std::move(value)](Ref &) { return value; });
    }

    template <class T>
    static ProviderOverride withCreate(const Provider<T> &provider, std::function<T(Ref &)> create)
    {
        ProviderOverride result;
        result._identity = &provider;
        result._factory = [name = provider.name(), create = std::move(create)](ProviderContainer &container) {
            return std::unique_ptr<detail::Element>(
                std::make_unique<detail::ValueElement<T>>(container, name, create).release());
        };
        return result;
    }

    template <class N>
    static ProviderOverride withNotifier(const NotifierProvider<N> &provider, std::function<std::unique_ptr<N>()> create)
    {
        ProviderOverride result;
        result._identity = &provider;
        result._factory = [name = provider.name(), create = std::move(create)](ProviderContainer &container) {
            return std::unique_ptr<detail::Element>(
                std::make_unique<NotifierElement<N>>(container, name, create).release());
        };
        return result;
    }

private:
    friend class ProviderContainer;
    const void *_identity = nullptr;
    std::function<std::unique_ptr<detail::Element>(ProviderContainer &)> _factory;
};

// Handed to create functions: `watch` records a dependency, `read` does not, `listen` follows
// another provider for as long as this value lives, `onDispose` runs before a recompute or disposal.
class Ref {
public:
    Ref(ProviderContainer &container, detail::Element &owner) : _container(container), _owner(owner) {}

    template <class P>
    typename P::Value watch(const P &provider);
    template <class P>
    typename P::Value read(const P &provider);
    // Watches one part of a provider's value (one entry of a map, say): this value is recomputed
    // only when that part changes, not on every change of the provider.
    template <class P, class F>
    auto watchSelect(const P &provider, F selector)
        -> std::decay_t<std::invoke_result_t<F &, const typename P::Value &>>;
    template <class P>
    void listen(const P &provider, std::function<void(const typename P::Value &)> callback);
    void onDispose(std::function<void()> disposer) { _owner._disposers.push_back(std::move(disposer)); }
    ProviderContainer &container() const { return _container; }

private:
    friend class detail::Element;
    ProviderContainer &_container;
    detail::Element &_owner;
    std::vector<ProviderSubscription> _subscriptions;
};

// The root scope of all providers: the application has one, each test its own.
class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;

    template <class P>
    typename P::Value read(const P &provider)
    {
        return elementFor(provider).value();
    }

    template <class T>
    void set(const StateProvider<T> &provider, T value)
    {
        elementFor(provider).replace(std::move(value));
    }

    template <class T>
    void update(const StateProvider<T> &provider, const std::function<T(const T &)> &change)
    {
        auto &element = elementFor(provider);
        element.replace(change(element.value()));
    }

    template <class N>
    N &notifier(const NotifierProvider<N> &provider)
    {
        return elementFor(provider).notifier();
    }

    // Calls back with the new value after every change; `fireImmediately` also calls with the current one.
    template <class P>
    [[nodiscard]] ProviderSubscription listen(const P &provider,
                                              std::function<void(const typename P::Value &)> callback,
                                              bool fireImmediately = false)
    {
        auto &element = elementFor(provider);
        element.ensureFresh();
        auto *typed = &element;
        auto listener = std::make_shared<std::function<void()>>([typed, callback = std::move(callback)] {
            callback(typed->value());
        });
        element.addListener(listener);
        if (fireImmediately) {
            (*listener)();
        }
        return ProviderSubscription(listener);
    }

    // Disposes the cached value; the next read creates it again and dependents recompute.
    template <class P>
    void invalidate(const P &provider)
    {
        if (auto *element = findElement(provider)) {
            element->invalidated();
        }
    }

    template <class P>
    bool exists(const P &provider)
    {
        auto *element = findElement(provider);
        return element && element->hasValue();
    }

    template <class P>
    auto &elementFor(const P &provider)
    {
        using ElementType = typename decltype(provider.makeElement(*this))::element_type;
        if (auto *existing = findElement(provider)) {
            return static_cast<ElementType &>(*existing);
        }
        std::unique_ptr<detail::Element> element;
        if (auto found = _overrides.find(identityOf(provider)); found != _overrides.end()) {
            element = found->second(*this);
        } else {
            element = provider.makeElement(*this);
        }
        element->_creationOrder = ++_creationCounter;
        auto *raw = element.get();
        _elements[keyOf(provider)] = std::move(element);
        return static_cast<ElementType &>(*raw);
    }

private:
    using ElementKey = std::pair<const void *, const void *>;

    template <class P>
    static const void *identityOf(const P &provider)
    {
        if constexpr (requires { provider.family(); }) {
            return &provider.family();
        } else {
            return &provider;
        }
    }

    // Family members are told apart by key; every other provider by its address.
    template <class P>
    ElementKey keyOf(const P &provider)
    {
        if constexpr (requires { provider.family(); }) {
            using Key = std::decay_t<decltype(provider.key())>;
            auto &table = familyTable<Key>(&provider.family());
            auto [it, inserted] = table.try_emplace(provider.key(), nullptr);
            return {&provider.family(), &it->first};
        } else {
            return {&provider, nullptr};
        }
    }

    template <class P>
    detail::Element *findElement(const P &provider)
    {
        if constexpr (requires { provider.family(); }) {
            using Key = std::decay_t<decltype(provider.key())>;
            auto &table = familyTable<Key>(&provider.family());
            auto it = table.find(provider.key());
            if (it == table.end()) {
                return nullptr;
            }
            auto found = _elements.find({&provider.family(), &it->first});
            return found == _elements.end() ? nullptr : found->second.get();
        } else {
            auto found = _elements.find({&provider, nullptr});
            return found == _elements.end() ? nullptr : found->second.get();
        }
    }

    struct FamilyTableBase {
        virtual ~FamilyTableBase() = default;
    };
    template <class K>
    struct FamilyTable : FamilyTableBase {
        std::map<K, std::nullptr_t> keys;
    };

    template <class K>
    std::map<K, std::nullptr_t> &familyTable(const void *family)
    {
        auto &slot = _familyTables[family];
        if (!slot) {
            slot = std::make_unique<FamilyTable<K>>();
        }
        return static_cast<FamilyTable<K> &>(*slot).keys;
    }

    std::map<ElementKey, std::unique_ptr<detail::Element>> _elements;
    std::unordered_map<const void *, std::unique_ptr<FamilyTableBase>> _familyTables;
    std::unordered_map<const void *, std::function<std::unique_ptr<detail::Element>(ProviderContainer &)>> _overrides;
    quint64 _creationCounter = 0;
};

template <class P>
typename P::Value Ref::watch(const P &provider)
{
    auto &element = _container.elementFor(provider);
    if (&element == &_owner) {
        throw std::logic_error("provider watches itself: " + _owner.name().toStdString());
    }
    auto value = element.value();
    _owner._dependencies.insert(&element);
    element._dependents.insert(&_owner);
    return value;
}

template <class P>
typename P::Value Ref::read(const P &provider)
{
    return _container.read(provider);
}

template <class P, class F>
auto Ref::watchSelect(const P &provider, F selector)
    -> std::decay_t<std::invoke_result_t<F &, const typename P::Value &>>
{
    using Selected = std::decay_t<std::invoke_result_t<F &, const typename P::Value &>>;
    if (&_container.elementFor(provider) == &_owner) {
        throw std::logic_error("provider watches itself: " + _owner.name().toStdString());
    }
    auto selected = std::make_shared<Selected>(selector(_container.read(provider)));
    detail::Element *owner = &_owner;
    // The listen ends with this value (the Ref is replaced on every recompute), so the owner is
    // alive whenever the callback runs.
    _subscriptions.push_back(_container.listen(
        provider, [owner, selector = std::move(selector), selected](const typename P::Value &value) {
            if (!detail::sameValue(*selected, static_cast<Selected>(selector(value)))) {
                owner->invalidated();
            }
        }));
    return *selected;
}

template <class P>
void Ref::listen(const P &provider, std::function<void(const typename P::Value &)> callback)
{
    _subscriptions.push_back(_container.listen(provider, std::move(callback)));
}

} // namespace kestrix
