// The surveillance window's views: layouts and pages, the single view, the
// mouse, sequence rotation, full screen, the cover, the volume slider, the
// context menu and the window's timers.
#include <QAction>
#include <QBitmap>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "BTCSliderCtrl.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CMixer.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CRealTimeSoundThread.h"
#include "recorder/core/CUserManager.h"
#include "devices/ptz/ControlPTZ.h"
#include "recorder/screen/CSentryDlg.h"
#include "recorder/screen/CVornWindow.h"
#include "recorder/screen/ScreenGeometry.h"
#include "ui/Cursors.h"
#include "ui/StringTable.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinStatic.h"

namespace {

// Layout numbers as GetSplitMode returns them; the split buttons cover 1 to 7. The single view and
// layout 7 show no page marks, and layout 7 also has paging and rotation off.
constexpr int kSingleView = 0;
constexpr int kLayout16 = 7;
constexpr int kAnyChannel = 255;

// Every control of the window's table; full screen hides all of them but
// the Disk Full mark and the logo.
std::vector<int> PanelControls(const CVornWindow& window)
{
    // Reads the ids from the window's own table, so a new control is hidden in full screen without
    // a change here. LeaveFullScreen shows controls from a fixed list, and the new id has to be
    // added there or it stays hidden.
    std::vector<int> ids;
    for (int id : window.itemIds())
        if (id != CVornWindow::kDiskFullMark && id != CVornWindow::kLogoId)
            ids.push_back(id);
    return ids;
}

// The controls the cover hides: the split buttons, rotation, full screen,
// Next Screen, the page marks and the whole camera pad.
std::vector<int> CoveredControls()
{
    // OpenCover shows or hides this set as one. A control that should vanish with the others must
    // be added here.
    std::vector<int> ids(std::begin(CVornWindow::kSplitButtons), std::end(CVornWindow::kSplitButtons));
    for (int id : {CVornWindow::kRotation, CVornWindow::kFullScreen, CVornWindow::kNextScreen})
        ids.push_back(id);
    for (int i = 0; i < 4; ++i)
        ids.push_back(CVornWindow::kFirstPageMark + i);
    for (int id = CVornWindow::kPadFirst; id <= CVornWindow::kPadLast; ++id)
        ids.push_back(id);
    return ids;
}

// The drag cursor: resource 361 where a module has it, else an arrow over a
// small frame.
QCursor DragCursor()
{
    // The resource is asked for on each call, while the drawn cursor is built once, on first use,
    // and then kept.
    if (const auto own = ui::loadCursor(CVornWindow::kDragCursor))
        return *own;
    static const QCursor cursor = [] {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        const QPoint arrow[] = {{0, 0}, {0, 15}, {4, 11}, {7, 17}, {9, 16}, {6, 10}, {11, 10}};
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawPolygon(arrow, 7);
        p.setBrush(Qt::NoBrush);
        p.drawRect(12, 18, 12, 9);
        // The painter has to finish with the image before it is turned into a pixmap.
        p.end();
        // The hot spot 0, 0 is the first point of the polygon, the arrow's tip.
        return QCursor(QPixmap::fromImage(image), 0, 0);
    }();
    return cursor;
}

} // namespace

// --- helpers ---------------------------------------------------------------

CDisplayEngine* CVornWindow::Display() const
{
    // Null without an engine or without its display engine. Handlers test the result before they
    // use it; AfterNextScreen and ShowSplitControls leave that test to their callers.
    return m_engine ? m_engine->GetDisplayEngine() : nullptr;
}

bool CVornWindow::HasBoard() const
{
    return CVornManager::IsDisplayBoard();
}

bool CVornWindow::IsFullScreen() const
{
    // The state is kept in the display engine, not in the window. Without a display engine the
    // window counts as not in full screen.
    const CDisplayEngine* display = Display();
    return display && display->m_nFullScreen != 0;
}

void CVornWindow::RedrawLive(bool clear, bool video)
{
    if (CDisplayEngine* display = Display())
        display->RedrawScreen(clear, video);
}

void CVornWindow::RedrawBoard()
{
    if (!HasBoard())
        return;
    if (CDisplayEngine* display = Display())
        display->RedrawBoardScreen();
}

// The second argument depends on the layout: a channel for the single view, a page for the others.
// BoardSplit(kSingleView, 5) means channel 5, while BoardSplit(2, 1) means page 1. Without a board
// the call does nothing.
void CVornWindow::BoardSplit(int layout, int pageOrChannel)
{
    if (HasBoard() && m_engine && m_engine->GetDeviceLayer())
        m_engine->GetDeviceLayer()->SetSplitMode(layout, pageOrChannel);
}

bool CVornWindow::AudioEnabled(int channel) const
{
    const CDeviceLayer* devices = m_engine ? m_engine->GetDeviceLayer() : nullptr;
    return devices && channel >= 0 && channel < kChannelCount && devices->m_AudioInfo[channel].enabled != 0;
}

// State 0 marks the selected channel, 1 a channel with audio and 2 one without. Whoever moves the
// selection has to put the old mark back with SetMarkByAudio, as it doesn't reset itself. A
// channel out of range is ignored.
void CVornWindow::SetMark(int channel, int state)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    if (auto* mark = itemAs<CSkinStatic>(kChannelMarks[channel]))
        mark->SetState(state);
}

void CVornWindow::SetMarkByAudio(int channel)
{
    SetMark(channel, AudioEnabled(channel) ? 1 : 2);
}

void CVornWindow::SetTile(int channel, int state)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    if (auto* tile = itemAs<CSkinStatic>(kFirstTile + channel))
        tile->SetState(state);
}

// Sets one mark to 0 and the others to 1. Passing -1 matches no page, which is how callers clear
// all four.
void CVornWindow::SetPageMarks(int current)
{
    for (int page = 0; page < 4; ++page)
        if (auto* mark = itemAs<CSkinStatic>(kFirstPageMark + page))
            mark->SetState(page == current ? 0 : 1);
}

// Next Screen and rotation are enabled together here. OnSequenceRotation switches Next Screen
// alone, because the rotation button must stay usable to end the rotation.
void CVornWindow::EnablePaging(bool enable)
{
    enableItem(kNextScreen, enable);
    enableItem(kRotation, enable);
}

void CVornWindow::SelectForAudio(int channel)
{
    if (CRealTimeSoundThread* sound = m_engine ? m_engine->GetRealTimeSoundThread() : nullptr)
        sound->SelectChannel(static_cast<std::uint8_t>(channel));
}

bool CVornWindow::SoundFromCard(int channel) const
{
    const CDeviceLayer* devices = m_engine ? m_engine->GetDeviceLayer() : nullptr;
    if (!devices || channel < 0 || channel >= kChannelCount)
        return false;
    // The input after the board's own is the sound card.
    const auto& audio = devices->m_AudioInfo[channel];
    // Inputs count from zero, so a board with 4 audio channels owns 0 to 3, and input 4 means the
    // sound card.
    return audio.enabled != 0 && audio.input == devices->GetAudioChannelCount();
}

// Switches the control on for a sound card channel and off for all others, so calling it after
// each change of channel also ends the previous channel's sound.
void CVornWindow::SetSoundCardMicrophone(int channel)
{
    if (CMixer* mute = m_engine ? m_engine->GetMicMute() : nullptr) {
        mute->SetOn(SoundFromCard(channel));
        mute->ApplyValue();
    }
}

// For a sound card channel the control follows on. For another channel it is switched off if
// muteOtherwise is set and left as it was if not.
void CVornWindow::SetLiveSound(bool on, bool muteOtherwise)
{
    CMixer* mute = m_engine ? m_engine->GetMicMute() : nullptr;
    const CDisplayEngine* display = Display();
    if (!mute || !display)
        return;
    const bool fromSoundCard = SoundFromCard(display->GetCurrentChannel());
    if (!fromSoundCard && !muteOtherwise)
        return;
    mute->SetOn(fromSoundCard && on);
    mute->ApplyValue();
}

// Brings tiles, marks and paging in line with the display engine's present layout and selection.
// Without a device layer, a channel counts as off only if the display engine has it disabled.
void CVornWindow::InitViewControls()
{
    CDisplayEngine* display = Display();
    const CDeviceLayer* devices = m_engine ? m_engine->GetDeviceLayer() : nullptr;
    if (!display)
        return;
    const int layout = display->GetSplitMode();
    EnablePaging(layout != kLayout16);
    const int selected = display->GetCurrentChannel();
    // Tiles of channels that are off show "no picture"; the others keep
    // their first picture until the capture threads set them.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if ((devices && !devices->IsChannelOn(channel)) || !display->IsChannelEnabled(channel))
            SetTile(channel, 2);
        SetMarkByAudio(channel);
    }
    // Comes after the loop, which has given each channel its audio mark and would overwrite this
    // one.
    if (!m_bFrozen)
        SetMark(selected, 0);
    m_nSavedPage = display->GetCurrentPage();
    SetPageMarks(layout == kLayout16 || layout == kSingleView ? -1 : m_nSavedPage);
}

// --- split buttons, Next Screen, tiles ---------------------------------------

void CVornWindow::OnSplitButton(int layout)
{
    CDisplayEngine* display = Display();
    if (!display || !CheckUserRight(CUserManager::kLiveView, true, kAnyChannel))
        return;
    // Choosing the layout already shown changes nothing, neither on the screen nor on the board.
    if (display->GetSplitMode() == layout)
        return;
    display->SetSplitMode(layout);
    // The page is read after SetSplitMode, so that the board gets the page that goes with the new
    // layout.
    BoardSplit(layout, display->GetCurrentPage());
    const int selected = display->GetCurrentChannel();
    // The selected channel may still carry mark 0 from the single view; it goes back to its audio
    // mark here.
    SetMarkByAudio(selected);
    SetTile(selected, 1);
    if (layout != kLayout16) {
        EnablePaging(true);
        m_nSavedPage = display->GetCurrentPage();
        SetPageMarks(m_nSavedPage);
    } else {
        EnablePaging(false);
        SetPageMarks(-1);
    }
    RedrawBoard();
}

// The search starts with from itself and wraps at the end: a from equal to kChannelCount begins at
// channel 0. from must not be negative, since the remainder would be negative too. The result is
// -1 if no channel fits.
int CVornWindow::FindViewableChannel(int from)
{
    const CDisplayEngine* display = Display();
    // One cycle at most: with no channel both enabled and permitted the
    // search ends rather than going round for ever.
    for (int step = 0; display && step < kChannelCount; ++step) {
        const int channel = (from + step) % kChannelCount;
        if (display->IsChannelEnabled(channel) && CheckUserRight(CUserManager::kLiveView, false, channel))
            return channel;
    }
    return -1;
}

// Follows up a step that display->NextScreen() has already made; page is that call's result. The
// button and the rotation timer share it, and both have tested Display() before calling. Split
// layouts need just the marks and the board, while the single view may have to skip channels.
void CVornWindow::AfterNextScreen(int page, bool fromTimer)
{
    CDisplayEngine* display = Display();
    m_nSavedPage = page;
    const int layout = display->GetSplitMode();
    if (layout != kSingleView) {
        SetPageMarks(layout == kLayout16 ? -1 : m_nSavedPage);
        BoardSplit(layout, m_nSavedPage);
        return;
    }
    const int moved = display->GetCurrentChannel();
    // The channel just left is the one before moved. Adding kChannelCount keeps the sum from going
    // negative: from channel 0 the result is the last channel.
    SetMarkByAudio((moved + kChannelCount - 1) % kChannelCount);
    // After a click the new channel is kept if it is enabled and permitted. The timer always goes
    // through the search, which also points the audio at the channel found.
    const bool stays = !fromTimer && display->IsChannelEnabled(moved) &&
                       CheckUserRight(CUserManager::kLiveView, false, moved);
    if (!stays) {
        // Say NextScreen landed on 5, which is disabled. The button searches from 6 and the timer
        // from 5, and both end on 6 if that one may be viewed.
        const int found = FindViewableChannel(fromTimer ? moved : moved + 1);
        // If no channel qualifies, the selection stays where NextScreen put it.
        if (found >= 0) {
            display->SelectChannel(found);
            SelectForAudio(found);
        }
    }
    BoardSplit(kSingleView, display->GetCurrentChannel());
    SetMark(display->GetCurrentChannel(), 0);
}

void CVornWindow::OnNextScreen()
{
    CDisplayEngine* display = Display();
    if (!display || !CheckUserRight(CUserManager::kLiveView, true, kAnyChannel))
        return;
    AfterNextScreen(display->NextScreen(), false);
}

// Asks for no right with a message, which would open a box at each tick. In the single view
// FindViewableChannel checks the rights silently instead.
void CVornWindow::OnRotationTimer()
{
    CDisplayEngine* display = Display();
    if (!display || display->GetSplitMode() == kLayout16)
        return;
    AfterNextScreen(display->NextScreen(), true);
}

// Restores paging and page marks after the single view has given way to a split layout. The caller
// must have tested Display().
void CVornWindow::ShowSplitControls()
{
    const int layout = Display()->GetSplitMode();
    m_nSavedPage = Display()->GetCurrentPage();
    if (layout != kLayout16) {
        enableItem(kNextScreen, true);
        SetPageMarks(m_nSavedPage);
    } else {
        EnablePaging(false);
        SetPageMarks(-1);
    }
}

// A click on a channel has three outcomes. From a split layout it opens that channel alone; in the
// single view, the channel already shown returns to the earlier layout and another channel takes
// its place. A channel that is out of range, disabled or not permitted changes nothing.
void CVornWindow::OnChannel(int channel)
{
    CDisplayEngine* display = Display();
    if (!display || channel < 0 || channel >= kChannelCount ||
        !CheckUserRight(CUserManager::kLiveView, true, channel) || !display->IsChannelEnabled(channel))
        return;
    // The camera receiver follows the selection, because OnPadStop sends its stop to whichever
    // camera the receiver has selected.
    if (CControlPTZ* ptz = m_engine->GetControlPTZ())
        ptz->SelectChannel(static_cast<std::uint8_t>(channel));
    if (display->GetSplitMode() != kSingleView) {
        EnablePaging(true);
        SetPageMarks(-1);
        // The channel is selected before the layout changes, so the single view opens on it and
        // the board is told the right channel.
        display->SelectChannel(channel);
        SelectForAudio(channel);
        display->SetSplitMode(kSingleView);
        BoardSplit(kSingleView, display->GetCurrentChannel());
        SetMark(channel, 0);
    } else {
        // The old channel's mark must be put back before SelectChannel runs, as GetCurrentChannel
        // names the new one afterwards.
        SetMarkByAudio(display->GetCurrentChannel());
        if (channel == display->GetCurrentChannel()) {
            display->RestoreSplitMode();
            BoardSplit(display->GetSplitMode(), display->GetCurrentPage());
            EnablePaging(display->GetSplitMode() != kLayout16);
            ShowSplitControls();
        } else {
            display->SelectChannel(channel);
            SelectForAudio(channel);
            SetMark(channel, 0);
            BoardSplit(kSingleView, display->GetCurrentChannel());
        }
    }
    SetSoundCardMicrophone(channel);
}

// --- mouse -----------------------------------------------------------------

QRect CVornWindow::VideoRectOnScreen() const
{
    if (!m_pManager)
        return {};
    ui::Rect video;
    m_pManager->GetVideoRect(&video);
    // The right and bottom edges of ui::Rect lie just outside the area, while this QRect
    // constructor takes the last pixel inside. A left of 10 and a right of 110 give 10 to 109,
    // which is 100 pixels.
    return QRect(mapToGlobal(QPoint(video.left, video.top)), mapToGlobal(QPoint(video.right - 1, video.bottom - 1)));
}

// A null rectangle means no limit. The pointer itself is not held back; its position is moved to
// the nearest point inside.
QPoint CVornWindow::Confined(QPoint screen) const
{
    if (m_rcConfine.isNull())
        return screen;
    return QPoint(std::clamp(screen.x(), m_rcConfine.left(), m_rcConfine.right()),
                  std::clamp(screen.y(), m_rcConfine.top(), m_rcConfine.bottom()));
}

// Takes window coordinates and turns them into coordinates of the video area before asking the
// display engine. True implies that Display() and m_engine exist, which the mouse handlers rely
// on. The channel is to be used only after a true result.
bool CVornWindow::HitChannel(QPoint client, int* channel) const
{
    CDisplayEngine* display = Display();
    if (!display || !m_pManager)
        return false;
    ui::Rect video;
    m_pManager->GetVideoRect(&video);
    return display->HitTestChannel(channel, client.x() - video.left, client.y() - video.top, m_pManager->m_nCellX,
                                   m_pManager->m_nCellY, m_pManager->m_nCellW, m_pManager->m_nCellH);
}

// The order of the tests decides what a press means: right button, resize corner, caption,
// channel, and last a drag of the main window by its free area.
void CVornWindow::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        OnContextMenu(at);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        BTCDialog::mousePressEvent(event);
        return;
    }
    // A resize or move is handed to the window system, which tracks the pointer itself, so no drag
    // state is set. Without a native window handle the corner falls through to the later tests.
    if (HitTest(at) == kHitBottomRight && window()->windowHandle()) {
        window()->windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        return;
    }
    if (HitTest(at) == kHitCaption) {
        if (window()->windowHandle())
            window()->windowHandle()->startSystemMove();
        return;
    }
    int channel = -1;
    if (HitChannel(at, &channel)) {
        Display()->SelectChannel(channel);
        // Channels can be dragged onto each other only when there is no display board.
        if (!HasBoard())
            m_bChannelDrag = true;
        // Sets the limit that Confined applies on release, so a drag that ends outside the picture
        // still lands on its edge.
        m_rcConfine = IsFullScreen() ? PrimaryScreenRect() : VideoRectOnScreen();
        if (CControlPTZ* ptz = m_engine->GetControlPTZ())
            ptz->SelectChannel(static_cast<std::uint8_t>(channel));
        SelectForAudio(channel);
        SetSoundCardMicrophone(channel);
        return;
    }
    if (!m_pMainDialog || !m_pMainDialog->MayResize())
        return;
    const QRect main = m_pMainDialog->geometry();
    // A main window that fills the screen exactly has nowhere to go, so no drag begins.
    if (main == PrimaryScreenRect())
        return;
    const QPoint inMain = m_pMainDialog->mapFromGlobal(mapToGlobal(at));
    // Leaves a border of 8 pixels free at the left, top and right. In a window 800 wide, x from 9
    // to 791 starts a drag.
    if (inMain.x() > 8 && inMain.y() > 8 && inMain.x() < main.width() - 8 && inMain.y() < main.height()) {
        // Kept in the main dialog's coordinates. mouseMoveEvent subtracts it from the pointer, so
        // the grabbed point stays under the pointer.
        m_ptDragStart = inMain;
        m_bWindowDrag = true;
    }
}

void CVornWindow::mouseMoveEvent(QMouseEvent* event)
{
    // The drag cursor comes first, or passing over the caption during a channel drag would change
    // it.
    if (m_bChannelDrag)
        setCursor(DragCursor());
    else if (HitTest(event->position().toPoint()) == kHitCaption)
        setCursor(Qt::SizeAllCursor);
    else if (!m_bWindowDrag)
        unsetCursor();
    if (!m_bWindowDrag || !m_pMainDialog) {
        m_bMoved = false;
        BTCDialog::mouseMoveEvent(event);
        return;
    }
    const QRect screen = PrimaryScreenRect();
    const QSize size = m_pMainDialog->size();
    QPoint topLeft = Confined(event->globalPosition().toPoint()) - m_ptDragStart;
    // Keeps the window on the primary screen. With a screen 1920 wide starting at 0 and a window
    // of 800, x stays between 0 and 1120. The maximum is applied last, so a window wider than the
    // screen lines up with its left edge and not its right.
    topLeft.setX(std::max(screen.left(), std::min(topLeft.x(), screen.left() + screen.width() - size.width())));
    topLeft.setY(std::max(screen.top(), std::min(topLeft.y(), screen.top() + screen.height() - size.height())));
    if (!IsFullScreen())
        m_pMainDialog->move(topLeft);
    m_rcConfine = QRect();
    m_bMoved = true;
}

void CVornWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        BTCDialog::mouseReleaseEvent(event);
        return;
    }
    // Must run while m_rcConfine is still set; the lines below clear it.
    const QPoint at = mapFromGlobal(Confined(event->globalPosition().toPoint()));
    int channel = -1;
    // The press selected the source, so the current channel is the one being dragged. A plain
    // click gets here too, with the same channel as source and target.
    if (m_bChannelDrag && HitChannel(at, &channel))
        Display()->SwapChannels(Display()->GetCurrentChannel(), channel);
    if (m_bChannelDrag)
        unsetCursor();
    m_bChannelDrag = false;
    if (m_bMoved)
        update();
    // The drag state is cleared on each left release, whatever the drag was, so nothing of it
    // reaches the next press.
    m_rcConfine = QRect();
    m_bWindowDrag = false;
    m_bMoved = false;
}

// Qt delivers a normal press before the double click, so mousePressEvent has already selected this
// channel and it isn't selected again. No channel drag is set here either, so the second release
// swaps nothing.
void CVornWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    int channel = -1;
    CDisplayEngine* display = Display();
    if (event->button() != Qt::LeftButton || !HitChannel(event->position().toPoint(), &channel)) {
        BTCDialog::mouseDoubleClickEvent(event);
        return;
    }
    if (display->GetSplitMode() != kSingleView) {
        display->SetSplitMode(kSingleView);
        BoardSplit(kSingleView, channel);
        SetMark(channel, 0);
        EnablePaging(true);
        SetPageMarks(-1);
    } else {
        // Returns to the layout that was shown before the single view; board and page marks then
        // follow what the display engine reports.
        display->RestoreSplitMode();
        BoardSplit(display->GetSplitMode(), display->GetCurrentPage());
        SetMarkByAudio(channel);
        ShowSplitControls();
    }
}

// --- rotation, full screen, cover ------------------------------------------

void CVornWindow::OnSequenceRotation()
{
    // The button shows its pressed picture while the rotation runs (a click
    // has already toggled its check).
    struct ShowState {
        // The destructor runs on each way out, including the early return. In layout 7 a click
        // toggles the button's check but starts nothing, and this sets the check back.
        CVornWindow& w;
        ~ShowState()
        {
            if (auto* button = w.itemAs<CSkinButton>(kRotation))
                button->SetCheck(w.m_bRotation);
        }
    } show{*this};
    CDisplayEngine* display = Display();
    if (!display || display->GetSplitMode() == kLayout16)
        return;
    m_bRotation = !m_bRotation;
    if (m_bRotation) {
        // A switching time of zero or less keeps the interval the window already has.
        if (m_engine && m_engine->m_nSwitchingTime > 0)
            m_nRotationInterval = m_engine->m_nSwitchingTime;
        setTimer(kTimerRotation, m_nRotationInterval);
    } else {
        stopTimer(kTimerRotation);
    }
    if (display->GetSplitMode() == kSingleView)
        SetPageMarks(-1);
    // While the rotation runs, the split buttons and Next Screen are locked, so these can't change
    // layout or page between two ticks. Ending the rotation enables them again.
    for (int id : kSplitButtons)
        enableItem(id, !m_bRotation);
    enableItem(kNextScreen, !m_bRotation);
}

void CVornWindow::OnFullScreen()
{
    CDisplayEngine* display = Display();
    if (!display || !m_pMainDialog || IsFullScreen() || !CheckUserRight(CUserManager::kLiveView, true, kAnyChannel))
        return;
    // Saved before anything moves; LeaveFullScreen has no other source for the old place and size.
    m_rcBeforeFullScreen = m_pMainDialog->geometry();
    display->m_nFullScreen = 1;
    const QRect screen = PrimaryScreenRect();
    // Reaches 3 pixels past the screen on each side. A screen of 1920 by 1080 at 0, 0 gives 1926
    // by 1086 at -3, -3. SetFullScreen below gets the same area as corners, ending at 1923 and
    // 1083.
    const QRect full(screen.left() - 3, screen.top() - 3, screen.width() + 6, screen.height() + 6);
    m_pMainDialog->setGeometry(full);
    setGeometry(0, 0, full.width(), full.height()); // at (-3, -3) on the screen, as the main dialog
    if (m_pManager)
        m_pManager->SetFullScreen(-3, -3, screen.width() + 3, screen.height() + 3, 1);
    PlaceVideo();
    m_pMainDialog->update();
    for (int id : PanelControls(*this))
        showItem(id, false);
}

// Undoes OnFullScreen in the same order: flag, geometry, coordinate manager, video and then the
// controls. Outside full screen it does nothing, so the menu command and Escape can both call it.
void CVornWindow::LeaveFullScreen()
{
    CDisplayEngine* display = Display();
    if (!display || !m_pMainDialog || !IsFullScreen())
        return;
    display->m_nFullScreen = 0;
    m_pMainDialog->setGeometry(m_rcBeforeFullScreen);
    setGeometry(0, 0, m_rcBeforeFullScreen.width(), m_rcBeforeFullScreen.height());
    if (m_pManager)
        m_pManager->SetFullScreen(0, 0, 0, 0, 0);
    PlaceVideo();
    const CUserManager* users = m_engine ? m_engine->GetUserManager() : nullptr;
    const bool loggedIn = users && users->IsLoggedIn();
    // A fixed list, with the log-in or log-out button chosen by the present state because the user
    // may have been logged out in the meantime.
    std::vector<int> shown = {1000, 1454, 1305, 1308, 1058, 1063, 1029, 1030, loggedIn ? kLogOut : kLogIn,
                              kAllRecord, kRecord, kNextScreen, kRotation, kFullScreen, 1455, kCoverOpen};
    for (int channel = 0; channel < kChannelCount; ++channel) {
        shown.push_back(kFirstTile + channel);
        shown.push_back(kChannelMarks[channel]);
    }
    for (int id = kPadFirst; id <= kPadLast; ++id)
        shown.push_back(id);
    for (int id : kSplitButtons)
        shown.push_back(id);
    for (int page = 0; page < 4; ++page)
        shown.push_back(kFirstPageMark + page);
    for (int id : shown)
        showItem(id, true);
    // The panel comes back uncovered; the button that leads into full screen is itself among those
    // the cover hides.
    showItem(kCoverClose, false);
    showItem(kCoverPicture, false);
    m_bCoverOpen = true;
    m_pMainDialog->update();
    update();
    RedrawBoard();
    // Repaints the window and its children once more a moment later, when kTimerRedraw fires in
    // OnWindowTimer.
    setTimer(kTimerRedraw, 100);
}

// open tells whether the controls are uncovered. The two buttons swap with it: kCoverOpen is
// visible while the controls are, and clicking it covers them.
void CVornWindow::OpenCover(bool open)
{
    m_bCoverOpen = open;
    showItem(kCoverPicture, !open);
    showItem(kCoverClose, !open);
    showItem(kCoverOpen, open);
    for (int id : CoveredControls())
        showItem(id, open);
}

// --- volume ----------------------------------------------------------------

void CVornWindow::OnScrollNotify(int nPos, BTCSliderCtrl* pSlider)
{
    // Messages from any other slider, or with a position outside 0 to 5, are dropped, so the sums
    // below stay in their range.
    if (!pSlider || pSlider != item(kVolumeSlider) || nPos < 0 || nPos > 5)
        return;
    pSlider->SetTipText(nPos == 0 ? QStringLiteral("Mute") : QStringLiteral("Volume %1").arg(nPos * 20));
    // Maps the position to -10000 up to 0 in steps of 2000. Position 3 shows "Volume 60" and sets
    // -4000; position 0 shows "Mute" and sets -10000.
    if (CRealTimeSoundThread* sound = m_engine ? m_engine->GetRealTimeSoundThread() : nullptr)
        sound->SetVolume(2000 * nPos - 10000);
    if (CMixer* volume = m_engine ? m_engine->GetMicVolume() : nullptr)
        volume->SetVolumeLevel(nPos);
}

// --- context menu ------------------------------------------------------------

void CVornWindow::OnContextMenu(QPoint client)
{
    CDisplayEngine* display = Display();
    if (!display)
        return;
    const bool full = IsFullScreen();
    // In full screen the right isn't asked, so the menu, which holds the way back to the window,
    // still opens after an automatic log-out.
    if (!full && !CheckUserRight(CUserManager::kLiveView, true, kAnyChannel))
        return;
    int channel = -1;
    if (!HitChannel(client, &channel))
        return;
    // Display, audio and camera receiver all move to the clicked channel first, because the
    // handlers behind the menu work on the current channel.
    display->SelectChannel(channel);
    SelectForAudio(channel);
    if (CControlPTZ* ptz = m_engine->GetControlPTZ())
        ptz->SelectChannel(static_cast<std::uint8_t>(channel));
    m_rcConfine = full ? PrimaryScreenRect() : VideoRectOnScreen();
    activateWindow();

    QMenu menu(this);
    auto add = [&](int id, int text) {
        QAction* action = menu.addAction(ui::loadString(text));
        // The id travels with the action, so the choice is recognised by number and doesn't depend
        // on the loaded text.
        action->setData(id);
        return action;
    };
    QAction* select = add(kMenuSelectChannel, 359);
    QAction* setting = add(kMenuChannelSetting, 360);
    QAction* windowMode = add(kMenuWindowMode, 361);
    QAction* displayOption = add(kMenuDisplayOption, 362);
    // A running tour changes the entry's text and is also the condition for Pause, which has
    // nothing to act on otherwise.
    const bool tour = m_engine->m_dwScenarioRun[channel] != 0;
    QAction* scenario = add(kMenuScenario, tour ? 414 : 413);
    QAction* pause = add(kMenuPause, 412);
    select->setEnabled(false);
    // The setup right is asked for the clicked channel, silently, since the answer shows in which
    // entries are enabled.
    if (CheckUserRight(CUserManager::kSetup, false, channel)) {
        setting->setEnabled(true);
        scenario->setEnabled(true);
        pause->setEnabled(tour);
        displayOption->setEnabled(HasBoard());
    } else {
        for (QAction* action : {setting, displayOption, scenario, pause})
            action->setEnabled(false);
    }
    m_rcConfine = QRect();
    windowMode->setEnabled(full);
    const QPoint at = full ? mapToGlobal(client) + QPoint(15, 15) : mapToGlobal(client);
    // A menu runner, if set, takes the place of the real menu and returns the chosen id. Zero
    // stands for a menu closed without a choice, so no entry may use 0 as its id.
    const int chosen = m_menuRunner ? m_menuRunner(menu, at) : [&] {
        QAction* action = menu.exec(at);
        return action ? action->data().toInt() : 0;
    }();
    if (chosen)
        command(chosen);
}

// --- timers ------------------------------------------------------------------

void CVornWindow::OnWindowTimer(int id)
{
    // Startup, redraw, automatic log-out and pad stop each stop their own timer and so act once.
    // Rotation, TV output and the network check leave theirs running.
    switch (id) {
    case kTimerStartup:
        m_bStartupDone = true;
        stopTimer(kTimerStartup);
        break;
    case kTimerRotation: OnRotationTimer(); break;
    case CVornManager::kTimerTvOut:
        if (CDeviceLayer* devices = m_engine ? m_engine->GetDeviceLayer() : nullptr)
            devices->SetTvOutput(devices->NextTvOutChannel(), true);
        break;
    case CVornManager::kTimerNetwork:
        if (CNetManager* net = m_engine ? m_engine->GetNetManager() : nullptr)
            net->CheckNicAddress();
        break;
    case kTimerRedraw:
        stopTimer(kTimerRedraw);
        update();
        // The search goes through all levels of children, so nested controls are repainted too.
        for (QWidget* child : findChildren<QWidget*>())
            child->update();
        break;
    case kTimerAutoLogOut: AutoLogOut(); break;
    case kTimerPadStop: OnPadStop(); break;
    default: break;
    }
}

bool CVornWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Escape leaves full screen before the key filter drops it.
    if (event->type() == QEvent::KeyPress && IsFullScreen() &&
        ui::virtualKeyOf(static_cast<QKeyEvent*>(event)->key()) == 27) {
        // The filter may see keys meant for other widgets, so Escape counts only on this window or
        // something inside it. The event still goes on to the base class, whose key filter
        // includes 27.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget)))
            LeaveFullScreen();
    }
    return BTCDialog::eventFilter(watched, event);
}
