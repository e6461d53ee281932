/*
 * Builds a provider's client id and secret from the text of a config file and from the process
 * environment. A lookup parses the whole file first and then overwrites each field for which the
 * environment has a usable value, so the two fields can come from different sources. A missing
 * file, a malformed line or a rejected variable leaves the field as it was. Nothing is cached
 * between calls.
 */
#include "oauth_config.h"

#include "logger.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tallybird::core {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

std::string_view trim(std::string_view s)
{
    // " a b " has its first kept character at 1 and its last at 3, so 3 characters stay. Blank
    // input returns early, which keeps npos out of that arithmetic.
    const auto first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

// Callers pass a fixed reason, not the line's text, because the text may hold a secret.
void skipLine(int line, const char *why)
{
    logWarning(logcat::kOAuth, "oauth.conf line " + std::to_string(line) + " skipped: " + why);
}

std::optional<std::string> envValue(CloudProvider provider, const char *field)
{
    std::string name = "TALLYBIRD_OAUTH_";
    // The cast matters: toupper is undefined for a negative char.
    for (char c : valueName(provider))
        name.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    name += field;
    const char *v = std::getenv(name.c_str());
    // A variable set to the empty string counts as unset, so it cannot blank out a value from the
    // file.
    if (!v || !*v)
        return std::nullopt;
    if (!wire::isValidUtf8(v)) {
        logWarning(logcat::kOAuth, name + " is not valid UTF-8; ignored");
        return std::nullopt;
    }
    return std::string(v);
}

} // namespace

CloudProviderOAuthConfig OAuthConfig::parse(std::string_view text, CloudProvider provider)
{
    CloudProviderOAuthConfig config;
    const std::string idKey = std::string(valueName(provider)) + ".clientId";
    const std::string secretKey = std::string(valueName(provider)) + ".clientSecret";
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line without a newline gives npos: it is still parsed, and the empty view then
        // ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        // Trimming also removes the '\r' that CRLF files leave at the end of each line.
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        // Only the first '=' splits the line, so "dropbox.clientId = a=b" gives the value "a=b".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            skipLine(lineNumber, "expected <provider>.clientId=... or <provider>.clientSecret=...");
            continue;
        }
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (!wire::isValidUtf8(value)) {
            skipLine(lineNumber, "the value is not valid UTF-8");
            continue;
        }
        // A repeated key overwrites the earlier value, so the last line wins.
        if (key == idKey)
            config.clientId = value;
        else if (key == secretKey)
            config.clientSecret = value;
        else if (key.find('.') == std::string_view::npos)
            skipLine(lineNumber, "expected <provider>.clientId=... or <provider>.clientSecret=...");
        // Keys of other providers are fine; unknown fields of this one are not.
        else if (key.substr(0, key.find('.')) == valueName(provider))
            skipLine(lineNumber, "unknown field");
    }
    return config;
}

CloudProviderOAuthConfig OAuthConfig::lookup(CloudProvider provider,
                                             const std::filesystem::path &configFile)
{
    CloudProviderOAuthConfig config;
    // A file that cannot be opened is no error: both fields keep their defaults until the
    // environment is read.
    std::ifstream in(configFile, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        config = parse(text.str(), provider);
    }
    if (auto id = envValue(provider, "_CLIENT_ID"))
        config.clientId = std::move(*id);
    if (auto secret = envValue(provider, "_CLIENT_SECRET"))
        config.clientSecret = std::move(*secret);
    return config;
}

} // namespace tallybird::core
