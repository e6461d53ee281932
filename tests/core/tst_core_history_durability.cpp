// The history on disk: it survives a restart of the core, a core killed (SIGKILL) in the
// middle of a burst of inserts leaves a sound database holding every insert it answered, what
// a clear left to free is freed by later starts, and a database of an earlier schema is
// migrated with everything in it.

#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Runs history_probe; over `dataDir` when given, else over the test's data folder; with the
// core's clock `clockOffsetMs` ahead.
QStringList runProbe(const QStringList &args, const QString &dataDir = {}, qint64 clockOffsetMs = 0)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!dataDir.isEmpty())
        env.insert(QStringLiteral("TALLYBIRD_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("TALLYBIRD_TEST_CLOCK_OFFSET_MS"), QString::number(clockOffsetMs));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(HISTORY_PROBE), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {QStringLiteral("<timeout>")};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class CoreHistoryDurabilityTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { tallybird::test::isolateEnvironment(); }

    void survivesRestart()
    {
        const QStringList added = runProbe({"add", "first", "second", "first", "third"});
        QCOMPARE(added.size(), 4);
        QCOMPARE(added[0], added[2]); // identical content, one id
        const QStringList listed = runProbe({"list"});
        QCOMPARE(listed, (QStringList{"item third", "item first", "item second"}));
    }

    // The age limit counts from each entry's copy time on the core's clock: set, it forgets
    // at once; kept, it applies again at the next start; pinned entries stay; 0 turns it off.
    void retentionByAge()
    {
        QTemporaryDir data;
        constexpr qint64 kDay = 24 * 60 * 60 * 1000;
        QCOMPARE(runProbe({"add", "old", "old pinned"}, data.path()).size(), 2);
        QCOMPARE(runProbe({"pin", "old pinned", "never copied"}, data.path()),
                 (QStringList{"pinned 1", "pinned 0"}));
        QCOMPARE(runProbe({"add", "two days later"}, data.path(), 2 * kDay).size(), 1);

        QCOMPARE(runProbe({"retention", "3"}, data.path(), 4 * kDay),
                 (QStringList{"forgot 1", "retention 3"}));
        QCOMPARE(runProbe({"list"}, data.path(), 4 * kDay),
                 (QStringList{"item two days later", "item old pinned"}));
        // Started again two days on, the kept limit forgets the later copy too.
        QCOMPARE(runProbe({"list"}, data.path(), 6 * kDay), QStringList{"item old pinned"});

        QCOMPARE(runProbe({"add", "fresh"}, data.path(), 6 * kDay).size(), 1);
        QCOMPARE(runProbe({"retention", "0"}, data.path(), 6 * kDay),
                 (QStringList{"forgot 0", "retention 0"}));
        QCOMPARE(runProbe({"list"}, data.path(), 100 * kDay),
                 (QStringList{"item fresh", "item old pinned"}));
    }

    // A clear of many entries leaves their text and data to be freed in the background: the
    // process exits right after it, searches in the next runs never find a cleared entry,
    // and later starts finish the freeing, after which the file is consistent.
    void clearFreedAcrossRestarts()
    {
        QTemporaryDir data;
        QCOMPARE(runProbe({"burst", "900"}, data.path()).size(), 900);
        const QStringList added = runProbe({"add", "kept burst"}, data.path());
        QCOMPARE(added.size(), 1);
        QCOMPARE(runProbe({"pin", "kept burst"}, data.path()), QStringList{"pinned 1"});
        QCOMPARE(runProbe({"clear"}, data.path()), QStringList{"cleared 900"});
        const QString kept = "item " + added[0].mid(3); // "ok ID"
        QCOMPARE(runProbe({"search", "burst", "bu"}, data.path()),
                 (QStringList{"query burst", kept, "query bu", kept}));

        const QByteArray db = QFile::encodeName(data.path() + "/tallybird.db");
        const auto single = [&db](const char *sql) {
            sqlite3 *h = nullptr;
            sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt *st = nullptr;
            QByteArray value;
            if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                value = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
            sqlite3_close(h);
            return value;
        };
        for (int run = 0; run < 20 && single("SELECT count(*) FROM entry_freeing") != "0"; ++run)
            QCOMPARE(runProbe({"list"}, data.path()), QStringList{"item kept burst"});
        QCOMPARE(single("SELECT count(*) FROM entry_freeing"), QByteArray("0"));
        QCOMPARE(single("SELECT count(*) FROM entry_data"), QByteArray("1"));
        QCOMPARE(single("SELECT count(*) FROM entry_text"), QByteArray("1"));
        QCOMPARE(single("PRAGMA integrity_check"), QByteArray("ok"));
        sqlite3 *h = nullptr;
        QCOMPARE(sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_exec(h, "INSERT INTO entry_search(entry_search) VALUES ('integrity-check')",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(h);
    }

    void killedMidBurstLosesNothingAnswered()
    {
        QProcess p;
        p.start(QStringLiteral(HISTORY_PROBE), {"burst", "100000"});
        QVERIFY(p.waitForStarted());
        QStringList answered;
        QByteArray pending;
        while (answered.size() < 300 && p.state() == QProcess::Running) {
            p.waitForReadyRead(1000);
            pending += p.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line.startsWith("ok "))
                    answered << QString::fromLatin1(line.mid(3));
            }
        }
        p.kill(); // SIGKILL, in the middle of the next inserts
        p.waitForFinished();
        QVERIFY2(answered.size() >= 300, "the burst did not get going");

        const QByteArray db = qgetenv("TALLYBIRD_DATA_DIR") + "/tallybird.db";
        sqlite3 *h = nullptr;
        QCOMPARE(sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))), QByteArray("ok"));
        sqlite3_finalize(st);
        QCOMPARE(sqlite3_prepare_v2(h, "SELECT count(*) FROM entries WHERE id = ?1", -1, &st, nullptr),
                 SQLITE_OK);
        for (const QString &id : answered) {
            const QByteArray bytes = id.toLatin1();
            sqlite3_bind_text(st, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            QCOMPARE(sqlite3_step(st), SQLITE_ROW);
            QVERIFY2(sqlite3_column_int(st, 0) == 1, bytes.constData());
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // The full-text index agrees with its table.
        QCOMPARE(sqlite3_exec(h, "INSERT INTO entry_search(entry_search) VALUES ('integrity-check')",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(h);

        // And the core starts on it again.
        QVERIFY(runProbe({"list"}).size() >= 64);
    }

    // A database written by the build before the history's text moved to a table of its own
    // (schema 3: folded text inside `entries`, no kept count) opens with every entry, its
    // order, its search text and the settings intact, and keeps working afterwards.
    void migratesSchema3History()
    {
        QTemporaryDir data;
        QVERIFY(QFile::copy(QStringLiteral(SCHEMA3_DATABASE), data.path() + "/tallybird.db"));
        QVERIFY(QFile::setPermissions(data.path() + "/tallybird.db",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // The ids of the fixture's entries, newest first: a re-copied text, "the quick brown
        // fox", a text with a NUL, "ab", a small PNG, a file list of two paths.
        const QString grusse = "cd834c7220ea5b1426e90433d37717c0", fox = "d6865948ca56d2fc9714f430dc60b5b2",
                      needle = "4d32060c58fbeb4ca11bb2695522f51a", ab = "fd1b66f226ea787bcf9801703588be78",
                      png = "96cc419ad9825f10574914d03e436f16", files = "df0dca8e2265872d43d4a0e4d91e3ac6";
        const auto page = [](const QStringList &lines, const QString &query) {
            QStringList ids;
            const qsizetype at = lines.indexOf("query " + query);
            for (qsizetype i = at + 1; at >= 0 && i < lines.size() && lines[i].startsWith("item "); ++i)
                ids << lines[i].mid(5);
            return ids;
        };

        const QStringList found = runProbe(
            {"search", "", "STRASSE", "ärg", "ab", "a", "pdf NOTES", "after nul", "zz"}, data.path());
        QCOMPARE(page(found, ""), (QStringList{grusse, fox, needle, ab, png, files}));
        QCOMPARE(page(found, "STRASSE"), QStringList{grusse}); // ß folds to ss
        QCOMPARE(page(found, "ärg"), QStringList{grusse});
        QCOMPARE(page(found, "ab"), QStringList{ab});
        QCOMPARE(page(found, "a"), (QStringList{grusse, needle, ab, files}));
        QCOMPARE(page(found, "pdf NOTES"), QStringList{files});
        QCOMPARE(page(found, "after nul"), QStringList{needle});
        QVERIFY(found.contains("query zz"));
        QCOMPARE(page(found, "zz"), QStringList{});

        // The settings came along; lowering the capacity evicts the oldest by the kept count.
        QCOMPARE(runProbe({"capacity", "4"}, data.path()), QStringList{"settings kept text 7 4"});
        QCOMPARE(page(runProbe({"search", ""}, data.path()), ""), (QStringList{grusse, fox, needle, ab}));
        // A new entry and a re-copy after the migration: order, search and eviction agree.
        const QStringList added = runProbe({"add", "fresh", "the quick brown fox"}, data.path());
        QCOMPARE(added.size(), 2);
        QCOMPARE(added[1], "ok " + fox);
        const QString fresh = added[0].mid(3);
        const QStringList after = runProbe({"search", "", "fox", "a"}, data.path());
        QCOMPARE(page(after, ""), (QStringList{fox, fresh, grusse, needle}));
        QCOMPARE(page(after, "fox"), QStringList{fox});
        QCOMPARE(page(after, "a"), (QStringList{grusse, needle}));

        sqlite3 *h = nullptr;
        const QByteArray db = QFile::encodeName(data.path() + "/tallybird.db");
        QCOMPARE(sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const auto single = [h](const char *sql) {
            sqlite3_stmt *st = nullptr;
            QByteArray value;
            if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                value = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
            return value;
        };
        QCOMPARE(single("PRAGMA user_version"), QByteArray("8"));
        // Migrated entries are unpinned and name no application.
        QCOMPARE(single("SELECT count(*) FROM entries WHERE pinned = 0 AND source_app = ''"),
                 QByteArray("4"));
        QCOMPARE(single("SELECT pinned_count FROM history_state"), QByteArray("0"));
        QCOMPARE(single("PRAGMA integrity_check"), QByteArray("ok"));
        QCOMPARE(single("SELECT entry_count = (SELECT count(*) FROM entries) FROM history_state"),
                 QByteArray("1"));
        QCOMPARE(single("SELECT count(*) FROM entry_text"), QByteArray("4"));
        QCOMPARE(sqlite3_exec(h, "INSERT INTO entry_search(entry_search) VALUES ('integrity-check')",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(h);
    }
};

QTEST_GUILESS_MAIN(CoreHistoryDurabilityTest)
#include "tst_core_history_durability.moc"
