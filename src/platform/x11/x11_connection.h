#pragma once

// A private Xlib connection to $DISPLAY for the platform backends, separate from the
// toolkit's, opened on first use. Requests on it are flushed by the callers.

#include <QString>

#include <memory>

typedef struct _XDisplay Display;
typedef unsigned long Atom;
typedef unsigned long XID;

namespace tallybird::platform {

class X11Connection
{
public:
    X11Connection() = default;
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    // The connection, or nullptr when no X server can be reached (then lastError() says why).
    Display *display();
    QString lastError() const { return m_error; }

    Atom atom(const char *name);

    // Whether a window manager runs that supports the _NET_ACTIVE_WINDOW request.
    bool hasActiveWindowSupport();

    // Runs `body` with an error handler installed and answers whether an X error occurred.
    // Synchronises with the server so that errors of requests made in `body` are seen.
    template <class Fn>
    bool withErrorTrap(Fn &&body)
    {
        beginTrap();
        body();
        return endTrap();
    }

private:
    void beginTrap();
    bool endTrap();

    Display *m_display = nullptr;
    bool m_opened = false;
    QString m_error;
};

} // namespace tallybird::platform
