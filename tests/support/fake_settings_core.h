#pragma once

// The fake of the settings service's core calls (SettingsCore): answers getAppSettings and
// saveAppSettings from a record the test controls, can fail either call, and can hold a save
// until the test releases it. The retention calls keep a day count, can fail the way a core
// without them answers, and can be held too.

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
    std::uint32_t retentionForgets = 0; // what a set answers: entries that went now
    bool retentionFails = false;       // both calls answer "unsupported call: <name>"
    bool holdRetention = false;
    std::deque<PendingResult<bool>> heldRetention;

    void releaseRetention()
    {
        while (!heldRetention.empty()) {
            auto gate = heldRetention.front();
            heldRetention.pop_front();
            gate.complete(true);
        }
    }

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
        if (holdRetention) {
            PendingResult<bool> gate;
            heldRetention.push_back(gate);
            co_await gate;
        }
        if (retentionFails)
            throw CoreLibPanic(QStringLiteral("unsupported call: setHistoryRetention"));
        retentionDays = days;
        co_return std::uint32_t(retentionForgets);
    }
    QCoro::Task<std::uint32_t> getHistoryRetention() override
    {
        if (holdRetention) {
            PendingResult<bool> gate;
            heldRetention.push_back(gate);
            co_await gate;
        }
        if (retentionFails)
            throw CoreLibPanic(QStringLiteral("unsupported call: getHistoryRetention"));
        co_return std::uint32_t(retentionDays);
    }
};

} // namespace tallybird::test
