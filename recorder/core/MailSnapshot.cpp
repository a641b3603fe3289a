/*
 * Builds and sends one alarm mail for a channel: checks the parts, the search right and the video
 * state, connects, takes and encodes the picture, then sets the subject and sends. A step that
 * fails ends the call with false. A resolution code without a picture size is the exception: that
 * mail goes out without a picture.
 */
#include "recorder/core/MailSnapshot.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/Sinks.h"
#include "recorder/core/CDisplayEngine.h"
#include "media/CJpegEncoder.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/EngineHost.h"

namespace {

constexpr std::size_t kJpegRoom = 614'400;
constexpr int kAllChannels = 0xFF;

std::string AttachmentName(int channel)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    // tm_year counts from 1900, tm_mon and channel from 0: channel 0 on 9 March 2024 at 14:05:07
    // gives 2024_03_09_14_05_07-01Channel.jpg.
    std::snprintf(name, sizeof(name), "%4d_%02d_%02d_%02d_%02d_%02d-%02dChannel.jpg", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, channel + 1);
    return name;
}

} // namespace

bool MailSnapshot(const MailSnapshotParts& parts, int channel, int kind)
{
    // parts.snapshot is not required here, since a mail without a picture never calls it; it is
    // tested just before use.
    if (!parts.mail || !parts.users || !parts.display || !parts.texts || channel < 0 || channel >= kChannelCount)
        return false;
    if (!parts.users->CheckRight(CUserManager::kSearch, kAllChannels)) {
        platform::ShowMessage(parts.texts->Text(kStrAccessDenied), parts.texts->Text(kStrNotification),
                              platform::kMbOk | platform::kMbIconWarning | platform::kMbTopmost);
        return false;
    }
    if (parts.display->m_nVideoValid[channel].load() == 0)
        return false;
    CSMTPConnector& mail = *parts.mail;
    if (!mail.Connect(parts.port)) {
        platform::TraceText(mail.GetLastErrorText());
        return false;
    }
    const std::string name = AttachmentName(channel);
    int width = 0;
    int height = 0;
    switch (parts.display->m_byResolution[channel]) {
    case 2: width = 320, height = 240; break;
    case 4: width = 640, height = 480; break;
    default:
        platform::Trace("Mail of channel %d is sent without a picture: no snapshot size for resolution code %d\n",
                        channel + 1, parts.display->m_byResolution[channel]);
        break;
    }
    if (width == 0) {
        mail.AddAttachment("", nullptr, 0);
    } else {
        // YUY2 takes two bytes a pixel, so 640 x 480 needs 614,400 bytes.
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
        std::vector<std::uint8_t> jpeg(kJpegRoom);
        // Holds the room in jpeg going in, and the length of the encoded picture once Encode
        // succeeds.
        std::uint32_t size = static_cast<std::uint32_t>(jpeg.size());
        CJpegEncoder encoder;
        encoder.m_nQuality = 75;
        // The order matters: the snapshot fills picture before Encode reads it, and the first
        // failure skips the rest.
        if (!parts.snapshot || !parts.snapshot(channel, width, height, picture.data()) ||
            !encoder.Init(width, height) ||
            !encoder.Encode(jpeg.data(), &size, picture.data(), picture.size(), encoder.m_nQuality)) {
            platform::Trace("No picture of channel %d to mail\n", channel + 1);
            return false;
        }
        mail.AddAttachment(name, jpeg.data(), size);
    }
    mail.m_strSubject = parts.texts->Text(kind == CSMTPConnector::kMotionMail ? kStrMotionMail : kStrSensorMail);
    if (!mail.SendMessage()) {
        platform::TraceText(mail.GetLastErrorText());
        return false;
    }
    return true;
}
