#include "title_bar.h"

#include "app_icon.h"
#include "clear_history_menu_item.h"
#include "more_button.h"
#include "theme.h"
#include "theme_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

namespace tallybird {

namespace {
constexpr int kIconSize = 20;
}

TitleBar::TitleBar(const QString &title, QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kHeight);

    auto *icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(kIconSize, kIconSize));
    m_title = new ThemeLabel(title, Theme::TextStyle::titleMedium, &ColorScheme::onSurface, 600,
                             this);
    m_menuButton = new MoreButton(this);

    m_menu = new QMenu(this);
    for (MainMenuItem item : allMainMenuItems()) {
        if (item == MainMenuItem::exit) {
            m_menu->addSeparator();
            for (PauseMenuItem pause : pauseMenuItems(false) + pauseMenuItems(true)) {
                QAction *action = m_menu->addAction(pauseMenuItemLabel(pause));
                connect(action, &QAction::triggered, this,
                        [this, pause] { emit pauseItemSelected(pause); });
                m_pauseActions.insert(pause, action);
            }
            QAction *clear = m_menu->addAction(clearHistoryMenuItemLabel());
            clear->setObjectName(clearHistoryMenuItemName());
            connect(clear, &QAction::triggered, this, &TitleBar::clearHistoryRequested);
            m_menu->addSeparator();
            setRecordingPaused(false);
        }
        QAction *action = m_menu->addAction(mainMenuItemLabel(item));
        action->setData(int(item));
        connect(action, &QAction::triggered, this, [this, item] { emit menuItemSelected(item); });
    }
    connect(m_menuButton, &QAbstractButton::pressed, this, &TitleBar::popUpMenu);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 8, 0);
    layout->setSpacing(10);
    layout->addWidget(icon);
    layout->addWidget(m_title);
    layout->addStretch(1);
    layout->addWidget(m_menuButton);

    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void TitleBar::setRecordingPaused(bool paused)
{
    const QList<PauseMenuItem> shown = pauseMenuItems(paused);
    for (auto it = m_pauseActions.cbegin(); it != m_pauseActions.cend(); ++it)
        it.value()->setVisible(shown.contains(it.key()));
}

void TitleBar::popUpMenu()
{
    // Right-aligned under the button, like an overflow menu.
    const QSize size = m_menu->sizeHint();
    // The button's bottom right corner on the screen. With it at x 800 and a menu 180 wide, the
    // menu starts at x 620, two pixels below the button.
    const QPoint anchor = m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height()));
    m_menu->popup(QPoint(anchor.x() - size.width(), anchor.y() + 2));
    // popup returns without waiting for a choice, and the open menu takes the mouse, so the button
    // may not see the release that would lift it.
    m_menuButton->setDown(false);
}

void TitleBar::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::instance().scheme().surface);
}

} // namespace tallybird
