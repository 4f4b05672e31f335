#include "app/MessageMemo.h"

#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>

namespace tamvid {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
// Longer runs without a space or line break are wrapped anywhere.
constexpr std::size_t kLongestWrappedWord = 4096;

// The longest run of bytes without a space, tab, hyphen or line break.
std::size_t longestRunWithoutBreak(const ByteString &bytes)
{
    std::size_t longest = 0, run = 0;
    for (char c : bytes) {
        if (c == ' ' || c == '\t' || c == kCr || c == kLf || c == '-') {
            run = 0;
            continue;
        }
        longest = std::max(longest, ++run);
    }
    return longest;
}

} // namespace

QString rawTextForBytes(const ByteString &bytes)
{
    QString text;
    text.reserve(qsizetype(bytes.size()));
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != kCr && bytes[i] != kLf)
            continue;
        text += fromWindows1252(bytes.substr(start, i - start));
        if (i == bytes.size())
            break;
        text += QChar::ParagraphSeparator;
        if (bytes[i] == kCr && i + 1 < bytes.size() && bytes[i + 1] == kLf)
            ++i;
        start = i + 1;
    }
    return text;
}

ByteString bytesForRawText(const QString &rawText)
{
    ByteString bytes;
    bytes.reserve(std::size_t(rawText.size()));
    qsizetype start = 0;
    for (qsizetype i = 0; i <= rawText.size(); ++i) {
        if (i < rawText.size()) {
            const QChar c = rawText[i];
            if (c != QChar::ParagraphSeparator && c != QChar::LineSeparator && c != u'\n' && c != u'\r')
                continue;
        }
        bytes += toWindows1252(rawText.mid(start, i - start));
        if (i == rawText.size())
            break;
        bytes += "\r\n";
        if (rawText[i] == u'\r' && i + 1 < rawText.size() && rawText[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // The area never holds a zero byte; typing cannot enter one.
    return cutAtFirstZero(bytes);
}

MessageMemo::MessageMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Filled with the window's colour, which shows behind it anyway, the scroll bar is
    // opaque: repainting the window (Decrypt Image does) then skips it unless it changed.
    verticalScrollBar()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setUndoRedoEnabled(true);
    // Windows-1252 text needs no OpenType shaping (no ligatures, no combining marks);
    // without it laying out and drawing a message costs a third as much. Scripts that
    // need shaping (typed, not from bytes) are still shaped. Every other property of the
    // font still comes from the window.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    setFont(unshaped);
}

ByteString MessageMemo::messageText() const
{
    const QString raw = document()->toRawText();
    if (m_setBytes && raw == m_setRawText)
        return *m_setBytes;
    return bytesForRawText(raw);
}

std::size_t MessageMemo::charactersWithoutWindows1252Form() const
{
    const QString raw = document()->toRawText();
    if (m_setBytes && raw == m_setRawText)
        return 0;
    // The line separators become CR LF (bytesForRawText); every other character counts.
    const std::size_t separators = std::size_t(raw.count(QChar::ParagraphSeparator) + raw.count(QChar::LineSeparator));
    return countWithoutWindows1252Form(raw) - separators;
}

void MessageMemo::setMessageText(const ByteString &bytes)
{
    ByteString kept = cutAtFirstZero(bytes);
    if (kept.size() > kMemoCapacity)
        kept.resize(kMemoCapacity);
    // Qt's word wrap falls back to breaking anywhere only after searching the whole run
    // for a word boundary, line after line: a long run without one (a picture full of
    // 255 bytes decodes to that) would take minutes. Such text breaks anywhere.
    const QTextOption::WrapMode mode = longestRunWithoutBreak(kept) > kLongestWrappedWord
        ? QTextOption::WrapAnywhere
        : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (mode != wordWrapMode()) {
        // A new wrap mode lays out the text held at once: drop it first, or emptying an
        // area full of such a run (as Decrypt Image and Reset do) takes minutes.
        if (!document()->isEmpty())
            setPlainText(QString());
        setWordWrapMode(mode);
    }
    QString raw = rawTextForBytes(kept);
    // setPlainText() splits paragraphs at "\n"; the raw text uses U+2029.
    QString plain = raw;
    plain.replace(QChar::ParagraphSeparator, u'\n');
    setPlainText(plain);
    m_setRawText = document()->toRawText();
    m_setBytes = std::move(kept);
}

void MessageMemo::clearMessageText()
{
    setMessageText(ByteString());
}

} // namespace tamvid
