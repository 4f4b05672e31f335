// Errors told apart by their code, with their texts unchanged, and the one retry of an
// interrupted system call.

#include "base/AtomicFileWriter.h"
#include "base/Errors.h"
#include "base/FileIO.h"
#include "base/Interrupted.h"
#include "picture/open/TPicture.h"
#include "picture/open/OriginalRoutes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace tamvid;

namespace {

struct Caught {
    ErrorCode code = ErrorCode::Unclassified;
    std::string text;
    std::string detail;
};

Caught caught(const std::function<void()> &f)
{
    try {
        f();
    } catch (const PictureError &e) {
        return {e.code(), e.what(), e.detail()};
    }
    ADD_FAILURE() << "no PictureError";
    return {};
}

// Verify each error that code tells apart carries its code beside the exact designed
// text, whether raised by a helper or by the reader, writer or route that meets it.
TEST(ErrorCodes, CarriedBesideTheDesignedTexts)
{
    test::TempDir dir;
    const std::string missing = dir.file("missing.bmp");
    const std::string noExtension = dir.file("picture");
    const std::string unknown = dir.file("picture.xyz");
    test::writeFile(noExtension, {1, 2, 3});
    test::writeFile(unknown, {1, 2, 3});
    struct Row {
        const char *name;
        std::function<void()> raise;
        ErrorCode code;
        std::string text;
        std::string detail;
    };
    const Row rows[] = {
        {"helper: cannot open", [] { raiseCannotOpenFile("a.bmp", ENOENT); }, ErrorCode::CannotOpenFile,
         "Cannot open file a.bmp", std::strerror(ENOENT)},
        {"helper: cannot open, no reason", [] { raiseCannotOpenFile("a.bmp"); }, ErrorCode::CannotOpenFile,
         "Cannot open file a.bmp", ""},
        {"helper: unknown extension", [] { raiseUnknownExtension("xyz"); }, ErrorCode::UnknownExtension,
         "Unknown picture file extension (.xyz)", ""},
        {"helper: no extension", [] { raiseUnknownExtension(""); }, ErrorCode::NoExtension,
         "Unknown picture file extension (.)", ""},
        {"helper: stream write", [] { raiseStreamWrite(ENOSPC); }, ErrorCode::StreamWrite, "Stream write error",
         std::strerror(ENOSPC)},
        {"plain text", [] { raise("Bitmap image is not valid"); }, ErrorCode::Unclassified, "Bitmap image is not valid",
         ""},
        {"reader: missing file", [&] { readWholeFile(missing); }, ErrorCode::CannotOpenFile, "Cannot open file " + missing,
         std::strerror(ENOENT)},
        {"writer: missing folder", [] { AtomicFileWriter writer("/nonexistent-folder/x.bmp"); },
         ErrorCode::CannotCreateFile, "Cannot create file /nonexistent-folder/x.bmp", std::strerror(ENOENT)},
        {"writer: full device",
         [] {
             AtomicFileWriter writer("/dev/full");
             writer.write("x", 1);
             writer.commit();
         },
         ErrorCode::StreamWrite, "Stream write error", std::strerror(ENOSPC)},
        {"load by extension: none", [&] { TPicture().loadFromFile(noExtension); }, ErrorCode::NoExtension,
         "Unknown picture file extension (.)", ""},
        {"load by extension: unknown", [&] { TPicture().loadFromFile(unknown); }, ErrorCode::UnknownExtension,
         "Unknown picture file extension (.xyz)", ""},
        {"route by content: no signature, no extension",
         [&] {
             TPicture picture;
             openOriginal(picture, OpenRoute::ByContent, noExtension);
         },
         ErrorCode::NoExtension, "Unknown picture file extension (.)", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Caught error = caught(row.raise);
        EXPECT_EQ(error.code, row.code);
        EXPECT_EQ(error.text, row.text);
        EXPECT_EQ(error.detail, row.detail);
    }
}

// Verify the retry runs a call again only while it fails with EINTR, and hands back
// its first other result with errno intact.
TEST(RetryInterrupted, RepeatsOnlyInterruptedCalls)
{
    int calls = 0;
    const auto interruptedTwice = [&]() -> long {
        if (++calls <= 2) {
            errno = EINTR;
            return -1;
        }
        return 7;
    };
    EXPECT_EQ(retryInterrupted(interruptedTwice), 7);
    EXPECT_EQ(calls, 3);

    calls = 0;
    const auto refused = [&]() -> long {
        ++calls;
        errno = EAGAIN;
        return -1;
    };
    EXPECT_EQ(retryInterrupted(refused), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(calls, 1);
}

void ignoreSignal(int) {}

// Verify a read that a signal interrupts (a handler installed without SA_RESTART, as a
// program's own handlers may be) still gets every byte of a pipe.
TEST(RetryInterrupted, PipeReadSurvivesASignal)
{
    struct sigaction action = {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the blocked read fails with EINTR
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ::pthread_kill(reader, SIGUSR1);
        }
        const char bytes[] = "after the signals";
        EXPECT_EQ(::write(fds[1], bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
        ::close(fds[1]);
    });
    const FileBytes read = readAll(fds[0]);
    writer.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(read.view().data()), read.size()), "after the signals");
}

} // namespace
