// The service registry and the rebuilding page: a change-notifying service looked up while a
// page builds rebuilds that page on every notification (coalesced), a look-up from an event
// handler or with read() does not, plain services never do.

#include "core_lib_errors.h"
#include "service_page.h"
#include "service_registry.h"
#include "service_watcher.h"
#include "test_env.h"

#include <QTest>

#include <functional>

using namespace tallybird;

namespace {

// Has the `changed()` signal that a watching page reacts to; `value` lets a test prove that a
// look-up reaches this very object.
class Notifier : public QObject
{
    Q_OBJECT
public:
    int value = 0;
signals:
    void changed();
};

// Has the same signal as Notifier but is a separate type, because look-ups name a service by its
// type and two services are needed side by side.
class OtherNotifier : public QObject
{
    Q_OBJECT
signals:
    void changed();
};

// Not a QObject and without a signal, so there is nothing a page could subscribe to.
struct Plain
{
    int value = 7;
};

// A page whose build runs the given look-ups.
class ProbePage : public ServicePage
{
public:
    // The function is stored and run again on each build, so a test can change the look-ups
    // between builds through captured variables.
    ProbePage(ServiceRegistry &services, std::function<void(ServiceRegistry &)> lookups)
        : ServicePage(services), m_lookups(std::move(lookups))
    {
    }
    // Calls `fn` at once but outside build(), which is how a look-up from an event handler reaches
    // the registry.
    void lookUpFromHandler(std::function<void(ServiceRegistry &)> fn) { fn(services()); }

protected:
    void build() override { m_lookups(services()); }

private:
    std::function<void(ServiceRegistry &)> m_lookups;
};

} // namespace

// The page tests share one pattern: build, emit `changed()`, let the event loop run, then compare
// the build count. Services and registry are declared before the pages, so they outlive them.
class ServiceRegistryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateEnvironment(); }
    void keepsOrderAndKinds();
    void refusesDuplicatesAndUnknownTypes();
    void rebuildSubscriptions_data();
    void rebuildSubscriptions();
    void notificationsCoalesceIntoOneRebuild();
    void handlerLookupDoesNotSubscribe();
    void rebuildDropsServicesNoLongerLookedUp();
    void nestedBuildSubscribesInnerPageOnly();
};

void ServiceRegistryTest::keepsOrderAndKinds()
{
    Plain plain;
    Notifier notifier;
    ServiceRegistry r;
    r.addPlain(plain, QStringLiteral("Plain"));
    r.addNotifier(notifier, QStringLiteral("Notifier"));
    QCOMPARE(r.names(), QStringList({"Plain", "Notifier"}));
    QVERIFY(!r.isNotifier(QStringLiteral("Plain")));
    QVERIFY(r.isNotifier(QStringLiteral("Notifier")));
    // Addresses are compared to show that the registry hands out the registered object itself, not
    // a copy. No page is building here, and watch() must still return the service.
    QCOMPARE(&r.read<Plain>(), &plain);
    QCOMPARE(&r.watch<Notifier>(), &notifier);
}

void ServiceRegistryTest::refusesDuplicatesAndUnknownTypes()
{
    Notifier a, b;
    ServiceRegistry r;
    r.addNotifier(a, QStringLiteral("Notifier"));
    // The second object has the same type and name as the first, and adding it must throw without
    // replacing the first.
    QVERIFY_THROWS_EXCEPTION(StateError, r.addNotifier(b, QStringLiteral("Notifier")));
    // For an unregistered type contains() answers false, while read() throws.
    QVERIFY(!r.contains<Plain>());
    QVERIFY_THROWS_EXCEPTION(StateError, r.read<Plain>());
    QCOMPARE(&r.read<Notifier>(), &a); // the first registration stands
}

void ServiceRegistryTest::rebuildSubscriptions_data()
{
    QTest::addColumn<QString>("lookup");
    // The count includes the first build, so 2 means one rebuild after the notification and 1
    // means none.
    QTest::addColumn<int>("buildsAfterNotify");
    QTest::newRow("watch a notifier") << QStringLiteral("watch") << 2;
    QTest::newRow("read a notifier") << QStringLiteral("read") << 1;
    QTest::newRow("watch a plain service") << QStringLiteral("plain") << 1;
}

void ServiceRegistryTest::rebuildSubscriptions()
{
    QFETCH(QString, lookup);
    QFETCH(int, buildsAfterNotify);
    Plain plain;
    Notifier notifier;
    ServiceRegistry r;
    r.addPlain(plain, QStringLiteral("Plain"));
    r.addNotifier(notifier, QStringLiteral("Notifier"));

    ProbePage page(r, [lookup](ServiceRegistry &s) {
        if (lookup == QLatin1String("watch"))
            s.watch<Notifier>();
        else if (lookup == QLatin1String("read"))
            s.read<Notifier>();
        else
            s.watch<Plain>();
    });
    page.ensureBuilt();
    QCOMPARE(page.buildCount(), 1);

    emit notifier.changed();
    // The rebuild is put off to the event loop, so without this turn of the loop even the "watch"
    // row would still show one build.
    QTest::qWait(0);
    QCOMPARE(page.buildCount(), buildsAfterNotify);
}

void ServiceRegistryTest::notificationsCoalesceIntoOneRebuild()
{
    Notifier notifier;
    ServiceRegistry r;
    r.addNotifier(notifier, QStringLiteral("Notifier"));
    // Watching the same service twice in one build must leave a single subscription.
    ProbePage page(r, [](ServiceRegistry &s) { s.watch<Notifier>(); s.watch<Notifier>(); });
    page.ensureBuilt();
    QCOMPARE(page.watcher().watchedCount(), 1);

    emit notifier.changed();
    emit notifier.changed();
    emit notifier.changed();
    // Three signals have arrived, but the rebuild is only pending; one turn of the loop then
    // raises the count from 1 to 2, not to 4.
    QVERIFY(page.isRebuildPending());
    QCOMPARE(page.buildCount(), 1); // not inside the notification
    QTest::qWait(0);
    QCOMPARE(page.buildCount(), 2);
    // Still subscribed after the rebuild.
    emit notifier.changed();
    QTest::qWait(0);
    QCOMPARE(page.buildCount(), 3);
}

void ServiceRegistryTest::handlerLookupDoesNotSubscribe()
{
    Notifier notifier;
    ServiceRegistry r;
    r.addNotifier(notifier, QStringLiteral("Notifier"));
    ProbePage page(r, [](ServiceRegistry &) {});
    page.ensureBuilt();

    // The look-up comes after the build has ended, so it returns the real service, whose value is
    // changed through the reference, but must leave no subscription behind.
    page.lookUpFromHandler([](ServiceRegistry &s) { s.watch<Notifier>().value = 3; });
    QCOMPARE(notifier.value, 3);
    QCOMPARE(page.watcher().watchedCount(), 0);
    emit notifier.changed();
    QTest::qWait(0);
    QCOMPARE(page.buildCount(), 1);
}

void ServiceRegistryTest::rebuildDropsServicesNoLongerLookedUp()
{
    Notifier first;
    OtherNotifier second;
    ServiceRegistry r;
    r.addNotifier(first, QStringLiteral("Notifier"));
    r.addNotifier(second, QStringLiteral("OtherNotifier"));
    // Captured by reference, so flipping it changes what the next build looks up.
    bool useFirst = true;
    ProbePage page(r, [&useFirst](ServiceRegistry &s) {
        if (useFirst)
            s.watch<Notifier>();
        else
            s.watch<OtherNotifier>();
    });
    page.ensureBuilt();
    useFirst = false;
    // The page still watches `first`, so this signal triggers the rebuild; that build looks up
    // only `second`, and the subscriptions must follow it.
    emit first.changed();
    QTest::qWait(0);
    QCOMPARE(page.buildCount(), 2);
    QVERIFY(!page.watcher().isWatching(&first));
    QVERIFY(page.watcher().isWatching(&second));

    // A signal from the dropped service leaves the count at 2, while one from `second` raises it
    // to 3.
    emit first.changed();
    QTest::qWait(0);
    QCOMPARE(page.buildCount(), 2);
    emit second.changed();
    QTest::qWait(0);
    QCOMPARE(page.buildCount(), 3);
}

void ServiceRegistryTest::nestedBuildSubscribesInnerPageOnly()
{
    Notifier outerService;
    OtherNotifier innerService;
    ServiceRegistry r;
    r.addNotifier(outerService, QStringLiteral("Notifier"));
    r.addNotifier(innerService, QStringLiteral("OtherNotifier"));
    // Declared before `outer`, whose build function refers to it.
    ProbePage inner(r, [](ServiceRegistry &s) { s.watch<OtherNotifier>(); });
    ProbePage outer(r, [&inner](ServiceRegistry &s) {
        // The inner build starts and ends within the outer one. The outer watch comes afterwards
        // on purpose: it must be credited to `outer` again, not to the page that has just finished
        // building.
        inner.ensureBuilt();
        s.watch<Notifier>();
    });
    outer.ensureBuilt();
    QVERIFY(outer.watcher().isWatching(&outerService));
    QVERIFY(!outer.watcher().isWatching(&innerService));
    QVERIFY(inner.watcher().isWatching(&innerService));
    QVERIFY(!inner.watcher().isWatching(&outerService));
}

QTEST_MAIN(ServiceRegistryTest)
#include "tst_service_registry.moc"
