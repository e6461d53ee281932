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

using namespace tallybird;
using namespace tallybird::test;
using calls::FunctionId;

namespace {

const QString kInit = CoreProbeRunner::call(FunctionId::initApp);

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

    void folderIsCreatedWhenMissing()
    {
        CoreProbeRunner probe;
        const QString nested = probe.dataDir() + "/a/b";
        probe.environment().insert("TALLYBIRD_DATA_DIR", nested);
        const ProbeRun run = probe.run({kInit});
        QCOMPARE(run.single(1), QByteArray(1, '\0'));
        QVERIFY(QFile::exists(nested + "/tallybird.db"));
        QCOMPARE(modeOf(nested), 0700);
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

        const ProbeRun run = probe.run({kInit, CoreProbeRunner::call(FunctionId::getAppSettings)});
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

        // The replacement is a normal database: the next start does not move anything.
        const ProbeRun again = probe.run({kInit});
        QCOMPARE(again.single(1), QByteArray(1, '\0'));
        QCOMPARE(asideFiles(probe.dataDir()).size(), 2);
    }

    // An empty file is a valid empty database, not a damaged one.
    void emptyFileIsNotMovedAside()
    {
        CoreProbeRunner probe;
        writeAll(probe.dataDir() + "/tallybird.db", {});
        const ProbeRun run = probe.run({kInit});
        QCOMPARE(run.single(1), QByteArray(1, '\0'));
        QVERIFY(asideFiles(probe.dataDir()).isEmpty());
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
