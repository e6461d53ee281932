#pragma once

// Whether the paths of file-list rows name directories, asked of the file system away from the
// UI thread. A stat of a path on a dead network mount can block for minutes; the list must
// never wait for one. A row asks while it is built and gets the last known answer (none the
// first time, the row then goes by the line's own shape); the answer arrives later, `changed`
// is emitted once for the answers of one turn of the event loop, and the rows are rebuilt.
//
// Answers are re-asked when they are older than `kMaxAge`, so a folder created or deleted
// after the copy shows its kind after the next rebuild. Probes run on a small pool of their
// own, so paths stuck in the kernel hold up nothing but other probes.

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

class QThreadPool;

namespace tallybird {

class PathKindProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kMaxAge{3000};
    static constexpr int kMaxRemembered = 4096;
    static constexpr int kProbeThreads = 2;

    explicit PathKindProbe(QObject *parent = nullptr);
    ~PathKindProbe() override;

    // True/false when known, none until the first answer for `path` is in. Never blocks.
    std::optional<bool> isDirectory(const QString &path);

    int pendingProbes() const { return int(m_pending.size()); }

signals:
    // Answers that differ from what rows were built with have arrived.
    void changed();

private:
    struct Answer
    {
        bool directory = false;
        QDeadlineTimer fresh;
    };
    void answered(const QString &path, bool directory);

    QHash<QString, Answer> m_answers;
    QSet<QString> m_pending;
    bool m_changeQueued = false;
};

} // namespace tallybird
