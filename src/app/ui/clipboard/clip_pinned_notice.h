#pragma once

// A notice at the top of the history page that stays until the user dismisses it: for news
// that must not slip by while nobody looks (a history file that was replaced, a desktop
// without a tray). The text wraps and can be selected, so a path in it can be copied. The
// ClipNoticeBar, by contrast, floats over the list for a few seconds.

#include <QFrame>

class QLabel;
class QPushButton;

namespace tallybird {

class ClipPinnedNotice : public QFrame
{
    Q_OBJECT

public:
    ClipPinnedNotice(const QString &key, const QString &text, QWidget *parent = nullptr);

    QString key() const { return m_key; }
    QString text() const;
    void setText(const QString &text);
    QPushButton *dismissButton() const { return m_dismiss; }

signals:
    // The user chose Dismiss.
    void dismissed(const QString &key);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    QString m_key;
    QLabel *m_label = nullptr;
    QPushButton *m_dismiss = nullptr;
};

} // namespace tallybird
