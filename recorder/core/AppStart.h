#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the recorder's start and exit decide without a window: the version
// text, the language switch, the start/exit mode in the registry stand-in,
// the install folder and the description of the running system.

// The program's product version "a,b,c,d", as the build sets it.
#ifndef SENTRY_PRODUCT_VERSION
#define SENTRY_PRODUCT_VERSION "2,7,514,1"
#endif
inline constexpr char kSentryProductVersion[] = SENTRY_PRODUCT_VERSION;

// "a,b,c,d" as "%d.%d Build %04d%c" with the letter 'a' + d ("2,7,514,1" gives
// "2.7 Build 0514b"); "Unknown Version" when the text holds no four numbers
// or d names no letter.
std::string FormatVersionText(std::string_view productVersion);

// The language a whole command line selects: upper-cased, it must equal one of
// "-L:ENGLISH", "-L:KOREAN", "-L:JAPANESE", "-L:CHINESE", "-L:PORTUGUESE",
// "-L:GERMAN"; empty for anything else.
std::optional<unsigned> LanguageOfCommandLine(std::string_view commandLine);

// The start/exit mode kept in the profile value CheckSum\ErrorCheck.
enum StartMode : std::uint32_t {
    kStartModeNormal = 1,     // the last run ended normally
    kStartModeRunning = 2,    // written at every start; read back: the last run did not end
    kStartModeAutoReboot = 3, // the last run ended for an automatic reboot
    kStartModeFirst = 4,      // written by the installer
};
// "[NORMAL]", "[ABNORMAL]", "[AUTO_REBOOT]", "[FIRST]" for 1 to 4; null for
// any other value (a broken installation).
const char* StartModeTag(std::uint32_t mode);
// The value as it is now; 0 when missing or when the registry cannot be read.
std::uint32_t ReadStartMode();
bool WriteStartMode(std::uint32_t mode);

// The install folder for the start: the registry's InstallPath with a '/'
// appended when missing; the platform's install folder when the value is
// missing or not an absolute path. The folder is created when it does not
// exist yet.
std::string StartInstallPath();

// The running system as the Maintenance page shows it (from uname): name,
// build number and service text.
class COsVersion {
public:
    COsVersion(); // the running kernel
    // `version`, the kernel's build text, is not shown.
    COsVersion(std::string systemName, std::string release, std::string version);
    // The system's name and release: "Linux 6.1.0-18-amd64".
    std::string GetVersionText() const;
    // The operating-system kind handed on: always 6, the newest family the
    // programs know, so every branch takes the current system's path.
    static constexpr int kOsKind = 6;

private:
    std::string m_name;
    std::string m_release;
};

// Keys of the installation settings beside InstallPath (HKEY_CURRENT_USER
// "SOFTWARE\Overseer\Sentry\Setup").
inline constexpr char kTestModeCodeValue[] = "TestModeCode";   // the test-mode access code; none: no test mode
inline constexpr char kAllowPowerValue[] = "AllowPowerControl"; // 1: exit may reboot or power off the machine

// The test-mode access code; empty when none is installed.
std::optional<std::string> ReadTestModeCode();

// The system check before the engine starts: with [Verify] CheckStart not 0
// (settings file at `settingsPath`; 1 when it cannot be read), runs install
// folder's "Medic.exe -n" (CheckMode not 0) or "Medic.exe -f" (CheckMode 0),
// logs "Start Medic." and waits for its end; a program that cannot start
// logs "Failed to start Medic." and the start goes on.
void RunSystemCheck(const std::string& installPath, const std::string& settingsPath);

// Log records of the application object.
inline constexpr std::uint32_t kAppLogCode = 0x10000000;
inline constexpr char kAppLogModule[] = "CSentryApp";
inline constexpr std::uint32_t kNoLogChannel = 0xFFFFFFFF;
