/*
 * Fetches selection data from other X clients on one worker thread. convert() only queues a
 * request and wakes run(), which takes requests in order, opens the X connection when needed, lets
 * Connection do the transfer, and posts the result or the exception to the context object's
 * thread. The mutex guards the queue; the connection, its window and its atom caches belong to the
 * worker alone, so they need no lock. The stop flag is atomic because the worker also reads it in
 * the middle of a transfer, without the mutex.
 */
#include "x11_selection_reader.h"

#include "core_lib_errors.h"

#include <QHash>
#include <QMetaObject>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <poll.h>

namespace tallybird {

namespace {

template <class T> using XcbPtr = std::unique_ptr<T, decltype(&std::free)>;
// xcb hands out replies and events as malloc'd blocks, so they are released with free(), not
// delete; a null pointer is accepted and tests false.
template <class T> XcbPtr<T> owned(T *p) { return XcbPtr<T>(p, &std::free); }

[[noreturn]] void fail(const QString &message) { throw GenericException(message); }

using Clock = std::chrono::steady_clock;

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
        // Property changes must be selected explicitly: without this mask the INCR loop in
        // convert() would wait for PropertyNotify until the timeout. SelectionNotify needs no
        // mask.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK,
                          &events);
        m_property = atom("TALLYBIRD_SELECTION");
        m_incr = atom("INCR");
        m_atomType = atom("ATOM");
        xcb_flush(m_conn);
    }
    ~Connection() { xcb_disconnect(m_conn); }

    bool broken() const { return xcb_connection_has_error(m_conn) != 0; }

    X11Conversion convert(const QByteArray &selection, const QByteArray &target,
                          const std::atomic<bool> &stop)
    {
        const xcb_atom_t sel = atom(selection);
        const xcb_atom_t tgt = atom(target);
        // Clears what an earlier conversion left behind, both queued events and the property's
        // value, so that neither is taken for this answer.
        drainEvents();
        xcb_delete_property(m_conn, m_window, m_property);
        xcb_convert_selection(m_conn, m_window, sel, tgt, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_conn);

        // The PropertyNotify for the owner's first write comes before this event and is dropped by
        // the wait, so the INCR loop below does not mistake it for a chunk.
        auto notify = waitFor(stop, [&](xcb_generic_event_t *ev) {
            if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            auto *sn = reinterpret_cast<xcb_selection_notify_event_t *>(ev);
            return sn->requestor == m_window && sn->selection == sel && sn->target == tgt;
        });
        const auto *sn = reinterpret_cast<xcb_selection_notify_event_t *>(notify.get());
        X11Conversion result;
        if (sn->property == XCB_ATOM_NONE)
            return result; // refused, or no owner

        Property first = readProperty(true);
        if (first.type == m_incr) {
            // The owner sends the data in chunks; deleting the property asked for the first.
            result.format = 8;
            for (;;) {
                waitFor(stop, [&](xcb_generic_event_t *ev) {
                    if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                        return false;
                    auto *pn = reinterpret_cast<xcb_property_notify_event_t *>(ev);
                    return pn->window == m_window && pn->atom == m_property
                        && pn->state == XCB_PROPERTY_NEW_VALUE;
                });
                Property chunk = readProperty(true);
                // A zero-length property is the owner's end mark. Chunks of 60, 60 and 10 bytes
                // followed by an empty one give 130 bytes of data.
                if (chunk.data.isEmpty())
                    break;
                // readProperty() limits a single chunk; this limits their sum, before the chunk is
                // appended.
                if (result.data.size() + chunk.data.size() > m_limits.maxBytes)
                    fail(QStringLiteral("Clipboard transfer exceeds the size limit"));
                result.data += chunk.data;
                result.format = chunk.format;
                result.type = atomName(chunk.type);
            }
        } else {
            result.type = atomName(first.type);
            result.format = first.format;
            result.data = std::move(first.data);
        }
        result.available = true;
        return result;
    }

    // Names of the atoms in a 32-bit property, in order; unknown atoms are dropped.
    QList<QByteArray> atomNames(const QByteArray &data)
    {
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(data.constData());
        const qsizetype n = data.size() / qsizetype(sizeof(xcb_atom_t));
        // The name requests go out before the first reply is awaited, so a list of 20 uncached
        // atoms costs about one round trip, not 20. `pending` remembers which slot each reply
        // belongs to.
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        std::vector<qsizetype> pending;
        QList<QByteArray> names(n);
        for (qsizetype i = 0; i < n; ++i) {
            if (auto it = m_names.constFind(atoms[i]); it != m_names.constEnd()) {
                names[i] = *it;
            } else {
                cookies.push_back(xcb_get_atom_name(m_conn, atoms[i]));
                pending.push_back(i);
            }
        }
        for (std::size_t k = 0; k < cookies.size(); ++k) {
            auto reply = owned(xcb_get_atom_name_reply(m_conn, cookies[k], nullptr));
            if (!reply)
                continue;
            const QByteArray name(xcb_get_atom_name_name(reply.get()),
                                  xcb_get_atom_name_name_length(reply.get()));
            m_names.insert(atoms[pending[k]], name);
            names[pending[k]] = name;
        }
        // Slots whose lookup failed are still empty; removing them last keeps the indexes in
        // `pending` valid while replies are filled in.
        names.removeAll(QByteArray());
        return names;
    }

    xcb_atom_t atomType() const { return m_atomType; }

private:
    struct Property
    {
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 8;
        QByteArray data;
    };

    // Interns `name`, creating the atom if the server lacks it, and caches it in both directions,
    // so atomNames() later resolves it without a request.
    xcb_atom_t atom(const QByteArray &name)
    {
        if (auto it = m_atoms.constFind(name); it != m_atoms.constEnd())
            return *it;
        auto reply = owned(xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, uint16_t(name.size()), name.constData()), nullptr));
        if (!reply)
            fail(QStringLiteral("The X server refused an atom"));
        m_atoms.insert(name, reply->atom);
        m_names.insert(reply->atom, name);
        return reply->atom;
    }

    QByteArray atomName(xcb_atom_t a)
    {
        if (a == XCB_ATOM_NONE)
            return {};
        QByteArray raw(reinterpret_cast<const char *>(&a), sizeof a);
        const QList<QByteArray> names = atomNames(raw);
        return names.isEmpty() ? QByteArray() : names.front();
    }

    // Reads the whole property, in pieces if the server caps a reply, and deletes it.
    Property readProperty(bool remove)
    {
        Property p;
        uint32_t offset = 0; // in 32-bit units
        for (;;) {
            // 16 MB per reply keeps single replies reasonable.
            constexpr uint32_t kLongs = 4u * 1024 * 1024;
            auto reply = owned(xcb_get_property_reply(
                m_conn,
                // Deleting in the same request saves a round trip per INCR chunk; the server
                // deletes only once the last piece has been read.
                xcb_get_property(m_conn, remove ? 1 : 0, m_window, m_property,
                                 XCB_GET_PROPERTY_TYPE_ANY, offset, kLongs),
                nullptr));
            if (!reply)
                fail(QStringLiteral("The clipboard owner's reply could not be read"));
            if (reply->format != 0 && reply->format != 8 && reply->format != 16
                && reply->format != 32)
                fail(QStringLiteral("The clipboard owner sent data in an invalid format"));
            p.type = reply->type;
            // Format 0 means there is no such property; it comes back as empty 8-bit data.
            p.format = reply->format ? reply->format : 8;
            const int len = xcb_get_property_value_length(reply.get());
            if (len < 0)
                fail(QStringLiteral("The clipboard owner sent a malformed reply"));
            if (p.data.size() + len > m_limits.maxBytes)
                fail(QStringLiteral("Clipboard transfer exceeds the size limit"));
            p.data.append(static_cast<const char *>(xcb_get_property_value(reply.get())), len);
            if (reply->bytes_after == 0)
                break;
            // A reply that leaves bytes over is a full one, so its length is a multiple of 4:
            // after 16 MiB of data `offset` grows by 4194304 units.
            offset += uint32_t(len / 4);
        }
        xcb_flush(m_conn);
        return p;
    }

    void drainEvents()
    {
        while (auto ev = owned(xcb_poll_for_event(m_conn))) {
        }
    }

    // Returns the first event `match` accepts and discards those before it. The deadline is set
    // per call, so an INCR transfer may take far longer than replyTimeout in total as long as each
    // chunk arrives in time.
    template <class Match>
    XcbPtr<xcb_generic_event_t> waitFor(const std::atomic<bool> &stop, Match match)
    {
        const auto deadline = Clock::now() + m_limits.replyTimeout;
        for (;;) {
            while (auto ev = owned(xcb_poll_for_event(m_conn))) {
                if (match(ev.get()))
                    return ev;
            }
            // Queued events are looked at first, so an answer that arrived before the connection
            // broke still counts.
            if (broken())
                fail(QStringLiteral("The connection to the X display broke"));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0)
                fail(QStringLiteral("The clipboard owner did not answer in time"));
            if (stop)
                fail(QStringLiteral("Clipboard reading stopped"));
            // Sleeps at most 100 ms at a time so that a stop request is noticed soon; with 250 ms
            // left the waits are up to 100, 100 and 50 ms.
            pollfd pfd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            ::poll(&pfd, 1, int(std::min<long long>(left.count(), 100)));
        }
    }

    Limits m_limits;
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_atomType = XCB_ATOM_NONE;
    // Both caches live and die with the connection, since another server session may number its
    // atoms differently.
    QHash<QByteArray, xcb_atom_t> m_atoms;
    QHash<xcb_atom_t, QByteArray> m_names;
};

// The thread is the last member and so is started last: run() may use the mutex, the queue and the
// stop flag at once.
X11SelectionReader::X11SelectionReader(QByteArray displayName, Limits limits)
    : m_displayName(std::move(displayName)), m_limits(limits), m_thread([this] { run(); })
{
}

// The flag is set under the mutex so that the worker cannot miss it between testing the wait
// condition and going to sleep. A transfer in progress gives up at its next check in waitFor(),
// and requests still queued are dropped without a callback. join() blocks until the worker has
// returned.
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
                                 DoneFn onDone, ErrorFn onError, Transform transform)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Request{std::move(selection), std::move(target), context,
                                  std::move(onDone), std::move(onError), std::move(transform)});
    }
    m_wake.notify_one();
}

void X11SelectionReader::run()
{
    std::unique_ptr<Connection> connection;
    for (;;) {
        Request request;
        {
            // The lock is held only while a request is taken, so convert() does not wait for a
            // running transfer.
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
            // A connection that broke during an earlier request is replaced here. Opening it
            // inside the try turns a failed connect into this request's error, and the next
            // request tries again.
            if (connection && connection->broken())
                connection.reset();
            if (!connection)
                connection = std::make_unique<Connection>(m_displayName, m_limits);
            result = connection->convert(request.selection, request.target, m_stop);
            // Target lists are resolved here because looking up atom names needs the worker's
            // connection; afterwards `names` replaces the raw atoms in `data`.
            if (result.available && request.target == "TARGETS") {
                if (result.format != 32)
                    fail(QStringLiteral("The clipboard owner sent a malformed target list"));
                result.names = connection->atomNames(result.data);
                result.data.clear();
            }
            // Runs for a refused conversion as well, so a transform has to check `available`; what
            // it throws goes to onError.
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
