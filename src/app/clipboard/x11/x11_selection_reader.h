#pragma once

// Reads X selections on a worker thread with an X connection of its own, so that a large
// transfer (a photo is tens of megabytes, sent in increments) never blocks the UI loop.
//
// Each request is one ICCCM conversion: ConvertSelection to our own window, wait for
// SelectionNotify, read the property (following the INCR protocol when the owner sends the
// data in increments). Requests run one at a time in order. The answer is posted back to the
// thread of the `context` object; nothing is delivered once `context` is gone.

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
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
};

struct X11SelectionLimits
{
    std::chrono::milliseconds replyTimeout{3000}; // SelectionNotify, each INCR chunk
    qint64 maxBytes = qint64(1) << 30;
};

class X11SelectionReader
{
public:
    using Limits = X11SelectionLimits;

    // `displayName` empty: $DISPLAY. The connection is opened on the worker thread on first
    // use and re-opened after it breaks.
    explicit X11SelectionReader(QByteArray displayName = {}, Limits limits = {});
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader &) = delete;
    X11SelectionReader &operator=(const X11SelectionReader &) = delete;

    using DoneFn = std::function<void(X11Conversion)>;
    using ErrorFn = std::function<void(std::exception_ptr)>;
    // Runs on the worker after the transfer, before the answer is posted (e.g. decoding).
    using Transform = std::function<void(X11Conversion &)>;

    // Converts `selection` ("CLIPBOARD", "PRIMARY") to `target`. "TARGETS" fills `names`.
    void convert(QByteArray selection, QByteArray target, QObject *context, DoneFn onDone,
                 ErrorFn onError, Transform transform = {});

private:
    struct Request
    {
        QByteArray selection;
        QByteArray target;
        QPointer<QObject> context;
        DoneFn onDone;
        ErrorFn onError;
        Transform transform;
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
