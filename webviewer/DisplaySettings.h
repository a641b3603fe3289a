#pragma once
// What the viewer's module start asks of the desktop: screen saver and power
// blanking, the graphics level and the colour depth. The real service changes
// nothing on the desktop: it answers that nothing blanks, that every graphics
// feature loads, and a depth of 16 bits (the viewer's surfaces are RGB565 in
// memory). Tests put their own service in to reach every answer.
#include <memory>

namespace lookout {

// How far the graphics probe gets: the first feature missing, or everything.
enum class GraphicsProbe {
    NoDirectDrawLibrary,   // level 0
    NoDirectDrawCreate,    // level 0, "Couldn't LoadLibrary DDraw"
    DirectDrawCreateFailed, // level 0, "Couldn't create DDraw"
    NoDirectDraw2,         // 0x100
    NoInputLibrary,        // 0x200
    NoInputCreate,         // 0x200
    CooperativeLevelFailed, // 0
    PrimarySurfaceFailed,  // 0, after a message box
    NoSurface3,            // 0x300
    NoSurface4,            // 0x500
    NoDirectMusic,         // 0x600
    NoDirectDraw7,         // 0x601
    No3D8,                 // 0x700
    Complete,              // 0x800
};

class DisplaySettings {
public:
    virtual ~DisplaySettings() = default;

    enum Blanking { kScreenSaver = 0, kLowPower = 1, kPowerOff = 2 };
    virtual bool IsBlankingActive(Blanking which) = 0;
    // Switches it off (kept in the user's profile).
    virtual void SwitchBlankingOff(Blanking which) = 0;

    virtual GraphicsProbe ProbeGraphics() = 0;

    virtual int BitsPerPixel() = 0;
    // Changes the current display mode's depth for this session only.
    virtual bool SetBitsPerPixel(int bits) = 0;
};

// The service in use (the real one unless a test set another).
DisplaySettings& DisplayService();
// Null: back to the real one.
void SetDisplayServiceForTesting(std::shared_ptr<DisplaySettings> service);

} // namespace lookout
