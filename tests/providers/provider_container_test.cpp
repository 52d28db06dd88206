/*
 * Exercises the container that computes, caches and invalidates provider values, using a small
 * graph rooted in a counter and a label. Setting a state marks what watches it as stale; a stale
 * value is recomputed at the next read, or at once if someone listens to it. Counters and event
 * lists record how often and in which order this happens. The graph's providers are shared by the
 * tests, but their values live in each container.
 */
#include "kestrix_gui_core/providers/provider_container.h"

#include <QMap>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrix;

namespace {

// Count how often the compute functions run. They are shared by the tests in this process, so the
// fixture zeroes them before each one.
int doubledComputations = 0;
int unrelatedComputations = 0;

// The counter starts at 1, the base of the expected numbers below: doubled is 2, quadrupled 4 and
// parity 1.
inline const StateProvider<int> counterProvider{"counter", [](Ref &) { return 1; }};
inline const StateProvider<QString> labelProvider{"label", [](Ref &) { return QStringLiteral("左臂"); }};
inline const Provider<int> doubledProvider{"doubled", [](Ref &ref) {
                                               ++doubledComputations;
                                               return ref.watch(counterProvider) * 2;
                                           }};
inline const Provider<QString> labelledProvider{"labelled", [](Ref &ref) {
                                                    // reads the counter without depending on it
                                                    return ref.watch(labelProvider) +
                                                           QString::number(ref.read(counterProvider));
                                                }};
// Depends on the label alone, so a change of the counter must leave its computation count as it
// is.
inline const Provider<int> unrelatedProvider{"unrelated", [](Ref &ref) {
                                                 ++unrelatedComputations;
                                                 return ref.watch(labelProvider).size();
                                             }};
inline const Provider<int> quadrupledProvider{"quadrupled", [](Ref &ref) { return ref.watch(doubledProvider) * 2; }};
inline const Provider<int> parityProvider{"parity", [](Ref &ref) { return ref.watch(counterProvider) % 2; }};

// Builds one value per key. Every key watches the same counter, so one change makes all of them
// stale.
inline const FamilyProvider<QString, QString> greetingProvider{
    "greeting", [](Ref &ref, const QString &key) { return key + ":" + QString::number(ref.watch(counterProvider)); }};

inline const Provider<QString> productProvider{
    "product", [](Ref &) -> QString { throw std::logic_error("The product host must provide ProductAppSpec"); }};

// A notifier whose state is seeded from the watched counter and can then be changed by hand. A
// change of the counter runs build again, which replaces the state and drops earlier increments.
// The build count is a plain member, so it survives rebuilds as long as the object does.
class CounterNotifier : public Notifier<int> {
public:
    void increment() { setState(state() + 1); }
    int builds = 0;

protected:
    int build(Ref &ref) override
    {
        ++builds;
        return ref.watch(counterProvider) * 10;
    }
};
inline const NotifierProvider<CounterNotifier> tallyProvider{"tally"};

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        doubledComputations = 0;
        unrelatedComputations = 0;
    }
};

} // namespace

TEST_F(ProviderContainerTest, DerivedValueFollowsTheStateItWatches)
{
    ProviderContainer container;
    EXPECT_EQ(container.read(doubledProvider), 2);
    container.set(counterProvider, 5);
    EXPECT_EQ(container.read(doubledProvider), 10);
    EXPECT_EQ(container.read(quadrupledProvider), 20);
    // The update gets the current value 5 and stores 6; the change passes through doubled (12) to
    // quadrupled (24).
    container.update<int>(counterProvider, [](const int &value) { return value + 1; });
    EXPECT_EQ(container.read(quadrupledProvider), 24);
}

TEST_F(ProviderContainerTest, ComputesLazilyOnceAndNotAgainForUnwatchedChanges)
{
    ProviderContainer container;
    EXPECT_EQ(doubledComputations, 0) << "nothing is computed before it is read";
    container.read(doubledProvider);
    container.read(doubledProvider);
    EXPECT_EQ(doubledComputations, 1);

    container.read(unrelatedProvider);
    container.set(counterProvider, 3);
    container.read(unrelatedProvider);
    EXPECT_EQ(unrelatedComputations, 1) << "a provider that does not watch the counter is not recomputed";

    // The first read happens after the counter was set to 3, so 3 is baked into the cached text.
    // The later 4 does not get in, because the label has not changed.
    EXPECT_EQ(container.read(labelledProvider), QStringLiteral("左臂3"));
    container.set(counterProvider, 4);
    EXPECT_EQ(container.read(labelledProvider), QStringLiteral("左臂3")) << "read records no dependency";
}

TEST_F(ProviderContainerTest, ListenersHearOnlyRealChangesUntilTheirSubscriptionEnds)
{
    ProviderContainer container;
    QList<int> heard;
    // The last argument makes the listener hear the current value at once, which accounts for the
    // leading 1. Of the later sets only 3 to 4 changes the parity, giving 0; the set to 5 comes
    // after the subscription has ended.
    auto subscription = container.listen(parityProvider, [&](const int &value) { heard.append(value); }, true);
    container.set(counterProvider, 3); // parity stays 1
    container.set(counterProvider, 4);
    container.set(counterProvider, 4); // same value: no change
    subscription.reset();
    container.set(counterProvider, 5);
    EXPECT_EQ(heard, QList<int>({1, 0}));
}

TEST_F(ProviderContainerTest, FamilyKeepsOneValuePerKey)
{
    ProviderContainer container;
    EXPECT_EQ(container.read(greetingProvider(QStringLiteral("left"))), QStringLiteral("left:1"));
    EXPECT_EQ(container.read(greetingProvider(QStringLiteral("right"))), QStringLiteral("right:1"));
    QStringList heard;
    auto subscription =
        container.listen(greetingProvider(QStringLiteral("right")), [&](const QString &value) { heard << value; });
    container.set(counterProvider, 2);
    EXPECT_EQ(heard, QStringList({QStringLiteral("right:2")}));
    // Nobody listens to the left key and it was cached as left:1, yet the read returns the new
    // value: stale entries are refreshed on reading.
    EXPECT_EQ(container.read(greetingProvider(QStringLiteral("left"))), QStringLiteral("left:2"));
}

TEST_F(ProviderContainerTest, OverridesAtTheRootReplaceTheDefault)
{
    ProviderContainer plain;
    EXPECT_THROW(plain.read(productProvider), std::logic_error);

    // An override works for a derived provider and for a state alike. The state's replacement
    // flows on to what watches it: 7 doubled is 14.
    ProviderContainer container({ProviderOverride::withValue(productProvider, QStringLiteral("pelbay")),
                                 ProviderOverride::withValue<int>(counterProvider, 7)});
    EXPECT_EQ(container.read(productProvider), QStringLiteral("pelbay"));
    EXPECT_EQ(container.read(doubledProvider), 14);
}

TEST_F(ProviderContainerTest, NotifierStateIsWatchedAndRebuiltOnItsDependencies)
{
    ProviderContainer container;
    QList<int> heard;
    auto subscription = container.listen(tallyProvider, [&](const int &value) { heard.append(value); });
    // The first build gives 1 * 10, and the increment makes it 11.
    container.notifier(tallyProvider).increment();
    EXPECT_EQ(container.read(tallyProvider), 11);
    // The rebuild starts over from the counter, so the result is 2 * 10 and not 21.
    container.set(counterProvider, 2);
    EXPECT_EQ(container.read(tallyProvider), 20);
    EXPECT_EQ(container.notifier(tallyProvider).builds, 2) << "the same notifier object is rebuilt";
    EXPECT_EQ(heard, QList<int>({11, 20}));
}

TEST_F(ProviderContainerTest, DisposersRunOnRecomputeInvalidateAndContainerEnd)
{
    // The event list lives outside the inner block because the last disposer runs while the
    // container is being destroyed and still appends to it.
    QStringList events;
    const Provider<int> resourceProvider{"resource", [&](Ref &ref) {
                                             const int generation = ref.watch(counterProvider);
                                             events << QStringLiteral("open %1").arg(generation);
                                             // The generation is captured by value, so the closing
                                             // entry names the value that was opened, even though
                                             // the counter has moved on by then.
                                             ref.onDispose([&events, generation] {
                                                 events << QStringLiteral("close %1").arg(generation);
                                             });
                                             return generation;
                                         }};
    {
        ProviderContainer container;
        container.read(resourceProvider);
        container.set(counterProvider, 2);
        container.read(resourceProvider);
        // Invalidating closes the value and drops it without computing a new one. The counter is
        // still 2, so the next read opens generation 2 a second time.
        container.invalidate(resourceProvider);
        EXPECT_FALSE(container.exists(resourceProvider));
        container.read(resourceProvider);
    }
    // The old value is closed before its successor opens. The final close comes from the end of
    // the container's block, not from a call.
    EXPECT_EQ(events, QStringList({"open 1", "close 1", "open 2", "close 2", "open 2", "close 2"}));
}

TEST_F(ProviderContainerTest, ListensHeldByAValueEndWithIt)
{
    ProviderContainer container;
    QList<int> heard;
    const Provider<int> followerProvider{"follower", [&](Ref &ref) {
                                             // The listener belongs to the computed value, so no
                                             // subscription is kept. It is not called with the
                                             // current value, which is why the initial 1 is
                                             // missing from the expected list.
                                             ref.listen(counterProvider, [&](const int &value) { heard.append(value); });
                                             return 0;
                                         }};
    container.read(followerProvider);
    container.set(counterProvider, 2);
    // Dropping the value ends its listener, so the following change to 3 goes unheard.
    container.invalidate(followerProvider);
    container.set(counterProvider, 3);
    EXPECT_EQ(heard, QList<int>({2}));
}

TEST_F(ProviderContainerTest, EachContainerHasItsOwnValues)
{
    ProviderContainer first;
    ProviderContainer second;
    first.set(counterProvider, 9);
    EXPECT_EQ(second.read(counterProvider), 1);
}

TEST_F(ProviderContainerTest, SelectedWatchRecomputesOnlyWhenItsPartChanges)
{
    const StateProvider<QMap<QString, int>> scoresProvider{"scores", [](Ref &) { return QMap<QString, int>{}; }};
    int builds = 0;
    const FamilyProvider<QString, int> scoreProvider{"score", [&](Ref &ref, const QString &key) {
                                                         ++builds;
                                                         // The dependency is on the selected entry, not on
                                                         // the whole map: the provider is rebuilt only if the
                                                         // selector returns something different. A missing
                                                         // key selects -1, which the doubled provider turns
                                                         // into -2.
                                                         return ref.watchSelect(scoresProvider,
                                                                                [key](const QMap<QString, int> &map) {
                                                                                    return map.value(key, -1);
                                                                                });
                                                     }};
    const Provider<int> doubledLeftProvider{
        "doubledLeft", [&](Ref &ref) { return ref.watch(scoreProvider(QStringLiteral("left"))) * 2; }};

    ProviderContainer container;
    QList<int> heard;
    // While this listener exists, changes are worked through during set, so the build count can be
    // checked without a read in between.
    auto subscription = container.listen(doubledLeftProvider, [&](const int &value) { heard.append(value); });
    EXPECT_EQ(container.read(doubledLeftProvider), -2);
    EXPECT_EQ(builds, 1);

    // For the left key the selector gives -1 before and after, so the new map does not cause a
    // build.
    container.set(scoresProvider, {{QStringLiteral("right"), 4}});
    EXPECT_EQ(builds, 1) << "another entry changed";
    container.set(scoresProvider, {{QStringLiteral("right"), 4}, {QStringLiteral("left"), 3}});
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(container.read(doubledLeftProvider), 6);
    // The right entry goes away but left is still 3, so neither a build nor a notification
    // follows.
    container.set(scoresProvider, {{QStringLiteral("left"), 3}});
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(heard, QList<int>({6}));

    // Without listeners the value is rebuilt at the next read.
    subscription.reset();
    container.set(scoresProvider, {{QStringLiteral("left"), 5}});
    EXPECT_EQ(container.read(scoreProvider(QStringLiteral("left"))), 5);
    // The two sets that left the left entry alone cost nothing: one build came from the first
    // read, one from the change to 3 and one from the change to 5.
    EXPECT_EQ(builds, 3);
}

TEST_F(ProviderContainerTest, AListenerOfAStateReadsDerivedValuesOfTheNewState)
{
    ProviderContainer container;
    QList<int> doubledSeenBySourceListener;
    QList<int> heardByDerivedListener;
    auto derived = container.listen(quadrupledProvider, [&](const int &value) { heardByDerivedListener.append(value); });
    // Reads derived values from inside the notification of their own source. By then they must
    // already be stale, or the callback would see numbers of the previous counter.
    auto source = container.listen(counterProvider, [&](const int &) {
        doubledSeenBySourceListener.append(container.read(doubledProvider));
        doubledSeenBySourceListener.append(container.read(quadrupledProvider));
    });

    container.set(counterProvider, 3);
    container.set(counterProvider, 5);

    EXPECT_EQ(doubledSeenBySourceListener, QList<int>({6, 12, 10, 20})) << "never the cached value of the old state";
    // The source listener has already forced quadrupled to be recomputed. The container must still
    // notice that it differs from what its listener last heard, and must not report it twice.
    EXPECT_EQ(heardByDerivedListener, QList<int>({12, 20}))
        << "a derived value read early by another listener is still announced, once";
}

TEST_F(ProviderContainerTest, AnInvalidatedStateTellsItsListenersWithDerivedValuesAlreadyStale)
{
    ProviderContainer container;
    // Set before the listener exists, so the only notification it can get is the one caused by the
    // invalidation.
    container.set(counterProvider, 7);
    QList<int> doubledSeen;
    auto source = container.listen(counterProvider, [&](const int &) { doubledSeen.append(container.read(doubledProvider)); });
    EXPECT_EQ(container.read(doubledProvider), 14);

    container.invalidate(counterProvider); // back to its initial value 1

    // The cached 14 is not served: the counter is back at 1, so the listener reads 2.
    EXPECT_EQ(doubledSeen, QList<int>({2}));
}
