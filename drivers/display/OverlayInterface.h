#pragma once
// The display driver's one device-control request, as the overlay-board
// library sends it to the control device "\\.\$_Veneer".
//
// The request's output buffer (direct I/O) is read and written in place:
// u32 command number at offset 0, then the command's record. Most records
// start with a u32 status at offset 4 that the driver sets to 0 when it
// carried the command out. Little-endian; a byte field takes the low byte of
// its slot. Offsets from the start of the buffer:
//
//  0 Attach        4 status; 8 event handle in; 12 status-block address out
//  1 Detach        4 status
//  2 Version       4, 8, 12, 16 version numbers out (1, 0, 918, 97); no status
//  3 CaptureSetUp  4 status; 8 video format; 12 colour format; 16 resolution code; 20 pitch
//  4 DecoderColorSet  4 status; 8 channel; 12 brightness; 16 contrast; 20 hue; 24 saturation
//  5 DecoderColorGet  4 status; 8 channel in; 12, 16, 20, 24 the same four out
//  6 DecoderControlSet 4 status; 8 channel; 12 luma control; 16 chroma control; 20 gain; 24 automatic gain
//  7 DecoderControlGet 4 status; 8 channel in; 12, 16, 20 registers 0x09, 0x0E, 0x0F out
//  8 ChipColor     4 status; 8 brightness; 12 contrast; 16 hue; 20 saturation (i32)
//  9 ChipCoring    4 status; 8 level 0..3
// 10 CaptureStart  4 status
// 11 CaptureStop   4 status
// 12 EncoderSetting 4 status; 8 value (ignored)
// 13 SplitMode     4 status; 8 mode 0..7
// 14 Page          4 status; 8 page
// 15 WindowMap     4 status; 8 16 x u32 input per cell
// 16 Border        4 status; 8 byte
// 17 BorderColor   4 status; 8, 9, 10 bytes
// 18 BackColor     4 status; 8, 9, 10 bytes
// 19 Edge          4 status; 8 first flag; 12 second flag
// 20 MotionMaskA   4 status; 8 i32 channel (-1, -2 all); 12 flag
// 21 MotionReadMode 4 status; 8 flag
// 22 MotionMaskB   4 status; 8 i32 channel; 12 flag
// 23..25 MotionColor1..3  4 status; 8, 9 bytes
// 26 MotionVelocity 4 status; 8 flag 1; 12 velocity byte; 16 flag 2; 20 flag 3
// 27 MotionWindow  4 status; 8 channel; 12 12 x u16 rows
// 28 MotionSensitivity 4 status; 8 channel; 12 byte A; 13 byte B; 14 u16 level; 16 byte C
// 29 MotionRegister210 4 status; 8 u16 value
// 30 Reset         no record, no status
// 31 RawRegister   8 register or offset; 12 value; 16 split flag; 20 motion flag;
//                  24 decoder flag; 28 re-initialise flag; 32 channel; 36 capture-chip flag; no status
// 32 FrameBufferAddress 4 selector in (non-zero: first buffer); 8 address out
#include <array>
#include <cstdint>

#include "outside/kernel/Objects.h"

namespace overlay {

inline constexpr const char* kControlDeviceName = "\\Device\\$_Veneer";
inline constexpr const char* kControlLinkName = "\\DosDevices\\$_Veneer";
inline constexpr const char* kControlPath = "\\\\.\\$_Veneer";
// The display device's interface class {90CA6ADC-3849-4261-9DD8-0771AE772B62}.
inline constexpr kmodel::Guid kDisplayInterfaceGuid{
    0x90CA6ADC, 0x3849, 0x4261, {0x9D, 0xD8, 0x07, 0x71, 0xAE, 0x77, 0x2B, 0x62}};

inline constexpr std::uint32_t kFunction = 0x800;
// CTL_CODE(0xA825, 0x800, METHOD_OUT_DIRECT, FILE_ANY_ACCESS).
inline constexpr std::uint32_t kControlCode = 0xA8252002;

enum Command : std::uint32_t {
    Attach = 0,
    Detach = 1,
    Version = 2,
    CaptureSetUp = 3,
    DecoderColorSet = 4,
    DecoderColorGet = 5,
    DecoderControlSet = 6,
    DecoderControlGet = 7,
    ChipColor = 8,
    ChipCoring = 9,
    CaptureStart = 10,
    CaptureStop = 11,
    EncoderSetting = 12,
    SplitMode = 13,
    Page = 14,
    WindowMap = 15,
    Border = 16,
    BorderColor = 17,
    BackColor = 18,
    Edge = 19,
    MotionMaskA = 20,
    MotionReadMode = 21,
    MotionMaskB = 22,
    MotionColor1 = 23,
    MotionColor2 = 24,
    MotionColor3 = 25,
    MotionVelocity = 26,
    MotionWindow = 27,
    MotionSensitivity = 28,
    MotionRegister210 = 29,
    Reset = 30,
    RawRegister = 31,
    FrameBufferAddress = 32,
};
inline constexpr std::uint32_t kCommands = 33;

// Bytes each command's buffer needs: up to the last byte its record touches.
inline constexpr std::array<std::uint32_t, kCommands> kBufferBytes{
    16, 8,  20, 24, 28, 28, 28, 24, 24, 12, 8,  8,  12, 12, 12, 72, 9,
    11, 11, 16, 16, 12, 16, 10, 10, 10, 24, 36, 17, 10, 4,  40, 12,
};

} // namespace overlay

// The block shared with the attached caller.
#pragma pack(push, 1)
struct OVERLAY_STATUS {
    std::uint32_t frameFlag;  // 1 at every field end; the caller clears it
    std::uint16_t videoLoss;  // bit n: decoder n has no video lock
    std::uint16_t motionMask; // bit n: motion reported for channel n
};
#pragma pack(pop)
static_assert(sizeof(OVERLAY_STATUS) == 8);
