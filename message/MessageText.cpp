#include "MessageText.h"

namespace tamvid {

// Placeholder until the message library lands.
ByteString NormalizeLineBreaks(const ByteString &bytes) { return bytes; }
ByteString cutAtFirstZero(const ByteString &bytes) { return bytes.substr(0, bytes.find('\0')); }
ByteString readMessageFile(const std::string &) { return {}; }
QString fromWindows1252(const ByteString &bytes) { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())); }
ByteString toWindows1252(const QString &text) { return text.toLatin1().toStdString(); }

} // namespace tamvid
