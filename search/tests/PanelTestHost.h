#pragma once
// What the outer window gives the playback panel, for tests that make the
// panel without the outer window.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SifterTestSupport.h"
#include "search/panel/CPanelHost.h"
#include "skins/CArtPlan.h"
#include "store/CMasterORBManager.h"
#include "ui/controls/CCoordinateManager.h"

namespace siftertest {

// What the outer window gives the panel, made as the outer window makes it.
class TestHost : public CPanelHost {
public:
    // `master`: a storage manager of the test's (null: one of the host's own).
    explicit TestHost(std::uint8_t startKind = 3, bool hidden = false, CMasterORBManager* master = nullptr)
        : m_plan(&m_manager), m_pMaster(master ? master : &m_master), m_startKind(startKind), m_hidden(hidden)
    {
        m_plan.InitBaseRectWizard();
        if (!master)
            m_master.InitAddress();
    }
    CCoordinateManager* GetCoordinateManager() const override { return &m_manager; }
    CArtPlan* GetArtPlan() const override { return &m_plan; }
    CMasterORBManager* GetMasterORBManager() const override { return m_pMaster; }
    bool IsHiddenStart() const override { return m_hidden; }
    std::uint8_t GetStartKind() const override { return m_startKind; }
    std::uint8_t GetSurfaceMode() const override { return 0; }
    std::string GetDataFolder() const override { return dataFolder; }
    std::shared_ptr<ui::Module> GetSkinLibrary() const override { return Skin(); }
    void ShowStepText(const char* text) override { steps.emplace_back(text); }

    std::string dataFolder;
    std::vector<std::string> steps;

private:
    mutable CCoordinateManager m_manager;
    mutable CArtPlan m_plan;
    CMasterORBManager m_master;
    CMasterORBManager* m_pMaster;
    std::uint8_t m_startKind;
    bool m_hidden;
};

} // namespace siftertest
