#include "data_dir.h"

#include "logger.h"
#include "platform.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace tallybird::core {

fs::path DataDir::resolve()
{
    const char *env = std::getenv("TALLYBIRD_DATA_DIR");
    if (env && *env)
        return fs::path(env);
    if (auto dir = platform::defaultDataDir())
        return *dir;
    throw std::runtime_error("cannot locate the data folder: set TALLYBIRD_DATA_DIR or HOME");
}

void DataDir::prepare(const fs::path &dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create the data folder " + dir.string() + ": " + ec.message());
    const auto status = fs::status(dir, ec);
    if (ec || !fs::is_directory(status))
        throw std::runtime_error("the data folder " + dir.string() + " is not a folder");
    constexpr auto kOwnerOnly = fs::perms::owner_all;
    if ((status.permissions() & fs::perms::all) != kOwnerOnly) {
        fs::permissions(dir, kOwnerOnly, fs::perm_options::replace, ec);
        if (ec)
            throw std::runtime_error("cannot restrict the data folder to its owner: " + ec.message());
        logInfo(logcat::kStore, "data folder restricted to its owner");
    }
}

void DataDir::prepareOwnerOnlyFile(const fs::path &file)
{
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // The folder is already owner-only, so nobody else can open the file in the moment
        // between its creation and the permission change.
        std::ofstream create(file, std::ios::binary | std::ios::app);
        if (!create)
            throw std::runtime_error("cannot create " + file.string());
    }
    const auto perms = fs::status(file, ec).permissions() & fs::perms::all;
    constexpr auto kOwnerRw = fs::perms::owner_read | fs::perms::owner_write;
    if (!ec && perms != kOwnerRw)
        fs::permissions(file, kOwnerRw, fs::perm_options::replace, ec);
    if (ec)
        throw std::runtime_error("cannot restrict " + file.string() + " to its owner: " + ec.message());
}

} // namespace tallybird::core
