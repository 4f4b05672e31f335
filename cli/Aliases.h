#pragma once

// Outputs that are one of the command's own inputs, or one another, refused before
// anything is read or written.

#include <optional>
#include <string>
#include <vector>

namespace tamvid {

// A file a command names, with the part it plays there.
struct NamedFile {
    const char *role;
    std::string name;
};

// An output over the picture the message is hidden in (or decoded from) would destroy
// the only key to the message: that is a failed command (ErrorCode::OutputIsOriginal);
// any other alias is a wrong command line (UsageError).
void refuseAliases(const std::optional<NamedFile> &original, const std::vector<NamedFile> &inputs,
                   const std::vector<NamedFile> &outputs);

} // namespace tamvid
