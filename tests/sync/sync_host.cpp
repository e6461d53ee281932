// sync_host: one device for the sync tests. Loads the real core through the app's loader in
// a process of its own (the core is one per process) and answers line commands on stdin;
// every answer ends with a line ".".
//
//   save ENDPOINT USER PASS INTERVAL    saveCloudSyncConfig ("-" for an empty text)
//   test ENDPOINT USER PASS             testCloudSyncConfig
//   oauth PROVIDER ACCESS REFRESH INTERVAL   saveCloudSyncConfig for an OAuth provider
//   state | clients | clear | interval N | name TEXT | getname | shutdown
//   capacity N                          saveAppSettings with that capacity
//   text TEXT                           stores a text entry
//   image BYTES SEED                    stores a PNG entry of that size (deterministic bytes)
//   files PATH\nPATH                    stores a file-list entry ("\n" separates lines)
//   filesfrom SOURCE PATH\nPATH         the same with that source client id
//   peers                               "peer ID STATUS LANIP LANPORT" per known device
//   paste SOURCE PATH\nPATH              requestRemoteFilePaste: "paste ms=N dir=DIR error=TEXT"
//   pastestart SOURCE PATH\nPATH         starts one without waiting; pastewait waits for it
//   list                                the list as the stream delivered it, newest first:
//                                       "item ID FORMAT SOURCE SIZE [TEXT]"
//   pinned                              "pinned ID" per entry of that list that is pinned
//   delete ID...                        deleteClipItems: "deleted N"
//   pin ID | unpin ID                   setClipItemPinned: "ok" or "missing"
//   clearhistory                        clearClipHistory: "cleared N"
//
// End-to-end encryption (fields of one line are "key=value"; a text field comes last, "-" for
// an empty one):
//   encstate                            getCloudEncryptionState: "enc status=S code=C approver=ID
//                                       confirmed=0|1 recovery=N generation=N approverName=TEXT
//                                       error=TEXT", then per device "device ID this=0|1
//                                       approved=0|1 waiting=0|1 code=C via=V name=TEXT"
//   encenable                           enableCloudEncryption
//   recovery [PASSPHRASE]               createCloudRecoveryKey (none: a recovery key)
//   recoverwith SECRET                  enterCloudRecoveryKey (a key's text or the passphrase)
//   approvestart ID                     startCloudDeviceApproval
//   approve ID CODE                     approveCloudDevice
//   confirm CODE                        confirmCloudJoin
//   remove ID                           removeCloudDevice
//   encreset                            resetCloudEncryption
// Each action answers "key TEXT" when it made a recovery key, "error TEXT" when refused, else "ok".

#include "history_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <unordered_map>

using namespace tallybird;
using namespace tallybird::test;

namespace {

// Turns text commands into core calls and core answers back into text. main reads a command,
// blocks on the matching coroutine with QCoro::waitFor, and prints through out, so a command
// finishes before the next is read; pastestart is the exception, leaving its task for pastewait.
// List contents take another path: batches from the listener gather in ListModel's recorder and
// are merged when a list command asks for them. An exception inside a command becomes a "failed"
// answer and the loop goes on, while one from the start-up ends the process.
void out(const std::string &line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    // stdout is fully buffered when it is a pipe, so without the flush a driver waiting for the
    // answer would hang.
    std::fflush(stdout);
}

// Reading with >> skips blanks and cannot yield an empty word, so "-" stands for one in commands.
std::string arg(const std::string &s) { return s == "-" ? std::string() : s; }

// Splits at the two characters backslash and n, not at a real line break, which could not occur
// inside a command line. The result has at least one element: an empty text gives one empty
// string, and a trailing separator gives an empty last one.
std::vector<std::string> splitLines(std::string rest)
{
    std::vector<std::string> out;
    for (std::size_t at; (at = rest.find("\\n")) != std::string::npos;) {
        out.push_back(rest.substr(0, at));
        // Drops the piece and its two-character separator: for a\nb, at is 1, three characters go
        // and "b" is left for the push after the loop.
        rest.erase(0, at + 2);
    }
    out.push_back(rest);
    return out;
}

// Keeps a message on one line, so that its text cannot be taken for further answer lines or for
// the closing ".".
std::string oneLine(std::string s)
{
    for (char &c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

std::string orDash(const std::string &s) { return s.empty() ? std::string("-") : oneLine(s); }

// A field that sits inside a line: no spaces.
std::string word(const std::string &s)
{
    std::string w = orDash(s);
    std::replace(w.begin(), w.end(), ' ', '_');
    return w;
}

void printEncryption(const CloudEncryptionState &s)
{
    out("enc status=" + std::string(valueName(s.status)) + " code=" + word(s.joinCode) +
        " approver=" + word(s.joinApproverId) + " confirmed=" + std::to_string(s.joinConfirmed) +
        " recovery=" + std::to_string(s.recovery) + " generation=" + std::to_string(s.generation) +
        " approverName=" + orDash(s.joinApproverName) + " error=" + oneLine(s.lastError));
    for (const EncryptionDevice &d : s.devices)
        out("device " + word(d.clientId) + " this=" + std::to_string(d.thisDevice) +
            " approved=" + std::to_string(d.approved) + " waiting=" + std::to_string(d.waiting) +
            " code=" + word(d.code) + " via=" + word(d.via) + " name=" + orDash(d.name));
}

void printAction(const EncryptionActionResult &r)
{
    if (!r.error.empty())
        out("error " + oneLine(r.error));
    else if (!r.recoveryKey.empty())
        out("key " + oneLine(r.recoveryKey));
    else
        out("ok");
}

// Fields are separated by spaces and empty ids print as "-" to keep their place. The error comes
// last because it may contain spaces itself.
void printState(const CloudSyncState &s)
{
    out("state connected=" + std::to_string(s.connected) + " syncing=" + std::to_string(s.syncing) +
        " interval=" + std::to_string(s.syncIntervalSeconds) + " lastSyncAt=" + std::to_string(s.lastSyncAt) +
        " provider=" + (s.provider.empty() ? "-" : s.provider) + " clientId=" + (s.clientId.empty() ? "-" : s.clientId) +
        " userId=" + (s.userId.empty() ? "-" : s.userId) + " error=" + oneLine(s.lastError));
}

// The list as the app would hold it after applying every batch.
struct ListModel
{
    Recorder<ClipboardListBatch> recorder;
    // Index of the first recorded batch not merged yet. It counts positions in recorder.items, so
    // batches must stay in that vector after use.
    std::size_t applied = 0;
    std::vector<ClipboardListItem> items;
    // Entries the stream has sent before come again with empty data: take the bytes held.
    std::unordered_map<std::string, wire::Bytes> held;

    void apply()
    {
        for (; applied < recorder.items.size(); ++applied) {
            ClipboardListBatch &b = recorder.items[applied];
            for (ClipboardListItem &i : b.items) {
                if (i.data.empty()) {
                    if (const auto it = held.find(i.id); it != held.end())
                        i.data = it->second;
                } else {
                    held[i.id] = i.data;
                }
            }
            if (b.reset) {
                items = std::move(b.items);
            } else if (b.prepend) {
                for (auto &i : b.items)
                    std::erase_if(items, [&](const auto &x) { return x.id == i.id; });
                b.items.insert(b.items.end(), std::make_move_iterator(items.begin()),
                               std::make_move_iterator(items.end()));
                items = std::move(b.items);
            } else {
                for (auto &i : b.items)
                    items.push_back(std::move(i));
            }
            b.items.clear();
            // Removals and pin changes come after the batch's items.
            for (const std::string &id : b.removedIds)
                std::erase_if(items, [&](const auto &x) { return x.id == id; });
            for (ClipboardListItem &i : items) {
                if (std::find(b.pinnedIds.begin(), b.pinnedIds.end(), i.id) != b.pinnedIds.end())
                    i.pinned = true;
                if (std::find(b.unpinnedIds.begin(), b.unpinnedIds.end(), i.id) != b.unpinnedIds.end())
                    i.pinned = false;
            }
        }
    }
};

// Builds data that starts with the eight-byte PNG signature and goes on with pseudo-random bytes;
// it is not a decodable picture. The same size and seed give the same bytes, hence the same entry.
ClipboardListItem image(std::size_t size, unsigned seed)
{
    std::string data = "\x89PNG\r\n\x1a\n";
    data.reserve(size);
    // The + 1 gives seed 0 a non-zero start; the xorshift below would stay at 0 forever. With seed
    // 0, x goes from 1 to 0x42021 in the first round, and the first byte added is 0x21.
    std::uint32_t x = seed * 2654435761u + 1;
    while (data.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data.push_back(char(x & 0xff));
    }
    // Matters for sizes below 8, where the signature alone is already too long and is cut.
    data.resize(size);
    return entry(formats::Format::png, data);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        QCoro::waitFor(CoreLib::init());
        ListModel model;
        std::optional<QCoro::Task<RemoteFilePasteResult>> pending;
        QElapsedTimer pendingTimer;
        auto printPaste = [](const RemoteFilePasteResult &r, qint64 ms) {
            out("paste ms=" + std::to_string(ms) + " dir=" + (r.directory.empty() ? "-" : r.directory) +
                " error=" + oneLine(r.error));
        };
        model.recorder.attach(CoreLib::instance().startClipboardListListener());
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string cmd;
            in >> cmd;
            try {
                if (cmd == "save" || cmd == "test") {
                    std::string endpoint, user, pass;
                    std::uint32_t interval = 0;
                    in >> endpoint >> user >> pass >> interval;
                    CloudSyncConfig c;
                    c.provider = CloudProvider::webdav;
                    c.endpoint = arg(endpoint);
                    c.username = arg(user);
                    c.password = arg(pass);
                    c.syncIntervalSeconds = interval;
                    if (cmd == "save")
                        printState(QCoro::waitFor(CoreLib::instance().saveCloudSyncConfig(c)));
                    else
                        out("test " +
                            oneLine(QCoro::waitFor(CoreLib::instance().testCloudSyncConfig(c))));
                } else if (cmd == "oauth") {
                    std::string provider, access, refresh;
                    std::uint32_t interval = 0;
                    in >> provider >> access >> refresh >> interval;
                    CloudSyncConfig c;
                    c.provider = provider == "dropbox" ? CloudProvider::dropbox
                                 : provider == "gdrive" ? CloudProvider::gdrive
                                                        : CloudProvider::onedrive;
                    c.accessToken = arg(access);
                    c.refreshToken = arg(refresh);
                    c.syncIntervalSeconds = interval;
                    printState(QCoro::waitFor(CoreLib::instance().saveCloudSyncConfig(c)));
                } else if (cmd == "state") {
                    printState(QCoro::waitFor(CoreLib::instance().getCloudSyncState()));
                } else if (cmd == "clients") {
                    for (const ClientEntry &c :
                         QCoro::waitFor(CoreLib::instance().getKnownClients()))
                        out("client " + c.clientId + " " + std::string(valueName(c.status)) + " " + c.name);
                } else if (cmd == "peers") {
                    for (const ClientEntry &c :
                         QCoro::waitFor(CoreLib::instance().getKnownClients()))
                        out("peer " + c.clientId + " " + std::string(valueName(c.status)) + " " +
                            (c.lanIp.empty() ? "-" : c.lanIp) + " " + std::to_string(c.lanPort));
                } else if (cmd == "paste" || cmd == "pastestart") {
                    std::string source, rest;
                    in >> source;
                    std::getline(in >> std::ws, rest);
                    QElapsedTimer t;
                    t.start();
                    auto task =
                        CoreLib::instance().requestRemoteFilePaste(source, splitLines(rest));
                    if (cmd == "paste") {
                        const RemoteFilePasteResult r = QCoro::waitFor(std::move(task));
                        printPaste(r, t.elapsed());
                    } else {
                        pending.emplace(std::move(task));
                        pendingTimer.start();
                        out("started");
                    }
                } else if (cmd == "pastewait") {
                    if (!pending)
                        throw std::runtime_error("no paste running");
                    const RemoteFilePasteResult r = QCoro::waitFor(std::move(*pending));
                    pending.reset();
                    printPaste(r, pendingTimer.elapsed());
                } else if (cmd == "clear") {
                    printState(QCoro::waitFor(CoreLib::instance().clearCloudSyncConfig()));
                } else if (cmd == "interval") {
                    std::uint32_t n = 0;
                    in >> n;
                    printState(QCoro::waitFor(CoreLib::instance().saveCloudSyncInterval(n)));
                } else if (cmd == "name") {
                    std::string name;
                    std::getline(in >> std::ws, name);
                    out(QCoro::waitFor(CoreLib::instance().setLocalClientName(name)) ? "ok"
                                                                                     : "refused");
                } else if (cmd == "getname") {
                    out("name " + QCoro::waitFor(CoreLib::instance().getLocalClientName()));
                } else if (cmd == "shutdown") {
                    QElapsedTimer t;
                    t.start();
                    const std::string r = QCoro::waitFor(CoreLib::instance().shutdownCloudSync());
                    out("shutdown ms=" + std::to_string(t.elapsed()) + " answer=" + r);
                } else if (cmd == "capacity") {
                    AppSettings s = QCoro::waitFor(CoreLib::instance().getAppSettings());
                    in >> s.maxHistoryItems;
                    QCoro::waitFor(CoreLib::instance().saveAppSettings(s));
                    out("ok");
                } else if (cmd == "text" || cmd == "image" || cmd == "files" || cmd == "filesfrom") {
                    ClipboardListItem item;
                    std::string source;
                    if (cmd == "filesfrom")
                        in >> source;
                    if (cmd == "image") {
                        std::size_t size = 0;
                        unsigned seed = 0;
                        in >> size >> seed;
                        item = image(size, seed);
                    } else {
                        std::string rest;
                        std::getline(in >> std::ws, rest);
                        // "\n" in a command stands for a line break (file lists).
                        for (std::size_t at; (at = rest.find("\\n")) != std::string::npos;)
                            rest.replace(at, 2, "\n");
                        item = entry(cmd == "text" ? formats::Format::plainText : formats::Format::fileList, rest);
                        item.sourceClientId = source;
                    }
                    const bool stored = QCoro::waitFor(CoreLib::instance().addClipItemToList(item));
                    out(stored ? "ok " + expectedId(item) : std::string("refused"));
                } else if (cmd == "list") {
                    QCoro::waitFor(CoreLib::instance().updateClipboardListVisibleRange(1u << 20));
                    settle(300);
                    model.apply();
                    for (const ClipboardListItem &i : model.items) {
                        std::string l = "item " + i.id + " " + std::string(i.format.substr(0, i.format.find(' '))) +
                                        " " + (i.sourceClientId.empty() ? "-" : i.sourceClientId) + " " +
                                        std::to_string(i.data.size()) + " " + expectedId(i);
                        if (i.format == formats::formatName(formats::Format::plainText))
                            l += " " + oneLine(textOf(i));
                        out(l);
                    }
                } else if (cmd == "pinned") {
                    QCoro::waitFor(CoreLib::instance().updateClipboardListVisibleRange(1u << 20));
                    settle(300);
                    model.apply();
                    for (const ClipboardListItem &i : model.items)
                        if (i.pinned)
                            out("pinned " + i.id);
                } else if (cmd == "delete") {
                    std::vector<std::string> ids;
                    for (std::string id; in >> id;)
                        ids.push_back(id);
                    out("deleted " + std::to_string(QCoro::waitFor(CoreLib::instance().deleteClipItems(ids))));
                } else if (cmd == "pin" || cmd == "unpin") {
                    std::string id;
                    in >> id;
                    out(QCoro::waitFor(CoreLib::instance().setClipItemPinned(id, cmd == "pin")) ? "ok" : "missing");
                } else if (cmd == "clearhistory") {
                    out("cleared " + std::to_string(QCoro::waitFor(CoreLib::instance().clearClipHistory())));
                } else if (cmd == "encstate") {
                    printEncryption(QCoro::waitFor(CoreLib::instance().getCloudEncryptionState()));
                } else if (cmd == "encenable") {
                    printAction(QCoro::waitFor(CoreLib::instance().enableCloudEncryption()));
                } else if (cmd == "recovery" || cmd == "recoverwith") {
                    std::string secret;
                    std::getline(in >> std::ws, secret);
                    printAction(QCoro::waitFor(cmd == "recovery"
                                                   ? CoreLib::instance().createCloudRecoveryKey(secret)
                                                   : CoreLib::instance().enterCloudRecoveryKey(secret)));
                } else if (cmd == "approvestart" || cmd == "remove") {
                    std::string id;
                    in >> id;
                    printAction(QCoro::waitFor(cmd == "remove" ? CoreLib::instance().removeCloudDevice(id)
                                                               : CoreLib::instance().startCloudDeviceApproval(id)));
                } else if (cmd == "approve") {
                    std::string id, code;
                    in >> id >> code;
                    printAction(QCoro::waitFor(CoreLib::instance().approveCloudDevice(id, code)));
                } else if (cmd == "confirm") {
                    std::string code;
                    in >> code;
                    printAction(QCoro::waitFor(CoreLib::instance().confirmCloudJoin(code)));
                } else if (cmd == "encreset") {
                    printAction(QCoro::waitFor(CoreLib::instance().resetCloudEncryption()));
                } else if (cmd == "quit") {
                    out(".");
                    break;
                } else {
                    out("unknown command");
                }
            } catch (const std::exception &e) {
                out("failed " + oneLine(e.what()));
            }
            out(".");
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
