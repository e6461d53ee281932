/*
 * Fills a layout without margins or spacing with one content widget, paints the theme's surface
 * colour behind it, and passes a close request to the handler when one is set.
 */
#include "main_window.h"

#include "theme.h"

#include <QCloseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tallybird {

namespace {
constexpr QSize kDefaultSize(440, 660);
constexpr QSize kMinimumSize(340, 420);
} // namespace

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tallybird"));
    resize(kDefaultSize);
    setMinimumSize(kMinimumSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void MainWindow::setContent(QWidget *content)
{
    // Taking the old content out of the layout does not delete it, so it is deleted separately,
    // once control is back in the event loop.
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    layout()->addWidget(content);
    content->setFocus();
}

void MainWindow::setCloseHandler(std::function<void()> handler)
{
    m_closeHandler = std::move(handler);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closeHandler) {
        QWidget::closeEvent(event);
        return;
    }
    // Refused before the handler runs, so the window is still there while the handler does its
    // work.
    event->ignore();
    m_closeHandler();
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::instance().scheme().surface);
}

} // namespace tallybird
