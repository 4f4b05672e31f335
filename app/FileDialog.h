#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tamvid {

class UserInterface;

// One entry of a file dialog's filter list: the shown text and its name patterns.
struct FilterEntry {
    QString text;
    QStringList patterns;
};

// Splits a filter list written as "text|patterns|text|patterns" (patterns separated by
// ";") into its entries; a trailing text without patterns is dropped.
QList<FilterEntry> parseFilterList(const QString &filterList);

// The entry as a QFileDialog name filter, "text (pattern pattern)": Qt lists the files
// of the patterns in the last parentheses, so a text that names fewer patterns than the
// entry has gets them all.
QString qtNameFilter(const FilterEntry &entry);

// "*.bmp" -> "bmp": the suffix a typed name without extension receives.
QString suffixOfDefaultExtension(const QString &defaultExtension);

// True for a folder of a pseudo file system (/proc, /sys, /dev but /dev/shm, or a mount
// of such a system elsewhere): listing it can hang (reading /proc/kmsg blocks) and
// nothing the window opens or saves belongs there.
bool isPseudoFileSystemFolder(const QString &folder);

// The folder a file dialog starts in when it would start in `wanted`: the nearest
// existing folder at or above it, unless that is a pseudo file system's; then the home
// folder, or "/" when the home folder is unusable too.
QString startFolder(const QString &wanted);

// One file dialog of the window (OpenImageDialog, SaveDialog1, OpenFileDialog): its
// fixed settings and its memory of the last accepted file name and filter entry, which
// last as long as the window. Showing goes through the UserInterface.
class TFileDialog {
public:
    enum class Kind { Open, Save };

    TFileDialog(UserInterface &ui, Kind kind, QString filter, QString defaultExtension);

    Kind kind() const { return m_kind; }
    const QString &filter() const { return m_filter; }
    const QString &defaultExtension() const { return m_defaultExtension; }
    // A save dialog asks before an existing file is replaced.
    bool overwritePrompt() const { return m_kind == Kind::Save; }

    // Set by each action just before showing.
    QString Title;
    // The entry selected when the dialog opens; after an accepted showing the entry the
    // user accepted it with. Numbered from 1.
    int FilterIndex = 1;
    // The file name last accepted (empty before the first); the dialog opens with it.
    const QString &FileName() const { return m_fileName; }

    // Shows the dialog: true with FileName and FilterIndex updated when the user
    // accepts, false with the memory unchanged when they cancel.
    bool Execute();

private:
    UserInterface &m_ui;
    Kind m_kind;
    QString m_filter;
    QString m_defaultExtension;
    QString m_fileName;
};

} // namespace tamvid
