/*
 * Turns file-list lines into local paths, opens such paths without following links, and reports
 * what lies below an open folder. Text passes through fileListLines and then localPathOfUri, whose
 * result has the absolute, dot-free form that openNoFollow can step through; a folder descriptor
 * from there can be given to walkFolder. The last two look names up relative to an open parent
 * folder, so each lookup concerns a single name. Nothing is kept between calls, and failure comes
 * back as an empty optional, -1 with errno, or false.
 */
#include "link_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace tallybird::core::link {

std::vector<std::string> fileListLines(std::string_view data)
{
    std::string text;
    text.reserve(data.size());
    // "a\r\nb\rc" becomes three lines: skipping the LF after a CR keeps the pair from counting as
    // two breaks. No CR survives this loop, so the trim below need not list it.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            text.push_back(data[i]);
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // With `<=` the text after the last LF gets its turn too, even when it is empty; `start` then
    // becomes size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n'; };
        while (!line.empty() && isSpace(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isSpace(line.back()))
            line.remove_suffix(1);
        if (!line.empty())
            lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `prefix` must be in lower case, because only `s` is folded. The cast is needed since tolower is
// undefined for negative char values.
bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

std::optional<std::string> localPathOfUri(std::string_view uri)
{
    if (!startsWithNoCase(uri, "file://"))
        return std::nullopt;
    std::string_view rest = uri.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !startsWithNoCase(host, "localhost"))
        return std::nullopt; // file://otherhost/... names another machine
    // The prefix test also accepts "localhostess", so the host must have exactly the 9 characters
    // of "localhost".
    if (!host.empty() && host.size() != 9)
        return std::nullopt;
    std::string_view encoded = rest.substr(slash);
    // Only unescaped '?' and '#' are refused, since they would begin a query or fragment; a file
    // name containing them passes as %3F or %23.
    if (encoded.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path.push_back(encoded[i]);
            continue;
        }
        // Both digits must be present: in "/%4" i is 1 and the size 3, so i + 2 is already past
        // the end.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int hi = hexValue(encoded[i + 1]), lo = hexValue(encoded[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const char c = char(hi * 16 + lo);
        if (c == '\0')
            return std::nullopt;
        path.push_back(c);
        i += 2;
    }
    if (path.empty() || path[0] != '/')
        return std::nullopt;
    // Every component must be a plain name: no ".", "..", and no empty ones except a trailing
    // slash.
    std::size_t start = 1;
    // This runs on the decoded path, so escapes cannot hide separators or dots: "/a%2F..%2Fb" has
    // become "/a/../b" and is refused.
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view comp(path.data() + start, end - start);
        if (comp.empty() || comp == "." || comp == "..")
            return std::nullopt;
        start = end + 1;
    }
    // openNoFollow fails on a path that ends in a slash, so "/a/" becomes "/a". A bare "/" stays
    // and is refused there.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool isSafeName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would stop
    // before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// O_NOFOLLOW guards only the last component of a path, so the path is opened one name at a time:
// for "/a/b/c" the root, "a" and "b" in turn, then "c" is checked and opened in "b". `dir` is the
// one folder held open, and each exit closes it. The caller owns the returned descriptor.
int openNoFollow(const std::string &path, struct stat &st)
{
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    std::size_t start = 1;
    std::string last;
    for (;;) {
        std::size_t end = path.find('/', start);
        const bool final = end == std::string::npos;
        if (final)
            end = path.size();
        const std::string comp = path.substr(start, end - start);
        if (final) {
            last = comp;
            break;
        }
        const int next = ::openat(dir, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close() may change errno, so the value is saved before it, here and at the exits below.
        const int err = errno;
        ::close(dir);
        if (next < 0) {
            // A link where a folder should be gives ELOOP or ENOTDIR.
            errno = err == ENOTDIR ? ELOOP : err;
            return -1;
        }
        dir = next;
        start = end + 1;
    }
    if (last.empty()) { // the root itself is never served
        ::close(dir);
        errno = EINVAL;
        return -1;
    }
    if (::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        ::close(dir);
        errno = err;
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        ::close(dir);
        errno = ELOOP;
        return -1;
    }
    // The type is checked before opening, because merely opening a FIFO can block and opening a
    // device can have effects.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        ::close(dir);
        errno = EINVAL;
        return -1;
    }
    // The name may be swapped after the check: O_NOFOLLOW then stops a link, and O_NONBLOCK keeps
    // a FIFO from hanging the open.
    const int fd = ::openat(dir, last.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
    const int err = errno;
    ::close(dir);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    struct stat now;
    // Inode and device together identify a file, so a difference means the name now leads to
    // something other than what was checked.
    if (::fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        ::close(fd);
        errno = EAGAIN; // replaced while we looked
        return -1;
    }
    // The caller gets the metadata of the open descriptor, as size or times may have changed since
    // the first look.
    st = now;
    return fd;
}

// A folder is visited before its contents, the order receiveFrames demands. `rel` is shared by all
// levels and is back to its former content on every return. The references in a WalkEntry hold
// only during `visit`. False can mean a stop by `visit`, a failed dup or fdopendir, or too much
// depth; only the last sets `tooDeep`.
bool walkFolder(int dirFd, std::vector<std::string> &rel, std::uint32_t maxDepth,
                const std::function<bool(const WalkEntry &)> &visit, bool &tooDeep)
{
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return false;
    DIR *d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return false;
    }
    // The duplicate shares the read position with `dirFd`, which may have been walked before.
    ::rewinddir(d);
    // Collecting the names first allows sorting and lets the stream close before the descent, so
    // each level keeps one descriptor open instead of two.
    std::vector<std::string> names;
    while (dirent *e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // vanished meanwhile
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue; // links, FIFOs, sockets and devices are never followed or sent
        // `rel` already counts the served item: with maxDepth 2, "a/b" is reported, while "a/b/c"
        // ends the walk.
        if (rel.size() + 1 > maxDepth) {
            tooDeep = true;
            return false;
        }
        rel.push_back(name);
        if (!visit(WalkEntry{rel, dirFd, name, st})) {
            rel.pop_back();
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // A subfolder that cannot be opened has already been reported; the walk goes on with
            // the next name.
            const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                const bool go = walkFolder(sub, rel, maxDepth, visit, tooDeep);
                ::close(sub);
                if (!go) {
                    rel.pop_back();
                    return false;
                }
            }
        }
        rel.pop_back();
    }
    return true;
}

} // namespace tallybird::core::link
