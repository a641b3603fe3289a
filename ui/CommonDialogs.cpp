/*
 * Asks the operator for a file, a folder or print settings through Qt's dialogs, behind a service
 * object that can be swapped for the whole process. Callers go through commonDialogs(), which
 * picks the installed object or else the built-in one. Filters arrive as text and pattern pairs
 * split by bars and are turned into Qt's form before the save dialog sees them; cancelling comes
 * back as an empty optional or false.
 */
#include "ui/CommonDialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

namespace ui {

namespace {

CommonDialogs& qtDialogs()
{
    static CommonDialogs dialogs;
    return dialogs;
}

// Not owned: an installed object must stay alive until another one, or null, replaces it.
CommonDialogs* g_installed = nullptr;

// The extension of a filter in Qt's form with one pattern "*.ext" ("jpg" of
// "JPG File(*.jpg)"); empty for any other.
QString extensionOfFilter(const QString& filter)
{
    // The last parentheses count, so "Images (old) (*.png)" still gives "png".
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    const QString pattern = filter.mid(open + 1, close - open - 1).trimmed();
    if (!pattern.startsWith(QStringLiteral("*.")))
        return {};
    const QString extension = pattern.mid(2);
    // Turns down wildcards and lists: "*.*" leaves "*", and "*.jpg *.jpeg" leaves a space and
    // more, so both give an empty result.
    for (const QChar c : extension)
        if (!c.isLetterOrNumber())
            return {};
    return extension;
}

} // namespace

QString qtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Takes two parts at a time; a text without a pattern after it is dropped. The closing "||"
    // leaves empty parts, and the first empty text ends the list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        const QString& pattern = parts[i + 1];
        if (text.isEmpty())
            break;
        // Qt reads the patterns from the parentheses of the shown text.
        const QString bracketed = QLatin1Char('(') + pattern + QLatin1Char(')');
        // "JPG File(*.jpg)" already ends with its pattern and stays as it is, while "Bitmaps" with
        // "*.bmp" becomes "Bitmaps (*.bmp)".
        filters << (text.endsWith(bracketed) ? text : text + QLatin1Char(' ') + bracketed);
    }
    return filters.join(QStringLiteral(";;"));
}

std::optional<SaveFileAnswer> CommonDialogs::saveFile(QWidget* parent, const SaveFileRequest& request)
{
    const QString filters = qtNameFilters(request.filter);
    QFileDialog dialog(parent, request.title, request.initialPath, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    QString suffix = request.defaultExtension;
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    // Without a default extension no suffix is set and changing the filter adds none either.
    if (!suffix.isEmpty()) {
        dialog.setDefaultSuffix(suffix);
        // A name typed without an extension takes the chosen filter's.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, suffix](const QString& filter) {
            // With "bmp" as default, choosing "JPG File(*.jpg)" switches the suffix to "jpg"; a
            // filter such as "*.*" brings "bmp" back.
            const QString extension = extensionOfFilter(filter);
            dialog.setDefaultSuffix(extension.isEmpty() ? suffix : extension);
        });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // The position is looked up in the same list the dialog was given, then counted from 1: the
    // second filter gives 2. No match counts as the first.
    const qsizetype index = filters.split(QStringLiteral(";;")).indexOf(dialog.selectedNameFilter());
    return SaveFileAnswer{dialog.selectedFiles().front(), index < 0 ? 1 : static_cast<int>(index) + 1};
}

std::optional<QString> CommonDialogs::browseFolder(QWidget* parent, const FolderRequest& request)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, request.title, request.startFolder,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

bool CommonDialogs::printSetup(QWidget* parent, QPrinter& printer)
{
    // The dialog works directly on the caller's printer, so an accepted choice needs no copying
    // back.
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    return dialog.exec() == QDialog::Accepted;
}

// The pointer is read at each call, so a reference kept from earlier does not follow a later
// installation.
CommonDialogs& commonDialogs() { return g_installed ? *g_installed : qtDialogs(); }

void setCommonDialogs(CommonDialogs* dialogs) { g_installed = dialogs; }

} // namespace ui
