#pragma once

// The main window's title bar: the app's mark and "Tallybird" at the left, the main-menu
// button at the right end. Choosing a menu entry emits menuItemSelected; the recording-pause
// entries, between About and Exit, emit pauseItemSelected and follow setRecordingPaused;
// "Clear history…", after them, emits clearHistoryRequested.

#include "main_menu_item.h"
#include "pause_menu_item.h"

#include <QMap>

#include <QWidget>

class QMenu;

namespace tallybird {

class MoreButton;
class ThemeLabel;

class TitleBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 48;

    explicit TitleBar(const QString &title, QWidget *parent = nullptr);

    MoreButton *menuButton() const { return m_menuButton; }
    QMenu *menu() const { return m_menu; }
    ThemeLabel *titleLabel() const { return m_title; }
    // Shows the entries of pauseMenuItems(paused) and hides the others.
    void setRecordingPaused(bool paused);

signals:
    void menuItemSelected(tallybird::MainMenuItem item);
    void pauseItemSelected(tallybird::PauseMenuItem item);
    void clearHistoryRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void popUpMenu();

    ThemeLabel *m_title = nullptr;
    MoreButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QMap<PauseMenuItem, QAction *> m_pauseActions;
};

} // namespace tallybird
