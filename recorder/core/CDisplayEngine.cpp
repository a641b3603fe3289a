#include "recorder/core/CDisplayEngine.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "recorder/core/CConfigManager.h"

namespace {

using Key = SettingKey<CDisplayEngine>;

template <auto Member, std::uint32_t Value>
Key ColorKey(const char* name)
{
    return {"Display", name, FieldBytes<Member>, [](CDisplayEngine& d) { d.*Member = Value; }};
}

template <auto Member, auto Value>
void FillField(CDisplayEngine& d)
{
    std::fill(std::begin(d.*Member), std::end(d.*Member), Value);
}

} // namespace

std::span<const SettingKey<CDisplayEngine>> CDisplayEngine::Keys()
{
    using D = CDisplayEngine;
    static const Key keys[] = {
        {"Display", "DefScreenRes", FieldBytes<&D::m_byDisplayArea>, [](D& d) { d.m_byDisplayArea = 1; }},
        {"Display", "Caption", FieldBytes<&D::m_byCaption>, FillField<&D::m_byCaption, std::uint8_t{3}>},
        {"Display", "Search Caption", FieldBytes<&D::m_bySearchCaption>,
         FillField<&D::m_bySearchCaption, std::uint8_t{5}>},
        ColorKey<&D::m_crSelectLine, 0xFFFFFF>("Color SelectLine"),
        ColorKey<&D::m_crNormal, 0xFFFF00>("Color Normal"),
        ColorKey<&D::m_crNormalOut, 0x646464>("Color Normal Out"),
        ColorKey<&D::m_crSch, 0x8000FF>("Color SCH"),
        ColorKey<&D::m_crSchOut, 0x646464>("Color SCH Out"),
        ColorKey<&D::m_crMd, 0xFF0000>("Color MD"),
        ColorKey<&D::m_crMdOut, 0x646464>("Color MD Out"),
        ColorKey<&D::m_crRec, 0x0000FF>("Color Rec"),
        ColorKey<&D::m_crRecOut, 0x646464>("Color Rec Out"),
        {"Display", "Caption Font", FieldBytes<&D::m_szCaptionFont>,
         [](D& d) {
             std::memset(d.m_szCaptionFont, 0, sizeof(d.m_szCaptionFont));
             std::strcpy(d.m_szCaptionFont, "Tahoma");
         },
         TerminateField<&D::m_szCaptionFont>},
        {"Display", "Caption Font Size", FieldBytes<&D::m_nCaptionFontSize>, [](D& d) { d.m_nCaptionFontSize = 15; }},
        {"Display", "Caption Place", FieldBytes<&D::m_strPlace>,
         [](D& d) {
             std::memset(d.m_strPlace, 0, sizeof(d.m_strPlace));
             for (auto& place : d.m_strPlace)
                 std::strcpy(place, "Place");
         },
         [](D& d) {
             for (auto& place : d.m_strPlace)
                 place[sizeof(place) - 1] = '\0';
             return true;
         }},
        ZeroKey<&D::m_byUseMd>("Motion Detection", "Use MD"),
        ZeroKey<&D::m_dwEnableMdRegion>("Motion Detection", "Enable MD Region"),
        {"Motion Detection", "MD Sensitivity", FieldBytes<&D::m_dwMdSensitivity>,
         FillField<&D::m_dwMdSensitivity, 5u>,
         [](D& d) { return AllInRange<std::uint32_t>(d.m_dwMdSensitivity, 0, 9); }},
        ZeroKey<&D::m_dwSmallBox>("Motion Detection", "Small Box"),
        {"Motion Detection", "Rec Time", FieldBytes<&D::m_dwRecTime>, FillField<&D::m_dwRecTime, 5000u>},
        {"Motion Detection", "MD Region", FieldBytes<&D::m_MdRegion>, ZeroField<&D::m_MdRegion>,
         [](D& d) {
             return std::all_of(std::begin(d.m_MdRegion), std::end(d.m_MdRegion),
                                [](const MD_REGION& r) { return r.count >= 0 && r.count <= 10; });
         }},
        ZeroKey<&D::m_nBoardCells>("Motion Detection", "RD_MD Region"),
        {"Display", "Channel Mode", FieldBytes<&D::m_nSplitMode>, [](D& d) { d.m_nSplitMode = 1; },
         [](D& d) { return d.m_nSplitMode >= 0 && d.m_nSplitMode <= 7; }},
    };
    return keys;
}

CDisplayEngine::CDisplayEngine()
{
    ResetSettings();
    std::fill(std::begin(m_byResolution), std::end(m_byResolution), 2);
    std::fill(std::begin(m_nSrcWidth), std::end(m_nSrcWidth), 318);
    std::fill(std::begin(m_nSrcHeight), std::end(m_nSrcHeight), 238);
    std::fill(std::begin(m_nSmallBoxMode), std::end(m_nSmallBoxMode), 1);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_byChannelSlot[channel] = static_cast<std::uint8_t>(channel);
        m_bySlotChannel[channel] = static_cast<std::uint8_t>(channel);
    }
}

CDisplayEngine::~CDisplayEngine() = default;

bool CDisplayEngine::Load(const platform::ProfileFile& file)
{
    std::uint8_t resolution[kChannelCount];
    CConfigManager::ReadChannelKeys(file, m_nChannelEnable, resolution);
    return SettingsOwner::Load(file);
}

bool CDisplayEngine::PrepareBoardPath()
{
    return true;
}

bool CDisplayEngine::CreateDirectDraw()
{
    return true;
}

bool CDisplayEngine::CreateSurfaces()
{
    return true;
}

bool CDisplayEngine::CreateSourceSurfaces()
{
    return true;
}

void CDisplayEngine::SetChannelTable(const CConfigManager& config)
{
    std::copy(std::begin(config.m_dwChannel), std::end(config.m_dwChannel), m_nChannelEnable);
    std::copy(std::begin(config.m_byResolution), std::end(config.m_byResolution), m_byResolution);
}

void CDisplayEngine::UpdateBoardMotionStatus() {}

void CDisplayEngine::DrawChannel(int, const std::uint8_t*, bool, bool) {}

void CDisplayEngine::DrawBoardFrame(std::uint32_t, const std::uint8_t*) {}

void CDisplayEngine::Present() {}

void CDisplayEngine::RedrawSplitScreen() {}
void CDisplayEngine::EndBoardPath() {}
void CDisplayEngine::Release() {}
