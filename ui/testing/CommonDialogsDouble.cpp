/*
 * Hands out scripted answers first in, first out, from a separate queue for each kind of dialog,
 * so the order between kinds does not matter. The constructor registers the object and the
 * destructor registers null, so two lifetimes must not overlap: the first to end would leave the
 * other unregistered.
 */
#include "ui/testing/CommonDialogsDouble.h"

#include <utility>

namespace uitest {

CommonDialogsDouble::CommonDialogsDouble() { ui::setCommonDialogs(this); }

CommonDialogsDouble::~CommonDialogsDouble() { ui::setCommonDialogs(nullptr); }

void CommonDialogsDouble::answerSaveFile(const QString& path, int filterIndex)
{
    m_saveAnswers.push_back(ui::SaveFileAnswer{path, filterIndex});
}

// A queued cancel holds its place before later answers, which an empty queue cannot do.
void CommonDialogsDouble::cancelSaveFile() { m_saveAnswers.push_back(std::nullopt); }

void CommonDialogsDouble::answerFolder(const QString& folder) { m_folderAnswers.push_back(folder); }

void CommonDialogsDouble::cancelFolder() { m_folderAnswers.push_back(std::nullopt); }

void CommonDialogsDouble::answerPrintSetup(std::function<bool(QPrinter&)> choose)
{
    m_printAnswers.push_back(std::move(choose));
}

std::optional<ui::SaveFileAnswer> CommonDialogsDouble::saveFile(QWidget*, const ui::SaveFileRequest& request)
{
    saveRequests.push_back(request);
    if (m_saveAnswers.empty())
        return std::nullopt;
    auto answer = std::move(m_saveAnswers.front());
    m_saveAnswers.pop_front();
    return answer;
}

std::optional<QString> CommonDialogsDouble::browseFolder(QWidget*, const ui::FolderRequest& request)
{
    folderRequests.push_back(request);
    if (m_folderAnswers.empty())
        return std::nullopt;
    auto answer = std::move(m_folderAnswers.front());
    m_folderAnswers.pop_front();
    return answer;
}

bool CommonDialogsDouble::printSetup(QWidget*, QPrinter& printer)
{
    ++printSetupCount;
    if (m_printAnswers.empty())
        return false;
    auto choose = std::move(m_printAnswers.front());
    m_printAnswers.pop_front();
    // An empty function counts as a cancel, since calling it would throw.
    return choose && choose(printer);
}

} // namespace uitest
