#include "data_control_connection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace tallybird::wayland {

using Clock = std::chrono::steady_clock;

struct DataControlConnection::Impl
{
    DataControlConnection *owner = nullptr;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    zwlr_data_control_offer_v1 *current = nullptr;
    std::map<zwlr_data_control_offer_v1 *, std::vector<std::string>> pending;
    // Our latest source of each selection, with what it serves.
    struct Source
    {
        zwlr_data_control_source_v1 *source = nullptr;
        std::vector<DataControlItem> items;
    };
    Source clipboard, primary;
    // Set by the first primary_selection report, which a compositor with a primary selection
    // sends when the device is bound; one without ignores set_primary_selection.
    bool primarySupported = false;
    bool finished = false;
    DataControlSelection selection;

    ~Impl()
    {
        for (auto &[offer, types] : pending)
            zwlr_data_control_offer_v1_destroy(offer);
        if (current)
            zwlr_data_control_offer_v1_destroy(current);
        for (Source *s : {&clipboard, &primary})
            if (s->source)
                zwlr_data_control_source_v1_destroy(s->source);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Waits for the connection (and `extraFd`, if not -1) for at most `timeout`, then
    // dispatches what arrived. Answers whether `extraFd` is ready; `lost` on a broken link.
    bool pump(int extraFd, std::chrono::milliseconds timeout, bool &lost)
    {
        lost = false;
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                lost = true;
                return false;
            }
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            lost = true;
            return false;
        }
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {extraFd, POLLIN, 0}};
        const int n = ::poll(fds, extraFd >= 0 ? 2 : 1, int(timeout.count()));
        if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (wl_display_read_events(display) < 0) {
                lost = true;
                return false;
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
            lost = true;
            return false;
        }
        return extraFd >= 0 && n > 0 && fds[1].revents != 0;
    }
};

namespace {

using Impl = DataControlConnection::Impl;

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
              uint32_t version)
{
    auto *m = static_cast<Impl *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !m->seat)
        m->seat = static_cast<wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min<uint32_t>(version, 2)));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
             version >= 2 && !m->manager)
        m->manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2));
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

void onOfferMime(void *data, zwlr_data_control_offer_v1 *offer, const char *mimeType)
{
    auto *m = static_cast<Impl *>(data);
    auto it = m->pending.find(offer);
    if (it != m->pending.end() && it->second.size() < 1024) // an owner may list any number
        it->second.emplace_back(mimeType);
}

const zwlr_data_control_offer_v1_listener kOfferListener = {onOfferMime};

void onDataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *m = static_cast<Impl *>(data);
    m->pending[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, m);
}

// Takes `offer` out of the pending ones; answers its MIME types.
std::vector<std::string> adopt(Impl *m, zwlr_data_control_offer_v1 *offer)
{
    std::vector<std::string> types;
    auto it = m->pending.find(offer);
    if (it != m->pending.end()) {
        types = std::move(it->second);
        m->pending.erase(it);
    }
    return types;
}

void onSelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *m = static_cast<Impl *>(data);
    if (m->current)
        zwlr_data_control_offer_v1_destroy(m->current);
    m->current = offer;
    DataControlSelection &s = m->selection;
    s.generation += 1;
    s.present = offer != nullptr;
    s.mimeTypes = offer ? adopt(m, offer) : std::vector<std::string>{};
    if (s.generation > 1 && m->owner->onChange)
        m->owner->onChange(s);
}

void onPrimarySelection(void *data, zwlr_data_control_device_v1 *,
                        zwlr_data_control_offer_v1 *offer)
{
    // The history records the clipboard only; the primary selection's offer is dropped.
    auto *m = static_cast<Impl *>(data);
    m->primarySupported = true;
    if (offer) {
        adopt(m, offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }
}

void onFinished(void *data, zwlr_data_control_device_v1 *)
{
    static_cast<Impl *>(data)->finished = true;
}

const zwlr_data_control_device_v1_listener kDeviceListener = {onDataOffer, onSelection,
                                                              onFinished, onPrimarySelection};

// Writes `data` into `fd` and closes it, on a thread of its own: the reader is another
// program (or our own reader, waiting in the same loop that dispatched this request).
void serve(std::shared_ptr<const std::string> data, int fd)
{
    std::thread([data = std::move(data), fd] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr); // a reader that leaves early: EPIPE
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        std::size_t done = 0;
        while (done < data->size()) {
            const ssize_t n = ::write(fd, data->data() + done, data->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(fd);
        const timespec zero{0, 0};
        sigtimedwait(&pipe, nullptr, &zero); // consume a SIGPIPE raised on this thread
    }).detach();
}

void onSourceSend(void *data, zwlr_data_control_source_v1 *source, const char *mimeType, int32_t fd)
{
    auto *m = static_cast<Impl *>(data);
    for (const Impl::Source *s : {&m->clipboard, &m->primary})
        if (source == s->source)
            for (const DataControlItem &item : s->items)
                if (item.mimeType == mimeType) {
                    serve(item.data, fd);
                    return;
                }
    ::close(fd);
}

void onSourceCancelled(void *data, zwlr_data_control_source_v1 *source)
{
    auto *m = static_cast<Impl *>(data);
    for (Impl::Source *s : {&m->clipboard, &m->primary})
        if (source == s->source) {
            s->source = nullptr;
            s->items.clear();
        }
    zwlr_data_control_source_v1_destroy(source);
}

const zwlr_data_control_source_v1_listener kSourceListener = {onSourceSend, onSourceCancelled};

} // namespace

DataControlConnection::DataControlConnection() : m(std::make_unique<Impl>())
{
    m->owner = this;
}

DataControlConnection::~DataControlConnection() = default;

std::unique_ptr<DataControlConnection> DataControlConnection::open(std::string &error)
{
    std::unique_ptr<DataControlConnection> c(new DataControlConnection);
    Impl &m = *c->m;
    m.display = wl_display_connect(nullptr);
    if (!m.display) {
        error = "cannot connect to the Wayland compositor";
        return nullptr;
    }
    m.registry = wl_display_get_registry(m.display);
    wl_registry_add_listener(m.registry, &kRegistryListener, &m);
    if (wl_display_roundtrip(m.display) < 0) {
        error = "the Wayland connection was lost at start";
        return nullptr;
    }
    if (!m.manager) {
        error = "the compositor does not offer the data-control protocol "
                "(zwlr_data_control_manager_v1 version 2)";
        return nullptr;
    }
    if (!m.seat) {
        error = "the compositor has no seat";
        return nullptr;
    }
    m.device = zwlr_data_control_manager_v1_get_data_device(m.manager, m.seat);
    zwlr_data_control_device_v1_add_listener(m.device, &kDeviceListener, &m);
    // The device reports the current selection at once: take it as the state at start.
    if (wl_display_roundtrip(m.display) < 0) {
        error = "the Wayland connection was lost at start";
        return nullptr;
    }
    return c;
}

int DataControlConnection::fd() const { return wl_display_get_fd(m->display); }

bool DataControlConnection::lost() const
{
    return m->finished || wl_display_get_error(m->display) != 0;
}

bool DataControlConnection::dispatch(std::chrono::milliseconds timeout)
{
    bool broken = false;
    m->pump(-1, timeout, broken);
    return !broken && !lost();
}

bool DataControlConnection::roundtrip()
{
    return wl_display_roundtrip(m->display) >= 0 && !lost();
}

DataControlConnection::ReadResult DataControlConnection::read(const std::string &mimeType,
                                                              std::size_t maxBytes,
                                                              std::chrono::milliseconds timeout)
{
    ReadResult result;
    if (!m->current) {
        result.error = "nobody owns the clipboard";
        return result;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        result.error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return result;
    }
    zwlr_data_control_offer_v1_receive(m->current, mimeType.c_str(), fds[1]);
    ::close(fds[1]);
    wl_display_flush(m->display);

    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.error = "the clipboard owner did not send its data in time";
            break;
        }
        bool broken = false;
        const bool ready = m->pump(fds[0], std::min(left, std::chrono::milliseconds(1000)), broken);
        if (broken || lost()) {
            result.error = "the Wayland connection was lost";
            break;
        }
        if (!ready)
            continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            result.error = std::string("reading the clipboard failed: ") + std::strerror(errno);
            break;
        }
        if (n == 0) {
            result.ok = true;
            break;
        }
        if (result.data.size() + std::size_t(n) > maxBytes) {
            result.error = "the clipboard data is larger than the limit";
            result.data.clear();
            break;
        }
        result.data.append(buffer, std::size_t(n));
    }
    ::close(fds[0]);
    if (!result.ok)
        result.data.clear();
    return result;
}

namespace {

// A new source offering `items` (the first item of a MIME type wins), made the latest of `slot`.
// The source it replaces is cancelled by the compositor and destroyed then.
zwlr_data_control_source_v1 *newSource(Impl &m, Impl::Source &slot,
                                       std::vector<DataControlItem> items)
{
    zwlr_data_control_source_v1 *source =
        zwlr_data_control_manager_v1_create_data_source(m.manager);
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &m);
    std::vector<DataControlItem> kept;
    for (DataControlItem &item : items) {
        bool seen = false;
        for (const DataControlItem &k : kept)
            seen = seen || k.mimeType == item.mimeType;
        if (seen || !item.data)
            continue;
        zwlr_data_control_source_v1_offer(source, item.mimeType.c_str());
        kept.push_back(std::move(item));
    }
    slot.source = source;
    slot.items = std::move(kept);
    return source;
}

} // namespace

std::string DataControlConnection::setSelection(std::vector<DataControlItem> items)
{
    if (lost())
        return "the Wayland connection was lost";
    zwlr_data_control_device_v1_set_selection(m->device,
                                              newSource(*m, m->clipboard, std::move(items)));
    if (wl_display_flush(m->display) < 0 && errno != EAGAIN)
        return "the Wayland connection was lost";
    return {};
}

bool DataControlConnection::ownsSelection() const { return m->clipboard.source != nullptr; }

std::string DataControlConnection::setPrimarySelection(std::vector<DataControlItem> items)
{
    if (lost())
        return "the Wayland connection was lost";
    if (!m->primarySupported)
        return "the compositor has no primary selection";
    // Version 2 of the manager, which open() insists on, has the request.
    zwlr_data_control_device_v1_set_primary_selection(m->device,
                                                      newSource(*m, m->primary, std::move(items)));
    if (wl_display_flush(m->display) < 0 && errno != EAGAIN)
        return "the Wayland connection was lost";
    return {};
}

bool DataControlConnection::ownsPrimarySelection() const { return m->primary.source != nullptr; }

const DataControlSelection &DataControlConnection::selection() const { return m->selection; }

} // namespace tallybird::wayland
