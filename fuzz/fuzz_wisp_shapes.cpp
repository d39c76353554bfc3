// Feeds arbitrary bytes to the UI player's shape geometry: the first byte picks the shape's
// tag code, the next 24 a matrix (a, b, c, d, tx, ty, little-endian), the rest are the
// shape's styles and records. The shape becomes edges through a display object's render
// data (then shifted and freed), and contours through the contour builder, whose segments
// are split and counted against a ray from a point of the input. With QEX_FUZZ_SEEDS=<folder>
// set, a square, a curved shape and a stroked one under a few matrices go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/shapecontour.h"
#include "wisp/display/tests/shapetext.h"

namespace {

void WriteSeeds(const char* folder) {
  const std::vector<u8> shapes[] = {
      Wisp::ShapeFromText(1, 0, "m 0 0 f1 1 L 200 0 L 0 200 L -200 0 L 0 -200"),
      Wisp::ShapeFromText(2, 0, "m 0 0 f0 1 f1 2 C 100 0 100 100 L -100 0 C -100 0 -100 -100"),
      Wisp::ShapeFromText(1, 1, "m 20 20 f1 1 l 1 L 400 0 L 0 400 L -400 0 L 0 -400"),
  };
  const int32_t matrices[][6] = {{65536, 0, 0, 65536, 0, 0}, {0, 65536, -65536, 0, 1000, -500}, {131072, 0, 0, 32768, 7, 7}};
  int n = 0;
  for (const std::vector<u8>& shape : shapes) {
    for (const auto& m : matrices) {
      std::vector<uint8_t> bytes(1 + sizeof(m));
      bytes[0] = 0;  // tag code 2
      std::memcpy(bytes.data() + 1, m, sizeof(m));
      bytes.insert(bytes.end(), shape.begin(), shape.end());
      const std::string path = std::string(folder) + "/seed" + std::to_string(n++);
      if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
  }
}

constexpr uint32_t kCodes[] = {2, 22, 32, 67, 80, 83, 75, 46};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 25) return 0;
  int32_t v[6];
  std::memcpy(v, data + 1, sizeof(v));
  const Wisp::Matrix matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  // An exactly sized copy, so ASan sees any read past the shape.
  std::vector<uint8_t> shape(data + 25, data + size);
  Wisp::Character character;
  character.kind = Wisp::Character::kShape;
  character.tagCode = static_cast<uint8_t>(kCodes[data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))]);
  character.data = shape.empty() ? nullptr : shape.data();
  character.length = static_cast<uint32_t>(shape.size());
  character.bounds = {-100000, 100000, -100000, 100000};

  Wisp::DisplayObject object;
  object.Init(nullptr);
  object.character = &character;
  object.BuildRenderData(matrix, false);
  Wisp::Rect edges;
  object.GetEdgeBounds(edges);
  object.TranslateGeometry(v[4] >> 8, v[5] >> 8);
  object.ComputeBounds(matrix);
  object.FreeRenderData();

  Wisp::ShapeContour contour;
  if (contour.Build(character, matrix)) {
    const std::unique_ptr<Wisp::ContourBlock> block = contour.Emit();
    if (block) {
      const Wisp::Point probe{v[4], v[5]};
      for (const Wisp::ContourBlock::Style& style : block->styles) {
        for (uint32_t c = 0; c < style.count; ++c) {
          const int32_t* p = &block->points[block->contourStarts[style.firstContour + c]];
          Wisp::Point from{p[1], p[2]};
          for (int32_t i = 1; i < p[0]; ++i) {
            const int32_t* q = p + 3 + 4 * (i - 1);
            const Wisp::QuadSegment segment = Wisp::QuadSegment::FromPoints(from, {q[0], q[1]}, {q[2], q[3]});
            Wisp::QuadSegment first, second, offset;
            Wisp::QuadSegment::SplitHalf(segment, first, second);
            Wisp::QuadSegment::SplitAt(segment, v[0] & 0xFFFF, first, second);
            Wisp::QuadSegment::Offset(segment, from, probe, offset);
            (void)Wisp::QuadSegment::CountCrossings(segment, probe);
            (void)Wisp::QuadSegment::NeedsStrokeSplit(segment);
            from = {q[2], q[3]};
          }
        }
      }
    }
  }
  return 0;
}
