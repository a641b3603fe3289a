#pragma once

// Camera command numbers, shared by the camera pad, the preset pages and tours,
// the network control commands and the receiver library.
enum CameraCommand : int {
    CAM_UP = 1,
    CAM_DOWN = 2,
    CAM_LEFT = 3,
    CAM_RIGHT = 4,
    CAM_UP_LEFT = 5,
    CAM_DOWN_LEFT = 6,
    CAM_UP_RIGHT = 7,
    CAM_DOWN_RIGHT = 8,
    CAM_ZOOM_IN = 9,
    CAM_ZOOM_OUT = 10,
    CAM_FOCUS_FAR = 11,
    CAM_FOCUS_NEAR = 12,
    CAM_POWER_ON = 13,
    CAM_POWER_OFF = 14,
    CAM_LIGHT_ON = 15,
    CAM_LIGHT_OFF = 16,
    CAM_AUTO_PAN_ON = 17,
    CAM_AUTO_PAN_OFF = 18,
    CAM_STOP = 19,
    // The preset commands take the preset number as their argument.
    CAM_PRESET_GOTO = 40,
    CAM_PRESET_STORE = 41,
    CAM_PRESET_DELETE = 42,
};

constexpr bool IsValidCameraCommand(int command)
{
    return (command >= CAM_UP && command <= CAM_STOP) ||
           (command >= CAM_PRESET_GOTO && command <= CAM_PRESET_DELETE);
}
