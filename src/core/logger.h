#pragma once

// Tiny logger for the core: a category ("core.store", "core.dispatch", ...), a level and one
// line of text. Lines go to the host's log function when it offered one, else to stderr.
// Callers never pass clipboard contents, tokens or passwords.

#include "tallybird_core.h"

#include <atomic>
#include <string_view>

namespace tallybird::core {

namespace logcat {
inline constexpr const char *kAbi = "core.abi";
inline constexpr const char *kDispatch = "core.dispatch";
inline constexpr const char *kStore = "core.store";
inline constexpr const char *kSettings = "core.settings";
inline constexpr const char *kOAuth = "core.oauth";
inline constexpr const char *kHistory = "core.history";
inline constexpr const char *kMonitor = "core.monitor";
} // namespace logcat

class Logger
{
public:
    enum class Level : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    static Logger &instance();

    void setSink(tallybird_log_fn sink);
    // Lines below this level are dropped; TALLYBIRD_CORE_LOG=debug|info|warning|error sets it.
    void setMinimumLevel(Level level);
    void log(Level level, const char *category, std::string_view text);

private:
    Logger();

    std::atomic<tallybird_log_fn> m_sink{nullptr};
    std::atomic<int> m_minimum{int(Level::Info)};
};

inline void logDebug(const char *cat, std::string_view t) { Logger::instance().log(Logger::Level::Debug, cat, t); }
inline void logInfo(const char *cat, std::string_view t) { Logger::instance().log(Logger::Level::Info, cat, t); }
inline void logWarning(const char *cat, std::string_view t) { Logger::instance().log(Logger::Level::Warning, cat, t); }
inline void logError(const char *cat, std::string_view t) { Logger::instance().log(Logger::Level::Error, cat, t); }

} // namespace tallybird::core
