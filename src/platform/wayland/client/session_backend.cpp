/*
 * Picks the desktop backend for the session from environment variables and, if those leave it
 * open, by asking the compositor. An exact TALLYBIRD_BACKEND value wins, then a missing or empty
 * WAYLAND_DISPLAY means X11, and only after that is a connection opened to look for the protocol.
 * The cached accessor runs this chain once and hands out the stored answer.
 */
#include "session_backend.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tallybird::wayland {

namespace {

void onGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t version)
{
    if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0 && version >= 2)
        *static_cast<bool *>(data) = true;
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

} // namespace

bool compositorOffersDataControl()
{
    // Without this test wl_display_connect(nullptr) would try the default socket wayland-0 when
    // the variable is unset.
    const char *name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        return false;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &offered);
    // The registry announces its globals before it answers the round trip, so `offered` is final
    // on return.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

BackendChoice decideSessionBackend()
{
    const char *forced = std::getenv("TALLYBIRD_BACKEND");
    if (forced && std::strcmp(forced, "wayland") == 0)
        return {SessionBackend::wayland, "forced by TALLYBIRD_BACKEND"};
    if (forced && std::strcmp(forced, "x11") == 0)
        return {SessionBackend::x11, "forced by TALLYBIRD_BACKEND"};
    const char *name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        return {SessionBackend::x11, "no Wayland session"};
    if (compositorOffersDataControl())
        return {SessionBackend::wayland, "the compositor offers data-control"};
    return {SessionBackend::x11, "the compositor does not offer data-control"};
}

const BackendChoice &sessionBackend()
{
    static std::once_flag once;
    static BackendChoice choice;
    std::call_once(once, [] { choice = decideSessionBackend(); });
    return choice;
}

const char *backendName(SessionBackend backend)
{
    return backend == SessionBackend::wayland ? "wayland" : "x11";
}

} // namespace tallybird::wayland
