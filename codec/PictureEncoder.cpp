/*
 * Runs one channel's picture encoder from set-up to tear-down: checks the picture size, allocates
 * the frames and work tables, hands each frame to the encoding step and undoes the counters when a
 * picture is lost. Setup clears the colour format and the key rate, so both must be set after it
 * and before Compress, which refuses to run without them. Motion masks and watermark settings are
 * held apart from those buffers and survive Endup. Motion results go through one grid shared by
 * the whole process, which is why they are taken out atomically.
 */
#include "codec/PictureEncoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DspCpu.h"
#include "K_BITS.h"
#include "K_EXCEPTION.h"
#include "K_IMG_DSP.h"
#include "K_MB_DSP.h"
#include "K_QUANT_DSP.h"
#include "PictureSize.h"
#include "codec/CKV263Encoder.h"
#include "codec/MotionResults.h"
#include "codec/MotionSearch.h"
#include "codec/QuantTables.h"
#include "motion/CStir.h"
#include "watermark/CWmEmbed.h"

namespace {

// Scratch blocks of 64 coefficients used by one macroblock's stages.
constexpr int kScratchBlocks = 27;
// The two engine quantiser tables built at set-up; the encoder quantises with its own tables.
constexpr std::size_t kEngineTableBytes = 63518;

} // namespace

pressa::MdResults& pressa::MotionResults()
{
    // Built on the first call, which the language makes thread-safe, and zeroed, so a cell reads 0
    // until a result is stored.
    static MdResults results{};
    return results;
}

namespace pressa {

PictureEncoder::PictureEncoder()
    : masks_(std::make_unique<AreaMasks>()), embed_(std::make_unique<CWmEmbed>()), stir_(std::make_unique<CStir>())
{
    pressa::initqtable();
}

PictureEncoder::~PictureEncoder()
{
    Endup();
}

int PictureEncoder::Setup(std::uint32_t width, std::uint32_t height)
{
    // A second Setup without an Endup between is refused and leaves the running encoder as it was.
    if (setUp_ || width > 768 || height > 576)
        return 0;
    const int format = SourceFormatOf(static_cast<int>(width), static_cast<int>(height));
    if (format == 0)
        return 0;
    try {
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        mbColumns_ = width_ / 16;
        mbRows_ = height_ / 16;
        mbCount_ = mbColumns_ * mbRows_;
        sourceFormat_ = format;
        // One full-size luma plane plus two quarter-size chroma planes: 352 x 288 would give
        // 152064 bytes. Compress later uses this size as the least input it accepts.
        const std::size_t frameBytes = static_cast<std::size_t>(width_) * height_ * 3 / 2;
        frames_[0] = pressa::AlignedBuffer<std::uint8_t>(frameBytes);
        frames_[1] = pressa::AlignedBuffer<std::uint8_t>(frameBytes);
        vectorX_ = std::make_unique<int[]>(mbCount_);
        vectorY_ = std::make_unique<int[]>(mbCount_);
        scratch_ = pressa::AlignedBuffer<std::int16_t>(kScratchBlocks * 64);

        cpuType_ = GetCpuType();
        sse2_ = cpuType_ == kCpuSse2;
#if defined(__x86_64__) && !defined(DSPK_PORTABLE_ONLY)
        ssse3_ = sse2_ && __builtin_cpu_supports("ssse3");
#endif
        bits_ = std::make_unique<K_BITS>();
        quantDsp_ = std::make_unique<K_QUANT_DSP>();
        imgDsp_ = std::make_unique<K_IMG_DSP>();
        mbDsp_ = std::make_unique<K_MB_DSP>();
        SetupQuantDsp(quantDsp_.get(), cpuType_, 0);
        SetupImgDsp(imgDsp_.get(), cpuType_);
        SetupMbDsp(mbDsp_.get(), cpuType_);
        quantTables_ = pressa::AlignedBuffer<std::uint8_t>(kEngineTableBytes);
        auto* tables = reinterpret_cast<std::int16_t*>(quantTables_.get());
        quantDsp_->QuantInitTable(tables, 0, nullptr, 1);
        // The offset counts 16-bit entries, not bytes, because the buffer is viewed as int16_t
        // here.
        quantDsp_->QuantInitTable(tables + kQuantTableEntries, 0, nullptr, 1);
        // The search keeps the raw imgDsp_ pointer, so it is created after that record and must
        // not outlive it; FreeBuffers drops it first.
        search_ = std::make_unique<pressa::MotionSearch>(width_, height_, sse2_, imgDsp_.get());
    } catch (const std::bad_alloc&) {
        // Whatever was allocated before the failure is released, and setUp_ is still false, so
        // Setup can be tried again.
        FreeBuffers();
        return 0;
    } catch (const K_EXCEPTION& e) {
        e.Report();
        FreeBuffers();
        return 0;
    }

    keyCounter_ = 0;
    temporalReference_ = 0;
    referenceIndex_ = 1;
    newIndex_ = 0;
    keyRate_ = 0;
    dataRate_ = 0;
    fourcc_ = 0;
    planes_ = 0;
    intraQuant_ = 3;
    quant_ = 3;
    rate_ = pressa::RateControlState{};
    forceIntraNext_ = false;
    // Set last, so that the other methods never take a half-built encoder for a ready one.
    setUp_ = true;
    return 1;
}

void PictureEncoder::FreeBuffers()
{
    frames_[0].reset();
    frames_[1].reset();
    vectorX_.reset();
    vectorY_.reset();
    scratch_.reset();
    quantTables_.reset();
    search_.reset();
    bits_.reset();
    quantDsp_.reset();
    imgDsp_.reset();
    mbDsp_.reset();
}

int PictureEncoder::Endup()
{
    // Makes a repeated call, or the destructor after an explicit Endup, harmless: 0 means there
    // was nothing to free.
    if (!setUp_)
        return 0;
    FreeBuffers();
    setUp_ = false;
    return 1;
}

void PictureEncoder::SetColorFormat(std::uint32_t fourcc, std::uint32_t planes)
{
    // Any other pair is ignored without notice and the former format stays. YUY2 is stored too,
    // but Compress takes only YV12.
    if ((fourcc == kFourCcYV12 || fourcc == kFourCcYUY2) && planes == 2) {
        fourcc_ = fourcc;
        planes_ = planes;
    }
}

void PictureEncoder::SetDataRate(std::uint32_t rate)
{
    dataRate_ = rate;
}

void PictureEncoder::SetKeyRate(std::uint32_t count)
{
    keyRate_ = count;
}

void PictureEncoder::SetIQ(std::uint32_t quant)
{
    intraQuant_ = std::clamp<std::uint32_t>(quant, pressa::kMinQuant, pressa::kMaxQuant);
}

std::uint32_t PictureEncoder::GetDataRate()
{
    return dataRate_;
}

std::uint32_t PictureEncoder::GetKeyRate()
{
    return keyRate_;
}

int PictureEncoder::Compress(std::uint8_t* pictureType, int forceIntra, std::uint8_t* output, std::uint32_t* size,
                            const std::uint8_t* frame, std::uint32_t frameSize, std::uint32_t quant)
{
    if (!setUp_ || fourcc_ != kFourCcYV12 || quant < 1 || quant > 14 || keyRate_ == 0)
        return 0;
    // On entry *size must be nonzero and is passed on with the output buffer; on success it is
    // replaced by the number of bytes produced.
    if (pictureType == nullptr || output == nullptr || size == nullptr || frame == nullptr || *size == 0)
        return 0;
    if (frameSize < frames_[0].size())
        return 0;

    // The caller's frame is read in place for the length of the call.
    input_ = frame;
    // Kept so that a picture that fails can be taken back below.
    const std::uint32_t keyCounter = keyCounter_;
    const int temporalReference = temporalReference_;
    std::uint8_t type = 0;
    bool fitted = false;
    try {
        fitted = Encode(forceIntra != 0, static_cast<int>(quant), output, *size, type);
    } catch (const K_EXCEPTION& e) {
        // An engine check failed: report it and treat the picture as lost.
        e.Report();
        fitted = false;
    }
    // The frame belongs to the caller, so the pointer is dropped on success and failure alike.
    input_ = nullptr;
    if (!fitted) {
        // The picture never existed: the reference stays the last delivered
        // one, the temporal references stay consecutive, and the next picture
        // starts afresh so that a reader that missed it recovers at once.
        keyCounter_ = keyCounter;
        temporalReference_ = temporalReference;
        forceIntraNext_ = true;
        return 0;
    }
    *pictureType = type;
    *size = static_cast<std::uint32_t>(bits_->GetByteCount());
    return 1;
}

void PictureEncoder::SetMdValue(int channel, int layout, int level, const MdBlockGrid& masks)
{
    channel_ = channel;
    layout_ = layout;
    level_ = level;
    // The masks are copied whole, so the caller's grid need not outlive the call.
    std::memcpy(masks_->cells, masks, sizeof(MdBlockGrid));
}

int PictureEncoder::GetMode()
{
    return layout_;
}

void PictureEncoder::GetMDBlock(MdBlockGrid& grid, int channel, int cell)
{
    if (channel < 0 || channel >= kMdChannels || cell < 0 || cell >= kMdCells)
        return;
    // Reading and clearing are one atomic step, so a result stored by an encoder at the same
    // moment is not wiped unread. Each result is handed out once; a second call with nothing new
    // writes 0. The relaxed order covers this cell alone and says nothing about other data.
    grid[channel][cell] = pressa::MotionResults()[channel][cell].exchange(0, std::memory_order_relaxed);
}

bool PictureEncoder::ReturnMDCheck()
{
    // Reading clears the latch, so a caller sees each setting once and two callers would take it
    // from each other.
    const bool latch = motionCheckLatch_;
    motionCheckLatch_ = false;
    return latch;
}

bool PictureEncoder::ReturnMDRecord()
{
    const bool latch = recordLatch_;
    recordLatch_ = false;
    return latch;
}

void PictureEncoder::GetWmValue(int insert, int userMark, const WmMask& pattern)
{
    marking_ = insert != 0;
    userMark_ = userMark != 0;
    // The pattern is read only when both flags are set; otherwise an earlier copy stays stored.
    // The storage is allocated at first use and then reused.
    if (marking_ && userMark_) {
        if (!userPattern_)
            userPattern_ = std::make_unique<UserPattern>();
        std::memcpy(userPattern_->cells, pattern, sizeof(WmMask));
    }
}

const std::uint8_t* PictureEncoder::Reconstruction() const
{
    // The pointer refers to the encoder's own frame and is dead after Endup.
    return setUp_ ? frames_[referenceIndex_].get() : nullptr;
}

} // namespace pressa
