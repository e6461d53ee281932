/*
 * Chooses the hotkey route for the session and, on X11, grabs keys on the root window. create()
 * goes from usage to keysym to keycode, grabs the key under each lock combination and stores a
 * registration. The socket notifier then runs drainEvents(), which matches key events against the
 * registrations and calls their handlers directly. The lock bits that create() leaves in
 * m_ignoredMask are the ones drainEvents() strips from an event's state, so both must agree on
 * them.
 */
#include "x11_hotkey_grabber.h"

#include "platform_backends.h"
#include "portal_hotkey_grabber.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <set>

namespace tallybird::platform {

namespace {

constexpr std::uint32_t keysymNumLock = 0xff7f;
constexpr std::uint32_t keysymScrollLock = 0xff14;

// The keysym of the character a keyboard-page usage stands for: a to z and 0 to 9; 0 for any
// other key.
std::uint32_t keysymForUsage(std::uint32_t usage)
{
    // The upper 16 bits are the usage page; only the keyboard page, 7, is accepted.
    if ((usage & 0xFFFF0000u) != 0x00070000u)
        return 0;
    const std::uint32_t id = usage & 0xFFFFu;
    // Letter and digit keysyms equal their ASCII codes, so an offset is enough: 0x06 gives 'a' +
    // 2, which is 'c'.
    if (id >= 0x04 && id <= 0x1D)
        return 'a' + (id - 0x04);
    if (id >= 0x1E && id <= 0x26)
        return '1' + (id - 0x1E);
    // Zero follows nine in the usage order, so the '1' offset cannot reach it.
    if (id == 0x27)
        return '0';
    return 0;
}

// XCB allocates replies with malloc, so they must go back through free rather than delete.
template <class T> struct FreeDeleter
{
    void operator()(T *p) const { std::free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

} // namespace

namespace {

// A Wayland session: a grab inside XWayland would fire only while an X window has the focus,
// which is no global hotkey at all; the desktop's own binding runs `tallybird --toggle`.
class NoHotkeyGrabber final : public HotkeyGrabber
{
public:
    std::optional<Handle> create(std::uint32_t, Modifiers, std::function<void()>) override
    {
        return std::nullopt;
    }
    void dispose(Handle) override {}
};

} // namespace

std::unique_ptr<HotkeyGrabber> HotkeyGrabber::createPlatform()
{
    // The system grab leaves the switch and is built below, which also gives the function a return
    // on every path.
    switch (route()) {
    case Route::desktopPortal:
        return std::make_unique<PortalHotkeyGrabber>();
    case Route::desktopBinding:
        return std::make_unique<NoHotkeyGrabber>();
    case Route::systemGrab:
        break;
    }
    return std::make_unique<X11HotkeyGrabber>();
}

HotkeyGrabber::Route HotkeyGrabber::route()
{
    if (!waylandSession())
        return Route::systemGrab;
    // Asked once: the portal is there for the whole session or not at all.
    static const bool portal = PortalHotkeyGrabber::available();
    return portal ? Route::desktopPortal : Route::desktopBinding;
}

X11HotkeyGrabber::X11HotkeyGrabber(const QByteArray &displayName, QObject *parent)
    : QObject(parent)
{
    int screenNumber = 0;
    // A null name makes XCB read DISPLAY. The call returns a connection object even on failure, so
    // the error is asked for separately and the object still has to be disconnected.
    m_connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        qWarning("Global hotkey: no X display, hotkeys are unavailable");
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the screen named by the display string; grabs are made on that screen's root window
    // only.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    m_root = it.data->root;

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11HotkeyGrabber::drainEvents);
}

X11HotkeyGrabber::~X11HotkeyGrabber()
{
    if (!m_connection)
        return;
    for (const auto &[handle, reg] : m_registrations)
        ungrab(reg.keycode, reg.grabbed);
    xcb_flush(m_connection);
    // The notifier watches the connection's socket, so it goes before the disconnect closes that
    // socket; as a child object it would otherwise outlive it.
    delete m_notifier;
    xcb_disconnect(m_connection);
}

bool X11HotkeyGrabber::isConnected() const
{
    return m_connection != nullptr;
}

// Finds a keycode by searching the server's current keyboard mapping, one round trip per call.
// Returns 0 when the keysym is absent or the reply fails; real keycodes start at 8, so 0 is free
// for that.
std::uint8_t X11HotkeyGrabber::keycodeForKeysym(std::uint32_t keysym) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr));
    if (!reply)
        return 0;
    const int perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    // The unshifted and shifted levels of the first group: digits sit on the shifted level
    // of some layouts (AZERTY).
    for (int level = 0; level < std::min(perKeycode, 2); ++level)
        for (int i = 0; i < count; ++i)
            if (syms[i * perKeycode + level] == keysym)
                return std::uint8_t(setup->min_keycode + i);
    return 0;
}

// Finds which modifier bits Num Lock and Scroll Lock occupy, since X lets them be assigned freely.
// The mapping has eight rows, one per modifier, and the row holding the key's code gives the bit:
// row 4 gives 1 << 4, or 0x10.
X11HotkeyGrabber::KeyboardInfo X11HotkeyGrabber::readKeyboardInfo() const
{
    KeyboardInfo info;
    XcbReply<xcb_get_modifier_mapping_reply_t> mods(xcb_get_modifier_mapping_reply(
        m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    const std::uint8_t numLock = keycodeForKeysym(keysymNumLock);
    const std::uint8_t scrollLock = keycodeForKeysym(keysymScrollLock);
    if (mods) {
        const int perModifier = mods->keycodes_per_modifier;
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mods.get());
        for (int mod = 0; mod < 8; ++mod)
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[mod * perModifier + i];
                // Zero marks an unused slot. Without the skip it would equal a lock keycode of 0,
                // meaning not found, and some unrelated modifier would be taken for the lock.
                if (code == 0)
                    continue;
                if (code == numLock)
                    info.numLockMask = std::uint16_t(1u << mod);
                if (code == scrollLock)
                    info.scrollLockMask = std::uint16_t(1u << mod);
            }
    }
    if (info.numLockMask == 0)
        info.numLockMask = XCB_MOD_MASK_2; // the usual place
    info.ignoredMask = std::uint16_t(XCB_MOD_MASK_LOCK | info.numLockMask | info.scrollLockMask);
    return info;
}

// Either grabs the key for all lock states and returns a handle, or leaves no grab behind and
// returns nothing. Unsupported usages, characters missing from the layout and a lost connection
// also return nothing.
std::optional<HotkeyGrabber::Handle> X11HotkeyGrabber::create(std::uint32_t hidUsage, Modifiers modifiers,
                                                              std::function<void()> onPressed)
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return std::nullopt;
    const std::uint32_t keysym = keysymForUsage(hidUsage);
    // Keysym 0 must not be looked up: it also fills the empty slots of the mapping and would match
    // an arbitrary key.
    const std::uint8_t keycode = keysym ? keycodeForKeysym(keysym) : 0;
    if (keycode == 0)
        return std::nullopt;

    const KeyboardInfo info = readKeyboardInfo();
    m_ignoredMask = info.ignoredMask;
    std::uint16_t required = 0;
    if (modifiers.shift)
        required |= XCB_MOD_MASK_SHIFT;
    if (modifiers.control)
        required |= XCB_MOD_MASK_CONTROL;
    if (modifiers.alt)
        required |= XCB_MOD_MASK_1;
    if (modifiers.meta)
        required |= XCB_MOD_MASK_4;

    // Every combination of the lock modifiers, so the hotkey works with Caps Lock, Num Lock
    // or Scroll Lock on.
    std::set<std::uint16_t> masks;
    const std::uint16_t locks[] = {XCB_MOD_MASK_LOCK, info.numLockMask, info.scrollLockMask};
    // Each subset number picks locks by its bits. For Ctrl (0x04) with Num Lock on 0x10 and no
    // Scroll Lock bit, the eight subsets give 0x04, 0x06, 0x14 and 0x16 twice over, and the set
    // keeps one of each.
    for (unsigned subset = 0; subset < 8; ++subset) {
        std::uint16_t mask = required;
        for (unsigned bit = 0; bit < 3; ++bit)
            if (subset & (1u << bit))
                mask |= locks[bit];
        masks.insert(mask);
    }

    // All grabs are sent before the first is checked, so the waits overlap instead of costing a
    // round trip each.
    std::vector<std::pair<std::uint16_t, xcb_void_cookie_t>> cookies;
    for (const std::uint16_t mask : masks)
        cookies.emplace_back(mask, xcb_grab_key_checked(m_connection, 1, m_root, mask, keycode,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // A combination another client holds is refused with BadAccess; checking each request
    // waits for the server's answer.
    std::vector<std::uint16_t> grabbed;
    bool refused = false;
    for (const auto &[mask, cookie] : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        } else {
            grabbed.push_back(mask);
        }
    }
    // One refusal undoes the rest; otherwise the hotkey would work or fail depending on which
    // locks are on.
    if (refused) {
        ungrab(keycode, grabbed);
        xcb_flush(m_connection);
        return std::nullopt;
    }

    const Handle handle = m_nextHandle++;
    Registration reg;
    reg.keycode = keycode;
    reg.modifiers = required;
    reg.grabbed = std::move(grabbed);
    reg.onPressed = std::move(onPressed);
    m_registrations.emplace(handle, std::move(reg));
    // Checking the requests may have queued events that the socket notifier will not report.
    QTimer::singleShot(0, this, &X11HotkeyGrabber::drainEvents);
    return handle;
}

// An unknown or already disposed handle is ignored, so disposing twice does no harm.
void X11HotkeyGrabber::dispose(Handle handle)
{
    const auto it = m_registrations.find(handle);
    if (it == m_registrations.end())
        return;
    if (m_connection) {
        ungrab(it->second.keycode, it->second.grabbed);
        xcb_flush(m_connection);
    }
    m_registrations.erase(it);
}

// Only queues the requests; the callers flush, and must have checked that the connection exists.
void X11HotkeyGrabber::ungrab(std::uint8_t keycode, const std::vector<std::uint16_t> &masks)
{
    for (const std::uint16_t mask : masks)
        xcb_ungrab_key(m_connection, keycode, m_root, mask);
}

void X11HotkeyGrabber::drainEvents()
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client with SendEvent; masking it leaves the
        // plain event type.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            const auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
            // A press arriving with the time of the previous release is an auto-repeat.
            for (auto &[handle, reg] : m_registrations) {
                // The 0xff keeps the eight modifier bits and drops the mouse buttons. With Num
                // Lock on, Ctrl arrives as 0x14; removing an ignored mask of 0x12 leaves 0x04,
                // which matches. Extra modifiers such as Shift do not match.
                if (reg.keycode != press->detail || (press->state & ~m_ignoredMask & 0xff) != reg.modifiers)
                    continue;
                // A held key sends release and press pairs with equal times: a release at 5000
                // clears down, and the press at 5000 is still seen as a repeat.
                const bool repeat = reg.down || press->time == reg.lastReleaseTime;
                reg.down = true;
                if (!repeat && reg.onPressed) {
                    auto handler = reg.onPressed; // the handler may dispose this registration
                    handler();
                }
                // Leaving the loop here is required: the handler may have erased this entry, so
                // neither reg nor the iterator can be used again.
                break;
            }
            break;
        }
        case XCB_KEY_RELEASE: {
            const auto *release = reinterpret_cast<xcb_key_release_event_t *>(event);
            // Modifiers are not compared, because they may be let go before the key; otherwise
            // down could stay set and block the next press.
            for (auto &[handle, reg] : m_registrations)
                if (reg.keycode == release->detail) {
                    reg.down = false;
                    reg.lastReleaseTime = release->time;
                }
            break;
        }
        default:
            break;
        }
        std::free(event);
    }
    // Polling returns null both for an empty queue and for a broken connection, so the two are
    // told apart here. A closed socket stays readable, and the notifier would keep firing if left
    // enabled.
    if (xcb_connection_has_error(m_connection)) {
        qWarning("Global hotkey: the X connection was lost, hotkeys are unavailable");
        m_notifier->setEnabled(false);
    }
}

} // namespace tallybird::platform
