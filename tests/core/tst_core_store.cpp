// The data folder and the database file: owner-only rights, recovery from unreadable files,
// refusal of a schema newer than this build.

#include "calls.h"
#include "core_probe_runner.h"
#include "records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallybird;
using namespace tallybird::test;
using calls::FunctionId;

namespace {

const QString kInit = CoreProbeRunner::call(FunctionId::initApp);
const QString kMovedAside = CoreProbeRunner::call(FunctionId::getMovedAsideDatabase);

int modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList asideFiles(const QString &dir)
{
    return QDir(dir).entryList({"tallybird.db.corrupt-*"}, QDir::Files, QDir::Name);
}

} // namespace

class CoreStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void dataFolderAndDatabaseAreOwnerOnly()
    {
        CoreProbeRunner probe;
        QVERIFY(QFile::setPermissions(probe.dataDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                           QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                           QFileDevice::ExeOther));
        const ProbeRun run = probe.run({kInit, CoreProbeRunner::callWith(FunctionId::setLocalClientName,
                                                                         std::string("x"))});
        QCOMPARE(replyTag(run.single(2)), 0);
        QCOMPARE(modeOf(probe.dataDir()), 0700);
        QCOMPARE(modeOf(probe.dataDir() + "/tallybird.db"), 0600);
        QCOMPARE(modeOf(probe.dataDir() + "/tallybird.db-wal"), 0600);
    }

    // Under a umask that takes nothing away, every folder and file the core creates is
    // owner-only, the missing parents of the folder included.
    void createdOwnerOnlyWhateverTheUmask()
    {
        CoreProbeRunner probe;
        const QString nested = probe.dataDir() + "/a/b";
        probe.environment().insert("TALLYBIRD_DATA_DIR", nested);
        probe.environment().insert("CORE_PROBE_UMASK", "0");
        const ProbeRun run = probe.run({kInit, CoreProbeRunner::callWith(FunctionId::setLocalClientName,
                                                                         std::string("x"))});
        QCOMPARE(run.single(1), QByteArray(1, '\0'));
        QCOMPARE(replyTag(run.single(2)), 0);
        for (const QString &dir : {probe.dataDir() + "/a", nested})
            QVERIFY2(modeOf(dir) == 0700, qPrintable(dir));
        for (const char *file : {"tallybird.db", "tallybird.db-wal", "tallybird.lock"})
            QVERIFY2(modeOf(nested + "/" + file) == 0600, file);
    }

    // Links are not followed and another user's folder or file is not used: initApp fails
    // with a message naming the problem, and nothing behind the link or of the other user
    // changes. `path` is replaced by the fixture below before the core starts.
    void refusedFolderOrFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder is a link") << "folder-link" << "is a symbolic link";
        QTest::newRow("database is a link") << "db-link" << "is a symbolic link";
        QTest::newRow("-wal is a link") << "wal-link" << "is a symbolic link";
        QTest::newRow("folder of another user") << "folder-foreign" << "belongs to another user";
        QTest::newRow("database of another user") << "db-foreign" << "belongs to another user";
    }
    void refusedFolderOrFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        CoreProbeRunner probe;
        const QString data = probe.dataDir();
        const QString elsewhere = data + "-elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        const QString victim = elsewhere + "/victim";
        writeAll(victim, "not yours");
        QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther));
        if (kind.endsWith("-foreign") && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        constexpr uid_t kOtherUser = 65534;

        if (kind == "folder-link") {
            QVERIFY(QDir(data).removeRecursively());
            QVERIFY(QFile::link(elsewhere, data));
        } else if (kind == "db-link") {
            QVERIFY(QFile::link(victim, data + "/tallybird.db"));
        } else if (kind == "wal-link") {
            QVERIFY(QFile::link(victim, data + "/tallybird.db-wal"));
        } else if (kind == "folder-foreign") {
            QCOMPARE(::chown(QFile::encodeName(data).constData(), kOtherUser, kOtherUser), 0);
        } else if (kind == "db-foreign") {
            writeAll(data + "/tallybird.db", {});
            QCOMPARE(::chown(QFile::encodeName(data + "/tallybird.db").constData(), kOtherUser,
                             kOtherUser), 0);
        }
        // The lock file is the one thing the core may create before it looks at the database.
        const auto entries = [&] {
            QStringList names = QDir(kind == "folder-link" ? elsewhere : data)
                                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            names.removeAll("tallybird.lock");
            return names;
        };
        const QStringList before = entries();
        const int elsewhereMode = modeOf(elsewhere);

        const ProbeRun run = probe.run({kInit, CoreProbeRunner::call(FunctionId::getAppSettings)});
        QCOMPARE(replyTag(run.single(1)), 3);
        const QString text = QString::fromStdString(replyText(run.single(1)));
        QVERIFY2(text.contains(message), qPrintable(text));
        QCOMPARE(replyTag(run.single(2)), 3); // still not initialised

        // Nothing was created, moved or changed.
        QCOMPARE(entries(), before);
        QCOMPARE(readAll(victim), QByteArray("not yours"));
        QCOMPARE(modeOf(victim), 0604);
        QCOMPARE(modeOf(elsewhere), elsewhereMode);
    }

    // Two processes of one user (say, on two displays) never share the database: the second
    // is told clearly and touches nothing; once the first is gone the folder is free again.
    void secondProcessIsRefused()
    {
        CoreProbeRunner probe;
        const auto first = probe.start({kInit, "mark", "sleep:1500",
                                        CoreProbeRunner::call(FunctionId::getAppSettings)});
        QVERIFY(CoreProbeRunner::waitForMark(*first));

        const ProbeRun second = probe.run({kInit, CoreProbeRunner::call(FunctionId::getAppSettings)});
        QCOMPARE(replyTag(second.single(1)), 3);
        const QString text = QString::fromStdString(replyText(second.single(1)));
        QVERIFY2(QRegularExpression("another Tallybird process \\(pid \\d+\\) is using the data folder .*" +
                                    QRegularExpression::escape(probe.dataDir()))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QCOMPARE(replyTag(second.single(2)), 3);

        const ProbeRun firstRun = CoreProbeRunner::finish(*first);
        QCOMPARE(firstRun.single(1), QByteArray(1, '\0'));
        QCOMPARE(replyTag(firstRun.single(2)), 0);
        QVERIFY(asideFiles(probe.dataDir()).isEmpty());

        const ProbeRun third = probe.run({kInit});
        QCOMPARE(third.single(1), QByteArray(1, '\0'));
    }

    // An unreadable database is kept aside byte for byte, a fresh one takes its place, a
    // warning is logged and the core works.
    void unreadableDatabaseIsMovedAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("sqlite header, garbage body") << "header";
        QTest::newRow("truncated real database") << "truncate";
        QTest::newRow("overwritten pages") << "overwrite";
    }
    void unreadableDatabaseIsMovedAside()
    {
        QFETCH(QString, damage);
        CoreProbeRunner probe;
        const QString db = probe.dataDir() + "/tallybird.db";
        if (damage == "garbage") {
            writeAll(db, QByteArray(5000, 'x'));
        } else if (damage == "header") {
            writeAll(db, QByteArray("SQLite format 3\0", 16) + QByteArray(8000, '\x5a'));
        } else {
            // A real database with a few pages of data, closed cleanly (no WAL left).
            AppSettings big;
            big.carriedText = std::string(20000, 'a');
            const ProbeRun setup = probe.run(
                {kInit, CoreProbeRunner::callWith(FunctionId::saveAppSettings, big), "shutdown"});
            QCOMPARE(replyTag(setup.single(2)), 0);
            QVERIFY(!QFile::exists(db + "-wal") || QFileInfo(db + "-wal").size() == 0);
            QByteArray bytes = readAll(db);
            QVERIFY(bytes.size() > 12000);
            if (damage == "truncate")
                bytes.truncate(6000);
            else
                bytes.replace(4096, 4096, QByteArray(4096, '\xff'));
            writeAll(db, bytes);
        }
        const QByteArray original = readAll(db);
        writeAll(db + "-wal", QByteArray(100, 'w'));

        const ProbeRun run = probe.run({kInit, CoreProbeRunner::call(FunctionId::getAppSettings),
                                        kMovedAside});
        QVERIFY2(run.single(1) == QByteArray(1, '\0'), qPrintable(run.log));
        QCOMPARE(replyTag(run.single(2)), 0);
        QCOMPARE(replyValue<AppSettings>(run.single(2)).maxHistoryItems, 1000u);

        const QStringList aside = asideFiles(probe.dataDir());
        QVERIFY2(aside.size() == 2, qPrintable(aside.join(", "))); // database and its -wal
        QVERIFY(QRegularExpression("^tallybird\\.db\\.corrupt-\\d{8}-\\d{6}$").match(aside[0]).hasMatch());
        QCOMPARE(aside[1], aside[0] + "-wal");
        QCOMPARE(readAll(probe.dataDir() + "/" + aside[0]), original);
        QCOMPARE(readAll(probe.dataDir() + "/" + aside[1]), QByteArray(100, 'w'));
        QVERIFY(run.log.contains("core.store"));
        QVERIFY(run.log.contains("kept as"));
        // The app learns where the old file went, to tell the user.
        QCOMPARE(replyTag(run.single(3)), 0);
        QCOMPARE(QString::fromStdString(replyValue<std::string>(run.single(3))),
                 probe.dataDir() + "/" + aside[0]);

        // The replacement is a normal database: the next start does not move anything, and
        // has nothing to tell.
        const ProbeRun again = probe.run({kInit, kMovedAside});
        QCOMPARE(again.single(1), QByteArray(1, '\0'));
        QCOMPARE(asideFiles(probe.dataDir()).size(), 2);
        QCOMPARE(replyValue<std::string>(again.single(2)), std::string());
    }

    // An empty file is a valid empty database, not a damaged one.
    void emptyFileIsNotMovedAside()
    {
        CoreProbeRunner probe;
        writeAll(probe.dataDir() + "/tallybird.db", {});
        const ProbeRun run = probe.run({kInit, kMovedAside});
        QCOMPARE(run.single(1), QByteArray(1, '\0'));
        QVERIFY(asideFiles(probe.dataDir()).isEmpty());
        QCOMPARE(replyValue<std::string>(run.single(2)), std::string());
    }

    // A database written by a newer build is neither used nor moved: initApp fails clearly.
    void newerSchemaIsRefusedAndKept()
    {
        CoreProbeRunner probe;
        const QString db = probe.dataDir() + "/tallybird.db";
        QCOMPARE(probe.run({kInit, "shutdown"}).single(1), QByteArray(1, '\0'));
        sqlite3 *handle = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &handle), SQLITE_OK);
        QCOMPARE(sqlite3_exec(handle, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
        const QByteArray before = readAll(db);

        const ProbeRun run = probe.run({kInit, CoreProbeRunner::call(FunctionId::getAppSettings)});
        QCOMPARE(replyTag(run.single(1)), 3);
        QVERIFY(QString::fromStdString(replyText(run.single(1))).contains("schema version 99"));
        QCOMPARE(replyTag(run.single(2)), 3);
        QVERIFY(asideFiles(probe.dataDir()).isEmpty());
        QCOMPARE(readAll(db), before);
    }
};

QTEST_GUILESS_MAIN(CoreStoreTest)
#include "tst_core_store.moc"
