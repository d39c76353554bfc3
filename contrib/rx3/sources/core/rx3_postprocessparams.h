// The post-processing settings of a world render settings block: the main block (values
// P1 to P49), ten value groups (P50 to P97), the colour-curve block, the curve parameters,
// the mask textures, the colour group and the record flags, with the stored form and the
// copy, blend and accumulation rules of the render-parameter blending.
// Curves are shared mth::Curve resources and textures RX3_Texture objects, both held by
// their 32-bit references (what the loading service writes). The record is plain data:
// copies share the references, and the owner gives them up with ReleaseReferences.
#pragma once

#include <cstring>

#include "keel/core/types.h"

class StreamReader;
namespace mth {
struct Curve;
}

// Reading and writing the 32-bit cells of a record as floats.
inline f32 RX3_CellF(u32 cell) {
  f32 f;
  std::memcpy(&f, &cell, 4);
  return f;
}
inline u32 RX3_FCell(f32 f) {
  u32 cell;
  std::memcpy(&cell, &f, 4);
  return cell;
}

struct RX3_PostFXCurveBlock {
  static constexpr u32 kSwitchBits = 0x3;
  static constexpr u32 kTransition = 0x4;
  static constexpr u32 kChanged = 0x8;
  static constexpr u32 kAccumulatedShift = 4;  // bit 4 + i: set C curve i holds samples
  static constexpr u32 kBlendedAccumulated = 0x100;
  static constexpr u32 kResetBits = 0x1FF;
  static constexpr u32 kValueMask = 0x00FFFFFF;
  static constexpr u32 kSamples = 16;

  void Reset();
  void ClearTransition();
  void CopyFrom(const RX3_PostFXCurveBlock& other);
  void Blend(const RX3_PostFXCurveBlock& a, const RX3_PostFXCurveBlock& b, f32 x);
  void ResetForAccumulation();
  void Accumulate(const RX3_PostFXCurveBlock& b, f32 x);
  bool FillMissing();
  static u32 GetSampleCount() { return kSamples; }
  // Gives up the owned set C curves.
  void ReleaseReferences();

  mth::Curve* SetA(u32 i) const;
  mth::Curve* SetB(u32 i) const;
  mth::Curve* SetC(u32 i) const;

  f32 f1, f2, f3;
  u32 flags;
  u32 value;  // low 24 bits; the high byte belongs to no reset
  u32 setA[4], setB[4], setC[4];  // curve references
};

struct RX3_PostFXCurveParams {
  static constexpr u32 kHoldsCurves = 0x1;

  void SetDefaults();
  // Clears T without releasing it (the settings block releases T); releases K1 to K4 when
  // the block holds them.
  void ReleaseReferences();

  f32 c[12];  // C1 to C12
  u32 c13, c14;
  u32 texture;  // T
  u32 c15;
  u32 flags;
  u32 curves[4];  // K1 to K4
  u32 fifth;
};

struct RX3_PostFXMaskParams {
  // M1 = 1, M2 to M5 = 1.0, 1.0, 0.5, 0.5, both textures released.
  void Reset();
  // Copies M1 to M5; a texture that differs has the old one released through the texture
  // table and the new one referenced through the loading service.
  void CopyFrom(const RX3_PostFXMaskParams& other);

  u32 m1;
  u32 textureA, textureB;  // TA, TB
  f32 m2, m3, m4, m5;
};

struct RX3_PostProcessParams {
  static constexpr u32 kLastVersion = 35;
  static constexpr u32 kFlagG1Stored = 0x4;
  static constexpr u32 kFlagCurvesStored = 0x10;
  static constexpr u32 kFlagColourAlpha = 0x8000;

  RX3_PostProcessParams();
  // Every default, except P86 to P89, P94 and the record flags.
  void SetDefaults();
  void SetMainDefaults();
  // The main block zero and the curve block ready for accumulation.
  void SetAlternativeDefaults();
  // The stored record; answers its stored word R != 0. A short stream leaves the members
  // past its end as they were; complete tells whether the whole record was there.
  bool Load(StreamReader& reader, bool* complete = nullptr);
  void ReleaseReferences();
  // Copies every value of other; the counted references (P34's curve, the curve block's
  // curves, the curve parameters' held curves, the mask textures) gain a use for this
  // record, so that both records may later give theirs up.
  void CopyFrom(const RX3_PostProcessParams& other);

  // Value P1 to P97 as its 32-bit cell.
  u32& P(u32 n);
  u32 P(u32 n) const { return const_cast<RX3_PostProcessParams*>(this)->P(n); }
  f32 F(u32 n) const { return RX3_CellF(P(n)); }
  void SetF(u32 n, f32 f) { P(n) = RX3_FCell(f); }
  mth::Curve* P34Curve() const;

  void BlendMain(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x, f32 t);
  void AccumulateMain(const RX3_PostProcessParams& b, f32 x, f32 t);
  void BlendColourGroup(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x);
  void BlendExtraValue(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x);

  u32 main[49];  // P1 to P49
  u32 p34Curve;
  u32 g1[9];     // P50 to P58
  RX3_PostFXCurveBlock curves;
  u32 g2[1];     // P59
  u32 g3[3];     // P60 to P62
  u32 g4[4];     // P63 to P66
  u32 g5[4];     // P67 to P70
  u32 g6[4];     // P71 to P74
  u32 g7[7];     // P75 to P81
  RX3_PostFXCurveParams curveParams;
  u32 g8[8];     // P82 to P89
  u32 g9[4];     // P90 to P93
  RX3_PostFXMaskParams mask;
  u32 colour[3];  // P94 to P96
  u32 g10[1];     // P97
  u32 recordFlags;

 private:
  bool LoadRecord(StreamReader& reader, bool* whole);
};

// Per channel A + x (B - A), rounded to nearest (ties to even) and clamped to 0..255.
u32 RX3_LerpColour(u32 a, u32 b, f32 x);
