// Monitor control connections: camera, quality and frame rate commands go to
// the recorder; text messages are shown on the recorder's screen.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "CameraCommand.h"
#include "net/include/NetMonitor.h"
#include "net/server/CHarbor.h"
#include "net/server/HarborInternal.h"
#include "platform/Sinks.h"

namespace {

// A camera command moves the camera for value x 20 ms, and the recorder waits
// that long while it handles the call. Five seconds is far more than a viewer
// asks for and keeps a hostile value from holding the recorder.
constexpr std::int32_t kMaxCameraDuration = 250;

bool CommandNamesAChannel(std::int32_t command)
{
    // Quality and frame rate of all channels ignore the channel field.
    return command != NET_CONTROL_QUALITY_ALL && command != NET_CONTROL_FRAME_RATE_ALL;
}

bool ValueIsADuration(std::int32_t command)
{
    // Preset numbers, qualities and frame rates are checked by the recorder;
    // every other command is carried out as a camera movement.
    return !(command >= CAM_PRESET_GOTO && command <= CAM_PRESET_DELETE) && command != NET_CONTROL_QUALITY_ALL &&
           command != NET_CONTROL_QUALITY_CHANNEL && command != NET_CONTROL_FRAME_RATE_ALL &&
           command != NET_CONTROL_FRAME_RATE_CHANNEL;
}

} // namespace

void CHarbor::MonitorControlThread(StartRecord& start)
{
    const SOCKET socket = start.socket;
    while (m_running.load()) {
        NET_MONITOR_CONTROL control;
        if (RecvRequest(socket, &control, sizeof control) != KVSTATUS_SUCCESS)
            break;

        if (control.command == NET_CONTROL_TEXT) {
            char text[kNetControlTextSize];
            if (Recv(socket, text, sizeof text) != KVSTATUS_SUCCESS)
                break;
            // Shown as plain text, up to its first NUL or all 255 bytes.
            platform::ShowMessage(std::string_view(text, ::strnlen(text, sizeof text)), "", platform::kMbOk);
            continue;
        }

        if (CommandNamesAChannel(control.command) && !IsValidChannel(control.channel)) {
            platform::Trace("\nHarbor : control command %d for channel %d ignored.", control.command,
                            control.channel);
            continue;
        }
        std::int32_t value = control.value;
        if (ValueIsADuration(control.command))
            value = std::clamp(value, 0, kMaxCameraDuration);
        // The user id lets the recorder check the camera right and the
        // channel access of this user.
        CallToMain(NET_COMMAND{NET_COMMAND_CONTROL, control.channel, control.command, value, start.id, nullptr});
    }
}
