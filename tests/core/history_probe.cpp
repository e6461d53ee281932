// history_probe: the real core through the app's loader, in a process of its own, so that
// tests can restart it over the same data folder or kill it mid-write.
//
//   history_probe add TEXT...    stores each text, prints "ok ID" for each one answered true
//   history_probe burst N        stores N distinct texts one after another, "ok ID" each
//   history_probe list           prints the first reset batch, one "item TEXT" line each
//   history_probe search Q...    for each query "query Q", then "item ID" per entry of its
//                                first reset batch
//   history_probe capacity N     sets the history capacity; prints "settings TEXT NUMBER N"
//                                (the carried text and number and the capacity as stored)
//   history_probe pin TEXT...    pins the entry of each text; "pinned 1" (or 0: no such entry)
//   history_probe retention N    sets the age limit to N days; prints "forgot K" (the entries
//                                it removed) and "retention N" as read back
//   history_probe clear          clears the history and exits at once; prints "cleared K"

#include "history_test_support.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tallybird;
using namespace tallybird::test;

namespace {

void out(const std::string &line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void store(const std::string &text)
{
    const ClipboardListItem item = textEntry(text);
    const bool stored = QCoro::waitFor(CoreLib::instance().addClipItemToList(item));
    out(stored ? "ok " + expectedId(item) : std::string("refused"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        QCoro::waitFor(CoreLib::init());
        const QString mode = args.value(0);
        if (mode == "add") {
            for (int i = 1; i < args.size(); ++i)
                store(args[i].toStdString());
        } else if (mode == "burst") {
            for (int i = 0, n = args.value(1).toInt(); i < n; ++i)
                store("burst entry " + std::to_string(i) + " " + std::string(std::size_t(i % 700), 'x'));
        } else if (mode == "list") {
            Recorder<ClipboardListBatch> r;
            r.attach(CoreLib::instance().startClipboardListListener());
            if (!r.waitFor(1))
                return 2;
            for (const auto &i : r.items[0].items)
                out("item " + textOf(i));
        } else if (mode == "search") {
            // For each query: "query Q", then one "item ID" line per entry of its first page.
            Recorder<ClipboardListBatch> r;
            r.attach(CoreLib::instance().startClipboardListListener());
            if (!r.waitFor(1))
                return 2;
            for (int i = 1; i < args.size(); ++i) {
                const std::string q = args[i].toStdString();
                const std::size_t before = r.items.size();
                QCoro::waitFor(
                    CoreLib::instance().setClipboardListQuery(Bytes(q.begin(), q.end())));
                if (!waitUntil([&] {
                        for (std::size_t k = before; k < r.items.size(); ++k)
                            if (r.items[k].reset)
                                return true;
                        return false;
                    }))
                    return 2;
                out("query " + q);
                for (std::size_t k = before; k < r.items.size(); ++k)
                    if (r.items[k].reset)
                        for (const auto &item : r.items[k].items)
                            out("item " + item.id);
            }
        } else if (mode == "pin") {
            for (int i = 1; i < args.size(); ++i) {
                const std::string id = expectedId(textEntry(args[i].toStdString()));
                const bool found = QCoro::waitFor(CoreLib::instance().setClipItemPinned(id, true));
                out(found ? "pinned 1" : "pinned 0");
            }
        } else if (mode == "retention") {
            const std::uint32_t forgot =
                QCoro::waitFor(CoreLib::instance().setHistoryRetention(args.value(1).toUInt()));
            out("forgot " + std::to_string(forgot));
            out("retention " + std::to_string(QCoro::waitFor(CoreLib::instance().getHistoryRetention())));
        } else if (mode == "clear") {
            out("cleared " + std::to_string(QCoro::waitFor(CoreLib::instance().clearClipHistory())));
        } else if (mode == "capacity") {
            AppSettings s = QCoro::waitFor(CoreLib::instance().getAppSettings());
            s.maxHistoryItems = args.value(1).toUInt();
            s = QCoro::waitFor(CoreLib::instance().saveAppSettings(s));
            out("settings " + s.carriedText + " " + std::to_string(s.carriedNumber) + " " +
                std::to_string(s.maxHistoryItems));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
