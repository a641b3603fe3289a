// Still images and printing of the search program: one marked BMP and one
// JPEG of 320 x 240 from a YUY2 picture (targets under 5 ms and under 3 ms),
// and the type 4 page (eight pictures) into a PDF file (reported).
//
// Figures: BM_MarkedBmp, BM_Jpeg and BM_PrintTypeFourPdf: time per file,
// written to a temporary folder (file_bytes, the size of the last one).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "OffscreenMain.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "search/stills/CImagePrintDlg.h"
#include "search/stills/StillImage.h"

namespace {

// A camera-like picture: a smooth gradient with fine detail.
std::vector<std::uint8_t> Picture(int seed = 0)
{
    // The loops below write 320 x 240 x 2 = 153,600 bytes, so kStillPictureBytes must be at least
    // that.
    std::vector<std::uint8_t> picture(kStillPictureBytes);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // YUY2 holds two bytes a pixel: brightness first, then a colour byte that is U at even
            // x and V at odd x.
            std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * 320 + x) * 2];
            // The brightness stays between 16 and 16 + 199 + 16 = 231, so the cast never wraps.
            // With seed 0, the pixel at x = 319, y = 239 gets 16 + 158 + 2 = 176.
            p[0] = static_cast<std::uint8_t>(16 + (x + y + seed * 11) % 200 + ((x * 7 + y * 13) % 17));
            // U runs from 65 to 128 and V from 128 to 191, so both also fit a byte.
            p[1] = static_cast<std::uint8_t>((x & 1) ? 128 + ((y + seed) % 64) : 128 - ((x + seed) % 64));
        }
    return picture;
}

std::filesystem::path Folder()
{
    // Made on the first call and then kept, so every benchmark and the cleanup in main use the
    // same path.
    static const std::filesystem::path folder = [] {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "stillbench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()) ? pattern : std::string("/tmp"));
    }();
    return folder;
}

void Report(benchmark::State& state, const std::filesystem::path& file)
{
    // With an error code, file_size does not throw when the file can't be read.
    std::error_code error;
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file, error));
}

void BM_MarkedBmp(benchmark::State& state)
{
    const std::vector<std::uint8_t> picture = Picture();
    const std::filesystem::path file = Folder() / "still.bmp";
    for (auto _ : state)
        if (!SaveMarkedBmp(file.string(), picture.data())) {
            state.SkipWithError("SaveMarkedBmp failed");
            return;
        }
    Report(state, file);
}
BENCHMARK(BM_MarkedBmp)->Unit(benchmark::kMillisecond);

void BM_Jpeg(benchmark::State& state)
{
    const std::vector<std::uint8_t> picture = Picture();
    const std::filesystem::path file = Folder() / "still.jpg";
    for (auto _ : state)
        if (!SaveJpeg(file.string(), picture.data(), 320, 240)) {
            state.SkipWithError("SaveJpeg failed");
            return;
        }
    Report(state, file);
}
BENCHMARK(BM_Jpeg)->Unit(benchmark::kMillisecond);

class BenchDisplay : public IPrintPictureSource {
public:
    int GetPictureFlag(int) const override { return 1; }
    int CopyChannelImage(int channel, std::uint8_t* output) override
    {
        // The channel serves as the seed, so neighbouring channels differ: each step shifts the
        // gradient by 11. The caller's buffer must have room for kStillPictureBytes.
        const std::vector<std::uint8_t> picture = Picture(channel);
        std::copy(picture.begin(), picture.end(), output);
        return 1;
    }
    COLORREF GetCaptionColor() const override { return 0xFFFF00; }
    COLORREF GetCaptionShadowColor() const override { return 0x646464; }
};

void BM_PrintTypeFourPdf(benchmark::State& state)
{
    const std::filesystem::path pdfs = Folder() / "pdf";
    std::filesystem::create_directories(pdfs);
    ::setenv("SENTRY_REGISTRY", (Folder() / "registry.txt").c_str(), 1);
    // The registry variable is set before this write, and the write comes before the dialog is
    // built, so that the dialog can find the temporary print folder.
    platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                     CImagePrintDlg::kPrintFolderValue, pdfs.string());
    BenchDisplay display;
    CImagePrintDlg dialog(nullptr, &display);
    for (int channel = 0; channel < 16; ++channel) {
        SYSTEMTIME time{};
        time.wYear = 2004, time.wMonth = 5, time.wDay = 15, time.wHour = 13, time.wMinute = 5, time.wSecond = 9;
        dialog.SetChannelTime(channel, time);
    }
    dialog.OnInitDialog();
    dialog.SetPrintType(4);
    dialog.setChecked(CImagePrintDlg::kIdCaption, true);
    std::filesystem::path last;
    for (auto _ : state) {
        dialog.OnPrint();
        // Moving the file is kept out of the measured time. It empties the print folder for the
        // next pass, and the rename replaces the previous last.pdf, so one file remains to be
        // measured.
        state.PauseTiming();
        for (const auto& entry : std::filesystem::directory_iterator(pdfs)) {
            last = Folder() / "last.pdf";
            std::filesystem::rename(entry.path(), last);
        }
        state.ResumeTiming();
    }
    // The loop takes no result from OnPrint; a path still empty here means that no pass left a
    // file in the print folder.
    if (last.empty())
        state.SkipWithError("no PDF file was made");
    else
        Report(state, last);
}
BENCHMARK(BM_PrintTypeFourPdf)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Kept until after the cleanup, whose errors do not change the exit code.
    const int result = RunOffscreenBenchmarks(argc, argv);
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return result;
}
