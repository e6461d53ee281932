/*
 * The task runs inside a wrapper coroutine that stores any exception in a local variable and then
 * finishes normally, so the wait ends and the exception can be rethrown to the caller.
 */
#pragma once

// Blocks on a task in a nested event loop and rethrows its failure. (QCoro::waitFor never
// returns when the task fails.)

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace tallybird::test {

template <class T> T waitTask(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    // std::optional<void> is ill-formed, so tasks without a result need their own branch.
    if constexpr (std::is_void_v<T>) {
        // The task is a by-value parameter, so the coroutine frame owns it across suspensions.
        auto guarded = [](QCoro::Task<T> t, std::exception_ptr &err) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (...) {
                err = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        auto guarded = [](QCoro::Task<T> t, std::exception_ptr &err) -> QCoro::Task<std::optional<T>> {
            try {
                co_return co_await t;
            } catch (...) {
                err = std::current_exception();
                co_return std::nullopt;
            }
        };
        std::optional<T> result = QCoro::waitFor(guarded(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
        // With no error stored, the optional must hold a value.
        return std::move(*result);
    }
}

} // namespace tallybird::test
