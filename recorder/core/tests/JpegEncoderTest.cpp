#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "media/CJpegEncoder.h"
#include "media/ThreadError.h"

namespace {

struct YCbCr {
    std::uint8_t y, cb, cr;
};

// A YUY2 picture of flat 16 x 8 tiles, one colour each from a fixed table:
// every JPEG block of such a picture is flat, so a baseline encoder at
// quality 75 keeps each sample within rounding of its DC step (luma step 8,
// chroma step 9 over an 8 x 8 block: under one level) plus the colour
// conversion's rounding, and a decode without smoothing must give every
// sample back within 2. Swapped chroma, a wrong sampling or a shifted row
// breaks that by tens.
const YCbCr kTiles[] = {{16, 128, 128},  {235, 128, 128}, {81, 90, 240},  {145, 54, 34},   {41, 240, 110},
                        {170, 166, 16},  {106, 202, 222}, {210, 16, 146}, {60, 100, 180}, {200, 180, 60}};

YCbCr TileColour(int x, int y)
{
    return kTiles[((x / 16) * 7 + (y / 8) * 3) % std::size(kTiles)];
}

std::vector<std::uint8_t> TiledYuy2(int width, int height)
{
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2) {
            const YCbCr c = TileColour(x, y);
            std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * width + x) * 2];
            p[0] = c.y;
            p[1] = c.cb;
            p[2] = c.y;
            p[3] = c.cr;
        }
    return picture;
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    std::vector<std::uint8_t> samples; // Y Cb Cr per pixel
};

struct TestErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

bool DecodeYCbCr(const std::uint8_t* data, std::size_t size, Decoded* out)
{
    jpeg_decompress_struct info{};
    TestErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TestErrors*>(c->err)->back, 1); };
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_YCbCr;
    info.do_fancy_upsampling = FALSE; // plain replication, so flat tiles stay flat
    jpeg_start_decompress(&info);
    out->width = static_cast<int>(info.output_width);
    out->height = static_cast<int>(info.output_height);
    out->components = info.output_components;
    out->samples.resize(static_cast<std::size_t>(out->width) * out->height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out->samples[static_cast<std::size_t>(info.output_scanline) * out->width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

TEST(JpegEncoderTest, PictureDecodesBackToItsSizeAndColours)
{
    for (const auto& [width, height] : {std::pair{320, 240}, std::pair{640, 480}}) {
        SCOPED_TRACE(width);
        const std::vector<std::uint8_t> picture = TiledYuy2(width, height);
        CJpegEncoder encoder;
        ASSERT_TRUE(encoder.Init(width, height));
        std::vector<std::uint8_t> out(614'400);
        std::uint32_t size = static_cast<std::uint32_t>(out.size());
        ASSERT_TRUE(encoder.Encode(out.data(), &size, picture.data(), picture.size(), 75));
        ASSERT_GT(size, 4u);
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(out[1], 0xD8);
        EXPECT_EQ(out[size - 2], 0xFF);
        EXPECT_EQ(out[size - 1], 0xD9);

        Decoded decoded;
        ASSERT_TRUE(DecodeYCbCr(out.data(), size, &decoded));
        EXPECT_EQ(decoded.width, width);
        EXPECT_EQ(decoded.height, height);
        ASSERT_EQ(decoded.components, 3);
        int worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const YCbCr want = TileColour(x, y);
                const std::uint8_t* got = &decoded.samples[(static_cast<std::size_t>(y) * width + x) * 3];
                worst = std::max({worst, std::abs(got[0] - want.y), std::abs(got[1] - want.cb),
                                  std::abs(got[2] - want.cr)});
            }
        EXPECT_LE(worst, 2);
    }
}

TEST(JpegEncoderTest, InitChecksSizesAndKeepsTheFirst)
{
    CJpegEncoder encoder;
    SetThreadError(0);
    EXPECT_FALSE(encoder.Init(1024, 10));
    EXPECT_EQ(GetThreadError(), 87);
    SetThreadError(0);
    EXPECT_FALSE(encoder.Init(10, -1));
    EXPECT_EQ(GetThreadError(), 87);
    EXPECT_TRUE(encoder.Init(1023, 1023));
    EXPECT_FALSE(encoder.Init(320, 240));
    EXPECT_EQ(encoder.GetWidth(), 1023);
    EXPECT_EQ(encoder.GetHeight(), 1023);

    // An odd width has a last pixel without a chroma partner.
    const std::vector<std::uint8_t> picture = TiledYuy2(1024, 1023);
    std::vector<std::uint8_t> out(2'000'000);
    std::uint32_t size = static_cast<std::uint32_t>(out.size());
    EXPECT_TRUE(encoder.Encode(out.data(), &size, picture.data(), 1023 * 1023 * 2, 75));
    Decoded decoded;
    ASSERT_TRUE(DecodeYCbCr(out.data(), size, &decoded));
    EXPECT_EQ(decoded.width, 1023);
    EXPECT_EQ(decoded.height, 1023);

    EXPECT_TRUE(encoder.Release());
    EXPECT_TRUE(encoder.Init(320, 240));
    EXPECT_EQ(encoder.GetWidth(), 320);
}

TEST(JpegEncoderTest, FailuresLeaveTheirStateAndNeverOverrunTheRoom)
{
    const std::vector<std::uint8_t> picture = TiledYuy2(320, 240);
    std::vector<std::uint8_t> out(614'400);

    CJpegEncoder fresh;
    std::uint32_t size = static_cast<std::uint32_t>(out.size());
    EXPECT_FALSE(fresh.Encode(out.data(), &size, picture.data(), picture.size(), 75));
    EXPECT_EQ(fresh.GetState(), CJpegEncoder::kNotInitialised);

    CJpegEncoder encoder;
    ASSERT_TRUE(encoder.Init(320, 240));
    // Bad buffers: error 87, the state untouched.
    SetThreadError(0);
    size = static_cast<std::uint32_t>(out.size());
    EXPECT_FALSE(encoder.Encode(out.data(), &size, picture.data(), picture.size() - 1, 75));
    EXPECT_EQ(GetThreadError(), 87);
    EXPECT_FALSE(encoder.Encode(nullptr, &size, picture.data(), picture.size(), 75));
    EXPECT_FALSE(encoder.Encode(out.data(), nullptr, picture.data(), picture.size(), 75));
    EXPECT_EQ(encoder.GetState(), CJpegEncoder::kReady);

    // The room is counted, and a guard byte after it stays as it was.
    std::uint32_t full = static_cast<std::uint32_t>(out.size());
    ASSERT_TRUE(encoder.Encode(out.data(), &full, picture.data(), picture.size(), 75));
    for (const std::uint32_t room : {1u, 100u, full / 2, full - 1}) {
        SCOPED_TRACE(room);
        std::fill(out.begin(), out.end(), 0xA5);
        size = room;
        EXPECT_FALSE(encoder.Encode(out.data(), &size, picture.data(), picture.size(), 75));
        EXPECT_EQ(encoder.GetState(), CJpegEncoder::kWriteFailed);
        EXPECT_EQ(size, room);
        EXPECT_EQ(out[room], 0xA5);
    }
    // The encoder is usable again after a failed write; exact room fits.
    size = full;
    EXPECT_TRUE(encoder.Encode(out.data(), &size, picture.data(), picture.size(), 75));
    EXPECT_EQ(size, full);
}

} // namespace
