/*
 * Answers desktop queries through one accessor, which hands out a replaceable service when one is
 * installed and otherwise a built-in one with fixed replies.
 */
#include "webviewer/DisplaySettings.h"

#include <mutex>

namespace lookout {
namespace {

class RealDisplaySettings : public DisplaySettings {
public:
    bool IsBlankingActive(Blanking) override { return false; }
    void SwitchBlankingOff(Blanking) override {}
    GraphicsProbe ProbeGraphics() override { return GraphicsProbe::Complete; }
    int BitsPerPixel() override { return 16; }
    bool SetBitsPerPixel(int bits) override { return bits == 16; }
};

std::mutex g_lock;
std::shared_ptr<DisplaySettings> g_service;

} // namespace

DisplaySettings& DisplayService()
{
    static RealDisplaySettings real;
    std::lock_guard lock(g_lock);
    // The lock covers only this choice, so a reference to an installed service stays valid only
    // while something still owns that service.
    return g_service ? *g_service : real;
}

void SetDisplayServiceForTesting(std::shared_ptr<DisplaySettings> service)
{
    std::lock_guard lock(g_lock);
    g_service = std::move(service);
}

} // namespace lookout
