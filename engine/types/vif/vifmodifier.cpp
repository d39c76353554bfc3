/*
 * Keeps rows of placed copies of a template and turns them into scene objects or mesh-list entries
 * for the renderer. Adding and hiding edit the slot arrays; Rebuild then brings the drawn side in
 * line, making or deleting one object per slot, or renumbering the used slots of an instanced row.
 * In instanced mode a new slot or a missing list goes through PushCommand to Execute, which runs
 * EnterSlot or CreateMeshList with owner data copied at push time. The slots' meshSlot and reverse
 * fields map slots to list positions and back, so an edit to one has to update the other. Loaded
 * templates get their visuals in PostLoadResolve, before the rebuild that copies them.
 */
#include "engine/types/vif/vifmodifier.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/allocator.h"
#include "engine/types/vif/viflibrary.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

// The renderer lock while rendering is threaded: the main thread's writes to what the farm
// commands read never interleave with their execution on the render thread.
class VifRenderLock {
 public:
  // Whether to lock is decided once and remembered in m_Renderer, so the destructor unlocks
  // exactly when this constructor locked, even if threading changes in between.
  VifRenderLock() {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    if (renderer && renderer->IsThreaded()) {
      renderer->LockRenderer();
      m_Renderer = renderer;
    }
  }
  ~VifRenderLock() {
    if (m_Renderer) m_Renderer->UnlockRenderer();
  }
  VifRenderLock(const VifRenderLock&) = delete;
  VifRenderLock& operator=(const VifRenderLock&) = delete;

 private:
  RX3_Renderer* m_Renderer = nullptr;
};

// A farm command: its three words, and the owner's world transform as the main thread saw
// it (the render thread must not read the object, whose update the main thread runs);
// data[3]: bit 0 set when the transform was copied; bits 1 and 2 the owner's registration
// (kRegistered, kPerFrame) read when the command was pushed.
struct VifCommandRecord {
  RX3_Renderer::CommandHeader header;
  u32 data[4];
  ObjectTransform ownerWorld;
};

// The block comes from the engine allocator, so the object must end in VifDeleteObject and not in
// a plain delete. Returns null when memory runs out.
VisSceneObject* VifNewObject() {
  void* block = mem::AllocatorAlloc(sizeof(VisSceneObject), alignof(VisSceneObject));
  return block ? new (block) VisSceneObject : nullptr;
}

// Both registrations are undone whichever was made, since nothing here records which one it was.
void VifUnregister(VisSceneObject* object) {
  if (RX3_VisibilityManager* manager = RX3_VisibilityManager::Current()) {
    manager->SetObjectVolumes(object, nullptr, 0);
    manager->RemoveFrameObject(object);
  }
}

// Unregisters the object, releases its visual and multi-material and frees it.
void VifDeleteObject(VisSceneObject* object) {
  if (!object) return;
  // The visibility manager has to forget the object before its memory goes, or it would keep a
  // dangling pointer.
  VifUnregister(object);
  object->DetachAll();
  object->~VisSceneObject();
  mem::AllocatorFree(object);
}

// Scene objects copied from a template share its visual and multi-material. Each copy takes its
// own reference here, to match the one given up when that copy is deleted.
void VifAddRef(void* object) {
  if (!object) return;
  if (loa::Interface* service = loa::GetInterface()) service->AddRef(object);
}

// List positions start at 0, so an empty link has to be -1 and cannot be left zeroed. The zero
// state means a used slot, not a free one.
void VifZeroSlot(VifInstance& slot) {
  std::memset(static_cast<void*>(&slot), 0, sizeof(slot));
  slot.meshSlot = -1;
  slot.reverse = -1;
}

// Sets the used count, with the changed bit set exactly when it changed.
void VifSetUsedCount(RX3_MeshList* list, u32 count) {
  // The count is read back after it is set, so the bit follows what the list really holds and not
  // the number asked for.
  const u32 before = list->GetActiveCount();
  list->SetActiveCount(count);
  const u32 state = list->GetState();
  list->SetState(list->GetActiveCount() != before ? state | RX3_MeshList::kStateUpload
                                                  : state & ~RX3_MeshList::kStateUpload);
}

}  // namespace

VifModifier::VifModifier() { typeIndex = kType; }

VifModifier::~VifModifier() = default;

Modifier* VifModifier::CreatePrototype(u32) { return new VifModifier; }

// An existing instance only gets the new owner and keeps whatever else it has. Nothing is read
// from the object this is called on, so a bare prototype is enough.
Modifier* VifModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<VifModifier*>(existing);
  if (!instance) instance = new VifModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

void VifModifier::RegisterScriptLibrary() { RegisterVifLibrary(); }

// Expects a modifier that has no rows yet, since m_Rows is simply replaced. A template can still
// be null if its own allocation failed, which is why users of sceneTemplate test it.
bool VifModifier::AllocateRows(u32 count) {
  if (count == 0) return true;
  auto* rows = static_cast<VifRow*>(mem::AllocatorAlloc(count * sizeof(VifRow), alignof(VifRow)));
  if (!rows) return false;
  std::memset(static_cast<void*>(rows), 0, count * sizeof(VifRow));
  for (u32 i = 0; i < count; ++i) rows[i].sceneTemplate = VifNewObject();
  m_Rows = rows;
  m_RowCount = count;
  return true;
}

bool VifModifier::AllocateSlots(VifRow& row, u32 count) {
  if (count == 0) return true;
  auto* slots = static_cast<VifInstance*>(mem::AllocatorAlloc(count * sizeof(VifInstance), alignof(VifInstance)));
  if (!slots) return false;
  for (u32 i = 0; i < count; ++i) VifZeroSlot(slots[i]);
  row.slots = slots;
  row.slotCount = count;
  return true;
}

RX3_MultiMaterial* VifModifier::GetMultiMaterial(u32 index) const {
  const VifRow* row = Row(static_cast<s32>(index));
  return row && row->sceneTemplate ? row->sceneTemplate->GetOverride() : nullptr;
}

VifInstance* VifModifier::GetInstance(s32 row, s32 slot) const {
  const VifRow* r = Row(row);
  if (!r || slot < 0 || static_cast<u32>(slot) >= r->slotCount) return nullptr;
  return &r->slots[slot];
}

// --- Adding and freeing slots --------------------------------------------------------------------

s32 VifModifier::AddInstance(s32 row, s32 position, const ObjectTransform& transform, bool generated) {
  VifRow* r = Row(row);
  if (!r) return -1;
  // Command 0 reads the slot array on the render thread.
  VifRenderLock lock;
  s32 slot = -1;
  // Position -1 takes the first free slot, else grows the array by one. With slots used, free,
  // used it returns 1; with all three used it returns 3 and the count becomes 4. Any other
  // position must name an existing free slot.
  if (position == -1) {
    for (u32 i = 0; i < r->slotCount && slot < 0; ++i)
      if (r->slots[i].state & VifInstance::kFree) slot = static_cast<s32>(i);
    if (slot < 0) {
      const u32 count = r->slotCount + 1;
      // Growing may move the array, so VifInstance pointers obtained earlier must not be used
      // after an add. On failure the row keeps its old pointer and count.
      void* block = mem::AllocatorRealloc(r->slots, count * sizeof(VifInstance), alignof(VifInstance));
      if (!block) return -1;
      r->slots = static_cast<VifInstance*>(block);
      VifZeroSlot(r->slots[r->slotCount]);
      slot = static_cast<s32>(r->slotCount);
      r->slotCount = count;
    }
  } else {
    if (position < 0 || static_cast<u32>(position) >= r->slotCount ||
        !(r->slots[position].state & VifInstance::kFree))
      return -1;
    slot = position;
  }
  VifInstance& instance = r->slots[slot];
  instance.transform = transform;
  const u32 state = generated ? VifInstance::kGenerated : 0;
  if (IsInstanced()) {
    // The slot stays queued until the render thread has put it in the list. The state it should
    // end with travels in the command and is written by EnterSlot.
    instance.state = VifInstance::kQueued;
    PushCommand(kCommandEnter, static_cast<u32>(row), static_cast<u32>(slot), state);
    return slot;
  }
  instance.state = state;
  flags |= kRebuildPending;
  // A slot freed and reused before a rebuild still has its old object, which Rebuild leaves where
  // it was. SyncRender with the transform bit moves it to the new place. The owner is pushed only
  // when its mask was empty, so that it is not queued twice.
  if (GameObject* object = OwnerObject(); object && !(object->dirtyMask & kSyncTransform)) {
    if (object->dirtyMask == 0) WorldManager::Get().PushDeferred(object);
    object->dirtyMask |= kSyncTransform;
  }
  return slot;
}

void VifModifier::HideInstance(s32 row, s32 slot) {
  VifRow* r = Row(row);
  if (!r || slot < 0 || static_cast<u32>(slot) >= r->slotCount) return;
  if (!IsInstanced()) {
    // In per-instance mode the object lives on until the next rebuild, which deletes it and clears
    // the other state bits.
    r->slots[slot].state |= VifInstance::kFree;
    flags |= kRebuildPending;
    return;
  }
  VifRenderLock lock;
  VifInstance& instance = r->slots[slot];
  // Only a used slot that holds a mesh-list slot leaves the list; a free slot, one still
  // waiting for command 0 (which then finds it no longer queued) or one of a row without
  // a mesh list is only marked free.
  const bool listed = !(instance.state & (VifInstance::kFree | VifInstance::kQueued)) && r->meshList &&
                      instance.meshSlot >= 0 &&
                      static_cast<u32>(instance.meshSlot) < r->meshList->GetActiveCount();
  instance.state |= VifInstance::kFree;
  if (listed) {
    RemoveFromMeshList(*r, static_cast<u32>(slot));
  } else {
    instance.meshSlot = -1;
  }
}

// Fills the gap with the last entry so the used entries stay contiguous. If slot 5 is at list
// position 1 and slot 7 at position 3, the last, removing slot 5 writes slot 7's transform to
// position 1, sets its meshSlot to 1 and slots[1].reverse to 7, clears slots[3].reverse and leaves
// a count of 3. The caller must hold the lock and have checked that meshSlot is below the used
// count, or last would wrap.
void VifModifier::RemoveFromMeshList(VifRow& row, u32 slot) {
  RX3_MeshList* list = row.meshList;
  VifInstance& removed = row.slots[slot];
  const u32 a = static_cast<u32>(removed.meshSlot);
  const u32 last = list->GetActiveCount() - 1;
  // The reverse links live in the slot array but are indexed by list position, so a position past
  // slotCount has none. Only the transform is moved, because all entries get the same colour.
  if (a != last && last < row.slotCount) {
    const s32 mover = row.slots[last].reverse;
    if (mover >= 0 && static_cast<u32>(mover) < row.slotCount) {
      list->SetInstanceTransform(a, row.slots[mover].transform);
      row.slots[mover].meshSlot = static_cast<s32>(a);
      if (a < row.slotCount) row.slots[a].reverse = mover;
    }
  }
  if (last < row.slotCount) row.slots[last].reverse = -1;
  removed.meshSlot = -1;
  VifSetUsedCount(list, last);
}

// Row -1 stands for every row. A slot still waiting for its command goes from 0x4 to 0x5, no
// longer equals kQueued, and is therefore passed over by EnterSlot.
void VifModifier::HideRow(s32 row) {
  if (row != -1 && !Row(row)) return;
  {
    // The lock's scope closes before Rebuild, which takes the lock itself.
    VifRenderLock lock;
    const u32 first = row == -1 ? 0 : static_cast<u32>(row);
    const u32 end = row == -1 ? m_RowCount : first + 1;
    for (u32 i = first; i < end; ++i)
      for (u32 s = 0; s < m_Rows[i].slotCount; ++s) m_Rows[i].slots[s].state |= VifInstance::kFree;
  }
  flags |= kRebuildPending;
  if (IsInstanced()) Rebuild();
}

// To be called after an instance's transform was changed. List entries stay relative to the owner,
// because the mesh object carries the owner's transform, while a slot's own object needs the two
// multiplied. A slot not yet in the list needs nothing, as EnterSlot reads its transform when it
// runs.
void VifModifier::RefreshInstance(s32 row, VifInstance* instance) {
  VifRow* r = Row(row);
  if (!r || !instance) return;
  if (IsInstanced()) {
    if (r->meshList && instance->meshSlot >= 0)
      r->meshList->PushInstanceTransform(static_cast<u32>(instance->meshSlot), instance->transform);
    return;
  }
  if (!instance->object) return;
  ObjectTransform placed = instance->transform;
  if (GameObject* object = OwnerObject()) ObjectTransform::Mul(placed, instance->transform, *object->GetWorldTransform());
  RX3_PushTransformCommand(instance->object, placed);
}

// Reaches only slots that have their own scene object; instances drawn through a mesh list are
// left as they are.
void VifModifier::SetInstanceViewportVisibility(s32 row, s32 slot, u32 value, u32 mask) {
  VifInstance* instance = GetInstance(row, slot);
  if (instance && instance->object) RX3_PushObjectCommand(instance->object, value, mask);
}

void VifModifier::SetViewportVisibility(u32 value, u32 mask) {
  for (u32 r = 0; r < m_RowCount; ++r)
    for (u32 s = 0; s < m_Rows[r].slotCount; ++s)
      if (VisSceneObject* object = m_Rows[r].slots[s].object) RX3_PushObjectCommand(object, value, mask);
}

// --- Rows -----------------------------------------------------------------------------------------

void VifModifier::DeleteInstanceObject(VifInstance& instance) {
  VifDeleteObject(instance.object);
  instance.object = nullptr;
}

// The slot states stay untouched, so the next per-instance Rebuild makes new objects for the used
// slots.
void VifModifier::DropInstanceObjects(s32 row) {
  VifRow* r = Row(row);
  if (!r) return;
  for (u32 s = 0; s < r->slotCount; ++s)
    if (r->slots[s].object) DeleteInstanceObject(r->slots[s]);
}

// The object that draws the list goes first and the row's reference to the list last. Both fields
// are cleared before the release, so a second call finds nothing to do.
void VifModifier::ReleaseMeshObjects(VifRow& row) {
  VifRenderLock lock;
  if (VisSceneObject* object = row.meshObject) {
    row.meshObject = nullptr;
    VifUnregister(object);
    // The mesh list is not the object's to release.
    object->SetVisual(nullptr);
    VifDeleteObject(object);
  }
  if (RX3_MeshList* list = row.meshList) {
    row.meshList = nullptr;
    list->Release();
  }
}

// Empties the row but leaves its entry in the array; the callers shrink or free the array
// afterwards. The words and pointers are cleared, so destroying the same row twice does no harm.
void VifModifier::DestroyRow(s32 row) {
  VifRow* r = Row(row);
  if (!r) return;
  // Deliveries the template has not taken yet (a load cancelled before it resolved) go back.
  if (auto* visual = static_cast<RX3_Visual*>(Keel::FromRef32(r->pendingVisual))) visual->Release();
  RX3_MultiMaterial::Release(static_cast<RX3_MultiMaterial*>(Keel::FromRef32(r->pendingMaterial)));
  r->pendingVisual = r->pendingMaterial = 0;
  VifDeleteObject(r->sceneTemplate);
  r->sceneTemplate = nullptr;
  ReleaseMeshObjects(*r);
  if (r->slots) {
    // The slots hold the only pointers to these objects, so they are deleted before the array is
    // freed.
    DropInstanceObjects(row);
    VifRenderLock lock;
    mem::AllocatorFree(r->slots);
    r->slots = nullptr;
    r->slotCount = 0;
  }
}

u32 VifModifier::RemoveRow(s32 row) {
  if (!Row(row)) return 0;
  DestroyRow(row);
  VifRenderLock lock;
  --m_RowCount;
  // The plain copy hands over the last row's pointers, and the entry left behind now lies past the
  // count. Removing row 0 of A, B, C gives C, B, so an index kept for the last row must be
  // updated.
  if (static_cast<u32>(row) != m_RowCount) m_Rows[row] = m_Rows[m_RowCount];
  if (m_RowCount == 0) {
    mem::AllocatorFree(m_Rows);
    m_Rows = nullptr;
  }
  return 1;
}

void VifModifier::SetRowCount(u32 n) {
  if (n == m_RowCount) return;
  // Rows are destroyed while the old count still stands, since DestroyRow finds them through
  // Row(), and before the lock below, which it takes itself. Going from 5 to 3 destroys rows 3 and
  // 4; going from 3 to 5 zeroes them and gives each a new template.
  for (u32 r = n; r < m_RowCount; ++r) DestroyRow(static_cast<s32>(r));
  {
    VifRenderLock lock;
    if (n == 0) {
      mem::AllocatorFree(m_Rows);
      m_Rows = nullptr;
    } else {
      void* block = mem::AllocatorRealloc(m_Rows, n * sizeof(VifRow), alignof(VifRow));
      if (!block) return;  // the rows past n are gone; the count stays as it was for the rest
      m_Rows = static_cast<VifRow*>(block);
      for (u32 r = m_RowCount; r < n; ++r) {
        std::memset(static_cast<void*>(&m_Rows[r]), 0, sizeof(VifRow));
        m_Rows[r].sceneTemplate = VifNewObject();
      }
    }
    m_RowCount = n;
  }
  // Reinit also frees the generated slots of the rows that stay, so generated instances have to be
  // added again after a count change.
  Reinit();
}

// --- Drawing ----------------------------------------------------------------------------------------

bool VifModifier::RegisterMask(bool* perFrame) const {
  GameObject* object = OwnerObject();
  // A true result implies an owner, which PlaceAndRegister relies on when it reads the sectors.
  // The per-frame answer can only be true together with this one.
  const bool reg = object && (object->statusFlags & GameObject::kStVisibleKind0) && (flags & kActiveRender);
  *perFrame = reg && (object->statusFlags & GameObject::kStSpecialVisible);
  return reg;
}

// Slot transforms are relative to the owner; without an owner they are taken as world transforms.
void VifModifier::PlaceObject(VisSceneObject* object, const ObjectTransform& transform) {
  ObjectTransform placed = transform;
  if (GameObject* owner = OwnerObject()) ObjectTransform::Mul(placed, transform, *owner->GetWorldTransform());
  object->SetMatrixFromTransform(placed);
}

// The matrix comes from the first source available: the slot's transform combined with the
// owner's, the owner transform copied into a command, or the owner's current one. With none of
// them the object keeps the matrix it has.
void VifModifier::PlaceAndRegister(VisSceneObject* object, const ObjectTransform* instance,
                                   const ObjectTransform* ownerWorld, const u32* visibility) {
  GameObject* owner = OwnerObject();
  if (instance) {
    PlaceObject(object, *instance);
  } else if (ownerWorld) {
    object->SetMatrixFromTransform(*ownerWorld);
  } else if (owner) {
    object->SetMatrixFromTransform(*owner->GetWorldTransform());
  }
  bool perFrame = false;
  // A command on the render thread takes the registration read when it was pushed: the
  // owner's status flags are the main thread's.
  const bool reg = visibility ? (*visibility & kRegistered) != 0 : RegisterMask(&perFrame);
  if (visibility) perFrame = (*visibility & kPerFrame) != 0;
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  if (!manager) return;
  if (perFrame) manager->AddFrameObject(object);
  if (reg) manager->SetObjectVolumes(object, owner->sectors, owner->sectorCount);
}

// Can be called repeatedly: in per-instance mode it only makes missing objects and deletes those
// of free slots, leaving the others alone.
void VifModifier::Rebuild() {
  flags &= ~kRebuildPending;
  for (u32 r = 0; r < m_RowCount; ++r) {
    if (IsInstanced()) {
      RebuildInstancedRow(r);
      continue;
    }
    VifRow& row = m_Rows[r];
    // These are left over when the farm has switched from instanced to per-instance drawing.
    if (row.meshObject || row.meshList) ReleaseMeshObjects(row);
    for (u32 s = 0; s < row.slotCount; ++s) {
      VifInstance& instance = row.slots[s];
      if (instance.state & VifInstance::kFree) {
        if (instance.object) {
          DeleteInstanceObject(instance);
          // The generated bit goes too, so Reinit no longer counts the slot among the generated
          // ones.
          instance.state = VifInstance::kFree;
        }
        continue;
      }
      if (instance.object || !row.sceneTemplate) continue;
      VisSceneObject* object = VifNewObject();
      if (!object) continue;
      object->CopyFrom(*row.sceneTemplate);
      VifAddRef(object->GetOverride());
      instance.object = object;
      // Without a visual the object is neither placed nor registered, and later rebuilds skip the
      // slot because it has an object. The template therefore needs its visual before the first
      // rebuild.
      if (RX3_Visual* visual = object->GetVisual()) {
        VifAddRef(visual);
        if (!object->GetBoundingVolume()) object->SetBoundingVolume(visual->GetBoundingVolume());
        PlaceAndRegister(object, &instance.transform);
      }
    }
  }
}

void VifModifier::RebuildInstancedRow(u32 index) {
  VifRow& row = m_Rows[index];
  VifRenderLock lock;
  RX3_MeshList* list = row.meshList;
  if (row.slotCount == 0) {
    if (list) VifSetUsedCount(list, 0);
    return;
  }
  if (!list) {
    // The new list starts empty. The slots enter it in a rebuild that runs after the command, and
    // a repeated command does nothing once the list exists.
    PushCommand(kCommandCreate, index, row.slotCount, 0);
    return;
  }
  if (list->GetCapacity() < row.slotCount) {
    list->EnsureCapacity(row.slotCount);
    if (row.meshObject) row.meshObject->InvalidateRenderElements();
  }
  // Fetched only after any growth above, so that the records belong to the list at its present
  // size.
  RX3_MeshList::InstanceRecord* records = list->GetRecords();
  if (!records) return;
  // Numbers the used slots without gaps. Slots used, free, used get meshSlot 0, -1, 1, with
  // slots[0].reverse = 0 and slots[1].reverse = 2. Since n never passes s, clearing a free slot's
  // reverse cannot wipe a link written in this pass.
  u32 n = 0;
  for (u32 s = 0; s < row.slotCount; ++s) {
    VifInstance& instance = row.slots[s];
    // EnterSlot will append this slot itself; numbering it here as well would list it twice.
    if (instance.state & VifInstance::kQueued) continue;
    // An object here remains from per-instance mode and would draw the instance a second time.
    if (instance.object) DeleteInstanceObject(instance);
    if (instance.state & VifInstance::kFree) {
      instance.meshSlot = -1;
      instance.reverse = -1;
      continue;
    }
    if (n < list->GetCapacity()) records[n].colour = kInstanceColour;
    instance.meshSlot = static_cast<s32>(n);
    if (n < row.slotCount) row.slots[n].reverse = static_cast<s32>(s);
    ++n;
  }
  // The count is set before the transforms, as in EnterSlot, so each position written below is
  // already in use.
  VifSetUsedCount(list, n);
  for (u32 s = 0; s < row.slotCount; ++s) {
    const VifInstance& instance = row.slots[s];
    if (instance.state & (VifInstance::kQueued | VifInstance::kFree) || instance.meshSlot < 0) continue;
    list->SetInstanceTransform(static_cast<u32>(instance.meshSlot), instance.transform);
  }
  if (row.meshObject) list->ComputeBounds(row.meshObject);
}

// --- The farm's commands ------------------------------------------------------------------------------

void VifModifier::PushCommand(u32 id, u32 a, u32 b, u32 c) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  VifCommandRecord record;
  record.header = {this, id, RX3_Renderer::kRecordSet, static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)),
                   static_cast<u16>(sizeof(record))};
  record.data[0] = a;
  record.data[1] = b;
  record.data[2] = c;
  // Bit 0 says the transform is present and the two registration bits sit one place higher. A
  // registered per-frame owner gives 1 | 2 | 4 = 7, which Execute shifts right to 3, that is
  // kRegistered | kPerFrame.
  record.data[3] = 0;
  std::memset(&record.ownerWorld, 0, sizeof(record.ownerWorld));
  if (GameObject* owner = OwnerObject()) {
    record.ownerWorld = *owner->GetWorldTransform();
    record.data[3] = 1;
  }
  bool perFrame = false;
  if (RegisterMask(&perFrame)) record.data[3] |= kRegistered << 1;
  if (perFrame) record.data[3] |= kPerFrame << 1;
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

// Returns 0 for a missing or get record, an unknown id or a record that is too short, and 1 for a
// command that was run or a record of another kind.
u32 VifModifier::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header) return 0;
  if (header->kind == RX3_Renderer::kRecordGet) return 0;
  if (header->kind != RX3_Renderer::kRecordSet) return 1;
  if (header->id != kCommandEnter && header->id != kCommandCreate) return 0;
  // The whole structure is copied below, so a shorter record would be read past its end.
  if (header->dataOffset < sizeof(*header) || header->length < sizeof(VifCommandRecord)) return 0;
  // The buffer keeps records at any byte offset: copied out before use.
  static_assert(std::is_trivially_copyable_v<VifCommandRecord>);
  VifCommandRecord command;
  std::memcpy(static_cast<void*>(&command), record, sizeof(command));
  const ObjectTransform* ownerWorld = (command.data[3] & 1) ? &command.ownerWorld : nullptr;
  const u32 visibility = command.data[3] >> 1;
  if (header->id == kCommandEnter) {
    EnterSlot(command.data[0], command.data[1], command.data[2], ownerWorld, &visibility);
  } else {
    CreateMeshList(command.data[0], command.data[1], ownerWorld, &visibility);
  }
  return 1;
}

// Appends a queued slot to the row's list, growing the list first if needed. Rows and slots may
// have gone since the command was pushed, so both indices are checked again.
void VifModifier::EnterSlot(u32 rowIndex, u32 slot, u32 state, const ObjectTransform* ownerWorld,
                            const u32* visibility) {
  VifRow* row = Row(static_cast<s32>(rowIndex));
  if (!row || slot >= row->slotCount) return;
  VifInstance& instance = row->slots[slot];
  // A slot freed (or entered) meanwhile stays as it is.
  if (instance.state != VifInstance::kQueued) return;
  // Without a mesh list the whole drawing pair is made, so that the row gets drawn.
  if (!row->meshList) CreateMeshList(rowIndex, kMeshGrowth, ownerWorld, visibility);
  // Read again because CreateMeshList may just have set it, or failed and left it null.
  RX3_MeshList* list = row->meshList;
  if (!list) return;
  if (list->GetCapacity() < row->slotCount) {
    // The margin spares a growth on each add: with 250 slots the capacity asked for is 350.
    list->EnsureCapacity(row->slotCount + kMeshGrowth);
    if (row->meshObject) row->meshObject->InvalidateRenderElements();
  }
  const u32 u = list->GetActiveCount();
  if (u >= list->GetCapacity() || !list->GetRecords()) {
    // Even without room the slot stops being queued, so the next rebuild numbers it with the
    // others.
    instance.state = state;
    return;
  }
  list->GetRecords()[u].colour = kInstanceColour;
  instance.meshSlot = static_cast<s32>(u);
  if (u < row->slotCount) row->slots[u].reverse = static_cast<s32>(slot);
  VifSetUsedCount(list, u + 1);
  list->SetInstanceTransform(u, instance.transform);
  instance.state = state;
}

void VifModifier::CreateMeshList(u32 rowIndex, u32 capacity, const ObjectTransform* ownerWorld,
                                 const u32* visibility) {
  VifRow* row = Row(static_cast<s32>(rowIndex));
  // Several commands can be waiting for the same row; the first one makes the list and the rest
  // end here.
  if (!row || row->meshList || !row->sceneTemplate) return;
  void* block = mem::AllocatorAlloc(sizeof(RX3_MeshList), 16);
  if (!block) return;
  auto* list = new (block) RX3_MeshList;
  list->SetInstanceCount(capacity, false, 0);
  list->SetActiveCount(0);
  RX3_Visual* visual = row->sceneTemplate->GetVisual();
  list->SetInstancedVisual(visual ? visual->GetGeometric(0) : nullptr);
  VisSceneObject* object = VifNewObject();
  if (!object) {
    list->Release();
    return;
  }
  object->CopyFrom(*row->sceneTemplate);
  object->SetVisual(list);
  VifAddRef(object->GetOverride());
  // The instances can lie anywhere around the owner, so the object gets a volume without bounds in
  // place of the template's.
  if (Infinite* volume = NewPooledVolume<Infinite>()) {
    object->SetBoundingVolume(volume);
    volume->Release();  // the object's reference is the only one
  }
  // The row gets both pointers only once both exist, so a failure above leaves it unchanged and a
  // later command can try again.
  row->meshList = list;
  row->meshObject = object;
  object->RefreshMaterials();
  PlaceAndRegister(object, nullptr, ownerWorld, visibility);
}

// --- The modifier's operations ------------------------------------------------------------------------

void VifModifier::Update() {
  // Per-instance adds and hides only set the flag, so many of them between two updates cost one
  // rebuild.
  if (flags & kRebuildPending) Rebuild();
}

void VifModifier::SyncRender(u32 mask) {
  Rebuild();
  // Cleared up front because the loop below may meet no object that would clear it.
  if (mask & kSyncRegister) flags &= ~kHidden;
  // Each slot object needs its own transform combined with the owner's. The bit is then dropped so
  // that SyncRenderObject is not asked to place them too. Instanced rows keep it, as their single
  // object sits at the owner's transform.
  if ((mask & kSyncTransform) && !IsInstanced()) {
    for (u32 r = 0; r < m_RowCount; ++r)
      for (u32 s = 0; s < m_Rows[r].slotCount; ++s)
        if (VisSceneObject* object = m_Rows[r].slots[s].object) PlaceObject(object, m_Rows[r].slots[s].transform);
    mask &= ~kSyncTransform;
  }
  if (!mask) return;
  auto sync = [&](VisSceneObject* object) {
    if (!object) return;
    if (mask & kSyncRegister) {
      if (object->GetVisual()) {
        flags &= ~kHidden;
      } else {
        flags |= kHidden;
      }
    }
    SyncRenderObject(mask, object);
  };
  for (u32 r = 0; r < m_RowCount; ++r) {
    if (IsInstanced()) {
      sync(m_Rows[r].meshObject);
      continue;
    }
    for (u32 s = 0; s < m_Rows[r].slotCount; ++s) sync(m_Rows[r].slots[s].object);
  }
}

void VifModifier::RefreshMaterial() {
  Rebuild();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* table = renderer ? renderer->GetVertexFormats() : nullptr;
  for (u32 r = 0; r < m_RowCount; ++r) {
    VifRow& row = m_Rows[r];
    RX3_Visual* visual = row.sceneTemplate ? row.sceneTemplate->GetVisual() : nullptr;
    // The record comes from the renderer's cache, and DestroyRow does not release it.
    row.vertexFormat = visual && table ? table->FindOrCreate(visual->ComputeVertexFormat()) : nullptr;
  }
}

// Frees the generated slots, rebuilds, refreshes what is left and trims the slot arrays of
// per-instance rows.
void VifModifier::Reinit() {
  {
    VifRenderLock lock;
    for (u32 r = 0; r < m_RowCount; ++r)
      for (u32 s = 0; s < m_Rows[r].slotCount; ++s) {
        VifInstance& instance = m_Rows[r].slots[s];
        if (!(instance.state & VifInstance::kGenerated)) continue;
        instance.state |= VifInstance::kFree;
        instance.meshSlot = -1;
      }
  }
  Rebuild();
  Modifier::Reinit();
  for (u32 r = 0; r < m_RowCount; ++r) {
    VifRow& row = m_Rows[r];
    if (row.sceneTemplate) row.sceneTemplate->Refresh();
    if (IsInstanced()) {
      if (row.meshObject && !DeferRenderRefresh(row.meshObject)) row.meshObject->Refresh();
      continue;
    }
    u32 kept = 0;
    for (u32 s = 0; s < row.slotCount; ++s) {
      VifInstance& instance = row.slots[s];
      if (!(instance.state & VifInstance::kFree)) {
        if (instance.object && !DeferRenderRefresh(instance.object)) instance.object->Refresh();
        kept = s + 1;
      } else if (instance.object) {
        DeleteInstanceObject(instance);
        instance.state = VifInstance::kFree;
      }
    }
    // Only free slots at the end are cut, because earlier ones must stay for the later indices to
    // hold. Used, free, used, free, free gives kept = 3, with slot 1 still there to be reused. The
    // array keeps its memory unless no slot remains.
    for (u32 s = kept; s < row.slotCount; ++s) DeleteInstanceObject(row.slots[s]);
    if (kept == 0) {
      mem::AllocatorFree(row.slots);
      row.slots = nullptr;
    }
    row.slotCount = kept;
  }
}

void VifModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  // Done before the lock is taken, since DestroyRow takes it itself.
  for (u32 r = 0; r < m_RowCount; ++r) DestroyRow(static_cast<s32>(r));
  {
    VifRenderLock lock;
    mem::AllocatorFree(m_Rows);
    m_Rows = nullptr;
    m_RowCount = 0;
  }
  Modifier::Destroy(flag);
  // With a zero flag the contents are torn down but the object's memory is left to the caller.
  if (flag) delete this;
}

// Returns null only when no copy could be made. If an array cannot be allocated, the copy comes
// back without those rows or slots.
Modifier* VifModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<VifModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  if (!copy->AllocateRows(m_RowCount)) return copy;
  for (u32 r = 0; r < m_RowCount; ++r) {
    const VifRow& from = m_Rows[r];
    VifRow& to = copy->m_Rows[r];
    if (from.sceneTemplate && to.sceneTemplate) {
      to.sceneTemplate->CopyFrom(*from.sceneTemplate);
      RX3_Visual* visual = from.sceneTemplate->GetVisual();
      if (visual) to.sceneTemplate->SetBoundingVolume(visual->GetBoundingVolume());
      // The copy's template shares these two with the source, so it needs references of its own.
      VifAddRef(visual);
      VifAddRef(to.sceneTemplate->GetOverride());
    }
    to.fileWord = from.fileWord;
    if (!copy->AllocateSlots(to, from.slotCount)) continue;
    // Only state and transform are copied. The object pointer stays null and the list links -1, so
    // that the copy builds its own drawing side in RefreshMaterial below.
    for (u32 s = 0; s < from.slotCount; ++s) {
      to.slots[s].state = from.slots[s].state;
      to.slots[s].transform = from.slots[s].transform;
    }
  }
  copy->RefreshMaterial();
  return copy;
}

void VifModifier::PostLoadResolve() {
  for (u32 r = 0; r < m_RowCount; ++r) {
    VifRow& row = m_Rows[r];
    VisSceneObject* object = row.sceneTemplate;
    if (!object) continue;
    // The delivered reference passes from the pending word to the template. The words are then
    // zeroed without a release, or DestroyRow would give the same reference back again.
    if (row.pendingVisual) object->SetVisual(static_cast<RX3_Visual*>(Keel::FromRef32(row.pendingVisual)));
    if (row.pendingMaterial)
      object->SetMultiMaterial(static_cast<RX3_MultiMaterial*>(Keel::FromRef32(row.pendingMaterial)));
    row.pendingVisual = row.pendingMaterial = 0;
    if (RX3_MultiMaterial* own = object->GetOverride()) own->Prepare(nullptr);
    if (RX3_Visual* visual = object->GetVisual()) visual->Prepare();
  }
  RefreshMaterial();
  Rebuild();
  for (u32 r = 0; r < m_RowCount; ++r) {
    VifRow& row = m_Rows[r];
    if (!row.sceneTemplate) continue;
    row.sceneTemplate->RefreshMaterials();
    // The instance objects were copied from the template before its materials were refreshed, so
    // they still need its new pass mask.
    for (u32 s = 0; s < row.slotCount; ++s)
      if (VisSceneObject* object = row.slots[s].object) object->SetPassMask(row.sceneTemplate->GetPassMask());
    if (RX3_Visual* visual = row.sceneTemplate->GetVisual())
      row.sceneTemplate->SetBoundingVolume(visual->GetBoundingVolume());
  }
}

bool VifModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadVifObject) != nullptr;
}
