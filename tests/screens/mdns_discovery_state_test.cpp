/*
 * Exercises the discovery of controllers on the local network with a scripted browser and a
 * scripted reachability probe, so no test touches real mDNS or TCP. A test starts a browse, pushes
 * service events into the fake browser and then looks at the listed services, the health tracker
 * and the recorded diagnostic events. The generation number ties browsers and probes to the browse
 * that created them, and several tests replace a browse midway to show that late results are
 * dropped. Timers are set to ten minutes unless a test shortens the one it is about. Fake steps
 * can be held and released, which makes otherwise racy orders repeatable.
 */
#include "kestrix_gui_core/screens/mdns_discovery_state.h"

#include "kestrix_gui_core/services/robot_name_providers.h"
#include "support/fake_mdns_browser.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QCoroSignal>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::FakeMdnsBrowser;
using kestrix::test::FakeMdnsBrowserFactory;
using kestrix::test::runToOutcome;

namespace {

// Stands in for the TCP probe: records each call and answers `reachable`, at once or, while `held`,
// only after release().
class FakeProbe : public QObject {
    Q_OBJECT

public:
    struct Call {
        QStringList addresses;
        int port;
    };

    // Read when the probe finishes, not when it begins, so a test can still change the answer of a
    // held probe before release().
    bool reachable = true;
    // Read once as a probe begins. Clearing it later does not free a probe that is already
    // waiting; that takes release().
    bool held = false;
    QList<Call> calls;

    void release() { emit released(); }

    // The returned callable keeps a pointer to this object, so the fake has to outlive the
    // discovery that stores it.
    MdnsDiscoveryState::LivenessProbe function()
    {
        return [this](QStringList addresses, int port) { return _answer(this, std::move(addresses), port); };
    }

signals:
    void released();

private:
    // Static, with all it needs passed as parameters, because a coroutine copies its parameters
    // into its own frame. A coroutine lambda would instead reach its captures through the lambda
    // object, which may be gone when it resumes.
    static QCoro::Task<bool> _answer(FakeProbe *probe, QStringList addresses, int port)
    {
        // Logged before any waiting, so a held probe already shows up in calls.
        probe->calls.append({addresses, port});
        if (probe->held) {
            // The ten-second limit ends the wait even when a test does not release the probe, so
            // the coroutine cannot hang forever.
            co_await qCoro(probe, &FakeProbe::released, 10s);
        }
        co_return probe->reachable;
    }
};

struct RecordedEvent {
    QString kind;
    QVariantMap data;
};

// Both ids have the accepted form: the prefix followed by sixteen lower-case hexadecimal digits.
const QString kIdA = QStringLiteral("rdk-00000000000000aa");
const QString kIdB = QStringLiteral("rdk-00000000000000bb");

// Builds a fully resolved service that passes the listing rules. The service port 4242 differs on
// purpose from the control port in the record, so an expected 8888 or 9001 proves the port was
// read from the record. The address appears both as host and as a network endpoint.
MdnsService controller(const QString &name, const QString &id, const QString &ip, int controlPort = 8888)
{
    MdnsService service;
    service.name = name;
    service.type = MdnsDiscoveryState::kServiceType;
    service.port = 4242;
    service.host = ip;
    service.txt = {
        {QStringLiteral("network_schema"), QStringLiteral("2")},
        {QStringLiteral("controller_id"), id},
        {QStringLiteral("control_ws_port"), QString::number(controlPort)},
        {QStringLiteral("network_endpoints"), QStringLiteral(R"([{"ip": "%1", "kind": "ethernet"}])").arg(ip)}};
    return service;
}

// Builds a service with a name and type but no host and no record. As a found event it calls for a
// resolve; as a lost event it can be matched by name alone.
MdnsService found(const QString &name)
{
    MdnsService service;
    service.name = name;
    service.type = MdnsDiscoveryState::kServiceType;
    return service;
}

class MdnsDiscoveryStateTest : public ::testing::Test {
protected:
    // Ten minutes is far beyond the length of a test, so neither a search window nor the periodic
    // probing interferes by default.
    void SetUp() override { makeDiscovery(MdnsDiscoveryState::Timings{10min, 10min, 10min}); }

    // The timings are, in order, the normal search window, the window after provisioning and the
    // liveness period. Tests that need a short one call this again before start().
    void makeDiscovery(MdnsDiscoveryState::Timings timings)
    {
        // The old discovery is destroyed before its successor is built, so two of them do not
        // share the probe and the event log at the same time.
        discovery.reset();
        MdnsDiscoveryState::Dependencies dependencies;
        dependencies.container = &container;
        dependencies.probe = probe.function();
        dependencies.record = [this](const QString &kind, const QVariantMap &data) { events.append({kind, data}); };
        dependencies.stopBluetoothScan = [this] { ++bluetoothStops; };
        discovery = std::make_unique<MdnsDiscoveryState>(std::move(dependencies), timings);
    }

    // Starts a browse and returns its browser once it runs.
    FakeMdnsBrowser *start()
    {
        // Waits for the start coroutine to finish. This also holds when the browser fails to
        // start, as that failure is recorded rather than thrown. The pointer returned is then that
        // of the failed browser.
        EXPECT_TRUE(runToOutcome(discovery->startMdnsDiscovery()).finished());
        return factory.latest();
    }

    QStringList listedIds() const
    {
        QStringList ids;
        for (const MdnsService &service : discovery->services()) {
            // The stored record keeps the spaces it was sent with, so the id is trimmed here
            // before it is compared.
            ids.append(service.txt.value(QStringLiteral("controller_id")).trimmed());
        }
        return ids;
    }

    QList<RecordedEvent> recorded(const QString &kind) const
    {
        QList<RecordedEvent> matching;
        for (const RecordedEvent &event : events) {
            if (event.kind == kind) {
                matching.append(event);
            }
        }
        return matching;
    }

    FakeMdnsBrowserFactory factory;
    FakeProbe probe;
    ProviderContainer container;
    QList<RecordedEvent> events;
    int bluetoothStops = 0;
    // Declared last so that it is destroyed first. Its dependencies point at the probe, the
    // container, the event list and the counter above, which must still exist while it shuts down.
    std::unique_ptr<MdnsDiscoveryState> discovery;
};

} // namespace

TEST_F(MdnsDiscoveryStateTest, ABrowseStartsSearchingForTheControllerServiceType)
{
    FakeMdnsBrowser *browser = start();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->serviceType(), QStringLiteral("_armcontrol._tcp"));
    EXPECT_TRUE(browser->initialized());
    EXPECT_TRUE(browser->started());
    EXPECT_TRUE(discovery->searching());
    // Starting a browse also stops the Bluetooth scan, once per start.
    EXPECT_EQ(bluetoothStops, 1);
    EXPECT_EQ(discovery->currentBrowser(), browser);
}

TEST_F(MdnsDiscoveryStateTest, ListsOnlyControllersOfSchemaTwoWithAValidId)
{
    FakeMdnsBrowser *browser = start();
    // Each of these three differs from a valid controller in a single respect: wrong schema,
    // missing schema, or upper-case digits in the id. A listing could therefore be blamed on one
    // rule.
    MdnsService schemaThree = controller(QStringLiteral("three"), kIdA, QStringLiteral("10.9.0.3"));
    schemaThree.txt.insert(QStringLiteral("network_schema"), QStringLiteral("3"));
    MdnsService noSchema = controller(QStringLiteral("none"), kIdA, QStringLiteral("10.9.0.4"));
    noSchema.txt.remove(QStringLiteral("network_schema"));
    const MdnsService upperCase =
        controller(QStringLiteral("upper"), QStringLiteral("rdk-00000000000000AA"), QStringLiteral("10.9.0.5"));
    for (const MdnsService &unlisted : {schemaThree, noSchema, upperCase}) {
        browser->emitEvent(MdnsServiceEventKind::resolved, unlisted);
    }
    EXPECT_TRUE(discovery->services().isEmpty());
    EXPECT_TRUE(probe.calls.isEmpty()) << "an unlisted controller is never probed";

    // Spaces around the id and around the schema number are tolerated: " 2 " counts as 2.
    MdnsService valid =
        controller(QStringLiteral("valid"), QStringLiteral(" %1 ").arg(kIdB), QStringLiteral("10.9.0.6"));
    valid.txt.insert(QStringLiteral("network_schema"), QStringLiteral(" 2 "));
    browser->emitEvent(MdnsServiceEventKind::resolved, valid);
    EXPECT_EQ(listedIds(), QStringList({kIdB}));

    const auto candidates = recorded(QStringLiteral("discovery_candidate"));
    // Rejected services are recorded as candidates too: three unlisted ones plus the valid one
    // make four. The null id marks a rejected one.
    ASSERT_EQ(candidates.size(), 4);
    EXPECT_TRUE(candidates.at(0).data.value(QStringLiteral("controller_id")).isNull());
    EXPECT_EQ(candidates.at(3).data.value(QStringLiteral("controller_id")), kIdB);
    // The endpoint and the host hold the same address, and it is reported once.
    EXPECT_EQ(candidates.at(3).data.value(QStringLiteral("ips")), QStringList({QStringLiteral("10.9.0.6")}));
    EXPECT_EQ(candidates.at(3).data.value(QStringLiteral("port")), 8888);
}

TEST_F(MdnsDiscoveryStateTest, FoundServicesAreResolvedAndResolveFailuresRecorded)
{
    FakeMdnsBrowser *browser = start();
    // This one has neither host nor record, so it is sent to the resolver. The next already
    // carries both, and no request is made for it.
    browser->emitEvent(MdnsServiceEventKind::found, found(QStringLiteral("arm box")));
    browser->emitEvent(MdnsServiceEventKind::found,
                       controller(QStringLiteral("has host"), kIdA, QStringLiteral("10.9.0.1")));
    EXPECT_EQ(browser->resolveRequests(), QStringList({QStringLiteral("arm box")}));

    factory.resolveError = QStringLiteral("resolver timed out");
    browser->emitEvent(MdnsServiceEventKind::found, found(QStringLiteral("silent box")));
    // Lets pending events run, so that the failure of the resolve has reached the log before it is
    // read.
    QCoreApplication::processEvents();
    const auto errors = recorded(QStringLiteral("discovery_error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).data.value(QStringLiteral("stage")), QStringLiteral("resolve"));
    EXPECT_EQ(errors.at(0).data.value(QStringLiteral("error")), QStringLiteral("resolver timed out"));
}

TEST_F(MdnsDiscoveryStateTest, AnUpdateReplacesTheControllersEntryInPlace)
{
    FakeMdnsBrowser *browser = start();
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("b"), kIdB, QStringLiteral("10.9.0.2")));
    // The name, address and port all change while the id stays the same. The id alone decides
    // which entry is replaced, and the entry keeps its place ahead of the second controller.
    browser->emitEvent(MdnsServiceEventKind::updated,
                       controller(QStringLiteral("a renamed"), kIdA, QStringLiteral("10.9.0.7"), 9001));
    ASSERT_EQ(listedIds(), QStringList({kIdA, kIdB}));
    EXPECT_EQ(discovery->services().at(0).name, QStringLiteral("a renamed"));
    EXPECT_EQ(discovery->services().at(0).host, QStringLiteral("10.9.0.7"));
}

TEST_F(MdnsDiscoveryStateTest, ALostControllerLeavesTheListWithItsHealthEntry)
{
    FakeMdnsBrowser *browser = start();
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("b"), kIdB, QStringLiteral("10.9.0.2")));
    ASSERT_TRUE(discovery->healthTracker().contains(kIdA));

    // Created after both controllers are listed, so the count covers nothing but the lost events
    // that follow.
    QSignalSpy changes(discovery.get(), &MdnsDiscoveryState::changed);
    browser->emitEvent(MdnsServiceEventKind::lost, found(QStringLiteral("never listed")));
    EXPECT_TRUE(changes.isEmpty()) << "a service that is not listed changes nothing";

    // The id in the record takes precedence over the name: "other name" is not listed, yet the
    // entry with this id goes.
    browser->emitEvent(MdnsServiceEventKind::lost,
                       controller(QStringLiteral("other name"), kIdA, QStringLiteral("10.9.0.1")));
    EXPECT_EQ(listedIds(), QStringList({kIdB}));
    EXPECT_FALSE(discovery->healthTracker().contains(kIdA));
    EXPECT_EQ(changes.size(), 1);

    // Without a record, the service name identifies it.
    browser->emitEvent(MdnsServiceEventKind::lost, found(QStringLiteral("b")));
    EXPECT_TRUE(discovery->services().isEmpty());
    EXPECT_FALSE(discovery->healthTracker().contains(kIdB));
}

TEST_F(MdnsDiscoveryStateTest, ResultsOfAReplacedBrowseNeverReachTheList)
{
    FakeMdnsBrowser *first = start();
    // The guard turns null if the replaced browser has been deleted, so the test stops at the
    // assertion below instead of using a dangling pointer.
    QPointer<FakeMdnsBrowser> firstGuard(first);
    const int firstGeneration = discovery->generation();
    FakeMdnsBrowser *second = start();
    ASSERT_NE(first, second);
    EXPECT_GT(discovery->generation(), firstGeneration);
    ASSERT_TRUE(firstGuard);
    EXPECT_EQ(first->stopCount(), 1);

    // The stopped browser still delivers an event here, as a late network answer would. It must be
    // dropped because its browse is no longer the current one.
    first->emitEvent(MdnsServiceEventKind::resolved, controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    EXPECT_TRUE(discovery->services().isEmpty());
    second->emitEvent(MdnsServiceEventKind::resolved,
                      controller(QStringLiteral("b"), kIdB, QStringLiteral("10.9.0.2")));
    EXPECT_EQ(listedIds(), QStringList({kIdB}));
}

TEST_F(MdnsDiscoveryStateTest, ABrowseReplacedWhileItInitialisesIsStoppedAndNeverSubscribed)
{
    // Set before the start, so the first browse gets stuck in its initialise step. It is cleared
    // again before the second start, which can then run straight through.
    factory.holdInitialize = true;
    QCoro::Task<void> firstStart = discovery->startMdnsDiscovery();
    QPointer<FakeMdnsBrowser> first = factory.latest();
    factory.holdInitialize = false;
    FakeMdnsBrowser *second = start();
    EXPECT_EQ(factory.stopCount(0), 1) << "released by the newer start";
    // The first start resumes only now, after it has been replaced. It has to notice this and
    // finish without starting or subscribing its browser.
    factory.releaseHeldSteps();
    ASSERT_TRUE(runToOutcome(std::move(firstStart)).finished());

    // The factory counts by order of creation, 0 for the first browser. These counts stay readable
    // even if that browser has been deleted, which the next line allows for.
    EXPECT_FALSE(factory.wasStarted(0));
    EXPECT_TRUE(!first || !first->subscribed());
    EXPECT_EQ(discovery->currentBrowser(), second);
    EXPECT_TRUE(factory.wasStarted(1));
    EXPECT_TRUE(second->subscribed());
    EXPECT_EQ(factory.stopCount(1), 0);
}

TEST_F(MdnsDiscoveryStateTest, TheSearchWindowEndsButTheBrowserKeepsListing)
{
    // Only the normal search window is short, so the change awaited below comes from its end. The
    // browser itself is not tied to that window and goes on reporting.
    makeDiscovery(MdnsDiscoveryState::Timings{30ms, 10min, 10min});
    FakeMdnsBrowser *browser = start();
    ASSERT_TRUE(discovery->searching());
    // Created after start() so that changes made while starting are not taken for the end of the
    // window. The five seconds are just an upper limit for slow machines.
    QSignalSpy changes(discovery.get(), &MdnsDiscoveryState::changed);
    ASSERT_TRUE(changes.wait(5000));
    EXPECT_FALSE(discovery->searching());
    EXPECT_EQ(browser->stopCount(), 0);

    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("late"), kIdA, QStringLiteral("10.9.0.1")));
    EXPECT_EQ(listedIds(), QStringList({kIdA}));

    // Default-constructed, since the other tests override the timings and would not notice a
    // changed default.
    const MdnsDiscoveryState::Timings defaults;
    EXPECT_EQ(defaults.searchWindow, 12s);
    EXPECT_EQ(defaults.provisioningSearchWindow, 45s);
    EXPECT_EQ(defaults.livenessPeriod, 5s);
}

TEST_F(MdnsDiscoveryStateTest, WithAProvisioningHintTheLongerSearchWindowApplies)
{
    // The normal window stays at ten minutes. If it were used despite the hint, the wait below
    // would run out after five seconds.
    makeDiscovery(MdnsDiscoveryState::Timings{10min, 30ms, 10min});
    discovery->showProvisioningHint(QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂..."));
    start();
    ASSERT_TRUE(discovery->searching());
    QSignalSpy changes(discovery.get(), &MdnsDiscoveryState::changed);
    ASSERT_TRUE(changes.wait(5000));
    EXPECT_FALSE(discovery->searching());
}

TEST_F(MdnsDiscoveryStateTest, AFailedStartIsRecordedAndEndsTheSearch)
{
    // Set before start(), as the error has to be there when the browser tries to start.
    factory.startError = QStringLiteral("daemon not running");
    FakeMdnsBrowser *browser = start();
    EXPECT_FALSE(discovery->searching());
    EXPECT_EQ(discovery->currentBrowser(), nullptr);
    // The failed browser is stopped exactly once and is no longer current, so a later start begins
    // with a fresh one.
    EXPECT_EQ(browser->stopCount(), 1);
    const auto errors = recorded(QStringLiteral("discovery_error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).data.value(QStringLiteral("stage")), QStringLiteral("start"));
    EXPECT_EQ(errors.at(0).data.value(QStringLiteral("error")), QStringLiteral("daemon not running"));

    // The failed browser was never left subscribed, so an error on its stream adds no second entry
    // to the log.
    browser->failStream(QStringLiteral("ignored: not subscribed any more"));
    EXPECT_EQ(recorded(QStringLiteral("discovery_error")).size(), 1);
}

TEST_F(MdnsDiscoveryStateTest, ABrokenEventStreamIsRecordedAndEndsTheSearchKeepingTheListedControllers)
{
    FakeMdnsBrowser *browser = start();
    browser->emitEvent(MdnsServiceEventKind::resolved, controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    ASSERT_TRUE(discovery->searching());
    QSignalSpy changes(discovery.get(), &MdnsDiscoveryState::changed);

    // A broken stream ends the search early but is no evidence that the known controllers are
    // gone, so the list stays as it was.
    browser->failStream(QStringLiteral("mDNS service lost: Daemon not running"));

    EXPECT_FALSE(discovery->searching()) << "the search does not spin on until its window ends";
    EXPECT_GE(changes.size(), 1);
    EXPECT_EQ(listedIds(), QStringList{kIdA});
    const auto errors = recorded(QStringLiteral("discovery_error"));
    ASSERT_EQ(errors.size(), 1);
    // The stage tells the failures apart: "start" for a browser that did not come up, "resolve"
    // for a single service and "events" for the running stream.
    EXPECT_EQ(errors.at(0).data.value(QStringLiteral("stage")), QStringLiteral("events"));
    EXPECT_EQ(errors.at(0).data.value(QStringLiteral("error")), QStringLiteral("mDNS service lost: Daemon not running"));
}

TEST_F(MdnsDiscoveryStateTest, StoppingReleasesTheBrowserAndIgnoresItsLaterEvents)
{
    FakeMdnsBrowser *browser = start();
    // The browse has already failed when it is stopped, so this also covers the order of failure
    // first, stop second. The browser must end up stopped once, not twice.
    browser->failStream(QStringLiteral("bus went away"));
    ASSERT_EQ(recorded(QStringLiteral("discovery_error")).size(), 1);
    EXPECT_EQ(recorded(QStringLiteral("discovery_error")).at(0).data.value(QStringLiteral("stage")),
              QStringLiteral("events"));

    discovery->stopMdnsDiscovery();
    EXPECT_FALSE(discovery->searching());
    EXPECT_EQ(browser->stopCount(), 1);
    EXPECT_EQ(discovery->currentBrowser(), nullptr);
    // Emitted after the stop: with no current browse, the event must not fill the list again.
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    EXPECT_TRUE(discovery->services().isEmpty());
}

TEST_F(MdnsDiscoveryStateTest, EachListedControllerIsProbedAtOnceAndThenPeriodically)
{
    makeDiscovery(MdnsDiscoveryState::Timings{10min, 10min, 20ms});
    FakeMdnsBrowser *browser = start();
    // Set before the event, because the first probe is made while the event is handled and its
    // result is checked without waiting.
    probe.reachable = false;
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1"), 9001));
    ASSERT_GE(probe.calls.size(), 1);
    EXPECT_EQ(probe.calls.at(0).addresses, QStringList({QStringLiteral("10.9.0.1")}));
    EXPECT_EQ(probe.calls.at(0).port, 9001);
    EXPECT_EQ(discovery->healthTracker().statusFor(kIdA), MdnsEndpointHealth::unreachable);

    // The next periodic probe, about 20 ms later, finds the controller reachable. That flips its
    // status from unreachable, which is the change awaited below.
    probe.reachable = true;
    QSignalSpy changes(discovery.get(), &MdnsDiscoveryState::changed);
    ASSERT_TRUE(changes.wait(5000));
    EXPECT_EQ(discovery->healthTracker().statusFor(kIdA), MdnsEndpointHealth::reachable);
    EXPECT_GE(probe.calls.size(), 2);
    const auto liveness = recorded(QStringLiteral("discovery_liveness"));
    // At least two, not exactly two: the timer may have fired more often by the time the status is
    // read.
    ASSERT_GE(liveness.size(), 2);
    EXPECT_EQ(liveness.at(0).data.value(QStringLiteral("reachable")), false);
    EXPECT_EQ(liveness.at(0).data.value(QStringLiteral("controller_id")), kIdA);
}

TEST_F(MdnsDiscoveryStateTest, AControllerIsProbedOnceAtATimeAndStaleResultsAreDropped)
{
    FakeMdnsBrowser *browser = start();
    // The probe started by the next event now stays open. The two further triggers, a full round
    // and an update, must both skip the controller while that probe runs, so one call is counted.
    probe.held = true;
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    discovery->probeAllMdnsServices(discovery->generation());
    browser->emitEvent(MdnsServiceEventKind::updated,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    EXPECT_EQ(probe.calls.size(), 1);
    EXPECT_EQ(discovery->probesInFlight().size(), 1);

    // The controller is lost while its probe runs: the result must not bring its entry back.
    browser->emitEvent(MdnsServiceEventKind::lost, found(QStringLiteral("a")));
    // The in-flight mark is cleared even though the result is thrown away. If it stayed behind,
    // the same controller could not be probed again once it came back.
    probe.release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(discovery->healthTracker().contains(kIdA));
    EXPECT_TRUE(discovery->probesInFlight().isEmpty());

    // A probe of an older browse does not touch the new browse's entries.
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    FakeMdnsBrowser *next = start();
    // The new browse's probe answers reachable at once. The old one is released afterwards with
    // reachable set to false, so an unreachable status at the end would mean the stale result had
    // overwritten the newer one.
    probe.held = false;
    next->emitEvent(MdnsServiceEventKind::resolved, controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    probe.reachable = false;
    probe.release();
    QCoreApplication::processEvents();
    EXPECT_EQ(discovery->healthTracker().statusFor(kIdA), MdnsEndpointHealth::reachable);
}

TEST_F(MdnsDiscoveryStateTest, OnlyAControllerNeverListedBeforeProvisioningBecomesTheNewlyJoinedOne)
{
    FakeMdnsBrowser *browser = start();
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));

    // The first controller is already known at this point. Only ids not seen before can count as
    // newly joined, even though a new browse builds its list afresh.
    discovery->showProvisioningHint(QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂..."));
    browser = start();
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1")));
    EXPECT_FALSE(discovery->justProvisionedKey().has_value()) << "this controller was listed before";
    EXPECT_EQ(discovery->provisioningHint(), QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂..."));

    // The first unknown id after the hint is taken as the new controller, and the hint changes
    // from waiting to found.
    browser->emitEvent(MdnsServiceEventKind::resolved,
                       controller(QStringLiteral("b"), kIdB, QStringLiteral("10.9.0.2")));
    EXPECT_EQ(discovery->justProvisionedKey(), kIdB);
    EXPECT_EQ(discovery->provisioningHint(), QStringLiteral("已找到新加入网络的机械臂，请在列表中选择后连接"));

    browser->emitEvent(
        MdnsServiceEventKind::resolved,
        controller(QStringLiteral("c"), QStringLiteral("rdk-00000000000000cc"), QStringLiteral("10.9.0.3")));
    EXPECT_EQ(discovery->justProvisionedKey(), kIdB) << "later controllers do not change it";
}

TEST_F(MdnsDiscoveryStateTest, AdvertisedNamesRetireAcknowledgedOnes)
{
    // These are names an operator's change left as acknowledged but not yet advertised. An entry
    // is dropped once the controller itself advertises the same name.
    container.set(acknowledgedRobotNamesProvider,
                  QMap<QString, QString>{{QStringLiteral("SN-1"), QStringLiteral("左臂")},
                                         {QStringLiteral("SN-2"), QStringLiteral("右臂")}});
    FakeMdnsBrowser *browser = start();
    MdnsService service = controller(QStringLiteral("a"), kIdA, QStringLiteral("10.9.0.1"));
    service.txt.insert(QStringLiteral("available_sns"), QStringLiteral(R"(["SN-1", "SN-2"])"));
    // Trimmed, this equals the acknowledged name of SN-1, so that entry is retired. The name sent
    // for SN-2 differs from the acknowledged one, so that entry stays.
    service.txt.insert(QStringLiteral("display_name_SN-1"), QStringLiteral(" 左臂 "));
    service.txt.insert(QStringLiteral("display_names"), QStringLiteral(R"({"SN-2": "旧名"})"));
    browser->emitEvent(MdnsServiceEventKind::resolved, service);
    EXPECT_EQ(container.read(acknowledgedRobotNamesProvider),
              (QMap<QString, QString>{{QStringLiteral("SN-2"), QStringLiteral("右臂")}}));
}

TEST_F(MdnsDiscoveryStateTest, ADisposedDiscoveryDropsEverything)
{
    FakeMdnsBrowser *browser = start();
    // Called explicitly while the object still exists, so the state after disposal can be
    // inspected, which a destructor would not allow.
    discovery->dispose();
    EXPECT_EQ(browser->stopCount(), 1);
    EXPECT_TRUE(discovery->disposed());
    EXPECT_EQ(discovery->currentBrowser(), nullptr);
}

#include "mdns_discovery_state_test.moc"
