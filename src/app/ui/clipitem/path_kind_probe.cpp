#include "path_kind_probe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace tallybird {

namespace {

// The pool is never destroyed: a probe stuck on a dead mount would make its destructor (and so
// the exit of the process) wait for it. Its threads end with the process.
QThreadPool &probePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(PathKindProbe::kProbeThreads);
        p->setObjectName(QStringLiteral("PathKindProbe"));
        return p;
    }();
    return *pool;
}

} // namespace

PathKindProbe::PathKindProbe(QObject *parent) : QObject(parent) {}

PathKindProbe::~PathKindProbe() = default;

std::optional<bool> PathKindProbe::isDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    std::optional<bool> known;
    auto it = m_answers.constFind(path);
    if (it != m_answers.constEnd()) {
        known = it->directory;
        if (!it->fresh.hasExpired())
            return known;
    }
    if (m_pending.contains(path))
        return known;
    m_pending.insert(path);
    QPointer<PathKindProbe> self(this);
    probePool().start([self, path] {
        const bool directory = QFileInfo(path).isDir(); // follows links
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, path, directory] {
                if (self)
                    self->answered(path, directory);
            },
            Qt::QueuedConnection);
    });
    return known;
}

void PathKindProbe::answered(const QString &path, bool directory)
{
    m_pending.remove(path);
    if (m_answers.size() >= kMaxRemembered && !m_answers.contains(path))
        m_answers.clear(); // rows ask again for what they show
    auto it = m_answers.find(path);
    const bool news = it == m_answers.end() || it->directory != directory;
    m_answers.insert(path, Answer{directory, QDeadlineTimer(kMaxAge)});
    if (!news || m_changeQueued)
        return;
    m_changeQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_changeQueued = false;
        emit changed();
    });
}

} // namespace tallybird
