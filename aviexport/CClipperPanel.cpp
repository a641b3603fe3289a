/*
 * Turns the search panel into an export panel by adding mark and export controls and shutting off
 * commands it does not offer. OnSelectStartEnd passes the current second and the chosen channels
 * to m_marks, which fills the ranges in m_avi. OnExportAvi completes those ranges, stops playback,
 * runs the progress dialog over them and starts playback again. An end that cannot be read while
 * playback runs is noted in m_bEndOfSecond and settled by ResolveEndsOfSecond once it has stopped.
 */
#include "aviexport/CClipperPanel.h"

#include <algorithm>
#include <iterator>

#include <QMouseEvent>
#include <QString>
#include <QWheelEvent>

#include "aviexport/CAviConvertDlg.h"
#include "search/panel/CPanelHost.h"
#include "search/panel/CSearchCalendarDlg.h"
#include "store/CPlayBackManager.h"
#include "ui/CommonDialogs.h"
#include "ui/MessageBox.h"
#include "ui/Module.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSkinButton.h"

CClipperPanel::CClipperPanel(QWidget* parent, std::string installPath)
    : CDvrPManager(parent, std::move(installPath), kIdClipperVolume, kClipperItems)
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
    onCommand(kIdImageSave, [this] { OnSaveImage(); });
    // No stepping back, no cover and none of the context menu's commands.
    for (int id : {kIdPrevFrame, kIdCoverOn, kIdCoverOff, kIdMenuPanorama, kIdMenuSaveImage, kIdMenuClearZoom})
        onCommand(id, [] {});
    // Comes last because it writes to the controls added above.
    ClearMarks();
}

// The engine's threads call into the panel: they end while it is still whole.
CClipperPanel::~CClipperPanel() { InitEngine(false); }

bool CClipperPanel::CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host)
{
    // The base creates the panel first; if it fails, none of the export controls are skinned.
    if (!CDvrPManager::CreatePanel(x, y, width, height, parent, host))
        return false;
    // The pictures come from the skin library, as the panel's own did.
    ui::ScopedResourceModule skin(host ? host->GetSkinLibrary() : nullptr);
    for (int ch = 0; ch < kChannels; ++ch) {
        ApplySkinItem(kItemChannelFirst + ch, item(kIdChannelFirst + ch));
        showItem(kIdChannelFirst + ch, true);
    }
    ApplySkinItem(kItemStartText, item(kIdStartText));
    ApplySkinItem(kItemEndText, item(kIdEndText));
    ApplySkinItem(kItemMark, item(kIdMark));
    ApplySkinItem(kItemExport, item(kIdExport));
    // The controls placed here take their places now, as the panel's own did.
    if (m_pLayout)
        m_pLayout->Relayout();
    EnablePreviousFrame(false);
    return true;
}

// The argument is ignored, so whatever state a caller asks for, the button stays disabled.
void CClipperPanel::EnablePreviousFrame(bool) { enableItem(kIdPrevFrame, false); }

// Marks are seconds of the loaded hour and ranges name its files, so neither means anything in
// another hour.
void CClipperPanel::OnHourLoad() { ClearMarks(); }

void CClipperPanel::PrepareCalendar(CSearchCalendarDlg& calendar) { calendar.AllowMdOnly(false); }

void CClipperPanel::mousePressEvent(QMouseEvent* event)
{
    switch (event->button()) {
    case Qt::RightButton:
        // A single right press already runs the double-click action. The middle button is
        // swallowed, and other buttons go to the base.
        OnRightButtonDoubleClick();
        event->accept();
        return;
    case Qt::MiddleButton: event->accept(); return;
    default: CDvrPManager::mousePressEvent(event);
    }
}

// Accepting the event without acting on it keeps the wheel from both the base panel and the parent
// widget.
void CClipperPanel::wheelEvent(QWheelEvent* event) { event->accept(); }

void CClipperPanel::OnSaveImage()
{
    if (m_bBusy)
        return;
    if (!m_bDataLoaded || !AnyChannelPlays() || !GetDisplay()) {
        ui::messageBox(QString::fromUtf8(kClipperNoImageText), QStringLiteral("Clipper"));
        return;
    }
    // Never a panorama here: the selected channel's picture and name.
    CDvrPManager::OnImageSave();
}

bool CClipperPanel::ChannelChosen(int channel) const { return isChecked(kIdChannelFirst + channel); }

void CClipperPanel::Message(const char* text)
{
    ui::messageBox(QString::fromLatin1(text), QStringLiteral("Clipper"));
}

// The result refers to the panel's live tables, and endPoint captures `this`, so it is built anew
// for each call and must not be kept beyond it.
AviMarkSource CClipperPanel::MarkSource()
{
    AviMarkSource source;
    source.player = GetPlayBackManager();
    source.hour = m_stLoaded;
    for (int ch = 0; ch < kChannels; ++ch)
        source.secondTable[ch] = m_play.ch[ch].secondTable;
    source.endPoint = [this](int channel, int second) { return PlayedEndPoint(channel, second); };
    return source;
}

// Takes the end from the picture on show, without opening a file. If picture 41 is shown and
// belongs to the marked second, the end is 42, the first picture not exported.
AviEndPoint CClipperPanel::PlayedEndPoint(int channel, int second)
{
    CPlayBackManager* player = GetPlayBackManager();
    const auto ch = static_cast<std::uint32_t>(channel);
    const std::int32_t shown = m_play.ch[channel].shown.load();
    SYSTEMTIME time{};
    // The picture must carry the marked hour and second: one from second 753 does not serve for an
    // end at 754, and the channel is put off instead.
    if (player && shown >= 0 && player->IsFileOpen(ch) &&
        player->GetPlayTime(ch, static_cast<std::uint32_t>(shown), time) == KVSTATUS_SUCCESS &&
        time.wHour == m_stLoaded.wHour && time.wMinute * 60 + time.wSecond == second)
        return {player->GetFileNum(ch), shown + 1};
    // A channel the loop does not step now (hidden, stopped, or behind by a
    // second): opening its file here would take it from its playback.
    m_bEndOfSecond[channel] = true;
    // The frame of -1 holds the place until ResolveEndsOfSecond replaces file and frame.
    return {player ? player->GetFileNumInSecond(static_cast<std::uint8_t>(channel), second) : -1, -1};
}

// Must run after playback has stopped and before the export thread reads the ranges, since
// AviEndOfSecond may close a channel's open file and open another.
void CClipperPanel::ResolveEndsOfSecond()
{
    CPlayBackManager* player = GetPlayBackManager();
    const int second = m_marks.m_stAviEnd.wMinute * 60 + m_marks.m_stAviEnd.wSecond;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!m_bEndOfSecond[ch])
            continue;
        // Cleared once handled, so a second export with the same marks keeps the end found for the
        // first.
        m_bEndOfSecond[ch] = false;
        AviChannelRange& range = m_avi.m_aAviRange[ch];
        if (!player || !range.selected)
            continue;
        const AviEndPoint end = AviEndOfSecond(*player, ch, second);
        range.endFile = end.file;
        range.endFrame = end.frame;
    }
}

void CClipperPanel::ClearMarks()
{
    m_marks.Clear();
    setChecked(kIdMark, false);
    setItemText(kIdStartText, QStringLiteral("0"));
    setItemText(kIdEndText, QStringLiteral("0"));
}

// While only the start is set, the end text is blanked, which also removes the end of an earlier
// pair.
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
    // Nor while a jump moves the channels.
    CSearchDisplayThread* loop = GetDisplayThread();
    // The refused click may already have changed the box, so it is set back to what the marks say.
    if (m_bBusy || !m_bDataLoaded || m_play.jumping.load() != 0 || (loop && loop->JumpInProgress())) {
        setChecked(kIdMark, m_marks.ButtonDown());
        return;
    }
    bool buttons[kAviChannels];
    for (int ch = 0; ch < kChannels; ++ch)
        buttons[ch] = ChannelChosen(ch);
    // The end is read from the decode loop, which holds still meanwhile.
    const bool endMark = m_marks.ButtonDown();
    // A pause is requested only if none is in force; otherwise the release below would lift a
    // pause that someone else asked for.
    const bool pause = endMark && loop && loop->IsPauseRequested() == 0;
    // Leftovers from an earlier end mark would make the next export overwrite ends that are
    // already exact.
    if (endMark)
        std::fill(std::begin(m_bEndOfSecond), std::end(m_bEndOfSecond), false);
    if (pause)
        PauseDecoding(1);
    // Read after the pause, so that the second and the pictures on show belong together.
    const int second = m_play.currentSecond.load();
    const AviMarks::Step step = m_marks.Press(buttons, second, MarkSource(), m_avi);
    if (pause)
        PauseDecoding(0);
    switch (step) {
    case AviMarks::Step::NoChannel:
        Message(kAviMsgNoChannel);
        break;
    case AviMarks::Step::EndNotAfterStart:
        Message(kAviMsgEndBeforeStart);
        // Press has dropped the start, so its text goes too; the end text was already blanked when
        // the start was shown.
        setItemText(kIdStartText, QString());
        break;
    case AviMarks::Step::StartMarked:
    case AviMarks::Step::EndMarked: ShowMarks(); break;
    }
    // The box follows the marks on every path: down after a start, up after an end or a rejected
    // end, unchanged when no channel was on.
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
    // Refusals and a cancelled folder choice return before playback is stopped, so they leave it
    // undisturbed.
    if (const char* refusal = m_marks.PrepareExport(buttons, MarkSource(), m_avi, &count)) {
        Message(refusal);
        return;
    }
    const auto folder = ui::commonDialogs().browseFolder(this, {QStringLiteral("Please Select Folder"), {}});
    if (!folder || folder->isEmpty())
        return;
    m_avi.m_strAviFolder = folder->toStdString();
    // The empty check above makes back() valid. "D:/out" becomes "D:/out/", while "D:/" stays as
    // it is.
    if (m_avi.m_strAviFolder.back() != '/')
        m_avi.m_strAviFolder += '/';
    m_avi.m_pPlayBackManager = GetPlayBackManager();

    // The export works on the same player as playback, so playback has to stop before ends are
    // resolved and the thread starts. When m_stopPlay is set, it runs in place of the stop
    // command.
    if (m_stopPlay)
        m_stopPlay();
    else
        command(kIdStop);
    ResolveEndsOfSecond();
    std::vector<std::string> failed;
    {
        // The inner block destroys the dialog, and so joins its thread, before playback takes the
        // player back. The failed names are copied out before that.
        CAviConvertDlg dialog(this, &m_avi);
        dialog.m_nChannelCount = count;
        if (m_onConvertDialog) {
            // Run would have made this call, so the hook receives a dialog that is set up but not
            // running modally.
            dialog.OnInitDialog();
            m_onConvertDialog(dialog);
        } else {
            dialog.Run();
        }
        failed = dialog.m_failedFiles;
    }
    // Playback is started again whether or not files failed, and before the closing message is
    // shown.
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
    // Each name goes on a line of its own below the heading, so two failed files give three lines.
    for (const std::string& name : failed)
        text += "\n" + name;
    ui::messageBox(QString::fromStdString(text), QStringLiteral("Clipper"));
}
