#include "x11_text.h"

#include <QByteArrayView>
#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tallybird::x11text {

namespace {

constexpr char16_t kReplacement = u'\xfffd';
constexpr char kEsc = '\x1b';
constexpr unsigned char kCsi = 0x9b;
constexpr char kStx = '\x02';

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A coded character set as compound text designates it.
struct CharSet
{
    enum Kind { ascii, latin1High, named, jisRoman, katakana, unknown };
    Kind kind = ascii;
    const char *decoder = nullptr; // for `named`: a decoder whose bytes are the set's GR form
    int width = 1;                 // bytes per character
};

CharSet set94(char final)
{
    switch (final) {
    case 'B': return {CharSet::ascii};
    case 'J': return {CharSet::jisRoman};
    case 'I': return {CharSet::katakana};
    default: return {CharSet::unknown};
    }
}

CharSet set96(char final)
{
    // The right halves of the ISO 8859 parts by their registered final bytes.
    switch (final) {
    case 'A': return {CharSet::latin1High};
    case 'B': return {CharSet::named, "ISO-8859-2"};
    case 'C': return {CharSet::named, "ISO-8859-3"};
    case 'D': return {CharSet::named, "ISO-8859-4"};
    case 'F': return {CharSet::named, "ISO-8859-7"};
    case 'G': return {CharSet::named, "ISO-8859-6"};
    case 'H': return {CharSet::named, "ISO-8859-8"};
    case 'L': return {CharSet::named, "ISO-8859-5"};
    case 'M': return {CharSet::named, "ISO-8859-9"};
    case 'T': return {CharSet::named, "TIS-620"};
    case 'V': return {CharSet::named, "ISO-8859-10"};
    case 'Y': return {CharSet::named, "ISO-8859-13"};
    case '_': return {CharSet::named, "ISO-8859-14"};
    case 'b': return {CharSet::named, "ISO-8859-15"};
    case 'f': return {CharSet::named, "ISO-8859-16"};
    default: return {CharSet::unknown};
    }
}

CharSet set94x94(char final)
{
    // Two-byte sets; their EUC forms are exactly the GR form of the set.
    switch (final) {
    case 'A': return {CharSet::named, "EUC-CN", 2};
    case '@':
    case 'B': return {CharSet::named, "EUC-JP", 2};
    case 'C': return {CharSet::named, "EUC-KR", 2};
    default: return {CharSet::unknown, nullptr, 2};
    }
}

// The decoder of an extended segment's encoding, by the names X11 gives them; empty: UTF-8;
// nullopt: not one we know (the name is the owner's; it never reaches a decoder as such).
std::optional<QByteArray> decoderNameOf(const QByteArray &segmentName)
{
    const QByteArray n = segmentName.toLower();
    if (n == "utf-8")
        return QByteArray();
    if (n.startsWith("iso8859-")) {
        bool ok = false;
        const int part = n.mid(8).toInt(&ok);
        if (ok && part >= 1 && part <= 16 && part != 12)
            return "ISO-8859-" + QByteArray::number(part);
        return std::nullopt;
    }
    static const QList<std::pair<QByteArray, QByteArray>> kKnown = {
        {"koi8-r", "KOI8-R"}, {"koi8-u", "KOI8-U"}, {"big5-0", "Big5"},
        {"big5hkscs-0", "Big5-HKSCS"}, {"gbk-0", "GBK"}, {"gb18030-0", "GB18030"}};
    for (const auto &[name, decoder] : kKnown)
        if (n == name)
            return decoder;
    return std::nullopt;
}

// Collects the output: bytes of ASCII-compatible encodings are gathered in one run and
// decoded together; a run ends where the encoding changes.
class Output
{
public:
    // ASCII (and controls, space, DEL) joins whatever run is open.
    void ascii(char c) { m_run.append(c); }

    // Bytes of `decoder` (nullptr: ISO 8859-1, "": UTF-8), `width` bytes per character.
    void run(const char *decoder, int width, QByteArrayView bytes)
    {
        if (m_runIsAscii) {
            m_decoder = decoder;
            m_width = width;
            m_runIsAscii = false;
        } else if (!sameDecoder(decoder)) {
            flush();
            m_decoder = decoder;
            m_width = width;
            m_runIsAscii = false;
        }
        m_run.append(bytes);
    }

    void direct(char16_t c)
    {
        flush();
        m_text.append(QChar(c));
    }

    void text(const QString &decoded)
    {
        flush();
        m_text.append(decoded);
    }

    QString take()
    {
        flush();
        return std::move(m_text);
    }

    // One decoder per encoding and text: a text that switches sets all the time must not pay
    // for opening a converter at every switch.
    QStringDecoder &decoderFor(const QByteArray &name)
    {
        for (auto &[known, decoder] : m_decoders)
            if (known == name)
                return decoder;
        m_decoders.emplace_back(name, QStringDecoder(name.constData(), QStringDecoder::Flag::Stateless));
        return m_decoders.back().second;
    }

private:
    bool sameDecoder(const char *decoder) const
    {
        if (!decoder || !m_decoder)
            return decoder == m_decoder;
        return qstrcmp(decoder, m_decoder) == 0;
    }

    void flush()
    {
        if (m_run.isEmpty()) {
            m_runIsAscii = true;
            return;
        }
        if (m_runIsAscii || !m_decoder) {
            m_text.append(QString::fromLatin1(m_run));
        } else if (*m_decoder == '\0') {
            m_text.append(QString::fromUtf8(m_run));
        } else {
            QStringDecoder &decoder = decoderFor(QByteArray(m_decoder));
            if (decoder.isValid()) {
                m_text.append(decoder.decode(m_run));
            } else {
                // No decoder for the set here: its characters are unknown, ASCII is kept.
                for (qsizetype i = 0; i < m_run.size(); ++i) {
                    if (static_cast<unsigned char>(m_run[i]) < 0x80) {
                        m_text.append(QLatin1Char(m_run[i]));
                    } else {
                        m_text.append(QChar(kReplacement));
                        i += m_width - 1;
                    }
                }
            }
        }
        m_run.clear();
        m_runIsAscii = true;
    }

    QString m_text;
    QByteArray m_run;
    bool m_runIsAscii = true;
    const char *m_decoder = nullptr;
    int m_width = 1;
    std::vector<std::pair<QByteArray, QStringDecoder>> m_decoders;
};

constexpr const char *kUtf8 = "";

} // namespace

TextEncoding encodingOf(const QByteArray &target, const QByteArray &replyType)
{
    const QByteArray &name =
        replyType == "UTF8_STRING" || replyType == "STRING" || replyType == "COMPOUND_TEXT"
        ? replyType
        : target;
    QByteArray normalized = name.toLower();
    normalized.replace(' ', QByteArray());
    if (name == "UTF8_STRING" || normalized == "text/plain;charset=utf-8")
        return TextEncoding::utf8;
    if (name == "STRING")
        return TextEncoding::latin1;
    if (name == "COMPOUND_TEXT")
        return TextEncoding::compoundText;
    return TextEncoding::unlabelled;
}

DecodedText decodeText(const QByteArray &bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::utf8:
        return {QString::fromUtf8(bytes), QByteArrayView(bytes).isValidUtf8()};
    case TextEncoding::latin1:
        return {QString::fromLatin1(bytes), isAscii(bytes)};
    case TextEncoding::compoundText: {
        QString text = decodeCompoundText(bytes);
        const bool same = isAscii(bytes) ? !bytes.contains(kEsc) : text.toUtf8() == bytes;
        return {std::move(text), same};
    }
    case TextEncoding::unlabelled:
        if (QByteArrayView(bytes).isValidUtf8())
            return {QString::fromUtf8(bytes), true};
        return {QString::fromLatin1(bytes), false};
    }
    return {};
}

QString decodeCompoundText(const QByteArray &bytes)
{
    Output out;
    CharSet gl{CharSet::ascii};
    CharSet gr{CharSet::latin1High};
    const qsizetype n = bytes.size();
    const auto at = [&](qsizetype i) -> unsigned char {
        return i < n ? static_cast<unsigned char>(bytes[i]) : 0;
    };

    // One character of `set` whose first byte is at i (GL or GR form); answers the bytes used.
    const auto character = [&](const CharSet &set, qsizetype i, bool inGr) -> qsizetype {
        const unsigned char b = at(i);
        const unsigned char low = b & 0x7f;
        const bool graphic94 = low >= 0x21 && low <= 0x7e;
        switch (set.kind) {
        case CharSet::ascii:
            if (!graphic94) {
                out.direct(kReplacement);
            } else {
                out.ascii(char(low));
            }
            return 1;
        case CharSet::jisRoman:
            if (!graphic94)
                out.direct(kReplacement);
            else if (low == 0x5c)
                out.direct(u'\x00a5');
            else if (low == 0x7e)
                out.direct(u'\x203e');
            else
                out.ascii(char(low));
            return 1;
        case CharSet::katakana:
            out.direct(low >= 0x21 && low <= 0x5f ? char16_t(0xff61 + (low - 0x21)) : kReplacement);
            return 1;
        case CharSet::latin1High:
        case CharSet::named:
            if (set.width == 1) {
                // A 96-character set, in GR only.
                const char c = char(b | 0x80);
                out.run(set.kind == CharSet::latin1High ? nullptr : set.decoder, 1,
                        QByteArrayView(&c, 1));
                return 1;
            } else {
                const unsigned char second = at(i + 1);
                const unsigned char secondLow = second & 0x7f;
                const bool sameHalf = i + 1 < n && (second >= 0x80) == inGr;
                if (!graphic94 || !sameHalf || secondLow < 0x21 || secondLow > 0x7e) {
                    out.direct(kReplacement);
                    return 1;
                }
                const char pair[2] = {char(b | 0x80), char(second | 0x80)};
                out.run(set.decoder, 2, QByteArrayView(pair, 2));
                return 2;
            }
        case CharSet::unknown:
            out.direct(kReplacement);
            return std::min<qsizetype>(set.width, n - i);
        }
        return 1;
    };

    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = at(i);
        if (b == static_cast<unsigned char>(kEsc)) {
            const unsigned char b1 = at(i + 1);
            const unsigned char b2 = at(i + 2);
            const unsigned char b3 = at(i + 3);
            if ((b1 == '(' || b1 == ')') && i + 2 < n) {
                (b1 == '(' ? gl : gr) = set94(char(b2));
                i += 3;
                continue;
            }
            if (b1 == '-' && i + 2 < n) {
                gr = set96(char(b2));
                i += 3;
                continue;
            }
            if (b1 == '$' && (b2 == '(' || b2 == ')') && i + 3 < n) {
                (b2 == '(' ? gl : gr) = set94x94(char(b3));
                i += 4;
                continue;
            }
            if (b1 == '$' && (b2 == '@' || b2 == 'A' || b2 == 'B')) {
                gl = set94x94(char(b2)); // the short form, into GL
                i += 3;
                continue;
            }
            if (b1 == '%' && b2 == 'G') {
                // UTF-8 up to ESC % @ (or the end).
                const qsizetype start = i + 3;
                qsizetype end = bytes.indexOf("\x1b%@", start);
                if (end < 0)
                    end = n;
                out.run(kUtf8, 1, QByteArrayView(bytes).sliced(start, end - start));
                i = std::min(end + 3, n);
                continue;
            }
            if (b1 == '%' && b2 == '@' && i + 2 < n) {
                i += 3; // the end of a UTF-8 segment that was never opened
                continue;
            }
            if (b1 == '%' && b2 == '/' && b3 >= '0' && b3 <= '4' && i + 5 < n && at(i + 4) >= 0x80
                && at(i + 5) >= 0x80) {
                // An extended segment: its length, then the encoding's name, STX and the bytes.
                const qsizetype length = qsizetype(at(i + 4) - 0x80) * 128 + (at(i + 5) - 0x80);
                const qsizetype start = i + 6;
                const qsizetype size = std::min(length, n - start);
                const QByteArrayView segment = QByteArrayView(bytes).sliced(start, size);
                i = start + size;
                const qsizetype stx = segment.indexOf(kStx);
                if (stx < 0) {
                    out.direct(kReplacement);
                    continue;
                }
                const std::optional<QByteArray> name = decoderNameOf(segment.first(stx).toByteArray());
                const QByteArrayView data = segment.sliced(stx + 1);
                if (data.isEmpty())
                    continue;
                if (!name) {
                    out.direct(kReplacement);
                } else if (name->isEmpty()) {
                    out.run(kUtf8, 1, data);
                } else {
                    // Decoded on its own: its bytes are not ASCII-compatible in general.
                    QStringDecoder &decoder = out.decoderFor(*name);
                    if (decoder.isValid()) {
                        const QString decoded = decoder.decode(data);
                        out.text(decoded);
                    } else
                        out.direct(kReplacement);
                }
                continue;
            }
            // Any other or truncated escape sequence: intermediates, then one final byte.
            qsizetype j = i + 1;
            while (j < n && at(j) >= 0x20 && at(j) <= 0x2f)
                ++j;
            if (j < n && at(j) >= 0x30 && at(j) <= 0x7e)
                ++j;
            out.direct(kReplacement);
            i = j;
            continue;
        }
        if (b < 0x21 || b == 0x7f) {
            out.ascii(char(b)); // controls, space and DEL stand for themselves
            ++i;
        } else if (b < 0x80) {
            i += character(gl, i, false);
        } else if (b == kCsi) {
            // A direction mark, CSI [digits] ]: dropped.
            qsizetype j = i + 1;
            while (j < n && at(j) >= 0x20 && at(j) <= 0x3f)
                ++j;
            if (j < n && at(j) >= 0x40 && at(j) <= 0x7e)
                ++j;
            i = j;
        } else if (b < 0xa0) {
            out.direct(kReplacement); // no other C1 control belongs in compound text
            ++i;
        } else if (gr.width == 1 && (gr.kind == CharSet::latin1High || gr.kind == CharSet::named)) {
            i += character(gr, i, true); // 96 characters: 0xa0 and 0xff included
        } else if (b == 0xa0 || b == 0xff) {
            out.direct(kReplacement);
            ++i;
        } else {
            i += character(gr, i, true);
        }
    }
    return out.take();
}

} // namespace tallybird::x11text
