// Devices sharing one history through the OAuth providers' local fakes: each device is a
// sync_host process (the real core behind its C interface) signed in with its own tokens, the
// provider's base URL pointing at the fake. Covers the whole core side of a provider: backend
// selection, token storage and renewal across restarts, a refused grant and Retry-After.

#include "cloud_fake.h"
#include "test_env.h"

#include <QtTest>

using namespace tallybird::test;

namespace {

int countOf(const std::vector<Device::Item> &items, const QString &id)
{
    return int(std::count_if(items.begin(), items.end(), [&](const auto &i) { return i.id == id; }));
}

double timeOf(const QString &line) { return line.section(' ', 0, 0).toDouble(); }

} // namespace

class TstSyncProviders : public QObject
{
    Q_OBJECT

    QString m_root;
    int m_n = 0;
    QString dir(const QString &name) { return m_root + "/" + QString::number(++m_n) + "-" + name; }

    static QStringList env(const CloudFake &fake)
    {
        return {fake.variable() + "=" + fake.url(), fake.clientVariable() + "=test-client"};
    }

    // Signs `d` in with a fresh grant of `fake`; answers the state line.
    static QString signIn(Device &d, CloudFake &fake, QStringList *tokens = nullptr)
    {
        const QJsonObject g = fake.grant();
        const QString access = g.value("access_token").toString(), refresh = g.value("refresh_token").toString();
        if (tokens)
            *tokens << access << refresh;
        return d.cmd(QString("oauth %1 %2 %3 1").arg(fake.provider(), access, refresh)).value(0);
    }

    static void providers()
    {
        QTest::addColumn<QString>("provider");
        for (const char *p : {"dropbox", "gdrive", "onedrive"})
            QTest::newRow(p) << p;
    }

private slots:
    void initTestCase() { m_root = isolateEnvironment(); }

    void twoDevices_data() { providers(); }
    // Text, an inline image and a blob-sized image travel both ways; the space id is shared;
    // no token reaches a log line.
    void twoDevices()
    {
        QFETCH(QString, provider);
        CloudFake fake(provider);
        QVERIFY(fake.port());
        Device a(dir("a"), env(fake)), b(dir("b"), env(fake));
        QStringList tokens;
        const QString sa = signIn(a, fake, &tokens);
        QVERIFY2(sa.contains("connected=1") && sa.contains("provider=" + provider), qPrintable(sa));
        QVERIFY(signIn(b, fake, &tokens).contains("connected=1"));
        QCOMPARE(a.state("userId"), b.state("userId"));

        const QString text = a.add("text", "hello through " + provider);
        const QString small = a.add("image", "3000 1");
        const QString large = a.add("image", "700000 2");
        const QString back = b.add("text", "and back");
        for (Device *d : {&a, &b})
            QVERIFY2(eventually([&] {
                         const auto items = d->list();
                         for (const QString &id : {text, small, large, back})
                             if (countOf(items, id) != 1)
                                 return false;
                         return true;
                     }, 30000),
                     qPrintable(d->cmd("list").join('\n') + "\n" + d->cmd("state").join('\n')));
        for (const auto &i : b.list())
            QVERIFY2(i.intact, qPrintable(i.id));
        QVERIFY(a.state("error").isEmpty());
        QCOMPARE(fake.stat("leaks"), 0);
        for (Device *d : {&a, &b})
            for (const QString &t : tokens)
                QVERIFY2(!d->log().contains(t), "a token reached the core's log");
    }

    void tokenRenewalLongRun_data() { providers(); }
    // Tokens that live a few seconds, refresh tokens that rotate on every use: syncing goes on,
    // the provider sees an expired token at most once per device (before the core has learnt
    // the lifetime), and a restarted device signs in with the last rotated refresh token.
    void tokenRenewalLongRun()
    {
        QFETCH(QString, provider);
        CloudFake fake(provider);
        QVERIFY(fake.port());
        fake.control(QJsonObject{{"expiresIn", 3}, {"rotate", true}});
        auto a = std::make_unique<Device>(dir("a"), env(fake));
        const QString aDir = a->dataDir();
        Device b(dir("b"), env(fake));
        QVERIFY(signIn(*a, fake).contains("connected=1"));
        QVERIFY(signIn(b, fake).contains("connected=1"));
        // From here on every token lives 62 s and is renewed 60 s ahead: every 2 s.
        fake.control(QJsonObject{{"expiresIn", 62}, {"rotate", true}});
        QStringList ids;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            ids << a->add("text", QString("entry %1").arg(ids.size()));
            QTest::qWait(1500);
        }
        QVERIFY2(eventually([&] {
                     const auto items = b.list();
                     return std::all_of(ids.begin(), ids.end(), [&](const QString &id) { return countOf(items, id) == 1; });
                 }, 30000),
                 qPrintable(b.cmd("state").join('\n')));
        QVERIFY2(fake.stat("refresh") >= 8, qPrintable(QString::number(fake.stat("refresh"))));
        QVERIFY2(fake.stat("rejected") <= 2, qPrintable(QString::number(fake.stat("rejected"))));
        QCOMPARE(fake.stat("invalid_grant"), 0);
        QVERIFY(a->state("error").isEmpty());

        // Restart: the stored (rotated) refresh token still works.
        a.reset();
        Device again(aDir, env(fake));
        QVERIFY(again.state("connected") == "1");
        const QString after = again.add("text", "after the restart");
        QVERIFY2(eventually([&] { return b.has(after); }, 30000), qPrintable(again.cmd("state").join('\n')));
        QCOMPARE(fake.stat("invalid_grant"), 0);
        QVERIFY(again.state("error").isEmpty());
    }

    void refusedGrant_data() { providers(); }
    // A revoked grant: lastError asks to sign in again, and the token endpoint hears one
    // refused refresh, not one per run.
    void refusedGrant()
    {
        QFETCH(QString, provider);
        CloudFake fake(provider);
        QVERIFY(fake.port());
        Device a(dir("a"), env(fake));
        QVERIFY(signIn(a, fake).contains("connected=1"));
        fake.control(QJsonObject{{"revoked", true}});
        QVERIFY2(eventually([&] { return a.state("error") == "Sign-in expired: disconnect and log in again."; }),
                 qPrintable(a.cmd("state").join('\n')));
        QTest::qWait(8000); // several intervals and back-off periods
        QCOMPARE(fake.stat("invalid_grant"), 1);
        QCOMPARE(a.state("error"), QString("Sign-in expired: disconnect and log in again."));
        QCOMPARE(a.state("connected"), QString("1"));
        // Signing in again (a new login) brings syncing back.
        fake.control({});
        QVERIFY(signIn(a, fake).contains("connected=1"));
        QVERIFY(eventually([&] { return a.state("error").isEmpty() && a.state("lastSyncAt").toLongLong() > 0; }));
    }

    // 429 with Retry-After: no request to the provider before it runs out.
    void retryAfter()
    {
        CloudFake fake("dropbox");
        QVERIFY(fake.port());
        Device a(dir("a"), env(fake));
        QVERIFY(signIn(a, fake).contains("connected=1"));
        QTest::qWait(1500);
        fake.control(QJsonObject{{"faults", QJsonArray{QJsonObject{{"id", "busy"}, {"match", "/2/files/"},
                                                                   {"status", 429}, {"retryAfter", 4}, {"times", 2}}}}});
        QTest::qWait(12000);
        const QStringList log = fake.requests();
        int faults = 0;
        for (int i = 0; i < log.size(); ++i) {
            if (log[i].section(' ', 1, 2) != "fault 429")
                continue;
            ++faults;
            // The next request to the API comes no sooner than Retry-After allows.
            for (int j = i + 1; j < log.size(); ++j)
                if (log[j].contains(" /2/files/") && log[j].section(' ', 1, 1) == "main") {
                    QVERIFY2(timeOf(log[j]) - timeOf(log[i]) >= 3.9, qPrintable(log.join('\n')));
                    break;
                }
        }
        QCOMPARE(faults, 2);
        QVERIFY(eventually([&] { return a.state("error").isEmpty(); }));
    }
};

QTEST_GUILESS_MAIN(TstSyncProviders)
#include "tst_sync_providers.moc"
