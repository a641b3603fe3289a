#pragma once
// What the outer window gives the playback panel, for the benchmarks that make
// the real panel: the skin library of the search program and a host over a
// storage manager of recorded hours.
#include <cstdint>
#include <memory>
#include <string>

#include "search/panel/CPanelHost.h"
#include "skins/CArtPlan.h"
#include "ui/Module.h"
#include "ui/ResourceModule.h"
#include "ui/controls/CCoordinateManager.h"

namespace searchtest {

// The search program's skin library, loaded once and put on the resource chain.
inline std::shared_ptr<ui::Module> SifterSkin()
{
    static std::shared_ptr<ui::Module> skin = [] {
#ifdef SIFTER_SKIN_FOLDER
        ui::Module::addSearchFolder(SIFTER_SKIN_FOLDER);
#endif
        ui::Module::addFolderOfLinkedLibrary("libSifterArt.so");
        auto module = ui::Module::load("SifterArt.dll");
        if (module)
            ui::ResourceChain::add(module);
        return module;
    }();
    return skin;
}

// A hidden start by default: the panel then loads nothing of its own a
// second after it is ready.
class PanelBenchHost : public CPanelHost {
public:
    explicit PanelBenchHost(CMasterORBManager* master, bool hidden = true)
        : m_plan(&m_manager), m_pMaster(master), m_hidden(hidden)
    {
        m_plan.InitBaseRectWizard();
    }
    CCoordinateManager* GetCoordinateManager() const override { return &m_manager; }
    CArtPlan* GetArtPlan() const override { return &m_plan; }
    CMasterORBManager* GetMasterORBManager() const override { return m_pMaster; }
    bool IsHiddenStart() const override { return m_hidden; }
    std::uint8_t GetStartKind() const override { return 3; }
    std::uint8_t GetSurfaceMode() const override { return 0; }
    std::string GetDataFolder() const override { return {}; }
    std::shared_ptr<ui::Module> GetSkinLibrary() const override { return SifterSkin(); }
    void ShowStepText(const char*) override {}

private:
    mutable CCoordinateManager m_manager;
    mutable CArtPlan m_plan;
    CMasterORBManager* m_pMaster;
    bool m_hidden;
};

} // namespace searchtest
