#pragma once
// What the Receiver, Preset, VideoOut, E-Mail and User management pages
// share: their English texts by string number (added once; adding again
// changes nothing), the sixteen channel check boxes, and the channel list.
namespace ui {
class Dialog;
}

void AddDevicePageStrings();

inline constexpr int kStrNotificationCaption = 1;
inline constexpr int kStrGeneralError = 2;
inline constexpr int kStrInitializeError = 4;
inline constexpr int kStrWrongUser = 7;          // "Not correct User ID or Password."
inline constexpr int kStrWrongList = 9;          // "List was wrong.\nUpdate device list please."
inline constexpr int kStrWrongSetting = 10;      // "Current Setting was wrong.\nUpdate device list please."
inline constexpr int kStrNoChannelChosen = 19;   // "You don't select any channels."
inline constexpr int kStrScenarioRun = 413;
inline constexpr int kStrScenarioStop = 414;

// The check boxes of channels 1 to 16 (the Video-out rotation and a user's
// accessible channels), in channel order.
inline constexpr int kChannelBoxIds[16] = {573, 575, 577, 579, 580, 582, 584, 586,
                                           589, 590, 591, 592, 593, 594, 595, 596};

// Fills a drop-down list with "Channel 1" to "Channel 16".
void FillChannelList(ui::Dialog& page, int id);
