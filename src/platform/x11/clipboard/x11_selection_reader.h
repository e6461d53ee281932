#pragma once

// Reads X selections on a worker thread with an X connection of its own, so that a large
// transfer (a photo is tens of megabytes, sent in increments) never blocks the UI loop.
//
// Each request is one ICCCM conversion: ConvertSelection to our own window, wait for
// SelectionNotify, read the property (following the INCR protocol when the owner sends the
// data in increments). Requests run one at a time in order. The answer is posted back to the
// thread of the `context` object; nothing is delivered once `context` is gone.
//
// Owner binding: requests that share an X11SelectionSession read from one owner only. The
// connection watches CLIPBOARD with XFixes; a session is bound to the owner (and the time it
// took the selection) on its first request, and every request of it fails with
// ClipboardOwnerChanged as soon as the selection changes hands, also while waiting for a
// stalled owner, so a later copy is never kept waiting by an earlier one. After each transfer
// a round trip to the server confirms that no change happened while the data came in: the
// server queues the XFixes event of any change before that reply.
//
// Hostile owners are contained: one deadline for the whole transfer (not per increment), a
// size limit checked before the data is read, at most kMaxTargets target atoms considered and
// their names looked up in one pipelined batch, and a fresh property per request so a late
// answer to an abandoned request cannot be taken for the answer to a later one.

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tallybird {

struct X11Conversion
{
    // False when the owner refused the target or nobody owns the selection.
    bool available = false;
    QByteArray type; // the property's type atom name (for TARGETS: "ATOM")
    int format = 8;  // 8, 16 or 32 bits per item
    QByteArray data; // for format 32: native 32-bit values; for TARGETS they are already
                     // resolved into `names`
    QList<QByteArray> names; // TARGETS only: the atom names in the owner's order
    std::any product;        // whatever the request's transform made of the data
};

struct X11SelectionLimits
{
    // The whole transfer: the owner's answer and every increment.
    std::chrono::milliseconds transferTimeout{10000};
    // The core stores no entry above 64 MiB, so nothing larger is worth reading.
    qint64 maxBytes = qint64(64) << 20;
};

// One owner's tenure of CLIPBOARD, as the change notice named it. owner 0: whoever owns the
// selection when the first request runs; time 0: CurrentTime.
class X11SelectionSession
{
public:
    explicit X11SelectionSession(std::uint32_t owner = 0, std::uint32_t time = 0)
        : m_owner(owner), m_time(time)
    {
    }
    std::uint32_t owner() const { return m_owner; }
    std::uint32_t time() const { return m_time; }

private:
    friend class X11SelectionReader;
    friend class WaylandSelectionReader;
    const std::uint32_t m_owner;
    const std::uint32_t m_time;
    // Used on the worker only.
    bool m_bound = false;
    bool m_lost = false;
    std::uint32_t m_boundOwner = 0;
    std::uint64_t m_generation = 0;
};

// Where conversions come from: the X server (X11SelectionReader) or, on a Wayland compositor
// with data-control, the compositor, whose MIME types stand in for targets
// (WaylandSelectionReader). The owner's data and the answers are the same either way.
class SelectionSource
{
public:
    using DoneFn = std::function<void(X11Conversion)>;
    using ErrorFn = std::function<void(std::exception_ptr)>;
    // Runs on the worker after the transfer, before the answer is posted (e.g. decoding).
    using Transform = std::function<void(X11Conversion &)>;

    virtual ~SelectionSource() = default;
    // Converts `selection` ("CLIPBOARD", "PRIMARY") to `target`. "TARGETS" fills `names`.
    // `session` (CLIPBOARD only) binds the request to one owner.
    virtual void convert(QByteArray selection, QByteArray target, QObject *context,
                         DoneFn onDone, ErrorFn onError, Transform transform = {},
                         std::shared_ptr<X11SelectionSession> session = {}) = 0;
};

class X11SelectionReader final : public SelectionSource
{
public:
    using Limits = X11SelectionLimits;
    // Target atoms of a TARGETS answer beyond this count are ignored (owners offer a few dozen).
    static constexpr int kMaxTargets = 1024;

    // `displayName` empty: $DISPLAY. The connection is opened on the worker thread at once
    // (so that it watches the selection before the first change) and re-opened after it
    // breaks.
    explicit X11SelectionReader(QByteArray displayName = {}, Limits limits = {});
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader &) = delete;
    X11SelectionReader &operator=(const X11SelectionReader &) = delete;

    // `session` binds the request to one owner, see above.
    void convert(QByteArray selection, QByteArray target, QObject *context, DoneFn onDone,
                 ErrorFn onError, Transform transform = {},
                 std::shared_ptr<X11SelectionSession> session = {}) override;

private:
    struct Request
    {
        QByteArray selection;
        QByteArray target;
        QPointer<QObject> context;
        DoneFn onDone;
        ErrorFn onError;
        Transform transform;
        std::shared_ptr<X11SelectionSession> session;
    };
    class Connection;

    void run();

    const QByteArray m_displayName;
    const Limits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace tallybird
