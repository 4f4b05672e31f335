#include "cli/Aliases.h"

#include "cli/Arguments.h"
#include "base/AtomicFileWriter.h"
#include "base/Errors.h"

#include <unistd.h>

namespace tamvid {

namespace {

std::string shownName(const NamedFile &file, bool output)
{
    if (file.name == "-")
        return output ? "standard output" : "standard input";
    return file.name;
}

// What two names must not share. An existing file is its device and inode, links
// followed; a file not yet there is the folder it will be made in and its name, so that
// "t.bmp" and "./t.bmp" are one output before either exists. "-" is the file standard
// input or output was opened on. Only a regular file has bytes that writing would
// destroy: a FIFO or device is written into and has nothing to lose.
struct FileKey {
    FileIdentity identity;
    std::string newName;
    bool operator==(const FileKey &other) const { return identity == other.identity && newName == other.newName; }
};

std::optional<FileKey> keyOf(const NamedFile &file, bool output)
{
    std::optional<FileIdentity> identity;
    if (file.name == "-")
        identity = descriptorIdentity(output ? STDOUT_FILENO : STDIN_FILENO);
    else
        identity = fileIdentity(file.name);
    if (identity)
        return identity->regular ? std::optional<FileKey>(FileKey{*identity, {}}) : std::nullopt;
    if (!output || file.name == "-")
        return std::nullopt;
    const std::string final = followLinks(file.name);
    const std::size_t slash = final.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : final.substr(0, slash + 1);
    std::optional<FileIdentity> folderIdentity = fileIdentity(folder);
    if (!folderIdentity)
        return std::nullopt; // the write fails with its own error
    return FileKey{*folderIdentity, slash == std::string::npos ? final : final.substr(slash + 1)};
}

// The refusal of an output over the picture a command reads, which names both: what
// writing there would lose.
std::string overOriginal(const NamedFile &original, const NamedFile &output)
{
    const std::string name = shownName(output, true);
    if (std::string(original.role) == "picture")
        return name + " is the picture decode reads; name another output file";
    if (std::string(output.role) == "output")
        return name + " is the original; writing the message over it would lose the only key to the message";
    return name + " is the original; the message could never be read back";
}

} // namespace

void refuseAliases(const std::optional<NamedFile> &original, const std::vector<NamedFile> &inputs,
                   const std::vector<NamedFile> &outputs)
{
    std::vector<std::optional<FileKey>> outputKeys;
    for (const NamedFile &output : outputs)
        outputKeys.push_back(keyOf(output, true));
    if (original) {
        if (const std::optional<FileKey> key = keyOf(*original, false)) {
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                if (outputKeys[i] == key)
                    raise(ErrorCode::OutputIsOriginal, overOriginal(*original, outputs[i]));
            }
        }
    }
    auto described = [](const NamedFile &file, bool output) {
        return file.name == "-" ? shownName(file, output) : std::string("the ") + file.role + " " + file.name;
    };
    auto refuse = [&](const NamedFile &output, const NamedFile &other, bool otherIsOutput) {
        throw UsageError(described(output, true) + " and " + described(other, otherIsOutput) + " are the same file");
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputKeys[i])
            continue;
        for (const NamedFile &input : inputs) {
            if (keyOf(input, false) == outputKeys[i])
                refuse(outputs[i], input, false);
        }
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputKeys[j] == outputKeys[i])
                refuse(outputs[i], outputs[j], true);
        }
    }
}

} // namespace tamvid
