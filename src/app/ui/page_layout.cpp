/*
 * Builds margin-free column and row containers for several widgets. The result has no parent, so
 * the caller has to place it in a layout, while the parts become its children.
 */
#include "page_layout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace tallybird {

QWidget *layoutColumn(const QList<QWidget *> &parts, int spacing)
{
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *part : parts)
        layout->addWidget(part);
    return w;
}

QWidget *layoutRow(const QList<QWidget *> &parts, int spacing)
{
    auto *w = new QWidget;
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *part : parts)
        layout->addWidget(part, 0, Qt::AlignVCenter);
    // Takes up the leftover width, which would otherwise be spread among the parts.
    layout->addStretch(1);
    return w;
}

} // namespace tallybird
