// core_probe: loads the core library the way the app does (dlopen of
// $TALLYBIRD_CORE_DIR/libtallybird.so; LoadLibraryW of tallybird.dll on Windows), installs a post function that records replies, and
// runs a sequence of calls given on the command line. The tests run it as a child process so
// that a crash or hang in the core fails a test instead of the test runner.
//
// Items, run in order, each on its own reply port (the item's position, from 1):
//   ID[:HEX]                 call ID with the argument bytes HEX (none when omitted)
//   ID:HEX|null:CAP:LEN      same with explicit capacity and length handed to core_dispatch;
//                            the buffer is at least CAP bytes, "null" passes a null pointer
//   many:N:ID                N calls of ID without arguments, all in flight at once
//   shutdown                 calls the shutdown hook twice (it must be idempotent)
//   race:N:ID                a second thread dispatches calls of ID without arguments, one
//                            after the other: N before this one runs the shutdown hook, more
//                            while it runs, and 20 after it returned
//   sleep:MS                 waits MS milliseconds
//   mark                     prints "mark" at once (lets a test wait until the items before
//                            it are done)
// Output (stdout), after a short grace period for late or duplicate replies:
//   hash VALUE               the library's content hash
//   reply PORT HEX           one line per reply, in arrival order
//   none PORT                a port that got no reply
//   threads N                threads left in the process at the end
// Host log lines go to stderr as "log LEVEL CATEGORY TEXT".
// CORE_PROBE_UMASK (octal), when set, is the process's umask (not on Windows, which has none).

#include "tallybird_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace {

struct Reply
{
    int64_t port;
    std::vector<uint8_t> bytes;
};

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<Reply> g_replies;

bool recordReply(int64_t port, const tallybird_message *message)
{
    std::vector<uint8_t> bytes(message->data, message->data + message->length);
    {
        std::lock_guard lock(g_mutex);
        g_replies.push_back({port, std::move(bytes)});
    }
    g_arrived.notify_all();
    return true;
}

void hostLog(int32_t level, const char *category, const char *text)
{
    std::fprintf(stderr, "log %d %s %s\n", int(level), category, text);
}

std::size_t repliesFor(int64_t port)
{
    std::size_t n = 0;
    for (const auto &r : g_replies)
        n += r.port == port;
    return n;
}

// Waits until every port in [first, last] has a reply, or the timeout passes.
void waitFor(int64_t first, int64_t last, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(g_mutex);
    g_arrived.wait_for(lock, timeout, [&] {
        for (int64_t p = first; p <= last; ++p)
            if (repliesFor(p) == 0)
                return false;
        return true;
    });
}

bool parseHex(const std::string &hex, std::vector<uint8_t> &out)
{
    if (hex.size() % 2)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string byte = hex.substr(i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (*end)
            return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// Threads of this process, from /proc (a snapshot of the system's threads on Windows); -1
// where that is not available.
int threadCount()
{
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return n;
#else
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent *e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
#endif
}

#ifdef _WIN32
using Library = HMODULE;
void *symbol(Library lib, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(lib, name));
}
#else
using Library = void *;
void *symbol(Library lib, const char *name)
{
    return dlsym(lib, name);
}
#endif

// Opens the core library in the folder given by TALLYBIRD_CORE_DIR; exits on failure.
Library openCore()
{
#ifdef _WIN32
    // The folder as the system hands it over, in UTF-16: no code-page conversion on the way.
    const wchar_t *dir = _wgetenv(L"TALLYBIRD_CORE_DIR");
#else
    const char *dir = std::getenv("TALLYBIRD_CORE_DIR");
#endif
    if (!dir) {
        std::fprintf(stderr, "core_probe: TALLYBIRD_CORE_DIR is not set\n");
        std::exit(2);
    }
#ifdef _WIN32
    const std::wstring path = std::wstring(dir) + L"\\tallybird.dll";
    const Library lib = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        std::fprintf(stderr, "core_probe: LoadLibrary failed (error %lu)\n", GetLastError());
        std::exit(2);
    }
#else
    const std::string path = std::string(dir) + "/libtallybird.so";
    const Library lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "core_probe: %s\n", dlerror());
        std::exit(2);
    }
#endif
    return lib;
}

template <class T> T resolve(Library lib, const char *name)
{
    void *sym = symbol(lib, name);
    if (!sym) {
        std::fprintf(stderr, "core_probe: missing export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<T>(sym);
}

} // namespace

int main(int argc, char **argv)
{
#ifndef _WIN32
    if (const char *mask = std::getenv("CORE_PROBE_UMASK"))
        umask(mode_t(std::strtol(mask, nullptr, 8)));
#endif
    const Library lib = openCore();
    const auto contentHash = resolve<int32_t (*)()>(lib, "core_content_hash");
    const auto storePost = resolve<void (*)(tallybird_post_fn)>(lib, "core_store_post_function");
    const auto initHostApi = resolve<intptr_t (*)(void *)>(lib, "core_init_host_api");
    const auto createShutdown = resolve<tallybird_shutdown_fn (*)()>(lib, "core_create_shutdown_callback");
    const auto dispatch =
        resolve<void (*)(int32_t, int64_t, uint8_t *, int32_t, int32_t)>(lib, "core_dispatch");
    const auto bufferNew = resolve<uint8_t *(*)(int32_t)>(lib, "core_buffer_new");
    const auto bufferResize = resolve<uint8_t *(*)(uint8_t *, int32_t, int32_t)>(lib, "core_buffer_resize");

    const int32_t hash = contentHash();
    storePost(&recordReply);
    tallybird_host_api api{sizeof(tallybird_host_api), &hostLog};
    initHostApi(&api);
    const tallybird_shutdown_fn shutdown = createShutdown();

    using namespace std::chrono_literals;
    const char *timeoutEnv = std::getenv("CORE_PROBE_TIMEOUT_MS");
    const auto timeout = std::chrono::milliseconds(timeoutEnv ? std::atoi(timeoutEnv) : 5000);
    bool shutDown = false;
    int64_t nextPort = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string item = argv[i];
        if (item == "shutdown") {
            shutdown(nullptr);
            shutdown(nullptr);
            shutDown = true;
            continue;
        }
        if (item == "mark") {
            std::printf("mark\n");
            std::fflush(stdout);
            continue;
        }
        const auto parts = split(item, ':');
        if (parts[0] == "sleep" && parts.size() == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(parts[1].c_str())));
            continue;
        }
        if (parts[0] == "race" && parts.size() == 3) {
            const int n = std::atoi(parts[1].c_str());
            const int id = std::atoi(parts[2].c_str());
            const int64_t first = nextPort;
            std::atomic<int> sent{0};
            std::atomic<bool> hookReturned{false};
            std::thread host([&] {
                // Dispatches all the time the hook runs, and a few more once it has returned.
                int after = 0;
                for (int64_t port = first;; ++port) {
                    dispatch(id, port, bufferNew(8), 8, 0);
                    if (sent.fetch_add(1) >= n)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    if (hookReturned.load() && ++after == 20)
                        break;
                }
            });
            while (sent.load() < n)
                std::this_thread::yield();
            shutdown(nullptr);
            hookReturned = true;
            shutDown = true;
            host.join();
            nextPort = first + sent.load();
            waitFor(first, nextPort - 1, timeout);
            continue;
        }
        if (parts[0] == "many" && parts.size() == 3) {
            const int n = std::atoi(parts[1].c_str());
            const int id = std::atoi(parts[2].c_str());
            const int64_t first = nextPort;
            for (int k = 0; k < n; ++k)
                dispatch(id, nextPort++, bufferNew(8), 8, 0);
            waitFor(first, nextPort - 1, shutDown ? 300ms : timeout);
            continue;
        }
        const int32_t id = std::atoi(parts[0].c_str());
        std::vector<uint8_t> bytes;
        const bool null = parts.size() > 1 && parts[1] == "null";
        if (parts.size() > 1 && !null && !parseHex(parts[1], bytes)) {
            std::fprintf(stderr, "core_probe: bad hex in %s\n", item.c_str());
            return 2;
        }
        int32_t capacity = int32_t(bytes.size());
        int32_t length = int32_t(bytes.size());
        if (parts.size() == 4) {
            capacity = std::atoi(parts[2].c_str());
            length = std::atoi(parts[3].c_str());
        }
        uint8_t *data = nullptr;
        if (!null) {
            // Grow the way the app does: start at 8 bytes, resize when needed.
            const int32_t size = std::max({int32_t(8), capacity, int32_t(bytes.size())});
            data = bufferNew(8);
            if (size > 8)
                data = bufferResize(data, 8, size);
            if (!bytes.empty())
                std::memcpy(data, bytes.data(), bytes.size());
        }
        const int64_t port = nextPort++;
        dispatch(id, port, data, capacity, length);
        waitFor(port, port, shutDown ? 300ms : timeout);
    }
    std::this_thread::sleep_for(200ms); // late duplicates would show up here
    std::lock_guard lock(g_mutex);
    std::printf("hash %d\n", int(hash));
    for (const auto &r : g_replies) {
        std::printf("reply %lld ", static_cast<long long>(r.port));
        for (uint8_t b : r.bytes)
            std::printf("%02x", b);
        std::printf("\n");
    }
    for (int64_t p = 1; p < nextPort; ++p)
        if (repliesFor(p) == 0)
            std::printf("none %lld\n", static_cast<long long>(p));
    std::printf("threads %d\n", threadCount());
    std::fflush(stdout);
    return 0;
}
