#pragma once
#include <cstdint>
#include <memory>
#include <string>

class CArtPlan;
class CCoordinateManager;
class CMasterORBManager;
namespace ui {
class Module;
}

// What the playback panel takes from the window that holds it (the search
// program's outer window, later the export program's): the layout manager,
// the skin table and the store's master object, all owned by the window and
// alive while the panel is, and how the program was started.
class CPanelHost {
public:
    // Start kinds as the panel reads them: 1 backup data (the store searches
    // the chosen folder); bit value 1 says the folder dialog ran.
    static constexpr std::uint8_t kStartBackupData = 1;

    virtual CCoordinateManager* GetCoordinateManager() const = 0;
    virtual CArtPlan* GetArtPlan() const = 0;
    virtual CMasterORBManager* GetMasterORBManager() const = 0;
    // The window's hidden pre-load for the recorder (the "View Mode" button
    // then shows its second picture).
    virtual bool IsHiddenStart() const = 0;
    virtual std::uint8_t GetStartKind() const = 0;
    // 1: the display's source pictures in RGB565 (chosen in the folder dialog).
    virtual std::uint8_t GetSurfaceMode() const = 0;
    // The folder the folder dialog chose, with its final '/'.
    virtual std::string GetDataFolder() const = 0;
    // The skin library the panel's pictures come from (null: the resource
    // search as it stands).
    virtual std::shared_ptr<ui::Module> GetSkinLibrary() const = 0;
    // One step of the engine set-up, shown on the loading splash.
    virtual void ShowStepText(const char* text) = 0;
    // The export program's panel: every hour is built with the per-second
    // tables of the export.
    virtual bool ExportBuildMode() const { return false; }

protected:
    ~CPanelHost() = default;
};
