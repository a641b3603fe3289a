#include "media/CJpegEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "media/ThreadError.h"

namespace {

// The library reports errors through error_exit, which must not return:
// it jumps back to the encoder instead of ending the process.
struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void JumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->back, 1);
}

void Silent(j_common_ptr) {}

// The caller's buffer as the destination; running out of room is an error
// of the write, not a reason to allocate.
void InitDestination(j_compress_ptr) {}

// The library asks for room as soon as the last byte is filled, before it
// knows whether another comes: it gets a small spill area, and a byte
// written there means the picture did not fit.
struct Spill {
    bool used = false;
    JOCTET bytes[16];
};

boolean DestinationFull(j_compress_ptr info)
{
    auto* spill = static_cast<Spill*>(info->client_data);
    if (spill->used)
        ERREXIT(info, JERR_BUFFER_SIZE);
    spill->used = true;
    info->dest->next_output_byte = spill->bytes;
    info->dest->free_in_buffer = sizeof(spill->bytes);
    return TRUE;
}

void TermDestination(j_compress_ptr) {}

} // namespace

struct CJpegEncoder::Library {
    jpeg_compress_struct info{};
    JumpingErrors errors{};
    jpeg_destination_mgr destination{};
    Spill spill;
    std::vector<JSAMPLE> row; // one picture row as 3-byte YCbCr pixels
};

namespace {

// Spreads one YUY2 row to Y Cb Cr per pixel; the library averages each
// pair's equal chroma back to one sample. A last pixel without a partner
// takes the chroma of the pair before it (neutral on a one-pixel row).
void SpreadRow(const std::uint8_t* in, int width, JSAMPLE* out)
{
    for (int x = 0; x < width; ++x) {
        const int pair = (x / 2) * 4;
        out[3 * x] = in[2 * x];
        if (pair + 3 < 2 * width) {
            out[3 * x + 1] = in[pair + 1];
            out[3 * x + 2] = in[pair + 3];
        } else if (pair >= 4) {
            out[3 * x + 1] = in[pair - 3];
            out[3 * x + 2] = in[pair - 1];
        } else {
            out[3 * x + 1] = 128;
            out[3 * x + 2] = 128;
        }
    }
}

// Kept apart from every object with a destructor, which a jump back would skip.
int WriteImage(jpeg_compress_struct* info, JumpingErrors* errors, const std::uint8_t* input, int width, int height,
               JSAMPLE* row, int quality, std::size_t* written)
{
    if (setjmp(errors->back)) {
        jpeg_abort_compress(info);
        return 1;
    }
    const std::size_t room = info->dest->free_in_buffer;
    info->image_width = static_cast<JDIMENSION>(width);
    info->image_height = static_cast<JDIMENSION>(height);
    info->input_components = 3;
    info->in_color_space = JCS_YCbCr;
    jpeg_set_defaults(info);
    jpeg_set_colorspace(info, JCS_YCbCr);
    info->comp_info[0].h_samp_factor = 2;
    info->comp_info[0].v_samp_factor = 1;
    info->comp_info[1].h_samp_factor = 1;
    info->comp_info[1].v_samp_factor = 1;
    info->comp_info[2].h_samp_factor = 1;
    info->comp_info[2].v_samp_factor = 1;
    jpeg_set_quality(info, std::clamp(quality, 0, 100), TRUE);
    info->dct_method = JDCT_ISLOW;
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        SpreadRow(input + static_cast<std::size_t>(info->next_scanline) * width * 2, width, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(info, rows, 1);
    }
    jpeg_finish_compress(info);
    auto* spill = static_cast<Spill*>(info->client_data);
    if (spill->used) {
        if (info->dest->free_in_buffer != sizeof(spill->bytes))
            return 1;
        *written = room;
    } else {
        *written = room - info->dest->free_in_buffer;
    }
    return 0;
}

int CreateLibrary(jpeg_compress_struct* info, JumpingErrors* errors)
{
    info->err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = JumpBack;
    errors->manager.output_message = Silent;
    if (setjmp(errors->back))
        return 1;
    jpeg_create_compress(info);
    return 0;
}

} // namespace

CJpegEncoder::CJpegEncoder() = default;

CJpegEncoder::~CJpegEncoder()
{
    Release();
}

bool CJpegEncoder::Init(int width, int height)
{
    if (width < 0 || width > kMaxSide || height < 0 || height > kMaxSide) {
        SetThreadError(kErrorInvalidParameter);
        return false;
    }
    if (m_bInitialised)
        return false;
    m_nWidth = width;
    m_nHeight = height;
    auto library = std::make_unique<Library>();
    if (CreateLibrary(&library->info, &library->errors) != 0) {
        jpeg_destroy_compress(&library->info);
        m_nState = kNotInitialised;
        return false;
    }
    library->destination.init_destination = InitDestination;
    library->destination.empty_output_buffer = DestinationFull;
    library->destination.term_destination = TermDestination;
    library->info.dest = &library->destination;
    library->row.resize(static_cast<std::size_t>(std::max(width, 1)) * 3);
    m_pLibrary = std::move(library);
    m_bInitialised = true;
    return true;
}

bool CJpegEncoder::Encode(std::uint8_t* output, std::uint32_t* outputSize, const std::uint8_t* input,
                          std::size_t inputSize, int quality)
{
    std::lock_guard lock(m_lock);
    const std::size_t needed = static_cast<std::size_t>(m_nWidth) * static_cast<std::size_t>(m_nHeight) * 2;
    if (!output || !outputSize || *outputSize == 0 || !input || inputSize < needed) {
        SetThreadError(kErrorInvalidParameter);
        return false;
    }
    if (!m_bInitialised) {
        m_nState = kNotInitialised;
        return false;
    }
    m_pLibrary->spill.used = false;
    m_pLibrary->info.client_data = &m_pLibrary->spill;
    m_pLibrary->destination.next_output_byte = output;
    m_pLibrary->destination.free_in_buffer = *outputSize;
    std::size_t written = 0;
    m_nLastResult = WriteImage(&m_pLibrary->info, &m_pLibrary->errors, input, m_nWidth, m_nHeight,
                               m_pLibrary->row.data(), quality, &written);
    if (m_nLastResult != 0) {
        m_nState = kWriteFailed;
        return false;
    }
    *outputSize = static_cast<std::uint32_t>(written);
    return true;
}

bool CJpegEncoder::Release()
{
    if (m_bInitialised) {
        jpeg_destroy_compress(&m_pLibrary->info);
        m_pLibrary.reset();
        m_bInitialised = false;
        m_nState = kReady;
    }
    return true;
}

int CJpegEncoder::GetState() const
{
    std::lock_guard lock(m_lock);
    return m_nState;
}
