// The system-check program: "-n" (normal) and "-f" (full) alike check every
// record file of the store drives named in the settings file ([store] Record
// Dir and Drive Count), repair what a killed recorder left open and print
// each finding to standard output (its mode goes to the trace); then it ends
// with status 0.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "outside/logger/Logger.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Sinks.h"
#include "store/CDriveManager.h"
#include "store/CVerifier.h"
#include "store/IVerifierWindow.h"

namespace {

class PrintingWindow final : public IVerifierWindow {
public:
    void SetItemState(std::uint32_t, std::uint32_t) override {}
    void SetProgress(std::uint32_t) override {}
    void Clear() override {}
    void AddMessage(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        std::printf("\n");
        std::fflush(stdout);
    }
};

// The store drives as the recorder sets them: the letters of [store] Record
// Dir, as many as [store] Drive Count says ("C" when unreadable).
std::string StoreLetters()
{
    const std::string path = platform::SettingsFilePath();
    char letters[33] = {};
    std::uint8_t count = 1;
    if (!platform::ReadProfileStruct(path, "store", "Record Dir", letters)) {
        std::memset(letters, 0, sizeof letters);
        letters[0] = 'C';
    }
    letters[sizeof letters - 1] = '\0';
    if (!platform::ReadProfileStruct(path, "store", "Drive Count", count) || count > std::strlen(letters))
        count = static_cast<std::uint8_t>(std::strlen(letters));
    return std::string(letters, count);
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "-n";
    platform::Trace("Medic %s\n", mode);
    CDriveManager drives;
    drives.Init();
    const std::string letters = StoreLetters();
    drives.SetStoreDrive(letters.c_str(), static_cast<std::uint8_t>(letters.size()));
    PrintingWindow window;
    CVerifier verifier(&drives, &window, nullptr);
    verifier.Verify();
    CLogger::Destroy();
    return 0;
}
