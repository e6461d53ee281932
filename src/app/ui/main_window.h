#pragma once

#include <QWidget>

#include <functional>

namespace tallybird {

// The top-level window the host shows and hides. It has no content until start-up has run the
// shell, which then fills it (setContent).
//
// Closing it (the title bar's close button, Alt+F4) hides it: the tray brings it back. Where
// there is no tray, start-up sets a close handler instead: the close is refused and the
// handler runs (the exit sequence), so the window never disappears out of reach.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // An empty handler restores hiding on close.
    void setCloseHandler(std::function<void()> handler);
    bool hasCloseHandler() const { return bool(m_closeHandler); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *m_content = nullptr;
    std::function<void()> m_closeHandler;
};

} // namespace tallybird
