// The sync credentials at rest: sealed under a device key that a real Secret Service keeps
// (gnome-keyring on a private session bus this test starts and stops), or, without one, an
// owner-only file; credentials an older version kept in the clear are moved out at start and
// leave no byte behind in the database, its WAL or any other file of the data folder.

// libsecret (GLib) first: Qt's keyword macros would clash with its headers.
#include <libsecret/secret.h>

#include "core_app.h"
#include "database.h"
#include "secret_vault.h"
#include "settings_store.h"
#include "statement.h"
#include "sync_settings.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

using namespace tallybird;
using namespace tallybird::core;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "pw-Quetzal-7731-clear";
const std::string kAccess = "at-Marmoset-5512-clear";
const std::string kRefresh = "rt-Pangolin-9048-clear";

// A session bus of our own (no service activation) with gnome-keyring's Secret Service on it,
// its login keyring created and unlocked with a password given on stdin. Both are stopped by
// their process ids when this goes away, whatever the test's outcome.
class KeyringSession
{
public:
    ~KeyringSession() { stop(); }

    // Empty when both run; else why not. `locked`: the login keyring exists (made by a first
    // run that unlocked it) but this run is not given its password, and no prompt can ask.
    QString start(const QString &root, bool locked = false)
    {
        const QString config = root + "/bus.conf";
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return "cannot write the bus configuration";
        f.write(QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig><type>session</type>"
                    "<listen>unix:path=%1/bus.socket</listen><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                    "<allow own=\"*\"/></policy></busconfig>")
                    .arg(root)
                    .toUtf8());
        f.close();
        m_bus.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!m_bus.waitForStarted(5000))
            return "dbus-daemon does not start: " + m_bus.errorString();
        for (int i = 0; i < 50 && !m_bus.canReadLine(); ++i)
            m_bus.waitForReadyRead(100);
        address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (address.isEmpty())
            return "dbus-daemon printed no address";
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        m_env.insert("XDG_DATA_HOME", root + "/keyrings-home");
        if (const QString why = startKeyring(true); !why.isEmpty() || !locked)
            return why;
        stopProcess(m_keyring);
        for (int i = 0; i < 100 && secretServiceOnBus(); ++i)
            QTest::qWait(50);
        return startKeyring(false);
    }

    void stop()
    {
        stopProcess(m_keyring);
        stopProcess(m_bus);
    }

    QString address;

private:
    QString startKeyring(bool unlock)
    {
        m_keyring.setProcessEnvironment(m_env);
        QStringList args{"--foreground", "--components=secrets"};
        if (unlock)
            args << "--unlock";
        m_keyring.start("gnome-keyring-daemon", args);
        if (!m_keyring.waitForStarted(5000))
            return "gnome-keyring-daemon does not start: " + m_keyring.errorString();
        if (unlock)
            m_keyring.write("unlock-password");
        m_keyring.closeWriteChannel();
        for (int i = 0; i < 100; ++i) {
            if (secretServiceOnBus())
                return {};
            if (m_keyring.state() == QProcess::NotRunning)
                return "gnome-keyring-daemon ended: " + QString::fromUtf8(m_keyring.readAllStandardError());
            QTest::qWait(100);
        }
        return "the Secret Service never appeared on the bus";
    }

    bool secretServiceOnBus()
    {
        QProcess ask;
        ask.setProcessEnvironment(m_env);
        ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        ask.waitForFinished(5000);
        return ask.readAllStandardOutput().contains("boolean true");
    }

    static void stopProcess(QProcess &p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    QProcessEnvironment m_env;
    QProcess m_bus;
    QProcess m_keyring;
};

const SecretSchema *deviceKeySchema()
{
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = "app.tallybird.DeviceKey";
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"dataDir", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

// The device key of `dir` as the keyring has it; nullopt when it has none.
std::optional<std::string> keyInKeyring(const fs::path &dir)
{
    GError *error = nullptr;
    gchar *found = secret_password_lookup_sync(deviceKeySchema(), nullptr, &error, "application", "tallybird",
                                               "dataDir", dir.c_str(), nullptr);
    if (error) {
        qWarning("keyring lookup failed: %s", error->message);
        g_error_free(error);
        return std::nullopt;
    }
    if (!found)
        return std::nullopt;
    std::string key(found);
    secret_password_free(found);
    return key;
}

// Every file under `dir` (the database, its WAL and shared memory, the key file, the lock) that
// holds one of `needles`, with the needle found.
QStringList filesHolding(const fs::path &dir, const std::vector<std::string> &needles)
{
    QStringList hits;
    QDirIterator it(QString::fromStdString(dir.string()), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        for (const std::string &n : needles)
            if (bytes.contains(QByteArray::fromStdString(n)))
                hits << f.fileName() + ": " + QString::fromStdString(n);
    }
    return hits;
}

void execSql(sqlite3 *db, const std::string &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString what = QString::fromUtf8(message ? message : "?");
        sqlite3_free(message);
        QFAIL(qPrintable(what));
    }
}

// What an older version left behind: the WebDAV configuration with its password and tokens as
// clear text, and copies of the password in pages that were freed since.
void writeClearCredentials(const fs::path &dbFile)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(dbFile.c_str(), &db), SQLITE_OK);
    execSql(db, "PRAGMA secure_delete = OFF;");
    std::string filler;
    for (int i = 0; i < 400; ++i)
        filler += kPassword + " ";
    execSql(db, "INSERT INTO settings(key, value) VALUES ('scratch', '" + filler + "');");
    execSql(db, "DELETE FROM settings WHERE key = 'scratch';");
    execSql(db, "INSERT OR REPLACE INTO settings(key, value) VALUES "
                "('cloud.provider', 'webdav'), ('cloud.endpoint', 'http://127.0.0.1:9/dav'), "
                "('cloud.username', 'alice'), ('cloud.password', '" + kPassword + "'), "
                "('cloud.accessToken', '" + kAccess + "'), ('cloud.refreshToken', '" + kRefresh + "');");
    sqlite3_close(db);
}

std::string typeOf(Database &db, const char *key)
{
    return db.withSession([&](const Database::Session &s) {
        Statement st = s.prepare("SELECT typeof(value) FROM settings WHERE key = ?1");
        st.bindText(1, key);
        return st.step() ? st.columnText(0) : std::string("missing");
    });
}

} // namespace

class TstSecretVault : public QObject
{
    Q_OBJECT

    QString m_root;
    KeyringSession m_keyring;
    QString m_keyringMissing; // why there is no keyring session; empty when it runs
    int m_n = 0;

    fs::path freshDir(const char *name)
    {
        const QString path = m_root + "/" + QString::number(++m_n) + "-" + name;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path.toStdString();
    }
    // The keyring is reachable (or not) the way the core finds it: through the session bus
    // address; the private runtime folder has no user bus.
    bool useKeyring(bool on)
    {
        if (!on) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            return true;
        }
        if (!m_keyringMissing.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_keyring.address.toUtf8());
        return true;
    }

private slots:
    void initTestCase()
    {
        m_root = test::isolateEnvironment();
        const QString runtime = m_root + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("TALLYBIRD_KEYRING_WAIT_MS", "10000");
        m_keyringMissing = m_keyring.start(m_root);
        if (!m_keyringMissing.isEmpty())
            qWarning("no Secret Service for the keyring cases: %s", qPrintable(m_keyringMissing));
    }

    void cleanupTestCase() { m_keyring.stop(); }

    // Kept by the keyring: no key file, one key per data folder, and a value opens only with
    // its own folder's key and under its own setting's name.
    void keyringKeepsOneKeyPerDataFolder()
    {
        if (!useKeyring(true))
            QSKIP(qPrintable(m_keyringMissing));
        const fs::path one = freshDir("one");
        const fs::path two = freshDir("two");
        wire::Bytes sealed;
        {
            SecretVault vault(one);
            QVERIFY(vault.keyPlace() == SecretVault::KeyPlace::notOpened);
            QVERIFY(!keyInKeyring(one)); // nothing is asked of the keyring before a secret is
            sealed = vault.seal("cloud.password", kPassword);
            QVERIFY(vault.protectedByKeyring());
        }
        QVERIFY(!fs::exists(one / SecretVault::kKeyFileName));
        const std::optional<std::string> key = keyInKeyring(one);
        QVERIFY(key);
        QVERIFY(!QByteArray::fromStdString(std::string(sealed.begin(), sealed.end()))
                     .contains(QByteArray::fromStdString(kPassword)));

        QCOMPARE(SecretVault(one).open("cloud.password", sealed), kPassword); // the key was kept

        SecretVault other(two);
        other.seal("cloud.password", "x");
        QVERIFY(keyInKeyring(two) && *keyInKeyring(two) != *key);
        struct Case
        {
            const char *what;
            SecretVault *vault;
            const char *name;
            wire::Bytes value;
        };
        SecretVault own(one);
        wire::Bytes flipped = sealed;
        flipped.back() ^= 1;
        for (const Case &c : {Case{"another folder's key", &other, "cloud.password", sealed},
                              Case{"another setting's name", &own, "cloud.refreshToken", sealed},
                              Case{"a changed byte", &own, "cloud.password", flipped},
                              Case{"not a sealed value", &own, "cloud.accessToken", wire::Bytes{'a', 'b'}}}) {
            try {
                c.vault->open(c.name, c.value);
                QFAIL(c.what);
            } catch (const core::SecretError &e) {
                QVERIFY2(std::string(e.what()).find(c.name) != std::string::npos, c.what);
            }
        }
    }

    // Without a keyring the key is an owner-only file of our own; a link in its place is
    // refused; when a keyring turns up the key moves into it and what it sealed still opens.
    void withoutKeyringTheKeyIsAnOwnerOnlyFile()
    {
        useKeyring(false);
        const fs::path dir = freshDir("file");
        const fs::path file = dir / SecretVault::kKeyFileName;
        wire::Bytes sealed;
        {
            SecretVault vault(dir);
            sealed = vault.seal("cloud.accessToken", kAccess);
            QVERIFY(!vault.protectedByKeyring());
        }
        struct stat st{};
        QCOMPARE(::lstat(file.c_str(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(std::uintmax_t(fs::file_size(file)), std::uintmax_t(SecretVault::kKeySize));
        QCOMPARE(SecretVault(dir).open("cloud.accessToken", sealed), kAccess);

        const fs::path linked = freshDir("linked");
        fs::create_symlink(file, linked / SecretVault::kKeyFileName);
        QVERIFY_THROWS_EXCEPTION(core::SecretError, SecretVault(linked).seal("cloud.password", "x"));

        if (!useKeyring(true))
            QSKIP(qPrintable(m_keyringMissing));
        SecretVault vault(dir);
        QCOMPARE(vault.open("cloud.accessToken", sealed), kAccess);
        QVERIFY(vault.protectedByKeyring());
        QVERIFY(!fs::exists(file));
        QVERIFY(keyInKeyring(dir));
    }

    void clearCredentialsAreMovedAtStart_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::newRow("keyring") << true;
        QTest::newRow("no keyring") << false;
    }
    // A database written with clear credentials: after the next start none of their bytes is
    // in any file of the data folder (free pages and the WAL included), they still load, and
    // the state says whether a keyring protects them. A start without sync configured
    // touches no key at all.
    void clearCredentialsAreMovedAtStart()
    {
        QFETCH(bool, keyring);
        if (!useKeyring(keyring))
            QSKIP(qPrintable(m_keyringMissing));
        const fs::path dir = freshDir("migrate");
        qputenv("TALLYBIRD_DATA_DIR", QByteArray::fromStdString(dir.string()));
        {
            CoreApp app;
            app.initApp();
            QVERIFY(!app.cloudSyncState().secretsUnprotected);
            app.close();
        }
        QVERIFY(!fs::exists(dir / SecretVault::kKeyFileName));
        QVERIFY(!keyInKeyring(dir));

        writeClearCredentials(dir / "tallybird.db");
        QVERIFY(!filesHolding(dir, {kPassword, kAccess, kRefresh}).isEmpty()); // the fixture shows the fault
        {
            CoreApp app;
            app.initApp();
            QCOMPARE(app.cloudSyncState().secretsUnprotected, !keyring);
            QCOMPARE(filesHolding(dir, {kPassword, kAccess, kRefresh}), QStringList());
            app.shutdownCloudSync();
            app.close();
        }
        QCOMPARE(filesHolding(dir, {kPassword, kAccess, kRefresh}), QStringList());
        QCOMPARE(fs::exists(dir / SecretVault::kKeyFileName), !keyring);

        auto db = Database::open(dir / "tallybird.db", {});
        for (const char *key : sync::SyncSettings::kSecretKeys)
            QCOMPARE(typeOf(*db, key), std::string("blob"));
        SecretVault vault(dir);
        sync::SyncSettings settings(*db, vault);
        const std::optional<CloudSyncConfig> config = settings.load();
        QVERIFY(config);
        QCOMPARE(config->password, kPassword);
        QCOMPARE(config->username, std::string("alice"));
        QCOMPARE(settings.text(sync::SyncSettings::kRefreshToken), std::string()); // sealed, not text

        // Saved again (new tokens, as after a sign-in): sealed too, nothing in the clear.
        settings.store(*config, sync::OAuthTokens{kAccess + "-2", kRefresh + "-2", 1});
        QCOMPARE(filesHolding(dir, {kPassword, kAccess, kRefresh}), QStringList());
        QCOMPARE(typeOf(*db, sync::SyncSettings::kPassword), std::string("blob"));
        QCOMPARE(settings.load()->password, kPassword);
    }

    // A keyring that is there but locked, with nobody to unlock it, is never replaced by the
    // file: saving the configuration fails, saying so, and no key file appears.
    void aLockedKeyringIsNeverReplacedByTheFile()
    {
        const QString root = m_root + "/locked-session";
        QDir().mkpath(root);
        KeyringSession locked;
        if (const QString why = locked.start(root, true); !why.isEmpty())
            QSKIP(qPrintable(why));
        const fs::path dir = freshDir("locked");
        // Another process: this one's libsecret is bound to the first session bus.
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", locked.address);
        env.insert("TALLYBIRD_DATA_DIR", QString::fromStdString(dir.string()));
        env.insert("TALLYBIRD_KEYRING_WAIT_MS", "3000");
        host.setProcessEnvironment(env);
        host.start(SYNC_HOST, {});
        QVERIFY(host.waitForStarted(5000));
        host.write("save http://127.0.0.1:9/dav alice secret-pass 5\nshutdown\n");
        host.closeWriteChannel();
        const bool ended = host.waitForFinished(30000);
        if (!ended) {
            host.kill();
            host.waitForFinished(5000);
        }
        QVERIFY(ended);
        const QString out = QString::fromUtf8(host.readAllStandardOutput());
        QVERIFY2(out.contains("connected=0") && out.contains("error=the keyring") && out.contains("locked"),
                 qPrintable(out));
        QVERIFY(!fs::exists(dir / SecretVault::kKeyFileName));
    }

    // Credentials sealed under a key this device no longer has: the start says the saved
    // credentials must be entered again and names the setting; nothing syncs, nothing is lost.
    void credentialsUnderAnotherKeyMustBeEnteredAgain()
    {
        useKeyring(false);
        const fs::path dir = freshDir("rekeyed");
        qputenv("TALLYBIRD_DATA_DIR", QByteArray::fromStdString(dir.string()));
        {
            CoreApp app;
            app.initApp();
            app.close();
        }
        writeClearCredentials(dir / "tallybird.db");
        {
            CoreApp app;
            app.initApp();
            app.shutdownCloudSync();
            app.close();
        }
        QFile key(QString::fromStdString((dir / SecretVault::kKeyFileName).string()));
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(QByteArray(int(SecretVault::kKeySize), '\x5a'));
        key.close();

        CoreApp app;
        app.initApp();
        const CloudSyncState state = app.cloudSyncState();
        QVERIFY(!state.connected);
        QVERIFY2(state.lastError.find("cloud.password") != std::string::npos, state.lastError.c_str());
        QVERIFY2(state.lastError.find("enter") != std::string::npos, state.lastError.c_str());
        app.close();
        auto db = Database::open(dir / "tallybird.db", {});
        QCOMPARE(typeOf(*db, sync::SyncSettings::kPassword), std::string("blob"));
    }
};

QTEST_GUILESS_MAIN(TstSecretVault)
#include "tst_secret_vault.moc"
