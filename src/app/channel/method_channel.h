#pragma once

// A named in-process method channel: the caller sends a method name with one optional
// argument and awaits the answer; the other side registers one handler per channel name and
// answers each call exactly once through a MethodResult. Arguments and answers are QVariants
// holding booleans, texts or lists of texts. Both the call and its answer are delivered on a
// later turn of the event loop, never inside the sender's own stack.

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tallybird {

// An error answer, or a call nobody handles.
class ChannelError : public std::runtime_error
{
public:
    ChannelError(QString code, QString message);
    QString code() const { return m_code; }
    QString message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

class MethodResult
{
public:
    void success(const QVariant &value = {}) const;
    void error(const QString &code, const QString &message) const;
    void notImplemented() const;

private:
    friend class MethodChannel;
    struct State;
    explicit MethodResult(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

class MethodChannel
{
public:
    explicit MethodChannel(QString name);
    QString name() const { return m_name; }

    // Answers the handler's value; fails with ChannelError on an error answer, on
    // notImplemented and when no handler is registered for the channel.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) const;

    using Handler = std::function<void(const QString &method, const QVariant &argument,
                                       const MethodResult &result)>;
    // Registers the receiving side of every channel with this name; an empty handler removes it.
    void setMethodCallHandler(Handler handler) const;

private:
    QString m_name;
};

} // namespace tallybird
