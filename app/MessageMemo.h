#pragma once

#include "app/Windows1252.h"

#include <QPlainTextEdit>

#include <optional>

namespace tamvid {

// The most text the message area takes, in bytes. Laying out text costs about a second
// per million characters, so more would leave the window unusable for minutes.
inline constexpr std::size_t kMemoCapacity = std::size_t(16) << 20;

// The message area (Memo1): its text is a Windows-1252 byte string. A line break the
// user types is CR LF. Text set from bytes comes back byte for byte, a lone CR or LF
// included, until the user edits it.
class MessageMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessageMemo(QWidget *parent);

    // The whole text as message bytes.
    ByteString messageText() const;
    // How many characters of the text have no Windows-1252 form: messageText() holds
    // each as '?'.
    std::size_t charactersWithoutWindows1252Form() const;
    // Replaces the text by the bytes before the first zero byte, at most kMemoCapacity
    // of them; no line break is changed.
    void setMessageText(const ByteString &bytes);
    void clearMessageText();

private:
    // The bytes last set and the document text they were shown as: while the document
    // still holds exactly that text, the bytes are the message.
    std::optional<ByteString> m_setBytes;
    QString m_setRawText;
};

// How message bytes show in the area: each CR LF, lone CR and lone LF starts a new
// paragraph (U+2029, as QTextDocument's raw text writes it); other bytes by Windows-1252.
QString rawTextForBytes(const ByteString &bytes);
// The bytes of text the user typed: every paragraph or line separator is CR LF.
ByteString bytesForRawText(const QString &rawText);

} // namespace tamvid
