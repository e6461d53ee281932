/*
 * Answers three questions that each system handles differently: where user data goes, what the
 * machine is called, and where random bytes come from. The preprocessor picks one set of
 * implementations. A missing folder or name comes back as an empty result, while a failed random
 * source throws, so callers never go on with an unfilled buffer.
 */
#include "platform.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace tallybird::core::platform {

namespace {
// A variable set to an empty string counts as unset, so an empty XDG_DATA_HOME falls through to
// HOME.
std::optional<std::string> nonEmptyEnv(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}
} // namespace

#ifdef _WIN32

std::optional<std::filesystem::path> defaultDataDir()
{
    const wchar_t *local = _wgetenv(L"LOCALAPPDATA");
    if (!local || !*local)
        return std::nullopt;
    return std::filesystem::path(local) / L"Tallybird";
}

std::string hostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // In: the capacity with the terminator. Out: the length without it, which the conversions
    // below rely on.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size))
        return {};
    // UTF-16 from the system, UTF-8 for the rest of the core.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, int(size), nullptr,
                                          0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string text(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, int(size), text.data(), bytes,
                        nullptr, nullptr);
    return text;
}

void fillRandom(std::uint8_t *buffer, std::size_t size)
{
    if (BCryptGenRandom(nullptr, buffer, ULONG(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw std::runtime_error("the system random source failed");
}

#else

std::optional<std::filesystem::path> defaultDataDir()
{
    if (const auto xdg = nonEmptyEnv("XDG_DATA_HOME"))
        return std::filesystem::path(*xdg) / "tallybird";
    if (const auto home = nonEmptyEnv("HOME"))
        return std::filesystem::path(*home) / ".local" / "share" / "tallybird";
    return std::nullopt;
}

std::string hostName()
{
    // Zero filled and passed one byte short, so a truncated name still ends in a terminator.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

void fillRandom(std::uint8_t *buffer, std::size_t size)
{
    while (size > 0) {
        // May return fewer bytes than asked: if 256 of 600 arrive, the loop asks for the other
        // 344.
        const ssize_t n = getrandom(buffer, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        buffer += n;
        size -= std::size_t(n);
    }
}

#endif

} // namespace tallybird::core::platform
