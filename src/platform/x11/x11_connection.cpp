/*
 * Opens an Xlib connection on first use and asks the window manager what it supports. The other
 * methods reach the connection through display(), except the trap pair, which uses m_display
 * directly and so needs it open. The trap state is shared by the whole process, so traps must not
 * be nested.
 */
#include "x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tallybird::platform {

namespace {

// Xlib reports errors through one process-wide handler; a trap counts them while it is set.
int s_trappedErrors = 0;
int (*s_previousHandler)(Display *, XErrorEvent *) = nullptr;

int countError(Display *, XErrorEvent *)
{
    ++s_trappedErrors;
    return 0;
}

} // namespace

X11Connection::~X11Connection()
{
    if (m_display)
        XCloseDisplay(m_display);
}

Display *X11Connection::display()
{
    // A failed attempt is remembered too: later calls return nullptr without trying again.
    if (!m_opened) {
        m_opened = true;
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            m_error = QStringLiteral("Cannot connect to the X server (DISPLAY is \"%1\").")
                          .arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
    }
    return m_display;
}

Atom X11Connection::atom(const char *name)
{
    Display *dpy = display();
    return dpy ? XInternAtom(dpy, name, False) : None;
}

bool X11Connection::hasActiveWindowSupport()
{
    Display *dpy = display();
    if (!dpy)
        return false;
    const Window root = DefaultRootWindow(dpy);

    // _NET_SUPPORTING_WM_CHECK names a child window of the running manager; a stale value
    // left by a manager that exited names a window that no longer exists.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window check = None;
    // Xlib hands back format 32 items as unsigned longs, whatever their size, which is why the
    // data is read as a Window.
    if (XGetWindowProperty(dpy, root, atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        check = *reinterpret_cast<Window *>(data);
    if (data)
        XFree(data);
    if (check == None)
        return false;
    XWindowAttributes attributes;
    bool alive = false;
    // Asking about a window that is gone raises BadWindow, and Xlib's default handler would end
    // the process.
    const bool failed =
        withErrorTrap([&] { alive = XGetWindowAttributes(dpy, check, &attributes) != 0; });
    if (failed || !alive)
        return false;

    // The old pointer has been freed and must not reach the second XFree.
    data = nullptr;
    bool supported = false;
    if (XGetWindowProperty(dpy, root, atom("_NET_SUPPORTED"), 0, 4096, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const Atom wanted = atom("_NET_ACTIVE_WINDOW");
        const auto *atoms = reinterpret_cast<Atom *>(data);
        for (unsigned long i = 0; i < count && !supported; ++i)
            supported = atoms[i] == wanted;
    }
    if (data)
        XFree(data);
    return supported;
}

void X11Connection::beginTrap()
{
    // Errors of earlier requests are delivered to the previous handler before the count starts.
    XSync(m_display, False);
    s_trappedErrors = 0;
    s_previousHandler = XSetErrorHandler(countError);
}

bool X11Connection::endTrap()
{
    // Waits for the errors of the trapped requests while countError is still installed.
    XSync(m_display, False);
    XSetErrorHandler(s_previousHandler);
    return s_trappedErrors > 0;
}

} // namespace tallybird::platform
