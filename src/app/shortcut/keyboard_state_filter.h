#pragma once

#include <QObject>

namespace tallybird {

// Feeds the keyboard state from the application's key events. Installed once on the
// application as an event filter; it sees each window-system key event when it reaches the
// top-level window, before any widget does, so every event is counted exactly once. It never
// consumes events.
class KeyboardStateFilter : public QObject
{
public:
    // Installs the filter on the running application (idempotent).
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace tallybird
