// The device key in the Secret Service, through libsecret.

#include "os_keyring.h"

#include "logger.h"
#include "secret_vault.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace tallybird::core::os_keyring {

namespace {

constexpr const char *kLog = "core.vault";
constexpr const char *kSecretsName = "org.freedesktop.secrets";
constexpr const char *kAppName = "tallybird";

// Built once on first use and kept for the life of the process, so the pointer given to libsecret
// stays valid. load() and store() must pass the same two attribute names, "application" and
// "dataDir", that are declared here.
const SecretSchema *schema()
{
    static const SecretSchema s = [] {
        // Value initialization leaves the remaining attribute names null, and the first null name
        // ends the list for libsecret.
        SecretSchema x{};
        x.name = "app.tallybird.DeviceKey";
        // Without SECRET_SCHEMA_DONT_MATCH_NAME, lookups match the schema name as well as the
        // attributes, so a changed name would no longer find keys already stored.
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0].name = "application";
        x.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        x.attributes[1].name = "dataDir";
        x.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return x;
    }();
    return &s;
}

// The session bus as GLib finds it: the environment's address, else the user bus socket.
std::optional<std::string> sessionBusAddress()
{
    if (const char *env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env)
        return std::string(env);
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        const fs::path socket = fs::path(runtime) / "bus";
        // The error_code overload keeps a missing or unreadable path from throwing; it then does
        // not count as a socket and no address is returned.
        if (fs::is_socket(fs::status(socket, ec))) {
            // D-Bus addresses give some characters a meaning of their own, so the path is escaped.
            // With XDG_RUNTIME_DIR=/run/user/1000 the result is unix:path=/run/user/1000/bus.
            gchar *escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

// Owns the GError a GLib call may fill in, so that it is freed on every way out, including the
// throws in load() and store().
struct ErrorHolder
{
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

// Runs `call` with a cancellable that is cancelled when `wait` passes first; answers whether
// that happened.
template <class F> bool withDeadline(std::chrono::milliseconds wait, F call)
{
    GCancellable *cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool fired = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so a call that finishes before this thread gets
        // here ends it at once. False means the time passed with done still unset.
        if (!cv.wait_for(lock, wait, [&] { return done; })) {
            fired = true;
            g_cancellable_cancel(cancellable);
        }
    });
    call(cancellable);
    {
        // Setting done under the mutex keeps the watchdog from missing it between its check and
        // its sleep.
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_all();
    // Joining first makes it certain that nobody still uses the cancellable when it is released,
    // and that fired can be read without the lock.
    watchdog.join();
    g_object_unref(cancellable);
    return fired;
}

// Rounds up, so a short wait is not reported as 0 s: 1500 ms gives (1500 + 999) / 1000 = 2, and
// 25000 ms gives 25.
std::string seconds(std::chrono::milliseconds wait)
{
    return std::to_string((wait.count() + 999) / 1000) + " s";
}

} // namespace

bool available()
{
    const std::optional<std::string> address = sessionBusAddress();
    if (!address)
        return false;
    bool answer = false;
    // One five-second limit covers connecting and both queries together. The result is ignored
    // because answer stays false unless a reply has set it.
    withDeadline(std::chrono::seconds(5), [&](GCancellable *cancellable) {
        ErrorHolder err;
        // A private connection rather than GLib's shared one, so closing it below does not disturb
        // other users of the bus in this process.
        GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &err.error);
        if (!bus) {
            logInfo(kLog, "no session bus answers (" + err.message() + ")");
            return;
        }
        GVariant *owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
            nullptr);
        if (owned) {
            gboolean has = FALSE;
            g_variant_get(owned, "(b)", &has);
            g_variant_unref(owned);
            answer = has;
        }
        // A service that is not running yet can still be started by the bus on demand, so the
        // activatable names are asked for too.
        if (!answer) {
            GVariant *names = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
                nullptr);
            if (names) {
                GVariantIter *iter = nullptr;
                const gchar *name = nullptr;
                g_variant_get(names, "(as)", &iter);
                // The "&s" format lends pointers into names, so the strings are not freed here and
                // must not be used after names is released.
                while (g_variant_iter_loop(iter, "&s", &name))
                    if (g_strcmp0(name, kSecretsName) == 0)
                        answer = true;
                g_variant_iter_free(iter);
                g_variant_unref(names);
            }
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    });
    return answer;
}

std::optional<std::string> load(const fs::path &dataDir, std::chrono::milliseconds wait)
{
    gchar *found = nullptr;
    ErrorHolder err;
    const bool late = withDeadline(wait, [&](GCancellable *cancellable) {
        found = secret_password_lookup_sync(schema(), cancellable, &err.error, "application", kAppName, "dataDir",
                                            dataDir.c_str(), nullptr);
    });
    // Lateness counts only together with an error: a lookup that succeeded just as the deadline
    // passed still gives its value.
    if (err.error && late)
        throw SecretError("the keyring did not answer within " + seconds(wait) +
                          " (is it locked?); the cloud credentials cannot be read until it is unlocked");
    if (err.error)
        throw SecretError("the keyring refused to give the device key: " + err.message());
    // No result and no error means that nothing is stored, which the caller must be able to tell
    // from a refusal.
    if (!found)
        return std::nullopt;
    std::string value(found);
    // Clears the memory before freeing it, which g_free would not do.
    secret_password_free(found);
    return value;
}

void store(const fs::path &dataDir, const std::string &value, std::chrono::milliseconds wait)
{
    ErrorHolder err;
    gboolean stored = FALSE;
    const std::string label = "Tallybird device key (" + dataDir.string() + ")";
    const bool late = withDeadline(wait, [&](GCancellable *cancellable) {
        // An item with the same attributes in the collection is updated, so each data folder keeps
        // one entry. The label is only shown to the user and plays no part in lookups.
        stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                            cancellable, &err.error, "application", kAppName, "dataDir",
                                            dataDir.c_str(), nullptr);
    });
    if (!stored && late)
        throw SecretError("the keyring did not answer within " + seconds(wait) +
                          " (is it locked?); the cloud credentials cannot be saved until it is unlocked");
    if (!stored)
        throw SecretError("the keyring refused to keep the device key: " + err.message());
}

} // namespace tallybird::core::os_keyring
