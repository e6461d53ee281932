// Another application for the X11 tests: takes the CLIPBOARD with several formats at once,
// in the order given, and keeps it until it is ended.
//
//   clipboard_owner [--slow=MS] [--wait] MIME=VALUE | MIME=@FILE ... [--next=MS MIME=VALUE ...]
//
// Prints "ready" once it owns the clipboard. Options:
//   --slow=MS   every answer (the target list and each format) takes MS, as in a busy program
//   --wait      prints "ready" at once but takes the clipboard only when a line arrives on
//               stdin, then prints "owned"
//   --next=MS   MS after taking the clipboard, takes it again (same window) with the formats
//               that follow
//
//   clipboard_owner --hostile=MODE [ARG]
//
// A raw X11 owner that misbehaves, for the reader's limits. Prints "ready" once it owns the
// clipboard. Modes:
//   stall            never answers a request
//   dribble          offers UTF8_STRING and sends it in increments of one byte, 300 ms apart,
//                    without end
//   many-targets N   a target list of UTF8_STRING followed by N distinct made-up atoms
//   incr-targets     the target list in increments, without end (UTF8_STRING first)
//   big N [quiet]    N bytes of UTF8_STRING in increments of 256 KiB; "quiet" announces no size
// UTF8_STRING answers "hostile text" in the modes that do not send it in increments.
//
//   clipboard_owner --named [--wm-class=INSTANCE,CLASS] [--net-wm-pid[=PID]] [--machine=HOST]
//                   [--via=leader|transient|group] TEXT
//
// A raw X11 owner whose window carries the hints given before it takes the clipboard, the way
// an application names itself: WM_CLASS, _NET_WM_PID (this process's pid unless given) with
// WM_CLIENT_MACHINE (this host unless given; --machine= sets none). With --via the hints go on a second, unmapped
// window instead, and the owner window only points to it by WM_CLIENT_LEADER,
// WM_TRANSIENT_FOR or the WM_HINTS window group, as toolkits' helper windows do. Serves TEXT
// as UTF8_STRING. Prints "ready <owner window id>" once it owns the clipboard, and "request"
// for every request it gets afterwards (so a test sees whether it was read at all).

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

class SlowMimeData : public QMimeData
{
public:
    explicit SlowMimeData(int delayMs) : m_delayMs(delayMs) {}
    QStringList formats() const override
    {
        QThread::msleep(m_delayMs);
        return QMimeData::formats();
    }

protected:
    QVariant retrieveData(const QString &type, QMetaType metaType) const override
    {
        QThread::msleep(m_delayMs);
        return QMimeData::retrieveData(type, metaType);
    }

private:
    int m_delayMs;
};

bool fill(QMimeData *mime, const QStringList &args)
{
    for (const QString &arg : args) {
        const qsizetype eq = arg.indexOf(u'=');
        if (eq <= 0)
            return false;
        const QString type = arg.left(eq);
        const QString value = arg.mid(eq + 1);
        QByteArray bytes = value.toUtf8();
        if (value.startsWith(u'@')) {
            QFile f(value.mid(1));
            if (!f.open(QIODevice::ReadOnly))
                return false;
            bytes = f.readAll();
        }
        mime->setData(type, bytes);
    }
    return true;
}

// ---- the hostile raw owner ------------------------------------------------------------------

struct Hostile
{
    xcb_connection_t *c = nullptr;
    xcb_window_t window = 0;
    std::map<std::string, xcb_atom_t> atoms;
    std::string mode;
    long long size = 0;
    bool quiet = false;
    std::vector<xcb_atom_t> junk;

    xcb_atom_t atom(const std::string &name)
    {
        auto it = atoms.find(name);
        if (it != atoms.end())
            return it->second;
        auto *r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        atoms[name] = a;
        return a;
    }

    // A transfer in increments to one requestor's property.
    struct Incr
    {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        int format;
        std::vector<char> data; // what is left to send (unused for endless modes)
        bool endless;
        bool finished = false;
    };
    std::vector<Incr> transfers;

    void notify(const xcb_selection_request_event_t *req, xcb_atom_t property)
    {
        xcb_selection_notify_event_t ev{};
        ev.response_type = XCB_SELECTION_NOTIFY;
        ev.time = req->time;
        ev.requestor = req->requestor;
        ev.selection = req->selection;
        ev.target = req->target;
        ev.property = property;
        xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&ev));
    }

    void startIncr(const xcb_selection_request_event_t *req, xcb_atom_t type, int format,
                   std::vector<char> data, uint32_t announced, bool endless)
    {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, req->requestor, XCB_CW_EVENT_MASK, &mask);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property,
                            atom("INCR"), 32, 1, &announced);
        notify(req, req->property);
        transfers.push_back(Incr{req->requestor, req->property, type, format, std::move(data),
                                 endless});
    }

    void sendChunk(Incr &t)
    {
        if (mode == "dribble") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, 1,
                                "x");
            return;
        }
        if (mode == "incr-targets") {
            std::vector<xcb_atom_t> chunk(16384, atom("x-junk-chunk"));
            chunk[0] = atom("UTF8_STRING");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 32,
                                uint32_t(chunk.size()), chunk.data());
            return;
        }
        const std::size_t n = std::min<std::size_t>(t.data.size(), 256 * 1024);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
                            uint32_t(n), t.data.data());
        if (n == 0)
            t.finished = true;
        t.data.erase(t.data.begin(), t.data.begin() + long(n));
    }

    void answer(const xcb_selection_request_event_t *req)
    {
        if (mode == "stall")
            return;
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        if (req->target == atom("TARGETS")) {
            if (mode == "incr-targets") {
                startIncr(req, XCB_ATOM_ATOM, 32, {}, 1u << 30, true);
                return;
            }
            std::vector<xcb_atom_t> list = {atom("TARGETS"), utf8};
            list.insert(list.end(), junk.begin(), junk.end());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property,
                                XCB_ATOM_ATOM, 32, uint32_t(list.size()), list.data());
            notify(req, req->property);
            return;
        }
        if (req->target != utf8) {
            notify(req, XCB_ATOM_NONE);
            return;
        }
        if (mode == "dribble") {
            startIncr(req, utf8, 8, {}, 1000, true);
        } else if (mode == "big") {
            startIncr(req, utf8, 8, std::vector<char>(std::size_t(size), 'b'),
                      quiet ? 0u : uint32_t(std::min<long long>(size, 0xffffffffLL)), false);
        } else {
            const char text[] = "hostile text";
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, utf8, 8,
                                uint32_t(std::strlen(text)), text);
            notify(req, req->property);
        }
    }

    int run()
    {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c))
            return 2;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        if (mode == "many-targets") {
            std::vector<xcb_intern_atom_cookie_t> cookies;
            for (long long i = 0; i < size; ++i) {
                const std::string name = "x-junk-" + std::to_string(i);
                cookies.push_back(xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()));
            }
            for (auto cookie : cookies) {
                auto *r = xcb_intern_atom_reply(c, cookie, nullptr);
                junk.push_back(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
                std::free(r);
            }
        }
        const xcb_atom_t clipboard = atom("CLIPBOARD");
        atom("TARGETS");
        atom("INCR");
        atom("UTF8_STRING");
        atom("x-junk-chunk");
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        xcb_flush(c);
        std::printf("ready\n");
        std::fflush(stdout);
        while (xcb_generic_event_t *ev = xcb_wait_for_event(c)) {
            const int type = ev->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST) {
                answer(reinterpret_cast<xcb_selection_request_event_t *>(ev));
            } else if (type == XCB_PROPERTY_NOTIFY) {
                auto *pn = reinterpret_cast<xcb_property_notify_event_t *>(ev);
                if (pn->state == XCB_PROPERTY_DELETE)
                    for (Incr &t : transfers)
                        if (!t.finished && t.requestor == pn->window && t.property == pn->atom)
                            sendChunk(t);
            }
            std::free(ev);
            xcb_flush(c);
        }
        return 0;
    }
};

// ---- the named raw owner -------------------------------------------------------------------

struct Named
{
    xcb_connection_t *c = nullptr;
    std::string text;

    xcb_atom_t atom(const char *name)
    {
        auto *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    int run(int argc, char **argv)
    {
        std::string wmClass, machine, via;
        bool setPid = false;
        bool machineGiven = false;
        uint32_t pid = uint32_t(getpid());
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--wm-class=", 0) == 0) {
                wmClass = arg.substr(11);
            } else if (arg == "--net-wm-pid") {
                setPid = true;
            } else if (arg.rfind("--net-wm-pid=", 0) == 0) {
                setPid = true;
                pid = uint32_t(std::strtoul(arg.c_str() + 13, nullptr, 10));
            } else if (arg.rfind("--machine=", 0) == 0) {
                machine = arg.substr(10);
                machineGiven = true;
            } else if (arg.rfind("--via=", 0) == 0) {
                via = arg.substr(6);
            } else {
                text = arg;
            }
        }
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c))
            return 2;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto makeWindow = [&] {
            const xcb_window_t w = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
            return w;
        };
        const xcb_window_t owner = makeWindow();
        xcb_window_t hinted = owner;
        if (!via.empty()) {
            hinted = makeWindow();
            if (via == "leader") {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner, atom("WM_CLIENT_LEADER"),
                                    XCB_ATOM_WINDOW, 32, 1, &hinted);
            } else if (via == "transient") {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner, XCB_ATOM_WM_TRANSIENT_FOR,
                                    XCB_ATOM_WINDOW, 32, 1, &hinted);
            } else if (via == "group") {
                uint32_t hints[9] = {1u << 6}; // WindowGroupHint
                hints[8] = hinted;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, owner, XCB_ATOM_WM_HINTS,
                                    XCB_ATOM_WM_HINTS, 32, 9, hints);
            } else {
                std::fprintf(stderr, "clipboard_owner: bad --via\n");
                return 2;
            }
        }
        if (!wmClass.empty()) {
            // "instance\0class\0"
            std::string value = wmClass;
            const std::size_t comma = value.find(',');
            if (comma != std::string::npos)
                value[comma] = '\0';
            value.push_back('\0');
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, hinted, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, uint32_t(value.size()), value.data());
        }
        if (setPid) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, hinted, atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
            if (!machineGiven) {
                char host[256] = {};
                gethostname(host, sizeof host - 1);
                machine = host;
            }
        }
        if (!machine.empty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, hinted, XCB_ATOM_WM_CLIENT_MACHINE,
                                XCB_ATOM_STRING, 8, uint32_t(machine.size()), machine.data());

        const xcb_atom_t clipboard = atom("CLIPBOARD");
        const xcb_atom_t targets = atom("TARGETS");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        xcb_set_selection_owner(c, owner, clipboard, XCB_CURRENT_TIME);
        // A round trip: the hints and the ownership are in place before "ready".
        std::free(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        std::printf("ready %u\n", unsigned(owner));
        std::fflush(stdout);
        while (xcb_generic_event_t *ev = xcb_wait_for_event(c)) {
            if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                auto *req = reinterpret_cast<xcb_selection_request_event_t *>(ev);
                std::printf("request\n");
                std::fflush(stdout);
                xcb_atom_t property = req->property;
                if (req->target == targets) {
                    const xcb_atom_t list[] = {targets, utf8};
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property,
                                        XCB_ATOM_ATOM, 32, 2, list);
                } else if (req->target == utf8) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, utf8,
                                        8, uint32_t(text.size()), text.data());
                } else {
                    property = XCB_ATOM_NONE;
                }
                xcb_selection_notify_event_t n{};
                n.response_type = XCB_SELECTION_NOTIFY;
                n.time = req->time;
                n.requestor = req->requestor;
                n.selection = req->selection;
                n.target = req->target;
                n.property = property;
                xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char *>(&n));
                xcb_flush(c);
            }
            std::free(ev);
        }
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--named") == 0)
        return Named().run(argc, argv);
    if (argc >= 2 && std::strncmp(argv[1], "--hostile=", 10) == 0) {
        Hostile h;
        h.mode = argv[1] + 10;
        if (argc >= 3)
            h.size = std::atoll(argv[2]);
        h.quiet = argc >= 4 && std::strcmp(argv[3], "quiet") == 0;
        return h.run();
    }

    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int slowMs = 0;
    bool wait = false;
    int nextMs = -1;
    QStringList first;
    QStringList next;
    for (const QString &arg : args) {
        if (arg.startsWith(QLatin1String("--slow=")))
            slowMs = arg.mid(7).toInt();
        else if (arg == QLatin1String("--wait"))
            wait = true;
        else if (arg.startsWith(QLatin1String("--next=")))
            nextMs = arg.mid(7).toInt();
        else
            (nextMs >= 0 ? next : first).append(arg);
    }
    auto makeData = [&](const QStringList &formats) -> QMimeData * {
        QMimeData *mime = slowMs > 0 ? new SlowMimeData(slowMs) : new QMimeData;
        if (!fill(mime, formats)) {
            std::fprintf(stderr, "clipboard_owner: bad argument\n");
            std::exit(2);
        }
        return mime;
    };
    QMimeData *firstData = makeData(first);
    QMimeData *nextData = nextMs >= 0 ? makeData(next) : nullptr;

    auto take = [&] {
        QGuiApplication::clipboard()->setMimeData(firstData, QClipboard::Clipboard);
        if (nextData)
            QTimer::singleShot(nextMs, &app, [nextData] {
                QGuiApplication::clipboard()->setMimeData(nextData, QClipboard::Clipboard);
            });
    };
    if (!wait) {
        take();
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        take();
        std::printf("owned\n");
        std::fflush(stdout);
    });
    return app.exec();
}
