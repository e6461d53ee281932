// Runs the app's core loader in a process of its own, so that tests can try each way of
// finding the library (environment, build folder, bare name) and each failure, and can
// restart the core over the same data directory.
//
//   corelib_probe init                  load + init, print the load description
//   corelib_probe twice                 init, then init again
//   corelib_probe before                call before init
//   corelib_probe state [name N] [capacity C]
//                                       init, optionally set the name and capacity, then print
//                                       the client id, name, settings and sync interval

#include "core_lib.h"
#include "core_lib_errors.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace tallybird;

static void out(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

static QCoro::Task<int> run(QStringList args)
{
    const QString mode = args.value(0);
    if (mode == QLatin1String("before")) {
        try {
            CoreLib::instance().getLocalClientName();
            out(QStringLiteral("NOFAIL"));
        } catch (const Failure &e) {
            out(QStringLiteral("FAIL ") + e.text());
        }
        co_return 0;
    }
    try {
        co_await CoreLib::init();
    } catch (const Failure &e) {
        out(QStringLiteral("FAIL ") + e.text());
        co_return 1;
    }
    out(QStringLiteral("OK ") + CoreLib::loadDescription());
    if (mode == QLatin1String("twice")) {
        try {
            co_await CoreLib::init();
            out(QStringLiteral("NOFAIL"));
        } catch (const Failure &e) {
            out(QStringLiteral("FAIL ") + e.text());
        }
    } else if (mode == QLatin1String("state")) {
        for (int i = 1; i + 1 < args.size(); i += 2) {
            if (args[i] == QLatin1String("name")) {
                const bool ok =
                    co_await CoreLib::instance().setLocalClientName(args[i + 1].toStdString());
                out(QStringLiteral("setName=%1").arg(ok));
            } else if (args[i] == QLatin1String("capacity")) {
                AppSettings s = co_await CoreLib::instance().getAppSettings();
                s.maxHistoryItems = args[i + 1].toUInt();
                s.carriedText = "kept";
                s.carriedNumber = 77;
                s.knownClients.push_back(ClientEntry{"other", "10.0.0.2", 9, "", 0,
                                                     ClientStatus::offline, 5, "Other"});
                co_await CoreLib::instance().saveAppSettings(s);
            }
        }
        const CloudSyncState st = co_await CoreLib::instance().getCloudSyncState();
        const AppSettings s = co_await CoreLib::instance().getAppSettings();
        out(QStringLiteral("clientId=") + QString::fromStdString(st.clientId));
        out(QStringLiteral("interval=%1").arg(st.syncIntervalSeconds));
        out(QStringLiteral("name=") +
            QString::fromStdString(co_await CoreLib::instance().getLocalClientName()));
        out(QStringLiteral("capacity=%1 carried=%2/%3 clients=%4")
                .arg(s.maxHistoryItems)
                .arg(QString::fromStdString(s.carriedText))
                .arg(s.carriedNumber)
                .arg(s.knownClients.size()));
    }
    co_return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [&] {
        [](QStringList args) -> QCoro::Task<void> {
            const int code = co_await run(args);
            QCoreApplication::exit(code);
        }(app.arguments().mid(1));
    });
    return app.exec();
}
