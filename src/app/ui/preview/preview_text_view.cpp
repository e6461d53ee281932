#include "preview_text_view.h"

#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace tallybird {

namespace {

// A block's user state marking it as the rest of the line before it.
constexpr int kContinues = 1;
// How far back from the limit a line is cut at a space rather than in a word.
constexpr qsizetype kSpaceWindow = 200;

} // namespace

PreviewTextView::Prepared PreviewTextView::prepare(const QByteArray &data)
{
    QString text = QString::fromUtf8(data);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');

    Prepared out;
    for (const QChar c : text)
        out.characters += c.isLowSurrogate() ? 0 : 1;
    out.lines = text.isEmpty() ? 0 : text.count(u'\n') + (text.endsWith(u'\n') ? 0 : 1);

    out.shown.reserve(text.size() + text.size() / kMaxBlockLength + 1);
    int block = 0;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        // One line, in paragraphs of at most kMaxBlockLength.
        qsizetype at = start;
        while (end - at > kMaxBlockLength) {
            qsizetype cut = at + kMaxBlockLength;
            // Only the last few characters are searched: a line without spaces stays linear.
            const qsizetype space =
                QStringView(text).mid(cut - kSpaceWindow, kSpaceWindow).lastIndexOf(u' ');
            if (space >= 0)
                cut = cut - kSpaceWindow + space + 1; // the space ends its paragraph
            else if (text[cut].isLowSurrogate())
                --cut; // never between the halves of a pair
            out.shown += QStringView(text).mid(at, cut - at);
            out.shown += u'\n';
            out.continuations.push_back(++block);
            at = cut;
        }
        out.shown += QStringView(text).mid(at, end - at);
        if (end == text.size())
            break;
        out.shown += u'\n';
        ++block;
        start = end + 1;
    }
    return out;
}

PreviewTextView::PreviewTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("previewText"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
    m_fill.setInterval(0);
    connect(&m_fill, &QTimer::timeout, this, &PreviewTextView::fillSlice);
}

void PreviewTextView::clearText()
{
    m_fill.stop();
    m_prepared = {};
    m_filledTo = 0;
    m_nextContinuation = 0;
    clear();
}

void PreviewTextView::setPrepared(Prepared prepared)
{
    clearText();
    m_prepared = std::move(prepared);
    fillSlice();
}

void PreviewTextView::fillSlice()
{
    const QString &shown = m_prepared.shown;
    qsizetype end = std::min(shown.size(), m_filledTo + kSliceLength);
    if (end < shown.size()) {
        // A slice ends after a line feed, so no paragraph is put in in two pieces.
        const qsizetype feed = shown.lastIndexOf(u'\n', end - 1);
        if (feed >= m_filledTo)
            end = feed + 1;
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown.mid(m_filledTo, end - m_filledTo));
    m_filledTo = end;
    // Mark the paragraphs that go on the line before, as far as they are in.
    const int blocks = document()->blockCount();
    const auto &next = m_prepared.continuations;
    while (m_nextContinuation < next.size() && next[m_nextContinuation] < blocks) {
        document()->findBlockByNumber(next[m_nextContinuation]).setUserState(kContinues);
        ++m_nextContinuation;
    }
    if (m_filledTo < shown.size()) {
        m_fill.start();
        return;
    }
    m_fill.stop();
    m_prepared.shown.clear();
    emit filled();
}

QString PreviewTextView::originalText(int from, int to) const
{
    QString out;
    QTextBlock block = document()->findBlock(from);
    bool first = true;
    while (block.isValid() && block.position() <= to) {
        if (!first && block.userState() != kContinues)
            out += u'\n';
        first = false;
        const int begin = std::max(from, block.position()) - block.position();
        const int stop = std::min(to, block.position() + block.length() - 1) - block.position();
        if (stop > begin)
            out += block.text().mid(begin, stop - begin);
        block = block.next();
    }
    return out;
}

QString PreviewTextView::wholeText() const
{
    return originalText(0, document()->characterCount() - 1);
}

QString PreviewTextView::selectedOriginalText() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    return originalText(cursor.selectionStart(), cursor.selectionEnd());
}

QMimeData *PreviewTextView::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selectedOriginalText());
    return data;
}

} // namespace tallybird
