#pragma once

// The frame of a settings-style page: the surface colour over the whole area, and in it a
// centred column at most 1120 wide that scrolls vertically, inset by 12 on every side, with
// the sections stacked 48 apart.

#include <QList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tallybird {

class PageShell : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxColumnWidth = 1120;
    static constexpr int kInset = 12;
    static constexpr int kSectionGap = 48;

    explicit PageShell(const QList<QWidget *> &sections, QWidget *parent = nullptr);

    // The scrolling column and the widget holding the sections (for pages and tests).
    QScrollArea *column() const { return m_column; }
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QScrollArea *m_column = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace tallybird
