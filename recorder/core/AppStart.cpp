/*
 * Provides the separate steps of the recorder's start: parsing the version and the language
 * switch, keeping the start mode in the profile, preparing the install folder, describing the
 * system and running the check program. The functions share no state in memory; what lasts between
 * runs is in the profile and the registry. Most failures turn into a fallback value or a log
 * record, so that the caller can go on starting.
 */
#include "recorder/core/AppStart.h"

#include <cctype>
#include <cstdio>
#include <sys/utsname.h>

#include "outside/logger/Logger.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "recorder/core/ChildProgram.h"
#include "recorder/core/SettingsFile.h"

std::string FormatVersionText(std::string_view productVersion)
{
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string text(productVersion);
    int a = 0, b = 0, c = 0, d = 0;
    // The range of d keeps the letter within 'a' to 'z': 25 gives 'z', 26 is refused. Text after
    // the fourth number is ignored.
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &a, &b, &c, &d) != 4 || d < 0 || d > 25)
        return "Unknown Version";
    char out[64];
    std::snprintf(out, sizeof out, "%d.%d Build %04d%c", a, b, c, 'a' + d);
    return out;
}

std::optional<unsigned> LanguageOfCommandLine(std::string_view commandLine)
{
    std::string upper(commandLine);
    // The cast matters because toupper is undefined for negative char values.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    static constexpr struct {
        const char* sw;
        unsigned language;
    } kSwitches[] = {{"-L:ENGLISH", 0x409}, {"-L:KOREAN", 0x412},     {"-L:JAPANESE", 0x411},
                     {"-L:CHINESE", 0x404}, {"-L:PORTUGUESE", 0x416}, {"-L:GERMAN", 0x407}};
    // The comparison is with the whole line: "-l:german" gives 0x407, but the same switch followed
    // by another argument or a space gives nothing.
    for (const auto& s : kSwitches)
        if (upper == s.sw)
            return s.language;
    return std::nullopt;
}

const char* StartModeTag(std::uint32_t mode)
{
    switch (mode) {
    case kStartModeNormal: return "[NORMAL]";
    case kStartModeRunning: return "[ABNORMAL]";
    case kStartModeAutoReboot: return "[AUTO_REBOOT]";
    case kStartModeFirst: return "[FIRST]";
    default: return nullptr;
    }
}

std::uint32_t ReadStartMode()
{
    // 0 is none of the modes, so StartModeTag answers null for a missing value.
    return ReadAppProfileInt("CheckSum", "ErrorCheck").value_or(0);
}

bool WriteStartMode(std::uint32_t mode)
{
    return WriteAppProfileInt("CheckSum", "ErrorCheck", mode);
}

std::string StartInstallPath()
{
    std::string path = platform::InstallFolder(); // ends with '/'
    const platform::FileStatus status = platform::CreateFolderTree(path);
    // A failure is only logged; the path is returned all the same, so callers cannot take its
    // existence for granted.
    if (!status.ok())
        CLogger::Instance()->Log(kAppLogCode, kAppLogModule, kNoLogChannel, 1, "Failed to create folder: %s",
                                 status.text().c_str());
    return path;
}

std::optional<std::string> ReadTestModeCode()
{
    return platform::Registry().ReadString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                           kTestModeCodeValue);
}

COsVersion::COsVersion()
{
    struct utsname name {};
    if (::uname(&name) == 0)
        *this = COsVersion(name.sysname, name.release, name.version);
    else
        *this = COsVersion("Unknown", "", "");
}

COsVersion::COsVersion(std::string systemName, std::string release, std::string /*version*/)
    : m_name(std::move(systemName)), m_release(std::move(release))
{
}

std::string COsVersion::GetVersionText() const
{
    // The system's name and release ("Linux 6.1.0-18-amd64"): the kernel's
    // build text (its number, options and date) does not fit where it is shown.
    return m_release.empty() ? m_name : m_name + " " + m_release;
}

void RunSystemCheck(const std::string& installPath, const std::string& settingsPath)
{
    const VerifySettings verify = ReadVerify(settingsPath);
    // With the check switched off, nothing is started or logged.
    if (verify.checkStart == 0)
        return;
    ChildProgram medic;
    CLogger* log = CLogger::Instance();
    if (!medic.Start(installPath, verify.checkMode != 0 ? "Medic.exe -n" : "Medic.exe -f")) {
        log->Log(kAppLogCode, kAppLogModule, kNoLogChannel, 0, "Failed to start Medic.");
        return;
    }
    log->Log(kAppLogCode, kAppLogModule, kNoLogChannel, 0, "Start Medic.");
    // Holds the calling thread, and with it the start, until the wait returns.
    medic.Wait(-1);
}
