#pragma once
// Members of the quantiser and transform record, by family.
//   plain (quant_c.cpp, dct_c.cpp): the "H263-C" template.
//   models (quant_model.cpp): portable scalar models that compute exactly what
//     the SIMD members compute, bit for bit, for every input; the SIMD
//     templates hold them where SSE2 is absent, and tests use them as oracle.
//   SIMD (quant_sse2.cpp): the SSE2 intrinsic members of "H263-MMX",
//     "H263-SSE" and "H263-SSE2".
#include "K_QUANT_DSP.h"

namespace dspk::quant {

// Offsets of the table rows of step q (1..31), in int16 entries.
inline constexpr int ReciprocalRow(int q) { return 128 * (q - 1); }
inline constexpr int RoundingRow(int q) { return 128 * (q - 1) + 64; }
inline constexpr int MultiplierRow(int q) { return 3840 + 128 * q; }
inline constexpr int OffsetRow(int q) { return 3840 + 128 * q + 64; }

// ---- plain members ----------------------------------------------------------
void QuantInitTableC(int16_t* table, int32_t unused1, const uint8_t* scaleMap, int32_t unused2);
void QuantIntraC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcDivisor);
int32_t QuantInterC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q);
void DequantIntraC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcMultiplier);
void DequantInterC(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t rowMask);
void ClearBlockC(int16_t* block);
void ForwardDctC(int16_t* block);
void InverseDctAllC(int16_t* block);
void InverseDctC(int16_t* block);
void InverseDctPutC(int16_t* block, uint8_t* dst, int32_t stride);
void InverseDctAddC(int16_t* block, uint8_t* dst, int32_t stride);

// ---- SIMD table builder: plain integer code shared by the SIMD templates ----
void QuantInitTableSimd(int16_t* table, int32_t unused1, const uint8_t* scaleMap, int32_t unused2);

// ---- models of the SIMD members ---------------------------------------------
void QuantIntraModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcDivisor);
int32_t QuantInterModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q);
void DequantIntraModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcMultiplier);
void DequantInterModel(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t rowMask);
void ForwardDctModel(int16_t* block);
void InverseDctModel(int16_t* block);
void InverseDctPutModel(int16_t* block, uint8_t* dst, int32_t stride);
void InverseDctAddModel(int16_t* block, uint8_t* dst, int32_t stride);
void InverseDctTop4Model(int16_t* block);
void InverseDctTop4PutModel(int16_t* block, uint8_t* dst, int32_t stride);
void InverseDctTop4AddModel(int16_t* block, uint8_t* dst, int32_t stride);

#if DSPK_HAVE_SSE2
// ---- SSE2 intrinsic members -------------------------------------------------
// The two quantisers are the one "SIMD" member of the three SIMD templates.
void QuantIntraSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcDivisor);
int32_t QuantInterSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q);
// One dequantiser serves the MMX, SSE and SSE2 cells: they give equal results.
void DequantIntraSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t dcMultiplier);
void DequantInterSimd(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t rowMask);
void ClearBlockSimd(int16_t* block);
// The MMX and SSE transform members give identical results; one member serves
// both (and "H263-SSE2", which holds the SSE ones).
void ForwardDctSimd(int16_t* block);
void InverseDctAllSimd(int16_t* block);
void InverseDctSimd(int16_t* block);
void InverseDctPutSimd(int16_t* block, uint8_t* dst, int32_t stride);
void InverseDctAddSimd(int16_t* block, uint8_t* dst, int32_t stride);
void InverseDctTop4Simd(int16_t* block);
void InverseDctTop4PutSimd(int16_t* block, uint8_t* dst, int32_t stride);
void InverseDctTop4AddSimd(int16_t* block, uint8_t* dst, int32_t stride);
// The forward transform and the every-row inverse members do their row stage
// two rows at a time where the processor has AVX2, with the same results.
// Tests turn that off and on; returns whether it is on.
bool UseAvx2Rows(bool on);
#endif

} // namespace dspk::quant
