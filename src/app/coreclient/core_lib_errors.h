#pragma once

// Failures raised by the bridge and the services. Each has a text form that callers show or
// log as it stands, so the forms are part of the contract:
//   StateError          "Bad state: <message>"
//   GenericException    "Exception: <message>"
//   ArgumentError       "Invalid argument(s): <message>"
//   CoreLibError        "CoreLibError(<message>)"
//   CoreLibPanic        "CoreLibPanic(<message>)"

#include <QString>

#include <exception>

namespace tallybird {

class Failure : public std::exception
{
public:
    explicit Failure(QString message) : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }
    virtual QString text() const = 0;
    const char *what() const noexcept override;

private:
    QString m_message;
    mutable QByteArray m_what;
};

class StateError : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("Bad state: ") + message(); }
};

class GenericException : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("Exception: ") + message(); }
};

class ArgumentError : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("Invalid argument(s): ") + message(); }
};

// An error reply (tag 1) on a stream.
class CoreLibError : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("CoreLibError(") + message() + u')'; }
};

// The core failed internally (tag 3).
class CoreLibPanic : public Failure
{
public:
    using Failure::Failure;
    QString text() const override { return QStringLiteral("CoreLibPanic(") + message() + u')'; }
};

// Internal signal: a close-stream reply (tag 2) arrived for a normal call.
class CoreLibCloseStream : public Failure
{
public:
    CoreLibCloseStream() : Failure(QStringLiteral("stream closed")) {}
    QString text() const override { return QStringLiteral("Exception: stream closed"); }
};

// Text form of any exception caught from a bridge or service operation.
QString failureText(const std::exception &e);
QString failureText(std::exception_ptr e);

// What a user reads about a failure: its message alone, without the wrapper of the text form
// ("CoreLibPanic(...)", "Bad state: ..."), which names an internal class and belongs in logs.
QString plainFailureText(const std::exception &e);

} // namespace tallybird
