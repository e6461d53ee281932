// Managing a large history, run on demand (not part of the test suite): deleting one entry,
// clearing the history and the age limit, on the core's own classes in-process (CoreApp, the
// object behind the calls; a call through the C interface adds its round trip, see
// bridge_bench), with the list stream running and its batches recorded as the host gets them.
//
// Histories of 1,000 and 100,000 entries (default; `history_manage_bench [small] [large]`) of
// dictionary-word text from 20 B to 4 KiB (word_corpus.h, as core_bench), about 1% images of
// 200 KiB, copy times spread evenly over the 200 days before they were written, every 100th
// entry pinned, are written once into template databases on /dev/shm with the store's own
// insert (much faster than core_bench's load through the calls; `--templates DIR` keeps them
// for later runs, whose age limits then count from the day they were written plus the days
// since); every measurement opens a fresh copy.
//
// Measured, with the receiver holding the newest 512 entries:
//  - deleteClipItems of one entry (300 entries spread over the history, one call each): the
//    call's time, which is how long it holds the history lock (the lock is taken for the whole
//    write and its report to the stream), median and p99, at both sizes; the target: at most
//    1 ms median at the large size and within 1.5x of the small size's figure;
//  - clearClipHistory, and setHistoryRetention keeping the newest 1% and the newest half:
//    the call, the time until the stream's first batch after it is posted, and how long that
//    batch takes to decode (what the app's UI thread does with it); target 1 s for the call.
//    Meanwhile a thread copies a short text every 5 ms, from the call's start until nothing
//    the removal left is still to be freed (polled on a connection of its own): how long
//    those copies took (they wait for the history and database locks), the longest and when
//    it began; and the same copies undisturbed before the call, as the baseline.

#include "core_app.h"
#include "core_clock.h"
#include "database.h"
#include "formats.h"
#include "history_store.h"
#include "logger.h"
#include "port_sender.h"
#include "records.h"
#include "corpus_entry.h"
#include "word_corpus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sqlite3.h>
#include <thread>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tallybird;
using namespace tallybird::core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kSeed = 20240601;
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr std::int64_t kSpanDays = 200;
constexpr std::size_t kPinnedEvery = 100;
constexpr std::uint32_t kLoadedWindow = 512;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats
{
    double median = 0, p99 = 0;
};

Stats stats(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))]};
}


// Writes a history of `n` entries into `dir`/tallybird.db; answers the entries' ids, oldest
// first.
std::vector<std::string> writeTemplate(const fs::path &dir, std::size_t n, std::int64_t now)
{
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    std::unique_ptr<Database> db = Database::open(dir / "tallybird.db", Database::Options{false});
    bench::WordText text(kSeed, kSeed);
    std::vector<std::string> ids;
    ids.reserve(n);
    const std::int64_t step = kSpanDays * kDayMs / std::int64_t(n);
    for (std::size_t done = 0; done < n;) {
        db->transaction([&](const Database::Session &s) {
            for (std::size_t k = 0; k < 1000 && done < n; ++k, ++done) {
                const ClipboardListItem item = bench::corpusEntry(text);
                const HistoryStore::Prepared p = HistoryStore::prepare(item);
                const std::int64_t copiedAt = now - kSpanDays * kDayMs + std::int64_t(done) * step;
                ids.push_back(HistoryStore::insert(s, p, std::uint32_t(n), copiedAt).id);
                if (done % kPinnedEvery == 0)
                    HistoryStore::setPinned(s, ids.back(), true);
            }
        });
    }
    db.reset(); // checkpoints and removes the -wal
    return ids;
}

// What the host received on the list stream, with the time of each message.
struct Received
{
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, wire::Bytes>> messages;
};
Received g_received;

bool record(std::int64_t, const tallybird_message *m)
{
    std::lock_guard lock(g_received.mutex);
    g_received.messages.emplace_back(Clock::now(), wire::Bytes(m->data, m->data + m->length));
    return true;
}

std::size_t messageCount()
{
    std::lock_guard lock(g_received.mutex);
    return g_received.messages.size();
}

// A core over a fresh copy of `templateDir`, its list stream started and holding the newest
// kLoadedWindow entries.
class Session
{
public:
    Session(const fs::path &templateDir, const fs::path &dir) : m_dir(dir)
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(templateDir / "tallybird.db", dir / "tallybird.db");
        setenv("TALLYBIRD_DATA_DIR", dir.c_str(), 1);
        app.initApp();
        // Room for the whole history and the copies made during a measurement.
        AppSettings settings = app.appSettings();
        settings.maxHistoryItems = 1000000;
        app.saveAppSettings(settings);
        m_sender.setPostFunction(&record);
        {
            std::lock_guard lock(g_received.mutex);
            g_received.messages.clear();
        }
        app.startListListener(m_sender, 1);
        app.updateListVisibleRange(kLoadedWindow - 64);
        waitForQuiet();
    }
    ~Session()
    {
        app.stopStreams();
        app.close();
        fs::remove_all(m_dir);
    }
    // Waits until the stream has sent nothing for 200 ms.
    static void waitForQuiet()
    {
        std::size_t seen = SIZE_MAX;
        while (messageCount() != seen) {
            seen = messageCount();
            usleep(200000);
        }
    }

    CoreApp app;

private:
    fs::path m_dir;
    PortSender m_sender;
};

// How many removed entries still wait to be freed in the database at `file`, read over a
// connection of its own (0 when the schema has no such list).
std::int64_t unfreed(const fs::path &file)
{
    sqlite3 *db = nullptr;
    std::int64_t n = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entry_freeing", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Copies a short new text every 5 ms on a thread of its own and records how long each copy
// took (it waits for the history lock): what a user copying during a bulk operation feels.
class Copier
{
public:
    explicit Copier(CoreApp &app) : m_app(app) {}
    void start()
    {
        m_thread = std::thread([this] {
            for (int i = 0; !m_stop; ++i) {
                ClipboardListItem item;
                item.format = std::string(formats::formatName(formats::Format::plainText));
                const std::string t = "copied meanwhile " + std::to_string(m_round) + "-" + std::to_string(i);
                item.data.assign(t.begin(), t.end());
                const Clock::time_point c = Clock::now();
                m_app.addClipItem(std::move(item));
                m_times.push_back(msSince(c));
                m_starts.push_back(c);
                usleep(5000);
            }
        });
    }
    // Stops the thread; answers the copies' times and sets longestStart.
    std::vector<double> finish()
    {
        m_stop = true;
        m_thread.join();
        m_stop = false;
        ++m_round;
        longestStart = m_times.empty()
                           ? Clock::time_point{}
                           : m_starts[std::size_t(std::max_element(m_times.begin(), m_times.end()) -
                                                  m_times.begin())];
        m_starts.clear();
        return std::exchange(m_times, {});
    }
    Clock::time_point longestStart; // when the longest copy of the last finish() began

private:
    CoreApp &m_app;
    std::atomic<bool> m_stop{false};
    std::vector<double> m_times;
    std::vector<Clock::time_point> m_starts;
    std::thread m_thread;
    int m_round = 0;
};

// The call, the first batch posted after it started, and that batch's decoding; the copies
// made from the call's start until nothing is left to free, and when that was.
void timeBulk(const char *label, const fs::path &templateDir, const fs::path &work,
              const std::function<std::uint32_t(CoreApp &)> &call, bool &met)
{
    Session s(templateDir, work);
    Copier copier(s.app);
    copier.start(); // undisturbed copies first: the baseline
    usleep(300000);
    const Stats idle = stats(copier.finish());
    const std::size_t before = messageCount();
    copier.start();
    const Clock::time_point start = Clock::now();
    const std::uint32_t removed = call(s.app);
    const double callMs = msSince(start);
    double freedMs = callMs;
    while (unfreed(work / "tallybird.db") > 0) {
        usleep(20000);
        freedMs = msSince(start);
    }
    const std::vector<double> copies = copier.finish();
    const double longestAt = std::chrono::duration<double, std::milli>(copier.longestStart - start).count();
    const Stats during = stats(copies);
    Session::waitForQuiet();
    double batchMs = -1, decodeMs = -1;
    std::size_t batchBytes = 0, removedIds = 0, items = 0;
    bool reset = false;
    {
        std::lock_guard lock(g_received.mutex);
        if (g_received.messages.size() > before) {
            const auto &[at, bytes] = g_received.messages[before];
            batchMs = std::chrono::duration<double, std::milli>(at - start).count();
            batchBytes = bytes.size();
            const Clock::time_point d = Clock::now();
            const ClipboardListBatch batch =
                wire::decodeAll<ClipboardListBatch>(wire::Bytes(bytes.begin() + 1, bytes.end()));
            decodeMs = msSince(d);
            removedIds = batch.removedIds.size();
            items = batch.items.size();
            reset = batch.reset;
        }
    }
    std::printf("  %-34s %6u removed: call %8.1f ms, batch posted after %8.1f ms "
                "(%s, %zu items, %zu removed ids, %zu bytes), decoded in %.3f ms\n",
                label, removed, callMs, batchMs, reset ? "reset" : "removal", items, removedIds,
                batchBytes, decodeMs);
    const double longest = copies.empty() ? 0.0 : *std::max_element(copies.begin(), copies.end());
    std::printf("  %-34s all freed after %8.1f ms; %zu copies meanwhile: median %.2f ms, p99 %.2f ms, "
                "longest %.1f ms, begun %.0f ms after the call (undisturbed: median %.2f ms, p99 %.2f ms)\n",
                "", freedMs, copies.size(), during.median, during.p99, longest, longestAt, idle.median,
                idle.p99);
    met = met && callMs <= 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    Logger::instance().setMinimumLevel(Logger::Level::Warning);
    std::vector<std::string> args(argv + 1, argv + argc);
    // --templates DIR keeps the written histories there and uses them in later runs.
    fs::path templates;
    if (args.size() >= 2 && args[0] == "--templates") {
        templates = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    const std::size_t small = args.size() > 0 ? std::size_t(std::strtoul(args[0].c_str(), nullptr, 10)) : 1000;
    const std::size_t large = args.size() > 1 ? std::size_t(std::strtoul(args[1].c_str(), nullptr, 10)) : 100000;
    const fs::path root = fs::path("/dev/shm") / ("tallybird-manage-bench-" + std::to_string(getpid()));
    if (templates.empty())
        templates = root;
    bool met = true;

    std::vector<std::pair<std::size_t, std::vector<std::string>>> sizes;
    for (const std::size_t n : {small, large}) {
        const fs::path dir = templates / ("template-" + std::to_string(n));
        const Clock::time_point t = Clock::now();
        std::vector<std::string> ids;
        if (fs::exists(dir / "tallybird.db")) {
            std::unique_ptr<Database> db = Database::open(dir / "tallybird.db", Database::Options{false});
            // The copy times are relative to when the history was written.
            db->withSession([&](const Database::Session &s) {
                Statement st = s.prepare("SELECT id FROM entries ORDER BY ord");
                while (st.step())
                    ids.push_back(st.columnText(0));
            });
        } else {
            ids = writeTemplate(dir, n, CoreClock::nowMs());
        }
        std::printf("history of %zu entries ready in %.1f s\n", n, msSince(t) / 1000.0);
        sizes.emplace_back(n, std::move(ids));
    }

    std::printf("delete one entry (300 calls, entries spread over the history):\n");
    std::vector<double> medians;
    for (const auto &[n, ids] : sizes) {
        Session s(templates / ("template-" + std::to_string(n)), root / "work");
        std::vector<double> times;
        std::mt19937 rng(kSeed + 11);
        std::vector<std::size_t> picks(ids.size());
        for (std::size_t i = 0; i < picks.size(); ++i)
            picks[i] = i;
        std::shuffle(picks.begin(), picks.end(), rng);
        for (std::size_t k = 0; k < std::min<std::size_t>(300, picks.size()); ++k) {
            const std::vector<std::string> one{ids[picks[k]]};
            const Clock::time_point t = Clock::now();
            const std::uint32_t removed = s.app.deleteClipItems(one);
            times.push_back(msSince(t));
            if (removed != 1) {
                std::printf("  entry %s was not deleted\n", one[0].c_str());
                met = false;
            }
        }
        Session::waitForQuiet();
        const Stats st = stats(times);
        medians.push_back(st.median);
        std::printf("  at %7zu entries: median %.3f ms, p99 %.3f ms (history lock held for the call)\n",
                    n, st.median, st.p99);
    }
    const double ratio = medians[1] / medians[0];
    std::printf("  ratio %zu / %zu: %.2fx (target <= 1.5x), median at %zu: %s 1 ms\n", large, small,
                ratio, large, medians[1] <= 1.0 ? "<=" : ">");
    met = met && ratio <= 1.5 && medians[1] <= 1.0;

    const fs::path largeTemplate = templates / ("template-" + std::to_string(large));
    std::printf("at %zu entries (1%% pinned), the receiver holding the newest %u:\n", large, kLoadedWindow);
    timeBulk("clear", largeTemplate, root / "work", [](CoreApp &a) { return a.clearHistory(); }, met);
    timeBulk("age limit keeping the newest 1%", largeTemplate, root / "work",
             [](CoreApp &a) { return a.setHistoryRetention(std::uint32_t(kSpanDays / 100)); }, met);
    timeBulk("age limit keeping the newest half", largeTemplate, root / "work",
             [](CoreApp &a) { return a.setHistoryRetention(std::uint32_t(kSpanDays / 2)); }, met);

    fs::remove_all(root);
    std::printf("%s\n", met ? "targets met" : "targets NOT met");
    return met ? 0 : 1;
}
