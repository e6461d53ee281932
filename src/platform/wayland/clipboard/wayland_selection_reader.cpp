/*
 * Runs clipboard reads and writes one at a time on a worker thread that has its own compositor
 * connection. Requests go into a queue under m_mutex; run() takes them in order, does the Wayland
 * work and posts the outcome to the context's thread. Between requests the same loop dispatches
 * the connection, because pastes from our own clipboard sources are served there. A pipe and a
 * condition variable both wake the worker, since it sleeps on one or the other depending on
 * whether it has a connection.
 */
#include "wayland_selection_reader.h"

#include "core_lib_errors.h"
#include "data_control_connection.h"
#include "system_clipboard.h"

#include <QMetaObject>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tallybird {

namespace {
[[noreturn]] void fail(const QString &message) { throw GenericException(message); }
} // namespace

std::shared_ptr<WaylandSelectionReader> WaylandSelectionReader::shared()
{
    static std::shared_ptr<WaylandSelectionReader> reader =
        std::make_shared<WaylandSelectionReader>();
    return reader;
}

WaylandSelectionReader::WaylandSelectionReader(Limits limits) : m_limits(limits)
{
    // Both ends at -1 mean no pipe; the worker then waits on the condition variable between
    // requests instead of polling.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { run(); });
}

WaylandSelectionReader::~WaylandSelectionReader()
{
    {
        // run() checks this flag before it takes a request, so requests still queued are dropped
        // without a callback, while one already running is finished first.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wakeCondition.notify_all();
    if (m_wake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(m_wake[1], &b, 1);
    }
    // The pipe may be closed only after the join, as the worker polls and reads it until it ends.
    m_thread.join();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void WaylandSelectionReader::enqueue(Request request)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(request));
    }
    // The worker may be in the condition wait or in poll(), and only one of the two signals
    // reaches it there.
    m_wakeCondition.notify_one();
    if (m_wake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(m_wake[1], &b, 1);
    }
}

void WaylandSelectionReader::convert(QByteArray selection, QByteArray target, QObject *context,
                                     DoneFn onDone, ErrorFn onError, Transform transform,
                                     std::shared_ptr<X11SelectionSession> session)
{
    Request request;
    // Any selection other than CLIPBOARD leaves the target empty, and run() then reads nothing and
    // hands on an untouched result.
    request.target = selection == "CLIPBOARD" ? std::move(target) : QByteArray();
    request.context = context;
    request.onDone = std::move(onDone);
    request.onError = std::move(onError);
    request.transform = std::move(transform);
    request.session = std::move(session);
    enqueue(std::move(request));
}

void WaylandSelectionReader::setClipboard(Items items, QObject *context,
                                          std::function<void()> onDone, ErrorFn onError)
{
    Request request;
    request.write = true;
    request.items = std::move(items);
    request.context = context;
    request.onDone = [onDone = std::move(onDone)](X11Conversion) {
        if (onDone)
            onDone();
    };
    request.onError = std::move(onError);
    enqueue(std::move(request));
}

void WaylandSelectionReader::run()
{
    using wayland::DataControlConnection;
    std::unique_ptr<DataControlConnection> connection;
    std::string openError;
    const auto reconnect = [&] {
        if (connection && connection->lost())
            connection.reset();
        if (!connection)
            connection = DataControlConnection::open(openError);
    };
    reconnect();
    // Binds `session` to the current selection, or checks that it is still the bound one.
    const auto checkSession = [](X11SelectionSession *session, std::uint64_t generation) {
        if (!session)
            return;
        // For example, a first request at generation 7 binds the session to 7; a later one at 8
        // marks it lost and throws. The mark stays, so further requests of that session fail too.
        if (!session->m_bound) {
            session->m_bound = true;
            session->m_generation = generation;
        } else if (session->m_generation != generation) {
            session->m_lost = true;
        }
        if (session->m_lost)
            throw ClipboardOwnerChanged();
    };

    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            while (!m_stop && m_queue.empty()) {
                // Between requests the worker keeps serving our own clipboard sources.
                if (!connection || m_wake[0] < 0) {
                    m_wakeCondition.wait(lock);
                    continue;
                }
                // The lock is released while polling so that enqueue() and the destructor can get
                // in. A request queued before poll() starts has left a byte in the pipe, so poll()
                // returns at once.
                lock.unlock();
                pollfd fds[2] = {{connection->fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
                // Events an earlier round trip already read into memory do not make the descriptor
                // readable, so they are dispatched before the wait as well.
                connection->dispatch(std::chrono::milliseconds(0));
                ::poll(fds, 2, 1000);
                char drain[64];
                // Empties the non-blocking pipe until read() fails; leftover bytes would make the
                // next poll() return immediately.
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
                if (fds[0].revents)
                    connection->dispatch(std::chrono::milliseconds(0));
                lock.lock();
            }
            if (m_stop)
                return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }

        X11Conversion result;
        std::exception_ptr error;
        try {
            reconnect();
            if (!connection)
                fail(QStringLiteral("Cannot read the Wayland clipboard: %1")
                         .arg(QString::fromStdString(openError)));
            if (request.write) {
                std::vector<wayland::DataControlItem> items;
                for (auto &[mime, data] : request.items)
                    items.push_back({mime.toStdString(),
                                     std::make_shared<const std::string>(data.toStdString())});
                const std::string e = connection->setSelection(std::move(items));
                // The round trip confirms that the compositor has processed the request before
                // success is reported.
                if (!e.empty() || !connection->roundtrip())
                    fail(QStringLiteral("Cannot set the Wayland clipboard: %1")
                             .arg(QString::fromStdString(e.empty() ? "connection lost" : e)));
                result.available = true;
            } else if (!request.target.isEmpty()) {
                // Everything the compositor sent before this point is known after the round
                // trip, the change the core reported included.
                if (!connection->roundtrip())
                    fail(QStringLiteral("The Wayland connection was lost"));
                const wayland::DataControlSelection before = connection->selection();
                checkSession(request.session.get(), before.generation);
                if (before.present && request.target == "TARGETS") {
                    result.available = true;
                    result.type = "ATOM";
                    result.format = 32;
                    for (const std::string &type : before.mimeTypes)
                        if (result.names.size() < X11SelectionReader::kMaxTargets)
                            result.names.append(QByteArray::fromStdString(type));
                } else if (before.present) {
                    bool offered = false;
                    // A type the owner does not offer is no error: the result just stays without
                    // data.
                    for (const std::string &type : before.mimeTypes)
                        offered = offered || type == request.target.toStdString();
                    if (offered) {
                        const auto read = connection->read(
                            request.target.toStdString(), std::size_t(m_limits.maxBytes),
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                m_limits.transferTimeout));
                        if (!read.ok)
                            fail(QString::fromStdString(read.error));
                        result.available = true;
                        result.type = request.target;
                        result.format = 8;
                        result.data = QByteArray::fromStdString(read.data);
                    }
                }
                // A change during the transfer mixes owners: the read does not count.
                if (request.session) {
                    // The round trip brings in any selection change sent during the transfer, so
                    // checkSession compares against the latest generation.
                    if (!connection->roundtrip())
                        fail(QStringLiteral("The Wayland connection was lost"));
                    checkSession(request.session.get(), connection->selection().generation);
                }
            }
            // Runs on the worker inside the try block, so an exception it throws reaches onError
            // like a failed read. It is also called when the type was not offered.
            if (request.transform)
                request.transform(result);
        } catch (...) {
            error = std::current_exception();
        }
        QObject *context = request.context.data();
        if (!context)
            continue;
        // The queued call runs on the context's thread and calls at most one of the two callbacks;
        // the exception pointer carries the original exception type across.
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
