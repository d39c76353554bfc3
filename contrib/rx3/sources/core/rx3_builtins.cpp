// The renderer's built-in resources (solid textures, global geometry, vertex declarations,
// sampler presets, the core/utils.fx techniques and the global defines), the shared blend
// and depth-stencil presets, and the renderer's cached device-state helpers.
#include "contrib/rx3/sources/core/rx3_builtins.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/pipeline/rx3_pass.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_vertexdecl.h"

const char* const RX3_GlobalDefineNames[RX3_kGlobalDefineCount] = {
    "USE_INSTANCING", "USE_INSTANCING_COLOR2", "USE_RLI1",     "USE_RLI2",
    "USE_GEOM0",      "USE_GEOM1",             "USE_GEOM2",    "USE_SUN",
    "USE_SUN_SHADOW", "USE_SHADOW_FORWARD",    "MSAA2X",       "SUN_SHADOW_2_VIEWPORTS",
    "SUN_SHADOW_3_VIEWPORTS", "USE_VSM",       "SOFT_PCF",     "ENABLE_CASCADED_VIEWPORT_FADE",
    "USE_FOG",        "USE_SMOG",              "BOX_ENV0",     "BOX_ENV1",
    "USE_COMPRESSED_POS", "USE_PLANAR1",       "USE_PLANAR2",  "USE_RGB10A2",
    "USE_SH",         "USE_LIGHTMAP",          "USE_RNM"};
GRD_DefineMask RX3_GlobalDefineMasks[RX3_kGlobalDefineCount];
GRD_DefineMask RX3_GeomDefinesMask;

// Blend factor codes of GRD_BlendDesc: colour 0 zero, 1 one, 4 source alpha, 5 inverse
// source alpha, 7 inverse destination colour; alpha 0 zero.
//
// Entries the renderer's passes do not use yet are placeholders: "no blending, all
// channels" (described = 0). The full table replaces them; the layout stays.
namespace {
constexpr u16 kAllChannels = 0xFFFF;
constexpr u16 kColourOnly = 0x7777;  // red, green and blue of each of the four targets
constexpr RX3_BlendPresetEntry kOpaque = {0, 0, 1, 0, 0, 0, 0, 0, kAllChannels, 1};
constexpr RX3_BlendPresetEntry kPlaceholderBlend = {0, 0, 1, 0, 0, 0, 0, 0, kAllChannels, 0};
constexpr RX3_StencilModeEntry kStencilOff = {0, 7, 0, 0, 0, 0, 0xFF, 0xFF, 0, 1};
constexpr RX3_StencilModeEntry kPlaceholderStencil = {0, 7, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
// Stencil operation codes: 0 keep, 1 zero, 2 replace, 5 invert; compare 2 equal, 7 always.
}  // namespace

const RX3_BlendPresetEntry RX3_BlendPresetTable[43] = {
    kOpaque,                                      // 0 no blending, all channels
    {1, 0, 4, 5, 0, 0, 0, 0, kAllChannels, 1},    // 1 source alpha / inverse source alpha
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,
    {1, 0, 1, 1, 0, 0, 0, 0, kAllChannels, 1},    // 5 one / one
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,  // 6-9
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,  // 10-13
    kPlaceholderBlend, kPlaceholderBlend,                                        // 14-15
    {1, 0, 7, 1, 0, 0, 0, 0, kAllChannels, 1},    // 16 inverse destination colour / one
    kPlaceholderBlend,
    {1, 0, 4, 5, 1, 0, 0, 0, kAllChannels, 1},    // 18 alpha blend, destination alpha zeroed
    kPlaceholderBlend,
    {0, 0, 1, 0, 0, 0, 0, 0, 0, 1},               // 20 no colour writes
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,  // 21-24
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,  // 25-28
    {1, 0, 4, 5, 0, 0, 0, 0, kColourOnly, 1},     // 29 alpha blend, colour channels only
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,  // 30-33
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,  // 34-37
    kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend, kPlaceholderBlend,  // 38-41
    {1, 0, 5, 4, 0, 0, 0, 0, kColourOnly, 1},     // 42 inverse source alpha / source alpha, colour only
};

// Stencil modes not described yet are placeholders: stencil off (described = 0); each
// keeps the depth mode of its row.
const RX3_StencilModeEntry RX3_StencilModeTable[20] = {
    kStencilOff,                                 // 0 off
    kPlaceholderStencil,
    {1, 7, 2, 0, 0, 1, 0xFF, 0xFF, 0, 1},        // 2 always, replace with 1
    {1, 7, 2, 0, 0, 0x81, 0xFF, 0xFF, 0, 1},     // 3 always, replace with 0x81
    kPlaceholderStencil,
    {1, 2, 1, 0, 0, 0x82, 0x82, 2, 1, 1},        // 5 equal 0x82, passing pixels zeroed
    {1, 7, 2, 0, 0, 0, 0xFF, 2, 0, 1},           // 6 always, replace with 0 under mask 2
    {1, 7, 0, 0, 5, 3, 1, 2, 0, 1},              // 7 always, depth-fail inverts
    kPlaceholderStencil,
    {1, 7, 2, 0, 0, 3, 0xFF, 3, 0, 1},           // 9 always, replace with 3
    {1, 2, 1, 0, 0, 3, 3, 2, 1, 1},              // 10 equal 3, passing pixels zeroed
    {1, 2, 0, 0, 0, 3, 3, 0, 0, 1},              // 11 equal 3, no write
    kPlaceholderStencil, kPlaceholderStencil, kPlaceholderStencil, kPlaceholderStencil,  // 12-15
    kPlaceholderStencil, kPlaceholderStencil, kPlaceholderStencil, kPlaceholderStencil,  // 16-19
};

namespace {

// Depth modes: test, write, compare (GRD codes: 3 less-or-equal, 4 greater, 7 always).
struct BuiltinDepthMode {
  u8 test, write, compare;
};
constexpr BuiltinDepthMode kBuiltinDepthModes[RX3_Renderer::kDepthModes] = {
    {0, 0, 7}, {1, 0, 3}, {1, 0, 4}, {1, 1, 7}, {1, 1, 3}, {1, 1, 7}};

// Sampler presets: filter code and address mode (U, V and W), with preset 13's sixth byte.
struct BuiltinSamplerPreset {
  u8 filter, address, sixth;
};
constexpr BuiltinSamplerPreset kBuiltinSamplerPresets[RX3_Renderer::kSamplerPresets] = {
    {1, 0, 6}, {4, 0, 6}, {6, 0, 6}, {2, 0, 6}, {1, 1, 6}, {4, 1, 6}, {6, 1, 6},
    {1, 4, 6}, {4, 4, 6}, {2, 4, 6}, {1, 2, 6}, {4, 2, 6}, {2, 2, 6}, {4, 0, 3}};

// The six solid textures in table colours (red low); slot 4 is the checkerboard instead.
struct BuiltinTexture {
  const char* name;
  u32 colour;
};
constexpr BuiltinTexture kBuiltinTextureTable[RX3_Renderer::kBuiltinTextures] = {
    {"Internal/White", 0xffffffffu},     {"Internal/DefaultNM", 0x00ff8080u},
    {"Internal/SolidBlack", 0x00000000u}, {"Internal/SolidBlack", 0xff000000u},
    {"Internal/ObsoleteMat", 0xff00ffffu}, {"Internal/MissingLightmap", 0xffffffffu}};
constexpr u32 kObsoleteSlot = 4;
constexpr u32 kMagenta = 0xffff00ffu;  // table colours
constexpr u32 kYellow = 0xff00ffffu;

constexpr u32 kCoreDeclarationFloat2 = 2, kCoreDeclarationFloat3 = 3, kCoreDeclarationFloat4 = 4,
              kCoreDeclarationUByte4N = 6;
constexpr u32 kCoreUsagePosition = 1, kCoreUsageTexCoord = 6, kCoreUsageColour = 11;

constexpr u32 kSpriteQuads = 1000;
const char* const kCoreTechniqueNames[RX3_Renderer::kCoreTechniques] = {
    "tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil", "tech_GeomStencil",
    "tech_LinearizeZBuffer", "tech_CopyW", "tech_MulAdd", "tech_ComputeNormal"};
const char* const kCoreDefineNames[RX3_Renderer::kCoreDefines] = {"USE_MRT1", "TEST_ENVLIGHT_INTENSITY",
                                                                  "EXCLUDE_LIGHTMAPPED_OBJECTS"};

}  // namespace

RX3_Texture* RX3_CreateSolidTexture(u32 width, u32 height, u32 flags, u32 kind, u32 colour, u32 mips) {
  auto* texture = new RX3_Texture();
  texture->SetFlags(flags | RX3_kTexNoLoaderRelease | RX3_kTexStatic);
  texture->SetSize(static_cast<u16>(width), static_cast<u16>(height));
  texture->SetDimensionKind(static_cast<u8>(kind));
  texture->SetMaxLevelCount(static_cast<u8>(mips));
  texture->SetFormat(0);
  texture->CreateSourceImage(0);
  const RX3_SourceImage* image = texture->GetSourceImage();
  if (image && image->levels) {
    for (u32 face = 0; face < image->faceCount; ++face) {
      for (u32 level = 0; level < image->levelCount; ++level) {
        const RX3_LevelEntry* entry = image->Entry(face, level);
        if (!entry->data) continue;
        const u32 pixels = static_cast<u32>(entry->width) * entry->height;
        for (u32 p = 0; p < pixels; ++p) std::memcpy(entry->data + p * 4, &colour, 4);
      }
    }
  }
  return texture;
}

// ---- creation and release ----

bool RX3_Renderer::CreateBuiltinTextures() {
  for (u32 slot = 0; slot < kBuiltinTextures; ++slot) {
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
      std::memcpy(pixels + 4, &yellow, 4);  // (1, 0)
      std::memcpy(pixels + 8, &yellow, 4);  // (0, 1)
    }
    board->UploadSourceData();
    m_BuiltinTextures[kObsoleteSlot] = board;
  }
  return true;
}

void RX3_Renderer::ReleaseBuiltinTextures() {
  if (m_Device) m_Device->BindTargetSet(nullptr, 0);
  ReleaseBackBufferTargets();
  if (m_Pool) m_Pool->Flush();
  // The built-in textures are registered nowhere and not the loader's: released directly.
  for (RX3_Texture*& texture : m_BuiltinTextures) {
    if (texture) texture->Release(false);
    texture = nullptr;
  }
}

bool RX3_Renderer::CreateGlobalGeometry() {
  static const u32 kColours[3] = {0xffffffffu, 0x80808080u, 0xff000000u};
  static const char* const kNames[3] = {"Internal/globalGeomWhiteVtxColor", "Internal/globalGeomGreyVtxColor",
                                        "Internal/globalGeomBlackVtxColor"};
  for (u32 i = 0; i < 3; ++i) {
    if (m_GlobalChunks[i]) continue;
    RX3_GeometryChunk* chunk = RX3_DynamicBuffer::CreateStaticChunk(4, kNames[i], false);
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
    declaration->m_Stride = layout.stride;
    declaration->Build();
    m_Declarations[i] = declaration;
  }
  return true;
}

void RX3_Renderer::DeleteVertexDeclarations() {
  for (GRD_VertexDeclaration*& declaration : m_Declarations) {
    delete declaration;
    declaration = nullptr;
  }
}

bool RX3_Renderer::CreateSamplerPresets() {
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
    desc.SetColorBlend(entry.colourOp, entry.colourSource, entry.colourDestination, 0);
    if (entry.separateAlpha) desc.SetAlphaBlend(entry.alphaOp, entry.alphaSource, entry.alphaDestination);
    desc.SetWriteMask(entry.writeMask);
    m_BlendPresets[i] = cache.GetBlendState(desc);
  }
  for (u32 d = 0; d < kDepthModes; ++d) {
    for (u32 s = 0; s < kStencilModes; ++s) {
      if (m_DepthStencilPresets[d][s]) continue;
      const BuiltinDepthMode& depth = kBuiltinDepthModes[d];
      const RX3_StencilModeEntry& stencil = RX3_StencilModeTable[s];
      GRD_DepthStencilDesc desc;
      desc.Init(depth.test != 0, depth.write != 0);
      if (depth.test) desc.SetDepthCompare(depth.compare);
      if (stencil.enable) {
        const bool writes = !stencil.clearOnPass || m_StencilClearOnPass;
        desc.word |= 0x4u | (u32(stencil.pass) << 16) | (u32(stencil.fail) << 20) | (u32(stencil.depthFail) << 24);
        desc.stencilCompare = stencil.compare;
        desc.reference = stencil.reference;
        desc.readMask = stencil.readMask;
        desc.writeMask = writes ? stencil.writeMask : 0;
      }
      m_DepthStencilPresets[d][s] = cache.GetDepthStencilState(desc);
    }
  }
  return true;
}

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

void RX3_Renderer::InitCoreTechniques() {
  const GRD_EffectID utils("core/utils.fx");
  m_UtilsEffect = utils;
  for (u32 i = 0; i < kCoreTechniques; ++i) m_CoreTechniques[i] = GRD_TechniqueID(utils, kCoreTechniqueNames[i]);
  m_CopyTechnique = m_CoreTechniques[0];
  for (u32 i = 0; i < kCoreDefines; ++i) m_CoreDefines[i] = GRD_DefineMask(utils, kCoreDefineNames[i]);
}

void RX3_Renderer::LookUpGlobalDefines() {
  for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i)
    RX3_GlobalDefineMasks[i] = GRD_DefineMask(GRD_EffectID(GRD_EffectID::kGlobalOnly), RX3_GlobalDefineNames[i]);
  RX3_GeomDefinesMask = RX3_GlobalDefineMasks[RX3_kUseGeom0] | RX3_GlobalDefineMasks[RX3_kUseGeom1] |
                        RX3_GlobalDefineMasks[RX3_kUseGeom2];
}

bool RX3_Renderer::CreateBasePass() {
  if (!m_BasePass) m_BasePass = new RX3_BasicPass();
  m_CurrentPass = m_BasePass;
  return true;
}

void RX3_Renderer::DeleteBasePass() {
  if (m_CurrentPass == m_BasePass) m_CurrentPass = nullptr;
  delete m_BasePass;
  m_BasePass = nullptr;
}

// ---- cached device state ----

void RX3_Renderer::SetBlendPreset(u32 preset) {
  if (m_Device && preset < kBlendPresets && m_BlendPresets[preset]) m_Device->SetBlendState(m_BlendPresets[preset]);
}

void RX3_Renderer::SetDepthStencilPreset(u32 depthMode, u32 stencilMode) {
  GRD_DepthStencilState* state = GetDepthStencilState(depthMode, stencilMode);
  if (m_Device && state) m_Device->SetDepthStencilState(state);
}

void RX3_Renderer::ResetRasterStates(u32 blendPreset, u32 depthMode, u32 stencilMode) {
  if (m_Device) {
    m_Device->SetCullMode(0);
    m_Device->SetWireframe(false);
    m_Device->SetAlphaTest(false);
  }
  SetDepthStencilPreset(depthMode, stencilMode);
  SetBlendPreset(blendPreset);
}

void RX3_Renderer::SetCulling(bool on, bool reversed) {
  if (!m_Device) return;
  if (!on) {
    m_Device->SetCullMode(0);
    return;
  }
  const bool mirrored = (m_FlagByte & kFlagMirroredView) != 0;
  m_Device->SetCullMode(mirrored != reversed ? 1 : 2);
}

void RX3_Renderer::SetWireframe(bool on) {
  if (m_Device) m_Device->SetWireframe(on);
}

void RX3_Renderer::SetAlphaTest(bool on) {
  if (m_Device) m_Device->SetAlphaTest(on);
}

void RX3_Renderer::UnbindTextures(u32 first, u32 last) {
  if (!m_Device) return;
  for (u32 stage = first; stage <= last && stage < 16; ++stage) m_Device->SetTexture(stage, nullptr);
}

void RX3_Renderer::BindTexture(u32 stage, RX3_Texture* texture) {
  if (!m_Device) return;
  if (!texture || !texture->GetDeviceTexture()) texture = GetWhiteTexture();
  if (!texture) return;
  if (GRD_SamplerState* sampler = texture->GetSamplerState()) m_Device->SetSamplerState(stage, sampler);
  m_Device->BindTexture(stage, texture->GetDeviceTexture());
}

void RX3_Renderer::BindTextureWithSampler(u32 stage, RX3_Texture* texture, u32 preset) {
  if (!m_Device) return;
  if (!texture || !texture->GetDeviceTexture()) texture = GetWhiteTexture();
  if (preset < kSamplerPresets && m_SamplerPresets[preset]) m_Device->SetSamplerState(stage, m_SamplerPresets[preset]);
  m_Device->BindTexture(stage, texture ? texture->GetDeviceTexture() : nullptr);
}

void RX3_Renderer::SetGeometryStreams(const RX3_VertexFormat* format, const RX3_RangeList* list,
                                      RX3_GeometryChunk* const* chunks, u32 streamCount) {
  m_BoundRangeList = list;
  if (!m_Device) return;
  const u32 variant = m_CurrentPass ? m_CurrentPass->GetDeclarationVariant() : 0;
  if (format)
    if (GRD_VertexDeclaration* declaration = format->GetDeclaration(variant))
      m_Device->SetVertexDeclaration(declaration->Declaration(), 0);
  if (list) {
    const u32 passMask = m_CurrentPass ? m_CurrentPass->GetPassMask() : 0;
    RX3_IndexChunk* indices = list->GetChunk(0);
    if ((passMask & 0x22) && list->GetChunk(1)) indices = list->GetChunk(1);
    m_Device->SetIndices(indices ? indices->buffer : nullptr);
  }
  for (u32 stream = 0; chunks && stream < streamCount && stream < 4; ++stream) {
    RX3_GeometryChunk* chunk = chunks[stream];
    m_Device->SetStreamSource(stream, chunk ? chunk->buffer : nullptr, format ? format->GetStride(stream) : 0,
                              chunk ? chunk->offset : 0);
  }
}

void RX3_Renderer::DrawPrimitiveGroup(u32 index) {
  const RX3_RangeList* list = m_BoundRangeList;
  if (!m_Device || !list || index >= list->GetRangeCount()) return;
  const RX3_DrawRange& range = list->GetRange(index);
  switch (list->GetKind()) {
    case RX3_RangeList::kTriangleList:
      m_Device->DrawPrimitive(0, range.start, range.count / 3);
      break;
    case RX3_RangeList::kIndexedList:
      m_Device->DrawIndexedPrimitive(0, 0, 0, list->GetVertexCount(), range.start, range.count / 3);
      break;
    default:
      if (range.count >= 3)
        m_Device->DrawIndexedPrimitive(4, 0, 0, list->GetVertexCount(), range.start, range.count - 2);
      break;
  }
}
