/*
 * Cuts the program's path at its last slash: the title comes from the part after it, the folder is
 * the part up to it.
 */
#include "app/AppTitle.h"

namespace tamvid {

namespace {
constexpr qsizetype kMaxTitleLength = 255;
}

QString applicationTitle(const QString &programFilePath)
{
    QString name = programFilePath.mid(programFilePath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    name.truncate(kMaxTitleLength);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString folderWithSeparator(const QString &programFilePath)
{
    // Without a slash, -1 + 1 asks for zero characters.
    return programFilePath.left(programFilePath.lastIndexOf(u'/') + 1);
}

} // namespace tamvid
