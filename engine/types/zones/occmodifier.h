// Engine type 35 ("OCC"): a convex polygon fixed to its object. While the object is drawn
// the polygon, placed in the world, is a visibility cell in the sectors the object
// occupies; its world box is the object's culling volume. Loaded from ".occ" files
// (LoadOccObject); scripts change it through the OCC_ library. Main thread.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class OOBox;
class RX3_Occluder;

class OccModifier : public Modifier {
 public:
  static constexpr u32 kType = 35;
  static constexpr u32 kTypeFlags = 2;
  static constexpr u32 kMinVertices = 3;
  static constexpr u32 kMaxVertices = 10;
  static constexpr f32 kWeldDistance = 0.0001f;
  static constexpr u32 kShownObjectFlag = 0x800;  // the owner's status flag of a drawn object

  OccModifier();
  ~OccModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  // Without vertices: the top face of the owner's local box, or a square at height 2.
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  // With mask bit 0x1 or 0x2: the hull is rebuilt and the cell registered anew.
  void SyncRender(u32 mask) override;
  void* GetCullingData() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  // Exactly count vertices, the first ones kept and new ones zero; false when memory ran
  // out (nothing changes then).
  bool SetVertexCount(u32 count);
  // The script forms: the count limited to 3..10; a vertex past the count is ignored;
  // the owner's sectors updated and the shape rebuilt.
  void SetNbrVertex(s64 count);
  void SetVertex(s64 index, const mth::Vector3& vertex);
  void UpdateShape();
  // The hull step: the owner's matrix brought up to date, the polygon built and placed in
  // the world, the culling volume fitted to it.
  void BuildHull();

  u32 VertexCount() const { return m_VertexCount; }
  const mth::Vector3* Vertices() const { return mpt_VertexTable; }
  u32 HullCount() const { return m_HullCount; }
  const mth::Vector3* HullPoints() const { return m_Hull; }
  OOBox* CullingVolume() const { return m_Volume; }
  RX3_Occluder* Cell() const { return m_Cell; }

 private:
  void RemoveCell();
  void FreeArrays();

  mth::Vector3* mpt_VertexTable = nullptr;
  u8 m_VertexCount = 0;
  u8 m_HullCount = 0;
  mth::Vector3* m_Hull = nullptr;
  OOBox* m_Volume = nullptr;
  RX3_Occluder* m_Cell = nullptr;
};

// The loader: a new occluder for the slot's owner from the ".occ" file of the slot's key,
// or null when the file is missing, refused or runs short of its vertices.
void* LoadOccObject(loa::RequestSlot* slot);

// The OCC_ script library: OCC_SetNbrVertex, OCC_SetVertex, OCC_UpdateShape.
void RegisterOccLibrary();
