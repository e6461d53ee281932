#include "x11_selection_reader.h"

#include "core_lib_errors.h"
#include "system_clipboard.h"

#include <QHash>
#include <QMetaObject>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>

namespace tallybird {

namespace {

template <class T> using XcbPtr = std::unique_ptr<T, decltype(&std::free)>;
template <class T> XcbPtr<T> owned(T *p) { return XcbPtr<T>(p, &std::free); }

[[noreturn]] void fail(const QString &message) { throw GenericException(message); }
[[noreturn]] void failTooLarge()
{
    fail(QStringLiteral("Clipboard transfer exceeds the size limit"));
}

using Clock = std::chrono::steady_clock;

// Requests rotate through this many properties: an owner that answers an abandoned request
// late writes to a property no current request reads.
constexpr int kPropertyCount = 16;
// Names of foreign atoms are cached up to this many, then the cache starts over.
constexpr qsizetype kMaxCachedNames = 4096;

} // namespace

// One X connection and a hidden window that receives the converted data. Used only on the
// worker thread.
class X11SelectionReader::Connection
{
public:
    Connection(const QByteArray &displayName, Limits limits) : m_limits(limits)
    {
        m_conn = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
        if (xcb_connection_has_error(m_conn))
            fail(QStringLiteral("Cannot connect to the X display"));
        const xcb_setup_t *setup = xcb_get_setup(m_conn);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
        m_window = xcb_generate_id(m_conn);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK,
                          &events);
        QList<QByteArray> names = {"INCR", "ATOM", "CLIPBOARD"};
        for (int i = 0; i < kPropertyCount; ++i)
            names.append("TALLYBIRD_SELECTION_" + QByteArray::number(i));
        const QList<xcb_atom_t> atoms = internAll(names);
        m_incr = atoms[0];
        m_atomType = atoms[1];
        m_clipboard = atoms[2];
        m_properties = atoms.mid(3);

        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(m_conn, &xcb_xfixes_id);
        if (ext && ext->present) {
            std::free(xcb_xfixes_query_version_reply(
                m_conn, xcb_xfixes_query_version(m_conn, 5, 0), nullptr));
            m_xfixesNotify = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            xcb_xfixes_select_selection_input(
                m_conn, m_window, m_clipboard,
                XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                    | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                    | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
        xcb_flush(m_conn);
    }
    ~Connection() { xcb_disconnect(m_conn); }

    bool broken() const { return xcb_connection_has_error(m_conn) != 0; }

    X11Conversion convert(const QByteArray &selection, const QByteArray &target,
                          X11SelectionSession *session, const std::atomic<bool> &stop)
    {
        const auto deadline = Clock::now() + m_limits.transferTimeout;
        const xcb_atom_t sel = atom(selection);
        const xcb_atom_t tgt = atom(target);
        const bool targets = target == "TARGETS";
        X11Conversion result;
        if (session) {
            if (sel != m_clipboard)
                fail(QStringLiteral("Owner binding is only for the clipboard"));
            if (!bind(*session))
                return result; // nobody owns the clipboard
        }

        const xcb_atom_t property = m_properties[m_nextProperty++ % m_properties.size()];
        drainEvents(session);
        xcb_delete_property(m_conn, m_window, property);
        xcb_convert_selection(m_conn, m_window, sel, tgt, property,
                              session ? session->time() : XCB_CURRENT_TIME);
        xcb_flush(m_conn);

        auto notify = waitFor(deadline, stop, session, [&](xcb_generic_event_t *ev) {
            if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            auto *sn = reinterpret_cast<xcb_selection_notify_event_t *>(ev);
            return sn->requestor == m_window && sn->selection == sel && sn->target == tgt
                && (sn->property == property || sn->property == XCB_ATOM_NONE);
        });
        const auto *sn = reinterpret_cast<const xcb_selection_notify_event_t *>(notify.get());
        if (sn->property == XCB_ATOM_NONE) {
            if (session) // a refusal by the next owner is no answer of this one
                verify(*session);
            return result; // refused, or no owner
        }

        // A target list is cut at kMaxTargets atoms; anything else fails above the limit.
        const qint64 limit = targets ? qint64(kMaxTargets) * 4 : m_limits.maxBytes;
        Property first = readProperty(property, limit, targets);
        if (first.type == m_incr) {
            // The owner sends the data in chunks; deleting the property asked for the first.
            // The INCR value is a lower bound of the size.
            quint32 announced = 0;
            if (first.data.size() >= 4)
                std::memcpy(&announced, first.data.constData(), 4);
            if (!targets && qint64(announced) > limit)
                failTooLarge();
            result.data.reserve(qsizetype(std::min<qint64>(announced, limit)));
            result.format = 8;
            for (;;) {
                waitFor(deadline, stop, session, [&](xcb_generic_event_t *ev) {
                    if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                        return false;
                    auto *pn = reinterpret_cast<xcb_property_notify_event_t *>(ev);
                    return pn->window == m_window && pn->atom == property
                        && pn->state == XCB_PROPERTY_NEW_VALUE;
                });
                Property chunk = readProperty(property, limit - result.data.size(), targets);
                if (chunk.data.isEmpty() && !chunk.truncated)
                    break;
                result.data += chunk.data;
                result.format = chunk.format;
                result.type = atomName(chunk.type);
                if (chunk.truncated)
                    break; // enough targets; the rest is not read
            }
        } else {
            result.type = atomName(first.type);
            result.format = first.format;
            result.data = std::move(first.data);
        }
        result.available = true;
        if (session)
            verify(*session);
        return result;
    }

    // Names of the atoms in a 32-bit property, in order, at most kMaxTargets of them; unknown
    // atoms are dropped. Names not yet known are asked for in one pipelined batch.
    QList<QByteArray> atomNames(const QByteArray &data)
    {
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(data.constData());
        const qsizetype n =
            std::min<qsizetype>(data.size() / qsizetype(sizeof(xcb_atom_t)), kMaxTargets);
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        std::vector<qsizetype> pending;
        QHash<xcb_atom_t, qsizetype> asked; // an atom listed twice is asked for once
        QList<QByteArray> names(n);
        for (qsizetype i = 0; i < n; ++i) {
            if (atoms[i] == XCB_ATOM_NONE)
                continue;
            if (const QByteArray known = cachedName(atoms[i]); !known.isNull()) {
                names[i] = known;
            } else if (!asked.contains(atoms[i])) {
                asked.insert(atoms[i], qsizetype(cookies.size()));
                cookies.push_back(xcb_get_atom_name(m_conn, atoms[i]));
                pending.push_back(i);
            }
        }
        if (m_foreignNames.size() + qsizetype(cookies.size()) > kMaxCachedNames)
            m_foreignNames.clear();
        for (std::size_t k = 0; k < cookies.size(); ++k) {
            auto reply = owned(xcb_get_atom_name_reply(m_conn, cookies[k], nullptr));
            if (!reply)
                continue;
            const QByteArray name(xcb_get_atom_name_name(reply.get()),
                                  xcb_get_atom_name_name_length(reply.get()));
            m_foreignNames.insert(atoms[pending[k]], name);
        }
        for (qsizetype i = 0; i < n; ++i)
            if (names[i].isNull() && atoms[i] != XCB_ATOM_NONE)
                names[i] = m_foreignNames.value(atoms[i]);
        names.removeAll(QByteArray());
        return names;
    }

private:
    struct Property
    {
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 8;
        QByteArray data;
        bool truncated = false; // `truncate` was asked for and the budget was reached
    };

    QList<xcb_atom_t> internAll(const QList<QByteArray> &names)
    {
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (const QByteArray &name : names)
            cookies.push_back(
                xcb_intern_atom(m_conn, 0, uint16_t(name.size()), name.constData()));
        QList<xcb_atom_t> atoms;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            auto reply = owned(xcb_intern_atom_reply(m_conn, cookies[i], nullptr));
            if (!reply)
                fail(QStringLiteral("The X server refused an atom"));
            m_atoms.insert(names[qsizetype(i)], reply->atom);
            m_ownNames.insert(reply->atom, names[qsizetype(i)]);
            atoms.append(reply->atom);
        }
        return atoms;
    }

    xcb_atom_t atom(const QByteArray &name)
    {
        if (auto it = m_atoms.constFind(name); it != m_atoms.constEnd())
            return *it;
        return internAll({name}).front();
    }

    QByteArray cachedName(xcb_atom_t a) const
    {
        if (auto it = m_ownNames.constFind(a); it != m_ownNames.constEnd())
            return *it;
        if (auto it = m_foreignNames.constFind(a); it != m_foreignNames.constEnd())
            return *it;
        return {};
    }

    QByteArray atomName(xcb_atom_t a)
    {
        if (a == XCB_ATOM_NONE)
            return {};
        QByteArray raw(reinterpret_cast<const char *>(&a), sizeof a);
        const QList<QByteArray> names = atomNames(raw);
        return names.isEmpty() ? QByteArray() : names.front();
    }

    // Reads the property, in pieces if the server caps a reply, and deletes it. More than
    // `budget` bytes fail, or with `truncate` are cut off (and not read).
    Property readProperty(xcb_atom_t property, qint64 budget, bool truncate)
    {
        Property p;
        uint32_t offset = 0; // in 32-bit units
        for (;;) {
            // 16 MB per reply keeps single replies reasonable.
            uint32_t longs = 4u * 1024 * 1024;
            if (truncate)
                longs = uint32_t(std::min<qint64>(longs, (budget - p.data.size() + 3) / 4));
            auto reply = owned(xcb_get_property_reply(
                m_conn,
                // Deleting in the same request saves a round trip per INCR chunk; the server
                // deletes only once the last piece has been read.
                xcb_get_property(m_conn, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY,
                                 offset, longs),
                nullptr));
            if (!reply)
                fail(QStringLiteral("The clipboard owner's reply could not be read"));
            if (reply->format != 0 && reply->format != 8 && reply->format != 16
                && reply->format != 32)
                fail(QStringLiteral("The clipboard owner sent data in an invalid format"));
            p.type = reply->type;
            p.format = reply->format ? reply->format : 8;
            const int len = xcb_get_property_value_length(reply.get());
            if (len < 0)
                fail(QStringLiteral("The clipboard owner sent a malformed reply"));
            const qint64 left = budget - p.data.size();
            if (!truncate && qint64(len) + qint64(reply->bytes_after) > left)
                failTooLarge(); // known before the rest is read
            const qint64 take = std::min<qint64>(len, left);
            if (p.data.isEmpty() && reply->bytes_after > 0)
                p.data.reserve(qsizetype(std::min<qint64>(left, qint64(len) + reply->bytes_after)));
            p.data.append(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          qsizetype(take));
            if (truncate && p.data.size() >= budget) {
                p.truncated = true;
                break;
            }
            if (reply->bytes_after == 0 || len == 0)
                break;
            offset += uint32_t(len / 4);
        }
        xcb_flush(m_conn);
        return p;
    }

    bool isOwnerChange(const xcb_generic_event_t *ev) const
    {
        return m_xfixesNotify >= 0 && (ev->response_type & 0x7f) == m_xfixesNotify;
    }

    void noteOwnerChange(const xcb_generic_event_t *ev)
    {
        const auto *sn = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(ev);
        if (sn->selection != m_clipboard)
            return;
        ++m_generation;
        m_lastChangeKnown = true;
        m_lastOwner = sn->owner;
        m_lastTime = sn->selection_timestamp;
    }

    // Takes in what has arrived: owner changes are noted, stale answers to abandoned requests
    // dropped. A session that saw the clipboard change hands is over.
    void drainEvents(X11SelectionSession *session)
    {
        while (auto ev = owned(xcb_poll_for_event(m_conn)))
            if (isOwnerChange(ev.get()))
                noteOwnerChange(ev.get());
        if (session && m_generation != session->m_generation)
            lost(*session);
    }

    // The owner now, after a round trip: every change the server made before it is noted.
    xcb_window_t currentOwner()
    {
        auto reply = owned(xcb_get_selection_owner_reply(
            m_conn, xcb_get_selection_owner(m_conn, m_clipboard), nullptr));
        if (!reply)
            fail(QStringLiteral("The connection to the X display broke"));
        while (auto ev = owned(xcb_poll_for_event(m_conn)))
            if (isOwnerChange(ev.get()))
                noteOwnerChange(ev.get());
        return reply->owner;
    }

    [[noreturn]] void lost(X11SelectionSession &session)
    {
        session.m_lost = true;
        throw ClipboardOwnerChanged();
    }

    // Binds the session on its first request; false when nobody owns the clipboard.
    bool bind(X11SelectionSession &session)
    {
        if (session.m_lost)
            throw ClipboardOwnerChanged();
        if (session.m_bound) {
            verify(session);
            return true;
        }
        const xcb_window_t owner = currentOwner();
        if (session.owner() != 0) {
            if (owner != session.owner())
                lost(session);
            // A change after the notice's one, even by the same window, is another copy.
            if (m_lastChangeKnown
                && (m_lastOwner != session.owner()
                    || (session.time() != 0 && m_lastTime != session.time())))
                lost(session);
        }
        if (owner == XCB_NONE)
            return false;
        session.m_bound = true;
        session.m_boundOwner = owner;
        session.m_generation = m_generation;
        return true;
    }

    void verify(X11SelectionSession &session)
    {
        const xcb_window_t owner = currentOwner();
        if (owner != session.m_boundOwner || m_generation != session.m_generation)
            lost(session);
    }

    template <class Match>
    XcbPtr<xcb_generic_event_t> waitFor(Clock::time_point deadline, const std::atomic<bool> &stop,
                                        X11SelectionSession *session, Match match)
    {
        for (;;) {
            while (auto ev = owned(xcb_poll_for_event(m_conn))) {
                if (isOwnerChange(ev.get())) {
                    noteOwnerChange(ev.get());
                    // The clipboard changed hands: whatever this owner still sends belongs
                    // to a change that is over; do not keep the next one waiting.
                    if (session && m_generation != session->m_generation)
                        lost(*session);
                    continue;
                }
                if (match(ev.get()))
                    return ev;
            }
            if (broken())
                fail(QStringLiteral("The connection to the X display broke"));
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                fail(QStringLiteral("The clipboard owner did not answer in time"));
            if (stop)
                fail(QStringLiteral("Clipboard reading stopped"));
            pollfd pfd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            ::poll(&pfd, 1, int(std::min<long long>(left.count(), 100)));
        }
    }

    Limits m_limits;
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_atomType = XCB_ATOM_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    QList<xcb_atom_t> m_properties;
    std::size_t m_nextProperty = 0;
    int m_xfixesNotify = -1;
    std::uint64_t m_generation = 0; // owner changes of CLIPBOARD seen on this connection
    bool m_lastChangeKnown = false;
    xcb_window_t m_lastOwner = XCB_NONE;
    xcb_timestamp_t m_lastTime = 0;
    QHash<QByteArray, xcb_atom_t> m_atoms;
    QHash<xcb_atom_t, QByteArray> m_ownNames;
    QHash<xcb_atom_t, QByteArray> m_foreignNames;
};

X11SelectionReader::X11SelectionReader(QByteArray displayName, Limits limits)
    : m_displayName(std::move(displayName)), m_limits(limits), m_thread([this] { run(); })
{
}

X11SelectionReader::~X11SelectionReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void X11SelectionReader::convert(QByteArray selection, QByteArray target, QObject *context,
                                 DoneFn onDone, ErrorFn onError, Transform transform,
                                 std::shared_ptr<X11SelectionSession> session)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Request{std::move(selection), std::move(target), context,
                                  std::move(onDone), std::move(onError), std::move(transform),
                                  std::move(session)});
    }
    m_wake.notify_one();
}

void X11SelectionReader::run()
{
    std::unique_ptr<Connection> connection;
    // Open at once, so that the connection already watches the clipboard when the first
    // change comes; a failure is reported to the first request instead.
    try {
        connection = std::make_unique<Connection>(m_displayName, m_limits);
    } catch (...) {
    }
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        X11Conversion result;
        std::exception_ptr error;
        try {
            if (connection && connection->broken())
                connection.reset();
            if (!connection)
                connection = std::make_unique<Connection>(m_displayName, m_limits);
            result = connection->convert(request.selection, request.target,
                                         request.session.get(), m_stop);
            if (result.available && request.target == "TARGETS") {
                if (result.format != 32)
                    fail(QStringLiteral("The clipboard owner sent a malformed target list"));
                result.names = connection->atomNames(result.data);
                result.data.clear();
            }
            if (request.transform)
                request.transform(result);
        } catch (...) {
            error = std::current_exception();
        }
        QObject *context = request.context.data();
        if (!context)
            continue;
        // Post the answer to the requester's thread; the request's callbacks go with it.
        QMetaObject::invokeMethod(
            context,
            [req = std::move(request), result = std::move(result), error]() mutable {
                if (error) {
                    if (req.onError)
                        req.onError(error);
                } else if (req.onDone) {
                    req.onDone(std::move(result));
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace tallybird
