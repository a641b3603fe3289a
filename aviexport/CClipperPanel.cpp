#include "aviexport/CClipperPanel.h"

#include <QString>

#include "aviexport/CAviConvertDlg.h"
#include "ui/CommonDialogs.h"
#include "ui/MessageBox.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSkinButton.h"

CClipperPanel::CClipperPanel(QWidget* parent, std::string installPath)
    : CDvrPManager(parent, std::move(installPath), kIdClipperVolume)
{
    setObjectName(QStringLiteral("CClipperPanel"));
    addItem(kIdStartText, new CLedStatic(this));
    addItem(kIdEndText, new CLedStatic(this));
    addItem(kIdMark, new CSkinButton(this, CSkinButton::Kind::CheckBox));
    addItem(kIdExport, new CSkinButton(this));
    setItemText(kIdMark, QStringLiteral("Select Start End"));
    for (int id = kIdChannelFirst; id < kIdChannelFirst + kChannels; ++id)
        if (auto* b = itemAs<CSkinButton>(id))
            b->setCheckable(true);
    onCommand(kIdMark, [this] { OnSelectStartEnd(); });
    onCommand(kIdExport, [this] { OnExportAvi(); });
    // Each replaces the base panel's handler of the same button.
    for (int id = kIdChannelFirst; id < kIdChannelFirst + kChannels; ++id)
        onCommand(id, [this, id] { OnChannelButton(id); });
    ClearMarks();
}

CClipperPanel::~CClipperPanel() = default;

bool CClipperPanel::CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host)
{
    if (!CDvrPManager::CreatePanel(x, y, width, height, parent, host))
        return false;
    for (int ch = 0; ch < kChannels; ++ch) {
        ApplySkinItem(kItemChannelFirst + ch, item(kIdChannelFirst + ch));
        showItem(kIdChannelFirst + ch, true);
    }
    ApplySkinItem(kItemStartText, item(kIdStartText));
    ApplySkinItem(kItemEndText, item(kIdEndText));
    ApplySkinItem(kItemMark, item(kIdMark));
    ApplySkinItem(kItemExport, item(kIdExport));
    // No stepping back in this program.
    if (QWidget* previous = item(kIdPrevFrame))
        previous->setEnabled(false);
    return true;
}

bool CClipperPanel::ChannelChosen(int channel) const { return isChecked(kIdChannelFirst + channel); }

void CClipperPanel::Message(const char* text)
{
    ui::messageBox(QString::fromLatin1(text), QStringLiteral("Clipper"));
}

AviMarkSource CClipperPanel::MarkSource()
{
    AviMarkSource source;
    source.player = GetPlayBackManager();
    source.hour = m_stLoaded;
    for (int ch = 0; ch < kChannels; ++ch)
        source.secondTable[ch] = m_play.ch[ch].secondTable;
    return source;
}

void CClipperPanel::ClearMarks()
{
    m_marks.Clear();
    setChecked(kIdMark, false);
    setItemText(kIdStartText, QStringLiteral("0"));
    setItemText(kIdEndText, QStringLiteral("0"));
}

void CClipperPanel::ShowMarks()
{
    char text[16];
    FormatAviMark(text, sizeof(text), m_marks.m_stAviStart);
    setItemText(kIdStartText, QString::fromLatin1(text));
    if (m_marks.Complete()) {
        FormatAviMark(text, sizeof(text), m_marks.m_stAviEnd);
        setItemText(kIdEndText, QString::fromLatin1(text));
    } else {
        setItemText(kIdEndText, QString());
    }
}

void CClipperPanel::OnChannelButton(int id)
{
    // The channel buttons work as check boxes; while a start is marked a
    // press is undone, so the choice stays as it was when it was marked.
    if (!m_marks.ButtonDown())
        setChecked(id, !isChecked(id));
}

void CClipperPanel::OnSelectStartEnd()
{
    if (m_bBusy || !m_bDataLoaded) {
        setChecked(kIdMark, m_marks.ButtonDown());
        return;
    }
    bool buttons[kAviChannels];
    for (int ch = 0; ch < kChannels; ++ch)
        buttons[ch] = ChannelChosen(ch);
    const int second = m_play.currentSecond.load();
    switch (m_marks.Press(buttons, second, MarkSource(), m_avi)) {
    case AviMarks::Step::NoChannel:
        Message(kAviMsgNoChannel);
        break;
    case AviMarks::Step::EndNotAfterStart:
        Message(kAviMsgEndBeforeStart);
        setItemText(kIdStartText, QString());
        break;
    case AviMarks::Step::StartMarked:
    case AviMarks::Step::EndMarked: ShowMarks(); break;
    }
    setChecked(kIdMark, m_marks.ButtonDown());
}

void CClipperPanel::OnExportAvi()
{
    if (m_bBusy || !m_bDataLoaded)
        return;
    bool buttons[kAviChannels];
    for (int ch = 0; ch < kChannels; ++ch)
        buttons[ch] = ChannelChosen(ch);
    int count = 0;
    if (const char* refusal = m_marks.PrepareExport(buttons, MarkSource(), m_avi, &count)) {
        Message(refusal);
        return;
    }
    const auto folder = ui::commonDialogs().browseFolder(this, {QStringLiteral("Please Select Folder"), {}});
    if (!folder || folder->isEmpty())
        return;
    m_avi.m_strAviFolder = folder->toStdString();
    if (m_avi.m_strAviFolder.back() != '/')
        m_avi.m_strAviFolder += '/';
    m_avi.m_pPlayBackManager = GetPlayBackManager();

    if (m_stopPlay)
        m_stopPlay();
    else
        command(kIdStop);
    std::vector<std::string> failed;
    {
        CAviConvertDlg dialog(this, &m_avi);
        dialog.m_nChannelCount = count;
        if (m_onConvertDialog) {
            dialog.OnInitDialog();
            m_onConvertDialog(dialog);
        } else {
            dialog.Run();
        }
        failed = dialog.m_failedFiles;
    }
    if (m_startPlay)
        m_startPlay();
    else
        command(kIdPlay);
    if (failed.empty()) {
        Message(kAviMsgEnd);
        return;
    }
    // Not every file was written: the files that failed, by name.
    std::string text = "Avi Converting Failed:";
    for (const std::string& name : failed)
        text += "\n" + name;
    ui::messageBox(QString::fromStdString(text), QStringLiteral("Clipper"));
}
