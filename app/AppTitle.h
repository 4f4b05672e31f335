#pragma once

#include <QString>

namespace tamvid {

// The application title, fixed once from the program file's own name: the folder cut
// off (everything up to the last "/"), then everything from the first "." on, then
// every character after the first in lower case. At most 255 characters.
QString applicationTitle(const QString &programFilePath);

// AppPath: the folder part of the executable's full path, up to and including its
// last "/" (empty when the path has none).
QString folderWithSeparator(const QString &programFilePath);

} // namespace tamvid
