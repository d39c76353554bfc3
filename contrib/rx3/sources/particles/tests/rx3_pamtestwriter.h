// Test writers of particle model bodies: a byte writer in either byte order and the
// embedded model form that particle-type files of versions 42 to 49 carry inline.
#pragma once

#include <bit>
#include <vector>

#include "keel/core/types.h"

// A little- or big-endian byte writer.
struct PamWriter {
  bool big = false;
  std::vector<u8> bytes;
  void U32(u32 w) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(w >> (8 * (big ? 3 - i : i))));
  }
  void U16(u16 w) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<u8>(w >> (8 * (big ? 1 - i : i))));
  }
  void F32(f32 f) { U32(std::bit_cast<u32>(f)); }
  void U8(u8 b) { bytes.push_back(b); }
  void Fill(u32 n, u32 w = 0) {
    for (u32 i = 0; i < n; ++i) U32(w);
  }
};

struct PamEmbeddedSpec {
  u32 v = 45;
  u32 visKey = 0;
  u32 matKey = 0;
  u32 numOlds = 0;
  u8 shapeCode = 1;
  f32 radiusMin = 0.5f;
  u32 records = 1;
  u32 countOverride = 0;
};

inline std::vector<u8> PamEmbeddedBody(const PamEmbeddedSpec& s, bool big) {
  PamWriter w;
  w.big = big;
  const u32 v = s.v;
  w.U32(0x77);
  w.U32(s.matKey);
  w.U32(0x1);  // flags
  w.Fill(1);
  w.F32(30.0f);
  w.Fill(6 + 2);
  w.F32(s.radiusMin);
  w.Fill(6);
  w.U8(s.shapeCode);
  w.U8(3);     // direction mode
  w.U8(9);     // draw order
  w.U8(4);     // render code: mesh particles
  w.Fill(2);
  w.U32(s.visKey);
  w.Fill(3);
  w.U32(s.numOlds);
  w.Fill(1);
  w.U16(0);
  w.U16(0);
  if (v >= 46) w.Fill(1);
  w.Fill(2 + 1 + 1);
  w.F32(7.0f);  // emitter life time
  w.Fill(1 + 3);
  w.U8(0x5A);  // raw byte
  if (v >= 45) w.U32(0x1234);
  w.F32(0.0f);
  if (v >= 44) {
    w.F32(0.25f);
    w.F32(0.75f);
  }
  w.Fill(12 + 4 + 1 + 4);
  w.F32(1.0f);
  for (f32 f : {-2.0f, -2.0f, -2.0f, 2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f}) w.F32(f);
  w.Fill(8 * 17);
  w.U32(s.countOverride ? s.countOverride : s.records);
  for (u32 r = 0; r < s.records; ++r) {
    w.Fill(1);
    w.U32(3);  // name length
    w.U8('a');
    w.U8('b');
    w.U8('c');
    w.Fill(2);
    w.U32(0xC0DEC0DE);
    w.U32(1);
    w.Fill(1);
    for (u32 i = 0; i < 136 / 4; ++i) w.U32(0);
    w.U16(0);
    w.U16(0);
    w.F32(0.1f);
    w.F32(1.5f);
    w.Fill(16, 0xFF000000);
    w.Fill(2 + 4 + 19 + 4);
    if (v >= 43)
      for (u16 i = 0; i < 8; ++i) w.U16(static_cast<u16>(20 + i));
    w.U16(30);
    w.U16(31);
  }
  w.Fill(10);  // bounds
  w.U32(0xCAFE);
  return w.bytes;
}
