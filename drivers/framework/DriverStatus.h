/*
 * Gives both drivers one block of status values to return and to store in records. The top two
 * bits of a value such as 0x90000001 are binary 10, the warning severity of NTSTATUS. NT_SUCCESS
 * therefore rejects these codes, but NT_ERROR does not match them either, so a caller that has to
 * notice them must test with NT_SUCCESS.
 */
#pragma once
#include "outside/kernel/Status.h"

// The drivers' own status codes, reported in their records' status words and
// as the result of a failed device start.
using DRIVER_STATUS = kmodel::NTSTATUS;

// The values from here to the end marker run upwards without a gap, and they end up in stored
// records, so an existing number must keep its meaning.
inline constexpr DRIVER_STATUS DRIVER_STARTDEVICE_RESOURCE = kmodel::MakeStatus(0x90000001);
inline constexpr DRIVER_STATUS DRIVER_STARTDEVICE_MAP_MEMORY = kmodel::MakeStatus(0x90000002);
inline constexpr DRIVER_STATUS DRIVER_STARTDEVICE_CONNECT_INTERRUPT = kmodel::MakeStatus(0x90000003);
inline constexpr DRIVER_STATUS DRIVER_STARTDEVICE_REGISTER_INTERFACE = kmodel::MakeStatus(0x90000004);
inline constexpr DRIVER_STATUS DRIVER_STARTDEVICE_INTERRUPT_RESOURCE = kmodel::MakeStatus(0x90000005);
inline constexpr DRIVER_STATUS DRIVER_STARTDEVICE_MEMORY_ALLOCATION = kmodel::MakeStatus(0x90000006);
inline constexpr DRIVER_STATUS DRIVER_STARTDEVICE_DMA_MAP_ADAPTER = kmodel::MakeStatus(0x90000007);
inline constexpr DRIVER_STATUS DRIVER_ALLOCATE_COMMON_BUFFER_ERROR = kmodel::MakeStatus(0x90000008);
inline constexpr DRIVER_STATUS DRIVER_ALLOCATE_MDL_ERROR = kmodel::MakeStatus(0x90000009);
inline constexpr DRIVER_STATUS DRIVER_CHANNEL_EXHAUSTED = kmodel::MakeStatus(0x9000000A);
inline constexpr DRIVER_STATUS DRIVER_CHANNEL_RESOLUTION_NOT_COMPATIBLE = kmodel::MakeStatus(0x9000000B);
inline constexpr DRIVER_STATUS DRIVER_INVALID_VIDEO_SOURCE = kmodel::MakeStatus(0x9000000C);
inline constexpr DRIVER_STATUS DRIVER_INVALID_PIXEL_FORMAT = kmodel::MakeStatus(0x9000000D);
inline constexpr DRIVER_STATUS DRIVER_INVALID_CHIP_NUMBER = kmodel::MakeStatus(0x9000000E);
inline constexpr DRIVER_STATUS DRIVER_INVALID_CHANNEL_NUMBER = kmodel::MakeStatus(0x9000000F);
// One above the last code of the run, 0x9000000F. The capture code that follows is 0x90000011 and
// so lies beyond this marker.
inline constexpr DRIVER_STATUS DRIVER_MAXIMUM_STATUS = kmodel::MakeStatus(0x90000010); // end marker
// Capture driver only: a setting refused while capture runs.
inline constexpr DRIVER_STATUS DRIVER_SETTING_REFUSED_WHILE_CAPTURING = kmodel::MakeStatus(0x90000011);
