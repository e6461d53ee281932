/*
 * Shows one file of a copied list: name above path, state at the right, a file or folder glyph at
 * the left. The texts are labels in a layout, while the glyph and the rule are painted in the
 * margin the layout leaves free. A missing file gets a muted name and glyph and a bold state in
 * the error colour.
 */
#include "preview_file_row.h"

#include "clip_item_icons.h"
#include "theme.h"
#include "theme_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tallybird {

namespace {

// The text margin and the start of the rule are both derived from this width, so they move
// together.
constexpr int kGlyphBox = 36;
constexpr int kGlyphSize = 20;

} // namespace

PreviewFileRow::PreviewFileRow(const PreviewFile &file, const QString &stateText, QWidget *parent)
    : QWidget(parent), m_file(file)
{
    setObjectName(QStringLiteral("previewFileRow"));
    const bool missing = file.state == PreviewFile::State::missing;
    m_name = new ThemeLabel(file.name, Theme::TextStyle::titleSmall,
                            missing ? &ColorScheme::onSurfaceVariant : &ColorScheme::onSurface);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_name->setWordWrap(true);
    // A line that gave no path is shown as it stood in the list.
    m_path = new ThemeLabel(file.path.isEmpty() ? file.line : file.path,
                            Theme::TextStyle::bodySmall, &ColorScheme::onSurfaceVariant);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_path->setWordWrap(true);
    // A long path wraps anywhere rather than widen the pane.
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_state = new ThemeLabel(stateText, Theme::TextStyle::bodySmall,
                             missing ? &ColorScheme::error : &ColorScheme::onSurfaceVariant,
                             missing ? QFont::DemiBold : -1);
    m_state->setAlignment(Qt::AlignRight | Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_name);
    texts->addWidget(m_path);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kGlyphBox + 4, 6, 4, 6);
    layout->setSpacing(12);
    layout->addLayout(texts, 1);
    layout->addWidget(m_state, 0, Qt::AlignTop);
    // Repaints the glyph and the rule, whose colours are read at paint time.
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void PreviewFileRow::paintEvent(QPaintEvent *)
{
    const ColorScheme &s = Theme::instance().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ClipGlyph glyph = m_file.isFolder() ? ClipGlyph::folder : ClipGlyph::file;
    const QColor color =
        m_file.state == PreviewFile::State::missing ? s.disabled : s.onSurfaceVariant;
    // (36 - 20) / 2 leaves 8 pixels on either side of the glyph.
    const qreal offset = (kGlyphBox - kGlyphSize) / 2.0;
    paintClipGlyph(p, glyph, QPointF(offset, 6 + 2), kGlyphSize, color);
    // A rule below every row, as in the list.
    p.setPen(QPen(s.outlineVariant, 1));
    // Half a pixel up puts the line on the last pixel row: at height 50 it covers 49 to 50.
    p.drawLine(QPointF(kGlyphBox + 4, height() - 0.5), QPointF(width(), height() - 0.5));
}

} // namespace tallybird
