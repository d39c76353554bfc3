/*
 * Runs a modifier that hangs game objects on the bones of its owner's skeleton. Load reads the
 * keys of two shared resources and requests them; PostLoadResolve turns the shape records into
 * ids, and SetLinkSet builds a copy of each listed prototype and links it to its bone. All links
 * sit in m_Links: created ones belong to the table and go with the shape, while external ones,
 * made by CreateLink, only borrow their object. Most modifier operations are passed on to the
 * created objects. Placing needs m_Skeleton, which SelectInitialShape looks up on the owner.
 */
#include "engine/anim/tblmodifier.h"

#include <algorithm>
#include <new>

#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tbldata.h"
#include "engine/anim/tbllibrary.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/objectfilter.h"
#include "engine/world/shapeset.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

// Corners of an empty merge (not the float maximum: the bounds queries answer these).
constexpr f32 kTblFar = 3.402822e38f;
// Both hooks are shared by all tables and may stay null: CreateLink then treats no object as
// skinned, and UpdatePhysicsPosition does nothing.
TblObjectTable::SkinQuery g_TblSkinQuery = nullptr;
TblObjectTable::PhysicsSync g_TblPhysicsSync = nullptr;

// The corners start inside out so that the first merged point replaces both: for x = 2, min(far,
// 2) and max(-far, 2) both give 2. A box nothing was merged into keeps min above max.
void TblEmptyBounds(mth::Bounds& box) {
  box.min = {kTblFar, kTblFar, kTblFar};
  box.max = {-kTblFar, -kTblFar, -kTblFar};
}

void TblMergePoint(mth::Bounds& box, const mth::Vector3& p) {
  box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
  box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

void TblObjectWorld(GameObject* object, mth::Matrix44& out) {
  out.SetIdentity();
  if (object && object->transforms) object->GetWorldTransform()->ToMatrix(out);
}

// The new transform starts as a copy of the object's world block, which SetFromMatrix then
// overwrites from the matrix. Objects without transforms are left alone.
void TblPlace(GameObject* object, const mth::Matrix44& world) {
  if (!object || !object->transforms) return;
  ObjectTransform t = *object->WorldBlock();
  t.SetFromMatrix(world);
  object->SetGlobalMatrix(t, true, true);
}

}  // namespace

TblObjectTable::TblObjectTable() = default;

TblObjectTable::~TblObjectTable() {
  m_Links.Free();
  m_LinkIds.Free();
}

Modifier* TblObjectTable::CreatePrototype(u32) { return new TblObjectTable; }

void TblObjectTable::RegisterScriptLibrary() { RegisterTblLibrary(); }

void TblObjectTable::SetSkinQuery(SkinQuery query) { g_TblSkinQuery = query; }

void TblObjectTable::SetPhysicsSync(PhysicsSync sync) { g_TblPhysicsSync = sync; }

ObjectRefList* TblObjectTable::GetObjectList() const {
  return static_cast<ObjectRefList*>(Keel::FromRef32(m_ObjectsRef));
}

TblShapeTable* TblObjectTable::GetShapeTable() const {
  return static_cast<TblShapeTable*>(Keel::FromRef32(m_ShapesRef));
}

// Takes over one use of each resource without adding a reference; ReleaseResources gives it back
// later. The previous pair is released first, along with the link ids read from it.
void TblObjectTable::SetResources(ObjectRefList* objects, TblShapeTable* shapes, u32 initialShape, u32 occurrence) {
  ReleaseResources();
  m_ObjectsRef = Keel::ToRef32(objects);
  m_ShapesRef = Keel::ToRef32(shapes);
  m_InitialShape = initialShape;
  m_Occurrence = occurrence;
}

void TblObjectTable::ReleaseResources() {
  if (ObjectRefList* objects = GetObjectList()) objects->Release();
  if (TblShapeTable* shapes = GetShapeTable()) shapes->Release();
  m_ObjectsRef = m_ShapesRef = 0;
  // The ids run parallel to the records of the released shape table, so they must go with it; the
  // cleared flag makes the next ResolveLinkIds read everything again.
  m_LinkIds.Free();
  m_LinkIdsSkeleton = nullptr;
  m_LinkIdsResolved = false;
}

// The first success fills object and bone ids together. Afterwards only a change of skeleton costs
// work, and only the bone ids are redone, since the object ids do not depend on the skeleton. A
// failed first pass leaves the flag false, so the next call tries again.
bool TblObjectTable::ResolveLinkIds(const SkeletonData* skeleton) {
  const TblShapeTable* shapes = GetShapeTable();
  if (!shapes) return false;
  if (!m_LinkIdsResolved) {
    m_LinkIdsResolved = shapes->Resolve(GetObjectList(), skeleton, m_LinkIds);
    m_LinkIdsSkeleton = skeleton;
    return m_LinkIdsResolved;
  }
  if (skeleton != m_LinkIdsSkeleton) {
    shapes->ResolveBones(skeleton, m_LinkIds);
    m_LinkIdsSkeleton = skeleton;
  }
  return true;
}

u32 TblObjectTable::ObjectCount() const {
  const ObjectRefList* objects = GetObjectList();
  return objects ? objects->Count() : 0;
}

GameObject* TblObjectTable::ObjectAt(u32 index) const {
  const ObjectRefList* objects = GetObjectList();
  return objects && index < objects->Count() ? objects->ObjectAt(index) : nullptr;
}

// --- Modifier operations -------------------------------------------------------------------

void TblObjectTable::Destroy(u32 flag) {
  // Each call gives back one use at the loading service; as long as others remain, the table must
  // keep its links and resources. Without a service the table is torn down at once.
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  if (m_Volume) m_Volume->Release();
  m_Volume = nullptr;
  Modifier::Destroy(flag);
  // The created objects leave the world while the object list and shape table are still held; the
  // resources are released only afterwards.
  ClearLinks();
  ReleaseResources();
  // With flag 0 the object is torn down but its memory is left to the caller.
  if (flag) delete this;
}

void TblObjectTable::Reinit() {
  Modifier::Reinit();
  ClearLinks();
  SelectInitialShape();
}

// Looks up the skeleton by its occurrence among the owner's modifiers of that type. Without one,
// m_Skeleton becomes null and no shape is selected. m_InitialShape counts as SetLinkSet does: 1
// selects the first shape, 0 none.
void TblObjectTable::SelectInitialShape() {
  GameObject* o = OwnerObject();
  Modifier* skeleton = o ? o->GetModifier(SklModifier::kType, m_Occurrence) : nullptr;
  m_Skeleton = dynamic_cast<SklModifier*>(skeleton);
  if (m_Skeleton) SetLinkSet(m_InitialShape);
}

u32 TblObjectTable::TypeFlags() {
  u32 flags = kTypeFlags;
  ForCreated([&](GameObject* object) { flags |= object->CollectModifierTypeFlags(); });
  return flags;
}

void TblObjectTable::Apply() {
  WorldManager& manager = WorldManager::Get();
  ForCreated([&](GameObject* object) {
    if (object->controlFlags & GameObject::kCtlApplyState) manager.ApplyObjectModifiers(object);
  });
}

void TblObjectTable::Update() {
  // The objects are moved to their bones first, so that their own modifiers update at the new
  // place.
  UpdateLinksPosition();
  constexpr u32 kActive = GameObject::kCtlInUpdateLists | GameObject::kCtlApply;
  ForCreated([&](GameObject* object) {
    // Both bits must be set; comparing with the whole mask keeps out an object that has only one
    // of them.
    if ((object->controlFlags & kActive) == kActive) object->UpdateModifiers(true);
  });
}

void TblObjectTable::SyncRender(u32 mask) {
  if (mask & 0x100)
    ForCreated([&](GameObject* object) {
      if (object->controlFlags & 0x2) object->UpdateRenderObjects(mask);
    });
  if (!(mask & kSyncRefresh)) return;
  mth::Matrix44 ownerWorld, inverse;
  OwnerWorld(ownerWorld);
  inverse.Invert4x4(ownerWorld);
  // The old volume goes before the new one is known: if no object has a culling volume, or the
  // pool has no slot, m_Volume stays null instead of describing a former shape.
  if (m_Volume) m_Volume->Release();
  m_Volume = nullptr;
  mth::Bounds box;
  TblEmptyBounds(box);
  bool any = false;
  ForCreated([&](GameObject* object) {
    if (!object->cullingVolume) return;
    mth::Matrix44 world, relative;
    TblObjectWorld(object, world);
    // Takes the object's space to world space and from there into the owner's, so the merged box
    // is relative to the owner and stays usable when the owner moves.
    relative.Compose(world, inverse);
    // The last column is set to 0, 0, 0, 1 so that rounding in the inverse and the product cannot
    // leave the matrix slightly non-affine.
    relative.m[0][3] = relative.m[1][3] = relative.m[2][3] = 0.0f;
    relative.m[3][3] = 1.0f;
    mth::Bounds part;
    object->cullingVolume->GetWorldBounds(relative, part);
    TblMergePoint(box, part.min);
    TblMergePoint(box, part.max);
    any = true;
  });
  if (!any) return;
  void* slot = SlotPool::AllocateOOBoxLocked();
  if (!slot) return;
  box.center = (box.min + box.max) * 0.5f;
  m_Volume = new (slot) OOBox(box);
}

void TblObjectTable::BindSkeleton(u32 count, mth::Matrix44* pose, const mth::Matrix44* inverse, const u32* ids) {
  ForCreated([&](GameObject* object) {
    for (u32 i = 0; i < object->ModifierCount(); ++i)
      if (Modifier* m = object->ModifierAt(i)) m->BindSkeleton(count, pose, inverse, ids);
  });
}

// Goes by the posed flag and not by who owns the object, so it reaches the created objects and
// also the external ones that CreateLink found skinned.
void TblObjectTable::SetSkeletonPose(const mth::Matrix44* matrix, const mth::Vector3* point, mth::Matrix44* pose) {
  for (u32 l = 0; l < m_Links.Count(); ++l) {
    GameObject* object = m_Links[l].object;
    if (!object || !(m_Links[l].flags & TblLink::kPosed)) continue;
    for (u32 i = 0; i < object->ModifierCount(); ++i)
      if (Modifier* m = object->ModifierAt(i)) m->SetSkeletonPose(matrix, point, pose);
  }
}

void TblObjectTable::SetViewportVisibility(u32 a, u32 b) {
  for (u32 l = 0; l < m_Links.Count(); ++l)
    if (m_Links[l].object) m_Links[l].object->SetViewportVisibility(a, b);
}

Modifier* TblObjectTable::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<TblObjectTable*>(existing);
  if (!instance) instance = new TblObjectTable;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

// The copy shares the object list and the shape table but gets no links here; it builds its own
// objects when it selects a shape. Its link ids are not copied either and are resolved on first
// use.
Modifier* TblObjectTable::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<TblObjectTable*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  // Each table gives back one use in ReleaseResources, so the copy needs a use of its own;
  // otherwise the first table destroyed could free resources the other still reads.
  if (loa::Interface* service = loa::GetInterface()) {
    if (GetObjectList()) service->AddRef(GetObjectList());
    if (GetShapeTable()) service->AddRef(GetShapeTable());
  }
  copy->m_ObjectsRef = m_ObjectsRef;
  copy->m_ShapesRef = m_ShapesRef;
  copy->m_InitialShape = m_InitialShape;
  copy->m_Occurrence = m_Occurrence;
  CopyBaseTo(copy, newOwner);
  return copy;
}

// Despite its name, end is used as the ray's direction. External links are skipped. Without a
// query, or without its first-hit flag, every remaining object is tested and the answer is 1 if at
// least one was hit.
u32 TblObjectTable::RayCast(void* start, void* end, void* query, void* filter) {
  WorldManager& manager = WorldManager::Get();
  auto* q = static_cast<RayQuery*>(query);
  auto* f = static_cast<ObjectFilter*>(filter);
  const auto& origin = *static_cast<const mth::Vector3*>(start);
  const auto& direction = *static_cast<const mth::Vector3*>(end);
  u32 hit = 0;
  for (u32 l = 0; l < m_Links.Count(); ++l) {
    const TblLink& link = m_Links[l];
    GameObject* object = link.object;
    if ((link.flags & TblLink::kExternal) || !object || (object->controlFlags & kCtlSuspendedCast)) continue;
    // A null filter is replaced by the manager's default for this object test only; the shape test
    // below still receives the null.
    if (!manager.TestFilter(object, f ? f : &manager.defaultFilter)) continue;
    if (!ShapeSet::RayCast(object, origin, direction, q, f)) continue;
    hit = 1;
    if (q && (q->flags & RayQuery::kFirstHit)) return 1;
  }
  return hit;
}

void TblObjectTable::OnApplyStateChanged(bool, bool) {
  ForCreated([](GameObject* object) { object->UpdateApplyState(); });
}

void TblObjectTable::OnRenderStateChanged(bool) {
  SyncRender(kSyncRegister);
  ForCreated([](GameObject* object) { object->UpdateRenderState(); });
}

// With no links at all out is not touched. When links exist but none contributes a box, out holds
// the inside-out empty box and the answer is false, so callers must check the result before using
// it.
bool TblObjectTable::GetGlobalBoundingBox(mth::Bounds& out, u32 a) {
  if (!m_Links.Count()) return false;
  TblEmptyBounds(out);
  bool any = false;
  ForCreated([&](GameObject* object) {
    mth::Bounds part;
    object->GetGlobalBoundingBox(part, a);
    TblMergePoint(out, part.min);
    TblMergePoint(out, part.max);
    any = true;
  });
  return any;
}

// Each object's local corners go to world space and then through the inverse of the owner's world
// transform. An owner without transforms counts as identity, which leaves the result in world
// space.
bool TblObjectTable::GetLocalBoundingVolume(mth::Bounds& out) {
  if (!m_Links.Count()) return false;
  TblEmptyBounds(out);
  GameObject* o = OwnerObject();
  ObjectTransform inverse;
  if (o && o->transforms) ObjectTransform::Invert(inverse, *o->GetWorldTransform());
  mth::Matrix44 toOwner;
  if (o && o->transforms) inverse.ToMatrix(toOwner);
  else toOwner.SetIdentity();
  bool any = false;
  ForCreated([&](GameObject* object) {
    mth::Bounds part;
    object->GetLocalBoundingVolume(part);
    mth::Matrix44 world;
    TblObjectWorld(object, world);
    // Only the two corners are mapped.
    TblMergePoint(out, mth::TransformPoint(mth::TransformPoint(part.min, world), toOwner));
    TblMergePoint(out, mth::TransformPoint(mth::TransformPoint(part.max, world), toOwner));
    any = true;
  });
  return any;
}

// Unlike the two queries above, this one asks the prototypes in the object list and not the linked
// copies, so it can answer before a shape is selected. Any of the four pointers may be null; on
// false none is written.
bool TblObjectTable::GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                               mth::Vector3* worldMax) {
  const ObjectRefList* objects = GetObjectList();
  mth::Bounds local, world;
  bool any = false;
  for (u32 i = 0; objects && i < objects->Count(); ++i) {
    GameObject* object = objects->ObjectAt(i);
    mth::Vector3 part[4];
    if (!object || !object->GetModifierBounds(&part[0], &part[1], &part[2], &part[3])) continue;
    // The first object with bounds seeds both boxes, so no far corners are needed. With x ranges 2
    // to 5 and then 1 to 3, the box starts at 2, grows to 2 to 5 and ends as 1 to 5.
    if (!any) {
      local.min = local.max = part[0];
      world.min = world.max = part[2];
      any = true;
    }
    TblMergePoint(local, part[0]);
    TblMergePoint(local, part[1]);
    TblMergePoint(world, part[2]);
    TblMergePoint(world, part[3]);
  }
  if (!any) return false;
  if (localMin) *localMin = local.min;
  if (localMax) *localMax = local.max;
  if (worldMin) *worldMin = world.min;
  if (worldMax) *worldMax = world.max;
  return true;
}

void TblObjectTable::PostLoadResolve() {
  if (ObjectRefList* objects = GetObjectList()) {
    for (u32 i = 0; i < objects->Count(); ++i)
      if (GameObject* object = objects->ObjectAt(i)) object->statusFlags |= GameObject::kStUnderConstruction;
    // The list is resolved before the link ids below: it drops entries whose object failed to
    // load, and the records are matched against the ids that remain. Without reordering, the
    // entries keep the file's order.
    objects->Resolve(false);
  }
  // The records are resolved against this owner's skeleton of the occurrence; a table that
  // follows another skeleton later resolves their bones again when it selects a shape.
  GameObject* o = OwnerObject();
  auto* skeleton = dynamic_cast<SklModifier*>(o ? o->GetModifier(SklModifier::kType, m_Occurrence) : nullptr);
  ResolveLinkIds(skeleton ? skeleton->GetSkeletonData() : nullptr);
}

void TblObjectTable::PostLoadInit() {
  if (ObjectRefList* objects = GetObjectList()) objects->InitObjects();
}

void TblObjectTable::PostLoadFinish() {
  ForCreated([](GameObject* object) { object->PostLoadFinish(); });
  // A world's load re-initialises only some of its objects: a table without links selects
  // its initial shape once its owner is loaded.
  if (!m_Links.Count() && m_CurrentShape < 0) SelectInitialShape();
}

// --- Loading --------------------------------------------------------------------------------

bool TblObjectTable::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &TblObjectTable::Load) != nullptr;
}

void* TblObjectTable::Load(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* table = new TblObjectTable;
  if (!table) return nullptr;
  table->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!table->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete table;
    return nullptr;
  }
  // The cursor ends where the payload ends, so a field running past it is caught by Ok instead of
  // being read from whatever follows.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 listKey = in.U32();
  const u32 shapesKey = in.U32();
  table->m_InitialShape = in.U32();
  table->m_Occurrence = in.U32();
  // The state of the cursor is taken before the file is closed; the four fields count only if all
  // of them could be read.
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("Object table file", slot->key, "the file ends inside its fields");
    delete table;
    return nullptr;
  }
  auto* o = static_cast<GameObject*>(table->owner);
  // The objects are requested into the owner's world, or into the manager's current one when the
  // owner is missing or has none yet.
  u32 world = o && o->world ? Keel::ToRef32(o->world) : Keel::ToRef32(WorldManager::Get().currentWorld);
  if (loa::Interface* service = loa::GetInterface()) {
    // The service is given the addresses of the table's reference fields. Until a field is filled
    // it is 0 and the getters answer null, which the rest of the code accepts. A key of 0 requests
    // nothing.
    if (listKey) service->Request(listKey, &table->m_ObjectsRef, &ObjectRefList::Loader, world, 1);
    if (shapesKey) service->Request(shapesKey, &table->m_ShapesRef, &TblShapeTable::Loader, 0, 1);
  }
  return table;
}

// --- Links ------------------------------------------------------------------------------------

void TblObjectTable::OwnerWorld(mth::Matrix44& out) { TblObjectWorld(OwnerObject(), out); }

// False means there is no place to give: no skeleton data, or a bone without a pose. The matrix is
// then identity, and callers leave the object where it is. Otherwise the link's offset is applied
// first and the bone's global matrix after it.
bool TblObjectTable::BoneWorld(const TblLink& link, mth::Matrix44& out) {
  out.SetIdentity();
  if (!m_Skeleton || !m_Skeleton->GetSkeletonData()) return false;
  // The data may name a bone that the pose arrays do not hold (a skeleton without poses).
  const s32 index = m_Skeleton->FindBoneIndex(link.boneId);
  if (index < 0 || static_cast<u32>(index) >= m_Skeleton->GetBoneCount()) return false;
  mth::Matrix44 global;
  m_Skeleton->GetBoneGlobalMatrix(index, global);
  out.Compose(link.offset, global);
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.m[3][3] = 1.0f;
  return true;
}

// Ids count upwards and a removed one is not handed out again until ClearLinks restarts at 0:
// after links 0, 1 and 2, destroying 1 makes the next link 3.
u32 TblObjectTable::AddLink(u32 boneId, u32 linkWord, GameObject* object, u32 flags) {
  TblLink link = {};
  link.id = m_NextLinkId++;
  link.boneId = boneId;
  link.linkWord = linkWord;
  link.offset.SetIdentity();
  link.object = object;
  link.flags = flags;
  m_Links.Append(link);
  return link.id;
}

// The pointer leads into m_Links, so it must not be kept across a call that adds or removes links.
TblLink* TblObjectTable::FindLinkById(u32 id) {
  for (u32 i = 0; i < m_Links.Count(); ++i)
    if (m_Links[i].id == id) return &m_Links[i];
  return nullptr;
}

// The object must not be null. It stays the caller's: the table only marks it as linked and fills
// its attachment. It is bound to this skeleton only if it has no skeleton modifier of its own and
// the skin query accepts one of its visual modifiers.
u32 TblObjectTable::CreateLink(u32 boneId, GameObject* object) {
  object->statusFlags |= kStLinked;
  // An object that already has an attachment keeps the block, which is overwritten, so it names
  // the table that linked it last.
  if (!object->attachment)
    object->attachment = static_cast<AttachmentInfo*>(mem::AllocatorAlloc(sizeof(AttachmentInfo), 8));
  if (object->attachment) *object->attachment = {OwnerObject(), m_Skeleton, this};
  bool skinned = false;
  if (m_Skeleton && !object->GetModifier(SklModifier::kType, 0) && g_TblSkinQuery)
    for (u32 i = 0; i < object->ModifierCount() && !skinned; ++i) {
      Modifier* m = object->ModifierAt(i);
      skinned = m && m->IsType(kVisualType) && g_TblSkinQuery(m);
    }
  // External links get the word ~0u in place of a shape record's link word.
  if (!skinned) return AddLink(boneId, ~0u, object, TblLink::kExternal);
  m_Skeleton->BindToOwner(object);
  object->UpdateRenderObjects(kSyncRefresh);
  return AddLink(boneId, ~0u, object, TblLink::kExternal | TblLink::kPosed);
}

// Undoes the marks of CreateLink: the attachment is freed and the linked bit cleared. The object
// itself lives on.
void TblObjectTable::Unlinked(TblLink& link) {
  GameObject* object = link.object;
  if (!object) return;
  if (object->attachment) mem::AllocatorFree(object->attachment);
  object->attachment = nullptr;
  object->statusFlags &= ~kStLinked;
}

void TblObjectTable::DestroyLink(u32 id) {
  for (u32 i = 0; i < m_Links.Count(); ++i) {
    if (m_Links[i].id != id) continue;
    Unlinked(m_Links[i]);
    m_Links.RemoveN(i, 1);
    return;
  }
}

void TblObjectTable::ClearLinks() {
  // Taking an object out of the world may come back here through its destroy path: the
  // list is emptied first and walked from a copy.
  Array<TblLink> links;
  for (u32 i = 0; i < m_Links.Count(); ++i) links.Append(m_Links[i]);
  m_Links.Free();
  // With no links left, ids may start again at 0; an id kept from before may then name a different
  // link.
  m_NextLinkId = 0;
  for (u32 i = 0; i < links.Count(); ++i) {
    TblLink& link = links[i];
    // External objects are only let go, while those the table created are taken out of the world.
    if (link.flags & TblLink::kExternal) {
      Unlinked(link);
    } else if (link.object) {
      link.object->RemoveFromWorld(false, false);
    }
  }
  links.Free();
}

// Closes the gaps in place: kept never passes i, so no unread link is overwritten. For external,
// created, external, created, the entries at 1 and 3 move to 0 and 1 and the list shrinks to 2.
void TblObjectTable::UnlinkExternal() {
  u32 kept = 0;
  for (u32 i = 0; i < m_Links.Count(); ++i) {
    if (m_Links[i].flags & TblLink::kExternal) {
      Unlinked(m_Links[i]);
      continue;
    }
    m_Links[kept++] = m_Links[i];
  }
  m_Links.Resize(kept);
}

void TblObjectTable::RemoveCreatedLinks() {
  Array<GameObject*> created;
  u32 kept = 0;
  for (u32 i = 0; i < m_Links.Count(); ++i) {
    if (m_Links[i].flags & TblLink::kExternal) {
      m_Links[kept++] = m_Links[i];
    } else if (m_Links[i].object) {
      created.Append(m_Links[i].object);
    }
  }
  // The list is shortened before any object is switched off, so code reached from the state
  // updates below no longer finds these links. External links stay in order with their ids, and
  // the id counter goes on.
  m_Links.Resize(kept);
  for (u32 i = 0; i < created.Count(); ++i) {
    GameObject* object = created[i];
    if (object->controlFlags & GameObject::kCtlApply) {
      // The bit is cleared before the update, which works from the object's flags; the render bit
      // below follows the same order.
      object->controlFlags &= ~GameObject::kCtlApply;
      object->UpdateApplyState();
    }
    if (object->controlFlags & GameObject::kCtlRender) {
      object->controlFlags &= ~GameObject::kCtlRender;
      object->UpdateRenderState();
    }
    object->DisableObject(1);
  }
  created.Free();
}

// Moves external and created objects alike. A link whose bone cannot be resolved leaves its object
// at its last place.
void TblObjectTable::UpdateLinksPosition() {
  if (!m_Skeleton || !m_Skeleton->GetSkeletonData()) return;
  for (u32 i = 0; i < m_Links.Count(); ++i) {
    mth::Matrix44 world;
    if (m_Links[i].object && BoneWorld(m_Links[i], world)) TblPlace(m_Links[i].object, world);
  }
}

void TblObjectTable::UpdatePhysicsPosition() {
  for (u32 l = 0; l < m_Links.Count(); ++l) {
    GameObject* object = m_Links[l].object;
    if (!object) continue;
    for (u32 i = 0; i < object->ModifierCount(); ++i) {
      Modifier* m = object->ModifierAt(i);
      if (m && m->IsType(kPhysicsType) && g_TblPhysicsSync) g_TblPhysicsSync(m);
    }
  }
}

// Searches the object list and not the shapes: the result is the position of the first entry with
// that 16-bit id, or -1 without a list or a match.
s32 TblObjectTable::FindShapeIndex(u16 shapeId) const {
  const ObjectRefList* objects = GetObjectList();
  for (u32 i = 0; objects && i < objects->Count(); ++i)
    if (objects->IdAt(i) == shapeId) return static_cast<s32>(i);
  return -1;
}

GameObject* TblObjectTable::FindLinkedObject(u32 boneId, u32 linkWord) const {
  for (u32 i = 0; i < m_Links.Count(); ++i)
    if (m_Links[i].boneId == boneId && m_Links[i].linkWord == linkWord) return m_Links[i].object;
  return nullptr;
}

u32 TblObjectTable::GetLinkBone(GameObject* object) const {
  for (u32 i = 0; object && i < m_Links.Count(); ++i)
    if (m_Links[i].object == object) return m_Links[i].boneId;
  return SklModifierBase::kNoBone;
}

// Finds the first link of either kind; GetLinkId below accepts external links only, so for an
// object created by a shape the two answers differ.
s32 TblObjectTable::LinkOf(GameObject* object) {
  for (u32 i = 0; object && i < m_Links.Count(); ++i)
    if (m_Links[i].object == object) return static_cast<s32>(m_Links[i].id);
  return -1;
}

s32 TblObjectTable::GetLinkId(GameObject* object) const {
  for (u32 i = 0; object && i < m_Links.Count(); ++i)
    if (m_Links[i].object == object && (m_Links[i].flags & TblLink::kExternal)) return static_cast<s32>(m_Links[i].id);
  return -1;
}

u32 TblObjectTable::CountShapeObjects() const {
  u32 n = 0;
  ForCreated([&](GameObject*) { ++n; });
  return n;
}

// Returns how many were written, at most capacity; CountShapeObjects gives the full number.
u32 TblObjectTable::GetShapeObjects(GameObject** out, u32 capacity) const {
  u32 n = 0;
  ForCreated([&](GameObject* object) {
    if (n < capacity) out[n++] = object;
  });
  return n;
}

u32 TblObjectTable::GetLinkSetCount() const {
  const TblShapeTable* shapes = GetShapeTable();
  return shapes ? shapes->shapeCount : 0;
}

// --- Shapes -------------------------------------------------------------------------------------

GameObject* TblObjectTable::CreateShapeObject(GameObject* prototype) {
  GameObject* o = OwnerObject();
  auto* object = new GameObject;  // from the object pool, under its lock
  if (!object) return nullptr;
  // Transforms and attachment are obtained before the object enters the world, so a failure here
  // only has to release the bare object.
  if (!object->ReallocTransforms(nullptr) ||
      !(object->attachment = static_cast<AttachmentInfo*>(mem::AllocatorAlloc(sizeof(AttachmentInfo), 8)))) {
    object->Release(false);
    return nullptr;
  }
  object->key = GameObject::kNullKey;
  object->statusFlags |= kStLinked | kStCreated;
  *object->attachment = {o, m_Skeleton, this};
  WorldManager& manager = WorldManager::Get();
  // World and render class are set before ActivateObject, which receives the object as a member of
  // that world.
  object->world = o ? o->world : manager.currentWorld;
  object->renderClass = o ? o->renderClass : 0;
  manager.ActivateObject(object);
  // Only the masked bits come from the prototype, the others stay the object's own. If the mask
  // were 0x6, an object with 0x9 and a prototype with 0x4 would give 0xD.
  object->controlFlags = (object->controlFlags & ~kCtlFromPrototype) | (prototype->controlFlags & kCtlFromPrototype);
  for (u32 i = 0; i < prototype->ModifierCount(); ++i) {
    Modifier* source = prototype->ModifierAt(i);
    if (!source || source->id < 0) continue;
    Modifier* copy = source->Duplicate(object, 1, nullptr);
    // A copy the object does not take has no other owner, so it is destroyed here.
    if (copy && !object->InsertModifier(copy)) copy->Destroy(1);
  }
  // Re-initialised now, with its modifiers (not left to the queue of the next pass).
  object->statusFlags |= GameObject::kStReinitQueued;
  manager.ReinitObject(0, object);
  if (o) object->SetSectors(o->sectors, o->sectorCount);
  // Binding comes after the modifiers are copied and re-initialised, since a skeleton has nothing
  // to bind on an object without them.
  if (m_Skeleton) m_Skeleton->BindToOwner(object);
  return object;
}

// index counts from 1; 0 or a value above the shape count leaves the table without a shape.
// Without skeleton data or shapes nothing happens at all, and the current objects stay. Otherwise
// the old shape's objects go first, while external links are kept.
void TblObjectTable::SetLinkSet(u32 index) {
  const TblShapeTable* shapes = GetShapeTable();
  if (!m_Skeleton || !m_Skeleton->GetSkeletonData() || !shapes || !shapes->shapes) return;
  RemoveCreatedLinks();
  GameObject* o = OwnerObject();
  if (index == 0 || index > shapes->shapeCount) {
    m_CurrentShape = -1;
    if (o) o->UpdateRenderObjects(0x104);
    return;
  }
  m_CurrentShape = static_cast<s32>(index - 1);
  const TblShape& shape = shapes->shapes[index - 1];
  const ObjectRefList* objects = GetObjectList();
  const bool resolved = ResolveLinkIds(m_Skeleton->GetSkeletonData());
  // m_LinkIds holds the records of all shapes in one row. With shapes of 3, 2 and 4 links, index 3
  // starts at position 5 and reads ids 5 to 8, while the offsets and words come from the shape's
  // own records 0 to 3.
  const u32 first = shapes->FirstRecordOf(index - 1);
  for (u32 i = 0; resolved && i < shape.linkCount && first + i < m_LinkIds.Count(); ++i) {
    const TblLinkRecord& record = shape.links[i];
    const TblLinkIds& ids = m_LinkIds[first + i];
    // The test must come before the cast below: as a u16, -1 would become 0xFFFF and could match a
    // real id.
    if (ids.objectId == -1) continue;
    const s32 at = FindShapeIndex(static_cast<u16>(ids.objectId));
    // A position of 0 or more is found only when the list exists, so objects is not null where it
    // is used.
    GameObject* prototype = at >= 0 ? objects->ObjectAt(static_cast<u32>(at)) : nullptr;
    // The bone is checked before anything is built, so a record the skeleton cannot hold costs no
    // object.
    if (!prototype || m_Skeleton->FindBoneIndex(ids.boneId) < 0) continue;
    GameObject* object = CreateShapeObject(prototype);
    if (!object) continue;  // no free object in the pool: the record is skipped
    // Posed without the external flag marks the object as the table's own, to be removed with the
    // shape. AddLink returns an id and sets an identity offset, so the link is looked up again to
    // receive the record's offset before it is placed.
    const u32 id = AddLink(ids.boneId, record.linkWord, object, TblLink::kPosed);
    TblLink* link = FindLinkById(id);
    link->offset = record.m_offset;
    mth::Matrix44 world;
    if (BoneWorld(*link, world)) TblPlace(object, world);
  }
  if (o) o->UpdateRenderObjects(0x104);
}
