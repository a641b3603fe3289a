#pragma once
// The web viewer's ids: dialogs, controls, strings, pictures and its private
// window messages, and the library's version.
#include "ui/Dialog.h"

namespace lookout {

// Dialog templates.
inline constexpr int kIddAbout = 1;
inline constexpr int kIddPropPage = 200;
inline constexpr int kIddPanel = 202;
inline constexpr int kIddConnecting = 207;
inline constexpr int kIddConnect = 208;

// Strings.
inline constexpr int kIdsTypeName = 1;         // "Lookout Control 2.1"
inline constexpr int kIdsPropPageName = 2;     // "Lookout Property Page"
inline constexpr int kIdsPropPageCaption = 200; // "General"
inline constexpr int kIdsWrongPassword = 202;
inline constexpr int kIdsWrongVersion = 203;
inline constexpr int kIdsCannotConnect = 204;
inline constexpr int kIdsOn = 208;
inline constexpr int kIdsOff = 209;

// Pictures of the library (LookoutResources).
inline constexpr int kIdbToolbox = 1;        // 16 x 15
inline constexpr int kIdbCloseButton = 209;  // four 16 x 16 cells
inline constexpr int kIdbConnectButton = 210; // four 106 x 20 cells
inline constexpr int kIdbConnectBack = 211;  // 300 x 200

// Panel controls.
inline constexpr int kIdSplit4 = 201;
inline constexpr int kIdSplit16 = 207;
inline constexpr int kIdAllConnect = 227;
inline constexpr int kIdChannelGroup = 233;
inline constexpr int kIdSplitGroup = 236;
inline constexpr int kIdModeGroup = 237;
inline constexpr int kIdYuvMode = 243;
inline constexpr int kIdRgbMode = 244;
inline constexpr int kIdVersion = 246;
inline constexpr int kIdUp = 255;
inline constexpr int kIdLeft = 256;
inline constexpr int kIdDown = 257;
inline constexpr int kIdRight = 258;
inline constexpr int kIdZoomIn = 259;
inline constexpr int kIdZoomOut = 260;
inline constexpr int kIdFocusIn = 261;
inline constexpr int kIdFocusOut = 262;
inline constexpr int kIdLeftUp = 263;
inline constexpr int kIdRightUp = 264;
inline constexpr int kIdLeftDown = 265;
inline constexpr int kIdRightDown = 266;
inline constexpr int kIdLight = 270;
inline constexpr int kIdAuto = 271;
inline constexpr int kIdCameraOn = 272;
inline constexpr int kIdSpeed = 273;
inline constexpr int kIdChannelLabel0 = 278; // + n, n = 0 to 15
inline constexpr int kIdAllDisconnect = 294;
inline constexpr int kIdChannelButton0 = 295; // + n, n = 0 to 15
inline constexpr int kIdPtzGroup = 65535;
inline constexpr int kIdSpeedLabel0 = 317; // 317 to 321

// The image-quality popup (menu 206): items 0 to 4, then "All Apply".
inline constexpr int kIdmQuality0 = 32771;
inline constexpr int kIdmAllApply = 32776;

// Connect dialog controls.
inline constexpr int kIdConnect = 209;
inline constexpr int kIdSave = 211;
inline constexpr int kIdUserId = 251;
inline constexpr int kIdPassword = 252;
inline constexpr int kIdPort = 253;
inline constexpr int kIdAddress = 276;
inline constexpr int kIdClose = 314;

// Private window messages of the log-in handshake.
inline constexpr unsigned kWmLoginRetry = ui::kWmUser + 201;
inline constexpr unsigned kWmConnectingEnd = ui::kWmUser + 202;
inline constexpr unsigned kWmLoginOk = ui::kWmUser + 303;
// The panel's own: the status callback hands its window work over with them.
inline constexpr unsigned kWmChannelMask = ui::kWmUser + 310; // enable the channels of the mask
inline constexpr unsigned kWmErrorBox = ui::kWmUser + 311;    // wParam: the text's string number

// The library's file and product version.
inline constexpr const char* kProductVersion = "2,7,514,0";

// Adds the library's texts to the string table (once is enough; again is harmless).
void AddStrings();

} // namespace lookout
