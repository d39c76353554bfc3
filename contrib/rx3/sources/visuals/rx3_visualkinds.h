// The twelve registered visual kinds, in registration order, with their kind bytes. A kind
// whose own behaviour is not built yet is a plain kind: it carries its kind byte, is made
// with its alignment, answers its registrar and the plain material flags, and is shared
// through the resource loader like every kind but the light shafts and the shape sprite
// generator.
#pragma once

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"

// Rows of the kinds table: each kind's registrar position in the static list.
enum class RX3_VisualKindId : u32 {
  kShaftVisual,
  kGeometric,
  kEFFects,
  kOcean,
  kLod,
  kMeshList,
  kPARticule,
  kTRG,
  kSpritePack,
  kSHProbe,
  kLensFlare,
  kShapeSpriteGen,
  kCount
};

// The registrar of a kind of the table.
RX3_VisualTemplate* RX3_GetVisualKindTemplate(RX3_VisualKindId id);

class RX3_PlainVisualKind : public RX3_Visual {
 public:
  // Material flags of a visual that draws with no material of its own.
  static constexpr u32 kPlainMaterialFlags = 0x60;

  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(m_Id); }
  u32 ComputeVertexFormat() override { return m_VertexFormat; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return kPlainMaterialFlags; }
  // Shared kinds drop one loader reference first and are freed at the last one.
  void Release() override;

 protected:
  RX3_PlainVisualKind(RX3_VisualKindId id, u8 kind, bool shared) : m_Id(id), m_Shared(shared) { m_Kind = kind; }

 private:
  RX3_VisualKindId m_Id;
  bool m_Shared;
};

class RX3_ShaftVisual final : public RX3_PlainVisualKind {
 public:
  RX3_ShaftVisual() : RX3_PlainVisualKind(RX3_VisualKindId::kShaftVisual, kKindShaft, false) {}
};

class RX3_Ocean final : public RX3_PlainVisualKind {
 public:
  RX3_Ocean() : RX3_PlainVisualKind(RX3_VisualKindId::kOcean, kKindPlain, true) {}
};

class RX3_lod final : public RX3_PlainVisualKind {
 public:
  RX3_lod() : RX3_PlainVisualKind(RX3_VisualKindId::kLod, kKindLod, true) {}
};

class RX3_MeshList final : public RX3_PlainVisualKind {
 public:
  RX3_MeshList() : RX3_PlainVisualKind(RX3_VisualKindId::kMeshList, kKindMeshList, true) {}
};

class RX3_PARticule final : public RX3_PlainVisualKind {
 public:
  RX3_PARticule() : RX3_PlainVisualKind(RX3_VisualKindId::kPARticule, kKindPlain, true) {}
};

class RX3_TRG final : public RX3_PlainVisualKind {
 public:
  RX3_TRG() : RX3_PlainVisualKind(RX3_VisualKindId::kTRG, kKindPlain, true) {}
};

class RX3_SpritePack final : public RX3_PlainVisualKind {
 public:
  RX3_SpritePack() : RX3_PlainVisualKind(RX3_VisualKindId::kSpritePack, kKindSpritePack, true) {}
};

class RX3_SHProbe final : public RX3_PlainVisualKind {
 public:
  RX3_SHProbe() : RX3_PlainVisualKind(RX3_VisualKindId::kSHProbe, kKindSHProbe, true) {}
};

class RX3_LensFlare final : public RX3_PlainVisualKind {
 public:
  RX3_LensFlare() : RX3_PlainVisualKind(RX3_VisualKindId::kLensFlare, kKindLensFlare, true) {}
};

class RX3_ShapeSpriteGen final : public RX3_PlainVisualKind {
 public:
  RX3_ShapeSpriteGen() : RX3_PlainVisualKind(RX3_VisualKindId::kShapeSpriteGen, kKindShapeSpriteGen, false) {}
  // The generator keeps nothing of another's.
  void CopyFrom(const RX3_Visual&) override {}
};
