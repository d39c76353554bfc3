// The visual kinds, one registrar each, in registration order.
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"

#include <new>

#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_lensflare.h"
#include "contrib/rx3/sources/visuals/rx3_ocean.h"
#include "contrib/rx3/sources/visuals/rx3_shapespritegen.h"
#include "contrib/rx3/sources/visuals/rx3_shprobe.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "engine/base/loa/interface.h"

namespace {

template <class Kind>
RX3_Visual* ConstructVisualKind(void* storage) {
  // Placement new builds the object in the caller's storage and allocates nothing, so that storage
  // needs room for sizeof(Kind) bytes, the size VisualKindRow stores beside this function.
  return new (storage) Kind();
}

template <class Kind>
constexpr RX3_VisualKindTable VisualKindRow(const char* className, const char* displayName, u32 alignment) {
  return {{className, displayName}, alignment, &ConstructVisualKind<Kind>, static_cast<u32>(sizeof(Kind))};
}

// A row's position is its kind's id, because RX3_GetVisualKindTemplate indexes the registrars
// built from these rows by RX3_VisualKindId. A new kind needs its row at the place of its enum
// value and a registrar below.
constexpr RX3_VisualKindTable kVisualKindTables[] = {
    VisualKindRow<RX3_ShaftVisual>("RX3_ShaftVisual", "Shaft visual", 0),
    VisualKindRow<RX3_geometric>("RX3_geometric", "Geometric visual", 16),
    VisualKindRow<RX3_EFFects>("RX3_EFFects", "Effect visual", 16),
    VisualKindRow<RX3_Ocean>("RX3_Ocean", "Ocean visual", 0),
    VisualKindRow<RX3_lod>("RX3_lod", "Lod visual", 0),
    VisualKindRow<RX3_MeshList>("RX3_MeshList", "Mesh list visual", 0),
    VisualKindRow<RX3_PARticule>("RX3_PARticule", "Particule visual", 16),
    VisualKindRow<RX3_TRG>("RX3_TRG", "Trail visual", 16),
    VisualKindRow<RX3_SpritePack>("RX3_SpritePack", "Sprite pack visual", 8),
    VisualKindRow<RX3_SHProbe>("RX3_SHProbe", "SHProbe", 0),
    VisualKindRow<RX3_LensFlare>("RX3_LensFlare", "LensFlare", 0),
    VisualKindRow<RX3_ShapeSpriteGen>("RX3_ShapeSpriteGen", "Shape sprite generator visual", 4),
};
// Catches a missing or extra row only; two swapped rows still compile and give each id the other's
// template.
static_assert(sizeof(kVisualKindTables) / sizeof(kVisualKindTables[0]) == u32(RX3_VisualKindId::kCount),
              "one table row per kind");

// Defined in this order so that the static list holds them in the table's order.
RX3_VisualKindRegistrar s_VisualKinds[] = {
    RX3_VisualKindRegistrar(kVisualKindTables[0]),  RX3_VisualKindRegistrar(kVisualKindTables[1]),
    RX3_VisualKindRegistrar(kVisualKindTables[2]),  RX3_VisualKindRegistrar(kVisualKindTables[3]),
    RX3_VisualKindRegistrar(kVisualKindTables[4]),  RX3_VisualKindRegistrar(kVisualKindTables[5]),
    RX3_VisualKindRegistrar(kVisualKindTables[6]),  RX3_VisualKindRegistrar(kVisualKindTables[7]),
    RX3_VisualKindRegistrar(kVisualKindTables[8]),  RX3_VisualKindRegistrar(kVisualKindTables[9]),
    RX3_VisualKindRegistrar(kVisualKindTables[10]), RX3_VisualKindRegistrar(kVisualKindTables[11]),
};

}  // namespace

// Ids index s_VisualKinds directly; kCount and larger values give null, so callers must test the
// result.
RX3_VisualTemplate* RX3_GetVisualKindTemplate(RX3_VisualKindId id) {
  return id < RX3_VisualKindId::kCount ? &s_VisualKinds[static_cast<u32>(id)] : nullptr;
}

void RX3_PlainVisualKind::Release() {
  // A shared visual first gives its reference back to the loader and stays as it is when the
  // loader answers false. An unshared one, or one with no loader installed, goes straight to the
  // base release.
  if (m_Shared)
    if (loa::Interface* loader = loa::GetInterface())
      if (!loader->Release(this)) return;
  RX3_Visual::Release();
}

// A call from another translation unit makes the linker take this object file out of a static
// library, which brings in the registrars' static initialisers.
void RX3_LinkVisualKinds() {}
