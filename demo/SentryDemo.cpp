// Records simulated cameras through the encoder into a local store, exactly as
// the recorder's encode threads do, then plays every channel back through the
// store's network playback, decodes each picture and checks it against the
// camera's picture and the watermark.
//
//   sentry-demo [--data DIR] [--channels N] [--seconds S] [--fps F]
//
// The store lives under DIR (default ./sentry-data): the demo points the
// install folder there through its own registry file, so nothing outside DIR
// is touched. Time is simulated, so a minute of recording takes a moment.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Channels.h"
#include "WmPattern.h"
#include "codec/CKV263Encoder.h"
#include "outside/decoder/CKV263Decoder.h"
#include "outside/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "store/CMasterORBManager.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/IDriveManager.h"
#include "store/IOrb.h"
#include "store/ITimeManager.h"
#include "store/OrbFormat.h"
#include "store/StoreStatus.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr std::uint32_t kInterQuant = 6;
// The two recording flags are separate bits, so a picture with motion carries both in one event
// value.
constexpr std::uint8_t kManualRecording = 0x01;
constexpr std::uint8_t kMotionRecording = 0x02;

struct Options {
    std::string data = "sentry-data";
    int channels = kChannelCount;
    int seconds = 60;
    int fps = 10;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&](int low, int high, int& out) {
            // The index moves on only once a following argument is known to exist, and out is
            // written only when the number is accepted, so a refused value leaves the default in
            // place.
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // Trailing characters are refused, so 10x fails. An empty argument converts to 0 and
            // falls below the lower limits in use, which are all 1.
            if (*end != '\0' || value < low || value > high)
                return false;
            out = static_cast<int>(value);
            return true;
        };
        bool ok = true;
        // When --data is the last argument this test fails, no later branch matches, and the usage
        // text is printed.
        if (arg == "--data" && i + 1 < argc)
            options.data = argv[++i];
        else if (arg == "--channels")
            ok = number(1, kChannelCount, options.channels);
        else if (arg == "--seconds")
            ok = number(1, 3000, options.seconds);
        else if (arg == "--fps")
            ok = number(1, 30, options.fps);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr,
                         "usage: sentry-demo [--data DIR] [--channels 1-16] [--seconds 1-3000] [--fps 1-30]\n");
            return false;
        }
    }
    return true;
}

// A camera's picture at a moment: a gradient with the channel's own tint and a
// bright square that crosses the scene, so motion detection has work to do.
void CameraPicture(int channel, int index, std::vector<std::uint8_t>& frame)
{
    // The picture depends on channel and index alone. Playback relies on this: it draws the same
    // picture again to compare with the decoded one, so no originals are kept.
    frame.resize(kFrameBytes);
    std::uint8_t* y = frame.data();
    std::uint8_t* cb = y + kWidth * kHeight;
    std::uint8_t* cr = cb + kWidth * kHeight / 4;
    // The square advances 4 pixels per picture and starts over after 272 positions; channel 2 at
    // picture 10 has it at 40 + 34 = 74. Its left edge is at most 271, so all 48 columns stay
    // inside the frame.
    const int boxX = (index * 4 + channel * 17) % (kWidth - 48);
    const int boxY = 40 + (channel * 11) % (kHeight - 96);
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col) {
            const bool inBox = col >= boxX && col < boxX + 48 && row >= boxY && row < boxY + 48;
            // The gradient reaches 40 + 558 / 5 = 151 at the bottom right corner, so the square is
            // brighter than its surroundings wherever it stands.
            y[row * kWidth + col] = static_cast<std::uint8_t>(inBox ? 235 : 40 + (row + col) / 5);
        }
    for (int i = 0; i < kWidth * kHeight / 4; ++i) {
        // At channel 15 the two planes hold 156 and 100, so the tints stay within a byte for all
        // sixteen channels.
        cb[i] = static_cast<std::uint8_t>(96 + channel * 4);
        cr[i] = static_cast<std::uint8_t>(160 - channel * 4);
    }
}

double Psnr(const std::vector<std::uint8_t>& a, const std::uint8_t* b)
{
    // Adds up the error over all three planes in one pass, so luma makes up two thirds of the
    // samples.
    double squared = 0;
    for (std::uint32_t i = 0; i < kFrameBytes; ++i) {
        const double d = double(a[i]) - double(b[i]);
        squared += d * d;
    }
    const double mse = squared / kFrameBytes;
    // Identical pictures would divide by zero, so they are given 99. A mean squared error of 65
    // comes out at about 30 dB, the limit that the exit status uses.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Points the install folder at `folder` through a registry file of its own.
bool UseInstallFolder(const std::string& folder)
{
    ::setenv("SENTRY_REGISTRY", (folder + "/registry.ini").c_str(), 1);
    // The variable is set before this write because it names the registry file to use. The result
    // goes back to main, which stops if the folder could not be stored.
    return platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                            platform::kInstallPathValue, folder + "/");
}

// Each channel has an encoder of its own, since an inter picture is coded against the previous
// picture of the same camera. The pictures count is later compared with the number played back.
struct ChannelRecorder {
    std::unique_ptr<CKV263Encoder> encoder = std::make_unique<CKV263Encoder>();
    long pictures = 0;
    long intraPictures = 0;
    long motionPictures = 0;
    std::uint64_t bytes = 0;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    std::error_code error;
    // The folder has to exist before UseInstallFolder writes the registry file into it; a failure
    // here is checked together with that write.
    std::filesystem::create_directories(options.data, error);
    // An absolute path is stored, so the install folder does not depend on the working directory.
    const std::string data = std::filesystem::absolute(options.data).lexically_normal().string();
    if (error || !UseInstallFolder(data)) {
        std::fprintf(stderr, "sentry-demo: cannot use %s as the install folder\n", data.c_str());
        return 1;
    }
    // A fresh recording each run: the demo's own store folder only.
    std::filesystem::remove_all(data + "/drives/C/ORBDATA", error);

    // The recording starts on the hour of today, on a clock the demo moves.
    SYSTEMTIME start = platform::LocalSystemTime();
    // Starting at minute and second zero lets playback look for the recording at the first second
    // of the hour.
    start.wMinute = start.wSecond = start.wMilliseconds = 0;
    platform::FakeClock clock(*platform::ToFileTime(start));
    // Declared in main's own scope, so recording and playback both run on the simulated time.
    platform::ScopedClock useClock(clock);

    std::printf("Sentry demo: %d channels of %dx%d at %d pictures/s for %d s of recording\n", options.channels,
                kWidth, kHeight, options.fps, options.seconds);
    std::printf("install folder %s (log in %s)\n", platform::InstallFolder().c_str(), platform::LogFolder().c_str());

    CMasterORBManager store;
    store.InitAddress();
    IDriveManager* drives = nullptr;
    ITimeManager* times = nullptr;
    // The second manager is requested only if the first was obtained, and neither pointer is used
    // unless both calls succeeded.
    if (store.GetDriveManager(&drives) != KVSTATUS_SUCCESS || store.GetTimeManager(&times) != KVSTATUS_SUCCESS) {
        std::fprintf(stderr, "sentry-demo: the store did not start\n");
        return 1;
    }
    drives->SetStoreDrive("C", 1);
    store.SetOverWrite(true);
    drives->SetThreshold(0.5);
    times->Init(drives);

    // The grid starts at zero, and the loops set each cell to 1 so that motion is watched over the
    // whole picture.
    MdBlockGrid watched{};
    for (auto& row : watched)
        for (auto& cell : row)
            cell = 1;
    std::vector<ChannelRecorder> channels(static_cast<std::size_t>(options.channels));
    for (int ch = 0; ch < options.channels; ++ch) {
        CKV263Encoder& encoder = *channels[ch].encoder;
        encoder.Setup(kWidth, kHeight);
        encoder.SetColorFormat(FOURCC_YV12, 2);
        encoder.SetKeyRate(30);
        encoder.SetIQ(kInterQuant);
        encoder.SetMdValue(ch, kMdMode8x8Cells, 5, watched);
        encoder.GetWmValue(1, 0, kBuiltInWmPattern);
        const KVSTATUS started = store.StartSave(ch, kWidth, kHeight, FOURCC_KVVD, 0, 0);
        if (started != KVSTATUS_SUCCESS) {
            std::fprintf(stderr, "sentry-demo: channel %d cannot record (0x%08x)\n", ch, started);
            return 1;
        }
    }

    // Record: the encode thread's step for every channel, round after round.
    const int rounds = options.seconds * options.fps;
    // Whole milliseconds only: 30 pictures per second gives 33 ms, so 60 seconds asked for take
    // 1800 * 33 ms = 59.4 s of simulated time.
    const std::uint64_t stepMs = 1000 / static_cast<std::uint64_t>(options.fps);
    std::vector<std::uint8_t> frame;
    for (int index = 0; index < rounds; ++index) {
        for (int ch = 0; ch < options.channels; ++ch) {
            ChannelRecorder& recorder = channels[ch];
            IOrb* orb = nullptr;
            store.GetCurrentOrb(ch, &orb);
            // After starting a new file the orb is fetched again, and if it is still null the
            // pointer below is null as well and the run ends.
            if (orb == nullptr) { // the hour rolled: a new file
                store.StopSave(ch);
                store.StartSave(ch, kWidth, kHeight, FOURCC_KVVD, 0, 0);
                store.GetCurrentOrb(ch, &orb);
            }
            // The coded size is not known yet, so the full room is reserved and the encoder writes
            // straight into the store's memory.
            std::uint8_t* pointer = orb ? orb->AcquireWritePointer(CKV263Encoder::kStorePictureRoom) : nullptr;
            if (pointer == nullptr) {
                std::fprintf(stderr, "sentry-demo: channel %d has no room at picture %d\n", ch, index);
                return 1;
            }
            CameraPicture(ch, index, frame);
            std::uint8_t type = 0;
            // Goes in as the capacity and comes back as the coded length, so it must be set again
            // for each picture.
            std::uint32_t size = CKV263Encoder::kStorePictureRoom;
            const int coded = recorder.encoder->Compress(&type, 0, pointer, &size, frame.data(), kFrameBytes,
                                                          kInterQuant);
            // Released with the same room that was acquired, and before the result is looked at,
            // so a picture that failed to code does not keep its pointer.
            orb->ReleaseWritePointer(pointer, CKV263Encoder::kStorePictureRoom);
            // A picture that was not coded gets no index entry and is not counted.
            if (!coded)
                continue;
            const bool motion = recorder.encoder->ReturnMDRecord();
            const std::uint8_t events = motion ? kManualRecording | kMotionRecording : kManualRecording;
            // The index entry is made last, when the bytes are in place and their real length and
            // type are known.
            if (store.UpdateIndex(ch, size, ORB_TYPE_VIDEO, events, type) != KVSTATUS_SUCCESS) {
                std::fprintf(stderr, "sentry-demo: channel %d index failed at picture %d\n", ch, index);
                return 1;
            }
            ++recorder.pictures;
            recorder.intraPictures += type == 0;
            recorder.motionPictures += motion;
            recorder.bytes += size;
        }
        // Time moves once per round, after all channels, so the pictures of one round share the
        // same moment.
        clock.AdvanceMs(stepMs);
    }
    // Recording is closed on all channels before playback opens the store.
    for (int ch = 0; ch < options.channels; ++ch)
        store.StopSave(ch);

    long recorded = 0;
    std::uint64_t recordedBytes = 0;
    for (const ChannelRecorder& r : channels) {
        recorded += r.pictures;
        recordedBytes += r.bytes;
    }
    std::printf("recorded %ld pictures, %.1f MB coded (%.0f bytes a picture); channel 0: %ld intra, %ld with "
                "motion\n",
                recorded, recordedBytes / 1e6, recorded ? double(recordedBytes) / recorded : 0.0,
                channels[0].intraPictures, channels[0].motionPictures);

    // Play back: the network server's loop over every channel's hour.
    auto playback = std::make_unique<CNetworkPlayBackManager>(&store, 0x40000000);
    int failures = 0;
    long played = 0;
    double worstPsnr = 99.0;
    for (int ch = 0; ch < options.channels; ++ch) {
        SYSTEMTIME at = start;
        // One buffer serves all three queries and is sized for the largest, the 3600 seconds of an
        // hour. Days are counted from 1 and therefore read at wDay - 1, while hours and seconds
        // start at 0.
        bool flags[3600] = {};
        // As a remote viewer asks: the month, the day's hours, the hour's seconds
        // (the day query walks the hours in the time it is given).
        const bool found = playback->GetMonth(at, flags) == KVSTATUS_SUCCESS && flags[start.wDay - 1] &&
                           playback->GetDate(ch, at, flags) == KVSTATUS_SUCCESS && flags[start.wHour] &&
                           playback->GetHour(ch, at = start, flags) == KVSTATUS_SUCCESS && flags[0];
        if (!found) {
            std::printf("channel %2d: the calendar does not show the recording\n", ch);
            ++failures;
            continue;
        }
        // A new decoder for each channel, because inter pictures build on the previous picture
        // decoded and must not continue from another camera.
        CKV263Decoder decoder;
        decoder.Setup(kWidth, kHeight);
        decoder.SetColorFormat(FOURCC_YV12, 2);
        std::vector<std::uint8_t> decoded(kFrameBytes);
        // The queries above were handed this variable, so it is set back before it is used as the
        // play position.
        at = start;
        playback->SetPlayTime(ch, at);
        playback->Play(ch);
        int number = static_cast<int>(playback->GetImageStart(ch));
        long index = 0;
        bool markOk = true;
        // The loop ends when the store has no further picture or one fails to decode. index is
        // raised only after a full pass, so it counts the pictures that were really decoded.
        for (;; ++number, ++index) {
            std::uint8_t* picture = nullptr;
            std::uint32_t size = 0;
            // number is passed by address, so the call can move it; the picture to compare with is
            // chosen by index instead.
            if (playback->MoveToSuelPicture(ch, &number, &picture, &size) != KVSTATUS_SUCCESS)
                break;
            std::uint8_t type = 0;
            const int ok = decoder.Decompress(&type, picture, size, decoded.data(), kFrameBytes);
            // The picture is handed back before the decoder's result is tested, so leaving the
            // loop on a failure does not keep it held.
            playback->ReleasePicture(ch, static_cast<std::uint32_t>(number), picture);
            if (!ok)
                break;
            // The watermark is checked on intra pictures only, and one bad result leaves markOk
            // false for the rest of the channel.
            if (type == 0)
                markOk = markOk && decoder.ReturnWmResult();
            CameraPicture(ch, static_cast<int>(index), frame);
            worstPsnr = std::min(worstPsnr, Psnr(frame, decoded.data()));
        }
        playback->CloseStop(ch);
        played += index;
        // Since the loop treats the end of the recording and an error alike, only this comparison
        // tells whether the channel was played whole.
        const bool complete = index == channels[ch].pictures;
        if (!complete || !markOk) {
            ++failures;
            std::printf("channel %2d: played %ld of %ld pictures, watermark %s\n", ch, index, channels[ch].pictures,
                        markOk ? "intact" : "BROKEN");
        }
    }
    std::size_t files = 0;
    // With the error code passed in, a folder that cannot be opened gives an empty walk and a
    // count of 0 instead of an exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data + "/drives/C/ORBDATA", error))
        files += entry.is_regular_file();
    std::printf("store: %zu files under %s/drives/C/ORBDATA (hourly record files and the day index)\n", files,
                data.c_str());
    std::printf("played back %ld pictures through the network playback, decoded all, worst PSNR %.1f dB\n", played,
                worstPsnr);
    std::printf("%s\n", failures == 0 ? "every channel played back whole with its watermark intact"
                                      : "some channels failed (see above)");
    CLogger::Destroy();
    // Success needs both: no failed channel, and a worst picture above 30 dB, so one poor picture
    // on one channel is enough for status 1.
    return failures == 0 && worstPsnr > 30.0 ? 0 : 1;
}
