// Feeds arbitrary bytes to the UI player's edge builder, stroker, scanline tessellator and
// trapezoid emitter: the first byte picks the subpixel factor, the edge kind, antialias, near
// or far coordinates and the edge builder's clipping, the next two a stroke width; then
// records of a command byte and six coordinates (little-endian 32-bit; near ones folded into
// +-1024, far ones into the clip limit without the clipping, as the player builds only such
// shapes unclipped): a line or curve of the fill, a line or curve of the stroke, or a new
// stroke path. The fill's edges and the stroke's outline are each swept into strips
// and every trapezoid emitted into a staging buffer of the counted budget, whose end the
// emitter must never pass. With QEX_FUZZ_SEEDS=<folder> set, a few shapes go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/tessellator.h"
#include "wisp/display/trapezoidemitter.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/scratcharena.h"

namespace {

constexpr size_t kRecord = 25;
constexpr size_t kMaxRecords = 64;

void Append(std::vector<uint8_t>& bytes, uint8_t command, const int32_t (&v)[6]) {
  bytes.push_back(command);
  const size_t at = bytes.size();
  bytes.resize(at + sizeof(v));
  std::memcpy(bytes.data() + at, v, sizeof(v));
}

void WriteSeeds(const char* folder) {
  std::vector<std::vector<uint8_t>> seeds;
  {
    // A square filled, its outline stroked 8 units wide.
    std::vector<uint8_t> b{0x0A, 8, 0};
    const int32_t square[4][2] = {{0, 0}, {200, 0}, {200, 200}, {0, 200}};
    for (int i = 0; i < 4; ++i) {
      const int32_t* p = square[i];
      const int32_t* q = square[(i + 1) % 4];
      Append(b, 0, {p[0], p[1], 0, 0, q[0], q[1]});
      Append(b, 2, {p[0], p[1], 0, 0, q[0], q[1]});
    }
    seeds.push_back(b);
  }
  {
    // Curves under non-zero winding, a thin stroke of a curve, a dot.
    std::vector<uint8_t> b{0x16, 2, 0};
    Append(b, 1, {0, 0, 150, 60, 0, 300});
    Append(b, 1, {0, 300, -150, 60, 0, 0});
    Append(b, 3, {0, 0, 150, 60, 0, 300});
    Append(b, 4, {});
    Append(b, 2, {50, 50, 0, 0, 50, 50});
    seeds.push_back(b);
  }
  {
    // Far coordinates and a crossing, without and with the builder's clipping.
    for (const uint8_t flags : {0x41, 0xC1}) {
      std::vector<uint8_t> b{flags, 0xFF, 0x7F};
      Append(b, 0, {-100000, -90000, 0, 0, 70000, 90000});
      Append(b, 0, {70000, -90000, 0, 0, -100000, 90000});
      Append(b, 2, {-2000000000, 0, 0, 0, 2000000000, 5});
      seeds.push_back(b);
    }
  }
  wispfuzz::WriteSeedFiles(folder, seeds);
}

void SweepAndEmit(Wisp::Edge* edges, const Wisp::RenderContext& context, bool antialias) {
  Wisp::Tessellator tessellator(&context, context.scratch);
  Wisp::MeshStrip* strips = tessellator.Tessellate(Wisp::LinkEdgesForSweep(edges, nullptr), antialias);
  if (strips) {
    const uint32_t perVertex = antialias ? 3 : 2;
    const uint32_t budget = strips->budget;
    // An exactly sized buffer, so ASan sees a write past the budget.
    std::vector<float> staging(static_cast<size_t>(budget) * perVertex + 1);
    Wisp::TrapezoidEmitter emitter;
    emitter.SetStagingEnd(staging.data() + static_cast<size_t>(budget) * perVertex);
    emitter.Reset();
    float* out = staging.data();
    for (Wisp::MeshStrip* s = strips; s && !emitter.Failed(); s = s->next) {
      int32_t top = s->top;
      for (Wisp::MeshTrapezoid* t = s->first; t; t = t->next) {
        if (emitter.Begin(t->left, t->right, top, t->bottom, antialias))
          while (emitter.Emit(out, budget) && !emitter.Failed()) {
          }
        top = t->bottom;
      }
    }
    emitter.EmitBottomCap(out);
  }
  tessellator.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  Wisp::RenderContext context;
  context.subpixel = static_cast<uint8_t>(1 << ((flags & 3) % 3));
  const bool antialias = (flags & 8) != 0;
  Wisp::ScratchArena arena(nullptr, 4096);
  context.scratch = &arena;

  // The sweep walks every row a shape covers, and that walk is most of an input's time, so
  // most inputs (bit 6 clear) are shapes within +-1024, about two thousand rows. Far ones
  // (bit 6 set) keep their size: the player builds without
  // clipping only shapes that lie within the clip limit, so with the builder's clipping off
  // (bit 7 clear) their coordinates are folded into that range; with it on they are taken
  // whole and far edges are clipped.
  constexpr int32_t kNear = 1024;
  const bool far = (flags & 0x40) != 0;
  Wisp::EdgeBuilder fill(nullptr, nullptr);
  fill.fill0 = 1;
  fill.kind = (flags >> 4) & 3;
  fill.clip = (flags & 0x80) != 0;
  Wisp::EdgeBuilder stroke(nullptr, nullptr);
  stroke.clip = fill.clip;
  stroke.subpixel = stroke.minimumWidth = context.subpixel;
  const int32_t width = data[1] | data[2] << 8;
  stroke.BeginStroke(width, 2);
  size_t records = 0;
  for (size_t at = 3; at + kRecord <= size && records < kMaxRecords; at += kRecord, ++records) {
    int32_t v[6];
    std::memcpy(v, data + at + 1, sizeof(v));
    if (!far)
      for (int32_t& value : v) value %= kNear + 1;
    else if (!fill.clip)
      for (int32_t& value : v) value %= Wisp::EdgeBuilder::kClipLimit + 1;
    const Wisp::Point p{v[0], v[1]}, c{v[2], v[3]}, q{v[4], v[5]};
    switch (data[at] % 5) {
      case 0:
        fill.AddLine(v[0], v[1], v[4], v[5]);
        break;
      case 1:
        fill.AddCurve({v[0], v[1], v[2], v[3], v[4], v[5], false});
        break;
      case 2:
        stroke.StrokeSegment(Wisp::QuadSegment::FromLine(p, q));
        break;
      case 3:
        stroke.StrokeSegment(Wisp::QuadSegment::FromPoints(p, c, q));
        break;
      default:
        stroke.EndStroke();
        stroke.BeginStroke(width, 2);
        break;
    }
  }
  stroke.EndStroke();
  Wisp::Edge* fillEdges = fill.TakeEdges();
  Wisp::Edge* strokeEdges = stroke.TakeEdges();
  SweepAndEmit(fillEdges, context, antialias);
  SweepAndEmit(strokeEdges, context, antialias);
  Wisp::EdgeBuilder::FreeEdges(fillEdges);
  Wisp::EdgeBuilder::FreeEdges(strokeEdges);
  return 0;
}
