#pragma once

// One connection to the compositor with a data-control device on the first seat: sees every
// clipboard change without a window or focus, reads the current offer through a pipe, and
// can own the clipboard with a source of its own. Not thread-safe: one thread owns the object
// (the core's monitor thread, the app's clipboard worker).
//
// The device reports the selection present when it is bound; that first report is the state
// at start, not a change (initialSelectionSeen tells it apart).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_display;

namespace tallybird::wayland {

struct DataControlSelection
{
    // Counts the selection reports of this connection, the bind-time one included (1).
    std::uint64_t generation = 0;
    // False when nobody owns the clipboard (cleared, or its owner quit).
    bool present = false;
    // The owner's MIME types, in its order.
    std::vector<std::string> mimeTypes;
};

struct DataControlItem
{
    std::string mimeType;
    std::shared_ptr<const std::string> data;
};

class DataControlConnection
{
public:
    // Connects to WAYLAND_DISPLAY and binds the seat and the data-control manager. Answers
    // null with `error` set when there is no compositor or it lacks data-control.
    static std::unique_ptr<DataControlConnection> open(std::string &error);
    ~DataControlConnection();
    DataControlConnection(const DataControlConnection &) = delete;
    DataControlConnection &operator=(const DataControlConnection &) = delete;

    // Runs during dispatch on every selection report after the bind-time one.
    std::function<void(const DataControlSelection &)> onChange;

    // The connection's file descriptor, for poll().
    int fd() const;
    // Reads and dispatches what the compositor sent, waiting at most `timeout` for it (zero:
    // only what is there). False when the connection is lost.
    bool dispatch(std::chrono::milliseconds timeout);
    // Sends queued requests and waits until the compositor has answered all of them (and
    // everything it sent before is dispatched). False when the connection is lost.
    bool roundtrip();
    bool lost() const;

    const DataControlSelection &selection() const;
    bool initialSelectionSeen() const { return selection().generation > 0; }

    struct ReadResult
    {
        bool ok = false;
        std::string data;
        std::string error; // when !ok
    };
    // Reads `mimeType` of the current offer: the owner writes it into a pipe, read here up to
    // `maxBytes` and within `timeout` (the owner is another program and may stall). Events
    // keep being dispatched meanwhile, so our own source can answer.
    ReadResult read(const std::string &mimeType, std::size_t maxBytes,
                    std::chrono::milliseconds timeout);

    // Owns the clipboard with a source offering `items` (served from memory; the first item
    // of a MIME type wins). Answers an error text, empty when the request was sent.
    std::string setSelection(std::vector<DataControlItem> items);
    // Whether our latest source still owns the clipboard (not replaced by another copy).
    bool ownsSelection() const;

    // The same for the primary selection (what a middle click or xterm's Shift+Insert
    // pastes; XWayland hands it on to X11 programs as PRIMARY). Offers of the primary
    // selection are never reported or read here: the history is the clipboard's. A compositor
    // without a primary selection gets no request: the answer says so.
    std::string setPrimarySelection(std::vector<DataControlItem> items);
    bool ownsPrimarySelection() const;

    struct Impl;

private:
    DataControlConnection();
    std::unique_ptr<Impl> m;
};

} // namespace tallybird::wayland
