/*
 * Gives the smallest record each capture request may come with; the device checks it before
 * calling a handler, so handlers index the record without length checks of their own.
 */
#include "drivers/capture/CaptureInterface.h"

std::uint32_t CaptureRecordLength(std::uint32_t function, int channels)
{
    const auto n = std::uint32_t(channels);
    switch (function) {
    case 0x800:
    case 0x806:
    case 0x807:
    case 0x80F:
    case 0x810:
    case 0x813:
    case 0x818:
        return 4;
    case 0x801:
    case 0x811:
        return 8;
    case 0x802:
        // The per-channel tables follow the fixed part: with 4 channels this is 8 + 16 = 24 bytes.
        return 8 + 4 * n;
    case 0x803:
        return 16 + 4 * n;
    case 0x804:
        return 8 + n;
    case 0x805:
        return 36;
    case 0x808:
    case 0x816:
        return 20;
    case 0x812:
        return 44;
    case 0x814:
    case 0x815:
    case 0x817:
        return 12;
    case 0x819:
        return 16;
    case 0x81A:
        // A register offset at bytes 8 and 9, then the value at byte 10.
        return 11;
    case 0x81F:
    case 0x82C:
    case 0x82D:
    case 0x826:
        return 2;
    case 0x820:
    case 0x821:
    case 0x827:
        return 4;
    case 0x822:
        return 3;
    case 0x828:
    case 0x829:
        return 68;
    case 0x82B:
        return 1;
    default: // the no-operations and the I/O controller's mode and pulse requests
        return 0;
    }
}
