#pragma once

// The folder that holds the database and oauth.conf. It holds clipboard history, so it is
// kept owner-only.

#include <filesystem>

namespace tallybird::core {

class DataDir
{
public:
    // TALLYBIRD_DATA_DIR, else the platform default (XDG_DATA_HOME/tallybird,
    // ~/.local/share/tallybird, %LOCALAPPDATA%\Tallybird). Throws when none can be named.
    static std::filesystem::path resolve();

    // Creates `dir` (and parents) and restricts it to its owner (0700), tightening the rights
    // of a folder that already exists with wider ones. Throws on failure.
    static void prepare(const std::filesystem::path &dir);

    // Makes `file` exist with owner-only rights (0600) before SQLite opens it.
    static void prepareOwnerOnlyFile(const std::filesystem::path &file);
};

} // namespace tallybird::core
