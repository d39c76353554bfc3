// Writes the stored forms of the render settings block and of its fog, HDR, post-process
// and sky records at a chosen version: the data tool writes worlds with it, tests build
// their blocks with it. References are written as the keys given (the null key when none).
#pragma once

#include <vector>

#include "keel/core/types.h"

struct RX3_FogParams;
struct RX3_HdrParams;
struct RX3_PostProcessParams;
struct RX3_RenderParams;
struct RX3_SkyMatParams;

class RX3_RecordWriter {
 public:
  explicit RX3_RecordWriter(std::vector<u8>& out, bool bigEndian = false) : m_Out(out), m_Big(bigEndian) {}
  RX3_RecordWriter& U8(u32 v);
  RX3_RecordWriter& U32(u32 v);
  RX3_RecordWriter& F32(f32 v);
  RX3_RecordWriter& Zeros(u32 count);

 private:
  std::vector<u8>& m_Out;
  bool m_Big;
};

// The keys written for the references of a block.
struct RX3_StoredKeys {
  u32 smogTexture = 0;
  u32 p34Curve = 0;
  u32 curveSet[4] = {};
  u32 curveTexture = 0;  // T
  u32 curves[4] = {};    // K1 to K4
  u32 maskTexture = 0;   // TA
  // The post-process record's two stored switches; -1 writes the record flags' bits 2 and 4.
  s32 g1Switch = -1;
  s32 curveSwitch = -1;
};

// The versions of the records inside a block, and its references.
struct RX3_RecordVersions {
  u32 fog = 7;
  u32 hdr = 6;
  u32 postProcess = 35;
  u32 sky = 8;
  RX3_StoredKeys keys;
};

void RX3_WriteFogParams(RX3_RecordWriter& w, const RX3_FogParams& fog, u32 version, u32 smogKey = 0);
void RX3_WriteHdrParams(RX3_RecordWriter& w, const RX3_HdrParams& hdr, u32 version);
// The stored word R is 1.
void RX3_WritePostProcessParams(RX3_RecordWriter& w, const RX3_PostProcessParams& p, u32 version,
                                const RX3_StoredKeys& keys = {});
void RX3_WriteSkyMatParams(RX3_RecordWriter& w, const RX3_SkyMatParams& sky, u32 version);
// Version 0 writes the shortest legacy block (count word 0).
void RX3_WriteRenderParams(RX3_RecordWriter& w, const RX3_RenderParams& block, u32 version,
                           const RX3_RecordVersions& records = {});
