#pragma once

#include "base/WriterSupport.h"

#include <string>
#include <sys/stat.h>

namespace tamvid {

// How the new bytes take a name's place.
enum class WriteRoadKind {
    NewFile,  // nothing there: a new file, named once it is whole
    Replace,  // a regular file replaced by a new one renamed over it
    InPlace,  // a regular file rewritten in place once the new bytes are whole
    Stream,   // a FIFO, a device or another file that is not regular: written into
};

// What a name holds, opened for writing, and the road its new bytes take.
struct WriteTarget {
    WriteRoadKind road = WriteRoadKind::NewFile;
    OwnedFd file;        // the existing file (Replace, InPlace) or the stream
    OwnedFd folder;      // the folder a new file or a replacement is made in (O_PATH);
                         // for InPlace, where its scratch file goes when the user may write there
    std::string base;    // the target's name in that folder
    struct stat old{};   // the existing file
};

// Opens what the name holds as a shell redirection opens it (O_CREAT without O_TRUNC or
// O_EXCL), links followed by the kernel, so that every rule the kernel applies to such an
// open applies: protected_symlinks, protected_regular, protected_fifos, the user's
// rights. A dangling link is followed by hand, under the protected_symlinks rule, as the
// kernel cannot follow it without creating an empty file. Then the road:
// - nothing there: NewFile in the folder;
// - a FIFO, a device, another file that is not regular: Stream;
// - a regular file: InPlace where a replacement would not be the same file for every
//   name and owner (several hard links, a mount point such as a bind-mounted file, an
//   owner or group the process cannot give a new file, a folder that cannot be found),
//   Replace otherwise.
// Raises "Cannot create file %s" with the system's reason.
WriteTarget openWriteTarget(const std::string &fileName);

} // namespace tamvid
