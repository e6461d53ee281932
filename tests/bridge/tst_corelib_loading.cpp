// How the app finds and checks the core library, each case in a fresh process: from
// TALLYBIRD_CORE_DIR, from the build folder, by bare name through the loader's search, and
// the failures (missing library, missing export, content-hash mismatch, init twice).

#include "test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The core can be initialized once per process, so no case loads it here. Each one starts the
// probe program with chosen variables and judges it by its printed text and exit code.
class TestCoreLibLoading : public QObject
{
    Q_OBJECT

    struct Result
    {
        int exitCode;
        QString output;
    };

    // Both search variables are removed from the inherited environment before `env` goes in, so a
    // developer's shell cannot decide which library is found. Entries in `env` are added last and
    // therefore win. A program that cannot be started also comes back as the timeout result,
    // because waitForFinished returns false then too.
    Result probe(const QStringList &args, const QMap<QString, QString> &env)
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(QStringLiteral("TALLYBIRD_CORE_DIR"));
        e.remove(QStringLiteral("LD_LIBRARY_PATH"));
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(PROBE_PATH), args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return {-1, QStringLiteral("<timeout>")};
        }
        // An exit code means something only after a normal exit, so a crash is reported as -2.
        // With -1 for a timeout, negative values stay apart from what the program itself returns.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2,
                QString::fromUtf8(p.readAllStandardOutput()).trimmed()};
    }

    QString m_coreDir = QStringLiteral(CORE_DIR);
    // An existing folder without a library in it, used as a core folder where the lookup has to
    // miss.
    QTemporaryDir m_empty;

private slots:
    void initTestCase()
    {
        tallybird::test::isolateEnvironment();
        QVERIFY(m_empty.isValid());
    }

    void loadsFromEnvironmentDirectory()
    {
        const auto r = probe({"init"}, {{"TALLYBIRD_CORE_DIR", m_coreDir}});
        QCOMPARE(r.output, QStringLiteral("OK by open(%1/libtallybird.so)").arg(m_coreDir));
        QCOMPARE(r.exitCode, 0);
    }

    void loadsFromBuildFolderByDefault()
    {
        const auto r = probe({"init"}, {});
        QCOMPARE(r.output, QStringLiteral("OK by open(%1/libtallybird.so)").arg(m_coreDir));
    }

    // The folder variable points at the empty folder and only LD_LIBRARY_PATH leads to the
    // library, so success proves the second attempt ran. The text must still name the path that
    // was tried first.
    void fallsBackToBareName()
    {
        const auto r = probe({"init"}, {{"TALLYBIRD_CORE_DIR", m_empty.path()},
                                        {"LD_LIBRARY_PATH", m_coreDir}});
        QCOMPARE(r.output,
                 QStringLiteral("OK by open(libtallybird.so)(after trying %1/libtallybird.so but "
                                "it does not exist)")
                     .arg(m_empty.path()));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("expectedPart");
        // LD_LIBRARY_PATH is not set in these rows, so the bare name finds nothing either.
        QTest::newRow("missing library")
            << m_empty.path() << "init" << "FAIL Exception: libtallybird.so: cannot open"
            << "No such file";
        QTest::newRow("missing export")
            << QStringLiteral(FAKE_NOEXPORT_DIR) << "init"
            << "FAIL Invalid argument(s): Failed to lookup symbol 'core_init_host_api'"
            << QStringLiteral("The core library was not loaded correctly (by open(%1/"
                              "libtallybird.so))")
                   .arg(QStringLiteral(FAKE_NOEXPORT_DIR));
        QTest::newRow("hash mismatch")
            << QStringLiteral(FAKE_BADHASH_DIR) << "init" << "FAIL Bad state: Content hash mismatch"
            << "must be rebuilt together";
        // The first init prints its OK line and the second one its failure, so the start and the
        // contained part come from different calls.
        QTest::newRow("init twice")
            << m_coreDir << "twice" << "OK by open("
            << "FAIL Bad state: CoreLib must not be initialized twice";
        // An empty expected part is contained in any output, so this row checks only the start.
        QTest::newRow("call before init")
            << m_coreDir << "before"
            << "FAIL Bad state: The core library bridge has not been initialized" << "";
    }

    void failures()
    {
        QFETCH(QString, dir);
        QFETCH(QString, mode);
        QFETCH(QString, expectedStart);
        QFETCH(QString, expectedPart);
        const auto r = probe({mode}, {{"TALLYBIRD_CORE_DIR", dir}});
        QVERIFY2(r.output.startsWith(expectedStart), qPrintable(r.output));
        QVERIFY2(r.output.contains(expectedPart), qPrintable(r.output));
        QVERIFY(r.exitCode >= 0); // no crash, no hang
    }
};

QTEST_GUILESS_MAIN(TestCoreLibLoading)
#include "tst_corelib_loading.moc"
