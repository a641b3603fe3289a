#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "ui/CommonDialogs.h"

namespace uitest {

// Answers the common dialogs for a test, in place of the operator: installed
// while it lives. Each dialog takes the next queued answer; with none queued
// it is cancelled. Every request is kept for the test to look at.
class CommonDialogsDouble : public ui::CommonDialogs {
public:
    CommonDialogsDouble();
    ~CommonDialogsDouble() override;
    CommonDialogsDouble(const CommonDialogsDouble&) = delete;
    CommonDialogsDouble& operator=(const CommonDialogsDouble&) = delete;

    // The operator types `path` and picks filter `filterIndex` (1 the first).
    void answerSaveFile(const QString& path, int filterIndex = 1);
    void cancelSaveFile();
    void answerFolder(const QString& folder);
    void cancelFolder();
    // The operator's choice in the print set-up, made on the printer the
    // dialog was given (page size, orientation, printer name); false cancels.
    void answerPrintSetup(std::function<bool(QPrinter&)> choose);

    std::optional<ui::SaveFileAnswer> saveFile(QWidget* parent, const ui::SaveFileRequest& request) override;
    std::optional<QString> browseFolder(QWidget* parent, const ui::FolderRequest& request) override;
    bool printSetup(QWidget* parent, QPrinter& printer) override;

    std::vector<ui::SaveFileRequest> saveRequests;
    std::vector<ui::FolderRequest> folderRequests;
    int printSetupCount = 0;

private:
    std::deque<std::optional<ui::SaveFileAnswer>> m_saveAnswers;
    std::deque<std::optional<QString>> m_folderAnswers;
    std::deque<std::function<bool(QPrinter&)>> m_printAnswers;
};

} // namespace uitest
