#include "x11_window_focus.h"

#include "x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tallybird::platform {

X11WindowFocus::X11WindowFocus(std::shared_ptr<X11Connection> connection)
    : m_x(std::move(connection))
{
}

NativeWindow X11WindowFocus::focusedWindow()
{
    Display *dpy = m_x->display();
    if (!dpy)
        return 0;

    // A window manager publishes the active client window; that is the most reliable answer
    // because the input focus itself may sit on a frame or on a child of the client.
    if (m_x->hasActiveWindowSupport()) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        Window active = None;
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), m_x->atom("_NET_ACTIVE_WINDOW"), 0, 1,
                               False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1 && format == 32)
            active = *reinterpret_cast<Window *>(data);
        if (data)
            XFree(data);
        if (active != None)
            return active;
    }

    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(dpy))
        return 0;
    return clientWindowOf(focus);
}

// The application's own top-level window that contains `window`: the nearest window at or
// above it that carries WM_STATE (set on client windows by window managers), else, without a
// manager, the child of the root that contains it.
NativeWindow X11WindowFocus::clientWindowOf(NativeWindow window)
{
    Display *dpy = m_x->display();
    const Atom wmState = m_x->atom("WM_STATE");
    Window current = window;
    Window topLevel = window;
    bool failed = false;
    while (current != None && !failed) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        failed = m_x->withErrorTrap([&] {
            XGetWindowProperty(dpy, current, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                               &count, &after, &data);
        });
        if (data)
            XFree(data);
        if (!failed && type != None)
            return current;

        Window root = None, parent = None;
        Window *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(dpy, current, &root, &parent, &children, &childCount))
            break;
        if (children)
            XFree(children);
        if (parent == root || parent == None) {
            topLevel = current;
            break;
        }
        current = parent;
    }
    return topLevel;
}

QString X11WindowFocus::activate(NativeWindow window)
{
    Display *dpy = m_x->display();
    if (!dpy)
        return m_x->lastError();
    if (!exists(window))
        return QStringLiteral("The window to focus no longer exists.");

    if (m_x->hasActiveWindowSupport()) {
        // Source indication 2 ("pager"): the request comes on behalf of the user, so managers
        // with focus-stealing prevention honour it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_x->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(dpy);
        return {};
    }

    // No window manager: nobody else moves the focus, so set it ourselves.
    const bool failed = m_x->withErrorTrap([&] {
        XRaiseWindow(dpy, window);
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    });
    return failed ? QStringLiteral("The X server refused to focus the window.") : QString();
}

bool X11WindowFocus::exists(NativeWindow window)
{
    Display *dpy = m_x->display();
    if (!dpy || window == 0)
        return false;
    XWindowAttributes attributes;
    bool ok = false;
    const bool failed =
        m_x->withErrorTrap([&] { ok = XGetWindowAttributes(dpy, window, &attributes) != 0; });
    return ok && !failed && attributes.map_state == IsViewable;
}

} // namespace tallybird::platform
