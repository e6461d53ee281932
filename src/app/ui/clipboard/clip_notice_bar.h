#pragma once

// A short floating notice over the bottom of a window (the history page's message area): one
// line of text on the inverse surface colour that goes away by itself, optionally with one
// action button at its end ("Undo"). A newer notice replaces the one shown. The button never
// takes the keyboard focus, so the list keeps its keys.

#include <QFrame>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;

namespace tallybird {

class ClipNoticeBar : public QFrame
{
    Q_OBJECT

public:
    // The time seam: `delay(interval, done)` calls `done` once after `interval`.
    using Delay = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    explicit ClipNoticeBar(QWidget *window, Delay delay = {});

    void showNotice(const QString &text, std::chrono::milliseconds duration);
    // The same with a button labelled `actionText`: clicking it hides the notice and runs
    // `action`.
    void showNotice(const QString &text, std::chrono::milliseconds duration,
                    const QString &actionText, std::function<void()> action);
    // Hides the notice shown (before its time).
    void hideNotice();
    // The text shown, empty when hidden.
    QString text() const;
    // The action button; hidden when the notice has no action.
    QPushButton *actionButton() const { return m_action; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void restyle();

    QLabel *m_label = nullptr;
    QPushButton *m_action = nullptr;
    std::function<void()> m_onAction;
    Delay m_delay;
    int m_generation = 0;
};

} // namespace tallybird
