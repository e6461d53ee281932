#pragma once

// The fake of the settings service's core calls (SettingsCore): answers getAppSettings and
// saveAppSettings from a record the test controls, can fail either call, and can hold a save
// until the test releases it.

#include "core_lib_errors.h"
#include "pending_result.h"
#include "settings_core.h"

#include <deque>
#include <vector>

namespace tallybird::test {

class FakeSettingsCore final : public SettingsCore
{
public:
    AppSettings stored;
    int getCalls = 0;
    std::vector<AppSettings> saved;
    bool getFails = false;
    bool saveFails = false;
    bool holdSaves = false;
    std::deque<PendingResult<bool>> heldSaves;
    std::uint32_t retentionDays = 0;
    std::vector<std::uint32_t> retentionSets;

    // Lets every held save go on.
    void releaseSaves()
    {
        while (!heldSaves.empty()) {
            auto gate = heldSaves.front();
            heldSaves.pop_front();
            gate.complete(true);
        }
    }

    QCoro::Task<AppSettings> getAppSettings() override
    {
        ++getCalls;
        if (getFails)
            throw CoreLibError(QStringLiteral("settings unavailable"));
        co_return AppSettings(stored); // a plain lvalue would be moved from by QCoro 0.8
    }
    QCoro::Task<AppSettings> saveAppSettings(AppSettings settings) override
    {
        saved.push_back(settings);
        if (holdSaves) {
            PendingResult<bool> gate;
            heldSaves.push_back(gate);
            co_await gate;
        }
        if (saveFails)
            throw CoreLibPanic(QStringLiteral("disk full"));
        stored = settings;
        co_return AppSettings(stored);
    }
    QCoro::Task<std::uint32_t> setHistoryRetention(std::uint32_t days) override
    {
        retentionSets.push_back(days);
        retentionDays = days;
        co_return 0u;
    }
    QCoro::Task<std::uint32_t> getHistoryRetention() override { co_return retentionDays; }
};

} // namespace tallybird::test
