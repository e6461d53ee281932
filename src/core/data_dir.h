#pragma once

// The folder that holds the database and oauth.conf. It holds clipboard history, so it is
// kept owner-only: folders and files are created with owner-only rights by the very call that
// creates them (no moment in which a permissive umask applies), never through a symbolic link,
// and a folder or file that belongs to another user is refused.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tallybird::core {

class DataDir
{
public:
    // TALLYBIRD_DATA_DIR, else the platform default (XDG_DATA_HOME/tallybird,
    // ~/.local/share/tallybird, %LOCALAPPDATA%\Tallybird). Throws when none can be named.
    static std::filesystem::path resolve();

    // Creates `dir` and its missing parents with mode 0700 and tightens an existing folder
    // with wider rights to 0700. Throws std::runtime_error with a message for the user when
    // `dir` cannot be created, is a symbolic link, is not a folder or belongs to another user.
    static void prepare(const std::filesystem::path &dir);

    // Makes `file` exist as a regular file of this user with rights 0600: created with them,
    // never opened through a symbolic link, tightened when wider. Throws std::runtime_error
    // when it is a link, not a regular file, or belongs to another user.
    static void prepareOwnerOnlyFile(const std::filesystem::path &file);

    // For files that others create (SQLite's -wal and -shm): when `file` exists it must be a
    // regular file of this user and not a symbolic link; throws std::runtime_error otherwise.
    static void checkOwnedIfPresent(const std::filesystem::path &file);
};

// This process's claim on a data folder: an exclusive lock on `tallybird.lock` inside it,
// held until the object is destroyed (or the process ends). Two processes of one user (for
// instance on two displays, where the app's single-instance guard does not see the other)
// would otherwise share, and could damage or move aside, one database.
class DataDirLock
{
public:
    static constexpr const char *kFileName = "tallybird.lock";

    // Throws std::runtime_error saying so when another process holds the folder.
    static std::unique_ptr<DataDirLock> acquire(const std::filesystem::path &dir);
    ~DataDirLock();
    DataDirLock(const DataDirLock &) = delete;
    DataDirLock &operator=(const DataDirLock &) = delete;

private:
    explicit DataDirLock(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle; // the open lock file: a file descriptor (POSIX) or a HANDLE
};

} // namespace tallybird::core
