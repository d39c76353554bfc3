// The debug text overlay: queues under one lock, the built-in font expanded into an A8
// texture, and the batches of two triangles a character drawn at each scene end.
#include "engine/grd/grd_debugtext.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/grd/shaders/grd_shadercache.h"

namespace {

// The font: codes 32 to 127, eight 7 x 14 glyphs side by side a block, 14 rows a block; '#'
// is ink. A glyph's row r, column x is kDebugFontRows[block * 14 + r][slot * 8 + x].
constexpr u32 kDebugFontFirst = 32;
// Must stay a multiple of 8, since the table below is sized in whole blocks of eight glyphs.
constexpr u32 kDebugFontGlyphs = 96;
constexpr u32 kDebugGlyphWidth = 7;
constexpr u32 kDebugGlyphHeight = 14;
// Twelve blocks of 14 rows make 168 strings. A string holds eight glyphs of seven characters with
// a space between them, so a glyph's slot starts at a multiple of 8.
const char* const kDebugFontRows[kDebugFontGlyphs / 8 * kDebugGlyphHeight] = {
    // ' '     !       "       #       $       %       &       '
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ...#... ..#.#.. ..#.#.. ...#... .##.... ..##... ...#...",
    "....... ...#... ..#.#.. ..#.#.. ..####. .##..#. .#..#.. ...#...",
    "....... ...#... ..#.#.. .#####. .#.#... ....#.. .#.#... ..#....",
    "....... ...#... ....... ..#.#.. ..###.. ...#... ..#.... .......",
    "....... ...#... ....... .#####. ...#.#. ..#.... .#.#.#. .......",
    "....... ....... ....... ..#.#.. .####.. .#..##. .#..#.. .......",
    "....... ...#... ....... ..#.#.. ...#... ....##. ..##.#. .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // (       )       *       +       ,       -       .       /
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....#.. ..#.... ....... ....... ....... ....... ....... .....#.",
    "...#... ...#... ...#... ...#... ....... ....... ....... .....#.",
    "..#.... ....#.. .#.#.#. ...#... ....... ....... ....... ....#..",
    "..#.... ....#.. ..###.. .#####. ....... .#####. ....... ...#...",
    "..#.... ....#.. .#.#.#. ...#... ....... ....... ....... ..#....",
    "...#... ...#... ...#... ...#... ...##.. ....... ...##.. .#.....",
    "....#.. ..#.... ....... ....... ...##.. ....... ...##.. .#.....",
    "....... ....... ....... ....... ...#... ....... ....... .......",
    "....... ....... ....... ....... ..#.... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // 0       1       2       3       4       5       6       7
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "..###.. ...#... ..###.. .#####. ....#.. .#####. ...##.. .#####.",
    ".#...#. ..##... .#...#. ....#.. ...##.. .#..... ..#.... .....#.",
    ".#..##. ...#... .....#. ...#... ..#.#.. .####.. .#..... ....#..",
    ".#.#.#. ...#... ....#.. ....#.. .#..#.. .....#. .####.. ...#...",
    ".##..#. ...#... ...#... .....#. .#####. .....#. .#...#. ..#....",
    ".#...#. ...#... ..#.... .#...#. ....#.. .#...#. .#...#. ..#....",
    "..###.. ..###.. .#####. ..###.. ....#.. ..###.. ..###.. ..#....",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // 8       9       :       ;       <       =       >       ?
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "..###.. ..###.. ....... ....... ....#.. ....... ..#.... ..###..",
    ".#...#. .#...#. ..##... ..##... ...#... ....... ...#... .#...#.",
    ".#...#. .#...#. ..##... ..##... ..#.... .#####. ....#.. .....#.",
    "..###.. ..####. ....... ....... .#..... ....... .....#. ....#..",
    ".#...#. .....#. ..##... ..##... ..#.... .#####. ....#.. ...#...",
    ".#...#. ....#.. ..##... ..##... ...#... ....... ...#... .......",
    "..###.. ..##... ....... ...#... ....#.. ....... ..#.... ...#...",
    "....... ....... ....... ..#.... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // @       A       B       C       D       E       F       G
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "..###.. ..###.. .####.. ..###.. .###... .#####. .#####. ..###..",
    ".#...#. .#...#. .#...#. .#...#. .#..#.. .#..... .#..... .#...#.",
    ".....#. .#...#. .#...#. .#..... .#...#. .#..... .#..... .#.....",
    "..##.#. .#####. .####.. .#..... .#...#. .####.. .####.. .#.###.",
    ".#.#.#. .#...#. .#...#. .#..... .#...#. .#..... .#..... .#...#.",
    ".#.#.#. .#...#. .#...#. .#...#. .#..#.. .#..... .#..... .#...#.",
    "..###.. .#...#. .####.. ..###.. .###... .#####. .#..... ..####.",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // H       I       J       K       L       M       N       O
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    ".#...#. ..###.. ...###. .#...#. .#..... .#...#. .#...#. ..###..",
    ".#...#. ...#... ....#.. .#..#.. .#..... .##.##. .#...#. .#...#.",
    ".#...#. ...#... ....#.. .#.#... .#..... .#.#.#. .##..#. .#...#.",
    ".#####. ...#... ....#.. .##.... .#..... .#.#.#. .#.#.#. .#...#.",
    ".#...#. ...#... ....#.. .#.#... .#..... .#...#. .#..##. .#...#.",
    ".#...#. ...#... .#..#.. .#..#.. .#..... .#...#. .#...#. .#...#.",
    ".#...#. ..###.. ..##... .#...#. .#####. .#...#. .#...#. ..###..",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // P       Q       R       S       T       U       V       W
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    ".####.. ..###.. .####.. ..####. .#####. .#...#. .#...#. .#...#.",
    ".#...#. .#...#. .#...#. .#..... ...#... .#...#. .#...#. .#...#.",
    ".#...#. .#...#. .#...#. .#..... ...#... .#...#. .#...#. .#...#.",
    ".####.. .#...#. .####.. ..###.. ...#... .#...#. .#...#. .#.#.#.",
    ".#..... .#.#.#. .#.#... .....#. ...#... .#...#. .#...#. .#.#.#.",
    ".#..... .#..#.. .#..#.. .....#. ...#... .#...#. ..#.#.. .#.#.#.",
    ".#..... ..##.#. .#...#. .####.. ...#... ..###.. ...#... ..#.#..",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // X       Y       Z       [       \       ]       ^       _
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    ".#...#. .#...#. .#####. ..###.. .#..... ..###.. ...#... .......",
    ".#...#. .#...#. .....#. ..#.... .#..... ....#.. ..#.#.. .......",
    "..#.#.. ..#.#.. ....#.. ..#.... ..#.... ....#.. .#...#. .......",
    "...#... ...#... ...#... ..#.... ...#... ....#.. ....... .......",
    "..#.#.. ...#... ..#.... ..#.... ....#.. ....#.. ....... .......",
    ".#...#. ...#... .#..... ..#.... .....#. ....#.. ....... .......",
    ".#...#. ...#... .#####. ..###.. .....#. ..###.. ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .#####.",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // `       a       b       c       d       e       f       g
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "..#.... ....... .#..... ....... .....#. ....... ...##.. .......",
    "...#... ....... .#..... ....... .....#. ....... ..#..#. .......",
    "....#.. ..###.. .#.##.. ..###.. ..##.#. ..###.. ..#.... ..####.",
    "....... .....#. .##..#. .#..... .#..##. .#...#. .###... .#...#.",
    "....... ..####. .#...#. .#..... .#...#. .#####. ..#.... .#...#.",
    "....... .#...#. .#...#. .#...#. .#...#. .#..... ..#.... ..####.",
    "....... ..####. .####.. ..###.. ..####. ..###.. ..#.... .....#.",
    "....... ....... ....... ....... ....... ....... ....... .#...#.",
    "....... ....... ....... ....... ....... ....... ....... ..###..",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // h       i       j       k       l       m       n       o
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    ".#..... ...#... ....#.. .#..... ..##... ....... ....... .......",
    ".#..... ....... ....... .#..... ...#... ....... ....... .......",
    ".#.##.. ..##... ...##.. .#..#.. ...#... .##.#.. .#.##.. ..###..",
    ".##..#. ...#... ....#.. .#.#... ...#... .#.#.#. .##..#. .#...#.",
    ".#...#. ...#... ....#.. .##.... ...#... .#.#.#. .#...#. .#...#.",
    ".#...#. ...#... ....#.. .#.#... ...#... .#...#. .#...#. .#...#.",
    ".#...#. ..###.. ....#.. .#..#.. ..###.. .#...#. .#...#. ..###..",
    "....... ....... .#..#.. ....... ....... ....... ....... .......",
    "....... ....... ..##... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // p       q       r       s       t       u       v       w
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ..#.... ....... ....... .......",
    "....... ....... ....... ....... ..#.... ....... ....... .......",
    ".####.. ..####. .#.##.. ..####. .###... .#...#. .#...#. .#...#.",
    ".#...#. .#...#. .##..#. .#..... ..#.... .#...#. .#...#. .#...#.",
    ".#...#. .#...#. .#..... ..###.. ..#.... .#...#. .#...#. .#.#.#.",
    ".####.. ..####. .#..... .....#. ..#..#. .#..##. ..#.#.. .#.#.#.",
    ".#..... .....#. .#..... .####.. ...##.. ..##.#. ...#... ..#.#..",
    ".#..... .....#. ....... ....... ....... ....... ....... .......",
    ".#..... .....#. ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // x       y       z       {       |       }       ~       DEL
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....#.. ...#... ..#.... ....... .#####.",
    "....... ....... ....... ...#... ...#... ...#... ....... .#...#.",
    ".#...#. .#...#. .#####. ...#... ...#... ...#... ..#.... .#...#.",
    "..#.#.. .#...#. ....#.. ..#.... ...#... ....#.. .#.#.#. .#...#.",
    "...#... .#...#. ...#... ...#... ...#... ...#... ....#.. .#...#.",
    "..#.#.. ..####. ..#.... ...#... ...#... ...#... ....... .#...#.",
    ".#...#. .....#. .#####. ....#.. ...#... ..#.... ....... .#####.",
    "....... .#...#. ....... ....... ...#... ....... ....... .......",
    "....... ..###.. ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
};

// The grid of the font texture: 32 cells a row, cells 8 x 15 pixels apart.
constexpr u32 kDebugCellColumns = 32;
// One pixel wider and taller than the 7 x 14 glyph, which leaves an empty column and row between
// neighbours in the texture.
constexpr u32 kDebugCellStepX = 8;
constexpr u32 kDebugCellStepY = 15;

// The published overlay, or null when there is none. GRD_Device::CreateDebugText and
// DeleteDebugText are what change it; other code reads it through GRD_GetDebugText.
std::atomic<GRD_DebugText*> g_DebugText{nullptr};

// Scoped hold of the overlay's lock.
class DebugTextLock {
 public:
  explicit DebugTextLock(Keel::CriticalSection& lock) : m_Lock(lock) { m_Lock.Enter(); }
  ~DebugTextLock() { m_Lock.Leave(); }
  // A copy would leave the same critical section a second time, so copying is ruled out.
  DebugTextLock(const DebugTextLock&) = delete;
  DebugTextLock& operator=(const DebugTextLock&) = delete;

 private:
  Keel::CriticalSection& m_Lock;
};

// Maps 0 to 1 onto 0 to 32767 and cuts the fraction, so 0.5 becomes 16383. The value must lie
// between -1 and 1, or the result no longer fits in s16.
s16 DebugTexCoord(f32 value) { return static_cast<s16>(value * 32767.0f); }

}  // namespace

// The acquire load pairs with the release store in CreateDebugText, so a thread that sees the
// pointer also sees the finished object. Null means that no overlay is published, and callers have
// to test for it.
GRD_DebugText* GRD_GetDebugText() { return g_DebugText.load(std::memory_order_acquire); }

// Writes kFontSize x kFontSize bytes to out, 0xFF for ink and 0 elsewhere. Glyphs are placed by
// character code, not by table index, so the cells of codes 0 to 31 stay blank. The last cell
// reaches column 31 * 8 + 6 = 254 and row 3 * 15 + 13 = 58, so kFontSize has to be larger than
// 254.
void GRD_DebugText::BuildFontBitmap(u8* out) {
  std::memset(out, 0, kFontSize * kFontSize);
  for (u32 i = 0; i < kDebugFontGlyphs; ++i) {
    const u32 code = kDebugFontFirst + i;
    const u32 cellX = kDebugCellStepX * (code % kDebugCellColumns);
    const u32 cellY = kDebugCellStepY * (code / kDebugCellColumns);
    for (u32 r = 0; r < kDebugGlyphHeight; ++r) {
      // For 'A', code 65, i is 33: block 4 and slot 1, so its rows start at string 56, character
      // 8. Its cell in the texture is at x 8, y 30.
      const char* row = kDebugFontRows[(i / 8) * kDebugGlyphHeight + r] + (i % 8) * (kDebugGlyphWidth + 1);
      for (u32 x = 0; x < kDebugGlyphWidth; ++x)
        if (row[x] == '#') out[(cellY + r) * kFontSize + cellX + x] = 0xFF;
    }
  }
}

// Builds all that drawing needs, but cannot report failure itself. CreateDebugText therefore
// checks the font texture and the vertex buffer afterwards, while DrawQueued tests the state
// objects and the declaration before it uses them.
GRD_DebugText::GRD_DebugText() {
  m_Lock.Init();
  // Codes 0 to 127 have their cell; the entries above are never read.
  std::memset(m_Glyphs, 0, sizeof(m_Glyphs));
  // Uses the same cell formula as BuildFontBitmap; the two must change together or the quads would
  // show the wrong part of the texture. The rectangles are fractions of the texture size and cover
  // the 7 x 14 glyph without the gap around it.
  for (u32 c = 0; c < 128; ++c) {
    Glyph& g = m_Glyphs[c];
    g.left = static_cast<f32>(kDebugCellStepX * (c % kDebugCellColumns)) / kFontSize;
    g.top = static_cast<f32>(kDebugCellStepY * (c / kDebugCellColumns)) / kFontSize;
    g.right = g.left + static_cast<f32>(kDebugGlyphWidth) / kFontSize;
    g.bottom = g.top + static_cast<f32>(kDebugGlyphHeight) / kFontSize;
  }

  GRD_TextureDesc desc = {GRD_kTexSampled, kFontSize, kFontSize, GRD_TexFormatWord(1, 1, 1, 17), 0};
  m_FontTexture = GRD_CreateTexture(&desc);
  if (m_FontTexture) {
    GRD_TextureLock lock = {};
    if (m_FontTexture->Lock(&lock) && lock.data) {
      // The bitmap is built with tightly packed rows in memory of its own, because BuildFontBitmap
      // knows nothing of the texture's pitch. If this allocation fails, the upload is skipped and
      // the texture is still unlocked.
      u8* bitmap = static_cast<u8*>(mem::AllocatorAlloc(kFontSize * kFontSize, 16));
      if (bitmap) {
        BuildFontBitmap(bitmap);
        // Copied row by row because the locked rows are rowPitch bytes apart, which may be more
        // than kFontSize.
        for (u32 row = 0; row < kFontSize; ++row)
          std::memcpy(static_cast<u8*>(lock.data) + row * lock.rowPitch, bitmap + row * kFontSize, kFontSize);
        mem::AllocatorFree(bitmap);
      }
      m_FontTexture->Unlock(&lock);
    }
  }

  m_VertexBuffer = new GRD_VertexBuffer(kBufferBytes, GRD_Buffer::kDynamic | GRD_Buffer::kWriteOnly);
  // There are two queues: one collects new texts while the other is drawn, and Clear swaps them. A
  // failed allocation is not fatal here, because Grow can start from a capacity of zero.
  for (Queue& queue : m_Queues) {
    queue.data = static_cast<Entry*>(mem::AllocatorAlloc(kInitialQueueCapacity * sizeof(Entry), 16));
    if (queue.data) {
      // Entries are treated as plain bytes here, in Grow and in AddText, so Entry must stay a type
      // that may be zeroed and moved with memory calls.
      std::memset(static_cast<void*>(queue.data), 0, kInitialQueueCapacity * sizeof(Entry));
      queue.capacity = kInitialQueueCapacity;
    }
  }
  m_Declaration = GRD_VertexDeclaration::CreateDebugText();
  const GRD_EffectID effect("system\\system.fx");
  m_Binding.SetKey(effect, GRD_TechniqueID(effect, "tech_debug_text"), 0, 0, 0, 0);

  // The state objects come from the device's caches, so they are requested just when a device
  // exists. The destructor releases the references kept here.
  if (GRD_Device* device = GRD_GetDevice()) {
    GRD_BlendDesc blend;
    blend.Init();
    blend.SetBlendEnable(true);
    blend.SetColorBlend(0, 4, 5, 0);  // add, source alpha, inverse source alpha
    m_Blend = device->GetStateCache().GetBlendState(blend);
    GRD_DepthStencilDesc depth;
    depth.Init(false, false);
    m_DepthStencil = device->GetStateCache().GetDepthStencilState(depth);
    GRD_SamplerDesc sampler;
    sampler.Init();
    m_Sampler = device->GetStateCache().GetSamplerState(sampler);
  }
}

// Does not take the lock, so no other thread may still be using the overlay when it is deleted.
// DeleteDebugText withdraws the published pointer first for that reason.
GRD_DebugText::~GRD_DebugText() {
  GRD_Device* device = GRD_GetDevice();
  // The device must not keep pointers to what goes now.
  if (device) device->SetStreamSource(0, nullptr, 0, 0);
  delete m_VertexBuffer;
  delete m_Declaration;
  if (m_FontTexture) m_FontTexture->Release();
  if (m_Blend) m_Blend->Release();
  if (m_DepthStencil) m_DepthStencil->Release();
  if (m_Sampler) m_Sampler->Release();
  for (Queue& queue : m_Queues)
    if (queue.data) mem::AllocatorFree(queue.data);
  m_Binding.Forget();
  // Comes last, after all that the lock guarded has been freed.
  m_Lock.Destroy();
}

// Adds a quarter to the capacity: 8 becomes 10, then 12, then 15. Zero starts at 8, and capacities
// of 1 to 3, whose quarter rounds to zero, grow by one. The caller must hold the lock, and
// pointers or references into queue.data are no longer valid after a success.
bool GRD_DebugText::Grow(Queue& queue) {
  u32 step = queue.capacity / 4;
  if (!queue.capacity) step = 8;
  if (!step) step = 1;
  const u32 capacity = queue.capacity + step;
  void* grown = mem::AllocatorRealloc(queue.data, capacity * sizeof(Entry), 16);
  // Leaves before the queue's fields are touched, so its data pointer, count and capacity stay as
  // they were.
  if (!grown) return false;
  queue.data = static_cast<Entry*>(grown);
  // Clears just the added tail; the old capacity still marks where it begins, so it may be raised
  // only after this.
  std::memset(static_cast<void*>(queue.data + queue.capacity), 0, step * sizeof(Entry));
  queue.capacity = capacity;
  return true;
}

// Queues one text for a later draw. Null or empty text is ignored, since an empty first character
// is what marks an entry as drawn. The text is copied, so the caller's buffer may go once this
// returns. With follow equal to 1, y counts lines from the top; otherwise it is a fraction of the
// screen height.
void GRD_DebugText::AddText(f32 x, f32 y, u32 colour1, u32 colour2, const char* text, u32 follow) {
  if (!text || !text[0] || !m_Enabled) return;
  // Stops at kMaxTextLength, so longer text is cut and an unterminated buffer of at least that
  // length is not read further. Entry::text needs one byte more for the terminator.
  const u32 length = static_cast<u32>(strnlen(text, kMaxTextLength));
  DebugTextLock hold(m_Lock);
  // New texts go to the queue that is not being drawn, so they cannot appear before the next
  // Clear.
  Queue& queue = m_Queues[m_ReadIndex ^ 1];
  // When the queue cannot grow, this text is dropped and the ones before it are kept. The
  // reference to the entry is taken afterwards because Grow may move the array.
  if (queue.count == queue.capacity && !Grow(queue)) return;
  Entry& entry = queue.data[queue.count++];
  std::memcpy(entry.text, text, length);
  entry.text[length] = 0;
  entry.colour1 = colour1;
  entry.colour2 = colour2;
  entry.length = static_cast<u16>(length);
  entry.x = x;
  entry.y = y;
  // Values other than 1 are stored as 0, so FillBatch can simply test for nonzero.
  entry.follow = follow == 1 ? 1 : 0;
}

// Formats into a stack buffer and hands the result to AddText, so the text can be cut twice: at
// kFormatLength here and at kMaxTextLength there. Note the argument order: follow comes before the
// colours here but last in AddText, and as all three are u32 the compiler would not notice a swap.
// The caller keeps the duty to end args.
void GRD_DebugText::AddTextFormatted(f32 x, f32 y, u32 follow, u32 colour1, u32 colour2, const char* format,
                                     va_list args) {
  if (!format) return;
  char buffer[kFormatLength + 1];
  // vsnprintf cuts at the buffer's end and always terminates.
  if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0) return;
  AddText(x, y, colour1, colour2, buffer, follow);
}

// Swaps the queues. With m_ReadIndex 0, new texts have been going to queue 1; this empties queue 0
// and sets the index to 1, so queue 1 is drawn next and queue 0 collects. A text thus has until
// the following Clear to be drawn.
void GRD_DebugText::Clear() {
  DebugTextLock hold(m_Lock);
  m_DrawCursor = 0;
  // Must come before the index flips, or it would throw away the texts just collected. The memory
  // is kept for reuse.
  m_Queues[m_ReadIndex].count = 0;
  m_ReadIndex ^= 1;
}

// Turns queued texts into vertices, starting at m_DrawCursor and stopping when the next text does
// not fit. Returns the number of triangles, or kBatchFailed when the buffer cannot be locked, in
// which case the cursor has not moved. The caller must hold the overlay's lock and must have set
// the screen size and line height, as DrawQueued does.
u16 GRD_DebugText::FillBatch() {
  void* data = nullptr;
  if (!m_VertexBuffer || !m_VertexBuffer->Lock(&data, 0, kBufferBytes, GRD_Buffer::kLockNoOverwrite) || !data)
    return kBatchFailed;
  Vertex* out = static_cast<Vertex*>(data);
  // The const covers the Queue itself, not the entries behind its data pointer, which are marked
  // as drawn below.
  const Queue& queue = m_Queues[m_ReadIndex];
  const f32 fontWidth = static_cast<f32>(kFontSize);
  const f32 fontHeight = static_cast<f32>(kFontSize);
  const f32 tabWidth = static_cast<f32>(m_GlyphCell[0] * m_GlyphCell[1]);
  u32 vertices = 0;
  for (; m_DrawCursor < queue.count; ++m_DrawCursor) {
    Entry& entry = queue.data[m_DrawCursor];
    if (!entry.text[0]) continue;  // drawn already: the cursor moves past it
    // An upper bound, six vertices for a character: newlines, tabs and skipped codes count here
    // but write nothing. A text of 10 characters reserves 60 vertices.
    const u32 needed = 6u * entry.length;
    if (vertices + needed >= kMaxVertices) {
      // Drawn by the next batch; a text that fits no batch at all is dropped.
      if (vertices) break;
      // Without this the cursor would stay on a text that can never fit, and the loop in
      // DrawQueued would not end.
      entry.text[0] = 0;
      continue;
    }
    // A following text gives y in lines: with m_LineHeight 0.02, y = 3 becomes 0.06 of the screen
    // height.
    const f32 y = entry.follow ? entry.y * m_LineHeight : entry.y;
    // x is a fraction of the width, cut to a whole pixel; 0.5 of 1280 starts at 640. Newlines come
    // back to this column.
    const f32 penStart = static_cast<f32>(static_cast<s32>(m_ScreenWidth * entry.x));
    f32 pen = penStart;
    // Input y runs down from the top, while lineY runs up from the bottom and is the lower edge of
    // the glyphs. For y = 0 on a height of 720 it is 0.975 * 720 = 702, so a 14-pixel glyph
    // reaches up to 716.
    f32 lineY = static_cast<f32>(static_cast<s32>((1.0f - (y + 0.025f)) * m_ScreenHeight));
    for (u32 i = 0; i < entry.length; ++i) {
      // Where char is signed, codes from 128 up would be negative; as u8 they are caught by the
      // range test below instead of indexing before m_Glyphs.
      const u8 c = static_cast<u8>(entry.text[i]);
      if (c == 10) {
        // Multiplying by the screen height undoes the division in DrawQueued, which gives the
        // glyph height of 14 pixels.
        lineY -= m_LineHeight * m_ScreenHeight;
        pen = penStart;
        continue;
      }
      if (c == 9) {
        // Goes to the next multiple of tabWidth, counted from the screen's left edge and not from
        // the start of the text. With a tabWidth of 28, a pen at 70 moves to 84, and a pen already
        // at 84 moves to 112.
        pen = (static_cast<f32>(static_cast<s32>(pen / tabWidth)) + 1.0f) * tabWidth;
        continue;
      }
      // Codes without a glyph leave no gap, since the pen does not move.
      if (c < 32 || c >= 128) continue;
      const Glyph& g = m_Glyphs[c];
      // The texture fraction times the texture size gives back 7 pixels, which m_Scale then
      // divides. A larger m_Scale therefore makes smaller text.
      const f32 glyphWidth = (g.right - g.left) * fontWidth / m_Scale;
      const f32 glyphHeight = (g.bottom - g.top) * fontHeight / m_Scale;
      // All four edges shift by the same half pixel, so the quad keeps its size.
      const f32 left = pen - 0.5f;
      const f32 right = pen + glyphWidth - 0.5f;
      const f32 bottom = lineY - 0.5f;
      const f32 top = lineY + glyphHeight - 0.5f;
      const s16 u0 = DebugTexCoord(g.left), u1 = DebugTexCoord(g.right);
      const s16 v0 = DebugTexCoord(g.top), v1 = DebugTexCoord(g.bottom);
      // Two triangles that share the diagonal from right top to left bottom, both wound the same
      // way. The top edge takes v0 because texture rows run down while y runs up. The member order
      // must agree with the vertex declaration and with the kVertexSize stride.
      const Vertex quad[6] = {{left, top, entry.colour1, entry.colour2, u0, v0},
                              {left, bottom, entry.colour1, entry.colour2, u0, v1},
                              {right, top, entry.colour1, entry.colour2, u1, v0},
                              {right, bottom, entry.colour1, entry.colour2, u1, v1},
                              {right, top, entry.colour1, entry.colour2, u1, v0},
                              {left, bottom, entry.colour1, entry.colour2, u0, v1}};
      std::memcpy(out + vertices, quad, sizeof(quad));
      vertices += 6;
      // The pen moves by the glyph's width alone; the space between letters comes from the blank
      // columns in the font itself.
      pen += glyphWidth;
    }
    // Marks the text as drawn, so a later pass over the queue skips it.
    entry.text[0] = 0;
  }
  m_VertexBuffer->Unlock();
  // Ten visible characters give 60 vertices and so 20 triangles. The result is 0 when the texts
  // held nothing visible or were dropped. kMaxVertices / 3 must stay below kBatchFailed and within
  // u16.
  return static_cast<u16>(vertices / 3);
}

// Works on the published overlay and not on its own members. The scene flag is set before the
// overlay is looked at, so that call is made even when there is no overlay or it is disabled.
void GRD_DebugText::Draw(GRD_Device* device) {
  if (!device) return;
  device->SetFlags(0, GRD_Device::kFlagInScene);
  GRD_DebugText* overlay = GRD_GetDebugText();
  if (overlay && overlay->m_Enabled) overlay->DrawQueued(device);
}

// Draws what is left in the read queue over the default target. The lock is held for the whole
// pass, as FillBatch changes entries and the cursor and takes no lock itself; AddText on another
// thread waits meanwhile. A second call before the next Clear finds the cursor at the end and adds
// nothing.
void GRD_DebugText::DrawQueued(GRD_Device* device) {
  DebugTextLock hold(m_Lock);
  u32 width = device->GetDisplayWidth();
  u32 height = device->GetDisplayHeight();
  GRD_ScissorRect scissor;
  // The layout uses the smaller of the display and the scissor size: a 1280 x 720 display with a
  // 640 x 720 scissor is treated as 640 wide.
  if (device->GetScissor(&scissor)) {
    if (scissor.width < width) width = scissor.width;
    if (scissor.height < height) height = scissor.height;
  }
  // Both sizes are divisors below. Leaving here keeps the cursor, so the texts remain queued.
  if (!width || !height) return;
  m_ScreenWidth = static_cast<f32>(width);
  m_ScreenHeight = static_cast<f32>(height);
  const Glyph& a = m_Glyphs[static_cast<u8>('A')];
  // One line as a fraction of the screen height, for example 14 / 700 = 0.02. FillBatch needs it
  // for following texts and for newlines, so it is set before the first batch.
  m_LineHeight = (a.bottom - a.top) * static_cast<f32>(kFontSize) / m_ScreenHeight;

  device->BindTargetSet(&device->GetDefaultTargetSet(), 0);
  const GRD_Viewport viewport = {0, 0, static_cast<u16>(width), static_cast<u16>(height), 0.0f, 1.0f};
  device->SetViewport(viewport);
  if (m_DepthStencil) device->SetDepthStencilState(m_DepthStencil);
  if (m_Blend) device->SetBlendState(m_Blend);
  if (m_Declaration) device->SetVertexDeclaration(m_Declaration->Declaration(), 0);
  device->SetTechnique(&m_Binding);
  device->SetCullMode(0);
  // Pixels, y up from the bottom edge, to clip space.
  const f32 rows[16] = {2.0f / m_ScreenWidth, 0, 0, -1, 0, 2.0f / m_ScreenHeight, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1};
  // The last number of a row is its offset. On a width of 1280, pixel 0 becomes -1, pixel 640
  // becomes 0 and pixel 1280 becomes 1.
  device->SetVertexShaderConstants(0, rows, 4);
  // Not tested for null like the states around it, because CreateDebugText does not publish an
  // overlay without a font texture.
  device->SetTexture(0, m_FontTexture);
  if (m_Sampler) device->SetSamplerState(0, m_Sampler);
  // Leaves the device with a pointer to this buffer after the pass, which is why the destructor
  // clears stream 0.
  device->SetStreamSource(0, m_VertexBuffer, kVertexSize, 0);

  // Ends because a batch that does not fail gets past at least one entry: FillBatch stops early
  // only after it has written vertices.
  while (m_DrawCursor < m_Queues[m_ReadIndex].count) {
    const u16 triangles = FillBatch();
    // A failed lock leaves the cursor where it was, so trying again here could loop without end.
    if (triangles == kBatchFailed) break;
    // Nothing visible in this batch, such as a text of newlines alone, but the cursor has moved
    // and more texts may follow.
    if (!triangles) continue;
    device->ApplySRGBSamplers();
    device->DrawPrimitive(0, 0, triangles);
  }
}

// ---- the device's side ----

s32 GRD_Device::CreateDebugText() {
  // The old overlay goes first, so a repeated call replaces it. If the new one then fails, no
  // overlay is left and 0 is returned.
  DeleteDebugText();
  GRD_DebugText* overlay = new GRD_DebugText;
  // These are the parts that drawing uses without testing them. The buffer object can exist
  // without its m_Object, so both are checked.
  if (!overlay->GetFontTexture() || !overlay->GetVertexBuffer() || !overlay->GetVertexBuffer()->m_Object) {
    delete overlay;
    return 0;
  }
  // Published only once it is complete; the release order makes the constructor's writes visible
  // to threads that load the pointer with acquire.
  g_DebugText.store(overlay, std::memory_order_release);
  return 1;
}

void GRD_Device::DeleteDebugText() {
  // The exchange hides the overlay before it is deleted, so later calls of GRD_GetDebugText return
  // null. It does not wait for a thread that fetched the pointer earlier, so callers must see to
  // that. With no overlay the delete gets null and does nothing.
  GRD_DebugText* overlay = g_DebugText.exchange(nullptr, std::memory_order_acq_rel);
  delete overlay;
}
