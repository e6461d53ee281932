/*
 * Filters lines by level and routes the rest; the sink and the level are atomics read once per
 * line, so either may change while other threads log.
 */
#include "logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tallybird::core {

Logger &Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::Logger()
{
    // Read once, when the first instance() call builds the logger. The index is the Level value
    // ("warning" gives 2); an unknown word keeps Info.
    if (const char *env = std::getenv("TALLYBIRD_CORE_LOG")) {
        static constexpr const char *kNames[] = {"debug", "info", "warning", "error"};
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(env, kNames[i]) == 0)
                m_minimum = i;
    }
}

void Logger::setSink(tallybird_log_fn sink) { m_sink.store(sink); }

void Logger::setMinimumLevel(Level level) { m_minimum.store(int(level)); }

void Logger::log(Level level, const char *category, std::string_view text)
{
    if (int(level) < m_minimum.load())
        return;
    // A string_view need not end in a null byte, but the sink takes a C string.
    const std::string line(text);
    if (const tallybird_log_fn sink = m_sink.load()) {
        sink(int32_t(level), category, line.c_str());
        return;
    }
    static constexpr const char *kTags[] = {"debug", "info", "warning", "error"};
    // One fprintf per line keeps lines from different threads whole.
    std::fprintf(stderr, "tallybird %s %s: %s\n", kTags[int(level)], category, line.c_str());
}

} // namespace tallybird::core
