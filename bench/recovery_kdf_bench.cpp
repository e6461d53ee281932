// The costs of encryption in a sync space, run on demand (not part of the test suite):
//  - opening a passphrase recovery box (Argon2id with the parameters new boxes get), median of
//    5, printed as a ratio to the 1 s a user may wait for it on a 2-core machine;
//  - sealing and opening a 64 MiB file (chunked authenticated encryption, as an entry's blob
//    is uploaded and downloaded), against a plain memcpy of the same buffer in the same run.

#include "space_crypto.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace tallybird;
using namespace tallybird::core::sync;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    crypto::ensureReady();
    std::printf("recovery_kdf_bench: %u hardware threads\n", std::thread::hardware_concurrency());

    const crypto::SpaceKeys keys = crypto::SpaceKeys::fresh();
    const std::string passphrase = "a passphrase of some length";
    const crypto::RecoveryBox box = crypto::recoveryBoxForPassphrase(keys, "bench-space", passphrase);
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const crypto::SpaceKeys opened = crypto::openRecoveryBox(box, "bench-space", passphrase);
        opens.push_back(secondsSince(start));
        if (opened.generations != keys.generations) {
            std::printf("the recovery box opened to other keys\n");
            return 1;
        }
    }
    constexpr double kLimitSeconds = 1.0;
    const double kdf = median(opens);
    std::printf("open a passphrase recovery box (Argon2id t=%llu, %llu MiB): median of 5 %.3f s, "
                "%.2fx the 1 s limit\n",
                static_cast<unsigned long long>(box.opsLimit), static_cast<unsigned long long>(box.memLimit >> 20), kdf,
                kdf / kLimitSeconds);

    constexpr std::size_t kSize = std::size_t(64) << 20;
    wire::Bytes data(kSize);
    for (std::size_t i = 0; i < kSize; ++i)
        data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const crypto::Place place{"bench-space", "blobs/device/0123456789abcdef0123456789abcdef.blob", ""};

    std::vector<double> copies, seals, openings;
    wire::Bytes target(kSize);
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        std::memcpy(target.data(), data.data(), kSize);
        copies.push_back(secondsSince(start));
        start = Clock::now();
        const wire::Bytes sealed = crypto::sealFile(keys, place, data);
        seals.push_back(secondsSince(start));
        start = Clock::now();
        const wire::Bytes opened = crypto::openFile(keys, place, sealed, kSize);
        openings.push_back(secondsSince(start));
        if (opened != data) {
            std::printf("the sealed file opened to other bytes\n");
            return 1;
        }
    }
    const double copy = median(copies), seal = median(seals), open = median(openings);
    const double mib = double(kSize) / (1 << 20);
    std::printf("64 MiB, median of 5: memcpy %.1f ms (%.0f MiB/s); sealFile %.1f ms (%.0f MiB/s, %.1fx memcpy); "
                "openFile %.1f ms (%.0f MiB/s, %.1fx memcpy)\n",
                copy * 1000, mib / copy, seal * 1000, mib / seal, seal / copy, open * 1000, mib / open,
                open / copy);
    return 0;
}
