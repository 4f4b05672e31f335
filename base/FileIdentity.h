#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamvid {

// The name of the file a name finally refers to: symbolic links followed one by one,
// a relative link taken from the link's own folder. A dangling link gives the name it
// points to, which does not exist; a loop (more than 40 links) raises
// "Cannot create file %s".
std::string followLinks(const std::string &fileName);

// The file behind a name, links followed; none when it does not exist.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;
    bool operator==(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
};
std::optional<FileIdentity> fileIdentity(const std::string &fileName);
std::optional<FileIdentity> descriptorIdentity(int fd);

// The descriptor of this process a name stands for (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, or a link to one of them), found
// by the folder the name's links lead to; none for any other name. Such a name is
// written as "-" is, into the descriptor itself: opening it would follow the
// descriptor's link to its file and replace the file, where the descriptor may append
// or sit at an offset.
std::optional<int> descriptorNamed(const std::string &fileName);

} // namespace tamvid
