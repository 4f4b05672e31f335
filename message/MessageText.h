#pragma once

#include <cstddef>
#include <string>

namespace tamvid {

// A message is a byte string in Windows-1252, line breaks CR LF, no zero byte.
using ByteString = std::string;

// Every CR LF stays, every lone CR and lone LF becomes CR LF; all other bytes, zero
// bytes included, are copied unchanged.
ByteString NormalizeLineBreaks(const ByteString &bytes);
// The same over bytes held elsewhere (a file's contents), without a copy first.
ByteString NormalizeLineBreaks(const char *data, std::size_t size);

// The bytes before the first zero byte (all of them when there is none).
ByteString cutAtFirstZero(const ByteString &bytes);

// A message file's text as far as it was read.
struct MessageRead {
    // The file's bytes before its first zero byte, line breaks made CR LF; when tooLong,
    // the first limit + 1 of them.
    ByteString text;
    // A zero byte ended the text (the file may go on after it).
    bool endedAtZero = false;
    // The text is longer than the limit the reader was given.
    bool tooLong = false;
};

// A message file, opened first and read once the reader knows how much text it can
// take. Reading stops at the first zero byte, at the end of the file, or as soon as the
// text is longer than the limit: at most one byte past what the caller can hold is ever
// read, so a FIFO, a device (/dev/zero is an empty message) or a huge file costs no more
// than the limit. Line breaks are made CR LF as the bytes arrive.
class MessageFile {
public:
    // Raises "Cannot open file %s" when the file cannot be opened or is a folder.
    explicit MessageFile(const std::string &path);
    // Standard input, which stays open afterwards.
    static MessageFile standardInput();
    ~MessageFile();
    MessageFile(MessageFile &&other) noexcept;
    MessageFile(const MessageFile &) = delete;
    MessageFile &operator=(const MessageFile &) = delete;
    MessageFile &operator=(MessageFile &&) = delete;

    // Reads the text, at most limit + 1 bytes of it. Raises "Stream read error".
    MessageRead read(std::size_t limit);

private:
    MessageFile(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

    int m_fd = -1;
    bool m_owned = false;
};

// Opens the file and reads its text up to limit + 1 bytes (MessageFile).
MessageRead readMessageFile(const std::string &path, std::size_t limit);
// The whole text of a message file, without a limit: its bytes before the first zero
// byte, line breaks made CR LF. Raises "Cannot open file %s" or "Stream read error".
ByteString readMessageFile(const std::string &path);

} // namespace tamvid
