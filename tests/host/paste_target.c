/* A foreign application for the X11 tests: one window that records the keys it receives and,
 * on a paste chord, reads the CLIPBOARD as text, as a real editor would, or the PRIMARY
 * selection on Shift+Insert, as xterm does.
 *
 *   paste_target WM_CLASS_NAME
 *
 * Prints, one line each, flushed:
 *   ready <window id>               once the window is mapped
 *   key <keysym name> <ctrl> <shift> for each key press (modifier flags 0/1)
 *   paste <chord> <text>            after Ctrl+V ("ctrl+v") or Ctrl+Shift+V ("ctrl+shift+v")
 *                                   with the clipboard text, after Shift+Insert
 *                                   ("shift+insert") with the primary selection's text ("" when
 *                                   there is none)
 * Ends on SIGTERM or when the window is closed. */

#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *className = argc > 1 ? argv[1] : "TallybirdPasteTarget";
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "paste_target: cannot open display\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    const int screen = DefaultScreen(dpy);
    Window window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 40, 40, 320, 200, 1,
                                        BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    XClassHint hint;
    hint.res_name = (char *)className;
    hint.res_class = (char *)className;
    XSetClassHint(dpy, window, &hint);
    XStoreName(dpy, window, "paste target");
    XWMHints wmHints;
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(dpy, window, &wmHints);
    Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, window, &deleteWindow, 1);
    XSelectInput(dpy, window, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
    XMapRaised(dpy, window);

    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom property = XInternAtom(dpy, "PASTE_TARGET_DATA", False);
    const char *pendingChord = NULL;

    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
        switch (event.type) {
        case MapNotify:
            printf("ready %lu\n", (unsigned long)window);
            break;
        case KeyPress: {
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char *name = XKeysymToString(sym);
            const int ctrl = (event.xkey.state & ControlMask) != 0;
            const int shift = (event.xkey.state & ShiftMask) != 0;
            printf("key %s %d %d\n", name ? name : "?", ctrl, shift);
            if ((sym == XK_v || sym == XK_V) && ctrl) {
                pendingChord = shift ? "ctrl+shift+v" : "ctrl+v";
                XConvertSelection(dpy, clipboard, utf8, property, window, event.xkey.time);
            } else if (sym == XK_Insert && shift && !ctrl) {
                pendingChord = "shift+insert";
                XConvertSelection(dpy, XA_PRIMARY, utf8, property, window, event.xkey.time);
            }
            break;
        }
        case SelectionNotify: {
            if (!pendingChord)
                break;
            char *text = NULL;
            if (event.xselection.property != None) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char *data = NULL;
                if (XGetWindowProperty(dpy, window, property, 0, 1 << 20, True, AnyPropertyType,
                                       &type, &format, &count, &after, &data) == Success &&
                    data) {
                    text = strndup((const char *)data, count);
                    XFree(data);
                }
            }
            printf("paste %s %s\n", pendingChord, text ? text : "");
            free(text);
            pendingChord = NULL;
            break;
        }
        case ClientMessage:
            if ((Atom)event.xclient.data.l[0] == deleteWindow)
                return 0;
            break;
        default:
            break;
        }
    }
}
