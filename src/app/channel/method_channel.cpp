/*
 * Carries calls and answers between the two sides of a channel through the application's event
 * loop. invokeMethod() queues the call and waits on a pending reply; the queued step looks the
 * handler up by channel name and gives it a MethodResult, whose first answer is queued in turn to
 * complete that reply. The registry is shared by the whole process and has no lock, so handlers
 * must be registered on the application's thread, where calls are delivered.
 */
#include "method_channel.h"

#include "pending_result.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>

namespace tallybird {

namespace {

QHash<QString, MethodChannel::Handler> &handlers()
{
    static QHash<QString, MethodChannel::Handler> registry;
    return registry;
}

void post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace

// The base class is initialised first, so what() is built as "code: message" before both strings
// are moved into the members.
ChannelError::ChannelError(QString code, QString message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
      m_code(std::move(code)),
      m_message(std::move(message))
{
}

struct MethodResult::State
{
    PendingResult<QVariant> reply;
    QString method;
    bool answered = false;
};

MethodResult::MethodResult(std::shared_ptr<State> state) : m_state(std::move(state)) {}

void MethodResult::success(const QVariant &value) const
{
    // Copies of a MethodResult share this flag, so only the first success or error among them
    // counts and later ones are ignored.
    if (std::exchange(m_state->answered, true))
        return;
    post([reply = m_state->reply, value] { reply.complete(value); });
}

void MethodResult::error(const QString &code, const QString &message) const
{
    if (std::exchange(m_state->answered, true))
        return;
    post([reply = m_state->reply, code, message] {
        reply.fail(std::make_exception_ptr(ChannelError(code, message)));
    });
}

void MethodResult::notImplemented() const
{
    error(QStringLiteral("notImplemented"),
          QStringLiteral("The host does not implement \"%1\".").arg(m_state->method));
}

MethodChannel::MethodChannel(QString name) : m_name(std::move(name)) {}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant argument) const
{
    // The handler may keep its MethodResult and answer later; the shared state lives as long as
    // any copy. A handler must answer in the end, or the caller keeps waiting.
    auto state = std::make_shared<MethodResult::State>();
    state->method = method;
    const PendingResult<QVariant> reply = state->reply;
    const MethodResult result(state);
    const QString channel = m_name;
    post([channel, method, argument, result] {
        // Looked up at delivery, so a handler registered after the call was queued still receives
        // it. Working on a copy lets the handler replace or remove itself while running.
        const Handler handler = handlers().value(channel);
        if (!handler) {
            result.error(QStringLiteral("noHandler"),
                         QStringLiteral("Nothing answers on channel \"%1\".").arg(channel));
            return;
        }
        handler(method, argument, result);
    });
    co_return co_await reply;
}

void MethodChannel::setMethodCallHandler(Handler handler) const
{
    if (handler)
        handlers().insert(m_name, std::move(handler));
    else
        handlers().remove(m_name);
}

} // namespace tallybird
