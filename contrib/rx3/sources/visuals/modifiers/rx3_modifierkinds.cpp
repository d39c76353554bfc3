// The modifier kind table and the per-frame matrix palette store.
#include <cstring>

#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_renderelement.h"

namespace {

// A kind the renderer cannot read: its factory makes nothing.
class ModKindPlaceholder final : public RX3_GeometryModifier {
 public:
  u32 GetKind() const override { return 5; }
};

struct ModKindEntry {
  const char* name;
  RX3_GeometryModifier* factory;
};

constexpr const char* kModKindNames[RX3_kModifierKindCount] = {
    "Sinus", "Gpu Morph", "Skin", "Morphing", "Recompute Normals", "", "FFD", nullptr, "Vertices", "Vertex Gizmos",
    "Fur"};

ModKindEntry g_ModKinds[RX3_kModifierKindCount] = {};
bool g_ModKindsBuilt = false;
RX3_MatrixPaletteTexture* g_ModPalette = nullptr;

}  // namespace

void RX3_InitModifierKinds() {
  if (g_ModKindsBuilt) return;
  for (u32 i = 0; i < RX3_kModifierKindCount; ++i) {
    g_ModKinds[i].name = kModKindNames[i];
    // The factories of the implemented kinds are empty modifiers of the kind; their
    // CreateFromStream makes the real ones.
    if (i == 7) g_ModKinds[i].factory = nullptr;
    else if (i == RX3_GpuMorphModifier::kKind) g_ModKinds[i].factory = new RX3_GpuMorphModifier();
    else if (i == RX3_SkinModifier::kKind) g_ModKinds[i].factory = new RX3_SkinModifier();
    else if (i == RX3_MorphModifier::kKind) g_ModKinds[i].factory = new RX3_MorphModifier();
    else g_ModKinds[i].factory = new ModKindPlaceholder();
  }
  g_ModKindsBuilt = true;
}

void RX3_ReleaseModifierKinds() {
  if (!g_ModKindsBuilt) return;
  for (ModKindEntry& entry : g_ModKinds) {
    if (entry.factory) entry.factory->Release();
    entry = {};
  }
  g_ModKindsBuilt = false;
}

const char* RX3_GetModifierKindName(u32 kind) {
  return g_ModKindsBuilt && kind < RX3_kModifierKindCount ? g_ModKinds[kind].name : nullptr;
}

bool RX3_IsModifierKindImplemented(u32 kind) {
  return kind == RX3_GpuMorphModifier::kKind || kind == RX3_SkinModifier::kKind || kind == RX3_MorphModifier::kKind;
}

RX3_GeometryModifier* RX3_CreateModifier(StreamReader& reader, const DataFileHeader&, u32 kind) {
  if (!g_ModKindsBuilt || kind >= RX3_kModifierKindCount || !g_ModKinds[kind].factory) return nullptr;
  switch (kind) {
    case RX3_GpuMorphModifier::kKind:
      return RX3_GpuMorphModifier::CreateFromStream(reader);
    case RX3_SkinModifier::kKind:
      return RX3_SkinModifier::CreateFromStream(reader);
    case RX3_MorphModifier::kKind:
      return RX3_MorphModifier::CreateFromStream(reader);
    default:
      return nullptr;
  }
}

// ---- palette store ----

void RX3_PaletteRecord::ApplyToElement(GRD_RenderElement* element) const {
  if (!element) return;
  if (texture) element->SetVertexTextureInput(texture, sampler);
  if (element->vertexConstantCount < 1) return;
  f32* constants = element->VertexConstants();
  constants[0] = texelWidth;
  constants[1] = v;
  constants[2] = u;
  constants[3] = 0.0f;
}

RX3_MatrixPaletteTexture::RX3_MatrixPaletteTexture()
    : m_TexelWidth(1.0f / static_cast<f32>(3 * kMatricesPerRow)), m_RowHeight(1.0f / static_cast<f32>(kRows)) {}

RX3_MatrixPaletteTexture::~RX3_MatrixPaletteTexture() {
  for (f32*& data : m_Data) {
    if (data) mem::AllocatorFree(data);
    data = nullptr;
  }
}

f32* RX3_MatrixPaletteTexture::Allocate(RX3_PaletteRecord& record, u32 n) {
  if (!n || n > kMatricesPerRow) return nullptr;
  f32*& data = m_Data[m_Index];
  if (!data) data = static_cast<f32*>(mem::AllocatorAlloc(kRows * kMatricesPerRow * kMatrixBytes, 16));
  if (!data) return nullptr;
  if (m_Row < kRows && m_Fill[m_Row] + n > kMatricesPerRow) ++m_Row;
  if (m_Row + 1 >= kRows) {
    m_Row = 0;
    m_Fill[0] = 0;
  }
  const u32 first = m_Fill[m_Row];
  m_Fill[m_Row] = static_cast<u8>(first + n);
  record.tag = m_Tag;
  record.kind = RX3_PaletteRecord::kKind;
  record.byteSize = static_cast<u16>(kMatrixBytes * n);
  record.texelWidth = m_TexelWidth;
  record.u = (3.0f * static_cast<f32>(first) + 0.5f) * m_TexelWidth;
  record.v = (static_cast<f32>(m_Row) + 0.5f) * m_RowHeight;
  record.texture = nullptr;
  record.sampler = nullptr;
  return data + (m_Row * kMatricesPerRow + first) * (kMatrixBytes / sizeof(f32));
}

void RX3_MatrixPaletteTexture::NextFrame() {
  m_Index = 1 - m_Index;
  m_Row = 0;
  std::memset(m_Fill, 0, sizeof(m_Fill));
}

RX3_MatrixPaletteTexture& RX3_GetMatrixPalette() {
  if (!g_ModPalette) g_ModPalette = new RX3_MatrixPaletteTexture();
  return *g_ModPalette;
}

void RX3_MatrixPaletteNextFrame() {
  if (g_ModPalette) g_ModPalette->NextFrame();
}

void RX3_FreeMatrixPalette() {
  delete g_ModPalette;
  g_ModPalette = nullptr;
}
