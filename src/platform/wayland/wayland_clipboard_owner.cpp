#include "wayland_clipboard_owner.h"

#include "data_control_connection.h"

#include <QMimeData>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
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

// The text types a paste looks for, in order: UTF-8 first, then X11's Latin-1 STRING (an X11
// program's copy through XWayland may offer nothing else).
constexpr const char *kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "STRING"};
constexpr std::size_t kMaxTextBytes = 256u << 20;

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

    // Runs `job` on the worker's connection (opened when there is none) and answers its error
    // text, empty on success. The caller waits at most 5 s; a job still running then finishes
    // unobserved, so it keeps what it fills in shared.
    using Job = std::function<std::string(wayland::DataControlConnection &)>;
    QString perform(Job job)
    {
        std::promise<std::string> done;
        std::future<std::string> answer = done.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back({std::move(job), std::move(done)});
        }
        wake();
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return QStringLiteral("the compositor did not answer in time");
        return QString::fromStdString(answer.get());
    }

private:
    struct Request
    {
        Job job;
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
                requests.swap(m_queue);
            }
            for (Request &request : requests) {
                if (connection && connection->lost())
                    connection.reset();
                if (!connection)
                    connection = wayland::DataControlConnection::open(error);
                if (!connection) {
                    request.done.set_value(error);
                    continue;
                }
                request.done.set_value(request.job(*connection));
            }
            // Serve our source (the compositor asks for its data on this connection) until
            // the next request or stop.
            pollfd fds[2] = {{connection ? connection->fd() : -1, POLLIN, 0},
                             {m_wake[0], POLLIN, 0}};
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
    return m_worker->perform([items = itemsOf(*data)](wayland::DataControlConnection &c) mutable {
        std::string error = c.setSelection(std::move(items));
        if (error.empty() && !c.roundtrip())
            error = "the Wayland connection was lost";
        return error;
    });
}

QString WaylandClipboardOwner::setPrimarySelection(std::unique_ptr<QMimeData> data)
{
    if (!data)
        return QStringLiteral("nothing to put on the primary selection");
    return m_worker->perform([items = itemsOf(*data)](wayland::DataControlConnection &c) mutable {
        std::string error = c.setPrimarySelection(std::move(items));
        if (error.empty() && !c.roundtrip())
            error = "the Wayland connection was lost";
        return error;
    });
}

ClipboardText WaylandClipboardOwner::text()
{
    // Read through the compositor as any program pasting would, also when the clipboard is
    // ours (our source answers on the same connection while the read waits).
    auto found = std::make_shared<std::optional<QString>>();
    const QString error =
        m_worker->perform([found](wayland::DataControlConnection &c) -> std::string {
            if (!c.roundtrip()) // the latest selection report
                return "the Wayland connection was lost";
            const std::vector<std::string> &offered = c.selection().mimeTypes;
            for (const char *type : kTextTypes) {
                if (std::find(offered.begin(), offered.end(), type) == offered.end())
                    continue;
                wayland::DataControlConnection::ReadResult read =
                    c.read(type, kMaxTextBytes, std::chrono::seconds(3));
                if (!read.ok)
                    return read.error;
                const QByteArray bytes = QByteArray::fromStdString(read.data);
                *found = std::strcmp(type, "STRING") == 0 ? QString::fromLatin1(bytes)
                                                          : QString::fromUtf8(bytes);
                return {};
            }
            return {}; // no text type: an image, a cleared clipboard
        });
    if (!error.isEmpty())
        return {std::nullopt, error};
    return {*found, QString()};
}

} // namespace tallybird::platform
