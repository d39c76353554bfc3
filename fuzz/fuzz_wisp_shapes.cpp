// Feeds arbitrary bytes to the UI player's shape geometry: the first byte picks the
// character (bits 0..2 a shape's tag code, bits 3..4 shape, morph shape or static text, bit
// 5 a clip depth), the next 24 a matrix (a, b, c, d, tx, ty, little-endian), the rest are
// the character's data; a static text's first two bytes give its length, the bytes after
// it are the glyphs of font 5; with bits 3..4 both set the rest are drawing commands (an
// operation byte and four 32-bit words each) drawn into a sprite, their points and the matrix
// folded into a near range unless bit 6 is set. The character becomes
// edges and fills through a display object's render data (a morph at a ratio from the
// matrix bytes; then shifted and freed), and a shape contours through the contour builder,
// whose segments are split and counted against a ray from a point of the input. With
// QEX_FUZZ_SEEDS=<folder> set, a square, a curved shape and a stroked one, a morph, a static
// text and two drawings under a few matrices go there first.
#include <algorithm>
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
#include "wisp/display/drawinglist.h"
#include "wisp/display/hittest.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/shapecontour.h"
#include "wisp/display/tests/shapetext.h"

namespace {

void WriteSeeds(const char* folder) {
  const char* square = "m 0 0 f1 1 L 200 0 L 0 200 L -200 0 L 0 -200";
  const std::vector<u8> text = Wisp::StaticTextFromRuns({{5, 0x0000FF, 10, {{0, 1500}, {1, 0}}}});
  std::vector<u8> textAndFont = {static_cast<u8>(text.size()), static_cast<u8>(text.size() >> 8)};
  textAndFont.insert(textAndFont.end(), text.begin(), text.end());
  const std::vector<u8> font = Wisp::FontFromGlyphs({square, "m 0 0 f0 1 C 500 0 500 500 L -500 -500"});
  textAndFont.insert(textAndFont.end(), font.begin(), font.end());
  // A rounded fill with a line style, and a fill left open, as drawing commands.
  auto command = [](std::vector<u8>& out, uint8_t op, std::initializer_list<int32_t> words) {
    int32_t a[4] = {};
    std::copy(words.begin(), words.end(), a);
    out.push_back(op);
    const auto* bytes = reinterpret_cast<const u8*>(a);
    out.insert(out.end(), bytes, bytes + sizeof(a));
  };
  std::vector<u8> drawn, unclosed;
  command(drawn, 5, {2, 0xFFFFFF, 100, 0});
  command(drawn, 0, {0x3366CC, 80, 0});
  command(drawn, 2, {200, 0});
  command(drawn, 4, {400, 0, 400, 200});
  command(drawn, 3, {0, 200});
  command(drawn, 6, {});
  command(unclosed, 1, {0xFF0000, 100, 0x40, 4});
  command(unclosed, 3, {400, 0});
  command(unclosed, 3, {400, 400});
  const std::pair<uint8_t, std::vector<u8>> characters[] = {
      {0, Wisp::ShapeFromText(1, 0, square)},
      {0, Wisp::ShapeFromText(2, 0, "m 0 0 f0 1 f1 2 C 100 0 100 100 L -100 0 C -100 0 -100 -100")},
      {0, Wisp::ShapeFromText(1, 1, "m 20 20 f1 1 l 1 L 400 0 L 0 400 L -400 0 L 0 -400")},
      {7 | 8, Wisp::MorphFromText(square, "m 0 0 L 400 0 L 0 300 L -400 0 L 0 -300")},
      {16, textAndFont},
      {16 | 32, textAndFont},
      {24, drawn},
      {24 | 32, unclosed},
      {24 | 64, drawn},
  };
  const int32_t matrices[][6] = {{65536, 0, 0, 65536, 0, 0}, {0, 65536, -65536, 0, 1000, -500}, {131072, 0, 0, 32768, 7, 7}};
  int n = 0;
  for (const auto& [selector, character] : characters) {
    for (const auto& m : matrices) {
      std::vector<uint8_t> bytes(1 + sizeof(m));
      bytes[0] = selector;
      std::memcpy(bytes.data() + 1, m, sizeof(m));
      bytes.insert(bytes.end(), character.begin(), character.end());
      wispfuzz::WriteSeedFile(folder, n++, bytes.data(), bytes.size());
    }
  }
}

constexpr uint32_t kCodes[] = {2, 22, 32, 67, 80, 83, 75, 46};

// A drawn curve that comes out tall is split in half, up to 16 times, into as many as 65,536
// edges, and building those was nearly all of an input's time: most drawings (bit 6 clear) keep
// their points within +-32,768 twips and the matrix within a scale of 8 and a shift of 2^20.
constexpr int32_t kNearPoint = 1 << 15;
constexpr int32_t kNearScale = 8 << 16;
constexpr int32_t kNearShift = 1 << 20;

// What a script could draw, replayed into render data under the matrix twice (the first
// replay closes open fills in the list), hit-tested at a point of the input.
void DrawSprite(const std::vector<uint8_t>& bytes, const Wisp::Matrix& matrix, const Wisp::Point& probe, bool mask,
                bool far) {
  Wisp::Character sprite;
  sprite.kind = Wisp::Character::kSprite;
  Wisp::DisplayObject object;
  object.Init(nullptr);
  object.character = &sprite;
  object.clipDepth = mask ? 1 : 0;
  Wisp::DrawingList* list = object.Drawing();
  for (size_t at = 0; list && at + 17 <= bytes.size(); at += 17) {
    int32_t a[4];
    std::memcpy(a, bytes.data() + at + 1, sizeof(a));
    const uint8_t op = bytes[at] % 9;
    if (!far && op >= 2 && op <= 4)
      for (int32_t& value : a) value %= kNearPoint + 1;
    switch (op) {
      case 0: list->BeginFill(static_cast<uint32_t>(a[0]), a[1], a[2] & 1); break;
      case 1: {
        int32_t colours[16], alphas[16], ratios[16];
        for (int i = 0; i < 16; ++i) {
          colours[i] = a[0] ^ (i * 0x10101);
          alphas[i] = a[1] + i;
          ratios[i] = (a[2] >> (i & 7)) & 0x1FF;
        }
        list->BeginGradientFill(a[3] & 1, static_cast<uint32_t>(a[3] >> 1) & 31, colours, alphas, ratios,
                                Wisp::Matrix{a[0], a[1], a[2], a[3], a[1], a[0]}, (a[3] >> 8) & 1);
        break;
      }
      case 2: list->MoveTo(a[0], a[1]); break;
      case 3: list->LineTo(a[0], a[1]); break;
      case 4: list->CurveTo(a[0], a[1], a[2], a[3]); break;
      case 5: list->LineStyle(a[0], static_cast<uint32_t>(a[1]), a[2], a[3] & 1); break;
      case 6: list->EndFill(); break;
      case 7: list->Clear(); break;
      default: list->BeginBitmapFill(nullptr, matrix, a[0] & 1, a[1] & 1); break;  // a disposed bitmap
    }
  }
  object.ComputeBounds(matrix);
  object.BuildRenderData(matrix, false);
  object.worldBounds.SetMaximal();
  (void)Wisp::HitTestContent(object, probe);
  object.FreeRenderData();
  object.BuildRenderData(matrix, false);
  object.FreeRenderData();
  if (list) {
    Wisp::DrawingList* copy = Wisp::DrawingList::Copy(nullptr, *list);
    delete copy;
  }
  object.ReleaseDrawing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 25) return 0;
  int32_t v[6];
  std::memcpy(v, data + 1, sizeof(v));
  const Wisp::Matrix matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  const uint32_t kind = (data[0] >> 3) % 3;
  // Exactly sized copies, so ASan sees any read past the character or the font.
  std::vector<uint8_t> shape(data + 25, data + size);
  std::vector<uint8_t> glyphs;
  if (kind == 2 && shape.size() >= 2) {
    const size_t length = std::min<size_t>(shape[0] | shape[1] << 8, shape.size() - 2);
    glyphs.assign(shape.begin() + 2 + static_cast<long>(length), shape.end());
    shape = std::vector<uint8_t>(shape.begin() + 2, shape.begin() + 2 + static_cast<long>(length));
  }
  if (((data[0] >> 3) & 3) == 3) {
    const bool far = (data[0] & 0x40) != 0;
    const Wisp::Matrix near{v[0] % (kNearScale + 1), v[1] % (kNearScale + 1), v[2] % (kNearScale + 1),
                            v[3] % (kNearScale + 1), v[4] % (kNearShift + 1), v[5] % (kNearShift + 1)};
    DrawSprite(shape, far ? matrix : near, {v[4], v[5]}, data[0] & 0x20, far);
    return 0;
  }
  Wisp::MovieClip movie;
  Wisp::Character* font = movie.DefineCharacter(5);
  font->kind = Wisp::Character::kFont;
  font->tagCode = (data[0] & 1) ? 75 : 48;
  font->fontFlags = (data[0] & 2) ? 0x08 : 0;  // wide offsets
  font->glyphCount = glyphs.size() > 2 ? glyphs[0] : 0;
  font->data = glyphs.empty() ? nullptr : glyphs.data();
  font->length = static_cast<uint32_t>(glyphs.size());
  Wisp::Character* character = movie.DefineCharacter(1);
  static constexpr Wisp::Character::Kind kKinds[] = {Wisp::Character::kShape, Wisp::Character::kMorph,
                                                      Wisp::Character::kText};
  character->kind = kKinds[kind];
  character->tagCode = kind == 0   ? static_cast<uint8_t>(kCodes[data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))])
                       : kind == 1 ? ((data[0] & 1) ? 84 : 46)
                                   : ((data[0] & 1) ? 33 : 11);
  character->data = shape.empty() ? nullptr : shape.data();
  character->length = static_cast<uint32_t>(shape.size());
  character->bounds = {-100000, 100000, -100000, 100000};

  Wisp::DisplayObject object;
  object.Init(nullptr);
  object.character = character;
  object.ratio = static_cast<uint16_t>(v[0]);
  object.clipDepth = (data[0] & 0x20) ? 1 : 0;
  object.ComputeBounds(matrix);  // far-out bounds clip the edges
  object.BuildRenderData(matrix, false);
  Wisp::Rect edges;
  object.GetEdgeBounds(edges);
  object.TranslateGeometry(v[4] >> 8, v[5] >> 8);
  object.ComputeBounds(matrix);
  object.FreeRenderData();

  Wisp::ShapeContour contour;
  if (kind == 0 && contour.Build(*character, matrix)) {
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
