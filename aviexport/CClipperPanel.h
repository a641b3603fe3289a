#pragma once
#include <functional>
#include <memory>
#include <string>

#include "aviexport/AviMarking.h"
#include "search/CDvrPManager.h"

class CAviConvertDlg;

// The export program's panel: the playback panel with the marking of a start
// and an end for the chosen channels (check boxes) and the export of the
// marked ranges, through the progress dialog, into a folder the operator
// picks. The volume slider takes id 1457, as 1454 is the start text.
class CClipperPanel : public CDvrPManager {
    Q_OBJECT
public:
    static constexpr int kIdExport = 1000;
    static constexpr int kIdStartText = 1454;
    static constexpr int kIdEndText = 1455;
    static constexpr int kIdMark = 1456;
    static constexpr int kIdClipperVolume = 1457;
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

    AviExportPanel m_avi;
    AviMarks m_marks;
    // Test seam: called with the progress dialog before it runs (a test can
    // then run it to its end without the modal loop); when set, the dialog
    // is not run modally.
    std::function<void(CAviConvertDlg&)> m_onConvertDialog;
    // Stop and Play around an export; unset: the Stop and Play buttons' commands.
    std::function<void()> m_stopPlay;
    std::function<void()> m_startPlay;

private:
    AviMarkSource MarkSource();
    void ShowMarks();
    void OnChannelButton(int id);
    void Message(const char* text);
};
