#include "app/QtUserInterface.h"

#include "app/FileDialog.h"
#include "app/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>

namespace tamvid {

void keepNoSettings()
{
    // A folder below /dev/null can be neither read nor created, so every QSettings of the
    // process finds nothing and its writes fail without a trace.
    const QString nowhere = QStringLiteral("/dev/null/tamvid-keeps-no-settings");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

QtUserInterface::QtUserInterface(QString applicationTitle) : m_title(std::move(applicationTitle))
{
    keepNoSettings();
}

QtUserInterface::~QtUserInterface()
{
    for (auto &[model, slot] : m_fileDialogs)
        delete slot.dialog.data();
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

namespace {

// Opens the dialog in a folder that exists and is no pseudo file system's, with the
// remembered file name in its name field, selected, so that typing replaces it.
void showRememberedName(QFileDialog &fileDialog, const QString &fileName)
{
    QString name;
    if (fileName.isEmpty()) {
        fileDialog.setDirectory(startFolder(fileDialog.directory().absolutePath()));
    } else {
        // A name whose folder has gone (or lies in /proc) keeps its file name in the
        // nearest usable folder.
        const QFileInfo info(fileName);
        fileDialog.setDirectory(startFolder(info.absolutePath()));
        name = info.fileName();
    }
    if (QLineEdit *nameField = fileDialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        if (!name.isEmpty())
            nameField->setText(name);
        nameField->selectAll();
    } else if (!name.isEmpty()) {
        fileDialog.selectFile(name);
    }
}

} // namespace

std::optional<FileDialogAnswer> QtUserInterface::runFileDialog(const TFileDialog &dialog)
{
    FileDialogSlot &kept = m_fileDialogs[&dialog];
    if (!kept.dialog) {
        kept.dialog = new QFileDialog(QApplication::activeWindow());
        kept.completer = nullptr;
        QFileDialog *created = kept.dialog.data();
        created->setOption(QFileDialog::DontUseNativeDialog);
        created->setOption(QFileDialog::DontConfirmOverwrite, !dialog.overwritePrompt());
        created->setAcceptMode(dialog.kind() == TFileDialog::Kind::Save ? QFileDialog::AcceptSave
                                                                         : QFileDialog::AcceptOpen);
        // Neither the open nor the save dialogs require the file to exist: the action's
        // load then fails with its own text.
        created->setFileMode(QFileDialog::AnyFile);
        created->setDefaultSuffix(suffixOfDefaultExtension(dialog.defaultExtension()));
        QStringList filters;
        QStringList suffixes;
        for (const FilterEntry &entry : parseFilterList(dialog.filter())) {
            filters.append(qtNameFilter(entry));
            suffixes.append(entry.patterns.isEmpty() ? QString() : suffixOfDefaultExtension(entry.patterns.first()));
        }
        created->setNameFilters(filters);
        // Access keys for the name field and the filter list, as the platform's own
        // dialogs have them: Alt+N and Alt+T.
        created->setLabelText(QFileDialog::FileName, QStringLiteral("File &name:"));
        created->setLabelText(QFileDialog::FileType, QStringLiteral("Files of &type:"));
        QLabel *typeLabel = created->findChild<QLabel *>(QStringLiteral("fileTypeLabel"));
        if (QComboBox *typeList = created->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")); typeLabel && typeList)
            typeLabel->setBuddy(typeList);
        // A name typed without extension in the save dialog gets the selected entry's
        // (the PNG entry's file is a .png).
        if (dialog.kind() == TFileDialog::Kind::Save && filters.size() > 1) {
            QObject::connect(created, &QFileDialog::filterSelected, created,
                             [created, filters, suffixes](const QString &filter) {
                                 const qsizetype index = filters.indexOf(filter);
                                 if (index >= 0 && !suffixes[index].isEmpty())
                                     created->setDefaultSuffix(suffixes[index]);
                             });
        }
    }
    QFileDialog &fileDialog = *kept.dialog;
    fileDialog.setWindowTitle(dialog.Title);
    const QStringList filters = fileDialog.nameFilters();
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size()) {
        fileDialog.selectNameFilter(filters[dialog.FilterIndex - 1]);
        // Selecting in code does not tell the dialog's own handlers: the suffix follows.
        emit fileDialog.filterSelected(filters[dialog.FilterIndex - 1]);
    }
    showRememberedName(fileDialog, dialog.FileName());

    // The name field completes typed paths while the dialog shows, and only then: its
    // completer comes back for the showing and goes when the dialog finishes. A
    // completer left on the field of a hidden dialog shows its popup over the window
    // when the folder of a path typed before Return finishes loading, and the popup
    // takes the next key press or click.
    QLineEdit *nameField = fileDialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (nameField && kept.completer)
        nameField->setCompleter(kept.completer);
    const int result = fileDialog.exec();
    if (nameField) {
        kept.completer = nameField->completer();
        nameField->setCompleter(nullptr);
    }
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = fileDialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    const int index = int(filters.indexOf(fileDialog.selectedNameFilter()));
    return FileDialogAnswer{files.first(), index >= 0 ? index + 1 : 1};
}

} // namespace tamvid
