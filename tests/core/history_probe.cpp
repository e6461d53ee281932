// history_probe: the real core through the app's loader, in a process of its own, so that
// tests can restart it over the same data folder or kill it mid-write.
//
//   history_probe add TEXT...    stores each text, prints "ok ID" for each one answered true
//   history_probe burst N        stores N distinct texts one after another, "ok ID" each
//   history_probe list           prints the first reset batch, one "item TEXT" line each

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
    const bool stored = QCoro::waitFor(core::addClipItemToList(item));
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
            r.attach(core::startClipboardListListener());
            if (!r.waitFor(1))
                return 2;
            for (const auto &i : r.items[0].items)
                out("item " + textOf(i));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
