#include "base/Errors.h"
#include "message/MessageText.h"
#include "app/Windows1252.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using namespace tamvid;

namespace {

ByteString bytesOf(std::initializer_list<int> values)
{
    ByteString s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}

struct BreakCase {
    const char *name;
    ByteString input;
    ByteString expected;
};

} // namespace

// Verify every line break becomes CR LF exactly once, and nothing else changes.
TEST(NormalizeLineBreaks, Table)
{
    const std::vector<BreakCase> cases = {
        {"empty", "", ""},
        {"no breaks", "plain text\t!", "plain text\t!"},
        {"lone LF", bytesOf({97, 10, 98}), bytesOf({97, 13, 10, 98})},
        {"LF CR is two breaks", bytesOf({97, 10, 13, 98}), bytesOf({97, 13, 10, 13, 10, 98})},
        {"CR CR LF", bytesOf({97, 13, 13, 10, 98}), bytesOf({97, 13, 10, 13, 10, 98})},
        {"CR at the end", bytesOf({97, 13}), bytesOf({97, 13, 10})},
        {"CR LF kept", "Hello\r\nWorld", "Hello\r\nWorld"},
        {"LF first", "\nx", "\r\nx"},
        {"only CRs", "\r\r\r", "\r\n\r\n\r\n"},
        {"only LFs", "\n\n", "\r\n\r\n"},
        {"CR LF at the end", "a\r\n", "a\r\n"},
        {"zero bytes copied", bytesOf({0, 10, 0, 13}), bytesOf({0, 13, 10, 0, 13, 10})},
        {"high bytes copied", bytesOf({0x8D, 0x0A, 0xFF}), bytesOf({0x8D, 13, 10, 0xFF})},
    };
    for (const BreakCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NormalizeLineBreaks(c.input), c.expected);
        EXPECT_EQ(NormalizeLineBreaks(c.input.data(), c.input.size()), c.expected);
    }
}

// Verify normalizing twice changes nothing the second time (loading the same file twice).
TEST(NormalizeLineBreaks, Idempotent)
{
    ByteString mixed;
    for (int i = 0; i < 5000; ++i)
        mixed += (i % 3 == 0) ? "a\r" : (i % 3 == 1) ? "\nb" : "\r\n";
    ByteString once = NormalizeLineBreaks(mixed);
    EXPECT_EQ(NormalizeLineBreaks(once), once);
}

TEST(CutAtFirstZero, KeepsBytesBeforeIt)
{
    EXPECT_EQ(cutAtFirstZero(bytesOf({72, 105, 0, 33})), "Hi");
    EXPECT_EQ(cutAtFirstZero(bytesOf({0, 1})), "");
    EXPECT_EQ(cutAtFirstZero("no zero"), "no zero");
}

// Verify a file's bytes arrive whole and unchanged except for line breaks: byte-order
// marks, 16-bit text and zero bytes are not interpreted.
TEST(ReadMessageFile, FileContents)
{
    struct Row {
        const char *name;
        ByteString content;
        ByteString message; // after cutting at the first zero byte
    };
    const std::vector<Row> rows = {
        {"CR LF", "Hello\r\nWorld", "Hello\r\nWorld"},
        {"LF alone", "Hello\nWorld", "Hello\r\nWorld"},
        {"CR alone", "Hello\rWorld", "Hello\r\nWorld"},
        {"break at the end", "Hello\r\n", "Hello\r\n"},
        {"empty file", "", ""},
        {"UTF-8 mark", bytesOf({239, 187, 191, 65}), bytesOf({239, 187, 191, 65})},
        {"UTF-16 text", bytesOf({255, 254, 72, 0, 105, 0}), bytesOf({255, 254, 72})},
        {"zero as sixth byte", bytesOf({65, 10, 66, 67, 68, 0, 69}), bytesOf({65, 13, 10, 66, 67, 68})},
    };
    test::TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = dir.file("message.txt");
        test::writeFile(path, std::vector<std::uint8_t>(row.content.begin(), row.content.end()));
        EXPECT_EQ(cutAtFirstZero(readMessageFile(path)), row.message);
    }
}

// Verify a message file is read whole even when it is larger than any read buffer.
TEST(ReadMessageFile, LargeFile)
{
    test::TempDir dir;
    std::vector<std::uint8_t> content(3 * 1024 * 1024 + 7);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = std::uint8_t(i % 200 + 20);
    content.back() = '\n';
    test::writeFile(dir.file("big.txt"), content);
    ByteString message = readMessageFile(dir.file("big.txt"));
    ASSERT_EQ(message.size(), content.size() + 1);
    EXPECT_EQ(message.compare(0, content.size() - 1, reinterpret_cast<const char *>(content.data()),
                              content.size() - 1),
              0);
    EXPECT_EQ(message.substr(message.size() - 2), "\r\n");
}

TEST(ReadMessageFile, MissingFile)
{
    test::TempDir dir;
    std::string path = dir.file("absent.txt");
    try {
        readMessageFile(path);
        FAIL() << "no error";
    } catch (const PictureError &e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
    }
}

std::string writeMessage(test::TempDir &dir, const ByteString &content)
{
    const std::string path = dir.file("message.txt");
    test::writeFile(path, std::vector<std::uint8_t>(content.begin(), content.end()));
    return path;
}

// Verify the limit: a text up to the limit comes whole, a longer one is marked too long
// and holds one byte more than the limit; line breaks count as the two bytes they
// become; a zero byte ends the text wherever it lies.
TEST(ReadMessageFile, StopsOneBytePastTheLimit)
{
    struct Row {
        const char *name;
        ByteString content;
        std::size_t limit;
        ByteString text;
        bool endedAtZero;
        bool tooLong;
    };
    const std::vector<Row> rows = {
        {"fills the limit", "abcd", 4, "abcd", false, false},
        {"one byte more", "abcde", 4, "abcde", false, true},
        {"far more", std::string(1000, 'x'), 4, "xxxxx", false, true},
        {"LF made CR LF passes the limit", "abc\n", 4, "abc\r\n", false, true},
        {"CR LF at the limit", "ab\r\n", 4, "ab\r\n", false, false},
        {"lone CR at the end of the limit", "abc\rd", 4, "abc\r\n", false, true},
        {"zero before the limit", bytesOf({97, 98, 0, 99, 100, 101, 102}), 4, "ab", true, false},
        {"zero right after the limit", bytesOf({97, 98, 99, 100, 0}), 4, "abcd", true, false},
        {"zero after a longer text", bytesOf({97, 98, 99, 100, 101, 0}), 4, "abcde", false, true},
        {"zero first", bytesOf({0, 97}), 4, "", true, false},
        {"empty file, no room", "", 0, "", false, false},
        {"one byte, no room", "a", 0, "a", false, true},
    };
    test::TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const MessageRead read = readMessageFile(writeMessage(dir, row.content), row.limit);
        EXPECT_EQ(read.text, row.text);
        EXPECT_EQ(read.endedAtZero, row.endedAtZero);
        EXPECT_EQ(read.tooLong, row.tooLong);
    }
}

// Verify the text made as the file arrives in pieces equals the file normalized whole
// (NormalizeLineBreaks) cut at the limit, also where a CR ends one read and its LF
// starts the next.
TEST(ReadMessageFile, PieceByPieceEqualsTheWholeFileNormalized)
{
    ByteString content;
    unsigned state = 7;
    while (content.size() < 300000) {
        state = state * 1103515245u + 12345u;
        const unsigned pick = (state >> 16) % 8;
        content.push_back(pick == 0 ? '\r' : pick == 1 ? '\n' : char('a' + pick));
    }
    for (std::size_t at : {std::size_t(65535), std::size_t(131071), std::size_t(196607)}) {
        content[at] = '\r';
        content[at + 1] = '\n';
    }
    content[262143] = '\r';
    content[262144] = 'z';
    const ByteString whole = NormalizeLineBreaks(content);
    test::TempDir dir;
    const std::string path = writeMessage(dir, content);
    EXPECT_EQ(readMessageFile(path), whole);
    for (std::size_t limit : {std::size_t(65536), std::size_t(100000), whole.size() - 1, whole.size()}) {
        SCOPED_TRACE(limit);
        const MessageRead read = readMessageFile(path, limit);
        EXPECT_EQ(read.tooLong, limit < whole.size());
        EXPECT_EQ(read.text, whole.substr(0, limit + 1));
    }
}

// Verify a pipe is read no further than one byte past the limit: the rest stays in it.
TEST(ReadMessageFile, LeavesWhatFollowsInAPipe)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string content(1000, 'x');
    ASSERT_EQ(::write(fds[1], content.data(), content.size()), ssize_t(content.size()));
    ::close(fds[1]);
    const MessageRead read = readMessageFile("/proc/self/fd/" + std::to_string(fds[0]), 10);
    EXPECT_TRUE(read.tooLong);
    EXPECT_EQ(read.text, std::string(11, 'x'));
    char rest[2000];
    ssize_t left = 0, n;
    while ((n = ::read(fds[0], rest, sizeof rest)) > 0)
        left += n;
    ::close(fds[0]);
    EXPECT_EQ(left, ssize_t(content.size() - 11));
}

// Verify a device that never ends gives its text at once: /dev/zero is an empty message.
TEST(ReadMessageFile, DeviceOfZeroBytesIsAnEmptyMessage)
{
    const MessageRead read = readMessageFile("/dev/zero", std::size_t(16) << 20);
    EXPECT_EQ(read.text, "");
    EXPECT_TRUE(read.endedAtZero);
    EXPECT_FALSE(read.tooLong);
    EXPECT_EQ(readMessageFile("/dev/zero"), "");
}

// Verify every byte 1..255 maps to one character and back unchanged, so extracted bytes
// survive a trip through the message area.
TEST(Windows1252, EveryByteRoundTrips)
{
    ByteString all;
    for (int b = 1; b < 256; ++b)
        all.push_back(char(b));
    QString text = fromWindows1252(all);
    ASSERT_EQ(text.size(), 255);
    EXPECT_EQ(toWindows1252(text), all);
}

TEST(Windows1252, CharacterTable)
{
    struct Row {
        int byte;
        char16_t character;
    };
    const Row rows[] = {
        {0x41, u'A'},    {0x0D, 0x000D},  {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
        {0x90, 0x0090},  {0x9D, 0x009D},  {0x92, 0x2019}, {0x99, 0x2122}, {0x9F, 0x0178}, {0xA0, 0x00A0},
        {0xE9, 0x00E9},  {0xFF, 0x00FF},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.byte);
        QString decoded = fromWindows1252(ByteString(1, char(row.byte)));
        ASSERT_EQ(decoded.size(), 1);
        EXPECT_EQ(decoded.at(0).unicode(), row.character);
        EXPECT_EQ(toWindows1252(QString(QChar(row.character))), ByteString(1, char(row.byte)));
    }
}

// Verify characters the code page lacks become one '?' each, a surrogate pair included.
TEST(Windows1252, OutsideCharactersBecomeQuestionMarks)
{
    QString text = QString::fromUtf8("a\u0100b\u4E2Dc") + QString::fromUcs4(U"\U0001F600") + "d"
        + QChar(0x0080) + QChar(0xD800) + "e";
    EXPECT_EQ(toWindows1252(text), "a?b?c?d??e");
}
