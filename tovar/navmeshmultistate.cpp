// The multistate registry: stages and their meshes, the stitching meshes toward each
// multistate, the composite translator, and the stage switches that activate, patch and
// stitch a stage's meshes.
#include "tovar/navmeshmultistate.h"

#include <new>

#include "tovar/memory/tovarmemory.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

// Memory comes from the library's own allocator, so the object must go back through DeleteOwned,
// not delete. Null when the allocation is refused, and callers have to test for it.
template <class T>
T* NewOwned(const char* tag) {
  void* block = Alloc(sizeof(T), alignof(T), Category::NavMesh, tag);
  return block ? new (block) T() : nullptr;
}

// Runs the destructor by hand before the block is freed, the counterpart of the placement new in
// NewOwned. Null is accepted and ignored.
template <class T>
void DeleteOwned(T* object) {
  if (!object) return;
  object->~T();
  Free(object);
}

// A pair packs the id in the low 16 bits and the stage count in the high 16: 0x00030007 is id 7
// with 3 stages.
u16 PairId(u32 pair) { return static_cast<u16>(pair & 0xFFFF); }
u16 PairStageCount(u32 pair) { return static_cast<u16>(pair >> 16); }

// The registered mesh of an id (the manager's read lock admits its writer).
NavMesh* FindMesh(u64 id) {
  NavMeshManager* manager = GetNavMeshManager();
  return manager ? manager->GetMeshById(id) : nullptr;
}

// Counting the stage array would not do: RemoveStageMesh nulls an emptied slot without shrinking
// the array, so an array of null slots also means no meshes.
bool HasNoStageMeshes(const NavMeshMultiState& m) {
  for (const MeshList* list : m.stages)
    if (list) return false;
  return true;
}

// The list of the current stage; logs when the stage lies outside the stage array.
const MeshList* CurrentStageList(const NavMeshMultiState& m) {
  // SetCurrentStage stores a stage without comparing it with the array, so the range is tested
  // here. A stage inside the array may still have no list, which gives null without this log line.
  if (m.currentStage >= m.stages.Count()) {
    TovarLog(0x2800000Du, "Requested multistate mesh list for out-of-range stage index (%d). Num stages = %d.",
             static_cast<int>(m.currentStage), static_cast<int>(m.stages.Count()));
    return nullptr;
  }
  return m.stages[m.currentStage];
}

}  // namespace

// --- The translator ---

u16 MultiStateTranslationItem::GetCompositeStage() const {
  // Mixed-radix number: each component's stage times its place value. With stage counts 2, 3 and 4
  // the multipliers are 12, 4 and 1, so stages 1, 2 and 3 give 12 + 8 + 3 = 23, the last of the 24
  // combinations.
  u32 stage = 0;
  for (const Component& c : components) stage += c.multiplier * c.stage;
  return static_cast<u16>(stage);
}

// Registers a composite whose stage number encodes the stages of its components. Everything that
// can be refused is checked before an existing translation is touched, so a refused call leaves
// the old one in place.
void MultiStateTranslator::AddTranslation(u16 compositeId, const Array<u32>& components) {
  // Place values from the last component back; a product past 16 bits would wrap the
  // composite stages onto each other.
  Array<u32> multipliers{Category::StackContainer};
  if (!multipliers.Resize(components.Count())) return;
  u64 product = 1;
  for (u32 i = components.Count(); i-- > 0;) {
    multipliers[i] = static_cast<u32>(product);
    product *= PairStageCount(components[i]);
    // Tested after each factor, so the 64-bit product is at most the limit times a 16-bit count
    // and cannot overflow before it is refused.
    if (product > kMaxCompositeStages) {
      TovarLog(0x48000010u, "Refused composite multistate (ID=%d): its stage counts multiply past %u.",
               static_cast<int>(compositeId), kMaxCompositeStages);
      return;
    }
  }

  if (MultiStateTranslationItem** existing = m_Items.Find(compositeId)) {
    const MultiStateTranslationItem& item = **existing;
    bool equal = item.components.Count() == components.Count();
    for (u32 i = 0; equal && i < components.Count(); ++i) {
      const MultiStateTranslationItem::Component& c = item.components[i];
      // The stage must be 0 as well: an identical description is left alone only while no
      // component has moved. Otherwise the item is rebuilt and every component starts again at
      // stage 0.
      equal = c.id == PairId(components[i]) && c.stage == 0 && c.stageCount == PairStageCount(components[i]) &&
              c.multiplier == multipliers[i];
    }
    if (equal) return;
    // Frees the item that existing and item refer to, so neither may be used below. It also drops
    // the old component references, which the new description may no longer contain.
    RemoveTranslation(compositeId);
  }

  auto* item = NewOwned<MultiStateTranslationItem>("MultiStateTranslationItem");
  if (!item) return;
  item->compositeId = compositeId;
  for (u32 i = 0; i < components.Count(); ++i) {
    if (!item->components.PushBack({PairId(components[i]), 0, PairStageCount(components[i]), multipliers[i]})) {
      DeleteOwned(item);
      return;
    }
  }
  // Until this insertion succeeds the item belongs to this function alone, so each earlier failure
  // has to delete it.
  if (!m_Items.FindOrInsert(compositeId, item)) {
    DeleteOwned(item);
    return;
  }
  // A component id leads to one composite at a time; if another composite already claimed it, the
  // reference is overwritten and the latest registration wins.
  for (u32 i = 0; i < components.Count(); ++i) {
    const ComponentRef ref{compositeId, static_cast<s32>(i)};
    if (ComponentRef* known = m_Components.Find(PairId(components[i])))
      *known = ref;
    else
      m_Components.FindOrInsert(PairId(components[i]), ref);
  }
}

void MultiStateTranslator::RemoveTranslation(u16 compositeId) {
  MultiStateTranslationItem** slot = m_Items.Find(compositeId);
  if (!slot) return;
  MultiStateTranslationItem* item = *slot;
  // The component references are removed while the item still exists, because its list is what
  // names them.
  for (const MultiStateTranslationItem::Component& c : item->components) m_Components.Remove(c.id);
  m_Items.Remove(compositeId);
  DeleteOwned(item);
}

// Appends to out without emptying it, in component order and in the packed form AddTranslation
// takes. Current stages are not part of the result.
bool MultiStateTranslator::GetComponents(u16 compositeId, Array<u32>& out) const {
  const MultiStateTranslationItem* item = GetItem(compositeId);
  if (!item) return false;
  for (const MultiStateTranslationItem::Component& c : item->components)
    out.PushBack(PackMultiStatePair(c.id, c.stageCount));
  return true;
}

const MultiStateTranslationItem* MultiStateTranslator::GetItem(u16 compositeId) const {
  MultiStateTranslationItem** slot = m_Items.Find(compositeId);
  return slot ? *slot : nullptr;
}

// Not a pure lookup: the component's new stage is remembered in the item, because the composite
// stage depends on the last stage of every sibling. With components of 2 and 3 stages (multipliers
// 3 and 1), setting the first to 1 while the second is at 2 gives 3 + 2 = 5. An id that is no
// component passes through unchanged.
void MultiStateTranslator::Translate(const MultiStateStage& in, MultiStateStage* out) {
  *out = in;
  const ComponentRef* ref = m_Components.Find(in.id);
  MultiStateTranslationItem** slot = ref ? m_Items.Find(ref->compositeId) : nullptr;
  if (!slot || ref->index < 0 || static_cast<u32>(ref->index) >= (*slot)->components.Count()) return;
  (*slot)->components[static_cast<u32>(ref->index)].stage = in.stage;
  out->id = ref->compositeId;
  out->stage = (*slot)->GetCompositeStage();
}

// Gives the stage last stored by Translate, 0 before the first switch. On false the output is left
// untouched.
bool MultiStateTranslator::GetComponentStage(u16 componentId, u16* stage) const {
  const ComponentRef* ref = m_Components.Find(componentId);
  const MultiStateTranslationItem* item = ref ? GetItem(ref->compositeId) : nullptr;
  if (!item || ref->index < 0 || static_cast<u32>(ref->index) >= item->components.Count()) return false;
  *stage = item->components[static_cast<u32>(ref->index)].stage;
  return true;
}

void MultiStateTranslator::Clear() {
  // The map holds raw pointers, so the items are deleted before the entries that lead to them are
  // cleared.
  for (auto it = m_Items.Begin(); it; it = m_Items.Next(it)) DeleteOwned(it.Value());
  m_Items.Clear();
  m_Components.Clear();
}

// --- The registry ---

NavMeshMultiStateManager::NavMeshMultiStateManager() = default;

NavMeshMultiStateManager::~NavMeshMultiStateManager() {
  Clear();
  m_MultiStates.Destroy();
}

void NavMeshMultiStateManager::Clear() {
  m_Translator.Clear();
  Array<u16> ids{Category::StackContainer};
  // The ids are copied first because DestroyMultiState removes entries from the map, which must
  // not happen under a running iterator.
  for (auto it = m_MultiStates.Begin(); it; it = m_MultiStates.Next(it)) ids.PushBack(static_cast<u16>(it.Key()));
  for (u16 id : ids) DestroyMultiState(id);
}

// A composite is described by one pair per component, a plain multistate by a single pair with the
// size of its stage array. An unknown id appends nothing.
void NavMeshMultiStateManager::DescribeMultiState(u16 id, Array<u32>& out) const {
  if (m_Translator.GetComponents(id, out)) return;
  if (const NavMeshMultiState* m = FindMultiState(id))
    out.PushBack(PackMultiStatePair(id, static_cast<u16>(m->stages.Count())));
}

NavMeshMultiState* NavMeshMultiStateManager::FindMultiState(u16 id) const {
  NavMeshMultiState** slot = m_MultiStates.Find(id);
  return slot ? *slot : nullptr;
}

NavMeshMultiState* NavMeshMultiStateManager::GetOrCreateMultiState(u16 id) {
  if (NavMeshMultiState* known = FindMultiState(id)) return known;
  auto* m = NewOwned<NavMeshMultiState>("NavMeshMultiState");
  if (!m) return nullptr;
  m->id = id;
  if (!m_MultiStates.FindOrInsert(id, m)) {
    DeleteOwned(m);
    return nullptr;
  }
  return m;
}

// Frees the record and its lists only. The lists hold mesh ids, so the meshes themselves stay
// registered with the manager.
void NavMeshMultiStateManager::DestroyMultiState(u16 id) {
  NavMeshMultiState* m = FindMultiState(id);
  if (!m) {
    TovarLog(0x48000004u, "Attempted to destroy non-existent multistate (ID=%d).", static_cast<int>(id));
    return;
  }
  m_MultiStates.Remove(id);
  for (MeshList* list : m->stages) DeleteOwned(list);
  DeleteOwned(m);
}

// The multistate must exist already, as this call does not create it. Ids are not checked for
// duplicates: one added twice is listed twice, and RemoveStageMesh takes out one entry per call.
bool NavMeshMultiStateManager::AddStageMesh(const MultiStateStage& stage, u64 meshId) {
  NavMeshMultiState* m = FindMultiState(stage.id);
  if (!m) {
    TovarLog(0x48000005u, "Failed to add navmesh (MeshID=0x%08x) to multistate (ID=%d). Multistate does not exist.",
             static_cast<unsigned>(meshId), static_cast<int>(stage.id));
    return false;
  }
  // Stage 4 on an array of 2 grows it to 5 slots; stages 2 and 3 then stay without a list until a
  // mesh arrives. Widening to u32 before adding 1 keeps stage 65535 from wrapping to 0.
  if (stage.stage >= m->stages.Count() && !m->stages.Resize(u32(stage.stage) + 1)) return false;
  MeshList*& list = m->stages[stage.stage];
  if (!list) list = NewOwned<MeshList>("MeshList");
  return list && list->meshes.PushBack(meshId);
}

// With kNoMeshId nothing is removed and only the closing test runs, which destroys a multistate
// that has neither stage meshes nor stitching meshes.
void NavMeshMultiStateManager::RemoveStageMesh(const MultiStateStage& stage, u64 meshId) {
  NavMeshMultiState* m = FindMultiState(stage.id);
  if (!m) {
    TovarLog(0x48000006u, "Tried to remove multistate mesh (MeshID=0x%08x) from non-existent MultiState (ID=%d).",
             static_cast<unsigned>(meshId), static_cast<int>(stage.id));
    return;
  }
  if (meshId != kNoMeshId) {
    MeshList* list = stage.stage < m->stages.Count() ? m->stages[stage.stage] : nullptr;
    u32 position = 0;
    if (list && list->meshes.Find(meshId, &position)) {
      list->meshes.Erase(position);
      if (list->meshes.Count() == 0) {
        DeleteOwned(list);
        // The slot is nulled rather than erased, so the later stages keep their numbers.
        m->stages[stage.stage] = nullptr;
      }
    } else {
      TovarLog(0x48000002u, "Tried to remove unfound mesh (MeshID=0x%08x) from MultiState.",
               static_cast<unsigned>(meshId));
    }
  }
  if (m->stitchingMeshes.Count() == 0 && HasNoStageMeshes(*m)) DestroyMultiState(stage.id);
}

// The low 16 bits of each stitch border key name a multistate. It is created when unknown, so a
// stitching mesh may be registered before any stage mesh.
void NavMeshMultiStateManager::RegisterStitchingMesh(NavMesh* mesh) {
  if (!mesh) return;
  Array<u32> keys{Category::StackContainer};
  mesh->CollectStitchBorderKeys(keys);
  for (u32 key : keys)
    if (NavMeshMultiState* m = GetOrCreateMultiState(static_cast<u16>(key))) m->stitchingMeshes.PushBack(mesh->GetId());
}

// Finds the multistates through the mesh's border keys again, so the mesh must still report the
// keys it was registered with; a multistate it no longer reports would keep its id.
void NavMeshMultiStateManager::UnregisterStitchingMesh(NavMesh* mesh) {
  if (!mesh) return;
  Array<u32> keys{Category::StackContainer};
  mesh->CollectStitchBorderKeys(keys);
  Array<u16> emptied{Category::StackContainer};
  for (u32 key : keys) {
    NavMeshMultiState* m = FindMultiState(static_cast<u16>(key));
    if (!m) continue;
    u32 position = 0;
    if (m->stitchingMeshes.Find(mesh->GetId(), &position)) m->stitchingMeshes.Erase(position);
    // Emptied multistates are only noted here and destroyed once all keys are handled. One that
    // still has stage meshes survives without stitching meshes.
    if (m->stitchingMeshes.Count() == 0 && HasNoStageMeshes(*m)) emptied.PushBack(m->id);
  }
  for (u16 id : emptied) DestroyMultiState(id);
}

bool NavMeshMultiStateManager::HasMultiState(u16 id) const {
  return m_Translator.IsComponent(id) || FindMultiState(id) != nullptr;
}

// A component id is switched through its composite: the translated id and combined stage select
// the meshes. The result tells whether the multistate exists, not whether either stage had meshes.
bool NavMeshMultiStateManager::SetCurrentStage(const MultiStateStage* value) {
  if (!value) return false;
  MultiStateStage translated;
  m_Translator.Translate(*value, &translated);
  NavMeshMultiState* m = FindMultiState(translated.id);
  if (!m) {
    TovarLog(0x2800000Cu, "Attempted to set MultiState current stage for unknown MultiState (ID=%d).",
             static_cast<int>(value->id));
    return false;
  }
  // The order matters: ActivateCurrentStage reads currentStage, so the old stage is deactivated
  // before the field changes and the new one activated after. Setting the same stage again runs
  // both halves.
  ActivateCurrentStage(m, false);
  m->currentStage = translated.stage;
  ActivateCurrentStage(m, true);
  return true;
}

// Components are asked first, so a component id yields its own stage and not the combined one. A
// null stage pointer is allowed and makes this an existence test.
bool NavMeshMultiStateManager::GetCurrentStage(u16 id, u16* stage) const {
  u16 found = 0;
  if (m_Translator.GetComponentStage(id, &found)) {
    if (stage) *stage = found;
    return true;
  }
  if (const NavMeshMultiState* m = FindMultiState(id)) {
    if (stage) *stage = m->currentStage;
    return true;
  }
  TovarLog(0x48000007u, "Attempted to get MultiState current stage for unknown MultiState (ID=%d).",
           static_cast<int>(id));
  return false;
}

// A listed mesh that is not registered is logged and skipped, and the rest are still switched;
// false means there was no list for the stage. Stitching follows once every mesh has its new
// active state.
bool NavMeshMultiStateManager::ActivateCurrentStage(NavMeshMultiState* m, bool activate) {
  if (!m) return false;
  const char* word = activate ? "activate" : "deactivate";
  const MeshList* list = CurrentStageList(*m);
  if (!list) {
    TovarLog(0x2800000Eu, "Failed to %s MultiState (ID=%d) current stage (%d) - non-existent state meshes.", word,
             static_cast<int>(m->id), static_cast<int>(m->currentStage));
    return false;
  }
  NavMeshManager* manager = GetNavMeshManager();
  for (u64 id : list->meshes) {
    NavMesh* mesh = FindMesh(id);
    if (!mesh) {
      TovarLog(0x2800000Fu, "Failed to %s navmesh (ID=%d) in MultiState (ID=%d) for current stage (%d) - mesh does not exist.",
               word, static_cast<int>(static_cast<u32>(id)), static_cast<int>(m->id), static_cast<int>(m->currentStage));
      continue;
    }
    mesh->SetActive(activate);
    // Only activation queues the mesh with the dynamic operations; deactivation queues nothing.
    if (activate && manager && manager->GetDynamicOpManager()) manager->GetDynamicOpManager()->QueueNavMeshAdded(id);
  }
  StitchStageMeshes(*list, activate);
  return true;
}

// The id is looked up as given, without the translator, so a composite has to be addressed by its
// own id. Active states are not changed.
bool NavMeshMultiStateManager::StitchCurrentStage(u16 id, bool stitch) {
  NavMeshMultiState* m = FindMultiState(id);
  if (!m) {
    TovarLog(0x48000008u, "Attempted to stitch unknown MultiState (ID=%d).", static_cast<int>(id));
    return false;
  }
  const MeshList* list = CurrentStageList(*m);
  if (!list) {
    TovarLog(0x48000009u, "Failed to %s MultiState (ID=%d) current stage (%d) - non-existent state meshes.",
             stitch ? "stitch" : "unstitch", static_cast<int>(id), static_cast<int>(m->currentStage));
    return false;
  }
  StitchStageMeshes(*list, stitch);
  return true;
}

// Unstitching needs one pass over the meshes. Stitching takes two: each mesh is joined to its
// partners and its tile relinked, then the external links of the whole stage are rebuilt together.
void NavMeshMultiStateManager::StitchStageMeshes(const MeshList& list, bool stitch) {
  NavMeshManager* manager = GetNavMeshManager();
  Array<NavMesh*> meshes{Category::StackContainer};
  for (u64 id : list.meshes) {
    NavMesh* mesh = FindMesh(id);
    if (!mesh) continue;
    meshes.PushBack(mesh);
    if (!stitch) {
      UnstitchMeshFromPartners(mesh);
      continue;
    }
    StitchMeshWithPartners(mesh);
    // Relinking needs a mesh that is in a tile set, a set that still exists and a cell inside its
    // grid; when one is missing the mesh is stitched without it.
    NavMeshTileSet* set = mesh->IsInTileSet() && mesh->GetTileSetId() != -1 && manager
                              ? manager->GetTileSet(static_cast<u32>(mesh->GetTileSetId()))
                              : nullptr;
    s32 column = -1, row = -1;
    if (set && set->GetGrid().GetTileCoordinates(mesh->GetTileCell(), &column, &row))
      set->RelinkTile(mesh->GetLayer(), column, row);
  }
  if (!stitch || meshes.Count() == 0) return;
  // The stitched edges changed which border edges are open: drop their foreign links and
  // link the border edges of the stage and its neighbours again.
  for (NavMesh* mesh : meshes)
    if (mesh->HasExternalEdges()) mesh->ResetExternalLinks();
  // Linking waits until every mesh has been reset, since a reset after it could drop links just
  // made between two meshes of the stage.
  NavMeshBorderUpdater updater;
  updater.LinkNavMeshes(meshes);
}

}  // namespace Tovar
