#pragma once

// One file of a file-list entry in the preview: the file or folder glyph, the name over the
// full path (selectable), and on the right its size, "Folder", or "Missing" in the error colour
// when nothing is at the path any more.

#include "preview_files.h"

#include <QWidget>

namespace tallybird {

class ThemeLabel;

class PreviewFileRow : public QWidget
{
    Q_OBJECT

public:
    // `stateText`: what the right-hand side says (previewFileStateText).
    PreviewFileRow(const PreviewFile &file, const QString &stateText, QWidget *parent = nullptr);

    const PreviewFile &file() const { return m_file; }
    ThemeLabel *nameLabel() const { return m_name; }
    ThemeLabel *pathLabel() const { return m_path; }
    ThemeLabel *stateLabel() const { return m_state; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PreviewFile m_file;
    ThemeLabel *m_name = nullptr;
    ThemeLabel *m_path = nullptr;
    ThemeLabel *m_state = nullptr;
};

} // namespace tallybird
