// A message encrypted before it is hidden, the way to keep it from someone who has the
// original: gpg's armored output piped into hide, and reveal piped into gpg --decrypt.

#include "CliRunner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

namespace tamvid::test {
namespace {

std::uint32_t gradient(int x, int y)
{
    return std::uint32_t((x * 37 + y * 11) & 0xFF) | (std::uint32_t((x * 5 + y * 71) & 0xFF) << 8)
        | (std::uint32_t((x * 13) & 0xFF) << 16);
}

// A word of a shell command line.
std::string quoted(const std::string &word)
{
    std::string result = "'";
    for (char c : word)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs a bash script; its exit status, or -1.
int runBash(const std::string &script)
{
    const int status = std::system(("bash -c " + quoted(script)).c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Verify the encrypted pipe the README shows: gpg --symmetric --armor (batch mode, the
// passphrase from a file) into "hide ORIGINAL - TARGET", then reveal into gpg --decrypt,
// gives back the text; the wrong passphrase gives nothing. gpg keeps its state in the
// test's folder and its agent is stopped afterwards.
TEST(CliEncrypted, GpgSymmetricThroughHideAndReveal)
{
    if (runBash("command -v gpg >/dev/null && command -v gpgconf >/dev/null") != 0)
        GTEST_SKIP() << "gpg is absent (Debian package gnupg): the encrypted pipe is not tried";
    TempDir dir;
    const std::string original = dir.file("original.bmp"), target = dir.file("secret.png");
    writeFile(original, bmp24(128, 64, gradient)); // holds 1024 characters
    const std::string note = "Meet me at the old mill at six.\nBring the map.\n";
    writeFile(dir.file("note.txt"), asBytes(note));
    writeFile(dir.file("passphrase"), asBytes("correct horse battery staple"));
    writeFile(dir.file("wrong"), asBytes("incorrect horse"));
    const std::string home = dir.file("gnupg");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);

    const std::string cli = quoted(TAMVID_CLI_PATH);
    const auto gpg = [&](const char *passphraseFile) {
        return "gpg --batch --quiet --yes --no-symkey-cache --pinentry-mode loopback --passphrase-file "
            + quoted(dir.file(passphraseFile));
    };
    const std::string prologue = "set -o pipefail; export GNUPGHOME=" + quoted(home) + "; ";
    const std::string stopAgent = "; status=$?; gpgconf --kill all; exit $status";
    const int hidden = runBash(prologue + gpg("passphrase") + " --symmetric --armor < " + quoted(dir.file("note.txt"))
                               + " | " + cli + " hide " + quoted(original) + " - " + quoted(target) + stopAgent);
    ASSERT_EQ(hidden, 0);
    // What is hidden is the armored text, not the note.
    const CliResult armored = runCli({"reveal", original, target});
    ASSERT_EQ(armored.status, 0) << armored.err;
    EXPECT_EQ(armored.out.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u) << armored.out;
    EXPECT_EQ(armored.out.find("old mill"), std::string::npos);

    const int revealed = runBash(prologue + cli + " reveal " + quoted(original) + " " + quoted(target) + " | "
                                 + gpg("passphrase") + " --decrypt > " + quoted(dir.file("out.txt")) + stopAgent);
    ASSERT_EQ(revealed, 0);
    EXPECT_EQ(asString(readFile(dir.file("out.txt"))), note);

    const int refused = runBash(prologue + cli + " reveal " + quoted(original) + " " + quoted(target) + " | "
                                + gpg("wrong") + " --decrypt > " + quoted(dir.file("wrong.txt")) + " 2>/dev/null"
                                + stopAgent);
    EXPECT_NE(refused, 0);
    EXPECT_EQ(asString(readFile(dir.file("wrong.txt"))).find("old mill"), std::string::npos);
}

} // namespace
} // namespace tamvid::test
