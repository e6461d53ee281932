#pragma once

// A second local user for the tests that show another user of the machine is kept out:
// created for the test (root only) and removed again when it ends, however it ends (short of
// a crash). Where it cannot be made, skipReason says why; where its processes cannot be let
// into folders of ours (CAP_DAC_OVERRIDE through setpriv), noCapabilityReason does.

#include <QProcess>
#include <QString>

#include <unistd.h>

namespace tallybird::test {

// A throwaway local user, removed again when the test ends however it ends (short of a crash).
struct ForeignUser
{
    QString name;
    QString skipReason; // why there is none
    QString noCapabilityReason; // why its processes cannot be let into folders of ours

    ForeignUser()
    {
        if (::geteuid() != 0) {
            skipReason = QStringLiteral("creating a second user needs root");
            return;
        }
        const QString candidate = QStringLiteral("tbforeign%1").arg(::getpid());
        QProcess add;
        add.start(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                              QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                              candidate});
        if (!add.waitForFinished(20000) || add.exitStatus() != QProcess::NormalExit || add.exitCode() != 0) {
            skipReason = QStringLiteral("useradd failed: ") + QString::fromLocal8Bit(add.readAllStandardError()) +
                         add.errorString();
            return;
        }
        name = candidate;
        // The tests that reach into folders of ours give its processes CAP_DAC_OVERRIDE.
        QProcess probe;
        probe.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + name, QStringLiteral("--regid=") + name,
                                                QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=+dac_override"),
                                                QStringLiteral("--ambient-caps=+dac_override"), QStringLiteral("/bin/true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            noCapabilityReason = QStringLiteral("setpriv cannot give the second user CAP_DAC_OVERRIDE here: ") +
                                 QString::fromLocal8Bit(probe.readAllStandardError()) + probe.errorString();
    }
    ~ForeignUser()
    {
        if (name.isEmpty())
            return;
        QProcess del;
        del.start(QStringLiteral("userdel"), {name});
        del.waitForFinished(20000);
    }
};

} // namespace tallybird::test
