#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "Channels.h"
#include "platform/Profile.h"
#include "recorder/core/SettingsFile.h"

// The general-settings record: the channels in use, the capture resolution
// codes, automatic start, the exit mode, start maximised and the custom alarm
// sound. Other objects read and write its fields directly.
//
// Keys, in save order (each value a profile struct):
//   [Driver] Channel         uint32[16]  1 = channel in use      channel 0 only
//   [Driver] Resolution      uint8[16]   capture code 1..8       all 2
//   [GENERAL] Auto Start     int32                                1 (mirrored to the profile value Setup\AutoRun)
//   [GENERAL] Exit Mode      int32       0 nothing, 1 reboot, 2 power off   0
//   [SYstem] MaxWindow       int32       start maximised          1
//   [Event] UseCustomSound   int32                                0
//   [Event] CustomSoundFile  char[261]                            empty
class CConfigManager : public SettingsOwner<CConfigManager> {
public:
    explicit CConfigManager(std::string path);
    virtual ~CConfigManager();

    // The load also writes the AutoRun mirror; the save fails when the
    // mirror cannot be written.
    bool Load(const platform::ProfileFile& file);
    bool Save(platform::ProfileFile& file);

    static std::span<const SettingKey<CConfigManager>> Keys();
    // [Driver] Channel and Resolution as this owner reads them, for the other
    // owners that read them too.
    static void ReadChannelKeys(const platform::ProfileFile& file, std::uint32_t (&channel)[kChannelCount],
                                std::uint8_t (&resolution)[kChannelCount]);

    const std::string& Path() const { return m_path; }

    std::uint32_t m_dwChannel[kChannelCount];
    std::uint8_t m_byResolution[kChannelCount];
    std::int32_t m_nAutoStart = 1;
    std::int32_t m_nExitMode = 0;
    std::int32_t m_nMaxWindow = 1;
    std::int32_t m_nUseCustomSound = 0;
    char m_szCustomSoundFile[261] = {};

private:
    std::string m_path;
};
