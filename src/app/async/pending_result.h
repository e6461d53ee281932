#pragma once

// A result that a callback completes later, awaitable from a coroutine. Clipboard reads, the
// host window's exit dialog and timers complete through callbacks on the UI loop; this turns
// them into something `co_await` can wait on. Copies share one state; the first
// complete/fail wins.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace tallybird {

template <class T>
class PendingResult
{
public:
    void complete(T value) const
    {
        if (m_state->done)
            return;
        m_state->value.emplace(std::move(value));
        finish();
    }
    void fail(std::exception_ptr error) const
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        finish();
    }
    bool isDone() const { return m_state->done; }

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { m_state->waiter = waiter; }
    T await_resume() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return std::move(*m_state->value);
    }

private:
    struct State
    {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::coroutine_handle<> waiter;
    };

    void finish() const
    {
        auto keep = m_state; // the resumed coroutine may drop the last other copy
        keep->done = true;
        if (auto waiter = std::exchange(keep->waiter, {}))
            waiter.resume();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tallybird
