/*
 * Turns filter lists into Qt name filters, picks a folder in which a file dialog can start, and
 * remembers the last accepted answer. startFolder tries the wanted folder, then home, and puts
 * both through the same usability check before it settles for "/". Execute hands the dialog object
 * itself to the UserInterface and stores the answer that comes back.
 */
#include "app/FileDialog.h"

#include "app/UserInterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/vfs.h>

namespace tamvid {

QList<FilterEntry> parseFilterList(const QString &filterList)
{
    QList<FilterEntry> entries;
    const QStringList parts = filterList.split(u'|');
    // Steps by pairs: "A|*.a;*.b|B" splits into three parts, gives one entry with two patterns and
    // stops before the unpaired B.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries.append({parts[i], parts[i + 1].split(u';', Qt::SkipEmptyParts)});
    return entries;
}

QString qtNameFilter(const FilterEntry &entry)
{
    const QString patterns = entry.patterns.join(u' ');
    const QString shown = QStringLiteral(" (") + patterns + u')';
    if (entry.text.endsWith(shown))
        return entry.text;
    QString text = entry.text;
    // Replaces a closing parenthesis group that differs from the patterns: "Images (*.bmp)" with
    // *.bmp and *.jpg becomes "Images (*.bmp *.jpg)".
    const qsizetype open = text.lastIndexOf(u" (");
    if (open >= 0 && text.endsWith(u')'))
        text.truncate(open);
    return text + shown;
}

QString suffixOfDefaultExtension(const QString &defaultExtension)
{
    QString suffix = defaultExtension;
    while (suffix.startsWith(u'*') || suffix.startsWith(u'.'))
        suffix.remove(0, 1);
    return suffix;
}

namespace {

bool isAtOrBelow(const QString &path, const QString &folder)
{
    // The added slash keeps a sibling such as "/process" from counting as below "/proc".
    return path == folder || path.startsWith(folder + u'/');
}

// statfs's f_type of the kernel's own file systems (linux/magic.h).
bool isPseudoFileSystemType(long type)
{
    // Compared as unsigned, so that 0xcafe4a11 still matches where long has 32 bits and the value
    // reads as negative.
    static const unsigned long kTypes[] = {
        0x9fa0,     // proc
        0x62656572, // sysfs
        0x1cd1,     // devpts
        0x64626720, // debugfs
        0x74726163, // tracefs
        0x27e0eb,   // cgroup
        0x63677270, // cgroup2
        0x73636673, // securityfs
        0xcafe4a11, // bpf
        0x6165676c, // pstore
        0x62656570, // configfs
        0xde5e81e4, // efivarfs
    };
    for (unsigned long known : kTypes)
        if (static_cast<unsigned long>(type) == known)
            return true;
    return false;
}

bool isUsableStartFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isExecutable() && !isPseudoFileSystemFolder(folder);
}

} // namespace

bool isPseudoFileSystemFolder(const QString &folder)
{
    // Resolving symbolic links first catches a link that leads into /proc. The result is empty for
    // a path that does not exist, hence the fallback.
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QDir(folder).absolutePath());
    if (isAtOrBelow(path, QStringLiteral("/proc")) || isAtOrBelow(path, QStringLiteral("/sys")))
        return true;
    if (isAtOrBelow(path, QStringLiteral("/dev")) && !isAtOrBelow(path, QStringLiteral("/dev/shm")))
        return true;
    struct statfs fs {};
    return statfs(QFile::encodeName(path).constData(), &fs) == 0 && isPseudoFileSystemType(long(fs.f_type));
}

QString startFolder(const QString &wanted)
{
    if (!wanted.isEmpty()) {
        QString folder = QDir::cleanPath(QDir(wanted).absolutePath());
        // The nearest folder that still exists: a removed folder's parent, and so on.
        while (!QFileInfo(folder).isDir()) {
            const QString parent = QFileInfo(folder).path();
            // The parent of "/" is "/" itself, so this ends the climb at the root.
            if (parent == folder)
                break;
            folder = parent;
        }
        // An existing but unusable folder is not climbed out of; the home folder is tried next.
        if (isUsableStartFolder(folder))
            return folder;
    }
    const QString home = QDir::homePath();
    if (isUsableStartFolder(home))
        return QDir::cleanPath(home);
    return QStringLiteral("/");
}

TFileDialog::TFileDialog(UserInterface &ui, Kind kind, QString filter, QString defaultExtension)
    : m_ui(ui), m_kind(kind), m_filter(std::move(filter)), m_defaultExtension(std::move(defaultExtension))
{
}

bool TFileDialog::Execute()
{
    std::optional<FileDialogAnswer> answer = m_ui.runFileDialog(*this);
    if (!answer)
        return false;
    m_fileName = answer->fileName;
    FilterIndex = answer->filterIndex;
    return true;
}

} // namespace tamvid
