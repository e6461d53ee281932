#include "x11_clipboard_source.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tallybird::platform {

namespace {

template <class T> using XcbPtr = std::unique_ptr<T, decltype(&std::free)>;
template <class T> XcbPtr<T> owned(T *p) { return XcbPtr<T>(p, &std::free); }

// A class or instance name longer than this is not a name; it is cut there.
constexpr int kMaxNameChars = 256;
// At most this many 32-bit units of a property are read (WM_CLASS holds two short names).
constexpr std::uint32_t kMaxPropertyLongs = 256;

// The X-Resource extension, spoken directly (its protocol is small and libxcb-res is not
// everywhere). Request numbers and masks as the extension's protocol defines them.
xcb_extension_t g_xresExtension = {"X-Resource", 0};
constexpr std::uint8_t kXResQueryVersion = 0;
constexpr std::uint8_t kXResQueryClientIds = 4;
constexpr std::uint32_t kXResLocalClientPidMask = 0x02;

// A name as the window gives it: STRING is Latin-1 by the rules, but programs write UTF-8 too.
QString nameText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    QString clean;
    for (const QChar c : text)
        if (!c.isNonCharacter() && c.category() != QChar::Other_Control)
            clean.append(c);
    return clean.trimmed().left(kMaxNameChars);
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    auto reply = owned(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The property's value, or none when the window has no such property or is gone.
std::optional<QByteArray> valueOf(xcb_connection_t *c, xcb_get_property_cookie_t cookie,
                                  int wantFormat)
{
    xcb_generic_error_t *error = nullptr;
    auto reply = owned(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE || (wantFormat && reply->format != wantFormat))
        return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
}

std::optional<std::uint32_t> firstCard32(const std::optional<QByteArray> &value)
{
    if (!value || value->size() < 4)
        return std::nullopt;
    std::uint32_t v = 0;
    std::memcpy(&v, value->constData(), 4);
    return v;
}

QByteArray localHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

} // namespace

struct X11ClipboardSource::WindowFacts
{
    QString windowClass;
    QString windowInstance;
    std::optional<std::uint32_t> pid; // _NET_WM_PID of a window that runs on this host
    std::array<xcb_window_t, 3> hints{}; // leader, transient-for, group; 0 where absent
    bool exists = false;
};

X11ClipboardSource::X11ClipboardSource(QByteArray displayName)
    : m_displayName(std::move(displayName)), m_localHost(localHostName())
{
}

X11ClipboardSource::~X11ClipboardSource()
{
    if (m_conn)
        xcb_disconnect(m_conn);
}

bool X11ClipboardSource::connect()
{
    if (m_conn && !xcb_connection_has_error(m_conn))
        return true;
    if (m_conn)
        xcb_disconnect(m_conn); // broken: the server went away or we were cut off
    m_conn = xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), nullptr);
    if (xcb_connection_has_error(m_conn)) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        return false;
    }
    m_clipboard = internAtom(m_conn, "CLIPBOARD");
    m_wmPid = internAtom(m_conn, "_NET_WM_PID");
    m_clientLeader = internAtom(m_conn, "WM_CLIENT_LEADER");

    // Client ids (the process behind a window) came with version 1.2 of the extension. Asking
    // for an extension the server lacks would close the connection, so its presence is
    // checked first.
    m_hasClientIds = false;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(m_conn, &g_xresExtension);
    if (ext && ext->present) {
        struct
        {
            std::uint8_t major = 0, minor = 0;
            std::uint16_t length = 0;
            std::uint8_t clientMajor = 1, clientMinor = 2;
            std::uint16_t unused = 0;
        } request;
        iovec parts[4];
        parts[2] = {&request, sizeof request};
        parts[3] = {nullptr, 0};
        const xcb_protocol_request_t protocol = {2, &g_xresExtension, kXResQueryVersion, 0};
        const unsigned sequence =
            xcb_send_request(m_conn, XCB_REQUEST_CHECKED, parts + 2, &protocol);
        xcb_generic_error_t *error = nullptr;
        auto reply = owned(static_cast<std::uint8_t *>(xcb_wait_for_reply(m_conn, sequence, &error)));
        std::free(error);
        if (reply) {
            std::uint16_t major = 0, minor = 0;
            std::memcpy(&major, reply.get() + 8, 2);
            std::memcpy(&minor, reply.get() + 10, 2);
            m_hasClientIds = major > 1 || (major == 1 && minor >= 2);
        }
    }
    return true;
}

std::uint32_t X11ClipboardSource::currentOwner()
{
    auto reply = owned(xcb_get_selection_owner_reply(
        m_conn, xcb_get_selection_owner(m_conn, m_clipboard), nullptr));
    return reply ? reply->owner : 0;
}

X11ClipboardSource::WindowFacts X11ClipboardSource::factsOf(std::uint32_t window)
{
    // All six asked at once, answered in one round trip.
    const auto get = [this, window](xcb_atom_t property, xcb_atom_t type) {
        return xcb_get_property(m_conn, 0, window, property, type, 0, kMaxPropertyLongs);
    };
    const auto wmClass = get(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const auto pid = get(m_wmPid, XCB_ATOM_CARDINAL);
    const auto machine = get(XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY);
    const auto leader = get(m_clientLeader, XCB_ATOM_WINDOW);
    const auto transient = get(XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    const auto hints = get(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
    // Whether the window exists at all: a window without properties answers this too.
    const auto attributes = xcb_get_window_attributes(m_conn, window);

    WindowFacts facts;
    if (const auto value = valueOf(m_conn, wmClass, 8)) {
        // "instance\0class\0"
        const QList<QByteArray> parts = value->split('\0');
        if (!parts.isEmpty())
            facts.windowInstance = nameText(parts.value(0));
        if (parts.size() > 1)
            facts.windowClass = nameText(parts.value(1));
    }
    const std::optional<std::uint32_t> claimedPid = firstCard32(valueOf(m_conn, pid, 32));
    const std::optional<QByteArray> host = valueOf(m_conn, machine, 8);
    // A pid names a process of the window's own host: of another host it names nothing here.
    const bool local = !host || host->isEmpty() || m_localHost.isEmpty() ||
                       QByteArray(host->constData()).compare(m_localHost, Qt::CaseInsensitive) == 0;
    if (claimedPid && *claimedPid > 0 && local)
        facts.pid = claimedPid;
    facts.hints[0] = firstCard32(valueOf(m_conn, leader, 32)).value_or(0);
    facts.hints[1] = firstCard32(valueOf(m_conn, transient, 32)).value_or(0);
    if (const auto value = valueOf(m_conn, hints, 32); value && value->size() >= 9 * 4) {
        std::uint32_t flags = 0, group = 0;
        std::memcpy(&flags, value->constData(), 4);
        std::memcpy(&group, value->constData() + 8 * 4, 4);
        if (flags & (1u << 6)) // WindowGroupHint
            facts.hints[2] = group;
    }
    xcb_generic_error_t *error = nullptr;
    auto attrs = owned(xcb_get_window_attributes_reply(m_conn, attributes, &error));
    std::free(error);
    facts.exists = attrs != nullptr;
    return facts;
}

std::optional<std::uint32_t> X11ClipboardSource::serverPidOf(std::uint32_t window)
{
    if (!m_hasClientIds)
        return std::nullopt;
    struct
    {
        std::uint8_t major = 0, minor = 0;
        std::uint16_t length = 0;
        std::uint32_t numSpecs = 1;
    } request;
    struct
    {
        std::uint32_t client;
        std::uint32_t mask;
    } wanted{window, kXResLocalClientPidMask};
    iovec parts[6];
    parts[2] = {&request, sizeof request};
    parts[3] = {nullptr, 0};
    parts[4] = {&wanted, sizeof wanted};
    parts[5] = {nullptr, 0};
    const xcb_protocol_request_t protocol = {4, &g_xresExtension, kXResQueryClientIds, 0};
    const unsigned sequence = xcb_send_request(m_conn, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    xcb_generic_error_t *error = nullptr;
    auto reply = owned(static_cast<std::uint8_t *>(xcb_wait_for_reply(m_conn, sequence, &error)));
    std::free(error);
    if (!reply)
        return std::nullopt;
    // A 32-byte head (its length field counts the 4-byte units after it, the number of ids
    // at byte 8), then per id: client, mask, value length in bytes, the value.
    std::uint32_t units = 0, count = 0;
    std::memcpy(&units, reply.get() + 4, 4);
    std::memcpy(&count, reply.get() + 8, 4);
    const std::uint64_t size = 32 + std::uint64_t(units) * 4;
    std::uint64_t at = 32;
    for (std::uint32_t i = 0; i < count && at + 12 <= size; ++i) {
        std::uint32_t mask = 0, length = 0;
        std::memcpy(&mask, reply.get() + at + 4, 4);
        std::memcpy(&length, reply.get() + at + 8, 4);
        at += 12;
        if (at + length > size)
            break;
        if ((mask & kXResLocalClientPidMask) && length == 4) {
            std::uint32_t pid = 0;
            std::memcpy(&pid, reply.get() + at, 4);
            if (pid > 0 && pid != std::uint32_t(-1))
                return pid;
        }
        at += (std::uint64_t(length) + 3) & ~std::uint64_t(3);
    }
    return std::nullopt;
}

OwnerApplication X11ClipboardSource::applicationOf(std::uint32_t owner)
{
    if (!connect())
        return {};
    if (owner == 0)
        owner = currentOwner();
    if (owner == 0)
        return {};

    const WindowFacts own = factsOf(owner);
    if (!own.exists)
        return {}; // gone: nothing to tell, and nothing of it will be read either
    OwnerApplication app;
    app.windowClass = own.windowClass;
    app.windowInstance = own.windowInstance;
    std::optional<std::uint32_t> pid = own.pid;

    const bool named = !app.windowClass.isEmpty() || !app.windowInstance.isEmpty();
    if (!named || !pid) {
        for (const xcb_window_t hint : own.hints) {
            if (hint == 0 || hint == owner)
                continue;
            const WindowFacts other = factsOf(hint);
            if (!other.exists)
                continue;
            if (app.windowClass.isEmpty() && app.windowInstance.isEmpty()) {
                app.windowClass = other.windowClass;
                app.windowInstance = other.windowInstance;
            }
            if (!pid)
                pid = other.pid;
            if ((!app.windowClass.isEmpty() || !app.windowInstance.isEmpty()) && pid)
                break;
        }
    }
    // The server knows which local client made the window, whatever the window claims.
    if (const std::optional<std::uint32_t> serverPid = serverPidOf(owner))
        pid = serverPid;
    if (pid)
        app.executable = executableOfProcess(*pid);
    return app;
}

QString X11ClipboardSource::executableOfProcess(std::uint32_t pid)
{
    if (pid == 0)
        return {};
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QString target = QFile::symLinkTarget(proc + QStringLiteral("exe"));
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10); // replaced on disk (an update) while it runs
    QString name = QFileInfo(target).fileName();
    if (name.isEmpty()) {
        // Another user's process, or a kernel thread: the name it runs under.
        QFile comm(proc + QStringLiteral("comm"));
        if (comm.open(QIODevice::ReadOnly))
            name = QString::fromUtf8(comm.read(64)).trimmed();
    }
    return nameText(name.toUtf8());
}

} // namespace tallybird::platform
