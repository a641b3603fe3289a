/*
 * Turns presses of one mark button into a start and an end time, and into a file and frame range
 * for each chosen channel in the panel's m_aAviRange. Press reads the two set flags to tell which
 * mark is due: MarkStart rewrites the ranges, and MarkEnd completes those it finds selected.
 * PrepareExport then derives frame rates from the same ranges and refuses while a mark is missing.
 * Seconds count from the start of the loaded hour, so both marks must belong to the same hour.
 */
#include "aviexport/AviMarking.h"

#include <cstdio>

#include "platform/LocalTime.h"
#include "store/CPlayBackManager.h"

namespace {

// Date and hour come from `hour`; 754 gives minute 12, second 34. The second must lie in 0 to
// 3599, since 3600 would give minute 60 with no carry into the hour.
SYSTEMTIME AtSecond(const SYSTEMTIME& hour, int second)
{
    SYSTEMTIME t = hour;
    t.wMinute = static_cast<std::uint16_t>(second / 60);
    t.wSecond = static_cast<std::uint16_t>(second % 60);
    t.wMilliseconds = 0;
    return t;
}

// A channel without a table counts as having no data, and the range check keeps the index inside
// the 3600 entries.
bool HasData(const AviMarkSource& source, int channel, int second)
{
    const std::uint8_t* table = source.secondTable[channel];
    return table && second >= 0 && second < 3600 && table[second] != 0;
}

bool AnyOn(const bool buttonsOn[kAviChannels])
{
    for (int ch = 0; ch < kAviChannels; ++ch)
        if (buttonsOn[ch])
            return true;
    return false;
}

} // namespace

// The text takes eight characters and a terminator, so a buffer under 9 bytes gets it cut short.
void FormatAviMark(char* buffer, std::size_t size, const SYSTEMTIME& time)
{
    std::snprintf(buffer, size, "%02d:%02d:%02d", time.wHour, time.wMinute, time.wSecond);
}

// Walks the file's pictures in order until one is stamped later than the second. With pictures at
// seconds 10, 10, 11 and 12 and second 11, the loop stops at index 3, so pictures 0 to 2 lie
// before the end.
AviEndPoint AviEndOfSecond(CPlayBackManager& player, int channel, int second)
{
    const auto ch = static_cast<std::uint8_t>(channel);
    AviEndPoint end;
    end.file = player.GetFileNumInSecond(ch, second);
    if (end.file < 0)
        return {};
    // Playback may hold that file open (play stopped on it): it is read in
    // place and left open. Another file the channel still has open gives way.
    const bool wasOpen = player.IsFileOpen(ch) && player.GetFileNum(ch) == end.file;
    if (!wasOpen) {
        player.CloseStop(ch);
        if (player.OpenFile(ch, end.file) != KVSTATUS_SUCCESS)
            return {};
    }
    const int count = player.GetVIDFrameCount(ch);
    // Stands when no later picture follows: the end is then one past the file's last picture.
    end.frame = count;
    for (int i = 0; i < count; ++i) {
        // Zeroed for each picture, so a time that is not filled in reads as second 0 and cannot
        // end the search.
        SYSTEMTIME t{};
        player.GetPlayTime(ch, static_cast<std::uint32_t>(i), t);
        if (t.wMinute * 60 + t.wSecond > second) {
            end.frame = i;
            break;
        }
    }
    // Closes only what was opened here; a file that playback held stays as it was found.
    if (!wasOpen)
        player.CloseStop(ch);
    return end;
}

// Only the flags go. The old times and the panel's ranges remain, but Complete is false, so
// PrepareExport does not use them.
void AviMarks::Clear()
{
    m_bAviStartSet = 0;
    m_bAviEndSet = 0;
}

AviMarks::Step AviMarks::Press(const bool buttonsOn[kAviChannels], int second, const AviMarkSource& source,
                               AviExportPanel& panel)
{
    // Tested before any state changes, so a press with no channel on leaves a pending start as it
    // is.
    if (!AnyOn(buttonsOn))
        return Step::NoChannel;
    // False both with no marks and with a complete pair, so a third press begins a new pair
    // instead of moving the end.
    if (!ButtonDown()) {
        MarkStart(buttonsOn, second, source, panel);
        return Step::StartMarked;
    }
    const SYSTEMTIME end = AtSecond(source.hour, second);
    const auto a = platform::ToFileTime(m_stAviStart);
    const auto b = platform::ToFileTime(end);
    // An end in the same second as the start is refused too: start 600 needs an end of 601 or
    // later. The start is dropped with it, and marking begins anew.
    if (!a || !b || FileTimeTicks(*b) <= FileTimeTicks(*a)) {
        Clear();
        return Step::EndNotAfterStart;
    }
    MarkEnd(second, source, panel);
    return Step::EndMarked;
}

void AviMarks::MarkStart(const bool buttonsOn[kAviChannels], int second, const AviMarkSource& source,
                         AviExportPanel& panel)
{
    m_stAviStart = AtSecond(source.hour, second);
    // Every range is reset, not just the chosen ones, so a channel selected for an earlier pair
    // does not stay selected.
    for (auto& range : panel.m_aAviRange)
        range = AviChannelRange{};
    for (int ch = 0; ch < kAviChannels; ++ch) {
        if (!buttonsOn[ch])
            continue;
        AviChannelRange& r = panel.m_aAviRange[ch];
        r.selected = 1;
        r.startTime = m_stAviStart;
        if (!source.player)
            continue;
        const auto c = static_cast<std::uint8_t>(ch);
        if (HasData(source, ch, second)) {
            r.startFrame = source.player->GetNearIFrmaeInSecond(c, second);
            r.startFile = source.player->GetFileNumInSecond(c, second);
        } else {
            // The lookup reports in `found` the second it settled on. If it yields a file, the
            // range starts at that second instead of the marked one; if not, startFile is negative
            // and the marked time stays.
            int found = second;
            r.startFrame = 0;
            r.startFile = source.player->GetStartFileNum(c, second, found);
            if (r.startFile >= 0)
                r.startTime = AtSecond(source.hour, found);
        }
    }
    m_bAviStartSet = 1;
    // Clearing the end flag turns an earlier complete pair into a pending start.
    m_bAviEndSet = 0;
}

void AviMarks::MarkEnd(int second, const AviMarkSource& source, AviExportPanel& panel)
{
    m_bAviEndSet = 1;
    m_stAviEnd = AtSecond(source.hour, second);
    for (int ch = 0; ch < kAviChannels; ++ch) {
        AviChannelRange& r = panel.m_aAviRange[ch];
        // Goes by the selection stored at the start mark, not by the buttons, so start and end
        // cover the same channels.
        if (!r.selected)
            continue;
        r.endTime = m_stAviEnd;
        if (!source.player)
            continue;
        if (HasData(source, ch, second)) {
            // The caller's endPoint takes precedence, as AviEndOfSecond may close the channel's
            // open file, which a caller with running playback must avoid.
            const AviEndPoint end =
                source.endPoint ? source.endPoint(ch, second) : AviEndOfSecond(*source.player, ch, second);
            r.endFile = end.file;
            r.endFrame = end.frame;
        } else {
            int found = second;
            r.endFile = source.player->GetEndFileNum(static_cast<std::uint8_t>(ch), second, found);
            // No picture is named here; the range carries only the file and the time of the second
            // found.
            r.endFrame = -1;
            if (r.endFile >= 0)
                r.endTime = AtSecond(source.hour, found);
        }
    }
}

const char* AviMarks::PrepareExport(const bool buttonsOn[kAviChannels], const AviMarkSource& source,
                                    AviExportPanel& panel, int* channelCount) const
{
    if (!Complete())
        return kAviMsgNoMarks;
    // The ranges exported are those chosen when the start was marked: they
    // give the count of the progress bar and the channels whose rate is
    // computed, whatever the buttons show now.
    const int first = m_stAviStart.wMinute * 60 + m_stAviStart.wSecond;
    const int last = m_stAviEnd.wMinute * 60 + m_stAviEnd.wSecond;
    int count = 0;
    for (int ch = 0; ch < kAviChannels; ++ch) {
        if (!panel.m_aAviRange[ch].selected)
            continue;
        ++count;
        long pictures = 0;
        int seconds = 0;
        // Both marked seconds are counted whole. Without a player the loop does not run and the
        // rate becomes 0.
        for (int s = first; s <= last && source.player; ++s) {
            if (!HasData(source, ch, s))
                continue;
            ++seconds;
            pictures += source.player->GetFrameCountInSecond(static_cast<std::uint8_t>(ch), s);
        }
        // Only seconds with data divide, so gaps do not lower the rate. The added half makes a
        // later cut to a whole number round: 74 pictures in 5 seconds give 14.8, stored as 15.3.
        panel.m_dAviFrameRate[ch] = seconds ? static_cast<double>(pictures) / seconds + 0.5 : 0.0;
    }
    // Comes after the rates, so they are rewritten even when this refuses; channelCount is set
    // only on success.
    if (!AnyOn(buttonsOn))
        return kAviMsgNoChannel;
    *channelCount = count;
    return nullptr;
}
