#pragma once
// Members of the image record's MMX, SSE and SSE2 variants (img_sse2.cpp).
// Each returns exactly the plain member's result for every input (no lane can
// saturate on 8-bit samples), so the plain members are their model wherever
// SSE2 is absent.
#include "K_IMG_DSP.h"

#if DSPK_HAVE_SSE2
namespace dspk::img {

int32_t ImgRowDiff16x8Mmx(const uint8_t* a, int32_t stride);
int32_t ImgSsd8x8Mmx(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgSsd16x16EvenMmx(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgSsd16x16Mmx(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgMean8x8Mmx(const uint8_t* a, int32_t stride);
int32_t ImgMean16x16Mmx(const uint8_t* a, int32_t stride);
int32_t ImgMeanSq8x8Mmx(const uint8_t* a, int32_t stride);
int32_t ImgMeanSq16x16Mmx(const uint8_t* a, int32_t stride);
void ImgDecimate16x16Mmx(uint8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride);
void ImgGradX16x16Mmx(int8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride);
void ImgGradY16x16Mmx(int8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride);
void ImgGradEnergy16x16Mmx(uint8_t* d, int32_t dstride, const uint8_t* s, int32_t sstride);

int32_t ImgSad8x8Sse(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgSad16x16EvenSse(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgSad16x16Sse(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgRowDiff16x8Sse(const uint8_t* a, int32_t stride);
int32_t ImgMean8x8Sse(const uint8_t* a, int32_t stride);
int32_t ImgMean16x16Sse(const uint8_t* a, int32_t stride);
int32_t ImgVar16x16Sse(const uint8_t* a, int32_t stride);
int32_t ImgAbsDev16x16Sse(const uint8_t* a, int32_t stride);

int32_t ImgSad16x16EvenSse2(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgSad16x16Sse2(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t ImgRowDiff16x8Sse2(const uint8_t* a, int32_t stride);
int32_t ImgMean16x16Sse2(const uint8_t* a, int32_t stride);
int32_t ImgMeanSq16x16Sse2(const uint8_t* a, int32_t stride);

} // namespace dspk::img
#endif
