// The panel's controls: captions, split layouts and pages, the cover
// buttons, the channel buttons, still images, printing, the watermark viewer
// and the context-menu commands "Clear Zoom" and "Panorama".
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/stills/CImagePrintDlg.h"
#include "search/panel/DisplayPrintSource.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/panel/CWaitDlg.h"
#include "search/stills/StillImage.h"
#include "store/CPlayBackManager.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinStatic.h"

namespace {

// The captions of the panel's controls (string numbers 111 to 157).
struct Caption {
    int id;
    // String-table number that SetControlCaptions loads. The loaded text becomes both the button's
    // label and its tooltip.
    int string;
};
// Hour h takes string 111 + h, so hour 13 loads string 124, "13:00~13:59". The block has to stay
// 24 numbers long without gaps, because SetControlCaptions computes the number instead of looking
// it up in kCaptions.
constexpr int kStringHourFirst = 111; // 111..134: "0:00~0:59" .. "23:00~23:59"
constexpr Caption kCaptions[] = {
    {CDvrPManager::kIdSplitFirst + 0, 135}, {CDvrPManager::kIdSplitFirst + 1, 136},
    {CDvrPManager::kIdSplitFirst + 2, 137}, {CDvrPManager::kIdSplitFirst + 3, 138},
    {CDvrPManager::kIdSplitFirst + 4, 139}, {CDvrPManager::kIdSplitFirst + 5, 140},
    {CDvrPManager::kIdSplitFirst + 6, 141}, {CDvrPManager::kIdSplitFirst + 7, 142},
    // Each cover button shows its own name, the one its handler and its skin
    // item go by: 1255 "Cover On", 1309 "Cover Off".
    {CDvrPManager::kIdNextChannel, 143},     {CDvrPManager::kIdCoverOn, 144},
    {CDvrPManager::kIdCoverOff, 145},        {CDvrPManager::kIdDetectWm, 146},
    {CDvrPManager::kIdViewMode, 147},        {CDvrPManager::kIdImagePrint, 148},
    {CDvrPManager::kIdImageSave, 149},       {CDvrPManager::kIdDataSearch, 150},
    {CDvrPManager::kIdNextFrame, 151},       {CDvrPManager::kIdBackPlay, 152},
    {CDvrPManager::kIdBackPlayX2, 153},      {CDvrPManager::kIdPlayX2, 154},
    {CDvrPManager::kIdStop, 155},            {CDvrPManager::kIdPlay, 156},
    {CDvrPManager::kIdPlayAllX2, 157},
};

// Registers the English texts in the string table. SetControlCaptions calls it before its first
// loadString, so the numbers exist by the time they are asked for.
void AddPanelStrings()
{
    // A function-local static is initialised once, on the first call, so repeated calls do not
    // register the strings again. The value itself carries nothing; the cast to void below just
    // marks it as used.
    static const bool added = [] {
        ui::StringTable::add(ui::kEnglish, {
            {111, "0:00~0:59"},   {112, "1:00~1:59"},   {113, "2:00~2:59"},   {114, "3:00~3:59"},
            {115, "4:00~4:59"},   {116, "5:00~5:59"},   {117, "6:00~6:59"},   {118, "7:00~7:59"},
            {119, "8:00~8:59"},   {120, "9:00~9:59"},   {121, "10:00~10:59"}, {122, "11:00~11:59"},
            {123, "12:00~12:59"}, {124, "13:00~13:59"}, {125, "14:00~14:59"}, {126, "15:00~15:59"},
            {127, "16:00~16:59"}, {128, "17:00~17:59"}, {129, "18:00~18:59"}, {130, "19:00~19:59"},
            {131, "20:00~20:59"}, {132, "21:00~21:59"}, {133, "22:00~22:59"}, {134, "23:00~23:59"},
            {135, "Single Screen"},   {136, "4 Split Screen"},  {137, "6 Split Screen"},
            {138, "8 Split Screen"},  {139, "9 Split Screen"},  {140, "10 Split Screen"},
            {141, "13 Split Screen"}, {142, "16 Split Screen"}, {143, "Next Screen"},
            {144, "Cover On"},        {145, "Cover Off"},       {146, "Water Mark Viewer"},
            {147, "Surveillance Mode"}, {148, "Print Image"},   {149, "Capture Image"},
            {150, "Search Data"},     {151, "Play Next Frame"}, {152, "Back Play"},
            {153, "Back Play X2"},    {154, "All Channel Play X2"}, {155, "Stop"},
            {156, "Play"},            {157, "Play X2"},
            {CDvrPManager::kStringLoadData, "Please Load Data."},
        });
        return true;
    }();
    (void)added;
}

// Highest picture index that OnImagePrint hands to GetPlayTime. A channel whose shown index lies
// above it, or below zero, goes into the print dialog without a time.
constexpr std::int32_t kLastPlayIndex = 0x0FFFFFFF;

} // namespace

// Gives the buttons their label and tooltip from the string table. An id that does not resolve to
// a CSkinButton is passed over, so a layout that lacks one of these buttons still gets the
// captions of the rest.
void CDvrPManager::SetControlCaptions()
{
    AddPanelStrings();
    auto set = [this](int id, const QString& text) {
        if (auto* b = itemAs<CSkinButton>(id)) {
            b->setText(text);
            b->SetToolTipText(text);
        }
    };
    for (const Caption& c : kCaptions)
        set(c.id, ui::loadString(c.string));
    for (int hour = 0; hour < 24; ++hour)
        set(kIdHourFirst + hour, ui::loadString(kStringHourFirst + hour));
}

// Binds control and menu ids to their handlers. The loop variables are captured by value, because
// the handlers run long after the loops have ended and each one needs its own layout, channel,
// hour or id.
void CDvrPManager::ConnectControls()
{
    for (int layout = 0; layout < 8; ++layout)
        onCommand(kIdSplitFirst + layout, [this, layout] { OnSplitButton(layout); });
    for (int ch = 0; ch < kChannels; ++ch)
        onCommand(kIdChannelFirst + ch, [this, ch] { OnChannelButton(ch); });
    onCommand(kIdNextChannel, [this] { OnNextChannel(); });
    onCommand(kIdCoverOff, [this] { OnCoverOff(); });
    onCommand(kIdCoverOn, [this] { OnCoverOn(); });
    onCommand(kIdImageSave, [this] { OnImageSave(); });
    // The menu entry and the button share one handler. OnImageSave tells the cases apart by the
    // panorama state, not by which of the two called it.
    onCommand(kIdMenuSaveImage, [this] { OnImageSave(); });
    onCommand(kIdImagePrint, [this] { OnImagePrint(); });
    onCommand(kIdDetectWm, [this] { OnDetectWm(); });
    onCommand(kIdMenuClearZoom, [this] { OnClearZoom(); });
    onCommand(kIdMenuPanorama, [this] { OnPanorama(); });
    for (int hour = 0; hour < 24; ++hour)
        onCommand(kIdHourFirst + hour, [this, hour] { OnHourButton(hour); });
    // Relies on the play ids forming one unbroken range from kIdStop to kIdPlayAllX2. An id put
    // inside that range also lands in OnPlayButton, where the switch ignores values it does not
    // know.
    for (int id = kIdStop; id <= kIdPlayAllX2; ++id)
        onCommand(id, [this, id] { OnPlayButton(id); });
    // Empty handlers: a press on these two controls is taken and has no effect. The state of
    // kIdAll is set by SetAllMode, and the visibility of kIdCover by the two cover handlers.
    onCommand(kIdAll, [] {});
    onCommand(kIdCover, [] {});
    // No control of the panel takes the keyboard focus, so keys never reach one.
    for (int id : itemIds())
        if (QWidget* control = item(id))
            control->setFocusPolicy(Qt::NoFocus);
}

// Qt offers an ignored key event to the parent widget next. Accepting it without acting ends it at
// the panel.
void CDvrPManager::keyPressEvent(QKeyEvent* event) { event->accept(); }
void CDvrPManager::keyReleaseEvent(QKeyEvent* event) { event->accept(); }


// Looks at the play flag alone, whereas AnyChannelPlaying also asks for a positive speed.
// StopChannels leaves fPlay as it is, so this still returns true after a stop and OnImageSave can
// save the standing picture.
bool CDvrPManager::AnyChannelPlays() const
{
    for (const SearchChannel& c : m_play.ch)
        if (c.fPlay.load() != 0)
            return true;
    return false;
}

// Callers run this before they check one channel button, which keeps at most one of them down.
void CDvrPManager::ReleaseChannelButtons()
{
    for (int ch = 0; ch < kChannels; ++ch)
        if (auto* b = itemAs<CSkinButton>(kIdChannelFirst + ch))
            b->SetCheck(false);
}

void CDvrPManager::ResetPageLamps()
{
    for (int i = 0; i < 4; ++i)
        if (auto* lamp = itemAs<CSkinStatic>(kIdPageLampFirst + i))
            lamp->SetState(kLampUnlit);
}

// Lights the lamp of `page` and puts out the others. A page outside 0..3 matches no lamp and
// leaves the four of them unlit.
void CDvrPManager::LightPageLamp(int page)
{
    for (int i = 0; i < 4; ++i)
        if (auto* lamp = itemAs<CSkinStatic>(kIdPageLampFirst + i))
            lamp->SetState(i == page ? kLampLit : kLampUnlit);
}

// Tells the display thread which channels are on screen, going by the current layout, page and
// selection. It has to run after those have changed, since it reads them afresh from m_pDisplay.
// Without a display or a display thread it does nothing.
void CDvrPManager::SetDecodeChannels()
{
    if (!m_pDisplay || !m_pDisplayThread)
        return;
    const int layout = m_pDisplay->GetSplitMode();
    if (layout == 0) {
        const int channel = m_pDisplay->GetSelectedChannel();
        m_pDisplayThread->SetVisibleChannels(1, &channel);
    } else if (layout == 1) {
        int channels[4];
        // The page's cells are turned into channels through ChannelOfCell, because dragging a tile
        // can swap channels between cells. Page 2 covers cells 8 to 11, whichever channels sit
        // there now.
        const int first = m_pDisplay->GetPage() * 4;
        for (int i = 0; i < 4; ++i)
            channels[i] = m_pDisplay->ChannelOfCell(first + i);
        m_pDisplayThread->SetVisibleChannels(4, channels);
    } else {
        // The larger layouts pass no list, which stands for every channel.
        m_pDisplayThread->SetVisibleChannels(0, nullptr);
    }
}

// Puts one channel on the whole screen and makes it the selected and the sound channel. It checks
// that channel's button but does not release the others, so callers run ReleaseChannelButtons
// first. An out-of-range channel is ignored before it can index the arrays.
void CDvrPManager::ShowChannel(int channel)
{
    if (channel < 0 || channel >= kChannels || !m_pDisplay)
        return;
    if (auto* b = itemAs<CSkinButton>(kIdChannelFirst + channel))
        b->SetCheck(true);
    m_nSelectedChannel = channel;
    m_bySoundChannel = static_cast<std::uint8_t>(channel);
    // Sound for the new channel is counted from the second that channel has reached, not from
    // where the previous sound channel was.
    m_nSoundSecond[channel] = m_play.ch[channel].second.load();
    m_pDisplay->SelectChannel(channel);
    m_pDisplay->SetSplitMode(0);
    // Comes last, because SetDecodeChannels reads the layout and the selection set just above.
    // Called earlier, it would report the channels of the old view.
    SetDecodeChannels();
}

void CDvrPManager::ResetPanoramaCell()
{
    m_nPanoramaCell = 0;
    m_play.timeTable.Clear();
}

// Puts back the per-channel resolution codes that OnPanorama saved and clears the panorama state.
// The codes are restored just while a panorama is on, since m_nSavedResolution holds nothing
// current otherwise. The split layout is left alone: callers choose it themselves.
void CDvrPManager::EndPanorama()
{
    if (IsPanorama() && m_pDisplay) {
        const std::int32_t flags[kChannels] = {};
        m_pDisplay->SetChannelFormat(flags, m_nSavedResolution, 0);
        for (int ch = 0; ch < kChannels; ++ch)
            m_byResolution[ch] = static_cast<std::uint8_t>(m_nSavedResolution[ch]);
        m_pDisplay->SetPictureFlags(0);
        m_pDisplay->RedrawScreen(1);
    }
    m_play.panorama = 0;
    ResetPanoramaCell();
}

// Changes to one of the eight layouts, 0 being the single view and 1 the four-way split. A running
// panorama is ended first, because it occupies layout 7 with resolution codes of its own, which
// must be put back before the new layout is drawn.
void CDvrPManager::OnSplitButton(int layout)
{
    if (!m_pDisplay || layout < 0 || layout > 7)
        return;
    ReleaseChannelButtons();
    ResetPageLamps();
    EndPanorama();
    m_pDisplay->SetSplitMode(layout);
    m_bViewChanged = 1;
    if (layout == 0) {
        EnablePreviousFrame(true);
        // ShowChannel repeats SetSplitMode(0), but it also checks the channel button, moves the
        // sound and narrows decoding to this one channel.
        ShowChannel(m_pDisplay->GetSelectedChannel());
    } else {
        LightPageLamp(m_pDisplay->GetPage());
        // In the four-way split the selection has to be on the visible page, since Resync takes
        // its reference time from the selected channel. If it is not, the page's first cell is
        // selected: on page 2 that is cell 8.
        if (layout == 1 && !m_pDisplay->IsSelectedOnPage())
            m_pDisplay->SelectChannel(m_pDisplay->ChannelOfCell(m_pDisplay->GetPage() * 4));
        EnablePreviousFrame(layout == 1);
        if (layout == 1) {
            // The four channels are named first, so that the resynchronisation already runs with
            // them as the visible ones.
            SetDecodeChannels();
            Resync();
        } else {
            // The time of the view before the change, then every channel.
            Resync();
            SetDecodeChannels();
        }
    }
    if (m_bDataLoaded)
        m_pDisplay->RefreshImagesCleared();
}

// In a split layout it turns to the next page. In the single view it moves on to the next channel
// that has a picture. If no other channel has one, the loop runs out and the selection stays as it
// was.
void CDvrPManager::OnNextChannel()
{
    if (!m_pDisplay)
        return;
    if (m_pDisplay->GetSplitMode() != 0) {
        m_pDisplay->NextPage();
        SetDecodeChannels();
        LightPageLamp(m_pDisplay->GetPage());
    } else {
        ResetPageLamps();
        const int selected = m_pDisplay->GetSelectedChannel();
        // Tries the other channels in order and wraps at the end, stopping short of the selected
        // one. With 16 channels and 14 selected, it tries 15, 0, 1 and so on up to 13.
        for (int step = 1; step < kChannels; ++step) {
            const int ch = (selected + step) % kChannels;
            if (m_pDisplay->GetPictureFlag(ch) == 0)
                continue;
            m_pDisplay->SelectChannel(ch);
            m_nSelectedChannel = ch;
            SetDecodeChannels();
            ReleaseChannelButtons();
            if (auto* b = itemAs<CSkinButton>(kIdChannelFirst + ch))
                b->SetCheck(true);
            Resync();
            break;
        }
    }
    if (m_bDataLoaded)
        m_pDisplay->RefreshImagesCleared();
}

// Brings up kIdCover and hides the split buttons, the next button and the page lamps. The two
// cover buttons change places, so the one now visible is kIdCoverOn, whose handler reverses this.
void CDvrPManager::OnCoverOff()
{
    showItem(kIdCover, true);
    showItem(kIdCoverOn, true);
    showItem(kIdCoverOff, false);
    for (int i = 0; i < 8; ++i)
        showItem(kIdSplitFirst + i, false);
    showItem(kIdNextChannel, false);
    for (int i = 0; i < 4; ++i)
        showItem(kIdPageLampFirst + i, false);
}

// The exact reverse of OnCoverOff. A control added to one of the two lists has to go into the
// other as well, or it stays hidden or visible after a round trip.
void CDvrPManager::OnCoverOn()
{
    showItem(kIdCover, false);
    showItem(kIdCoverOn, false);
    showItem(kIdCoverOff, true);
    for (int i = 0; i < 8; ++i)
        showItem(kIdSplitFirst + i, true);
    showItem(kIdNextChannel, true);
    for (int i = 0; i < 4; ++i)
        showItem(kIdPageLampFirst + i, true);
}

void CDvrPManager::OnChannelButton(int channel)
{
    ReleaseChannelButtons();
    ShowChannel(channel);
}

// Saves the picture of one channel, or of one panorama cell, as a still image named after its time
// and channel. It needs a loaded hour and at least one channel with its play flag set; otherwise
// the user is asked to load data.
void CDvrPManager::OnImageSave()
{
    if (!AnyChannelPlays() || !m_bDataLoaded || !m_pDisplay) {
        ui::messageBox(ui::loadString(kStringLoadData), QStringLiteral("Sifter"));
        return;
    }
    // CopyChannelImage receives a bare pointer without a length, so the buffer has to hold a whole
    // still picture from the start.
    std::vector<std::uint8_t> picture(kStillPictureBytes);
    int channel = m_pDisplay->GetSelectedChannel();
    SYSTEMTIME time = m_stLoaded;
    const int second = m_play.currentSecond.load();
    // Date and hour come from the loaded hour, minute and second from the playing position. Second
    // 1234 of the hour gives minute 20 and second 34.
    time.wMinute = static_cast<std::uint16_t>(second / 60 % 60);
    time.wSecond = static_cast<std::uint16_t>(second % 60);
    // Stays -1 outside a panorama, which tells StillImageName that the picture belongs to no cell.
    int cell = -1;
    if (IsPanorama()) {
        int hit = 0;
        if (!m_pDisplay->HitTest(m_ptContextMenu.x(), m_ptContextMenu.y(), &hit))
            return;
        cell = m_pDisplay->CellOfChannel(hit);
        // A cell's own time is kept in the time table, as the cells of a panorama show different
        // moments. A cell without an entry holds no picture to name, so nothing is saved.
        if (!m_play.timeTable.Get(cell, &time))
            return;
        channel = GetPanoramaChannel();
        // Every cell shows a picture of the panorama channel in its own surface.
        if (!m_pDisplay->CopyChannelImage(cell, picture.data()))
            return;
    } else if (!m_pDisplay->CopyChannelImage(channel, picture.data())) {
        return;
    }
    const std::string name = StillImageName(m_strInstallPath, time, channel, cell);
    SaveStillImage(this, name, picture.data(), StillImageMark(m_nUserDefineMark, m_WmMask));
}

// Collects a time for each of the channels and opens the print dialog. A channel or cell whose
// time cannot be found is not given one, and the loop goes on with the next. The source is a local
// declared ahead of the dialog, so it outlives it.
void CDvrPManager::OnImagePrint()
{
    if (!m_pDisplay)
        return;
    DisplayPrintSource source(*m_pDisplay);
    CImagePrintDlg dialog(this, &source);
    // The panorama's cells are pictures of one channel: their captions carry its number.
    if (IsPanorama())
        dialog.SetPanoramaChannel(GetPanoramaChannel());
    for (int ch = 0; ch < kChannels; ++ch) {
        SYSTEMTIME time = {};
        if (IsPanorama()) {
            // In a panorama `ch` counts cells, and the time comes from the time table instead of
            // the store.
            if (m_play.timeTable.Get(ch, &time))
                dialog.SetChannelTime(ch, time);
            continue;
        }
        const std::int32_t index = m_play.ch[ch].shown.load();
        // LoadHour and OnViewMode set the shown index to -1 until a picture appears. The test
        // stands before the cast, which would turn -1 into a huge unsigned index.
        if (index < 0 || index > kLastPlayIndex || !m_pPlayBack)
            continue;
        if (m_pPlayBack->GetPlayTime(static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(index), time) ==
            KVSTATUS_SUCCESS)
            dialog.SetChannelTime(ch, time);
    }
    dialog.DoModal();
}

// Starts the watermark viewer as a separate process. Earlier viewers keep running, so several can
// be open at once.
void CDvrPManager::OnDetectWm()
{
    // Drops the viewers that have exited, which keeps the list from growing with each press. Those
    // still running stay owned by m_wmViewers.
    std::erase_if(m_wmViewers, [](const std::unique_ptr<platform::ChildProcess>& p) { return !p->IsRunning(); });
    auto viewer = std::make_unique<platform::ChildProcess>();
    if (!viewer->Start(m_strInstallPath + kWmViewerProgram)) {
        Log("Watermark viewer not started: %s", viewer->ErrorText().c_str());
        return;
    }
    m_wmViewers.push_back(std::move(viewer));
}

// Acts on the point where the context menu was opened. In the single view it steps to the next
// zoom kind; in a split layout it clears the zoom of the tile under that point, provided the tile
// is zoomed at all.
void CDvrPManager::OnClearZoom()
{
    if (!m_pDisplay)
        return;
    int channel = 0;
    const bool hit = m_pDisplay->HitTest(m_ptContextMenu.x(), m_ptContextMenu.y(), &channel) != 0;
    if (m_pDisplay->GetSplitMode() == 0) {
        // Four kinds in a ring: 0, 1, 2, 3 and back to 0, as (3 + 1) % 4 is 0.
        m_pDisplay->SetZoomKind((m_pDisplay->GetZoomKind() + 1) % 4);
        if (m_bDataLoaded) {
            m_pDisplay->BeginZoom(m_ptContextMenu.x(), m_ptContextMenu.y());
            m_pDisplay->RefreshImagesCleared();
        }
    } else if (hit && m_pDisplay->GetZoom(channel).nLevel > 0) {
        m_pDisplay->ClearZoom(channel, 0);
        m_pDisplay->RefreshImagesCleared();
    }
}

// Brings selection, decoding and time back in line after RestoreSplitMode. `resyncChannel` names
// the channel whose time the others follow, and a negative value means the selected one. Callers
// have checked m_pDisplay before.
void CDvrPManager::ReturnToSplitLayout(int resyncChannel)
{
    const int layout = m_pDisplay->GetSplitMode();
    if (layout == 1 && !m_pDisplay->IsSelectedOnPage())
        m_pDisplay->SelectChannel(m_pDisplay->ChannelOfCell(m_pDisplay->GetPage() * 4));
    if (layout <= 1) {
        SetDecodeChannels();
        if (layout == 1)
            Resync();
    } else {
        // For the larger layouts the resynchronisation comes before the change of decoded
        // channels, in the same order as in OnSplitButton.
        Resync(resyncChannel);
        SetDecodeChannels();
    }
    EnablePreviousFrame(layout <= 1);
}

// Switches the panorama on or off. Switching on takes the channel under the context-menu point,
// makes it the one decoded channel and spreads its pictures over the 16 cells of layout 7.
// Switching off returns to the layout used before.
void CDvrPManager::OnPanorama()
{
    if (!m_pDisplay)
        return;
    if (!IsPanorama()) {
        int channel = 0;
        if (!m_pDisplay->HitTest(m_ptContextMenu.x(), m_ptContextMenu.y(), &channel))
            return;
        ReleaseChannelButtons();
        if (auto* b = itemAs<CSkinButton>(kIdChannelFirst + channel))
            b->SetCheck(true);
        m_pDisplay->SelectChannel(channel);
        m_nSelectedChannel = channel;
        m_bySoundChannel = static_cast<std::uint8_t>(channel);
        m_nSoundSecond[channel] = m_play.ch[channel].second.load();
        if (m_pDisplayThread)
            m_pDisplayThread->SetVisibleChannels(1, &channel);
        std::int32_t codes[kChannels];
        for (int ch = 0; ch < kChannels; ++ch) {
            m_nSavedResolution[ch] = m_byResolution[ch].load();
            codes[ch] = m_nSavedResolution[channel];
        }
        const std::int32_t flags[kChannels] = {};
        m_pDisplay->SetChannelFormat(flags, codes, 0);
        m_byPanoramaChannel = static_cast<std::uint8_t>(channel);
        // The cell position and the time table are emptied before the flag goes up, so that no
        // time from an earlier panorama is left when the new one starts filling its cells.
        ResetPanoramaCell();
        m_play.panorama = 1;
        m_pDisplay->ClearZoom(channel, 0);
        m_pDisplay->SetSplitMode(7);
        m_pDisplay->SetPictureFlags(0);
        m_pDisplay->RedrawScreen(1);
        return;
    }
    // The old layout comes back first, because EndPanorama redraws the screen and
    // ReturnToSplitLayout decides by the layout it finds.
    m_pDisplay->RestoreSplitMode();
    EndPanorama();
    ReturnToSplitLayout(0);
    if (m_bDataLoaded)
        m_pDisplay->RefreshImagesCleared();
}

// --- hours, play and re-synchronisation ------------------------------------------------

void CDvrPManager::OnHourButton(int hour)
{
    // An hour load resets the very channels a jump is working on, so the press is dropped while
    // one is running, whether it was started by the panel or by the display thread.
    if (m_play.jumping.load() != 0 || (m_pDisplayThread && m_pDisplayThread->JumpInProgress()))
        return;
    SelectHour(hour);
    RunWaitDialog(CWaitDlg::kKindHourLoad, hour);
}

// Handles the six play buttons. All are released first, so a press that is turned down leaves none
// of them checked. Otherwise the pressed one is checked and its action runs.
void CDvrPManager::OnPlayButton(int id)
{
    CheckPlayButtons(false);
    if (m_bWindowDrag || !m_bDataLoaded || m_play.jumping.load() != 0 ||
        (m_pDisplayThread && m_pDisplayThread->JumpInProgress()))
        return;
    // This is what separates the two X2 buttons, which share PlayX2ByUser below: kIdPlayAllX2
    // decodes just the visible channels, kIdPlayX2 the hidden ones too. Stop leaves the setting as
    // it was.
    if (m_pDisplayThread && id != kIdStop)
        m_pDisplayThread->SetVisibleOnly(id == kIdPlay || id == kIdPlayAllX2);
    if (auto* b = itemAs<CSkinButton>(id))
        b->SetCheck(true);
    switch (id) {
    case kIdStop: StopByUser(); break;
    case kIdPlay: PlayByUser(); break;
    case kIdPlayX2: // "All Channel Play X2"
    case kIdPlayAllX2: // "Play X2", the shown channels only
        PlayX2ByUser();
        break;
    case kIdBackPlay: PlayBackByUser(); break;
    case kIdBackPlayX2: PlayBackX2ByUser(); break;
    default: break;
    }
}

// Moves the channels to one common second of the hour and lets the wait dialog carry out the jump.
// Decoding is paused before the seconds are rewritten and resumed after the dialog has closed.
void CDvrPManager::SyncAllChannels(const SYSTEMTIME& time)
{
    if (!m_bDataLoaded)
        return;
    // Under the jump lock the flag is only ever this thread's: a jump of the
    // decode thread's holds the lock to its end.
    {
        std::lock_guard lock(m_play.jumpLock);
        // The flag is raised here just when it was down, and lowered again under the same
        // condition. If an outer call on this thread had raised it, clearing it would end that
        // caller's jump too early.
        const bool hold = m_play.jumping.load() == 0;
        if (hold)
            m_play.jumping = 1;
        // PauseDecoding(1) takes the jump lock again on the same thread, so this lock has to stay
        // a recursive one.
        PauseDecoding(1);
        if (hold)
            m_play.jumping = 0;
    }
    SoundPlay(false);
    m_bStopped = 0;
    // Minute 12 and second 34 make second 754. The hour is not looked at, since the loaded data
    // covers a single hour.
    const int second = time.wMinute * 60 + time.wSecond;
    m_play.currentSecond = second;
    for (SearchChannel& c : m_play.ch)
        c.second = second;
    RunWaitDialog(CWaitDlg::kKindJump);
    PauseDecoding(0);
}

// Brings the channels to the time of the picture that `channel`, or the selected channel if
// negative, is showing. It acts just while some channel plays and the display thread is limited to
// the visible channels.
void CDvrPManager::Resync(int channel)
{
    if (!m_pDisplay || !m_pDisplayThread || !m_pPlayBack)
        return;
    bool playing = false;
    for (const SearchChannel& c : m_play.ch)
        playing |= c.fPlay.load() != 0 && c.speed.load() > 0;
    if (!playing || !m_pDisplayThread->IsVisibleOnly())
        return;
    const int ch = channel >= 0 ? channel : m_pDisplay->GetSelectedChannel();
    SYSTEMTIME time = {};
    const std::int32_t shown = m_play.ch[ch].shown.load();
    // No shown picture, or one whose time the store cannot give, means there is no reference. The
    // channels then keep their positions.
    if (shown < 0 || m_pPlayBack->GetPlayTime(static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(shown), time) !=
                         KVSTATUS_SUCCESS)
        return;
    SyncAllChannels(time);
}

// --- mouse ---------------------------------------------------------------------------

QRect CDvrPManager::VideoArea() const
{
    ui::Rect r{};
    // ui::Rect excludes its right and bottom edge, while a QRect built from two points includes
    // the second one, hence the -1. Left 0 and right 640 give a last column of 639 and a width of
    // 640.
    if (m_pLayout && m_pLayout->GetVideoRect(&r))
        return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    return rect();
}

// An empty area means "not confined" and returns the point unchanged. That test also protects
// std::clamp, whose result is undefined when the lower bound exceeds the upper one.
QPoint CDvrPManager::ClampTo(QPoint point, const QRect& area)
{
    if (area.isEmpty())
        return point;
    return QPoint(std::clamp(point.x(), area.left(), area.right()), std::clamp(point.y(), area.top(), area.bottom()));
}

void CDvrPManager::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->position().toPoint());
    BTCDialog::mouseMoveEvent(event);
}

void CDvrPManager::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLeftButtonUp(point);
    else if (event->button() == Qt::MiddleButton)
        OnMiddleButtonUp();
    BTCDialog::mouseReleaseEvent(event);
}

// The base class is not called here. Qt's default for a double click is to handle it as one more
// mouse press, which would start a drag on top of the action.
void CDvrPManager::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLeftButtonDoubleClick(event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        OnRightButtonDoubleClick();
}

void CDvrPManager::wheelEvent(QWheelEvent* event)
{
    OnMouseWheel(event->position().toPoint(), event->angleDelta().y());
    event->accept();
}

// A press on a tile selects its channel and begins a tile drag; a press elsewhere may begin moving
// the window. Both grab the mouse, so the release arrives even outside the panel, and
// OnLeftButtonUp gives the grab back.
void CDvrPManager::OnLeftButtonDown(QPoint point)
{
    int channel = 0;
    if (m_pDisplay && m_pDisplay->HitTest(point.x(), point.y(), &channel)) {
        m_pDisplay->SelectChannel(channel);
        m_nSelectedChannel = channel;
        m_bySoundChannel = static_cast<std::uint8_t>(channel);
        if (IsPanorama())
            m_byPanoramaChannel = static_cast<std::uint8_t>(channel);
        m_nSoundSecond[channel] = m_play.ch[channel].second.load();
        m_bTileDrag = 1;
        m_rcConfine = VideoArea();
        grabMouse();
        return;
    }
    const QWidget* top = window();
    const QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect();
    const QRect frame = top->frameGeometry();
    // A window whose frame fills the screen exactly has nowhere to go, so no move is started.
    if (frame.topLeft() == QPoint(0, 0) && frame.size() == screenRect.size())
        return;
    // Presses at the edges are left to the window's own sizing.
    const QRect outer = top->geometry();
    if (point.x() < 8 || point.y() < 8 || point.x() > outer.right() + 1 - 8 || point.y() > outer.bottom() + 1)
        return;
    m_ptPress = point;
    m_bWindowMoveDrag = 1;
    grabMouse();
}

// Serves three drags in order of precedence: tile, window, then zoom panning. A tile drag changes
// just the cursor here, as the swap waits for the release.
void CDvrPManager::OnMouseMove(QPoint point)
{
    if (m_bTileDrag) {
        setCursor(Qt::CrossCursor);
        return;
    }
    if (m_bWindowMoveDrag) {
        QWidget* top = window();
        const QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
        const QRect screenRect = screen ? screen->geometry() : QRect();
        // The press point stays fixed during the drag, because the window follows the pointer.
        // Pressed at x 100 and moved to 130, the window shifts by 30 and the pointer is at 100
        // within it again.
        QRect moved = top->geometry().translated(point - m_ptPress);
        if (moved.left() < 0)
            moved.moveLeft(0);
        if (moved.top() < 0)
            moved.moveTop(0);
        if (!screenRect.isEmpty() && moved.right() > screenRect.right())
            moved.moveRight(screenRect.right());
        if (!screenRect.isEmpty() && moved.bottom() > screenRect.bottom())
            moved.moveBottom(screenRect.bottom());
        // geometry() leaves out the window frame, but move() positions the frame. With a border of
        // 8 and a title of 30, contents meant for (100, 100) need move(92, 70).
        top->move(moved.topLeft() - (top->geometry().topLeft() - top->frameGeometry().topLeft()));
        m_rcConfine = QRect();
        m_bWindowMoved = 1;
        return;
    }
    if (!m_bPanMode || !m_pDisplay)
        return;
    point = ClampTo(point, m_rcConfine);
    const QPoint step = point - m_ptLastPan;
    // Small steps are dropped without updating m_ptLastPan, so slow movement adds up: after three
    // moves of one pixel the distance is 3 and the picture pans.
    if (std::abs(step.x()) <= 2 && std::abs(step.y()) <= 2)
        return;
    setCursor(Qt::OpenHandCursor);
    const QPoint last = m_ptLastPan;
    m_ptLastPan = point;
    m_pDisplay->PanZoom(last.x(), last.y(), step.x() * 3, step.y() * 3);
    if (m_bDataLoaded)
        m_pDisplay->RefreshImages();
}

// Ends a tile drag or a window move. A tile released over another one swaps channels with it;
// released on itself it changes nothing.
void CDvrPManager::OnLeftButtonUp(QPoint point)
{
    if (m_bTileDrag && m_pDisplay) {
        m_bTileDrag = 0;
        unsetCursor();
        int channel = 0;
        // A release outside the video area counts as one at its nearest edge. The confining
        // rectangle must therefore still be set here and is emptied further down.
        const QPoint at = ClampTo(point, m_rcConfine);
        const int selected = m_pDisplay->GetSelectedChannel();
        if (m_pDisplay->HitTest(at.x(), at.y(), &channel) && channel != selected) {
            m_pDisplay->SwapChannels(selected, channel);
            if (m_bDataLoaded)
                m_pDisplay->RefreshImagesCleared();
        }
        m_rcConfine = QRect();
    }
    if (m_bWindowMoved) {
        m_bWindowMoved = 0;
        window()->update();
    }
    m_bWindowMoveDrag = 0;
    releaseMouse();
}

// Switches between the single view and the split layout used before it. It is refused in a
// panorama and on a channel without its play flag.
void CDvrPManager::OnLeftButtonDoubleClick(QPoint point)
{
    int channel = 0;
    if (!m_pDisplay || IsPanorama() || !m_pDisplay->HitTest(point.x(), point.y(), &channel) ||
        m_play.ch[channel].fPlay.load() == 0)
        return;
    ReleaseChannelButtons();
    if (m_pDisplay->GetSplitMode() != 0) {
        ShowChannel(m_pDisplay->GetSelectedChannel());
        EnablePreviousFrame(true);
    } else {
        m_pDisplay->RestoreSplitMode();
        EndPanorama();
        ReturnToSplitLayout(-1);
    }
    if (m_bDataLoaded)
        m_pDisplay->RefreshImagesCleared();
}

// Shows the menu and waits for the choice. Closing it without choosing gives 0, so menu ids have
// to be other than zero.
int CDvrPManager::TrackContextMenu(QMenu& menu, QPoint screen)
{
    const QAction* chosen = menu.exec(screen);
    return chosen ? chosen->data().toInt() : 0;
}

void CDvrPManager::OnRightButtonDown(QPoint point)
{
    int channel = 0;
    if (!m_pDisplay)
        return;
    const bool hit = m_pDisplay->HitTest(point.x(), point.y(), &channel) != 0;
    // Outside a panorama the menu needs a playing channel under the pointer. Within one it opens
    // anywhere, so the panorama can be switched off from any spot.
    if (!IsPanorama() && (!hit || m_play.ch[channel].fPlay.load() == 0))
        return;
    activateWindow();
    QMenu popup(QStringLiteral("Channel"), this);
    auto add = [&popup](int id, const char* text) {
        QAction* action = popup.addAction(QString::fromLatin1(text));
        action->setData(id);
        return action;
    };
    QAction* panorama = add(kIdMenuPanorama, "Panorama");
    panorama->setCheckable(true);
    panorama->setChecked(IsPanorama());
    add(kIdMenuSaveImage, "Save Image");
    popup.addSeparator();
    add(kIdMenuClearZoom, "Clear Zoom");
    // Stored in panel coordinates before the menu runs, because the handlers called below do their
    // hit tests with it. The menu itself is placed in screen coordinates.
    m_ptContextMenu = point;
    const int chosen = TrackContextMenu(popup, mapToGlobal(point));
    switch (chosen) {
    case kIdMenuPanorama: OnPanorama(); break;
    case kIdMenuSaveImage: OnImageSave(); break;
    case kIdMenuClearZoom: OnClearZoom(); break;
    default: break;
    }
}

void CDvrPManager::OnRightButtonDoubleClick()
{
    if (!m_pDisplay || m_pDisplay->GetSplitMode() != 0)
        return;
    m_pDisplay->SetZoomKind((m_pDisplay->GetZoomKind() + 1) % 4);
    if (m_bDataLoaded)
        m_pDisplay->RefreshImagesCleared();
}

// In a split layout the wheel zooms the tile directly. In the single view, turning up first steps
// through the zoom kinds and zooms further once kind 3 is reached. With kind 2, one step up
// selects kind 3 and the next one zooms in.
void CDvrPManager::OnMouseWheel(QPoint point, int delta)
{
    int channel = 0;
    if (!m_pDisplay || IsPanorama() || !m_pDisplay->HitTest(point.x(), point.y(), &channel))
        return;
    m_pDisplay->SelectChannel(channel);
    if (m_play.ch[channel].fPlay.load() == 0)
        return;
    if (m_pDisplay->GetSplitMode() != 0) {
        m_pDisplay->Zoom(point.x(), point.y(), delta > 0 ? 1 : 0);
    } else if (delta > 0) {
        const int kind = m_pDisplay->GetZoomKind() + 1;
        if (kind < 4) {
            m_pDisplay->SetZoomKind(kind);
            if (m_bDataLoaded)
                m_pDisplay->RefreshImagesCleared();
            return;
        }
        m_pDisplay->SetZoomKind(3);
        m_pDisplay->Zoom(point.x(), point.y(), 1);
    } else {
        // Below kind 3 turning down has no effect. At kind 3 it zooms out and leaves the kind as
        // it is.
        if (m_pDisplay->GetZoomKind() < 3)
            return;
        m_pDisplay->Zoom(point.x(), point.y(), 0);
    }
    if (m_bDataLoaded)
        m_pDisplay->RefreshImages();
}

void CDvrPManager::OnMiddleButtonDown(QPoint point)
{
    int channel = 0;
    if (!m_pDisplay || !m_pDisplay->HitTest(point.x(), point.y(), &channel))
        return;
    m_bPanMode = 1;
    m_ptLastPan = point;
    const ui::Rect cell = m_pDisplay->CellRect(m_pDisplay->CellOfChannel(channel));
    const QRect video = VideoArea();
    // CellRect counts from the corner of the video area, so the cell is shifted by that corner
    // into panel coordinates. Panning then stays inside the tile where it began.
    m_rcConfine = QRect(QPoint(cell.left, cell.top), QPoint(cell.right - 1, cell.bottom - 1)).translated(video.topLeft());
    grabMouse();
}

void CDvrPManager::OnMiddleButtonUp()
{
    m_bPanMode = 0;
    m_rcConfine = QRect();
    unsetCursor();
    releaseMouse();
}
