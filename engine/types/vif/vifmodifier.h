// Engine type 42 ("VIF"): a visual farm, many copies of a few visuals on one object. Each
// row holds a template scene object (visual, multi-material, draw settings) and a slot
// array of instances placed relative to the owner. Per-instance mode gives every used slot
// its own scene object copied from the template; instanced mode (flag 0x10000) draws a row
// as one mesh list with an unbounded volume, filled by the farm's own commands on the
// render thread (command 0 enters a slot, command 1 creates the mesh list). Loaded from
// ".vif" files (LoadVifObject).
//
// Threads: everything runs on the main thread except the farm commands. The main thread's
// writes to a row's mesh list and to the slot arrays that commands read take the renderer
// lock while rendering is threaded, under which the render thread executes commands.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/base/math/transform.h"
#include "engine/world/modifier.h"

class RX3_MeshList;
class RX3_MultiMaterial;
class RX3_VertexFormat;
class VisSceneObject;

struct VifInstance {
  static constexpr u32 kFree = 0x1;
  static constexpr u32 kGenerated = 0x2;
  static constexpr u32 kQueued = 0x4;  // waiting for command 0

  u32 state;
  ObjectTransform transform;  // relative to the owner
  VisSceneObject* object;     // per-instance mode; null while free
  s32 meshSlot;               // -1 when none
  s32 reverse;                // the slot occupying mesh-list slot <this index>
};

struct VifRow {
  VisSceneObject* sceneTemplate;
  u32 fileWord;  // read and copied, used by nothing
  u32 slotCount;
  VifInstance* slots;
  RX3_MeshList* meshList;         // instanced mode
  VisSceneObject* meshObject;     // instanced mode: draws the mesh list
  RX3_VertexFormat* vertexFormat;  // the template's vertex-format record
  // Where the loader's requests deliver the template's visual and multi-material (32-bit
  // references); PostLoadResolve moves them into the template, and destroying the row gives
  // back what it did not move.
  u32 pendingVisual;
  u32 pendingMaterial;
};

class alignas(16) VifModifier : public Modifier {
 public:
  static constexpr u32 kType = 42;
  static constexpr u32 kTypeFlags = 0x400002;
  static constexpr u32 kInstanced = 0x10000;
  static constexpr u32 kRebuildPending = 0x1000000;
  static constexpr u32 kCommandEnter = 0;
  static constexpr u32 kCommandCreate = 1;
  static constexpr u32 kMeshGrowth = 100;
  static constexpr u32 kInstanceColour = 0xFF7F7F7Fu;
  static constexpr u32 kDrawMaskKept = 0xCFCFFB3Fu;
  // A stored slot: two matrices, the translation and the flags.
  static constexpr u32 kSlotBytes = 144;

  VifModifier();
  ~VifModifier() override;
  static Modifier* CreatePrototype(u32 index);

  u32 Execute(CommandRecord* record) override;
  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  void Update() override;
  void SyncRender(u32 mask) override;
  void RefreshMaterial() override;
  void SetViewportVisibility(u32 value, u32 mask) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;

  // The row's template's own multi-material; null past the last row.
  RX3_MultiMaterial* GetMultiMaterial(u32 index) const;

  bool IsInstanced() const { return (flags & kInstanced) != 0; }
  u32 RowCount() const { return m_RowCount; }
  VifRow* Row(s32 row) const {
    return row >= 0 && static_cast<u32>(row) < m_RowCount ? &m_Rows[row] : nullptr;
  }

  // The slot index, or -1 for a bad row or a position that is not a free slot.
  s32 AddInstance(s32 row, s32 position, const ObjectTransform& transform, bool generated);
  void HideRow(s32 row);
  void HideInstance(s32 row, s32 slot);
  // Null for a bad row or slot (free slots included).
  VifInstance* GetInstance(s32 row, s32 slot) const;
  void RefreshInstance(s32 row, VifInstance* instance);
  void SetRowCount(u32 n);
  void DestroyRow(s32 row);
  // 1 when removed (the last row takes its index), 0 for a bad row.
  u32 RemoveRow(s32 row);
  void DropInstanceObjects(s32 row);
  void SetInstanceViewportVisibility(s32 row, s32 slot, u32 value, u32 mask);
  void Rebuild();

  // Loader access: the row array (rows zeroed, each with a template).
  bool AllocateRows(u32 count);
  bool AllocateSlots(VifRow& row, u32 count);

  // The instanced rebuild and removal, and the deferred commands' bodies (public for the
  // benchmark and tests that drive them directly). The commands run on the render thread
  // and place a new mesh object at ownerWorld, the owner's world transform copied when the
  // command was pushed, and register it by visibility, the owner's registration read then
  // (kRegistered, kPerFrame); without them (a direct call on the main thread) the owner's own.
  static constexpr u32 kRegistered = 1, kPerFrame = 2;
  void RebuildInstancedRow(u32 row);
  void EnterSlot(u32 row, u32 slot, u32 state, const ObjectTransform* ownerWorld = nullptr,
                 const u32* visibility = nullptr);
  void CreateMeshList(u32 row, u32 capacity, const ObjectTransform* ownerWorld = nullptr,
                      const u32* visibility = nullptr);

 private:
  void RemoveFromMeshList(VifRow& row, u32 slot);
  void PushCommand(u32 id, u32 a, u32 b, u32 c);
  void ReleaseMeshObjects(VifRow& row);
  void DeleteInstanceObject(VifInstance& instance);
  bool RegisterMask(bool* perFrame) const;
  void PlaceObject(VisSceneObject* object, const ObjectTransform& transform);
  void PlaceAndRegister(VisSceneObject* object, const ObjectTransform* instance,
                        const ObjectTransform* ownerWorld = nullptr, const u32* visibility = nullptr);

  u32 m_RowCount = 0;
  VifRow* m_Rows = nullptr;
};

// The loader of ".vif" files (the slot's user value is the owner's 32-bit reference).
void* LoadVifObject(loa::RequestSlot* slot);
