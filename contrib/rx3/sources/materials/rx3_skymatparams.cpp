/*
 * Gives the sky record its defaults and reads its stored form; Load leaves the vectors and speeds
 * alone for version 0 and never touches the offsets, so SetDefaults belongs before it.
 */
#include "contrib/rx3/sources/materials/rx3_skymatparams.h"

#include "contrib/rx3/sources/textures/rx3_filereader.h"

void RX3_SkyMatParams::SetDefaults() {
  for (auto& vector : vectors)
    for (f32& v : vector) v = 1.0f;
  speeds[0] = speeds[1] = 0.0f;
  offsets[0] = offsets[1] = 0.0f;
}

bool RX3_SkyMatParams::Load(StreamReader& reader) {
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version)) return false;
  if (version < 1) return true;
  for (auto& vector : vectors)
    if (!in.Vector4(vector)) return false;
  return in.F32(&speeds[0]) && in.F32(&speeds[1]);
}
