/*
 * Fills the fog and HDR records with defaults and reads stored ones whose layout depends on a
 * leading version word. The order of the reads is the stored format, so moving one shifts every
 * value after it. Both loaders stop at the first failed read and do not roll back, so a failed
 * load can leave a record partly changed.
 */
#include "contrib/rx3/sources/rx3_fogparams.h"

#include <initializer_list>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"

void RX3_FogParams::SetDefaults() {
  flags = kSmogOn;
  color = 0xFF808080u;
  secondColor = 0xFF808080u;
  density = 0.0f;
  smogA = 0.0f;
  smogB = 10.0f;
  smogC = 1.0f;
  smogTexScale[0] = smogTexScale[1] = 0.1f;
  smogTexture = 0;
}

void RX3_FogParams::Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

bool RX3_FogParams::Load(StreamReader& reader) {
  RX3_FileReader in(reader);
  u32 v = 0;
  if (!in.U32(&v) || !in.U32(&flags) || !in.U32(&color)) return false;
  if (v < 4 && !in.Skip(8)) return false;
  if (!in.F32(&density)) return false;
  if (v < 4 && !in.Skip(4)) return false;
  if (!in.F32(&smogA)) return false;
  if (v < 4 && !in.Skip(32)) return false;
  if (v > 1) {
    if (v < 4 && !in.Skip(8)) return false;
    // An old texture reference that nothing uses any more.
    if (!in.Skip(4)) return false;
  }
  if (v > 2) {
    if (!in.U32(&secondColor) || !in.F32(&smogB)) return false;
  } else {
    // Versions up to 2 store neither value, so the main colour and density stand in for them,
    // replacing the defaults.
    secondColor = color;
    smogB = density;
  }
  if (v > 4) {
    u32 key = NullResourceKey;
    if (!in.U32(&key)) return false;
    if (key != NullResourceKey) {
      // With no loading service the key is consumed and the load still succeeds; smogTexture then
      // keeps its value.
      if (loa::Interface* loader = loa::GetInterface()) loader->Request(key, &smogTexture, &RX3_TextureLoader, 0, 1);
    }
  }
  if (v > 5 && !(in.F32(&smogTexScale[0]) && in.F32(&smogTexScale[1]))) return false;
  return v < 7 || in.F32(&smogC);
}

void RX3_HdrParams::SetDefaults() {
  std::memset(w, 0, sizeof(w));
  static constexpr struct {
    u8 index;
    f32 value;
  } kDefaults[] = {{2, 1.0f},      {3, 1.0f},      {4, 0.54f},     {5, 0.1f},   {6, 0.1f},    {7, 0.24f},
                   {8, 0.24f},     {9, 0.08f},     {10, 0.08f},    {11, 60.0f}, {12, 1.0f},   {13, 0.47f},
                   {14, 0.45f},    {15, 0.43f},    {17, 0.2125f},  {18, 0.7154f}, {19, 0.0721f}, {21, 3.0f},
                   {22, 3.0f},     {23, 3.0f},     {24, 1.5f},     {25, 1.0f},  {26, 1.0f},   {29, 1.57f},
                   {30, 0.5f},     {41, 0.24f},    {42, 0.97f}};
  for (const auto& d : kDefaults) SetF(d.index, d.value);
  // Written as an integer, unlike the table above, because this word is not a float.
  w[39] = 2;
}

u32 RX3_HdrParams::Load(StreamReader& reader) {
  RX3_FileReader in(reader);
  u32 v = 0;
  if (!in.U32(&v)) return 0;
  static constexpr u8 kHead[] = {1, 2, 3, 5, 7, 9};
  for (u8 i : kHead)
    if (!in.U32(&w[i])) return 0;
  if (v > 5) {
    // Versions up to 5 leave words 6, 8 and 10 at their previous values.
    for (u8 i : {6, 8, 10})
      if (!in.U32(&w[i])) return 0;
  }
  if (!in.U32(&w[11])) return 0;
  // Each start index takes four words, so the three vectors cover 13 to 24 without a gap.
  for (u8 first : {13, 17, 21}) {
    f32 vector[4];
    if (!in.Vector4(vector)) return 0;
    std::memcpy(&w[first], vector, 16);
  }
  // Stored order, not index order; sorting this table would misplace the values.
  static constexpr u8 kTail[] = {39, 30, 42, 41, 29, 4, 12};
  for (u8 i : kTail)
    if (!in.U32(&w[i])) return 0;
  f32 control[4];
  if (!in.Vector4(control)) return 0;
  std::memcpy(&w[25], control, 16);
  return 16;
}
