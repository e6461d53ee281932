#pragma once

// Paths on both ends of a device link: the file-list lines a device serves, their conversion
// to local paths, opening them without following symbolic links, walking folders, and the
// names a receiver accepts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace tallybird::core::link {

// The lines of a file-list entry as the app reads them: CR LF and lone CR become LF, lines
// are trimmed, empty ones dropped.
std::vector<std::string> fileListLines(std::string_view data);

// The local path named by a file URI, or nothing when the line is not a plain local file URI:
// another scheme or host, a bad or NUL escape, a relative path, "." or ".." components.
std::optional<std::string> localPathOfUri(std::string_view uri);

// A name a receiver may create: not empty, not "." or "..", no '/', '\\' or NUL, at most 255
// bytes.
bool isSafeName(std::string_view name);

// Opens an absolute path without following any symbolic link on the way (parents included).
// Answers the descriptor (O_RDONLY, O_CLOEXEC) and its lstat; -1 with errno set otherwise:
// ELOOP for a link anywhere, ENOENT when missing, EACCES/EPERM when unreadable, EINVAL for a
// path that is neither a regular file nor a folder.
int openNoFollow(const std::string &path, struct stat &st);

// One entry met while walking: its names below the served item (the item's own name first),
// and its metadata. Only folders and regular files are reported; links and special files are
// skipped. `fd` is the parent folder's descriptor.
struct WalkEntry
{
    const std::vector<std::string> &rel;
    int parentFd;
    const std::string &name;
    const struct stat &st;
};

// Walks the folder open as `dirFd` (its own entry has been reported by the caller), depth
// first with names in byte order. `visit` answers false to stop. `maxDepth` bounds `rel`;
// deeper content makes walk() answer false with `tooDeep` set.
bool walkFolder(int dirFd, std::vector<std::string> &rel, std::uint32_t maxDepth,
                const std::function<bool(const WalkEntry &)> &visit, bool &tooDeep);

} // namespace tallybird::core::link
