// Feeds arbitrary bytes to the collision map's navigation-cell reader and to the path curve's
// point reader. The first byte picks the byte order (bit 0) and the cells' file version (bits
// 1-2: 7, 21, 30, or the second byte); the rest is the data, read as cells and then, from the
// start again, as path points, which are evaluated at a few times. With QEX_FUZZ_SEEDS=<folder>
// set, well-formed inputs of each version and a path go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/navcells.h"
#include "engine/types/pathcurve.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/packwriter.h"

namespace {

std::vector<uint8_t> NavSeed(uint8_t mode, bool big, uint32_t version) {
  pack::OrderedBytes out;
  out.big = big;
  out.data = {static_cast<uint8_t>(mode | (big ? 1 : 0)), static_cast<uint8_t>(version)};
  out.U16(2);
  for (u32 cell = 0; cell < 2; ++cell) {
    out.U16(cell);
    out.U16(8);
    out.U32(0x100 + cell);
    if (version == 21) continue;
    for (u32 list = 0; list < 2; ++list) {
      const u32 n = cell + list;
      out.U16(n);
      for (u32 i = 0; i < n; ++i) version < 8 ? out.Zeros(12) : (out.U16(i), out.U16(i), out.U32(i));
    }
  }
  return out.data;
}

std::vector<uint8_t> PathSeed(bool big) {
  pack::OrderedBytes out;
  out.big = big;
  out.data = {static_cast<uint8_t>(6 | (big ? 1 : 0)), 30};
  out.U32(5);
  for (u32 i = 0; i < 15; ++i) out.F32(static_cast<f32>(i));
  out.F32(0.5f);
  return out.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {NavSeed(0, false, 7), NavSeed(2, true, 21), NavSeed(4, false, 30),
                                   NavSeed(4, true, 30), PathSeed(false), PathSeed(true)});
    return true;
  }();
  (void)seeded;
  if (size < 2) return 0;
  const bool big = data[0] & 1;
  static const u32 kVersions[3] = {7, 21, 30};
  const u32 pick = (data[0] >> 1) & 3;
  const u32 version = pick < 3 ? kVersions[pick] : data[1];
  std::vector<uint8_t> bytes(data + 2, data + size);

  static u8 zoneBytes[0x20000];
  NavZone zones[2] = {{zoneBytes}, {nullptr}};
  CollisionNavData nav;
  nav.zones = zones;
  nav.zoneCount = 2;
  {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, big);
    if (ReadCells(reader, nav, version))
      while (nav.markedCount) UnmarkCell(nav, nav.marked[nav.markedCount - 1]);
    FreeStaticCells(nav);
    mem::AllocatorFree(nav.marked);
  }
  {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, big);
    PathCurve curve;
    if (ReadPathPoints(curve, reader)) {
      const mth::Vector3 start{0, 0, 0}, end{1, 1, 1};
      mth::Vector3 out{};
      for (u32 kind = 0; kind <= 4; ++kind)
        for (f32 t : {-0.5f, 0.0f, 0.3f, 1.0f, 2.0f}) EvaluatePath(curve, kind, start, end, t, &out);
    }
    FreePathPoints(curve);
  }
  return 0;
}
