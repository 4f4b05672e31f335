#include "QtUserInterface.h"

#include "FileDialog.h"
#include "MessageBox.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace tamvid {

QtUserInterface::QtUserInterface(QString applicationTitle) : m_title(std::move(applicationTitle)) {}

QtUserInterface::~QtUserInterface() = default;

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
    std::unique_ptr<QFileDialog> &slot = m_fileDialogs[&dialog];
    if (!slot) {
        slot = std::make_unique<QFileDialog>(QApplication::activeWindow());
        slot->setOption(QFileDialog::DontUseNativeDialog);
        slot->setOption(QFileDialog::DontConfirmOverwrite, !dialog.overwritePrompt());
        slot->setAcceptMode(dialog.kind() == TFileDialog::Kind::Save ? QFileDialog::AcceptSave
                                                                      : QFileDialog::AcceptOpen);
        // Neither the open nor the save dialogs require the file to exist: the action's
        // load then fails with its own text.
        slot->setFileMode(QFileDialog::AnyFile);
        slot->setDefaultSuffix(suffixOfDefaultExtension(dialog.defaultExtension()));
        QStringList filters;
        QStringList suffixes;
        for (const FilterEntry &entry : parseFilterList(dialog.filter())) {
            filters.append(qtNameFilter(entry));
            suffixes.append(entry.patterns.isEmpty() ? QString() : suffixOfDefaultExtension(entry.patterns.first()));
        }
        slot->setNameFilters(filters);
        // A name typed without extension in the save dialog gets the selected entry's
        // (the PNG entry's file is a .png).
        if (dialog.kind() == TFileDialog::Kind::Save && filters.size() > 1) {
            QFileDialog *fileDialog = slot.get();
            QObject::connect(fileDialog, &QFileDialog::filterSelected, fileDialog,
                             [fileDialog, filters, suffixes](const QString &filter) {
                                 const qsizetype index = filters.indexOf(filter);
                                 if (index >= 0 && !suffixes[index].isEmpty())
                                     fileDialog->setDefaultSuffix(suffixes[index]);
                             });
        }
    }
    QFileDialog &fileDialog = *slot;
    fileDialog.setWindowTitle(dialog.Title);
    const QStringList filters = fileDialog.nameFilters();
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size()) {
        fileDialog.selectNameFilter(filters[dialog.FilterIndex - 1]);
        // Selecting in code does not tell the dialog's own handlers: the suffix follows.
        emit fileDialog.filterSelected(filters[dialog.FilterIndex - 1]);
    }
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
