#pragma once
#include <string>

#include "recorder/setup/CConfigPage.h"

class CDeviceLayer;
class CDisplayEngine;

// The set-up dialog's "Maintenance" page (template 232): what the recorder
// runs on and with (system, versions, board, the installed program files),
// the data check at start and the daily reboot, and the log analyser's
// launch. The system texts and the file list are taken once, when the dialog
// opens.
class CConfigMaintenancePage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 232;
    // Controls.
    static constexpr int kIdOs = 1272;
    static constexpr int kIdCpu = 1206;
    static constexpr int kIdRam = 1207;
    static constexpr int kIdSystemVersion = 1208;
    static constexpr int kIdDisplayVersion = 1211;
    static constexpr int kIdVideoVersion = 1209;
    static constexpr int kIdAudioVersion = 1210;
    static constexpr int kIdBoardType = 804;
    static constexpr int kIdFileList = 1254;
    static constexpr int kIdCheckStart = 1322;
    static constexpr int kIdCheckNormal = 1323;
    static constexpr int kIdCheckFull = 1324;
    static constexpr int kIdAutoReboot = 1354;
    static constexpr int kIdRebootTime = 1357;
    static constexpr int kIdLaunchAnnalist = 1497;
    // The right that lets a user open the log analyser.
    static constexpr int kRightLogAnalyser = 6;
    // The message the log analyser answers by coming to the front (wParam 1).
    static constexpr const char* kAnnalistMessage = "WM_MSG_TO_ANNALIST";

    CConfigMaintenancePage();

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    void Apply() override;

    // "Launch Annalist": brings the running log analyser to the front, or starts it.
    void LaunchAnnalist();

    int CheckStart() const { return m_nCheckStart; }
    int CheckMode() const { return m_nCheckMode; }
    int AutoReboot() const { return m_nAutoReboot; }
    int RebootTime() const { return m_nRebootTime; }

protected:
    ui::DialogTemplate Template() const override;

private:
    void LoadSystemTexts();
    void FillFileList();

    CDeviceLayer* m_pDeviceLayer = nullptr;
    CDisplayEngine* m_pDisplayEngine = nullptr;
    int m_nCheckStart = 1;
    int m_nCheckMode = 1;
    int m_nAutoReboot = 0;
    int m_nRebootTime = 3;
    std::string m_strOs;
    std::string m_strCpu;
    std::string m_strRam;
    std::string m_strSystemVersion;
    std::string m_strVideoVersion;
    std::string m_strAudioVersion;
    std::string m_strDisplayVersion;
    std::string m_strBoardType;
    int m_nFileRows = 0;
};
