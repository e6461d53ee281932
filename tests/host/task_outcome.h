#pragma once

// Runs a task to its end on the event loop and keeps its value or its failure. (QCoro's own
// waitFor never returns when the task fails.)

#include <QCoro/QCoroTask>
#include <QString>
#include <QTest>

#include <exception>
#include <optional>
#include <type_traits>

namespace tallybird::test {

template <class T>
struct TaskOutcome
{
    bool finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;

    // The failure's what(), empty when it succeeded.
    QString errorText() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown failure");
        }
    }
};

namespace detail {
template <class T>
QCoro::Task<void> drive(QCoro::Task<T> task, TaskOutcome<T> *out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value = true;
        } else {
            out->value = co_await task;
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}
} // namespace detail

template <class T>
TaskOutcome<T> outcomeOf(QCoro::Task<T> task, int timeoutMs = 5000)
{
    TaskOutcome<T> out;
    detail::drive(std::move(task), &out);
    (void)QTest::qWaitFor([&] { return out.finished; }, timeoutMs); // callers check finished
    return out;
}

} // namespace tallybird::test
