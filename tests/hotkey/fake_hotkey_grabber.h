#pragma once

// A HotkeyGrabber that records what it is asked to grab, refuses the usages a test lists, and
// lets the test fire a press.

#include "hotkey_grabber.h"

#include <map>
#include <set>

namespace tallybird::test {

class FakeHotkeyGrabber final : public platform::HotkeyGrabber
{
public:
    struct Grab
    {
        std::uint32_t usage;
        Modifiers modifiers;
        std::function<void()> onPressed;
    };

    // Shared with the test after the grabber moves into the manager.
    struct State
    {
        std::map<Handle, Grab> live;
        int creates = 0;
        int disposes = 0;
        std::set<std::uint32_t> refused;

        void press()
        {
            for (auto &[handle, grab] : live)
                grab.onPressed();
        }
    };

    explicit FakeHotkeyGrabber(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::optional<Handle> create(std::uint32_t usage, Modifiers modifiers, std::function<void()> onPressed) override
    {
        ++m_state->creates;
        if (m_state->refused.count(usage))
            return std::nullopt;
        const Handle handle = m_next++;
        m_state->live.emplace(handle, Grab{usage, modifiers, std::move(onPressed)});
        return handle;
    }
    void dispose(Handle handle) override
    {
        if (m_state->live.erase(handle))
            ++m_state->disposes;
    }

private:
    std::shared_ptr<State> m_state;
    Handle m_next = 1;
};

} // namespace tallybird::test
