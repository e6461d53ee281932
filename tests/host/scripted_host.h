#pragma once

// A scripted host on "host_platform_channel": records every call and answers with what the
// test set for that method. Answers can be held back and released by hand.

#include "channel_manager.h"
#include "method_channel.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

#include <optional>

namespace tallybird::test {

class ScriptedHost
{
public:
    struct Answer
    {
        QVariant value;                 // a success with this value (invalid: no answer value)
        std::optional<QString> error;   // an error answer instead
        bool hold = false;              // keep the call pending until release()
    };

    ScriptedHost()
    {
        MethodChannel(QString::fromLatin1(ChannelManager::channelName))
            .setMethodCallHandler([this](const QString &method, const QVariant &argument,
                                         const MethodResult &result) {
                calls.append({method, argument});
                const Answer answer = answers.value(method);
                if (answer.hold) {
                    held.append({result, answer});
                    return;
                }
                reply(result, answer);
            });
    }
    ~ScriptedHost()
    {
        MethodChannel(QString::fromLatin1(ChannelManager::channelName)).setMethodCallHandler({});
    }

    void release()
    {
        for (const auto &[result, answer] : std::as_const(held))
            reply(result, answer);
        held.clear();
    }

    QStringList methods() const
    {
        QStringList names;
        for (const auto &call : calls)
            names << call.first;
        return names;
    }

    QMap<QString, Answer> answers;
    QList<QPair<QString, QVariant>> calls;

private:
    static void reply(const MethodResult &result, const Answer &answer)
    {
        if (answer.error)
            result.error(QStringLiteral("scripted"), *answer.error);
        else
            result.success(answer.value);
    }

    QList<QPair<MethodResult, Answer>> held;
};

} // namespace tallybird::test
