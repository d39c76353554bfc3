// The renderer's built-in resources (solid textures, global geometry, vertex declarations,
// sampler presets and the global defines), the shared blend and depth-stencil presets, and
// the renderer's cached device-state helpers.
#include "contrib/rx3/sources/core/rx3_builtins.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_vertexdecl.h"

// The order must match the RX3_GlobalDefine enumeration, because LookUpGlobalDefines stores the
// mask of name i at index i: name 15, "ENABLE_CASCADED_VIEWPORT_FADE", belongs to
// RX3_kCascadedViewportFade. A name inserted on one side only shifts the masks of those behind it.
const char* const RX3_GlobalDefineNames[RX3_kGlobalDefineCount] = {
    "USE_INSTANCING", "USE_INSTANCING_COLOR2", "USE_RLI1",     "USE_RLI2",
    "USE_GEOM0",      "USE_GEOM1",             "USE_GEOM2",    "USE_SUN",
    "USE_SUN_SHADOW", "USE_SHADOW_FORWARD",    "MSAA2X",       "SUN_SHADOW_2_VIEWPORTS",
    "SUN_SHADOW_3_VIEWPORTS", "USE_VSM",       "SOFT_PCF",     "ENABLE_CASCADED_VIEWPORT_FADE",
    "USE_FOG",        "USE_SMOG",              "BOX_ENV0",     "BOX_ENV1",
    "USE_COMPRESSED_POS", "USE_PLANAR1",       "USE_PLANAR2",  "USE_RGB10A2",
    "USE_SH",         "USE_LIGHTMAP",          "USE_RNM"};
// Filled by LookUpGlobalDefines, so code that sets defines from these masks has to run after it.
GRD_DefineMask RX3_GlobalDefineMasks[RX3_kGlobalDefineCount];

void RX3_SetElementDefine(GRD_RenderElement* element, RX3_GlobalDefine define, bool on, bool secondOnly) {
  const GRD_DefineMask mask = RX3_GlobalDefineMasks[define];
  for (u32 m = secondOnly ? 1 : 0; m < 2; ++m) {
    // orWords holds two masks of two words each: words 0 and 1 for the vertex define mask, 2 and 3
    // for the pixel one. With secondOnly the loop starts at m = 1 and touches words 2 and 3 only.
    // A define whose mask is 0 changes nothing, on or off.
    u32* words = element->orWords + 2 * m;
    if (on) {
      words[0] |= mask.low;
      words[1] |= mask.high;
    } else {
      words[0] &= ~mask.low;
      words[1] &= ~mask.high;
    }
  }
}
GRD_DefineMask RX3_GeomDefinesMask;

// Engine codes of GRD_BlendDesc: colour factors 0 Zero, 1 One, 2 SrcColor, 3 InvSrcColor,
// 4 SrcAlpha, 5 InvSrcAlpha, 6 DestColor, 7 InvDestColor, 8 DestAlpha, 9 InvDestAlpha,
// 10 BlendFactor, 11 InvBlendFactor; alpha factors 0 Zero, 1 One, 2 SrcAlpha, 3 InvSrcAlpha;
// operations 0 Add, 2 RevSubtract, 4 Min.
namespace {
constexpr u16 kBuiltinAll = 0xFFFF;
constexpr u16 kBuiltinRgb = 0x7777;    // red, green and blue of each of the four targets
constexpr u16 kBuiltinAlpha = 0x8888;  // alpha of each target
}  // namespace

// The row number is the preset number used throughout. The three alpha columns count only where
// sep is 1; elsewhere CreateStatePresets skips them, so their zeros are not Zero factors. Two rows
// worked out: 15 gives source x destination + destination x source, twice the product; 23 gives
// destination - source x source alpha.
const RX3_BlendPresetEntry RX3_BlendPresetTable[43] = {
    // on op src dst  sep aop asrc adst  fog  writes
    {0, 0, 1, 0, 0, 0, 0, 0, 0, kBuiltinAll},     // 0 opaque
    {1, 0, 4, 5, 0, 0, 0, 0, 0, kBuiltinAll},     // 1 alpha blend
    {1, 0, 1, 5, 0, 0, 0, 0, 0, kBuiltinAll},     // 2 premultiplied alpha
    {1, 0, 8, 9, 0, 0, 0, 0, 0, kBuiltinAll},     // 3
    {1, 0, 8, 1, 0, 0, 0, 0, 0, kBuiltinAll},     // 4
    {1, 0, 1, 1, 0, 0, 0, 0, 1, kBuiltinAll},     // 5 additive
    {1, 0, 0, 3, 0, 0, 0, 0, 1, kBuiltinAll},     // 6
    {1, 0, 5, 4, 0, 0, 0, 0, 0, kBuiltinAll},     // 7
    {1, 0, 1, 4, 0, 0, 0, 0, 0, kBuiltinAll},     // 8
    {1, 0, 9, 8, 0, 0, 0, 0, 0, kBuiltinAll},     // 9
    {1, 0, 9, 1, 0, 0, 0, 0, 0, kBuiltinAll},     // 10
    {1, 0, 0, 2, 0, 0, 0, 0, 2, kBuiltinAll},     // 11 multiply
    {1, 0, 0, 4, 0, 0, 0, 0, 0, kBuiltinAll},     // 12
    {1, 0, 0, 5, 0, 0, 0, 0, 0, kBuiltinAll},     // 13
    {1, 0, 4, 1, 0, 0, 0, 0, 1, kBuiltinAll},     // 14 alpha-weighted additive
    {1, 0, 6, 2, 0, 0, 0, 0, 3, kBuiltinAll},     // 15 double multiply
    {1, 0, 7, 1, 0, 0, 0, 0, 1, kBuiltinAll},     // 16
    {1, 0, 1, 3, 0, 0, 0, 0, 1, kBuiltinAll},     // 17
    {1, 0, 4, 5, 1, 0, 0, 0, 0, kBuiltinAll},     // 18 alpha blend, destination alpha zeroed
    {1, 0, 10, 1, 0, 0, 0, 0, 0, kBuiltinAll},    // 19 blend factor, additive
    {0, 0, 1, 0, 0, 0, 0, 0, 0, 0},               // 20 no colour writes (stencil marking)
    {0, 0, 1, 0, 0, 0, 0, 0, 0, kBuiltinRgb},     // 21
    {0, 0, 1, 0, 0, 0, 0, 0, 0, kBuiltinAlpha},   // 22
    {1, 2, 4, 1, 0, 0, 0, 0, 1, kBuiltinAll},     // 23 subtractive
    {1, 0, 10, 11, 0, 0, 0, 0, 0, kBuiltinAll},   // 24 blend-factor cross-fade
    {1, 0, 0, 2, 0, 0, 0, 0, 2, kBuiltinRgb},     // 25
    {1, 0, 1, 1, 0, 0, 0, 0, 1, kBuiltinRgb},     // 26
    {0, 0, 1, 0, 0, 0, 0, 0, 0, kBuiltinRgb},     // 27 as 21
    {1, 0, 4, 1, 0, 0, 0, 0, 1, kBuiltinRgb},     // 28
    {1, 0, 4, 5, 0, 0, 0, 0, 0, kBuiltinRgb},     // 29
    {1, 0, 1, 0, 0, 0, 0, 0, 0, kBuiltinRgb},     // 30
    {1, 0, 1, 0, 0, 0, 0, 0, 0, kBuiltinRgb},     // 31 as 30
    {1, 0, 1, 0, 1, 0, 0, 3, 1, kBuiltinAlpha},   // 32
    {0, 0, 1, 0, 0, 0, 0, 0, 0, kBuiltinAlpha},   // 33 as 22
    {1, 0, 4, 5, 1, 0, 1, 1, 0, kBuiltinAll},     // 34
    {1, 0, 0, 3, 1, 0, 1, 1, 1, kBuiltinAll},     // 35
    {1, 0, 1, 5, 0, 0, 0, 0, 0, kBuiltinRgb},     // 36
    {1, 0, 4, 5, 1, 0, 0, 3, 0, kBuiltinAll},     // 37
    {1, 0, 1, 5, 1, 0, 0, 3, 0, kBuiltinAll},     // 38
    {1, 0, 4, 1, 1, 0, 0, 3, 1, kBuiltinAll},     // 39
    {1, 0, 1, 1, 1, 0, 0, 3, 1, kBuiltinAll},     // 40
    {1, 4, 1, 1, 1, 4, 1, 1, 1, kBuiltinAll},     // 41 minimum of colour and alpha
    {1, 0, 5, 4, 0, 0, 0, 0, 0, kBuiltinRgb},     // 42
};

// Compare codes 2 Equal, 5 NotEqual, 7 Always (3 LessEqual, 4 Greater for depth);
// stencil operations 0 Keep, 1 Zero, 2 Replace, 5 Invert.
const RX3_DepthModeEntry RX3_DepthModeTable[6] = {{7, 0}, {3, 0}, {4, 0}, {7, 1}, {3, 1}, {7, 1}};

// A stencil operation changes only the bits in the write column. Row 14 flips bit 6 where depth
// passes: where the bit is set the compare succeeds and Zero clears it, where it is clear the
// compare fails and Replace writes 0x40. Rows 5 and 10 have write mask 0, so their Zero operation
// takes effect only when the clear column replaces that mask.
const RX3_StencilModeEntry RX3_StencilModeTable[20] = {
    // on cmp pass fail zfail  ref   read  write  clear
    {0, 7, 0, 0, 0, 0x00, 0xFF, 0xFF, 0},     // 0 stencil off
    {1, 7, 2, 0, 0, 0x00, 0x00, 0xFF, 0},     // 1
    {1, 7, 2, 0, 0, 0x01, 0xFF, 0xFF, 0},     // 2 lit geometry (bit 0)
    {1, 7, 2, 0, 0, 0x81, 0xFF, 0xFF, 0},     // 3
    {1, 2, 0, 0, 0, 0x01, 0x01, 0x00, 0},     // 4 test bit 0
    {1, 2, 1, 0, 0, 0x82, 0x82, 0x00, 0x02},  // 5
    {1, 7, 2, 0, 0, 0x00, 0x00, 0x02, 0},     // 6 clear the light mask (bit 1)
    {1, 7, 0, 0, 5, 0x03, 0x01, 0x02, 0},     // 7 toggle it where depth fails
    {1, 7, 2, 0, 0, 0x02, 0x00, 0x02, 0},     // 8 set it
    {1, 7, 2, 0, 0, 0x03, 0x00, 0x03, 0},     // 9
    {1, 2, 1, 0, 0, 0x03, 0x03, 0x00, 0x02},  // 10 lit and masked
    {1, 2, 0, 0, 0, 0x03, 0x03, 0x00, 0},     // 11
    {1, 7, 2, 0, 0, 0x40, 0x00, 0x40, 0},     // 12
    {1, 7, 2, 0, 0, 0x00, 0x00, 0x40, 0},     // 13
    {1, 2, 1, 2, 0, 0x40, 0x40, 0x40, 0},     // 14
    {1, 7, 2, 0, 0, 0x02, 0x00, 0x42, 0},     // 15
    {1, 7, 2, 0, 0, 0x03, 0x00, 0xFF, 0},     // 16
    {1, 7, 2, 2, 2, 0x03, 0x03, 0xFF, 0},     // 17
    {1, 7, 2, 0, 0, 0x08, 0x00, 0x08, 0},     // 18
    {1, 5, 0, 0, 0, 0x08, 0x08, 0x00, 0},     // 19
};

namespace {

// Sampler presets: filter code and address mode (U, V and W), with preset 13's sixth byte.
struct BuiltinSamplerPreset {
  // One address code serves U, V and W; sixth ends up in the descriptor's field named unused.
  u8 filter, address, sixth;
};
// The position is the preset number passed to BindTextureWithSampler and BindVertexTexture. Preset
// 13 equals preset 1 except for its last value, 3 instead of 6.
constexpr BuiltinSamplerPreset kBuiltinSamplerPresets[RX3_Renderer::kSamplerPresets] = {
    {1, 0, 6}, {4, 0, 6}, {6, 0, 6}, {2, 0, 6}, {1, 1, 6}, {4, 1, 6}, {6, 1, 6},
    {1, 4, 6}, {4, 4, 6}, {2, 4, 6}, {1, 2, 6}, {4, 2, 6}, {2, 2, 6}, {4, 0, 3}};

// The six solid textures in table colours (red low); slot 4 is the checkerboard instead.
struct BuiltinTexture {
  const char* name;
  u32 colour;
};
// Slots 2 and 3 share a name and differ only in alpha, 0 and 0xff. The normal-map entry 0x00ff8080
// is red 0x80, green 0x80, blue 0xff, a normal pointing straight out; RX3_SwapRedBlue turns it
// into 0x008080ff for the device.
constexpr BuiltinTexture kBuiltinTextureTable[RX3_Renderer::kBuiltinTextures] = {
    {"Internal/White", 0xffffffffu},     {"Internal/DefaultNM", 0x00ff8080u},
    {"Internal/SolidBlack", 0x00000000u}, {"Internal/SolidBlack", 0xff000000u},
    {"Internal/ObsoleteMat", 0xff00ffffu}, {"Internal/MissingLightmap", 0xffffffffu}};
constexpr u32 kObsoleteSlot = 4;
constexpr u32 kMagenta = 0xffff00ffu;  // table colours
// Swapping red and blue turns yellow into 0xffffff00, while magenta, with equal red and blue,
// stays the same.
constexpr u32 kYellow = 0xff00ffffu;

// These codes must remain constants that fit in a byte: the layout table in
// CreateVertexDeclarations stores them in u8 fields through braces, where a narrowing conversion
// compiles only for a constant that fits.
constexpr u32 kCoreDeclarationFloat2 = 2, kCoreDeclarationFloat3 = 3, kCoreDeclarationFloat4 = 4,
              kCoreDeclarationUByte4N = 6;
constexpr u32 kCoreUsagePosition = 1, kCoreUsageTexCoord = 6, kCoreUsageColour = 11;

// Four vertices per quad give 4000 vertices and a highest index of 3999. The 16-bit indices would
// allow at most 16384 quads; beyond that the vertex base would wrap.
constexpr u32 kSpriteQuads = 1000;

}  // namespace

RX3_Texture* RX3_CreateSolidTexture(u32 width, u32 height, u32 flags, u32 kind, u32 colour, u32 mips) {
  auto* texture = new RX3_Texture();
  // The no-loader-release flag goes with the direct Release call in ReleaseBuiltinTextures; the
  // caller's own flags are kept beside it.
  texture->SetFlags(flags | RX3_kTexNoLoaderRelease | RX3_kTexStatic);
  // Width and height are cut to 16 bits, kind and mip count to 8, so larger arguments would
  // silently wrap.
  texture->SetSize(static_cast<u16>(width), static_cast<u16>(height));
  texture->SetDimensionKind(static_cast<u8>(kind));
  texture->SetMaxLevelCount(static_cast<u8>(mips));
  texture->SetFormat(0);
  // The image is created only once size, kind, level count and format are set, as these describe
  // what it has to hold.
  texture->CreateSourceImage(0);
  const RX3_SourceImage* image = texture->GetSourceImage();
  // Without a source image the texture is still returned, just unfilled, so a caller that writes
  // pixels must test for level data, as the checkerboard code does.
  if (image && image->levels) {
    for (u32 face = 0; face < image->faceCount; ++face) {
      for (u32 level = 0; level < image->levelCount; ++level) {
        const RX3_LevelEntry* entry = image->Entry(face, level);
        if (!entry->data) continue;
        const u32 pixels = static_cast<u32>(entry->width) * entry->height;
        // Pixels are four bytes each and tightly packed: a 2 x 2 level has 4 pixels and takes 16
        // bytes. memcpy writes the colour word without asking anything of the pointer's alignment.
        for (u32 p = 0; p < pixels; ++p) std::memcpy(entry->data + p * 4, &colour, 4);
      }
    }
  }
  // The caller takes over the texture and has to call UploadSourceData itself, after any further
  // change to the pixels.
  return texture;
}

// ---- creation and release ----

bool RX3_Renderer::CreateBuiltinTextures() {
  for (u32 slot = 0; slot < kBuiltinTextures; ++slot) {
    // Filled slots are skipped, so a repeated call creates only what is lacking, and a call after
    // ReleaseBuiltinTextures rebuilds the whole set.
    if (slot == kObsoleteSlot || m_BuiltinTextures[slot]) continue;  // the obsolete-material colour is unused
    m_BuiltinTextures[slot] =
        RX3_CreateSolidTexture(2, 2, 0, RX3_kDimPlain, RX3_SwapRedBlue(kBuiltinTextureTable[slot].colour), 1);
    m_BuiltinTextures[slot]->UploadSourceData();
  }
  if (!m_BuiltinTextures[kObsoleteSlot]) {
    // Marks objects with an obsolete material: magenta on the diagonal, yellow off it.
    RX3_Texture* board = RX3_CreateSolidTexture(2, 2, 0, RX3_kDimPlain, RX3_SwapRedBlue(kMagenta), 1);
    if (u8* pixels = board->GetLevelData(0, 0)) {
      const u32 yellow = RX3_SwapRedBlue(kYellow);
      // In a 2 x 2 image, pixel (x, y) starts at byte 4 * (2y + x), so the two pixels off the
      // diagonal are at 4 and 8. They must be written before the upload below.
      std::memcpy(pixels + 4, &yellow, 4);  // (1, 0)
      std::memcpy(pixels + 8, &yellow, 4);  // (0, 1)
    }
    board->UploadSourceData();
    m_BuiltinTextures[kObsoleteSlot] = board;
  }
  return true;
}

void RX3_Renderer::ReleaseBuiltinTextures() {
  // The target binding is dropped first, so that the back-buffer targets and the pooled targets
  // are not released while still bound on the device.
  if (m_Device) m_Device->BindTargetSet(nullptr, 0);
  ReleaseBackBufferTargets();
  if (m_Pool) m_Pool->Flush();
  // The built-in textures are registered nowhere and not the loader's: released directly.
  for (RX3_Texture*& texture : m_BuiltinTextures) {
    // The loop variable is a reference to the array slot, so clearing it empties the slot and lets
    // CreateBuiltinTextures fill it again.
    if (texture) texture->Release(false);
    texture = nullptr;
  }
}

bool RX3_Renderer::CreateGlobalGeometry() {
  static const u32 kColours[3] = {0xffffffffu, 0x80808080u, 0xff000000u};
  static const char* const kNames[3] = {"Internal/globalGeomWhiteVtxColor", "Internal/globalGeomGreyVtxColor",
                                        "Internal/globalGeomBlackVtxColor"};
  // Chunks 0 to 2 each hold a single 4-byte vertex colour: white, grey (with alpha 0x80 too) and
  // black.
  for (u32 i = 0; i < 3; ++i) {
    if (m_GlobalChunks[i]) continue;
    RX3_GeometryChunk* chunk = RX3_DynamicBuffer::CreateStaticChunk(4, kNames[i], false);
    // Bit 0 makes SetGeometryStreams bind the chunk with stride 0, so each vertex reads the same
    // colour. With a normal stride, the second vertex would already read past the 4 bytes.
    chunk->flags |= 1;
    if (void* data = RX3_DynamicBuffer::LockChunkStatic(chunk)) {
      std::memcpy(data, &kColours[i], 4);
      RX3_DynamicBuffer::UnlockChunk(chunk);
    }
    m_GlobalChunks[i] = chunk;
  }
  if (!m_GlobalChunks[3]) {
    RX3_GeometryChunk* chunk =
        RX3_DynamicBuffer::CreateStaticChunk(kSpriteQuads * 16, "Internal/globalGeomSpriteExtrusion", false);
    if (auto* corners = static_cast<s16*>(RX3_DynamicBuffer::LockChunkStatic(chunk))) {
      // The corners run around the quad: (-1, -1), (1, -1), (1, 1), (-1, 1). The index pattern
      // below depends on this order, since its two triangles share the diagonal from corner 0 to
      // corner 2.
      static const s16 kCorner[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
      for (u32 q = 0; q < kSpriteQuads; ++q) std::memcpy(corners + q * 8, kCorner, sizeof(kCorner));
      RX3_DynamicBuffer::UnlockChunk(chunk);
    }
    m_GlobalChunks[3] = chunk;
  }
  if (!m_SpriteIndices) {
    m_SpriteIndices = RX3_IndexChunk::Create(kSpriteQuads * 6, 2, 0, false);
    void* data = nullptr;
    if (RX3_IndexChunk::Lock(m_SpriteIndices, &data)) {
      auto* indices = static_cast<u16*>(data);
      for (u32 q = 0; q < kSpriteQuads; ++q) {
        // Quad 1 has base 4 and gets the indices 4, 5, 6, 4, 6, 7; the last quad has base 3996 and
        // ends at 3999.
        const u16 base = static_cast<u16>(4 * q);
        const u16 quad[6] = {base, static_cast<u16>(base + 1), static_cast<u16>(base + 2),
                             base, static_cast<u16>(base + 2), static_cast<u16>(base + 3)};
        std::memcpy(indices + q * 6, quad, sizeof(quad));
      }
      RX3_IndexChunk::Unlock(m_SpriteIndices);
    }
  }
  return true;
}

void RX3_Renderer::FreeGlobalGeometry() {
  for (RX3_GeometryChunk*& chunk : m_GlobalChunks) {
    RX3_DynamicBuffer::FreeStaticChunk(chunk);
    // Cleared slots are what CreateGlobalGeometry looks for, so the geometry can be created again
    // after this.
    chunk = nullptr;
  }
  RX3_IndexChunk::Free(m_SpriteIndices);
  m_SpriteIndices = nullptr;
}

bool RX3_Renderer::CreateVertexDeclarations() {
  struct Element {
    u8 offset, type, usage;
  };
  struct Layout {
    Element elements[3];
    u32 count, stride;
  };
  // Each stride is the sum of the element sizes: the first layout is 12 + 4 + 8 = 24 bytes, the
  // last 16 + 8 = 24. The empty braces only pad the array; count keeps them out of the
  // declaration.
  static const Layout kLayouts[kVertexDeclarations] = {
      {{{0, kCoreDeclarationFloat3, kCoreUsagePosition},
        {12, kCoreDeclarationUByte4N, kCoreUsageColour},
        {16, kCoreDeclarationFloat2, kCoreUsageTexCoord}},
       3, 24},
      {{{0, kCoreDeclarationFloat3, kCoreUsagePosition}, {12, kCoreDeclarationUByte4N, kCoreUsageColour}, {}}, 2, 16},
      {{{0, kCoreDeclarationFloat3, kCoreUsagePosition}, {}, {}}, 1, 12},
      {{{0, kCoreDeclarationFloat3, kCoreUsagePosition}, {12, kCoreDeclarationFloat2, kCoreUsageTexCoord}, {}}, 2, 20},
      {{{0, kCoreDeclarationFloat4, kCoreUsagePosition}, {16, kCoreDeclarationFloat2, kCoreUsageTexCoord}, {}}, 2, 24},
  };
  for (u32 i = 0; i < kVertexDeclarations; ++i) {
    if (m_Declarations[i]) continue;
    auto* declaration = new GRD_VertexDeclaration();
    const Layout& layout = kLayouts[i];
    for (u32 e = 0; e < layout.count; ++e) {
      // Declaration 3 reads its coordinates as texture coordinate 1.
      const u32 index = (i == 3 && layout.elements[e].usage == kCoreUsageTexCoord) ? 1 : 0;
      declaration->Append(
          GRD_VertexElement::Set(0, layout.elements[e].offset, layout.elements[e].type, layout.elements[e].usage, index));
    }
    // The stride and the elements have to be in place before Build is called.
    declaration->m_Stride = layout.stride;
    declaration->Build();
    m_Declarations[i] = declaration;
  }
  return true;
}

void RX3_Renderer::DeleteVertexDeclarations() {
  for (GRD_VertexDeclaration*& declaration : m_Declarations) {
    // The renderer made these with new and deletes them itself, unlike the sampler and state
    // presets, which come from the device's state cache and are given back with Release. Deleting
    // a null entry does nothing.
    delete declaration;
    declaration = nullptr;
  }
}

bool RX3_Renderer::CreateSamplerPresets() {
  // The states come from the device's cache, so without a device nothing can be created; this is
  // the only case that returns false.
  if (!m_Device) return false;
  for (u32 i = 0; i < kSamplerPresets; ++i) {
    if (m_SamplerPresets[i]) continue;
    GRD_SamplerDesc desc;
    desc.Init();
    desc.filter = kBuiltinSamplerPresets[i].filter;
    desc.addressU = desc.addressV = desc.addressW = kBuiltinSamplerPresets[i].address;
    desc.unused = kBuiltinSamplerPresets[i].sixth;
    m_SamplerPresets[i] = m_Device->GetStateCache().GetSamplerState(desc);
  }
  return true;
}

void RX3_Renderer::ReleaseSamplerPresets() {
  for (GRD_SamplerState*& state : m_SamplerPresets) {
    // Give this reference back while the pointer is still held; the cleared slot then lets
    // CreateSamplerPresets ask the cache again.
    if (state) state->Release();
    state = nullptr;
  }
}

bool RX3_Renderer::CreateStatePresets() {
  if (!m_Device) return false;
  GRD_StateCache& cache = m_Device->GetStateCache();
  for (u32 i = 0; i < kBlendPresets; ++i) {
    if (m_BlendPresets[i]) continue;
    const RX3_BlendPresetEntry& entry = RX3_BlendPresetTable[i];
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetBlendEnable(entry.enable != 0);
    desc.SetColorBlend(entry.colourOp, entry.colourSource, entry.colourDestination, entry.fogClass);
    // Only presets with their own alpha equation come here; the others keep what Init and
    // SetColorBlend set up.
    if (entry.separateAlpha) desc.SetAlphaBlend(entry.alphaOp, entry.alphaSource, entry.alphaDestination);
    desc.SetWriteMask(entry.writeMask);
    m_BlendPresets[i] = cache.GetBlendState(desc);
  }
  // Read once, when the presets are made. Changing m_StencilClearOnPass later has no effect on
  // existing presets until ReleaseStatePresets and this method have run again.
  const bool clearsOnPass = m_StencilClearOnPass || m_Device->IsFeatureBit3();
  for (u32 d = 0; d < kDepthModes; ++d) {
    for (u32 s = 0; s < kStencilModes; ++s) {
      // One state per pair of depth and stencil mode, 6 x 20 = 120, so a draw only picks a ready
      // one.
      if (m_DepthStencilPresets[d][s]) continue;
      const RX3_DepthModeEntry& depth = RX3_DepthModeTable[d];
      const RX3_StencilModeEntry& stencil = RX3_StencilModeTable[s];
      GRD_DepthStencilDesc desc;
      desc.Init(true, depth.write != 0);
      desc.SetDepthCompare(depth.compare);
      if (stencil.enable) {
        // The three operations sit in four-bit steps from bit 16: pass, fail, depth fail. Mode 14
        // (pass 1, fail 2) adds 0x00210004, mode 7 (depth fail 5) adds 0x05000004. They are
        // combined with OR, which relies on Init leaving these bits zero.
        desc.word |= 0x4u | (u32(stencil.pass) << 16) | (u32(stencil.fail) << 20) | (u32(stencil.depthFail) << 24);
        desc.stencilCompare = stencil.compare;
        desc.reference = stencil.reference;
        desc.readMask = stencil.readMask;
        // A clear mask of 0 means the mode has none, and its normal write mask stays. For mode 10
        // on a clearing device the mask becomes 0x02, so pixels that pass lose bit 1 while bit 0
        // survives.
        desc.writeMask = clearsOnPass && stencil.clearWriteMask ? stencil.clearWriteMask : stencil.writeMask;
      }
      m_DepthStencilPresets[d][s] = cache.GetDepthStencilState(desc);
    }
  }
  return true;
}

// Both kinds of preset are given back and their slots cleared, after which GetStatePreset returns
// null until CreateStatePresets has run.
void RX3_Renderer::ReleaseStatePresets() {
  for (GRD_BlendState*& state : m_BlendPresets) {
    if (state) state->Release();
    state = nullptr;
  }
  for (auto& row : m_DepthStencilPresets) {
    for (GRD_DepthStencilState*& state : row) {
      if (state) state->Release();
      state = nullptr;
    }
  }
}

GRD_StateObject* RX3_Renderer::GetStatePreset(u32 index) const {
  if (index < kBlendPresets) return m_BlendPresets[index];
  if (index >= kStatePresets) return nullptr;
  // Undoes 43 + 20 x depth mode + stencil mode: index 71 leaves 28, which is depth mode 1 and
  // stencil mode 8. The pointer is handed out without adding a reference.
  const u32 depthStencil = index - kBlendPresets;
  return m_DepthStencilPresets[depthStencil / kStencilModes][depthStencil % kStencilModes];
}

void RX3_Renderer::LookUpGlobalDefines() {
  for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i)
    RX3_GlobalDefineMasks[i] = GRD_DefineMask(GRD_EffectID(GRD_EffectID::kGlobalOnly), RX3_GlobalDefineNames[i]);
  // Must follow the loop, since it combines masks that the loop has just stored.
  RX3_GeomDefinesMask = RX3_GlobalDefineMasks[RX3_kUseGeom0] | RX3_GlobalDefineMasks[RX3_kUseGeom1] |
                        RX3_GlobalDefineMasks[RX3_kUseGeom2];
}

// ---- cached device state ----

void RX3_Renderer::SetBlendPreset(u32 preset) {
  // With no device, an index out of range or an empty slot the call does nothing, and the blend
  // state set before stays in force.
  if (m_Device && preset < kBlendPresets && m_BlendPresets[preset]) m_Device->SetBlendState(m_BlendPresets[preset]);
}

void RX3_Renderer::SetBlendPresetWithFactor(u32 preset, f32 factor) {
  if (!m_Device || preset >= kBlendPresets || !m_BlendPresets[preset]) return;
  // Factor 1 gives 255.5, rounded to 256 and clamped to 255; factor 0.5 gives 127.75, rounded to
  // 128. Negative factors clamp to 0.
  const s32 rounded = RoundFloatToInt(factor * 255.5f);
  const u32 byte = rounded < 0 ? 0u : rounded > 255 ? 255u : static_cast<u32>(rounded);
  // The multiplication copies the byte into all four channels, 0x80 becoming 0x80808080. Preset 24
  // then blends source x factor + destination x (1 - factor).
  m_Device->SetBlendStateWithFactor(m_BlendPresets[preset], byte * 0x01010101u);
}

void RX3_Renderer::SetDepthStencilPreset(u32 depthMode, u32 stencilMode) {
  GRD_DepthStencilState* state = GetDepthStencilState(depthMode, stencilMode);
  // A pair without a preset leaves the current depth-stencil state in place.
  if (m_Device && state) m_Device->SetDepthStencilState(state);
}

void RX3_Renderer::ResetRasterStates(u32 blendPreset, u32 depthMode, u32 stencilMode) {
  if (m_Device) {
    // Mode 0 turns culling off, the same code SetCullMode uses when it is not enabled.
    m_Device->SetCullMode(0);
    m_Device->SetWireframe(false);
    m_Device->SetAlphaTest(false);
  }
  SetDepthStencilPreset(depthMode, stencilMode);
  SetBlendPreset(blendPreset);
}

void RX3_Renderer::SetCullMode(bool enabled, bool reversed) {
  if (!m_Device) return;
  if (!enabled) {
    m_Device->SetCullMode(0);
    return;
  }
  // Mirrored views turn the winding over. Device codes: 1 counter-clockwise, 2 clockwise.
  const bool mirrored = (m_FlagByte & kFlagMirroredView) != 0;
  // The two reversals cancel out: a mirrored view or a reversed request alone gives code 1, both
  // together or neither give code 2.
  m_Device->SetCullMode(mirrored != reversed ? 1 : 2);
}

void RX3_Renderer::SetFillWireframe(bool on) {
  if (m_Device) m_Device->SetWireframe(on);
}

void RX3_Renderer::SetAlphaTest(bool on) {
  if (m_Device) m_Device->SetAlphaTest(on);
}

// ---- textures ----

void RX3_Renderer::UnbindTextures(u32 first, u32 last) {
  if (!m_Device) return;
  // The range includes last. The limit of 16 also ends the loop when last is the largest u32,
  // where stage <= last would hold forever.
  for (u32 stage = first; stage <= last && stage < 16; ++stage) m_Device->SetTexture(stage, nullptr);
  // The four vertex stages are cleared only by a request for the full range 0 to 15;
  // UnbindTextures(0, 14) leaves them bound.
  if (first == 0 && last == 15)
    for (u32 stage = 0; stage < 4; ++stage) m_Device->SetVertexTexture(stage, nullptr);
}

void RX3_Renderer::BindTexture(u32 stage, RX3_Texture* texture) {
  if (!m_Device) return;
  // A texture that is null or has no device texture yet is replaced by the white one, and the
  // white texture's sampler is then used as well.
  if (!texture || !texture->GetDeviceTexture()) texture = GetWhiteTexture();
  // When even white is lacking, the stage keeps its previous binding; BindTextureWithSampler
  // clears the stage in that case.
  if (!texture) return;
  m_Device->SetTexture(stage, texture->GetDeviceTexture());
  GRD_SamplerState* sampler = texture->GetSamplerState();
  // The device is called only when the stage's sampler really changes.
  if (sampler && m_Device->GetStageSampler(stage) != sampler) m_Device->SetSamplerState(stage, sampler);
}

void RX3_Renderer::BindTextureWithSampler(u32 stage, RX3_Texture* texture, u32 preset) {
  if (!m_Device) return;
  if (!texture || !texture->GetDeviceTexture()) texture = GetWhiteTexture();
  m_Device->SetTexture(stage, texture ? texture->GetDeviceTexture() : nullptr);
  // The sampler comes from the preset here, not from the texture, so it stays the same when white
  // stands in.
  GRD_SamplerState* sampler = GetSamplerPreset(preset);
  if (sampler && m_Device->GetStageSampler(stage) != sampler) m_Device->SetSamplerState(stage, sampler);
}

void RX3_Renderer::BindDeviceTexture(u32 stage, RX3_Texture* texture) {
  // No white fallback: null clears the stage. The stage's sampler is left as it was.
  if (m_Device) m_Device->SetTexture(stage, texture ? texture->GetDeviceTexture() : nullptr);
}

void RX3_Renderer::BindVertexTexture(u32 vertexStage, RX3_Texture* texture, u32 preset) {
  if (!m_Device || vertexStage >= 4) return;
  GRD_Texture* deviceTexture = texture ? texture->GetDeviceTexture() : nullptr;
  m_Device->SetVertexTexture(vertexStage, deviceTexture);
  // An unbound vertex stage needs no sampler, so the old one is left alone.
  if (!deviceTexture) return;
  if (GRD_SamplerState* sampler = GetSamplerPreset(preset)) m_Device->SetVertexSamplerState(vertexStage, sampler);
}

// ---- geometry and draws ----

void RX3_Renderer::SetGeometryStreams(const RX3_VertexFormat* format, const RX3_RangeList* list,
                                      RX3_GeometryChunk* const* chunks, u32 streamCount) {
  // Stored even without a device, and only as a pointer: DrawPrimitiveGroup reads it later, so the
  // list must outlive the draws. A null list makes those draws do nothing.
  m_BoundRangeList = list;
  if (!m_Device) return;
  if (format)
    if (GRD_VertexDeclaration* declaration =
            format->GetDeclaration(m_CurrentPass ? m_CurrentPass->GetDeclarationVariant() : 0))
      m_Device->SetVertexDeclaration(declaration->Declaration(), format->GetFlags());
  if (list) {
    const u32 passMask = m_CurrentPass ? m_CurrentPass->GetPassMask() : 0;
    RX3_IndexChunk* indices = list->GetChunk(0);
    // Passes with either bit of 0x22 use the second index chunk if the list has one; otherwise
    // they fall back to the first.
    if ((passMask & 0x22) && list->GetChunk(1)) indices = list->GetChunk(1);
    m_Device->SetIndices(indices ? indices->buffer : nullptr);
  }
  s32 instanceStream = -1;
  for (u32 stream = 0; chunks && stream < streamCount && stream < 4; ++stream) {
    RX3_GeometryChunk* chunk = chunks[stream];
    // A chunk with an instance count is held back for the instancing setup below instead of being
    // bound as a normal stream. If several have one, the last is used.
    if (chunk && chunk->instanceCount >= 1) {
      instanceStream = static_cast<s32>(stream);
      continue;
    }
    // Stride 0 repeats one element for the whole draw, which is how the global colour chunks work.
    // Without a format there is no stride to ask for, so 0 is used too.
    const u32 stride = !format || (chunk && (chunk->flags & 1)) ? 0 : format->GetStride(stream);
    m_Device->SetStreamSource(stream, chunk ? chunk->buffer : nullptr, stride, chunk ? chunk->offset : 0);
  }
  if (instanceStream >= 0) {
    const RX3_GeometryChunk* chunk = chunks[instanceStream];
    GRD_Instancing& instancing = m_Device->GetInstancing();
    // The description must be complete before StartInstancing is called.
    instancing.count = chunk->instanceCount;
    instancing.stream = static_cast<u32>(instanceStream);
    instancing.stride = format ? format->GetStride(static_cast<u32>(instanceStream)) : 0;
    instancing.offset = chunk->offset;
    instancing.buffer = chunk->buffer;
    m_Device->StartInstancing();
    m_InstancingActive = true;
    m_ObjectDefines |= RX3_GlobalDefineMasks[RX3_kUseInstancing];
  } else if (m_InstancingActive) {
    // Ends instancing only if an earlier call started it, so ordinary draws in a row cost nothing
    // here.
    m_Device->EndInstancing();
    m_InstancingActive = false;
  }
  const u32 flags = format ? format->GetFlags() : 0;
  // Either bit of the pair is enough. This method only adds bits to m_ObjectDefines; removing them
  // for the next object is up to other code.
  if (flags & 0x1008) m_ObjectDefines |= RX3_GlobalDefineMasks[RX3_kUseRli1];
  if (flags & 0xA000) m_ObjectDefines |= RX3_GlobalDefineMasks[RX3_kUseRli2];
}

void RX3_Renderer::DrawPrimitiveGroup(u32 index) {
  const RX3_RangeList* list = m_BoundRangeList;
  // The index refers to the list bound by the last SetGeometryStreams call; an index past its
  // ranges is ignored.
  if (!m_Device || !list || index >= list->GetRangeCount()) return;
  const RX3_DrawRange& range = list->GetRange(index);
  // A range too short for one triangle draws nothing (a strip of fewer than three indices
  // would otherwise pass a wrapped primitive count).
  switch (list->GetKind()) {
    case RX3_RangeList::kTriangleList:
      // The division drops leftover vertices: a count of 7 draws two triangles.
      if (range.count >= 3) m_Device->DrawPrimitive(0, range.start, range.count / 3);
      break;
    case RX3_RangeList::kIndexedList:
      if (range.count >= 3)
        m_Device->DrawIndexedPrimitive(0, 0, 0, list->GetVertexCount(), range.start, range.count / 3);
      break;
    default:
      // Any other kind is drawn as a strip, where each index after the second adds a triangle: 5
      // indices draw 3.
      if (range.count >= 3)
        m_Device->DrawIndexedPrimitive(4, 0, 0, list->GetVertexCount(), range.start, range.count - 2);
      break;
  }
}

void RX3_Renderer::DrawQuadWithShaderVariant(const RX3_Rect& rect, bool restore, bool testEnvLightIntensity,
                                             bool excludeLightmapped) {
  if (!m_Device) return;
  // Depth mode 0 lets each pixel pass without writing depth, and stencil mode 8 sets bit 1 (0x02),
  // leaving the other stencil bits alone.
  SetDepthStencilPreset(0, 8);
  GRD_DefineMask vertexDefines;
  // The vertex mask starts empty, the pixel mask with the stencil target's defines; the optional
  // tests below go into both, and the variant is bound only when both are complete.
  GRD_DefineMask pixelDefines = GetStencilTargetDefines();
  if (testEnvLightIntensity) {
    if (m_LightParamTarget) BindDeviceTexture(13, m_LightParamTarget);
    vertexDefines |= m_CoreDefines[1];
    pixelDefines |= m_CoreDefines[1];
  }
  if (excludeLightmapped) {
    vertexDefines |= m_CoreDefines[2];
    pixelDefines |= m_CoreDefines[2];
  }
  m_Device->BindShaderVariant(m_UtilsEffect, m_CoreTechniques[3], vertexDefines, pixelDefines);
  // Preset 20 writes no colour, so the quad leaves nothing behind but the stencil mark.
  SetBlendPreset(20);
  RX3_DrawRectQuad(rect);
  // Restores opaque blending and stencil off, not the states found on entry. The shader and the
  // texture on stage 13 stay bound. Without restore, the marking states remain set for whatever is
  // drawn next.
  if (restore) {
    SetBlendPreset(0);
    SetDepthStencilPreset(0, 0);
  }
}
