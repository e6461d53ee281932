/*
 * Finds the data folder, restricts it to the current user and keeps a second process out with a
 * lock file. resolve() only names the folder; prepare() has to create it before
 * DataDirLock::acquire() can put its file there. The POSIX half opens without following a link and
 * then checks kind and owner on the open descriptor, not by looking the path up again. The Windows
 * half offers the same functions but compares no owner. Refusals are thrown with a text meant for
 * the user.
 */
#include "data_dir.h"

#include "logger.h"
#include "platform.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fstream>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tallybird::core {

// An empty TALLYBIRD_DATA_DIR counts as unset. The path is returned as given, even a relative one,
// and nothing is created here.
fs::path DataDir::resolve()
{
    const char *env = std::getenv("TALLYBIRD_DATA_DIR");
    if (env && *env)
        return fs::path(env);
    if (auto dir = platform::defaultDataDir())
        return *dir;
    throw std::runtime_error("cannot locate the data folder: set TALLYBIRD_DATA_DIR or HOME");
}

#ifndef _WIN32

namespace {

// Takes the error as an argument because building `what` allocates and may change errno; callers
// save it right after the failing call.
[[noreturn]] void fail(const std::string &what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Closes a descriptor when the scope ends.
struct Fd
{
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Leaves -1 behind, so the destructor closes nothing and the descriptor belongs to the caller.
    int release() { return std::exchange(fd, -1); }
};

// Creates `dir` and every missing parent with 0700; the umask can only take rights away.
void makeOwnerOnlyDirs(const fs::path &dir)
{
    // Tries the folder itself first and climbs only when a parent is missing. With just /h
    // present, /h/a/b fails, /h/a is made, and then /h/a/b is tried again.
    if (::mkdir(dir.c_str(), 0700) == 0)
        return;
    int error = errno;
    // Accepts whatever has this name, even a file or a link, and also a folder another process has
    // just made; prepare() checks the kind afterwards.
    if (error == EEXIST)
        return;
    const fs::path parent = dir.parent_path();
    // The root is its own parent and a single relative name has an empty one; both end the
    // recursion.
    if (error == ENOENT && !parent.empty() && parent != dir) {
        makeOwnerOnlyDirs(parent);
        if (::mkdir(dir.c_str(), 0700) == 0)
            return;
        error = errno;
        if (error == EEXIST)
            return;
    }
    fail("cannot create the data folder " + dir.string(), error);
}

// Why `label` (naming `path`) cannot be opened without following a link, as the user should
// read it.
std::string describeRefusal(const std::string &label, const fs::path &path, const char *expected,
                            int error)
{
    struct stat st{};
    // Systems report a refused link with different errors, and ELOOP or ENOTDIR can also come from
    // a parent folder. Only lstat() on the path itself shows that it is a link.
    if ((error == ELOOP || error == ENOTDIR || error == EMLINK) &&
        ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return label + " is a symbolic link; links are not followed here, make it a real " +
               expected;
    if (error == ENOTDIR)
        return label + " is not a " + expected;
    return "cannot open " + label + ": " + std::strerror(error);
}

// The checks every folder and file of ours passes: the expected kind, this user's.
void checkOwnership(int fd, const fs::path &path, bool folder)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        fail("cannot inspect " + path.string(), error);
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        throw std::runtime_error(path.string() + " is not a " +
                                 (folder ? "folder" : "regular file"));
    // Comes before the mode is touched, so another user's file is refused and not altered.
    if (st.st_uid != ::geteuid())
        throw std::runtime_error(path.string() + " belongs to another user (uid " +
                                 std::to_string(st.st_uid) + "); refusing to use it");
    const mode_t wanted = folder ? 0700 : 0600;
    // The mask includes the setuid, setgid and sticky bits: a folder with 0755 or 02700 becomes
    // 0700, a file with 0644 becomes 0600.
    if ((st.st_mode & 07777) != wanted) {
        if (::fchmod(fd, wanted) != 0) {
            const int error = errno;
            fail("cannot restrict " + path.string() + " to its owner", error);
        }
        logInfo(logcat::kStore, std::string(folder ? "data folder" : "file") +
                                    " restricted to its owner");
    }
}

int openOwnerOnlyFile(const fs::path &file)
{
    // An existing file keeps its content. O_NONBLOCK keeps the open from waiting on a pipe or
    // device, which checkOwnership() then refuses. O_CLOEXEC keeps the descriptor, and any lock on
    // it, out of programs started later.
    Fd fd{::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
    if (fd.fd < 0) {
        const int error = errno;
        throw std::runtime_error(describeRefusal(file.string(), file, "file", error));
    }
    checkOwnership(fd.fd, file, false);
    return fd.release();
}

} // namespace

void DataDir::prepare(const fs::path &path)
{
    // "a/b/" names the folder "a/b".
    const fs::path dir = path.has_filename() ? path : path.parent_path();
    makeOwnerOnlyDirs(dir);
    // O_NOFOLLOW covers only the last part of the path; links further up are followed. A trailing
    // slash would make the system follow the last one too, hence its removal above.
    const Fd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (fd.fd < 0) {
        const int error = errno;
        throw std::runtime_error(describeRefusal("the data folder " + dir.string(), dir, "folder", error));
    }
    checkOwnership(fd.fd, dir, true);
}

// The descriptor closes at once; what remains is an existing file with mode 0600. Closing it also
// drops any fcntl locks this process holds on the file, so call this before such locks are taken.
void DataDir::prepareOwnerOnlyFile(const fs::path &file)
{
    const Fd fd{openOwnerOnlyFile(file)};
}

// A missing file passes. A present one must be regular and this user's, but unlike
// checkOwnership() this leaves its mode alone.
void DataDir::checkOwnedIfPresent(const fs::path &file)
{
    const Fd fd{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (fd.fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return;
        throw std::runtime_error(describeRefusal(file.string(), file, "file", error));
    }
    struct stat st{};
    if (::fstat(fd.fd, &st) != 0) {
        const int error = errno;
        fail("cannot inspect " + file.string(), error);
    }
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(file.string() + " is not a regular file");
    if (st.st_uid != ::geteuid())
        throw std::runtime_error(file.string() + " belongs to another user (uid " +
                                 std::to_string(st.st_uid) + "); refusing to use it");
}

std::unique_ptr<DataDirLock> DataDirLock::acquire(const fs::path &dir)
{
    const fs::path file = dir / kFileName;
    Fd fd{openOwnerOnlyFile(file)};
    // The lock belongs to the open descriptor and ends with it, also when the process dies, so a
    // lock file left on disk blocks nobody.
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK)
            fail("cannot lock " + file.string(), error);
        // The holder wrote its process id into the file.
        char buf[32] = {};
        const ssize_t n = ::pread(fd.fd, buf, sizeof buf - 1, 0);
        const std::string pid = n > 0 ? std::string(buf, std::size_t(n)) : std::string();
        // The id only improves the message, so an empty file or one with other text just leaves it
        // out.
        const bool numeric = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
        throw std::runtime_error("another Tallybird process" +
                                 (numeric ? " (pid " + pid + ")" : std::string()) +
                                 " is using the data folder " + dir.string() +
                                 "; only one can use it at a time, quit that one first");
    }
    const std::string pid = std::to_string(::getpid());
    // Emptied first, because writing "42" over "12345" would leave "42345". A failure only warns:
    // the lock itself is already held.
    if (::ftruncate(fd.fd, 0) != 0 || ::pwrite(fd.fd, pid.data(), pid.size(), 0) < 0) {
        const int error = errno;
        logWarning(logcat::kStore, std::string("cannot note the process id in the lock file: ") +
                                       std::strerror(error));
    }
    return std::unique_ptr<DataDirLock>(new DataDirLock(fd.release()));
}

// Closing releases the lock. The file stays, since removing it could let two processes lock
// different files of the same name.
DataDirLock::~DataDirLock() { ::close(int(m_handle)); }

#else // _WIN32: the folder's rights are inherited from %LOCALAPPDATA%, which is the user's.

void DataDir::prepare(const fs::path &path)
{
    const fs::path dir = path.has_filename() ? path : path.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create the data folder " + dir.string() + ": " + ec.message());
    // symlink_status() looks at the link itself, where status() would report its target.
    const auto status = fs::symlink_status(dir, ec);
    if (fs::is_symlink(status))
        throw std::runtime_error("the data folder " + dir.string() +
                                 " is a symbolic link; links are not followed here, make it a real folder");
    // An error while reading the status ends here too.
    if (ec || !fs::is_directory(status))
        throw std::runtime_error("the data folder " + dir.string() + " is not a folder");
}

void DataDir::prepareOwnerOnlyFile(const fs::path &file)
{
    std::error_code ec;
    // A missing file has the status "not found", which is no link, so it goes on to be created.
    if (fs::is_symlink(fs::symlink_status(file, ec)))
        throw std::runtime_error(file.string() +
                                 " is a symbolic link; links are not followed here, make it a real file");
    if (!fs::exists(file, ec)) {
        // Append mode creates the file without emptying one that has appeared since the check.
        std::ofstream create(file, std::ios::binary | std::ios::app);
        if (!create)
            throw std::runtime_error("cannot create " + file.string());
    }
}

// Only a link is refused; a missing file passes.
void DataDir::checkOwnedIfPresent(const fs::path &file)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(file, ec)))
        throw std::runtime_error(file.string() +
                                 " is a symbolic link; links are not followed here, make it a real file");
}

std::unique_ptr<DataDirLock> DataDirLock::acquire(const fs::path &dir)
{
    const fs::path file = dir / kFileName;
    // No sharing: a second process cannot open the file while this handle is open.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A sharing violation means that another handle to the file is open; other errors are
        // reported by number.
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            throw std::runtime_error("another Tallybird process is using the data folder " +
                                     dir.string() + "; only one can use it at a time, quit that one first");
        throw std::runtime_error("cannot lock " + file.string() + ": error " +
                                 std::to_string(GetLastError()));
    }
    // The handle is kept as an integer, so the same member can hold a POSIX descriptor.
    return std::unique_ptr<DataDirLock>(new DataDirLock(reinterpret_cast<std::intptr_t>(h)));
}

// Closing the handle lets the next process open the file; Windows also does this when the process
// ends.
DataDirLock::~DataDirLock() { CloseHandle(reinterpret_cast<HANDLE>(m_handle)); }

#endif

} // namespace tallybird::core
