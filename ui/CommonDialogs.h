#pragma once
#include <optional>

#include <QString>

class QPrinter;
class QWidget;

// The common dialogs the programs ask the operator through: the save-file
// dialog, the folder browser and the print set-up. One service per process,
// Qt's own dialogs unless a test installs a double that answers instead
// (ui/testing/CommonDialogsDouble.h).
namespace ui {

struct SaveFileRequest {
    QString title;            // empty: the dialog's own
    QString initialPath;      // the suggested name, with its folder
    // The filters in the original's form: "BMP Files (*.bmp)|*.bmp|JPG File(*.jpg)|*.jpg||",
    // pairs of a shown text and its pattern.
    QString filter;
    // ".bmp": added to a name typed without an extension while the first
    // filter is chosen; with another filter of one pattern "*.ext", its "ext".
    QString defaultExtension;
    bool overwritePrompt = true;
};

struct SaveFileAnswer {
    QString path;
    int filterIndex = 1; // the chosen filter, 1 for the first, as the original counted
};

struct FolderRequest {
    QString title;
    QString startFolder;
};

class CommonDialogs {
public:
    virtual ~CommonDialogs() = default;

    // The chosen file and filter; nothing when the operator cancels.
    virtual std::optional<SaveFileAnswer> saveFile(QWidget* parent, const SaveFileRequest& request);
    // The chosen folder; nothing when the operator cancels.
    virtual std::optional<QString> browseFolder(QWidget* parent, const FolderRequest& request);
    // The print set-up on `printer` (printer, paper, orientation; no page
    // range, selection or print to file). True when the operator accepted it;
    // `printer` then holds the choice.
    virtual bool printSetup(QWidget* parent, QPrinter& printer);
};

// The installed service (Qt's dialogs when none is installed).
CommonDialogs& commonDialogs();
// Installs `dialogs` for the whole process (nullptr: Qt's dialogs again). The
// caller keeps ownership. GUI thread only.
void setCommonDialogs(CommonDialogs* dialogs);

// The filter text in Qt's form ("BMP Files (*.bmp);;JPG File(*.jpg)") of one in
// the original's form.
QString qtNameFilters(const QString& filter);

} // namespace ui
