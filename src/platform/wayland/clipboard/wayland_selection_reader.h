#pragma once

// The clipboard of a Wayland compositor with data-control, for the app: reads the current
// offer and owns the clipboard with sources of its own, without a window or focus, on a
// worker thread with a connection of its own (the Wayland counterpart of X11SelectionReader;
// the owner's MIME types stand in for X targets, so X11Offer maps them onto the same formats).
//
// Owner binding: a session is bound to the selection the compositor reported last when its
// first request runs (after a round trip, so a change the core has already seen is known
// here too); every later request of it fails with ClipboardOwnerChanged once the selection
// has changed, and so does a read during which it changed.
//
// Limits as on X11: one deadline for the whole transfer, a size limit checked while reading.

#include "x11_selection_reader.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tallybird {

class WaylandSelectionReader final : public SelectionSource
{
public:
    using Limits = X11SelectionLimits;

    // Connects on the worker at once (so that the state at start is known before the first
    // change); a connection that fails or breaks is opened again by the next request.
    explicit WaylandSelectionReader(Limits limits = {});
    ~WaylandSelectionReader() override;
    WaylandSelectionReader(const WaylandSelectionReader &) = delete;
    WaylandSelectionReader &operator=(const WaylandSelectionReader &) = delete;

    // The process's one reader, shared by the clipboard reader and the writer.
    static std::shared_ptr<WaylandSelectionReader> shared();

    void convert(QByteArray selection, QByteArray target, QObject *context, DoneFn onDone,
                 ErrorFn onError, Transform transform = {},
                 std::shared_ptr<X11SelectionSession> session = {}) override;

    // Owns the clipboard with a data-control source offering `items` (MIME type, bytes),
    // served from memory until another copy replaces it. `onDone` (on `context`'s thread)
    // once the compositor has taken it; `onError` with the reason otherwise.
    using Items = std::vector<std::pair<QByteArray, QByteArray>>;
    void setClipboard(Items items, QObject *context, std::function<void()> onDone,
                      ErrorFn onError);

private:
    struct Request
    {
        QByteArray target;
        bool write = false;
        Items items;
        QPointer<QObject> context;
        DoneFn onDone;
        ErrorFn onError;
        Transform transform;
        std::shared_ptr<X11SelectionSession> session;
    };
    class Worker;

    void enqueue(Request request);
    void run();

    const Limits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_wakeCondition;
    int m_wake[2] = {-1, -1}; // wakes the worker from poll() on the connection
    std::deque<Request> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tallybird
