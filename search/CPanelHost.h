#pragma once

class CArtPlan;
class CCoordinateManager;
class CMasterORBManager;

// What the playback panel takes from the window that holds it (the search
// program's outer window, later the export program's): the layout manager,
// the skin table and the store's master object, all owned by the window and
// alive while the panel is.
class CPanelHost {
public:
    virtual CCoordinateManager* GetCoordinateManager() const = 0;
    virtual CArtPlan* GetArtPlan() const = 0;
    virtual CMasterORBManager* GetMasterORBManager() const = 0;
    // The window's hidden pre-load for the recorder (the "View Mode" button
    // then shows its second picture).
    virtual bool IsHiddenStart() const = 0;

protected:
    ~CPanelHost() = default;
};
