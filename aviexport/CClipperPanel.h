#pragma once
#include <functional>
#include <memory>
#include <string>

#include "aviexport/AviMarking.h"
#include "search/panel/CDvrPManager.h"

class CAviConvertDlg;

// "Image Save" without a picture to save.
inline constexpr char kClipperNoImageText[] = "저장된 Data를 로드하고 Capture 버튼을 눌러 주세요..";

// The export program's panel: the playback panel with the marking of a start
// and an end for the chosen channels (check boxes) and the export of the
// marked ranges, through the progress dialog, into a folder the operator
// picks. The volume slider takes id 1457, as 1454 is the start text.
// Beside the search program's panel it has no back-step, no context menu, no
// wheel zoom and no middle-button pan; a right press steps the single view's
// zoom as a right double-click does; "Cover On" and "Cover Off" do nothing;
// the calendar has no "MD Only"; loading an hour clears the marks.
class CClipperPanel : public CDvrPManager {
    Q_OBJECT
public:
    static constexpr int kIdExport = 1000;
    static constexpr int kIdStartText = 1454;
    static constexpr int kIdEndText = 1455;
    static constexpr int kIdMark = 1456;
    static constexpr int kIdClipperVolume = 1457;
    // The export program's skin table: no cover; the channel buttons, the
    // texts and the mark and export buttons after the panel's controls.
    static constexpr SkinItems kClipperItems = {0, 3, 4, 8, 9, 10, -1, -1, -1, 11, 19, 20, 25, 31, 55, 60};
    static constexpr int kItemChannelFirst = 61; // 61..76
    static constexpr int kItemStartText = 77;
    static constexpr int kItemEndText = 78;
    static constexpr int kItemMark = 79;
    static constexpr int kItemExport = 80;

    CClipperPanel(QWidget* parent, std::string installPath);
    ~CClipperPanel() override;

    bool CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host) override;

    // The mark button (1456) and the export button (1000); both do nothing
    // while the panel is busy or no hour is loaded.
    void OnSelectStartEnd();
    void OnExportAvi();
    // A new hour was loaded: no marks, the button up, both texts "0".
    void ClearMarks();
    bool ChannelChosen(int channel) const;
    // "Image Save" (1104): nothing while busy; without a loaded, playing
    // hour the program's own text; else the selected channel's picture.
    void OnSaveImage();

    AviExportPanel m_avi;
    AviMarks m_marks;
    // Test seam: called with the progress dialog before it runs (a test can
    // then run it to its end without the modal loop); when set, the dialog
    // is not run modally.
    std::function<void(CAviConvertDlg&)> m_onConvertDialog;
    // Stop and Play around an export; unset: the Stop and Play buttons' commands.
    std::function<void()> m_stopPlay;
    std::function<void()> m_startPlay;

protected:
    void EnablePreviousFrame(bool on) override;
    void OnHourLoad() override;
    void PrepareCalendar(CSearchCalendarDlg& calendar) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    AviMarkSource MarkSource();
    // The end of a channel with data in the marked second: after the picture
    // its tile shows when that picture is of the marked second; otherwise the
    // end of that second, found once play has stopped for the export.
    AviEndPoint PlayedEndPoint(int channel, int second);
    void ResolveEndsOfSecond();
    void ShowMarks();
    void OnChannelButton(int id);
    void Message(const char* text);
    // Per channel: the end waits for the end of the marked second.
    bool m_bEndOfSecond[kChannels] = {};
};
