#pragma once

// The whole text of a text entry in the preview: read-only, selectable with the mouse and the
// keyboard, wrapped at the view's width, scrolling.
//
// A text can be megabytes long, and a line of it too (minified data, a base64 blob). Laying out
// one paragraph costs far more than its length once it holds no place to wrap, so a line longer
// than kMaxBlockLength is shown as several paragraphs, cut at a space near the limit where there
// is one; copying and wholeText() join them again, so what is copied is the entry's own text.
// The text is prepared off the UI thread (prepare) and put into the view in slices, one per
// turn of the event loop, so a long one never holds the window up.

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <vector>

namespace tallybird {

class PreviewTextView : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxBlockLength = 2000;
    // Characters put into the view per turn of the event loop.
    static constexpr qsizetype kSliceLength = 128 * 1024;

    // The text as the view shows it, with its counts.
    struct Prepared
    {
        QString shown;                  // paragraphs joined with LF
        std::vector<int> continuations; // paragraphs that go on the previous line, ascending
        qsizetype characters = 0;       // code points of the entry's text
        qsizetype lines = 0;            // its lines (a last line feed ends a line)
    };

    // The entry's bytes as the preview shows them: malformed UTF-8 as U+FFFD, CR LF and lone CR
    // as LF, long lines cut into paragraphs. Safe on any thread.
    static Prepared prepare(const QByteArray &data);

    explicit PreviewTextView(QWidget *parent = nullptr);

    // Replaces the text; `filled` follows once all of it is in the view (at once for a short one).
    void setPrepared(Prepared prepared);
    // Empties the view and stops a fill that is under way.
    void clearText();
    bool isFilling() const { return m_fill.isActive(); }

    // The entry's text as shown, the cut lines joined again.
    QString wholeText() const;
    // The same for the selection.
    QString selectedOriginalText() const;

signals:
    void filled();

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void fillSlice();
    QString originalText(int from, int to) const;

    Prepared m_prepared;
    qsizetype m_filledTo = 0; // characters of m_prepared.shown in the view
    std::size_t m_nextContinuation = 0;
    QTimer m_fill;
};

} // namespace tallybird
