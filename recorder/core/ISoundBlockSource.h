#pragma once
#include <cstddef>
#include <cstdint>

// Where the live monitor takes a channel's newest one-second sound block
// from (the device layer): 8-bit unsigned mono, 0x80 silence.
class ISoundBlockSource {
public:
    virtual ~ISoundBlockSource() = default;
    // True with the block locked until UnlockSound.
    virtual bool LockAndGetSound(int channel, const std::uint8_t** data, std::size_t* length) = 0;
    virtual void UnlockSound(int channel) = 0;
};
