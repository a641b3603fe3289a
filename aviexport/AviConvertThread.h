#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TimeRecords.h"
#include "aviexport/AviChannelRange.h"
#include "aviexport/AviFile.h"
#include "aviexport/AviFormat.h"
#include "platform/Event.h"
#include "store/OrbFormat.h"

class CPlayBackManager;

// The AVI export engine: one thread that copies the marked ranges of the
// chosen channels from the store into AVI files, one or more per channel.
// Every stored picture goes into the video stream as it is (no decoding),
// with a date and time caption and the channel's sound beside it.
//
// File layout (AviFile): stream 0 video "vids"/"h263" at the channel's frame
// rate with the record file's picture size; stream 1 captions "txts"/"draw"
// at the same rate, one sample per picture (the text "YYYY/MM/DD<br>
// hh:mm:ss" and a zero byte on the first picture of each second and of each
// file, an empty sample otherwise); stream 2 sound "auds" with the record
// file's wave format, one block per second (11,000 zero bytes for a second
// without a block in a file that has sound).

inline constexpr int kAviChannels = 16;
inline constexpr int kAviProgressEnd = 1600;
inline constexpr std::uint32_t kAviSilenceBytes = 11'000;
// The caption text and its zero byte.
inline constexpr int kAviCaptionBytes = 24;
inline constexpr char kAviEndStatus[] = "Process End.. Please Push 'Ok' Button";

// What the export reads of the panel: the ranges marked, the frame rates
// computed for them, the output folder and the panel's playback object with
// the loaded hour built in export build mode. The thread stores the end
// frame of a range that ran to the end of its file back into the range.
struct AviExportPanel {
    AviChannelRange m_aAviRange[kAviChannels];
    double m_dAviFrameRate[kAviChannels] = {};
    std::string m_strAviFolder; // ends with '/'
    CPlayBackManager* m_pPlayBackManager = nullptr;
    // No AVI file grows past this many bytes; a file about to pass it is
    // closed and the next one begun as after a change of picture size.
    std::uint64_t m_nAviFileLimit = AviFile::kMaxFileSize;
};

// The progress dialog as the export thread sees it (the dialog derives from
// it). The thread reads the stop request before every picture, and hands
// every change of a control to the Post functions, which run on the export
// thread and must only post the change to the dialog's thread.
class AviConvertOwner {
public:
    virtual ~AviConvertOwner() = default;

    std::atomic<int> m_bStop{0};
    int m_nChannelCount = 0; // channels of the export; the progress step is 1600 / this
    platform::Event m_hEndEvent{platform::ResetMode::Manual};
    AviExportPanel* m_pPanel = nullptr;
    // Names of the AVI files that could not be created or written whole in
    // the last run; complete before m_hEndEvent is set.
    std::vector<std::string> m_failedFiles;

    virtual void PostProgress(int position) = 0;
    // `text` lives only for the call.
    virtual void PostStatusText(std::string_view text) = 0;
    virtual void PostEnableOk() = 0;
};

// The thread procedure of one export; returns when every range was written
// or a stop was asked for, after enabling OK, setting the end status text
// and setting m_hEndEvent.
void AviConvertThread(AviConvertOwner* owner);

// Stream descriptions of the three streams. A frame rate is written as a
// whole number, truncated, and never below 1 (a player cannot use 0).
void InitVideoStreamInfo(AVISTREAMINFO* info, double frameRate);
void InitTextStreamInfo(AVISTREAMINFO* info, double frameRate);
void InitAudioStreamInfo(AVISTREAMINFO* info, std::uint32_t sampleRate);
// The video format: a 40-byte BITMAPINFOHEADER for coded pictures.
void InitVideoFormat(ORB_BITMAP_HEADER* header, std::uint32_t compression, int width, int height);
// Writes "YYYY/MM/DD<br> hh:mm:ss" and its zero byte into `buffer` (at least
// kAviCaptionBytes) and returns the length without the zero byte.
int FormatAviCaption(char* buffer, const SYSTEMTIME& time);
// "YYYYMMDD-hhmmss-CH-NN.AVI", the channel counted from 0.
std::string AviFileName(const SYSTEMTIME& time, int channel);
