#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "outside/kernel/Objects.h"

// What the capture-board library sees of the driver: the device interface
// of each chip and the request codes with their records.

// One interface class per capture device, by its sequence number.
inline constexpr std::array<kmodel::Guid, 16> kCaptureInterfaceGuids{{
    {0x7E155BAB, 0x8829, 0x47AF, {0x96, 0xFA, 0x0A, 0x13, 0x04, 0xFE, 0xB7, 0xEE}},
    {0x69577888, 0xCD63, 0x40CE, {0xBA, 0x5F, 0xBE, 0x1B, 0xA3, 0xB2, 0xB6, 0x9D}},
    {0xCE872AE0, 0x26FE, 0x4542, {0x8E, 0xD6, 0xE4, 0x1D, 0x2F, 0x0B, 0x0F, 0x58}},
    {0x165D62A5, 0x2BC1, 0x4371, {0xAA, 0x83, 0x85, 0x76, 0x96, 0xC7, 0x51, 0x2A}},
    {0x6A29BC3D, 0xD241, 0x4ADC, {0xBE, 0x14, 0xEA, 0xF9, 0x91, 0xB2, 0x5F, 0x7F}},
    {0xE42BE5CA, 0xE33A, 0x4C5E, {0x96, 0x3A, 0x07, 0x6E, 0x93, 0x2A, 0xB5, 0x8F}},
    {0x0F8C46CA, 0xF125, 0x4888, {0xBD, 0xCB, 0x1C, 0x24, 0xB2, 0x62, 0x3C, 0x0E}},
    {0x8BEEC794, 0x12ED, 0x4B20, {0x82, 0xA6, 0xD5, 0xC7, 0xA6, 0xBC, 0xB3, 0x8D}},
    {0xD043104E, 0x9E37, 0x41CA, {0xB5, 0x12, 0xCC, 0xAF, 0x36, 0xC7, 0xDE, 0x6B}},
    {0x59F20FCC, 0xC56A, 0x47AF, {0xA9, 0x3D, 0x31, 0x96, 0xAA, 0x61, 0x3B, 0xC6}},
    {0x0274FD3B, 0xD3D9, 0x43F1, {0xA4, 0x20, 0xAC, 0x07, 0x2D, 0xEA, 0x5D, 0x13}},
    {0xA6CC2AF7, 0xA535, 0x4BE0, {0xBB, 0xF7, 0xD0, 0x6A, 0xCE, 0xB2, 0x32, 0x40}},
    {0x1CD82063, 0x6621, 0x4BFE, {0xB8, 0x17, 0xCF, 0x54, 0x66, 0x4C, 0x19, 0xDB}},
    {0x34403E1A, 0x0447, 0x4A99, {0xAF, 0xB5, 0x42, 0x1C, 0x37, 0xFC, 0xD9, 0xA5}},
    {0xE84D49F5, 0x2CAA, 0x4CCD, {0x99, 0xB9, 0xEB, 0xC2, 0x30, 0x96, 0xFD, 0xC4}},
    {0x851BFB5E, 0x4C51, 0x4A52, {0xAD, 0x75, 0xEA, 0x61, 0xB1, 0x56, 0xD1, 0x8A}},
}};

// Request codes: only the function field (bits 2 to 13) is examined.
inline constexpr std::uint32_t kFirstCaptureFunction = 0x800;
inline constexpr int kCaptureRequests = 47; // 0x800 to 0x82E
constexpr std::uint32_t CaptureFunction(std::uint32_t ioControlCode) { return (ioControlCode & 0x3FFC) >> 2; }

// CAPTURE_IOCTL_RECORD, the request's output buffer, read and written in
// place (little-endian; N = channels per chip):
//   generic   0 u32 status out; 4 unused; parameters from 8
//   0x801     4 u32 chip count out
//   0x802     8 + 4n u32 event handle of channel n in
//   0x803     8 u32 standard (0 NTSC, 1 PAL); 12 u32 pixel format 0..4;
//             16 + 4n u32 resolution code of channel n
//   0x804     8 + n u8 enable of channel n
//   0x805     8 u32 channel 0..15; 12 brightness; 16 contrast; 20 hue;
//             24 saturation U; 28 saturation V; 32 coring 0..3 (u32 each)
//   0x808     8 u32 channel in; 12 u32 last status byte out; 16 u32 last
//             buffer index out; the status word is not written
//   0x811     4 u32 camera 0..15 in
//   0x812     8 u32 32 out; 12..43 zeros out
//   0x814     8 u32 event handle in
//   0x815     8 u32 value in
//   0x816     8 u8 channel in; 12 u32, 16 u32 caller's addresses of frame buffers 0, 1 out
//   0x817     8 u32 caller's address of the status page out
//   0x819     8 u16 register offset in; 12 u32 caller's address of the byte that receives the value
//   0x81A     8 u16 register offset in; 10 u8 value in
//   0x81F     0 u16 input bits out
//   0x820     2 u16 output bits in
//   0x821     0 u16 input inversion; 2 u16 output inversion in
//   0x822     2 u8 0 out
//   0x826     0 u8 I/O controller present out; 1 u8 instance index out
//   0x827     0 u16 subsystem id; 2 u16 subsystem vendor id out
//   0x828     0..67 configuration space image in (only 0x0D, 0x3E, 0x3F written back)
//   0x829     0..67 configuration space bytes 0x00..0x43 out
//   0x82B     0 u8 strobe kind in
//   0x82C     0 u8 bank bit; 1 u8 data out
//   0x82D     0 u8 bank; 1 u8 data in
// Codes without an entry write only the status word, or nothing.

// Bytes of the record a request reads or writes (N channels per chip); a
// shorter output buffer is refused before anything is touched.
std::uint32_t CaptureRecordLength(std::uint32_t function, int channels);

// CAPTURE_STATUS_PAGE, shared with the caller (request 0x817): one 20-byte
// record per channel slot n at offset 20 x n:
//   0 u8 status of the last delivery (1 a new picture, 0 no video)
//   1 u8 index of the frame buffer that holds it
//   2..3 unused
//   4 u32 writes: counts up when the chip starts writing the slot's frame
//     buffer (then odd) and again when it stops (even)
//   8 u32 delivered: the writes count at the slot's last delivery of a
//     picture
//   12..19 unused
// The buffer holds that picture whole while writes equals delivered; a
// caller that reads writes before and after its copy of the buffer and finds
// both equal to delivered has copied the delivered picture untouched.
#pragma pack(push, 1)
struct CAPTURE_STATUS_RECORD {
    std::uint8_t status;
    std::uint8_t bufferIndex;
    std::uint8_t unused[2];
    std::uint32_t writes;
    std::uint32_t delivered;
    std::uint8_t unused2[8];
};
struct CAPTURE_STATUS_PAGE {
    CAPTURE_STATUS_RECORD channel[16];
    std::uint8_t unused[4096 - 16 * sizeof(CAPTURE_STATUS_RECORD)];
};
#pragma pack(pop)
static_assert(sizeof(CAPTURE_STATUS_RECORD) == 20);
static_assert(offsetof(CAPTURE_STATUS_RECORD, writes) == 4 && offsetof(CAPTURE_STATUS_RECORD, delivered) == 8);
static_assert(sizeof(CAPTURE_STATUS_PAGE) == 4096);
