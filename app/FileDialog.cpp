#include "FileDialog.h"

#include "UserInterface.h"

namespace tamvid {

QList<FilterEntry> parseFilterList(const QString &filterList)
{
    QList<FilterEntry> entries;
    const QStringList parts = filterList.split(u'|');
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
