// The modifier kind table.

#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "engine/base/stream/streamreader.h"

namespace {

// A kind the renderer cannot read: its factory makes nothing.
class ModKindPlaceholder final : public RX3_GeometryModifier {
 public:
  // Every placeholder answers 5, whichever slot holds it, so the table index tells the kind and
  // this value does not.
  u32 GetKind() const override { return 5; }
};

// The table owns the factory and gives it up through Release; the name points at a string literal.
struct ModKindEntry {
  const char* name;
  RX3_GeometryModifier* factory;
};

// Indexed by kind, so the order must match the kKind constants: 1, 2 and 3 are the implemented
// ones.
constexpr const char* kModKindNames[RX3_kModifierKindCount] = {
    "Sinus", "Gpu Morph", "Skin", "Morphing", "Recompute Normals", "", "FFD", nullptr, "Vertices", "Vertex Gizmos",
    "Fur"};

ModKindEntry g_ModKinds[RX3_kModifierKindCount] = {};
bool g_ModKindsBuilt = false;

}  // namespace

void RX3_InitModifierKinds() {
  // A second call must not overwrite the factories, which the table owns.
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
    // Drops the released pointer, so the table can be built again later.
    entry = {};
  }
  g_ModKindsBuilt = false;
}

// Null before the table is built, for a kind out of range and for kind 7.
const char* RX3_GetModifierKindName(u32 kind) {
  return g_ModKindsBuilt && kind < RX3_kModifierKindCount ? g_ModKinds[kind].name : nullptr;
}

// Needs no built table. The list has to match the factories made above and the switch in
// RX3_CreateModifier.
bool RX3_IsModifierKindImplemented(u32 kind) {
  return kind == RX3_GpuMorphModifier::kKind || kind == RX3_SkinModifier::kKind || kind == RX3_MorphModifier::kKind;
}

RX3_GeometryModifier* RX3_CreateModifier(StreamReader& reader, const DataFileHeader&, u32 kind) {
  // The factory only gates the kind here; the static CreateFromStream makes the modifier.
  if (!g_ModKindsBuilt || kind >= RX3_kModifierKindCount || !g_ModKinds[kind].factory) return nullptr;
  switch (kind) {
    case RX3_GpuMorphModifier::kKind:
      return RX3_GpuMorphModifier::CreateFromStream(reader);
    case RX3_SkinModifier::kKind:
      return RX3_SkinModifier::CreateFromStream(reader);
    case RX3_MorphModifier::kKind:
      return RX3_MorphModifier::CreateFromStream(reader);
    // Placeholder kinds pass the gate and end here, with nothing read from the stream.
    default:
      return nullptr;
  }
}
