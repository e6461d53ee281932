#pragma once

// Plain margin-free boxes for controls made of several parts on the settings-style pages.

#include <QList>

class QWidget;

namespace tallybird {

// The parts stacked top to bottom at full width (long texts wrap instead of widening the page).
QWidget *layoutColumn(const QList<QWidget *> &parts, int spacing);
// The parts side by side, centred vertically, packed to the left.
QWidget *layoutRow(const QList<QWidget *> &parts, int spacing);

} // namespace tallybird
