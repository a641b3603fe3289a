#pragma once
// The search panel's surroundings for the benchmarks that make a panel: the
// skin library and what the outer window gives the panel (a hidden start, so
// that the panel loads nothing of its own).
#include <cstdint>
#include <memory>
#include <string>

#include "search/CPanelHost.h"
#include "skins/CArtPlan.h"
#include "store/CMasterORBManager.h"
#include "ui/Module.h"
#include "ui/ResourceModule.h"
#include "ui/controls/CCoordinateManager.h"

inline std::shared_ptr<ui::Module> SkinLibrary()
{
    static std::shared_ptr<ui::Module> skin = [] {
        ui::Module::addFolderOfLinkedLibrary("libSifterArt.so");
        auto module = ui::Module::load("SifterArt.dll");
        if (module)
            ui::ResourceChain::add(module);
        return module;
    }();
    return skin;
}

class BenchHost : public CPanelHost {
public:
    explicit BenchHost(CMasterORBManager* master) : m_plan(&m_manager), m_master(master)
    {
        m_plan.InitBaseRectWizard();
    }
    CCoordinateManager* GetCoordinateManager() const override { return &m_manager; }
    CArtPlan* GetArtPlan() const override { return &m_plan; }
    CMasterORBManager* GetMasterORBManager() const override { return m_master; }
    bool IsHiddenStart() const override { return true; }
    std::uint8_t GetStartKind() const override { return 3; }
    std::uint8_t GetSurfaceMode() const override { return 0; }
    std::string GetDataFolder() const override { return {}; }
    std::shared_ptr<ui::Module> GetSkinLibrary() const override { return SkinLibrary(); }
    void ShowStepText(const char*) override {}

private:
    mutable CCoordinateManager m_manager;
    mutable CArtPlan m_plan;
    CMasterORBManager* m_master;
};
