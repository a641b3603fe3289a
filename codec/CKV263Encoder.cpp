/*
 * Passes each call of the recorder's encoder class straight to a pressa::PictureEncoder, which
 * holds all coding state. No argument is checked or changed here, so the limits given in the
 * header must be kept by that object. Callers run Setup first, then choose format and key rate,
 * since Setup clears both, then call Compress per frame and Endup last.
 */
#include "codec/CKV263Encoder.h"

#include "codec/PictureEncoder.h"

CKV263Encoder::CKV263Encoder() : encoder_(std::make_unique<pressa::PictureEncoder>()) {}

// Defined here, where PictureEncoder is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
CKV263Encoder::~CKV263Encoder() = default;

int CKV263Encoder::Setup(std::uint32_t width, std::uint32_t height)
{
    return encoder_->Setup(width, height);
}

void CKV263Encoder::SetColorFormat(std::uint32_t fourcc, std::uint32_t planes)
{
    encoder_->SetColorFormat(fourcc, planes);
}

void CKV263Encoder::SetDataRate(std::uint32_t rate)
{
    encoder_->SetDataRate(rate);
}

void CKV263Encoder::SetKeyRate(std::uint32_t count)
{
    encoder_->SetKeyRate(count);
}

void CKV263Encoder::SetIQ(std::uint32_t quant)
{
    encoder_->SetIQ(quant);
}

int CKV263Encoder::Compress(std::uint8_t* pictureType, int forceIntra, std::uint8_t* output, std::uint32_t* size,
                            const std::uint8_t* frame, std::uint32_t frameSize, std::uint32_t quant)
{
    return encoder_->Compress(pictureType, forceIntra, output, size, frame, frameSize, quant);
}

std::uint32_t CKV263Encoder::GetDataRate()
{
    return encoder_->GetDataRate();
}

std::uint32_t CKV263Encoder::GetKeyRate()
{
    return encoder_->GetKeyRate();
}

int CKV263Encoder::Endup()
{
    return encoder_->Endup();
}

void CKV263Encoder::SetMdValue(int channel, int layout, int level, const MdBlockGrid& masks)
{
    encoder_->SetMdValue(channel, layout, level, masks);
}

int CKV263Encoder::GetMode()
{
    return encoder_->GetMode();
}

void CKV263Encoder::GetMDBlock(MdBlockGrid& grid, int channel, int cell)
{
    encoder_->GetMDBlock(grid, channel, cell);
}

bool CKV263Encoder::ReturnMDCheck()
{
    return encoder_->ReturnMDCheck();
}

bool CKV263Encoder::ReturnMDRecord()
{
    return encoder_->ReturnMDRecord();
}

void CKV263Encoder::GetWmValue(int insert, int userMark, const WmMask& pattern)
{
    encoder_->GetWmValue(insert, userMark, pattern);
}

int CKV263Encoder::CpuType() const
{
    return encoder_->CpuType();
}

// The pointer leads into the encoder's own buffers, so it must not be used after Endup.
const std::uint8_t* CKV263Encoder::Reconstruction() const
{
    return encoder_->Reconstruction();
}
