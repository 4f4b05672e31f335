#include "QtUserInterface.h"

#include "FileDialog.h"
#include "MessageBox.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace tamvid {

QtUserInterface::QtUserInterface(QString applicationTitle) : m_title(std::move(applicationTitle)) {}

QtUserInterface::~QtUserInterface()
{
    for (auto &entry : m_fileDialogs)
        delete entry.second.data();
}

void QtUserInterface::ShowInfoBox(const QString &text)
{
    std::unique_ptr<MessageBox> box(MessageBox::information(m_title, text, QApplication::activeWindow()));
    box->run();
}

int QtUserInterface::AskConfirmation(const QString &text)
{
    std::unique_ptr<MessageBox> box(MessageBox::confirmation(text, QApplication::activeWindow()));
    return box->run();
}

void QtUserInterface::ShowErrorBox(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, m_title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<FileDialogAnswer> QtUserInterface::runFileDialog(const TFileDialog &dialog)
{
    QPointer<QFileDialog> &slot = m_fileDialogs[&dialog];
    if (!slot) {
        slot = new QFileDialog(QApplication::activeWindow());
        slot->setOption(QFileDialog::DontUseNativeDialog);
        slot->setOption(QFileDialog::DontConfirmOverwrite, !dialog.overwritePrompt());
        slot->setAcceptMode(dialog.kind() == TFileDialog::Kind::Save ? QFileDialog::AcceptSave
                                                                      : QFileDialog::AcceptOpen);
        // Neither the open nor the save dialogs require the file to exist: the action's
        // load then fails with its own text.
        slot->setFileMode(QFileDialog::AnyFile);
        slot->setDefaultSuffix(suffixOfDefaultExtension(dialog.defaultExtension()));
        QStringList filters;
        for (const FilterEntry &entry : parseFilterList(dialog.filter()))
            filters.append(qtNameFilter(entry));
        slot->setNameFilters(filters);
    }
    QFileDialog &fileDialog = *slot;
    fileDialog.setWindowTitle(dialog.Title);
    const QStringList filters = fileDialog.nameFilters();
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
        fileDialog.selectNameFilter(filters[dialog.FilterIndex - 1]);
    if (!dialog.FileName().isEmpty())
        fileDialog.selectFile(dialog.FileName());
    if (fileDialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = fileDialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    const int index = int(filters.indexOf(fileDialog.selectedNameFilter()));
    return FileDialogAnswer{files.first(), index >= 0 ? index + 1 : 1};
}

} // namespace tamvid
