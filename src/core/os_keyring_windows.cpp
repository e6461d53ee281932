// The device key protected by DPAPI for the current user, kept in device.key.dpapi in the data
// folder: only this Windows account on this machine can unprotect it.

#include "os_keyring.h"

#include "data_dir.h"
#include "secret_vault.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <dpapi.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace tallybird::core::os_keyring {

namespace {

// Stored inside the protected data; load() passes null for the description and does not read it
// back.
constexpr const wchar_t *kDescription = L"Tallybird device key";

fs::path protectedFile(const fs::path &dataDir) { return dataDir / "device.key.dpapi"; }

// The data folder's path as extra entropy: a copy of the file in another folder does not open.
DATA_BLOB entropyOf(const std::string &dir)
{
    // The blob borrows the bytes of dir, so the string must outlive the DPAPI call; both callers
    // keep it in a local variable. The cast only satisfies the non-const field type.
    DATA_BLOB b;
    b.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(dir.data()));
    b.cbData = DWORD(dir.size());
    return b;
}

} // namespace

// DPAPI is part of Windows, so no probing is needed, and the vault takes its keyring path here
// rather than the plain key file.
bool available() { return true; }

// The wait goes unused because prompts are forbidden below, so there is no unlock dialog to wait
// for.
std::optional<std::string> load(const fs::path &dataDir, std::chrono::milliseconds)
{
    const fs::path file = protectedFile(dataDir);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and goes on to
    // the ownership check instead of passing for a missing key.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return std::nullopt;
    try {
        DataDir::checkOwnedIfPresent(file);
    } catch (const std::exception &e) {
        throw SecretError(e.what());
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file holds no key and is reported as none stored, not as an error.
    if (bytes.empty())
        return std::nullopt;
    // Must be the same text that store() used as entropy. After the data folder is moved or
    // renamed the text differs and the key no longer opens.
    const std::string dir = dataDir.string();
    DATA_BLOB input{DWORD(bytes.size()), reinterpret_cast<BYTE *>(bytes.data())};
    DATA_BLOB entropy = entropyOf(dir);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        throw SecretError("Windows refused to unprotect the device key (error " + std::to_string(GetLastError()) +
                          "); the cloud credentials must be entered again");
    std::string value(reinterpret_cast<const char *>(output.pbData), output.cbData);
    // The clear key is wiped from the buffer DPAPI allocated before LocalFree gives that memory
    // back.
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return value;
}

void store(const fs::path &dataDir, const std::string &value, std::chrono::milliseconds)
{
    const std::string dir = dataDir.string();
    DATA_BLOB input{DWORD(value.size()), reinterpret_cast<BYTE *>(const_cast<char *>(value.data()))};
    DATA_BLOB entropy = entropyOf(dir);
    DATA_BLOB output{};
    if (!CryptProtectData(&input, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        throw SecretError("Windows refused to protect the device key (error " + std::to_string(GetLastError()) + ")");
    const fs::path file = protectedFile(dataDir);
    // Written beside the real file and then moved over it, so a failed write leaves the previous
    // key intact. Being in the same folder, the move stays on one volume.
    const fs::path temporary = dataDir / "device.key.dpapi.new";
    try {
        DataDir::prepareOwnerOnlyFile(temporary);
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(output.pbData), std::streamsize(output.cbData));
            out.flush();
            if (!out)
                throw SecretError("cannot write " + temporary.string());
        }
        LocalFree(output.pbData);
        // Null marks the buffer as released, so the handlers below do not free it a second time
        // when the move fails.
        output.pbData = nullptr;
        if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw SecretError("cannot replace " + file.string() + " (error " + std::to_string(GetLastError()) + ")");
    } catch (const SecretError &) {
        if (output.pbData)
            LocalFree(output.pbData);
        throw;
    } catch (const std::exception &e) {
        if (output.pbData)
            LocalFree(output.pbData);
        throw SecretError(e.what());
    }
}

} // namespace tallybird::core::os_keyring
