#include "keyboard_state_filter.h"

#include "key_event_translator.h"
#include "keyboard_state.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

namespace tallybird {

void KeyboardStateFilter::install()
{
    static KeyboardStateFilter *filter = nullptr;
    if (filter)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    filter = new KeyboardStateFilter(app); // owned by the application
    app->installEventFilter(filter);
}

bool KeyboardStateFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A key event is sent to the window first and then on to the focus widget and its
    // parents; only the window delivery is counted.
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Auto-repeat arrives as release/press pairs; the key stays down throughout.
        if (!(type == QEvent::KeyRelease && key->isAutoRepeat()))
            KeyboardState::instance().handleKeyEvent(KeyEventTranslator::translate(*key));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tallybird
