// The list of ignored applications over a real preference file: what it keeps across a
// restart, which names it refuses and why, which application names it matches, and what it
// makes of a store written by hand.

#include "ignored_applications.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace tallybird;

class TestIgnoredApplications : public QObject
{
    Q_OBJECT

    QString path;
    int files = 0;

    std::shared_ptr<QSettings> store() const
    {
        return std::make_shared<QSettings>(path, QSettings::IniFormat);
    }

private slots:
    void initTestCase() { tallybird::test::isolateEnvironment(); }

    void init()
    {
        path = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ignored-%1.ini").arg(++files);
    }

    // Added and removed names survive a restart, in the order they were added, as a string
    // list under the documented key; each change is announced once.
    void roundTrip()
    {
        {
            IgnoredApplications list(store());
            QSignalSpy changed(&list, &IgnoredApplications::changed);
            QCOMPARE(list.add(QStringLiteral("  KeePassXC ")), QString());
            QCOMPARE(list.add(QStringLiteral("org.gnome.Terminal")), QString());
            QCOMPARE(list.add(QStringLiteral("1password")), QString());
            QVERIFY(list.remove(QStringLiteral("ORG.GNOME.TERMINAL")));
            QVERIFY(!list.remove(QStringLiteral("never listed")));
            QCOMPARE(changed.count(), 4);
        }
        IgnoredApplications again(store());
        QCOMPARE(again.applications(), (QStringList{"KeePassXC", "1password"}));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("ignoredApplications")).toStringList(),
                 (QStringList{"KeePassXC", "1password"}));

        // Removing the last one leaves an empty list, not the old one.
        QVERIFY(again.remove(QStringLiteral("keepassxc")));
        QVERIFY(again.remove(QStringLiteral("1password")));
        QVERIFY(IgnoredApplications(store()).applications().isEmpty());
    }

    // Bad input is refused with a reason and changes nothing, in memory or in the store.
    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QString() << QStringLiteral("Type the name");
        QTest::newRow("blank") << QStringLiteral(" \t ") << QStringLiteral("Type the name");
        QTest::newRow("too long") << QString(IgnoredApplications::kMaxNameLength + 1, u'a')
                                  << QStringLiteral("too long");
        QTest::newRow("two lines") << QStringLiteral("fire\nfox") << QStringLiteral("one line");
        QTest::newRow("control character") << QStringLiteral("fire\x01" "fox") << QStringLiteral("one line");
        QTest::newRow("listed, other case") << QStringLiteral("FIREFOX") << QStringLiteral("already");
        QTest::newRow("listed, with .exe") << QStringLiteral("firefox.EXE") << QStringLiteral("already");
    }
    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        IgnoredApplications list(store());
        QCOMPARE(list.add(QStringLiteral("firefox")), QString());
        QSignalSpy changed(&list, &IgnoredApplications::changed);
        const QString answer = list.add(name);
        QVERIFY2(answer.contains(reason), qPrintable(answer));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(list.applications(), QStringList{"firefox"});
        QCOMPARE(IgnoredApplications(store()).applications(), QStringList{"firefox"});
    }

    // An application matches when any of its names equals a listed one, ignoring letter case
    // and a ".exe" on either side; a part of a name is not a match.
    void matching_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("ignored");
        const QStringList firefox{"firefox", "Navigator", "firefox-esr"};
        QTest::newRow("class, other case") << QStringList{"FireFox"} << firefox << true;
        QTest::newRow("instance") << QStringList{"navigator"} << firefox << true;
        QTest::newRow("executable") << QStringList{"firefox-esr"} << firefox << true;
        QTest::newRow("part of a name") << QStringList{"fire"} << firefox << false;
        QTest::newRow("longer name") << QStringList{"firefox-developer"} << firefox << false;
        QTest::newRow("listed with .exe") << QStringList{"Notepad++.exe"} << QStringList{"notepad++"} << true;
        QTest::newRow("named with .exe") << QStringList{"notepad"} << QStringList{"NOTEPAD.EXE"} << true;
        QTest::newRow("unknown application") << QStringList{"firefox"} << QStringList{} << false;
        QTest::newRow("blank name") << QStringList{"firefox"} << QStringList{"", " "} << false;
        QTest::newRow("empty list") << QStringList{} << firefox << false;
        QTest::newRow("non-ASCII case") << QStringList{"ÄRGER"} << QStringList{"ärger"} << true;
    }
    void matching()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, names);
        QFETCH(bool, ignored);
        IgnoredApplications list(store());
        for (const QString &name : listed)
            QCOMPARE(list.add(name), QString());
        QCOMPARE(list.matches(names), ignored);
    }

    // A store edited by hand: blank, overlong and repeated names are left out of the list, the
    // rest kept in order; the file itself is not rewritten until the list changes.
    void handWrittenStore()
    {
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[General]\nignoredApplications=keepassxc, \" \", KEEPASSXC, " +
                    QByteArray(300, 'x') + ", Bitwarden\n");
        }
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray written = before.readAll();
        before.close();

        IgnoredApplications list(store());
        QCOMPARE(list.applications(), (QStringList{"keepassxc", "Bitwarden"}));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), written);

        // A single name (no list syntax) is a list of one.
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("ignoredApplications"),
                                                       QStringLiteral("Signal"));
        QCOMPARE(IgnoredApplications(store()).applications(), QStringList{"Signal"});
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestIgnoredApplications test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ignored_applications.moc"
