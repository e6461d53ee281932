#pragma once

// A short floating notice over the bottom of a window (the history page's message area): one
// line of text on the inverse surface colour that goes away by itself. A newer notice
// replaces the one shown.

#include <QFrame>

#include <chrono>
#include <functional>

class QLabel;

namespace tallybird {

class ClipNoticeBar : public QFrame
{
    Q_OBJECT

public:
    // The time seam: `delay(interval, done)` calls `done` once after `interval`.
    using Delay = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    explicit ClipNoticeBar(QWidget *window, Delay delay = {});

    void showNotice(const QString &text, std::chrono::milliseconds duration);
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void restyle();

    QLabel *m_label = nullptr;
    Delay m_delay;
    int m_generation = 0;
};

} // namespace tallybird
