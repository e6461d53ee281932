// History engine benchmark, run on demand (not part of the test suite). Everything goes
// through the real C interface as the app loads it (CoreLib from tallybird_corelib).
//
// For each history size (default 1,000, 10,000 and 100,000 entries of text from 20 B to 4 KiB
// made of words of Debian's American English word list with a Zipf skew, about 1% images of
// 200 KiB):
//  1. a child process bulk-loads the history through addClipItemToList with 16 calls in
//     flight (as another device's history arrives) into a data folder on /dev/shm (tmpfs: a
//     commit's flush costs nothing there), then times 300 single inserts into it, each
//     awaited: the insert's own cost at that size, compared across sizes against the smallest
//     size of the run; the database is then copied to a folder on disk;
//  2. fresh child processes measure the start: CoreLib::init (load, initApp over the
//     existing database) and startClipboardListListener until the first reset batch;
//  3. one child measures, over the database on disk: single inserts (answer includes the
//     commit), query latency (setClipboardListQuery until its reset batch) for 1-, 2-, 3-
//     character and two-term queries and for 3-character queries that are common (in at least
//     10% of the entries) or rare (in at most 0.05%), the process's resident memory and the
//     database size, against a naive scan of the same history held in memory (lower-cased
//     copies, std::string::find, newest first until 64 matches) measured in the same run, and
//     checks that the scan found the very page the core answered.
// Targets: an insert <= 1 ms median at 100,000 entries and within 1.5x of the figure at
// 1,000; the bulk load of 100,000 under 2 minutes; a 3-character query's first page <= 10 ms
// median at 100,000 entries and >= 10x faster than the naive scan; 1- and 2-character
// queries <= 30 ms median; the first batch after start within 20 ms.
//
// `core_bench --large` times one 64 MiB entry from addClipItemToList to its prepend batch.

#include "core_lib.h"
#include "core_lib_errors.h"
#include "formats.h"
#include "records.h"
#include "corpus_entry.h"
#include "word_corpus.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace tallybird;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPage = 64;
constexpr std::uint32_t kSeed = 20240601;

struct Stats
{
    double median = 0, p99 = 0, min = 0;
};

Stats stats(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))],
            v.front()};
}

void print(const char *name, const Stats &s, const char *unit)
{
    std::printf("  %-36s median %9.3f %s   p99 %9.3f %s   min %9.3f %s\n", name, s.median, unit,
                s.p99, unit, s.min, unit);
    std::fflush(stdout);
}

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// --- The corpus: deterministic, so every process regenerates the same history. ----------

// Text of dictionary words (see word_corpus.h): every process regenerates the same history.
class Corpus
{
public:
    explicit Corpus(std::uint32_t seed) : m_text(kSeed, seed) {}

    const std::string &word() { return m_text.word(); }
    std::mt19937 &rng() { return m_text.rng(); }

    // Entry i of the history (0 = oldest).
    ClipboardListItem entry() { return bench::corpusEntry(m_text); }

private:
    bench::WordText m_text;
};

std::vector<ClipboardListItem> corpus(std::size_t n)
{
    Corpus c(kSeed);
    std::vector<ClipboardListItem> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(c.entry());
    return out;
}

struct QuerySet
{
    std::string label;
    std::vector<std::string> queries;
};

// The first `count` text entries of a corpus with `seed`: the single inserts measured on top
// of a loaded history.
constexpr std::uint32_t kLoadInsertSeed = kSeed + 5, kMeasureInsertSeed = kSeed + 7;
constexpr std::size_t kLoadInserts = 300, kMeasureInserts = 200;
std::vector<ClipboardListItem> extraTexts(std::uint32_t seed, std::size_t count)
{
    Corpus c(seed);
    std::vector<ClipboardListItem> out;
    while (out.size() < count) {
        ClipboardListItem item = c.entry();
        if (!formats::isImage(*formats::formatFromName(item.format)))
            out.push_back(std::move(item));
    }
    return out;
}

std::string contentId(const ClipboardListItem &item)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArrayView(item.format.data(), qsizetype(item.format.size())));
    md5.addData(QByteArrayView(reinterpret_cast<const char *>(item.data.data()),
                               qsizetype(item.data.size())));
    return md5.result().toHex().toStdString();
}

// Everything the measured core holds, oldest first, and its texts lower-cased for the naive
// scan (empty for images).
struct History
{
    std::vector<ClipboardListItem> items;
    std::vector<std::string> lowered;
};

// `storedOrder`, when given: the ids of the core's history, newest first. The bulk load has
// several calls in flight, so the core may store neighbouring entries in another order than
// they were sent (concurrent calls have none); the scan must read the history in the order
// it was stored, or it finds a different first page for a term in two swapped entries.
History history(std::size_t n, const std::vector<std::string> *storedOrder = nullptr)
{
    History h;
    h.items = corpus(n);
    for (const auto &[seed, count] :
         {std::pair{kLoadInsertSeed, kLoadInserts}, std::pair{kMeasureInsertSeed, kMeasureInserts}})
        for (ClipboardListItem &item : extraTexts(seed, count))
            h.items.push_back(std::move(item));
    std::vector<bool> superseded(h.items.size());
    if (storedOrder) {
        // Oldest first, one entry per stored id.
        std::unordered_map<std::string, std::size_t> byId;
        for (std::size_t i = 0; i < h.items.size(); ++i)
            byId[contentId(h.items[i])] = i;
        std::vector<ClipboardListItem> ordered;
        ordered.reserve(storedOrder->size());
        for (auto id = storedOrder->rbegin(); id != storedOrder->rend(); ++id) {
            const auto found = byId.find(*id);
            if (found == byId.end()) {
                std::printf("  the core holds an entry the corpus does not have\n");
                std::exit(1);
            }
            ordered.push_back(h.items[found->second]);
        }
        h.items = std::move(ordered);
        superseded.assign(h.items.size(), false);
    } else {
        // One entry per distinct content, at the place of its newest copy, as the history
        // keeps it: an older copy of the same text is left out of the scan.
        std::unordered_set<std::string> seen;
        for (std::size_t i = h.items.size(); i-- > 0;)
            superseded[i] = !seen.insert(contentId(h.items[i])).second;
    }
    h.lowered.reserve(h.items.size());
    for (std::size_t i = 0; i < h.items.size(); ++i) {
        const ClipboardListItem &item = h.items[i];
        if (superseded[i] || formats::isImage(*formats::formatFromName(item.format))) {
            h.lowered.emplace_back();
            continue;
        }
        std::string s(item.data.begin(), item.data.end());
        for (char &c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        h.lowered.push_back(std::move(s));
    }
    return h;
}


bool lowercaseLetters(const std::string &s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Queries as people type them: pieces of words that occur in the history, drawn like the
// text (so mostly frequent ones), for 1, 2 and 3 characters and two terms; and 3-character
// queries split by how many entries hold them: common ones (in at least 10% of the entries,
// where a scan finds a page early) and rare ones (in at most 0.05%, where a scan reads far
// back). Only lower-case ASCII letters, so that the naive scan's byte-wise lower-casing and
// the core's Unicode case folding agree.
std::vector<QuerySet> querySets(const std::vector<std::string> &lowered)
{
    // Entries holding each letter trigram, in one pass.
    constexpr int kTrigrams = 26 * 26 * 26;
    std::vector<std::uint32_t> df(kTrigrams), lastDoc(kTrigrams, UINT32_MAX);
    for (std::size_t d = 0; d < lowered.size(); ++d) {
        const std::string &t = lowered[d];
        for (std::size_t i = 0; i + 3 <= t.size(); ++i) {
            const unsigned a = unsigned(t[i] - 'a'), b = unsigned(t[i + 1] - 'a'),
                           c = unsigned(t[i + 2] - 'a');
            if (a >= 26 || b >= 26 || c >= 26)
                continue;
            const unsigned k = (a * 26 + b) * 26 + c;
            if (lastDoc[k] != d) {
                lastDoc[k] = std::uint32_t(d);
                ++df[k];
            }
        }
    }
    const auto docs = [&](const std::string &q) {
        return df[(unsigned(q[0] - 'a') * 26 + unsigned(q[1] - 'a')) * 26 + unsigned(q[2] - 'a')];
    };
    const std::size_t commonAtLeast = lowered.size() / 10;
    const std::size_t rareAtMost = std::max<std::size_t>(3, lowered.size() / 2000);

    Corpus c(kSeed + 1);
    std::vector<QuerySet> sets = {
        {"1 character", {}},
        {"2 characters", {}},
        {"3 characters", {}},
        {"two terms", {}},
        {"3 characters, common (in >= 10% of entries)", {}},
        {"3 characters, rare (in 1 to " + std::to_string(rareAtMost) + " entries)", {}}};
    auto piece = [&](std::size_t len) {
        for (;;) {
            const std::string &w = c.word();
            if (w.size() < len)
                continue;
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, w.size() - len)(c.rng());
            std::string p = w.substr(at, len);
            if (lowercaseLetters(p))
                return p;
        }
    };
    for (int i = 0; i < 40; ++i) {
        sets[0].queries.push_back(piece(1));
        sets[1].queries.push_back(piece(2));
        sets[2].queries.push_back(piece(3));
        sets[3].queries.push_back(piece(std::size_t(3 + i % 3)) + " " + piece(std::size_t(2 + i % 4)));
    }
    for (int tries = 0; sets[4].queries.size() < 40 && tries < 100000; ++tries)
        if (std::string p = piece(3); docs(p) >= commonAtLeast)
            sets[4].queries.push_back(std::move(p));
    std::vector<std::string> rare;
    for (int k = 0; k < kTrigrams; ++k)
        if (df[k] >= 1 && df[k] <= rareAtMost)
            rare.push_back({char('a' + k / 676), char('a' + k / 26 % 26), char('a' + k % 26)});
    std::shuffle(rare.begin(), rare.end(), c.rng());
    rare.resize(std::min<std::size_t>(rare.size(), 40));
    sets[5].queries = std::move(rare);
    return sets;
}

void writeQuerySets(const std::vector<QuerySet> &sets, const QString &file)
{
    std::ofstream out(file.toStdString());
    for (const QuerySet &set : sets)
        for (const std::string &q : set.queries)
            out << set.label << '\t' << q << '\n';
}

std::vector<QuerySet> readQuerySets(const QString &file)
{
    std::vector<QuerySet> sets;
    std::ifstream in(file.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string label = line.substr(0, tab);
        if (sets.empty() || sets.back().label != label)
            sets.push_back({label, {}});
        sets.back().queries.push_back(line.substr(tab + 1));
    }
    return sets;
}

// --- Waiting for the core ----------------------------------------------------------------

template <class T> T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }
void wait(QCoro::Task<void> &&task) { QCoro::waitFor(std::move(task)); }

// Counts list batches and keeps the last one and the moment it arrived (only the last, so
// that the batches of many queries do not count as the core's memory).
struct BatchListener
{
    std::size_t count = 0;
    std::size_t resets = 0;
    ClipboardListBatch last;
    double lastArrivedMs = 0; // on `clock`
    QElapsedTimer clock;
    QEventLoop *loop = nullptr;
    std::size_t waitingFor = 0;
    bool waitingResets = false;
    bool ended = false;
    CoreLibSubscription subscription;
    // When set: the ids of every batch since the last reset, in the list's order.
    std::vector<std::string> *ids = nullptr;

    BatchListener() { clock.start(); }
    ~BatchListener() { subscription.cancel(); }

    void attach(CoreLibStream<ClipboardListBatch> stream)
    {
        subscription = stream.listen(
            [this](ClipboardListBatch b) {
                lastArrivedMs = msSince(clock);
                resets += b.reset ? 1 : 0;
                if (ids) {
                    if (b.reset)
                        ids->clear();
                    for (const ClipboardListItem &item : b.items)
                        ids->push_back(item.id);
                }
                last = std::move(b);
                ++count;
                if (loop && (waitingResets ? resets : count) >= waitingFor)
                    loop->quit();
            },
            [this](std::exception_ptr) { ended = true; if (loop) loop->quit(); },
            [this] { ended = true; if (loop) loop->quit(); });
    }
    // Runs the event loop until `count` batches have arrived; false on timeout or end.
    bool waitFor(std::size_t count, int timeoutMs = 60000) { return waitUntil(count, false, timeoutMs); }
    // The same for reset batches (prepend batches of earlier inserts may still arrive).
    bool waitForResets(std::size_t n, int timeoutMs = 60000) { return waitUntil(n, true, timeoutMs); }
    bool waitUntil(std::size_t n, bool countResets, int timeoutMs)
    {
        const auto reached = [&] { return (countResets ? resets : count) >= n; };
        if (reached())
            return true;
        QEventLoop l;
        loop = &l;
        waitingFor = n;
        waitingResets = countResets;
        QTimer::singleShot(timeoutMs, &l, &QEventLoop::quit);
        l.exec();
        loop = nullptr;
        return reached();
    }
};

void setCapacity(std::uint32_t capacity)
{
    AppSettings s = wait(CoreLib::instance().getAppSettings());
    s.maxHistoryItems = capacity;
    wait(CoreLib::instance().saveAppSettings(s));
}

// --- Child modes ---------------------------------------------------------------------------

// Bulk load through addClipItemToList with several calls in flight, as another device's
// history arrives; then single inserts into the loaded history, each awaited, on tmpfs (the
// commit's flush costs nothing there, so this is the insert's own cost at this size).
int loadHistory(std::size_t n)
{
    wait(CoreLib::init());
    setCapacity(std::uint32_t(n + 10000));
    const std::vector<ClipboardListItem> items = corpus(n);
    constexpr std::size_t kInFlight = 16;
    QElapsedTimer t;
    t.start();
    std::size_t next = 0, inFlight = 0, done = 0, refused = 0;
    QEventLoop loop;
    std::function<void()> launch;
    auto one = [&](std::size_t i) -> QCoro::Task<void> {
        bool stored = false;
        try {
            stored = co_await CoreLib::instance().addClipItemToList(items[i]);
        } catch (const std::exception &e) {
            std::printf("  insert failed: %s\n", e.what());
        }
        refused += stored ? 0 : 1;
        --inFlight;
        ++done;
        launch();
    };
    launch = [&] {
        while (inFlight < kInFlight && next < items.size()) {
            ++inFlight;
            one(next++);
        }
        if (done == items.size())
            loop.quit();
    };
    QTimer::singleShot(0, &loop, [&] { launch(); });
    loop.exec();
    const double s = msSince(t) / 1000.0;
    std::printf("  bulk load: %zu addClipItemToList calls (%zu in flight) in %.1f s, %.0f/s; "
                "refused %zu   (target: 100,000 in under 2 minutes)\n",
                items.size(), kInFlight, s, double(items.size()) / s, refused);

    std::vector<double> inserts;
    for (const ClipboardListItem &item : extraTexts(kLoadInsertSeed, kLoadInserts)) {
        t.restart();
        if (!wait(CoreLib::instance().addClipItemToList(item))) {
            std::printf("  insert refused\n");
            return 1;
        }
        inserts.push_back(msSince(t));
    }
    const Stats st = stats(inserts);
    print("insert into the loaded history (tmpfs)", st, "ms");
    std::printf("INSERT %.4f %.4f\n", st.median, st.p99);
    std::fflush(stdout);
    return refused == 0 ? 0 : 1;
}

// One start over the existing database: load + initApp, then the first reset batch.
int measureStart()
{
    QElapsedTimer t;
    t.start();
    wait(CoreLib::init());
    const double initMs = msSince(t);
    t.restart();
    BatchListener l;
    l.attach(CoreLib::instance().startClipboardListListener());
    if (!l.waitFor(1) || !l.last.reset) {
        std::printf("START failed\n");
        return 1;
    }
    const double firstMs = msSince(t);
    std::printf("START %.3f %.3f %zu\n", initMs, firstMs, l.last.items.size());
    return 0;
}

// Naive baseline: every term searched with std::string::find in lower-cased copies, newest
// first, until 64 matches.
std::size_t naiveScan(const std::vector<std::string> &lowered, const std::vector<std::string> &terms,
                      std::vector<std::size_t> &hits)
{
    hits.clear();
    for (std::size_t i = lowered.size(); i-- > 0 && hits.size() < kPage;) {
        const std::string &text = lowered[i];
        if (text.empty())
            continue; // an image
        bool all = true;
        for (const std::string &term : terms)
            if (text.find(term) == std::string::npos) {
                all = false;
                break;
            }
        if (all)
            hits.push_back(i);
    }
    return hits.size();
}

std::vector<std::string> splitTerms(const std::string &q)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < q.size()) {
        const std::size_t end = std::min(q.find(' ', at), q.size());
        if (end > at)
            out.push_back(q.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Where the naive page and the core's page part: the first entry that differs on each side,
// with the text around the first term in it, so that a disagreement can be told apart.
void reportDifference(const History &h, const std::string &query,
                      const std::vector<std::string> &terms, const std::vector<std::size_t> &naive,
                      const std::vector<std::string> &core)
{
    std::size_t at = 0;
    while (at < naive.size() && at < core.size() && contentId(h.items[naive[at]]) == core[at])
        ++at;
    std::printf("  different first page for \"%s\": naive %zu entries, core %zu; first "
                "difference at position %zu\n",
                query.c_str(), naive.size(), core.size(), at);
    const auto show = [&](const char *side, std::size_t index) {
        const ClipboardListItem &item = h.items[index];
        const std::string text(item.data.begin(), item.data.end());
        const std::string &lowered = h.lowered[index];
        std::size_t hit = terms.empty() ? std::string::npos : lowered.find(terms[0]);
        std::string around;
        if (hit != std::string::npos) {
            const std::size_t from = hit < 20 ? 0 : hit - 20;
            around = text.substr(from, std::min<std::size_t>(60, text.size() - from));
            for (char &c : around)
                if (c == '\n')
                    c = ' ';
        }
        std::printf("    %s: entry %zu of %zu (%zu bytes), term %s \"%s\"\n", side, index,
                    h.items.size(), item.data.size(),
                    hit == std::string::npos ? "not found by the scan" : "found:", around.c_str());
    };
    if (at < naive.size())
        show("naive", naive[at]);
    if (at < core.size()) {
        for (std::size_t i = h.items.size(); i-- > 0;)
            if (contentId(h.items[i]) == core[at]) {
                show("core ", i);
                break;
            }
    }
}

int measure(std::size_t n, const QString &dbFile, const QString &queryFile)
{
    const long rssBefore = residentKiB();
    QElapsedTimer t;
    t.start();
    wait(CoreLib::init());
    const double initMs = msSince(t);
    const long rssAfterInit = residentKiB();

    BatchListener l;
    l.attach(CoreLib::instance().startClipboardListListener());
    if (!l.waitFor(1)) {
        std::printf("  no first batch\n");
        return 1;
    }

    // Single inserts, each awaited: the answer comes after the commit.
    std::vector<double> inserts;
    for (const ClipboardListItem &item : extraTexts(kMeasureInsertSeed, kMeasureInserts)) {
        t.restart();
        if (!wait(CoreLib::instance().addClipItemToList(item))) {
            std::printf("  insert refused\n");
            return 1;
        }
        inserts.push_back(msSince(t));
    }
    std::printf("  history of %zu entries, database on disk; initApp (with load) %.1f ms\n", n,
                initMs);
    print("insert incl. commit (text)", stats(inserts), "ms");

    // The texts in memory for the baseline, generated after the core's memory was taken.
    const std::vector<QuerySet> sets = readQuerySets(queryFile);
    if (sets.empty()) {
        std::printf("  no queries\n");
        return 1;
    }
    std::vector<std::vector<double>> coreMs(sets.size()), naiveMs(sets.size());
    std::vector<std::size_t> coreHits(sets.size()), naiveHits(sets.size()), samePage(sets.size());
    std::vector<std::vector<std::vector<std::string>>> corePages(sets.size());
    for (int round = 0; round < 2; ++round) { // the first round warms caches and is dropped
        for (std::size_t s = 0; s < sets.size(); ++s) {
            for (const std::string &q : sets[s].queries) {
                const std::size_t before = l.resets;
                t.restart();
                const double start = msSince(l.clock);
                wait(CoreLib::instance().setClipboardListQuery(Bytes(q.begin(), q.end())));
                if (!l.waitForResets(before + 1)) {
                    std::printf("  no reset batch for a query\n");
                    return 1;
                }
                if (round == 1) {
                    coreMs[s].push_back(l.lastArrivedMs - start);
                    coreHits[s] += l.last.items.size();
                    std::vector<std::string> ids;
                    for (const ClipboardListItem &item : l.last.items)
                        ids.push_back(item.id);
                    corePages[s].push_back(std::move(ids));
                }
            }
        }
    }
    // The floor under every query's figure: the newest page without terms, which reads no
    // index at all, through the same call, page read, batch and post. Each follows a query
    // that finds nothing, so that its page carries all its bytes as a query's page does.
    std::vector<double> noTermsMs;
    const std::string nothing = "qzqzqzqzq";
    for (int i = 0; i < 80; ++i) {
        for (const bool measured : {false, true}) {
            const std::size_t before = l.resets;
            const double start = msSince(l.clock);
            wait(CoreLib::instance().setClipboardListQuery(
                measured ? Bytes{} : Bytes(nothing.begin(), nothing.end())));
            if (!l.waitForResets(before + 1)) {
                std::printf("  no reset batch for the empty query\n");
                return 1;
            }
            if (measured && i >= 40)
                noTermsMs.push_back(l.lastArrivedMs - start);
        }
    }
    const long rssAfterWork = residentKiB();

    // The order the core stored the history in: the whole list, newest first.
    std::vector<std::string> stored;
    l.ids = &stored;
    {
        const std::size_t before = l.resets;
        wait(CoreLib::instance().setClipboardListQuery({}));
        if (!l.waitForResets(before + 1)) {
            std::printf("  no reset batch for the whole list\n");
            return 1;
        }
        wait(CoreLib::instance().updateClipboardListVisibleRange(std::uint32_t(n + 10000)));
        for (std::size_t count = l.count; l.waitFor(count + 1, 3000); count = l.count) {
        }
    }
    l.ids = nullptr;
    const History h = history(n, &stored);
    std::vector<std::size_t> hits;
    for (int round = 0; round < 2; ++round)
        for (std::size_t s = 0; s < sets.size(); ++s)
            for (std::size_t qi = 0; qi < sets[s].queries.size(); ++qi) {
                const std::vector<std::string> terms = splitTerms(sets[s].queries[qi]);
                t.restart();
                const std::size_t found = naiveScan(h.lowered, terms, hits);
                if (round == 1) {
                    naiveMs[s].push_back(msSince(t));
                    naiveHits[s] += found;
                    // The naive scan must have found the very page the core answered.
                    std::vector<std::string> ids;
                    for (const std::size_t i : hits)
                        ids.push_back(contentId(h.items[i]));
                    if (ids == corePages[s][qi]) {
                        ++samePage[s];
                        continue;
                    }
                    reportDifference(h, sets[s].queries[qi], terms, hits, corePages[s][qi]);
                }
            }

    std::printf("  query: setClipboardListQuery until its reset batch (first page of %zu), "
                "%zu queries each\n",
                kPage, sets[0].queries.size());
    print("no terms: the newest page (floor)", stats(noTermsMs), "ms");
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const Stats c = stats(coreMs[s]), b = stats(naiveMs[s]);
        std::printf("  %s (e.g. \"%s\"): %.1f results per query in the core, %.1f naive; "
                    "same first page for %zu of %zu queries\n",
                    sets[s].label.c_str(), sets[s].queries[0].c_str(),
                    double(coreHits[s]) / double(coreMs[s].size()),
                    double(naiveHits[s]) / double(naiveMs[s].size()), samePage[s],
                    sets[s].queries.size());
        print("    core", c, "ms");
        print("    naive scan in memory", b, "ms");
        std::printf("    naive / core (median): %.1fx   (p99): %.1fx\n", b.median / c.median,
                    b.p99 / c.p99);
    }

    std::uintmax_t dbBytes = 0;
    for (const char *suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = fs::file_size(dbFile.toStdString() + suffix, ec);
        if (!ec)
            dbBytes += size;
    }
    std::printf("  resident memory: %ld KiB before the core, %ld KiB after initApp, %ld KiB after "
                "the queries (core's share %+ld KiB)\n",
                rssBefore, rssAfterInit, rssAfterWork, rssAfterWork - rssBefore);
    std::printf("  database on disk (with -wal, -shm): %.1f MiB\n", double(dbBytes) / 1048576.0);
    std::fflush(stdout);
    return 0;
}

// A 64 MiB entry, from the call to the prepend batch that carries it.
int measureLarge()
{
    wait(CoreLib::init());
    BatchListener l;
    l.attach(CoreLib::instance().startClipboardListListener());
    if (!l.waitFor(1))
        return 1;
    ClipboardListItem item;
    item.format = std::string(formats::formatName(formats::Format::png));
    item.data.resize(std::size_t(64) << 20);
    std::mt19937_64 rng(kSeed);
    for (std::size_t i = 0; i + 8 <= item.data.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(item.data.data() + i, &v, 8);
    }
    QElapsedTimer t;
    t.start();
    const double start = msSince(l.clock);
    if (!wait(CoreLib::instance().addClipItemToList(item))) {
        std::printf("  the 64 MiB entry was refused\n");
        return 1;
    }
    const double answered = msSince(t);
    if (!l.waitFor(2) || l.last.items.empty() || l.last.items[0].data != item.data) {
        std::printf("  the 64 MiB entry did not arrive intact\n");
        return 1;
    }
    std::printf("  64 MiB entry: addClipItemToList answered after %.0f ms; its batch arrived "
                "%.0f ms after the call\n",
                answered, l.lastArrivedMs - start);
    return 0;
}

// --- The orchestrating parent --------------------------------------------------------------

int runChild(const QStringList &args, const QString &dataDir, QByteArray *output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TALLYBIRD_DATA_DIR", dataDir);
    env.insert("TALLYBIRD_CORE_LOG", "warning");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(30 * 60 * 1000))
        return -1;
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool moveDatabase(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const fs::path src = (from + "/tallybird.db" + suffix).toStdString();
        const fs::path dst = (to + "/tallybird.db" + suffix).toStdString();
        std::error_code ec;
        if (!fs::exists(src, ec))
            continue;
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return false;
    }
    // The copy must be on the disk before the timed part, so no flush is left pending.
    return std::system(("sync -f '" + to.toStdString() + "'").c_str()) == 0;
}

int orchestrate(const std::vector<std::size_t> &sizes)
{
    int code = 0;
    std::vector<std::pair<std::size_t, double>> insertMedians; // size, median ms on tmpfs
    for (const std::size_t n : sizes) {
        QTemporaryDir shm("/dev/shm/tallybird-bench-XXXXXX");
        QTemporaryDir disk(QDir::currentPath() + "/core-bench-XXXXXX");
        if (!shm.isValid() || !disk.isValid()) {
            std::printf("cannot create the data folders\n");
            return 1;
        }
        std::printf("\n== %zu entries ==\n", n);
        std::fflush(stdout);
        QByteArray loadOut;
        const int loaded = runChild({"--load", QString::number(n)}, shm.path(), &loadOut);
        for (const QByteArray &line : loadOut.split('\n')) {
            double median = 0, p99 = 0;
            if (std::sscanf(line.constData(), "INSERT %lf %lf", &median, &p99) == 2)
                insertMedians.emplace_back(n, median);
            else if (!line.isEmpty())
                std::printf("%s\n", line.constData());
        }
        if (loaded != 0 || !moveDatabase(shm.path(), disk.path())) {
            std::printf("bulk load failed\n");
            return 1;
        }
        shm.remove();
        std::printf("  choosing queries from the corpus...\n");
        std::fflush(stdout);
        writeQuerySets(querySets(history(n).lowered), disk.path() + "/queries.txt");

        std::vector<double> init, first;
        std::size_t page = 0;
        for (int run = 0; run < 7; ++run) {
            QByteArray out;
            if (runChild({"--measure-start"}, disk.path(), &out) != 0) {
                std::printf("start measurement failed: %s\n", out.constData());
                return 1;
            }
            double a = 0, b = 0;
            if (std::sscanf(out.constData(), "START %lf %lf %zu", &a, &b, &page) == 3) {
                init.push_back(a);
                first.push_back(b);
            }
        }
        std::printf("  start over the existing database, %zu fresh processes (page of %zu)\n",
                    init.size(), page);
        print("CoreLib::init (load + initApp)", stats(init), "ms");
        print("start listener -> first batch", stats(first), "ms");
        std::printf("    target: first batch within 20 ms\n");

        if (runChild({"--measure", QString::number(n), disk.path() + "/tallybird.db",
                      disk.path() + "/queries.txt"},
                     disk.path()) != 0)
            code = 1;
    }
    if (insertMedians.size() >= 2) {
        // Baseline: the smallest history of this run.
        const auto [baseSize, baseMs] = insertMedians.front();
        std::printf("\nInsert into a loaded history on tmpfs (no disk flush), median:\n");
        for (const auto &[size, ms] : insertMedians)
            std::printf("  %7zu entries: %.3f ms   %.2fx the figure at %zu   (target <= 1 ms and "
                        "<= 1.5x)\n",
                        size, ms, ms / baseMs, baseSize);
    }
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    int code = 0;
    QTimer::singleShot(0, [&] {
        try {
            if (args.value(0) == "--load") {
                code = loadHistory(args.value(1).toULong());
            } else if (args.value(0) == "--measure-start") {
                code = measureStart();
            } else if (args.value(0) == "--measure") {
                code = measure(args.value(1).toULong(), args.value(2), args.value(3));
            } else if (args.value(0) == "--large") {
                QTemporaryDir data;
                qputenv("TALLYBIRD_DATA_DIR", data.path().toUtf8());
                code = measureLarge();
            } else {
                std::vector<std::size_t> sizes;
                for (const QString &a : args)
                    sizes.push_back(a.toULong());
                if (sizes.empty())
                    sizes = {1000, 10000, 100000};
                std::printf("History engine benchmark (times in ms; ratios against a naive scan "
                            "measured in the same process)\n");
                code = orchestrate(sizes);
            }
        } catch (const std::exception &e) {
            std::printf("benchmark failed: %s\n", e.what());
            code = 1;
        }
        std::fflush(stdout);
        QCoreApplication::exit(code);
    });
    return app.exec();
}
