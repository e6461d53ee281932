// The history on disk: it survives a restart of the core, and a core killed (SIGKILL) in the
// middle of a burst of inserts leaves a sound database holding every insert it answered.

#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

namespace {

QStringList runProbe(const QStringList &args)
{
    QProcess p;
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
};

QTEST_GUILESS_MAIN(CoreHistoryDurabilityTest)
#include "tst_core_history_durability.moc"
