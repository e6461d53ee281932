/*
 * Puts data on the Wayland clipboard from a worker thread that keeps the connection open. The
 * caller's thread copies the formats into plain byte items, queues them with a promise and waits
 * for the answer. The worker takes the queue, sets the selection, answers through the promise and
 * then keeps serving the connection. A mutex guards the queue and the stop flag; a pipe wakes the
 * worker from its poll.
 */
#include "wayland_clipboard_owner.h"

#include "data_control_connection.h"

#include <QMimeData>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tallybird::platform {

namespace {

// The formats of `data` as data-control items. Plain text is also offered under the names
// other programs ask for (UTF-8 in every case, as wl-copy does).
std::vector<wayland::DataControlItem> itemsOf(const QMimeData &data)
{
    std::vector<wayland::DataControlItem> items;
    // The first entry for a type wins. If "text/plain" comes first, it also adds
    // "text/plain;charset=utf-8", and a later format of that name is dropped.
    const auto add = [&items](const QString &type, const QByteArray &bytes) {
        for (const auto &item : items)
            if (item.mimeType == type.toStdString())
                return;
        items.push_back({type.toStdString(), std::make_shared<const std::string>(bytes.toStdString())});
    };
    for (const QString &format : data.formats()) {
        if (format == QLatin1String("text/plain")) {
            const QByteArray text = data.text().toUtf8();
            for (const char *name : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                     "STRING", "TEXT"})
                add(QString::fromLatin1(name), text);
        } else {
            add(format, data.data(format));
        }
    }
    return items;
}

} // namespace

class WaylandClipboardOwner::Worker
{
public:
    Worker()
    {
        // Non-blocking at both ends: the worker drains the pipe until it is empty, and a writer
        // must not hang on a full one. Without a pipe the worker still finds requests when its
        // one-second poll runs out.
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { run(); });
    }
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        wake();
        // The pipe is closed after the join because the worker polls and reads it until it ends.
        m_thread.join();
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    // Blocks the caller until the worker answers, for at most five seconds. After a timeout the
    // request is not withdrawn and may still take effect. Empty means success.
    QString set(std::vector<wayland::DataControlItem> items)
    {
        std::promise<std::string> done;
        std::future<std::string> answer = done.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({std::move(items), std::move(done)});
        }
        wake();
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return QStringLiteral("the compositor did not answer in time");
        return QString::fromStdString(answer.get());
    }

private:
    struct Request
    {
        std::vector<wayland::DataControlItem> items;
        std::promise<std::string> done;
    };

    void wake()
    {
        if (m_wake[1] >= 0) {
            const char b = 1;
            // A failed write on a full pipe loses nothing, as the unread bytes already wake the
            // worker.
            [[maybe_unused]] const auto n = ::write(m_wake[1], &b, 1);
        }
    }

    void run()
    {
        std::unique_ptr<wayland::DataControlConnection> connection;
        std::string error;
        for (;;) {
            std::deque<Request> requests;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                // Swapped out under the lock, so callers can queue more while the worker talks to
                // the compositor.
                requests.swap(m_queue);
            }
            for (Request &request : requests) {
                // A lost connection is replaced when the next request arrives, not before.
                if (connection && connection->lost())
                    connection.reset();
                if (!connection)
                    connection = wayland::DataControlConnection::open(error);
                if (!connection) {
                    request.done.set_value(error);
                    continue;
                }
                // The round trip makes the answer wait until the compositor has handled the
                // selection.
                std::string e = connection->setSelection(std::move(request.items));
                if (e.empty() && !connection->roundtrip())
                    e = "the Wayland connection was lost";
                request.done.set_value(e);
            }
            // Serve our source (the compositor asks for its data on this connection) until
            // the next request or stop.
            pollfd fds[2] = {{connection ? connection->fd() : -1, POLLIN, 0},
                             {m_wake[0], POLLIN, 0}};
            // Poll sees unread bytes on the socket, not events already queued in the client, so
            // those get their turn first.
            if (connection)
                connection->dispatch(std::chrono::milliseconds(0));
            ::poll(fds, 2, 1000);
            char drain[64];
            while (m_wake[0] >= 0 && ::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            if (connection && fds[0].revents)
                connection->dispatch(std::chrono::milliseconds(0));
        }
    }

    std::mutex m_mutex;
    std::deque<Request> m_queue;
    bool m_stop = false;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

WaylandClipboardOwner::WaylandClipboardOwner() : m_worker(std::make_unique<Worker>()) {}

WaylandClipboardOwner::~WaylandClipboardOwner() = default;

QString WaylandClipboardOwner::setMimeData(std::unique_ptr<QMimeData> data)
{
    if (!data)
        return QStringLiteral("nothing to put on the clipboard");
    return m_worker->set(itemsOf(*data));
}

} // namespace tallybird::platform
