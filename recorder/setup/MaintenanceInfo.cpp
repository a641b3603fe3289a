/*
 * Gathers machine and installation facts and turns them into finished display strings, so the
 * caller has nothing to format. Processor and memory facts are read from the system at the time of
 * each call, the board line is built purely from its arguments, and the file rows come from
 * looking up a fixed list of names on disk. Failures are not reported as errors: they show as a
 * fallback text, as zeros or as a row left out.
 */
#include "recorder/setup/MaintenanceInfo.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include <sys/stat.h>
#include <sys/sysinfo.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

std::string ProcessorBrandText()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 returns the highest extended leaf in a, so this makes sure all three brand
    // leaves exist before they are read.
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
        // Three leaves of 16 bytes make 48 characters; the 49th byte stays zero and ends the
        // string even if the processor fills all 48.
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned regs[4] = {};
            __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
            // The text lies in the registers in the order a, b, c, d, so regs can be copied as it
            // stands. Leaf 1, for example, fills bytes 16 to 31.
            std::memcpy(brand + leaf * 16, regs, 16);
        }
        std::string text(brand);
        const auto first = text.find_first_not_of(' ');
        // A brand of blanks alone gives an empty string, not "Unknown type".
        return first == std::string::npos ? std::string() : text.substr(first);
    }
#endif
    return "Unknown type";
}

std::string MemoryText(unsigned long long availableBytes, unsigned long long totalBytes)
{
    char text[96];
    // The shift rounds down to whole megabytes: 1,610,612,736 bytes give 1536.
    std::snprintf(text, sizeof text, "%d MB (free) /  %d MB (total)", static_cast<int>(availableBytes >> 20),
                  static_cast<int>(totalBytes >> 20));
    return text;
}

std::string MemoryText()
{
    // The kernel's estimate of what can be had without swapping, as the
    // original's "available physical memory"; sysinfo's free memory otherwise.
    unsigned long long totalKb = 0, availableKb = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long value = 0;
    std::string unit;
    // Each pass takes a name, a number and a unit. A line without a unit puts the reading out of
    // step and soon ends the loop, which does no harm because the two wanted lines stand near the
    // top of the kernel's file.
    while (meminfo >> key >> value >> unit) {
        if (key == "MemTotal:")
            totalKb = value;
        else if (key == "MemAvailable:")
            availableKb = value;
    }
    // Both figures are needed; a kernel that doesn't report MemAvailable leaves it 0 and sends the
    // call on to sysinfo. The file counts in units of 1024 bytes, hence the shift by 10.
    if (totalKb && availableKb)
        return MemoryText(availableKb << 10, totalKb << 10);
    struct sysinfo info = {};
    if (::sysinfo(&info) != 0)
        return MemoryText(0, 0);
    // sysinfo counts in blocks of mem_unit bytes. Widening before the multiplication keeps the
    // product from overflowing where unsigned long has 32 bits.
    return MemoryText(static_cast<unsigned long long>(info.freeram) * info.mem_unit,
                      static_cast<unsigned long long>(info.totalram) * info.mem_unit);
}

namespace {

// Our model names by board type: without and with a display board.
struct BoardModel {
    const char* plain;
    const char* withDisplay;
};
// The index is the board type, so the order matters, and the size must agree with the limit of 5
// in BoardTypeText.
constexpr BoardModel kBoardModels[5] = {
    {"SentryCap Lite", "SentryView Lite"}, {"SentryCap", "SentryView"},      {"SentryCap Duo", "SentryView Duo"},
    {"SentryCap Quad", "SentryView Quad"}, {"SentryCap Octa", "SentryView Octa"},
};

} // namespace

std::string BoardTypeText(int boardType, bool displayBoard, int channels, int audioDevices, bool soundCard)
{
    char text[128];
    if (boardType >= 0 && boardType < 5) {
        const BoardModel& model = kBoardModels[boardType];
        // Type 2 with a display board, 8 channels, 4 audio devices and a sound card gives
        // "SentryView Duo-208 Audio 4+1Ch".
        std::snprintf(text, sizeof text, "%s-%d%02d Audio %d+%dCh", displayBoard ? model.withDisplay : model.plain,
                      boardType, channels, audioDevices, soundCard ? 1 : 0);
    } else {
        std::snprintf(text, sizeof text, "Unknown(%d Ch) Audio %d+%dCh", channels, audioDevices, soundCard ? 1 : 0);
    }
    return text;
}

const std::vector<std::string>& ProgramFileNames()
{
    // The programs, then the libraries (each shared library is lib<target>.so;
    // the two processor-library files of the original have no counterpart,
    // and a stand-in built as a static library has no file, so no row).
    static const std::vector<std::string> names = {
        "Sentry",        "Sifter",        "Backup",      "Medic",           "Annalist",
        "Sigilview",     "Kindler",       "libVault.so", "libPressa.so",    "libUnpressa.so",
        "libStir.so",    "libSigil.so",   "libReceiver.so", "libOspreycap.so", "libMurmur.so",
        "libHarbor.so",  "libCourier.so",
    };
    return names;
}

std::vector<ProgramFileRow> ListProgramFiles(const std::string& installPath)
{
    std::vector<ProgramFileRow> rows;
    for (const std::string& name : ProgramFileNames()) {
        // The parts are joined as they are, so a path without its final separator would find no
        // files.
        const std::string path = installPath + name;
        std::ifstream file(path, std::ios::binary);
        struct stat st = {};
        // Opening the file proves that it can be read, which stat alone does not. The regular-file
        // test is still needed because a directory can be opened this way too.
        if (!file.is_open() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        ProgramFileRow row;
        row.path = path;
        char text[64];
        // Rounded down, so a file under 1024 bytes shows as " 0 KB".
        std::snprintf(text, sizeof text, " %d KB", static_cast<int>(static_cast<unsigned long long>(st.st_size) >> 10));
        row.size = text;
        std::tm local = {};
        const std::time_t when = st.st_mtime;
        ::localtime_r(&when, &local);
        // tm_year counts from 1900 and tm_mon from 0, so a month value of 2 prints as 03.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min);
        row.time = text;
        rows.push_back(std::move(row));
    }
    return rows;
}
