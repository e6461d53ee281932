#pragma once

// Runs a piece of heavy work (copying or encoding megabytes) on the global thread pool and
// answers on the UI thread, awaitable from a coroutine there: the UI loop keeps turning while
// the work runs. The work must not touch objects of the UI thread; its result (or failure) is
// handed back through the event loop of the application object.

#include "pending_result.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tallybird {

template <class F>
PendingResult<std::invoke_result_t<F &>> onWorker(F work)
{
    using R = std::invoke_result_t<F &>;
    struct Outcome
    {
        std::optional<R> value;
        std::exception_ptr error;
    };
    PendingResult<R> result;
    QThreadPool::globalInstance()->start([result, job = std::optional<F>(std::move(work))]() mutable {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->value.emplace((*job)());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // What the work holds (a message of megabytes) is freed here, before the answer goes.
        job.reset();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [result, outcome] {
                if (outcome->error)
                    result.fail(outcome->error);
                else
                    result.complete(std::move(*outcome->value));
            },
            Qt::QueuedConnection);
    });
    return result;
}

} // namespace tallybird
