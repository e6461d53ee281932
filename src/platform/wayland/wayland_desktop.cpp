/*
 * Watches the compositor's windows, moves the focus between them and types the paste key chord
 * through a virtual keyboard. The constructor connects and binds what the compositor offers; from
 * then on the listeners update one table of windows, but only while sync() runs, so methods that
 * need current data sync first. A paste picks its chord from the target's app id, sets up the
 * keyboard on first use and sends the keys. Where the compositor lists no windows, kPreviousWindow
 * stands for the target and the focus is left to the compositor.
 */
#include "wayland_desktop.h"

#include "terminal_window_classes.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <vector>
#include <unistd.h>

namespace tallybird::platform {

struct WaylandDesktop::Impl
{
    struct Toplevel
    {
        NativeWindow id = 0;
        QString appId;
        QString title;
        bool activated = false;
        bool everActivated = false; // since the compositor listed it, i.e. since its map
        bool closed = false;
    };

    QString ownAppId;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_foreign_toplevel_manager_v1 *toplevelManager = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboardManager = nullptr;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    std::map<zwlr_foreign_toplevel_handle_v1 *, Toplevel> toplevels;
    NativeWindow nextId = 2; // 1 is kPreviousWindow

    // The keymap the virtual keyboard types with, and the keys of the paste chords.
    xkb_context *xkb = nullptr;
    xkb_keymap *keymap = nullptr;
    uint32_t keyV = 0, keyInsert = 0, keyControl = 0, keyShift = 0; // evdev codes
    uint32_t maskControl = 0, maskShift = 0;

    // Wayland objects are destroyed before the disconnect, which frees the connection they belong
    // to. The null tests cover a constructor that stopped early and globals the compositor did not
    // offer.
    ~Impl()
    {
        for (auto &[handle, t] : toplevels)
            zwlr_foreign_toplevel_handle_v1_destroy(handle);
        if (keyboard)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (keyboardManager)
            zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (toplevelManager)
            zwlr_foreign_toplevel_manager_v1_destroy(toplevelManager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
        if (keymap)
            xkb_keymap_unref(keymap);
        if (xkb)
            xkb_context_unref(xkb);
    }

    // Sends pending requests, waits until the compositor has handled them and runs the listeners
    // for the events received. Nothing else here dispatches events, so the window table changes
    // only inside this call. False without a display or after a connection error.
    bool sync() { return display && wl_display_roundtrip(display) >= 0; }

    // The pointer stays good until a sync() in which onClosed erases the entry, so it must not be
    // kept across one.
    Toplevel *find(NativeWindow id)
    {
        for (auto &[handle, t] : toplevels)
            if (t.id == id && !t.closed)
                return &t;
        return nullptr;
    }
    zwlr_foreign_toplevel_handle_v1 *handleOf(NativeWindow id)
    {
        for (auto &[handle, t] : toplevels)
            if (t.id == id && !t.closed)
                return handle;
        return nullptr;
    }

    // Our toplevel titled `title`, else our only one; null when there is none (or several).
    zwlr_foreign_toplevel_handle_v1 *ownWindow(const QString &title)
    {
        zwlr_foreign_toplevel_handle_v1 *only = nullptr;
        int own = 0;
        for (auto &[handle, t] : toplevels) {
            if (t.closed || t.appId != ownAppId)
                continue;
            if (t.title == title)
                return handle;
            ++own;
            only = handle;
        }
        // With own windows "A" and "B", asking for "B" has returned above, while "C" ends here
        // with a count of 2 and gives null. With "A" alone, asking for "C" gives "A".
        return own == 1 ? only : nullptr;
    }

    QString prepareKeyboard();
    // Needs `keyboard` to be set, so prepareKeyboard() comes first. The timestamp is monotonic
    // milliseconds cut to 32 bits.
    void key(uint32_t code, bool pressed)
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        zwp_virtual_keyboard_v1_key(
            keyboard, uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
            code, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
};

namespace {

using Impl = WaylandDesktop::Impl;

void onTitle(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *title)
{
    auto *m = static_cast<Impl *>(data);
    m->toplevels[handle].title = QString::fromUtf8(title);
}
void onAppId(void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId)
{
    auto *m = static_cast<Impl *>(data);
    m->toplevels[handle].appId = QString::fromUtf8(appId);
}
void onOutputEnter(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}
void onOutputLeave(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}
// Each event carries the full set of states, so a missing ACTIVATED clears `activated`. For
// example, {maximized, activated} sets both flags, and a later {maximized} clears only
// `activated`, while everActivated stays true.
void onState(void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *states)
{
    auto *m = static_cast<Impl *>(data);
    bool activated = false;
    const auto *s = static_cast<const uint32_t *>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
        activated = activated || s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    Impl::Toplevel &t = m->toplevels[handle];
    t.activated = activated;
    t.everActivated = t.everActivated || activated;
}
void onDone(void *, zwlr_foreign_toplevel_handle_v1 *) {}
// The compositor sends nothing more for this handle. Erasing the entry keeps ~Impl from destroying
// the handle a second time and makes find() and handleOf() answer null for its id.
void onClosed(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *m = static_cast<Impl *>(data);
    m->toplevels.erase(handle);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
void onParent(void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {}

const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};

void onToplevel(void *data, zwlr_foreign_toplevel_manager_v1 *,
                zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *m = static_cast<Impl *>(data);
    // Ids count up from 2 and are not given out twice, so the id of a closed window finds nothing
    // rather than a newer window.
    m->toplevels[handle].id = m->nextId++;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, m);
}
// Clearing the pointer makes tracksWindows() false and keeps ~Impl from destroying the manager
// again.
void onFinished(void *data, zwlr_foreign_toplevel_manager_v1 *manager)
{
    auto *m = static_cast<Impl *>(data);
    if (m->toplevelManager == manager)
        m->toplevelManager = nullptr;
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

// Only the first global of each kind is bound. For the seat and the toplevel manager the version
// is the lower of the offered one and the one used here, because binding above the offer is a
// protocol error: a seat offered at 7 is bound at 2, one at 1 stays at 1.
void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
              uint32_t version)
{
    auto *m = static_cast<Impl *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !m->seat) {
        m->seat = static_cast<wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min<uint32_t>(version, 2)));
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
               !m->toplevelManager) {
        m->toplevelManager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(wl_registry_bind(
            registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<uint32_t>(version, 3)));
        zwlr_foreign_toplevel_manager_v1_add_listener(m->toplevelManager, &kManagerListener, m);
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               !m->keyboardManager) {
        m->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}
void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// The evdev code of the first key that types `keysym` at the first level of layout 0.
uint32_t keyFor(xkb_keymap *keymap, xkb_keysym_t keysym)
{
    // XKB keycodes are evdev codes plus 8, hence the subtraction: a "v" found at keycode 55 gives
    // 47.
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap); ++k) {
        const xkb_keysym_t *syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, k, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == keysym)
                return k - 8;
    }
    return 0;
}

} // namespace

// Compiles the layout, looks up the chord keys and passes the keymap to the compositor as a file
// descriptor. Returns an empty string when ready, else the reason. Once `keyboard` is set, later
// calls return at once.
QString Impl::prepareKeyboard()
{
    if (keyboard)
        return {};
    if (!keyboardManager || !seat)
        return QStringLiteral("The compositor offers no virtual keyboard to type the paste with.");
    // The keymap of the environment's layout (XKB_DEFAULT_LAYOUT etc., else us): apps match
    // Ctrl+V by keysym, so the key that types "v" in it is what counts.
    xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    keymap = xkb ? xkb_keymap_new_from_names(xkb, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!keymap)
        return QStringLiteral("The keyboard layout for the paste could not be compiled.");
    keyV = keyFor(keymap, XKB_KEY_v);
    keyInsert = keyFor(keymap, XKB_KEY_Insert); // xterm and rxvt only: checked on use
    keyControl = keyFor(keymap, XKB_KEY_Control_L);
    keyShift = keyFor(keymap, XKB_KEY_Shift_L);
    const xkb_mod_index_t ctrl = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    if (!keyV || !keyControl || !keyShift || ctrl == XKB_MOD_INVALID || shift == XKB_MOD_INVALID)
        return QStringLiteral("The keyboard layout has no key for the paste chord.");
    // Turns a modifier index into its bit. With Shift at index 0 and Control at index 2 the masks
    // are 1 and 4, and both held together are 5.
    maskControl = 1u << ctrl;
    maskShift = 1u << shift;

    char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text)
        return QStringLiteral("The keyboard layout for the paste could not be written.");
    // The terminating zero counts, as the format is a zero-terminated string: 100 characters of
    // keymap make a size of 101.
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("tallybird-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && ::ftruncate(fd, off_t(size)) == 0;
    if (written) {
        // The mapping must be shared: with a private one the text would stay in this process and
        // the compositor would read zeros.
        void *map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        written = map != MAP_FAILED;
        if (written) {
            std::memcpy(map, text, size);
            ::munmap(map, size);
        }
    }
    std::free(text);
    if (!written) {
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("The keyboard layout for the paste could not be handed over.");
    }
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
    // The keymap has to be set before the first key, or the compositor rejects the key. libwayland
    // duplicates the descriptor when it queues the request, so ours can be closed straight away.
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    ::close(fd);
    if (!sync())
        return QStringLiteral("The Wayland connection was lost.");
    return {};
}

WaylandDesktop::WaylandDesktop(QString ownAppId) : m(std::make_unique<Impl>())
{
    if (ownAppId.isEmpty()) {
        // What Qt's Wayland platform names our windows.
        ownAppId = QGuiApplication::desktopFileName();
        if (ownAppId.isEmpty())
            ownAppId = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
    }
    m->ownAppId = ownAppId;
    m->display = wl_display_connect(nullptr);
    if (!m->display)
        return;
    m->registry = wl_display_get_registry(m->display);
    wl_registry_add_listener(m->registry, &kRegistryListener, m.get());
    // The first round trip announces the globals and onGlobal binds them; events of the newly
    // bound manager can only arrive with the second.
    m->sync();
    m->sync(); // the toplevels and their states
}

WaylandDesktop::~WaylandDesktop() = default;

bool WaylandDesktop::tracksWindows() const { return m->toplevelManager != nullptr; }
bool WaylandDesktop::canType() const { return m->keyboardManager != nullptr && m->seat; }

// Answers a window id; 0 when nothing is focused, when our own window is, or when the connection
// is lost; and kPreviousWindow when the compositor does not list windows.
NativeWindow WaylandDesktop::focusedWindow()
{
    if (!m->sync())
        return 0;
    if (!m->toplevelManager)
        return kPreviousWindow;
    for (const auto &[handle, t] : m->toplevels)
        if (t.activated && !t.closed)
            return t.appId == m->ownAppId ? 0 : t.id;
    return 0;
}

QString WaylandDesktop::activate(NativeWindow window)
{
    if (!m->display)
        return QStringLiteral("No Wayland connection.");
    if (window == kPreviousWindow && !m->toplevelManager)
        return {}; // the focus came back when our window hid
    m->sync();
    zwlr_foreign_toplevel_handle_v1 *handle = m->handleOf(window);
    if (!handle || !m->seat)
        return QStringLiteral("The window is gone.");
    zwlr_foreign_toplevel_handle_v1_activate(handle, m->seat);
    // Sends the request without waiting, so an empty answer means it was sent, not that the focus
    // has moved.
    wl_display_flush(m->display);
    return {};
}

bool WaylandDesktop::exists(NativeWindow window)
{
    // Without a window list kPreviousWindow counts as existing while there is a display. With one,
    // it matches no entry, since ids start at 2.
    if (window == kPreviousWindow && !m->toplevelManager)
        return m->display != nullptr;
    return m->sync() && m->find(window) != nullptr;
}

QString WaylandDesktop::appId(NativeWindow window)
{
    // There is no sync() here: the answer comes from the state of the last one, and an unknown id
    // gives an empty string.
    const Impl::Toplevel *t = m->find(window);
    return t ? t->appId : QString();
}

bool WaylandDesktop::ownWindowListed(const QString &title)
{
    return m->toplevelManager && m->sync() && m->ownWindow(title) != nullptr;
}

QString WaylandDesktop::activateOwnWindow(const QString &title, bool justMapped)
{
    if (!m->display)
        return QStringLiteral("No Wayland connection.");
    if (!m->toplevelManager || !m->seat)
        return QStringLiteral("The compositor lets no program hand the focus to a window.");
    if (!m->sync())
        return QStringLiteral("The Wayland connection was lost.");
    zwlr_foreign_toplevel_handle_v1 *handle = m->ownWindow(title);
    if (!handle)
        return QStringLiteral("The compositor does not list our window.");
    // A window active now needs no request. One with `activated` false and everActivated true gets
    // none if justMapped is true, but gets one if it is false. One that never had the focus gets a
    // request either way.
    const Impl::Toplevel &t = m->toplevels[handle];
    // A window that had the focus since its map got what it was shown for; where the focus is
    // now, the user put it, and it stays there.
    if (!t.activated && !(justMapped && t.everActivated)) {
        zwlr_foreign_toplevel_handle_v1_activate(handle, m->seat);
        wl_display_flush(m->display);
    }
    return {};
}

TerminalPaste WaylandDesktop::terminalPasteOf(NativeWindow target)
{
    const QString id = appId(target);
    return id.isEmpty() ? TerminalPaste::none : terminalPasteForAppId(id);
}

// The target only selects the chord. The keys go to whatever window has the focus, so the caller
// must have activated the target before.
QString WaylandDesktop::sendPaste(NativeWindow target)
{
    if (!m->display)
        return QStringLiteral("No Wayland connection.");
    if (const QString error = m->prepareKeyboard(); !error.isEmpty())
        return error;
    // A terminal hands Ctrl+V to its program as the control character ^V, so terminals get
    // their own paste key, chosen by app id. An X11 terminal under XWayland is listed by its
    // class: xterm and rxvt bind nothing to the clipboard and paste the primary selection on
    // Shift+Insert, which the caller has filled (see routeFor).
    std::vector<uint32_t> modifiers;
    uint32_t key = m->keyV;
    uint32_t mask = 0;
    switch (terminalPasteOf(target)) {
    case TerminalPaste::none:
        modifiers = {m->keyControl};
        mask = m->maskControl;
        break;
    case TerminalPaste::controlShiftV:
        modifiers = {m->keyControl, m->keyShift};
        mask = m->maskControl | m->maskShift;
        break;
    case TerminalPaste::shiftInsert:
        // Checked before the first key goes out, so this failure leaves no modifier pressed.
        if (!m->keyInsert)
            return QStringLiteral("The keyboard layout has no Insert key; nothing was typed.");
        modifiers = {m->keyShift};
        mask = m->maskShift;
        key = m->keyInsert;
        break;
    }
    // wlroots does not derive modifiers from a virtual keyboard's keys: they are sent
    // explicitly around the key.
    for (uint32_t modifier : modifiers)
        m->key(modifier, true);
    // For controlShiftV the sequence is: Control down, Shift down, this mask with both bits, v
    // down, v up, Shift up, Control up, mask 0. The last argument, group 0, is the layout keyFor()
    // searched.
    zwp_virtual_keyboard_v1_modifiers(m->keyboard, mask, 0, 0, 0);
    m->key(key, true);
    m->key(key, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        m->key(*it, false);
    // Without this the compositor would go on treating the modifiers as held, as it takes them
    // from these requests.
    zwp_virtual_keyboard_v1_modifiers(m->keyboard, 0, 0, 0, 0);
    // Waits until the compositor has handled the whole chord; success does not show that the
    // target pasted anything.
    if (!m->sync())
        return QStringLiteral("The Wayland connection was lost while pasting.");
    return {};
}

PasteRoute WaylandDesktop::routeFor(NativeWindow target)
{
    // Uses the same lookup as sendPaste(), so that route and chord agree. none gives {false,
    // false}, controlShiftV {true, false} and shiftInsert {true, true}.
    const TerminalPaste paste = terminalPasteOf(target);
    return {paste != TerminalPaste::none, paste == TerminalPaste::shiftInsert};
}

} // namespace tallybird::platform
