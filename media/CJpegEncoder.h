#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// One picture of interleaved YCbCr 4:2:2 (YUY2 byte order: Y0 Cb Y1 Cr, two
// bytes a pixel) to a baseline JPEG written into the caller's buffer, on
// libjpeg-turbo with 2 x 1 luma sampling. Encode is serialised, so several
// threads may share one encoder; Init and Release belong to the owner.
//
// Failures answer false: bad sizes and buffers leave thread error 87
// (GetThreadError), a picture the library cannot write (or that does not fit
// the room given) leaves state 3, an encoder without Init state 1. A library
// failure never ends the process.
class CJpegEncoder {
public:
    static constexpr int kMaxSide = 1023;
    static constexpr int kErrorInvalidParameter = 87;
    enum State : int { kReady = 0, kNotInitialised = 1, kWriteFailed = 3 };

    CJpegEncoder();
    virtual ~CJpegEncoder();
    CJpegEncoder(const CJpegEncoder&) = delete;
    CJpegEncoder& operator=(const CJpegEncoder&) = delete;

    // Width and height 0 to 1023. False when either is out of range (error
    // 87) or the encoder is initialised already (the first size stays).
    bool Init(int width, int height);
    // `*outputSize` gives the room of `output` and receives the JPEG's length;
    // `input` holds at least width x height x 2 bytes; quality 0 to 100.
    bool Encode(std::uint8_t* output, std::uint32_t* outputSize, const std::uint8_t* input, std::size_t inputSize,
                int quality);
    bool Release();

    int GetState() const;
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    bool IsInitialised() const { return m_bInitialised; }

    // Set to 75 by the callers before encoding.
    int m_nQuality = 75;

private:
    struct Library;

    std::unique_ptr<Library> m_pLibrary;
    bool m_bInitialised = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nState = kReady;
    int m_nLastResult = 0;
    mutable std::mutex m_lock;
};
