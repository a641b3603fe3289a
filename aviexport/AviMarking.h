#pragma once
#include <cstdint>
#include <functional>

#include "TimeRecords.h"
#include "aviexport/AviConvertThread.h"

class CPlayBackManager;

// The operator's marks of an export: a start and an end in the loaded hour,
// and from them the ranges of the channels chosen when the start was marked.
// The panel feeds it the time bar's second, the channel buttons and its
// per-second tables; the message texts it answers are shown by the panel.

inline constexpr char kAviMsgNoChannel[] = "Please Select Channel Button";                        // 393
inline constexpr char kAviMsgNoMarks[] = "Please Set StartTime and EndTime To Convert AVI";        // 394
inline constexpr char kAviMsgEnd[] = "Avi Converting End.";                                        // 395
inline constexpr char kAviMsgEndBeforeStart[] = "'AVI Ending Time' is More than 'AVI Start Time'"; // 397

// Where a channel's export ends when the end is marked at a second with data:
// the record file (place in the hour list) and the first picture not written.
struct AviEndPoint {
    std::int32_t file = -1;
    std::int32_t frame = -1;
};

// The panel's view of the loaded hour while marking.
struct AviMarkSource {
    CPlayBackManager* player = nullptr; // the hour built in export build mode
    SYSTEMTIME hour{};                  // the loaded hour's date and hour
    // Per channel, nonzero where the second has video (3600 entries each).
    const std::uint8_t* secondTable[kAviChannels] = {};
    // The end point of a channel with data in the marked second; unset: the
    // first picture after that second in the record file holding it.
    std::function<AviEndPoint(int channel, int second)> endPoint;
};

// The first picture after `second` in the channel's record file of that
// second (the file's picture count when the second holds its last picture).
// The channel's playback is closed: call it while nothing plays.
AviEndPoint AviEndOfSecond(CPlayBackManager& player, int channel, int second);

class AviMarks {
public:
    enum class Step { StartMarked, EndMarked, NoChannel, EndNotAfterStart };

    // One press of the mark button at the time bar's `second` (0 to 3599):
    // marks the start when none is pending, else the end. The ranges of
    // `panel` are rewritten when a start is marked; `buttonsOn` are the
    // channel buttons.
    Step Press(const bool buttonsOn[kAviChannels], int second, const AviMarkSource& source, AviExportPanel& panel);
    // A new hour was loaded: no marks.
    void Clear();
    // Whether the mark button is down (a start waits for its end).
    bool ButtonDown() const { return m_bAviStartSet && !m_bAviEndSet; }
    bool Complete() const { return m_bAviStartSet && m_bAviEndSet; }

    // Before an export: the frame rates of the ranges to export, counted
    // over the seconds with data between the marks. Nullptr, with the
    // channel count in `channelCount`, when the export may run; else the
    // message to show (394 without both marks, 393 with no button on).
    const char* PrepareExport(const bool buttonsOn[kAviChannels], const AviMarkSource& source,
                              AviExportPanel& panel, int* channelCount) const;

    SYSTEMTIME m_stAviStart{};
    SYSTEMTIME m_stAviEnd{};
    std::uint8_t m_bAviStartSet = 0;
    std::uint8_t m_bAviEndSet = 0;

private:
    void MarkStart(const bool buttonsOn[kAviChannels], int second, const AviMarkSource& source, AviExportPanel& panel);
    void MarkEnd(int second, const AviMarkSource& source, AviExportPanel& panel);
};

// "%02d:%02d:%02d" of the hour, minute and second: the mark texts.
void FormatAviMark(char* buffer, std::size_t size, const SYSTEMTIME& time);
