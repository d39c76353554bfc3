/*
 * Implements the game object: its storage, transforms, father and child links, modifier list,
 * group membership, bounds and key lookup. World matrices are lazy: a setter writes one block,
 * marks the object and its attached descendants dirty, and the matrix is rebuilt from local and
 * father when somebody asks for it. Type flags gathered from the modifiers decide which of the
 * world manager's lists the object sits in, while the apply and render states are worked out
 * through owning groups and carriers. Father changes go through cycle checks, because the
 * recursive transform code relies on chains that end. Blocks and child lists come from the engine
 * allocator, objects themselves from the manager's pool.
 */
#include "engine/world/gameobject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/modifier.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "keel/thread/spinlock.h"

using mth::Matrix44;
using mth::Vector3;

namespace world {
// The instance is built on the first call, so code that runs during static initialisation can
// already use it. Callers test a hook for null before calling it, and an unset hook means the
// default behaviour.
Seams& GetSeams() {
  static Seams seams;
  return seams;
}
}  // namespace world

namespace {

using PoolLock = Keel::ScopedLock<Keel::CriticalSection>;

// Three groups of four bits: rotation in bits 0-3, position in 4-7, scale in 8-11. Within a group
// the even bits belong to the local transform and the odd ones to the world transform, so a local
// position write clears 0x50. Bits 0 and 1 of a group say that the part equals the initial
// transform, hence 0x333 is cleared when the initial block changes.
constexpr u32 kBitsLocalRotation = 0x5, kBitsLocalPosition = 0x50, kBitsLocalScale = 0x500;
constexpr u32 kBitsGlobalRotation = 0xA, kBitsGlobalPosition = 0xA0, kBitsGlobalScale = 0xA00;
constexpr u32 kBitsWorld = 0xAAA, kBitsLocal = 0x555, kBitsInitial = 0x333;
constexpr f32 kBoundsHuge = 3.402822e38f;
// A chain longer than the pool could hold means a cycle slipped in: stop climbing.
constexpr u32 kMaxChain = 1u << 20;

// Returns a block holding the identity, or null when memory ran out. The caller owns it and frees
// it with AllocatorFree.
ObjectTransform* AllocBlock() {
  auto* block = static_cast<ObjectTransform*>(mem::AllocatorAlloc(sizeof(ObjectTransform), 16));
  if (block) *block = mth::IdentityTransform;
  return block;
}

// The box is inside out on purpose: the first Widen replaces both corners whatever the point is.
// The centre is left alone until SetCentre.
void ClearBounds(mth::Bounds& b) {
  b.min = {kBoundsHuge, kBoundsHuge, kBoundsHuge};
  b.max = {-kBoundsHuge, -kBoundsHuge, -kBoundsHuge};
}

void Widen(mth::Bounds& b, const Vector3& p) {
  b.min = {std::fmin(b.min.x, p.x), std::fmin(b.min.y, p.y), std::fmin(b.min.z, p.z)};
  b.max = {std::fmax(b.max.x, p.x), std::fmax(b.max.y, p.y), std::fmax(b.max.z, p.z)};
}

// Widen does not maintain the centre, so this has to follow the last Widen. A box from -1 to 3
// gets centre 1.
void SetCentre(mth::Bounds& b) { b.center = (b.min + b.max) * 0.5f; }

// The cast is valid because modifiers answering to the group type derive from GroupModifierBase; a
// missing group stays null.
GroupModifierBase* GroupOf(GameObject* object, s16 id) {
  return static_cast<GroupModifierBase*>(object->FindModifierById(Modifier::kGroupType, id));
}

// Done in the current apply pass: not forced, and the parity bit matches the frame's.
bool AppliedThisFrame(const GameObject* o) {
  // The manager's parity is compared with the bit stored in the object, so no per-frame reset of
  // the objects is needed.
  const u32 parity = WorldManager::Get().frameParity ? GameObject::kStApplyParity : 0;
  return !(o->statusFlags & GameObject::kStForceApply) && (o->statusFlags & GameObject::kStApplyParity) == parity;
}

}  // namespace

// --- Handles ----------------------------------------------------------------------------

void ObjectHandle::ReleaseStrong() {
  // fetch_sub returns the count before the decrement, so exactly one releasing thread sees 1 and
  // reports the object gone. The weak release comes last because the handle must still exist while
  // OnObjectGone runs.
  if (strong.fetch_sub(1) != 1) return;
  OnObjectGone(object);
  ReleaseWeak();
}

// --- Construction and storage -----------------------------------------------------------

com::ClassRecord GameObject::s_ClassRecord = {"OBJ", &GameObject::Create, sizeof(GameObject), nullptr, nullptr,
                                              nullptr};

// With memory the object is built in the caller's storage, otherwise in a pool slot. The second
// way can yield null.
com::Interface* GameObject::Create(void* memory) {
  return memory ? static_cast<com::Interface*>(new (memory) GameObject) : new GameObject;
}

// Being noexcept, a null return makes the new expression skip the constructor and give null, so
// callers of new must test the result. A derived class larger than a pool slot is refused here.
void* GameObject::operator new(std::size_t size) noexcept {
  WorldManager& manager = WorldManager::Get();
  ObjectPool* pool = manager.GetObjectPool();
  if (!pool || size > pool->SlotSize()) return nullptr;
  PoolLock lock(manager.ObjectPoolLock());
  return pool->Allocate();
}

// Once the manager has no pool there is nowhere to return the slot to, and the call does nothing.
void GameObject::operator delete(void* slot) noexcept {
  WorldManager& manager = WorldManager::Get();
  ObjectPool* pool = manager.GetObjectPool();
  if (!slot || !pool) return;
  PoolLock lock(manager.ObjectPoolLock());
  pool->Free(slot);
}

// The parity bits start opposite to the manager's: with frameParity 0 the object's bit is 1. A new
// object therefore does not count as already applied in the frame that creates it.
GameObject::GameObject() {
  const WorldManager& manager = WorldManager::Get();
  if (manager.frameParity == 0) statusFlags |= kStApplyParity;
  if (manager.secondParity == 0) statusFlags |= kStUpdateParity;
  // May be null when memory ran out; GetHandle and the destructor test for that.
  handle = new (std::nothrow) ObjectHandle(this);
}

// The flags tell which manager lists still hold this pointer, and the object must leave them
// before its slot is reused. Children lose their father pointer but keep their links. The modifier
// array is freed without destroying the modifiers in it; DestroyModifiers does that.
GameObject::~GameObject() {
  WorldManager& manager = WorldManager::Get();
  if (dirtyMask) manager.RemoveFromDirtyList(this);
  if (statusFlags & kStMoveNotify) manager.RemoveFromMoveNotifyList(this);
  if (statusFlags & kStMoved) manager.RemoveFromMovedList(this);
  if (controlFlags & kCtlKeepOld) manager.RemoveFromOldTransformList(this);
  ReleaseChildren(true);
  if (link) DestroyLink(false, true);
  FreeTransforms();
  if (modifiers) mem::AllocatorFree(modifiers);
  if (sectorExceptions) mem::AllocatorFree(sectorExceptions);
  if (cullingVolume) cullingVolume->Release();
  // Weak holders can keep the handle itself alive after the object has gone.
  if (handle) handle->ReleaseStrong();
}

com::ClassRecord* GameObject::GetClassRecord() const { return &s_ClassRecord; }

char* GameObject::GetDebugName(char* buffer, u32 size) {
  // An object without a key of its own is a duplicate and is shown by the key it was copied from.
  if (key != kNullKey)
    std::snprintf(buffer, size, "%s ($k%08X)", GetName(), key);
  else
    std::snprintf(buffer, size, "%s (dup of $k%08X)", GetName(), sourceKey);
  return buffer;
}

// A non-null result carries a weak reference that the caller has to release.
void GameObject::GetHandle(ObjectHandle** out) {
  *out = handle;
  if (handle) handle->AddWeak();
}

// --- Command target -----------------------------------------------------------------------

u32 GameObject::Execute(CommandRecord* record) {
  // The cast holds for property records, the kind SetControlFlags queues.
  const auto* r = reinterpret_cast<const PropertyRecord*>(record);
  // Zero tells the caller that the command was not handled. A set command naming neither flag word
  // still returns 1 and changes nothing.
  if (r->header.writer[0] != 1) return 0;
  if (r->header.writer[1] == 0) {
    // The mask is cleared before the value goes in: flags 6 with mask 2 and value 1 become 5. A
    // bit present in both ends up set, as in the direct path of SetControlFlags.
    controlFlags = (controlFlags & ~r->mask) | r->value;
    UpdateRenderState();
  } else if (r->header.writer[1] == 1) {
    statusFlags = (statusFlags & ~r->mask) | r->value;
  }
  return 1;
}

// With a threaded renderer and a caller that does not hold its lock, the change is queued and
// Execute makes it later. After such a call controlFlags still has its old value, so do not read
// it back at once.
void GameObject::SetControlFlags(u32 set, u32 clear) {
  const world::Seams& seams = world::GetSeams();
  const bool threaded = seams.rendererThreaded && seams.rendererThreaded();
  if (threaded && seams.holdsRendererLock && !seams.holdsRendererLock()) {
    PropertyRecord record = {};
    record.header.target = Keel::Ref32<CommandTarget>(this);
    record.header.writer[0] = 1;  // set
    record.header.writer[1] = 0;  // control flags
    record.header.length = sizeof(PropertyRecord);
    record.value = set;
    record.mask = clear;
    WorldManager::Get().PushCommand(&record.header);
    return;
  }
  controlFlags = set | (controlFlags & ~clear);
  UpdateRenderState();
}

// --- Transform blocks ------------------------------------------------------------------

u32 GameObject::TransformBlockCount() const {
  // Block 0 is the world transform, then the initial one if kept, then the old one if kept. With
  // both flags the old block is number 2, with the old flag alone it is number 1.
  return 1 + ((controlFlags & kCtlKeepInitial) ? 1 : 0) + ((controlFlags & kCtlKeepOld) ? 1 : 0);
}

void GameObject::FreeTransforms() {
  if (transforms) mem::AllocatorFree(transforms);
  transforms = nullptr;
}

// The former blocks are freed first, so their contents are lost and fill must not point into them.
// The keep flags must already have their new values, because the block count comes from them. On
// failure the object has no blocks, and the transform code treats it as an empty shell.
bool GameObject::ReallocTransforms(const ObjectTransform* fill) {
  FreeTransforms();
  const u32 count = TransformBlockCount();
  transforms = static_cast<ObjectTransform*>(mem::AllocatorAlloc(count * sizeof(ObjectTransform), 16));
  initialStateBits = 0;
  if (!transforms) return false;
  for (u32 i = 0; i < count; ++i) transforms[i] = fill ? *fill : mth::IdentityTransform;
  return true;
}

ObjectTransform* GameObject::GetInitMatrix() {
  return (transforms && (controlFlags & kCtlKeepInitial)) ? &transforms[1] : nullptr;
}

// The index depends on both keep flags, so a pointer obtained here is void once either of them is
// switched.
ObjectTransform* GameObject::GetOldTransform() {
  if (!transforms || !(controlFlags & kCtlKeepOld)) return nullptr;
  return &transforms[(controlFlags & kCtlKeepInitial) ? 2 : 1];
}

bool GameObject::HasAttachedFather() const {
  // A father that is an empty shell has no blocks to derive from: treated as detached.
  return link && link->father && !(link->linkFlags & HierarchyLink::kDetached) && link->father->transforms &&
         link->local;
}

// The object enters the dirty list on the step from an empty mask to a filled one; later calls in
// the same round just add bits. That keeps it from being listed twice.
void GameObject::Touch(u32 mask) {
  WorldManager& manager = WorldManager::Get();
  const u32 was = dirtyMask;
  dirtyMask |= mask;
  if (was == 0) manager.MarkDirty(this);
  if (moveNotify && !(statusFlags & kStMoveNotify)) manager.AddToMoveNotifyList(this);
}

void GameObject::MarkMoved() {
  if ((controlFlags & kCtlReportsMoves) && !(statusFlags & kStMoved)) WorldManager::Get().AddToMovedList(this);
}

// Brings a dirty world matrix up to date, ancestors first, by recursion up the father chain. With
// fathersOnly the ancestors are settled and the dirty flag dropped, but this object's own block is
// left as it is, for callers about to overwrite it or to use it as input.
void GameObject::UpdateWorldMatrix(bool, bool fathersOnly) {
  if (!(statusFlags & kStWorldDirty)) return;
  if (HasAttachedFather()) {
    link->father->UpdateWorldMatrix(false, false);
    // Cleared before the rebuild, because ComputeWorldFromLocal calls back into this method, which
    // then returns at once instead of recursing.
    statusFlags &= ~kStWorldDirty;
    if (!fathersOnly) ComputeWorldFromLocal();
  } else {
    statusFlags &= ~kStWorldDirty;
  }
}

// World is local times the father's world matrix. Without rotation or scale, a local position of
// (1,0,0) under a father at (10,0,0) gives (11,0,0). With no attached father the world block
// already stands on its own and is kept.
void GameObject::ComputeWorldFromLocal() {
  initialStateBits &= ~kBitsWorld;
  if (!HasAttachedFather() || !transforms) return;
  link->father->UpdateWorldMatrix(false, false);
  UpdateWorldMatrix(false, true);
  ObjectTransform::Mul(transforms[0], *link->local, link->father->transforms[0]);
  // Children derive from the matrix just written, so theirs are stale now.
  PropagateToChildren(true);
}

// The reverse of ComputeWorldFromLocal: the world matrix times the inverse of the father's. World
// (11,0,0) under a father at (10,0,0) gives local (1,0,0). Without an attached father the local
// block keeps its contents.
void GameObject::ComputeLocalFromWorld() {
  initialStateBits &= ~kBitsLocal;
  if (!HasAttachedFather() || !transforms) return;
  GameObject* father = link->father;
  father->UpdateWorldMatrix(false, false);
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, father->transforms[0]);
  // The world block is the input here, so the dirty flag is dropped without rebuilding it from the
  // old local matrix, which would undo what the caller just wrote.
  UpdateWorldMatrix(false, true);
  ObjectTransform::Mul(*link->local, transforms[0], inverse);
}

// Marks a subtree stale without computing a matrix. An object already dirty ends the descent,
// since its descendants were marked when it was. With alreadyMarked the caller has dealt with this
// object itself and the walk goes straight to the children.
void GameObject::PropagateToChildren(bool alreadyMarked) {
  if (!alreadyMarked) {
    if (statusFlags & kStWorldDirty) return;
    Touch(kDirtyTransform);
    statusFlags |= kStWorldDirty;
  }
  for (u32 i = 0; i < ChildCount(); ++i) {
    GameObject* child = children->data[i];
    if (child->controlFlags & kCtlReportsMoves) child->MarkMoved();
    // A detached child does not follow its father, so its matrix stays valid.
    if (child->link && !(child->link->linkFlags & HierarchyLink::kDetached)) child->PropagateToChildren(false);
  }
}

// Step 1 of the world-space setters: a dirty object first settles its father.
static void SettleBeforeGlobalWrite(GameObject* o, bool propagate, bool keepOthers, bool attached) {
  if (!(o->statusFlags & GameObject::kStWorldDirty)) return;
  if (propagate && attached) {
    o->link->father->UpdateWorldMatrix(false, false);
    o->statusFlags &= ~GameObject::kStWorldDirty;
    // Setters that replace one part need the others current first: writing a rotation into a stale
    // block would keep a stale position. A full matrix write overwrites the whole block and skips
    // this.
    if (keepOthers) o->ComputeWorldFromLocal();
  } else {
    o->statusFlags &= ~GameObject::kStWorldDirty;
  }
}

// The world matrix is the rotation with the scale worked in, so copying the new rotation over it
// loses the scale. The scale is therefore taken out before and put back after.
void GameObject::WriteRotation(ObjectTransform& t, const Matrix44& m) {
  Matrix44 scale;
  const bool scaled = t.IsScaled();
  if (scaled) t.GetScaleMatrix(scale);
  t.rotation.FromRotationPart(m);
  t.world.Copy(t.rotation);
  if (scaled) t.SetScaleMatrix(scale);
}

// Starts again from the pure rotation, so the new scale replaces the previous one instead of
// adding to it.
void GameObject::WriteScale(ObjectTransform& t, const Matrix44& m) {
  t.world.Copy(t.rotation);
  t.flags &= ~ObjectTransform::kScaled;
  t.SetScaleMatrix(m);
}

// The order matters: settle a dirty object, write the block, mark children, then derive the local
// matrix from the new world one. With updateLocal false the local matrix no longer matches, and
// the next rebuild from local would discard the value written.
void GameObject::SetGlobalMatrix(const ObjectTransform& t, bool updateLocal, bool propagate) {
  if (!transforms) return;
  SettleBeforeGlobalWrite(this, propagate, false, HasAttachedFather());
  initialStateBits &= ~kBitsWorld;
  transforms[0] = t;
  Touch(kDirtyTransform | (t.IsScaled() ? kDirtyScale : 0));
  if (propagate) PropagateToChildren(true);
  if (updateLocal) ComputeLocalFromWorld();
  MarkMoved();
}

void GameObject::SetGlobalRotation(const Matrix44& m, bool updateLocal, bool propagate) {
  if (!transforms) return;
  // Position and scale survive the call, so a dirty object is rebuilt from its local matrix first.
  SettleBeforeGlobalWrite(this, propagate, true, HasAttachedFather());
  initialStateBits &= ~kBitsGlobalRotation;
  WriteRotation(transforms[0], m);
  Touch(kDirtyTransform);
  if (propagate) PropagateToChildren(true);
  if (updateLocal) ComputeLocalFromWorld();
  MarkMoved();
}

void GameObject::SetGlobalScale(const Matrix44& m, bool updateLocal, bool propagate) {
  if (!transforms) return;
  SettleBeforeGlobalWrite(this, propagate, true, HasAttachedFather());
  initialStateBits &= ~kBitsGlobalScale;
  WriteScale(transforms[0], m);
  Touch(kDirtyTransform | kDirtyScale);
  if (propagate) PropagateToChildren(true);
  if (updateLocal) ComputeLocalFromWorld();
  MarkMoved();
}

void GameObject::SetGlobalPosition(const Vector3& v, bool updateLocal, bool propagate) {
  if (!transforms) return;
  SettleBeforeGlobalWrite(this, propagate, true, HasAttachedFather());
  initialStateBits &= ~kBitsGlobalPosition;
  transforms[0].position = v;
  Touch(kDirtyTransform);
  if (propagate) PropagateToChildren(true);
  if (updateLocal) ComputeLocalFromWorld();
  MarkMoved();
}

// Stores the local matrix and leaves the world matrix stale; UpdateWorldMatrix computes it on
// demand. An object without a link has no local space and the call does nothing.
void GameObject::SetLocalTransform(const ObjectTransform& t) {
  if (!link || !link->local) return;
  *link->local = t;
  initialStateBits &= ~kBitsLocal;
  Touch(kDirtyTransform | (t.IsScaled() ? kDirtyScale : 0));
  // Set by hand, because PropagateToChildren(true) skips this object and marks its children.
  statusFlags |= kStWorldDirty;
  PropagateToChildren(true);
  MarkMoved();
}

void GameObject::SetLocalRotation(const Matrix44& m) {
  if (!link || !link->local) return;
  WriteRotation(*link->local, m);
  initialStateBits &= ~kBitsLocalRotation;
  Touch(kDirtyTransform);
  statusFlags |= kStWorldDirty;
  PropagateToChildren(true);
}

void GameObject::SetLocalScale(const Matrix44& m) {
  if (!link || !link->local) return;
  WriteScale(*link->local, m);
  initialStateBits &= ~kBitsLocalScale;
  Touch(kDirtyTransform | kDirtyScale);
  statusFlags |= kStWorldDirty;
  PropagateToChildren(true);
}

// Bit 0x400 remembers that the local scale is already cleared, making repeated calls free. Bit
// 0x100 goes because the scale need not equal the initial one any more. SetLocalScale clears both,
// so a later reset takes effect again.
void GameObject::ResetLocalScale() {
  if (!link || !link->local || (initialStateBits & 0x400)) return;
  link->local->ClearScale();
  initialStateBits = (initialStateBits & ~0x100u) | 0x400u;
  Touch(kDirtyTransform | kDirtyScale);
  statusFlags |= kStWorldDirty;
  PropagateToChildren(true);
}

void GameObject::SetLocalPosition(const Vector3& v) {
  if (!link || !link->local) return;
  link->local->position = v;
  initialStateBits &= ~kBitsLocalPosition;
  Touch(kDirtyTransform);
  statusFlags |= kStWorldDirty;
  PropagateToChildren(true);
}

// Expects a transform already in the initial father's space, or in world space when there is none.
// The current pose may differ from the new initial one, so the bits that claimed equality are
// dropped.
void GameObject::SetInitTransformRaw(const ObjectTransform& t) {
  ObjectTransform* init = GetInitMatrix();
  if (!init) return;
  *init = t;
  init->Orthonormalize(1e-5f);
  initialStateBits &= ~kBitsInitial;
}

// Takes a world transform and stores it relative to the initial father. For an object at x = 11
// whose initial father is at x = 10, the block holds x = 1.
void GameObject::SetInitTransform(const ObjectTransform& t) {
  GameObject* father = GetInitialFather();
  if (father && father->transforms) {
    ObjectTransform inverse, relative;
    ObjectTransform::Invert(inverse, *father->GetWorldTransform());
    ObjectTransform::Mul(relative, t, inverse);
    SetInitTransformRaw(relative);
  } else {
    SetInitTransformRaw(t);
  }
}

void GameObject::SetOldTransform(const ObjectTransform& t) {
  if (ObjectTransform* old = GetOldTransform()) *old = t;
}

// Bits 0x111 mean that rotation, position and scale already equal the initial ones, and nothing is
// done. Otherwise the block is written as the local matrix if there is an initial father, whose
// space it is stored in, and as the world matrix if not.
void GameObject::RestoreInitialTransform() {
  if ((initialStateBits & 0x111) == 0x111) return;
  ObjectTransform* init = GetInitMatrix();
  if (init) {
    const ObjectTransform saved = *init;
    Touch(kDirtyTransform);
    if (GetInitialFather() && link->local) {
      SetLocalTransform(saved);
    } else {
      SetGlobalMatrix(saved, false, true);
      // In this case the world parts equal the initial ones too. It follows SetGlobalMatrix, which
      // clears these bits.
      initialStateBits |= 0x222;
    }
    // Old and current are made equal, so a comparison of the two does not see the reset as
    // movement.
    if (ObjectTransform* old = GetOldTransform()) *old = *GetWorldTransform();
  }
  // Set last, because SetLocalTransform clears the same bits on the way.
  initialStateBits |= 0x111;
}

// Multiplies the initial transforms up the chain of initial fathers: x = 1 under a father whose
// initial x is 5 gives 6. An ancestor that keeps no initial block contributes its current world
// transform. The recursion ends because cycles of initial fathers are refused when links are made.
void GameObject::GetWorldInitTransform(ObjectTransform& out) {
  const ObjectTransform* init = GetInitMatrix();
  if (!init) {
    out = transforms ? *GetWorldTransform() : mth::IdentityTransform;
    return;
  }
  GameObject* father = GetInitialFather();
  if (father && father->transforms) {
    ObjectTransform fatherInit;
    father->GetWorldInitTransform(fatherInit);
    ObjectTransform::Mul(out, *init, fatherInit);
  } else {
    out = *init;
  }
}

// Switching changes the number of blocks and so reallocates them. The values worth keeping are
// copied out by value first.
void GameObject::SetKeepInitialTransform(bool on) {
  if (on == ((controlFlags & kCtlKeepInitial) != 0)) return;
  const ObjectTransform current = transforms ? *GetWorldTransform() : mth::IdentityTransform;
  // Must be read before the flag flips: turning the initial block off moves the old one from index
  // 2 to index 1.
  const ObjectTransform* oldBlock = GetOldTransform();
  const ObjectTransform old = oldBlock ? *oldBlock : current;
  controlFlags ^= kCtlKeepInitial;
  if (!ReallocTransforms(&current)) return;
  if (on) SetInitTransform(current);
  SetOldTransform(old);
  // The blocks lie in a new allocation, so addresses taken earlier are void. Modifiers are synced
  // once the contents are complete.
  SyncModifierTransforms();
}

// Works like SetKeepInitialTransform, and also keeps the flag in step with membership of the
// manager's old-transform list, which the destructor relies on. A new old block starts equal to
// the current world transform.
void GameObject::SetKeepOldTransform(bool on) {
  if (on == ((controlFlags & kCtlKeepOld) != 0)) return;
  const ObjectTransform current = transforms ? *GetWorldTransform() : mth::IdentityTransform;
  const ObjectTransform* initBlock = GetInitMatrix();
  const ObjectTransform init = initBlock ? *initBlock : current;
  controlFlags ^= kCtlKeepOld;
  if (!ReallocTransforms(&current)) return;
  // The saved initial block is already in its father's space: stored as it was.
  if (ObjectTransform* block = GetInitMatrix()) *block = init;
  SetGlobalMatrix(current, true, true);
  if (on)
    WorldManager::Get().AddToOldTransformList(this);
  else
    WorldManager::Get().RemoveFromOldTransformList(this);
  SyncModifierTransforms();
}

// Stops applying an object that has left the world box of 10000 units either way in x and y and
// 2000 in z. A position exactly on the limit still counts as inside. Objects that are not being
// applied are skipped.
void GameObject::CheckWorldLimits() {
  if (!(controlFlags & kCtlApplyState) || !transforms) return;
  const Vector3& p = *GetPosition();
  if (p.x < -10000.0f || p.x > 10000.0f || p.y < -10000.0f || p.y > 10000.0f || p.z < -2000.0f || p.z > 2000.0f)
    SetApplyControl(false);
}

// --- Transform slots ----------------------------------------------------------------------

const Vector3* GameObject::GetPosition() {
  // An empty shell reads as the shared identity, so the result is usable without a null test. Do
  // not hold the pointer across a change of the keep flags.
  if (!transforms) return &mth::IdentityTransform.position;
  return &GetWorldTransform()->position;
}

// The initial block is relative to the initial father if there is one, while the fallback is a
// world position.
const Vector3* GameObject::GetInitPosition() {
  const ObjectTransform* init = GetInitMatrix();
  return init ? &init->position : GetPosition();
}

// A rotation row is the world direction of one object axis, so row is 0, 1 or 2. The cast relies
// on the first three floats of a row lying in a row like a Vector3.
const Vector3* GameObject::Axis(int row) {
  const ObjectTransform* t = transforms ? GetWorldTransform() : &mth::IdentityTransform;
  return reinterpret_cast<const Vector3*>(t->rotation.m[row]);
}

void GameObject::SetAxesXZ(const Vector3& x, const Vector3& z) {
  Matrix44 r;
  r.FromAxesXZ(x, z);
  SetGlobalRotation(r, true, true);
}

void GameObject::SetAxesYZ(const Vector3& y, const Vector3& z) {
  Matrix44 r;
  r.FromAxesYZ(y, z);
  SetGlobalRotation(r, true, true);
}

void GameObject::SetSightAndUp(const Vector3& sight, const Vector3& up) {
  Matrix44 r;
  r.FromSightAndUp(sight, up);
  SetGlobalRotation(r, true, true);
}

void GameObject::GetMatrix(Matrix44& out) {
  (transforms ? GetWorldTransform() : &mth::IdentityTransform)->ToMatrix(out);
}

void GameObject::SetMatrixM44(const Matrix44& m) {
  ObjectTransform t = mth::IdentityTransform;
  t.SetFromMatrix(m);
  SetGlobalMatrix(t, true, true);
}

// Putting the new rotation in front of the current one turns the object about its own axis rather
// than a world axis. A hook can scale the angle.
void GameObject::RotateAroundLocalAxis(const Vector3& axis, f32 angle) {
  if (!transforms) return;
  f32 factor = 1.0f;
  const world::Seams& seams = world::GetSeams();
  // A hook that declines may have written to the factor already, so it is set back to 1.
  if (seams.rotationAngleFactor && !seams.rotationAngleFactor(&factor)) factor = 1.0f;
  Matrix44 r, rotation;
  r.FromAxisAngle(axis, angle * factor);
  rotation.Compose(r, GetWorldTransform()->rotation);
  const bool keepLocal = link && link->local;
  const Vector3 localPosition = keepLocal ? link->local->position : Vector3{0, 0, 0};
  SetGlobalRotation(rotation, true, true);
  // SetGlobalRotation derives the local matrix again through the father's inverse, which can shift
  // the local position by rounding. Putting the saved one back keeps repeated turns from drifting.
  if (keepLocal) SetLocalPosition(localPosition);
}

void GameObject::GlobalToLocalVector(Vector3& out, const Vector3& v) {
  const Matrix44& m = (transforms ? GetWorldTransform() : &mth::IdentityTransform)->world;
  out = {mth::Dot(v, m.GetRow(0)), mth::Dot(v, m.GetRow(1)), mth::Dot(v, m.GetRow(2))};
}

// Dot products with the rows multiply by the transpose, which for a pure rotation is its inverse.
// The result therefore undoes LocalToGlobalVectorNoScale. Position plays no part, as these are
// directions.
void GameObject::GlobalToLocalVectorNoScale(Vector3& out, const Vector3& v) {
  const Matrix44& m = (transforms ? GetWorldTransform() : &mth::IdentityTransform)->rotation;
  out = {mth::Dot(v, m.GetRow(0)), mth::Dot(v, m.GetRow(1)), mth::Dot(v, m.GetRow(2))};
}

void GameObject::LocalToGlobalVector(Vector3& out, const Vector3& v) {
  out = mth::TransformVector(v, (transforms ? GetWorldTransform() : &mth::IdentityTransform)->world);
}

void GameObject::LocalToGlobalVectorNoScale(Vector3& out, const Vector3& v) {
  out = mth::TransformVector(v, (transforms ? GetWorldTransform() : &mth::IdentityTransform)->rotation);
}

// The request bit is separate from the effective state; a call that does not change it causes no
// walk and no notifications.
void GameObject::SetApplyControl(bool on) {
  const u32 before = controlFlags;
  controlFlags = on ? (controlFlags | kCtlApply) : (controlFlags & ~kCtlApply);
  if (before != controlFlags) UpdateApplyState();
}

// --- Hierarchy ------------------------------------------------------------------------

bool GameObject::WouldCloseCycle(const GameObject* candidate) const {
  // Climbs from the candidate and reports whether this object turns up, itself included. If A is
  // B's father, asking A about B walks B, A and answers true. Current and initial fathers are
  // followed in separate walks, and a hit in either one refuses the candidate.
  u32 steps = 0;
  for (const GameObject* o = candidate; o && steps < kMaxChain; o = o->GetFather(), ++steps)
    if (o == this) return true;
  steps = 0;
  for (const GameObject* o = candidate; o && steps < kMaxChain; o = o->GetInitialFather(), ++steps)
    if (o == this) return true;
  return false;
}

// Cycles are checked before the present link is destroyed, so a refused call leaves the object as
// it was.
bool GameObject::CreateLink(GameObject* initialFather, GameObject* father) {
  if ((initialFather && WouldCloseCycle(initialFather)) || (father && WouldCloseCycle(father))) return false;
  if (link) DestroyLink(false, true);
  auto* newLink = static_cast<HierarchyLink*>(mem::AllocatorAlloc(sizeof(HierarchyLink), 8));
  if (!newLink) return false;
  std::memset(newLink, 0, sizeof(HierarchyLink));
  // Zero would name a real bone, so the index needs its own value for none.
  newLink->boneIndex = -1;
  newLink->local = AllocBlock();
  if (!newLink->local) {
    mem::AllocatorFree(newLink);
    return false;
  }
  newLink->initialFather = initialFather;
  newLink->father = father;
  newLink->initialFatherKey = kNullKey;
  link = newLink;
  // The link must be in place first, since this reads the father through it. The object keeps its
  // world pose and gets a matching local matrix.
  ComputeLocalFromWorld();
  if (!(controlFlags & kCtlKeepInitial)) SetKeepInitialTransform(true);
  // Needed when the initial block existed before: its contents were relative to the previous
  // initial father or to the world.
  if (transforms) SetInitTransform(*GetWorldTransform());
  if (father) father->AddChild(this);
  return true;
}

void GameObject::DestroyLink(bool convertInitial, bool leaveFather) {
  if (!link) return;
  GameObject* initialFather = link->initialFather;
  ObjectTransform* init = GetInitMatrix();
  if (convertInitial && initialFather && init && initialFather->transforms) {
    // Takes the initial transform from the father's space into world space, the meaning it has
    // without a link. It must happen before the link is freed.
    ObjectTransform::Mul(*init, *init, *initialFather->GetWorldTransform());
    init->Orthonormalize(1e-5f);
    initialStateBits &= ~kBitsInitial;
  }
  // RemoveChild writes to this link, so it comes before the frees. ReleaseChildren passes false
  // because it has already taken the list away from the father.
  if (leaveFather && link->father) link->father->RemoveChild(this);
  if (link->local) mem::AllocatorFree(link->local);
  mem::AllocatorFree(link);
  link = nullptr;
}

// The link is made without fathers and filled in afterwards, so the source's local matrix is
// copied as it is rather than derived from this object's world pose.
bool GameObject::CopyLink(const HierarchyLink& source) {
  if (!CreateLink(nullptr, nullptr)) return false;
  if ((source.initialFather && WouldCloseCycle(source.initialFather)) ||
      (source.father && WouldCloseCycle(source.father)))
    return true;  // the copy stays fatherless rather than close a cycle
  link->initialFather = source.initialFather;
  link->father = source.father;
  if (source.local) *link->local = *source.local;
  link->linkFlags = source.linkFlags;
  if (link->father) link->father->AddChild(this);
  return true;
}

// Reads a presence word, then for a link the initial father's key and the link flags: 4 bytes
// without a link, 12 with one. A short read returns false. The father may not be loaded yet, so
// just its key is kept until InitFather.
bool GameObject::ReadLink(StreamReader& reader) {
  u32 present = 0;
  if (reader.ReadU32(&present) != 4) return false;
  if (!present) return true;
  if (!CreateLink(nullptr, nullptr)) return false;
  u32 fatherKey = 0, linkFlags = 0;
  if (reader.ReadU32(&fatherKey) != 4 || reader.ReadU32(&linkFlags) != 4) return false;
  link->initialFatherKey = fatherKey;
  link->linkFlags = linkFlags;
  return true;
}

void GameObject::InitFather() {
  if (!link) return;
  GameObject* father = link->initialFather;
  if (link->initialFatherKey != kNullKey) {
    // ResolveReference overwrites its slot with a reference, so it gets a copy of the key.
    u32 slot = link->initialFatherKey;
    father = ResolveReference(&slot, "Hierarchy init father");
  }
  // With the key cleared, a second call uses the father already found instead of resolving again.
  link->initialFatherKey = kNullKey;
  // From a file a father that would close a cycle is left out.
  if (father && WouldCloseCycle(father)) father = nullptr;
  link->initialFather = father;
  link->father = father;
  if (father) father->AddChild(this);
}

// Changes the father while the object stays where it is in the world: at x = 11 under a father at
// 10 the local x is 1, under a new father at 5 it becomes 6. The initial father is not affected.
bool GameObject::SetFather(GameObject* father) {
  if (father && WouldCloseCycle(father)) return false;
  if (!link) return CreateLink(nullptr, father);
  if (father) father->UpdateWorldMatrix(false, false);
  // Must run while the old father is still linked, because a stale world matrix can only be
  // rebuilt from him.
  UpdateWorldMatrix(false, false);
  if (link->father) link->father->RemoveChild(this);
  link->father = father;
  if (father) father->AddChild(this);
  ComputeLocalFromWorld();
  return true;
}

// Goes back to the initial father but keeps the current world pose; RestoreInitialTransform is
// what restores the pose.
void GameObject::RestoreFather() {
  if (!link) return;
  GameObject* initial = link->initialFather;
  if (link->father != initial) {
    // The initial father may have become a descendant meanwhile: keep the current one.
    if (initial && WouldCloseCycle(initial)) return;
    if (link->father) link->father->RemoveChild(this);
    if (initial) initial->AddChild(this);
  }
  // Comes before the local matrix is computed, which is skipped for a detached link.
  if (!(link->linkFlags & HierarchyLink::kKeepDetach)) link->linkFlags &= ~HierarchyLink::kDetached;
  link->father = initial;
  ComputeLocalFromWorld();
}

// Swaps pointers without touching either matrix, unlike SetFather, which derives the local matrix
// anew.
void GameObject::ReplaceFather(GameObject* oldFather, GameObject* newFather) {
  if (!link || (newFather && WouldCloseCycle(newFather))) return;
  if (link->initialFather == oldFather) link->initialFather = newFather;
  if (link->father == oldFather) {
    if (oldFather) oldFather->RemoveChild(this);
    link->father = newFather;
    if (newFather) newFather->AddChild(this);
  }
}

// Records the child in the list and leaves the child's own father pointer to the caller. A child
// already present is not added twice. The list does not own its children.
void GameObject::AddChild(GameObject* child) {
  if (!children) {
    children = static_cast<ChildList*>(mem::AllocatorAlloc(sizeof(ChildList), 8));
    if (!children) return;
    children->count = 0;
    children->data = static_cast<GameObject**>(mem::AllocatorAlloc(4 * sizeof(GameObject*), 8));
    if (!children->data) {
      mem::AllocatorFree(children);
      children = nullptr;
      return;
    }
  }
  for (u32 i = 0; i < children->count; ++i)
    if (children->data[i] == child) return;
  // There is no stored capacity: the array has room up to the next multiple of four, so it grows
  // from 4 to 8 when the fifth child arrives. After removals it can be reallocated to a size it
  // already has, which does no harm.
  if (children->count && children->count % 4 == 0) {
    void* grown = mem::AllocatorRealloc(children->data, (children->count + 4) * sizeof(GameObject*), 8);
    if (!grown) return;
    children->data = static_cast<GameObject**>(grown);
  }
  children->data[children->count++] = child;
}

void GameObject::RemoveChild(GameObject* child) {
  if (!children) return;
  for (u32 i = 0; i < children->count; ++i) {
    if (children->data[i] != child) continue;
    // This clears the father pointer, so callers that switch fathers assign the new one
    // afterwards.
    if (child->link) child->link->father = nullptr;
    std::memmove(&children->data[i], &children->data[i + 1], (children->count - i - 1) * sizeof(GameObject*));
    // A list without entries is freed, so a null children pointer stands for no children.
    if (--children->count == 0) {
      mem::AllocatorFree(children->data);
      mem::AllocatorFree(children);
      children = nullptr;
    }
    return;
  }
}

void GameObject::ReleaseChildren(bool detachOnly) {
  if (!children) return;
  ChildList* list = children;
  // Taken off the object before the walk, so calls made from it find no list to change.
  children = nullptr;
  for (u32 i = 0; i < list->count; ++i) {
    GameObject* child = list->data[i];
    if (!child->link) continue;
    // A child still under its initial father loses its link and has its initial transform
    // converted to world space. One that has since moved here from another father keeps its link,
    // which still names that initial father.
    if (!detachOnly && child->link->father == child->link->initialFather)
      child->DestroyLink(true, false);
    else
      child->link->father = nullptr;
  }
  mem::AllocatorFree(list->data);
  mem::AllocatorFree(list);
}

// --- Effective states ---------------------------------------------------------------------

namespace {

// The shared walk of UpdateApplyState and UpdateRenderState.
bool EffectiveState(GameObject* self, u32 control, u32 modifierFlag, u32 ownerState) {
  // The object's own request bit is the starting point, and one refusal on the way up turns the
  // result off. The first walk goes through owning groups, where the group modifier must be active
  // and the owner's effective state on; a group without an owner object counts as off.
  bool on = (self->controlFlags & control) != 0;
  GameObject* o = self;
  for (u32 steps = 0; on && o->ownerGroup && steps < kMaxChain; ++steps) {
    GroupModifierBase* group = o->ownerGroup;
    GameObject* owner = group->OwnerObject();
    on = (group->flags & modifierFlag) && owner && (owner->controlFlags & ownerState);
    o = owner;
  }
  if (on && (self->statusFlags & GameObject::kStAttachedChild)) {
    GameObject* c = self;
    for (u32 steps = 0; on && c->attachment && c->attachment->carrier && steps < kMaxChain; ++steps) {
      GameObject* carrier = c->attachment->carrier;
      // The modifier checked belongs to the carrier's own attachment, not to the one being
      // climbed. A carrier that names none is judged by its state bit alone.
      const Modifier* named = carrier->attachment ? carrier->attachment->modifier : nullptr;
      on = (!named || (named->flags & modifierFlag)) && (carrier->controlFlags & ownerState);
      c = carrier;
      if (!(c->statusFlags & GameObject::kStAttachedChild)) break;
    }
  }
  return on;
}

}  // namespace

// kCtlApply is what was asked for, kCtlApplyState what results from owners and carriers. The bit
// is stored before the notification, so callbacks read the new state, and an unchanged result
// sends none.
void GameObject::UpdateApplyState() {
  const bool on = EffectiveState(this, kCtlApply, Modifier::kActiveApply, kCtlApplyState);
  const bool was = (controlFlags & kCtlApplyState) != 0;
  controlFlags = on ? (controlFlags | kCtlApplyState) : (controlFlags & ~kCtlApplyState);
  if (on != was) OnApplyStateChanged(on, false);
}

void GameObject::UpdateRenderState() {
  const bool on = EffectiveState(this, kCtlRender, Modifier::kActiveRender, kCtlRenderState);
  const bool was = (controlFlags & kCtlRenderState) != 0;
  controlFlags = on ? (controlFlags | kCtlRenderState) : (controlFlags & ~kCtlRenderState);
  if (on != was) OnRenderStateChanged(on);
}

void GameObject::OnApplyStateChanged(bool on, bool fromSuspend) {
  if (!on) WorldManager::Get().ReleaseVariables(2, this);
  const world::Seams& seams = world::GetSeams();
  if (seams.soundNotify) {
    const u32 kind = fromSuspend ? (on ? world::kSoundResumed : world::kSoundSuspended)
                                 : (on ? world::kSoundApplyOn : world::kSoundApplyOff);
    seams.soundNotify(kind, this, 1);
  }
  // Modifiers hear about the owner's state whether active or not, but get the change as their own
  // just when their apply flag is on.
  for (u32 i = 0; i < modifierCount; ++i) {
    Modifier* m = modifiers[i];
    if (m->flags & Modifier::kActiveApply) m->OnApplyStateChanged(on, fromSuspend);
    m->OnOwnerApplyStateChanged(on);
  }
}

void GameObject::OnRenderStateChanged(bool on) {
  UpdateRenderObjects(Modifier::kSyncRegister);
  if (!on) WorldManager::Get().ReleaseVariables(3, this);
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]->flags & Modifier::kActiveRender) modifiers[i]->OnRenderStateChanged(on);
}

// True resumes and false suspends. The modifiers are told through the apply callbacks with
// fromSuspend set, while kCtlApplyState itself keeps its value.
void GameObject::SetSuspended(bool resume) {
  const u32 before = statusFlags;
  statusFlags = resume ? (statusFlags & ~kStSuspended) : (statusFlags | kStSuspended);
  if (before != statusFlags) OnApplyStateChanged(resume, true);
}

// Marks the object, the owners of the groups it is nested in, and then its fathers. The climb
// through the fathers ends at one that belongs to another group or was already applied this frame.
void GameObject::SetApplyFrozen(bool on) {
  auto mark = [on](GameObject* o) {
    o->controlFlags = on ? (o->controlFlags | kCtlApplyFrozen) : (o->controlFlags & ~kCtlApplyFrozen);
  };
  mark(this);
  u32 steps = 0;
  for (GameObject* o = this; o->ownerGroup && o->ownerGroup->OwnerObject() && steps < kMaxChain; ++steps) {
    o = o->ownerGroup->OwnerObject();
    mark(o);
  }
  steps = 0;
  for (GameObject* o = this; steps < kMaxChain; ++steps) {
    GameObject* father = o->GetFather();
    if (!father || father->ownerGroup != o->ownerGroup || AppliedThisFrame(father)) break;
    mark(father);
    o = father;
  }
}

void GameObject::SetViewportVisibility(u32 a, u32 b) {
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->SetViewportVisibility(a, b);
}

void GameObject::ForwardOverlay(u32 boneCount, Matrix44* pose, const Matrix44* inverseBind, const u32* boneIds) {
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->BindSkeleton(boneCount, pose, inverseBind, boneIds);
}

void GameObject::ForwardOverlayTransform(const Matrix44* matrix, const mth::Vector3* point, Matrix44* pose) {
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->SetSkeletonPose(matrix, point, pose);
}

// An object without modifiers counts as ready.
bool GameObject::AreModifiersReady() {
  for (u32 i = 0; i < modifierCount; ++i)
    if (!modifiers[i]->IsReady()) return false;
  return true;
}

void GameObject::SyncModifierTransforms() {
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->SyncTransform();
}

void GameObject::RefreshModifierGeometry() {
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->RefreshGeometry();
}

void GameObject::OnObjectInit() {
  // The file transform written into the blocks comes with the object loader.
  u32 recordFlags = 0;
  for (u32 i = 0; i < modifierCount; ++i) {
    modifiers[i]->OnObjectInit();
    if (const EngineTypeRecord* record = EngineTypeTable::Get(modifiers[i]->typeIndex))
      recordFlags |= record->recordFlags;
  }
  // The needs of the modifiers were gathered above, so each switch happens at most once here. The
  // blocks are turned on if one modifier's type asks for them and are not turned off.
  if ((recordFlags & EngineTypeRecord::kKeepInitialTransform) && !(controlFlags & kCtlKeepInitial))
    SetKeepInitialTransform(true);
  if ((recordFlags & EngineTypeRecord::kKeepOldTransform) && !(controlFlags & kCtlKeepOld))
    SetKeepOldTransform(true);
}

// --- Modifier list ----------------------------------------------------------------------

s32 GameObject::FindModifierIndex(u32 type, s32 after) {
  // With after = -1 the first match is wanted and the cache may answer; a continued search scans
  // on from the next position.
  if (after != -1) {
    for (u32 i = static_cast<u32>(after + 1); i < modifierCount; ++i)
      if (modifiers[i]->IsType(type)) return static_cast<s32>(i);
    return -1;
  }
  const s16 t = static_cast<s16>(type);
  for (u32 c = 0; c < typeCacheCount; ++c)
    if (typeCache[c].type == t) return typeCache[c].index;
  for (u32 i = 0; i < modifierCount; ++i) {
    if (!modifiers[i]->IsType(type)) continue;
    // Holds the first index for up to four types that were found. Indices shift when the list
    // changes, so each insertion and removal clears the cache. Types that are absent are not
    // remembered.
    if (typeCacheCount < 4) typeCache[typeCacheCount++] = {t, static_cast<s16>(i)};
    return static_cast<s32>(i);
  }
  return -1;
}

// n counts from zero among the modifiers of the type, so n = 1 gives the second. Null when there
// are fewer.
Modifier* GameObject::GetModifier(u32 type, u32 n) {
  s32 index = FindModifierIndex(type, -1);
  for (u32 k = 0; index >= 0 && k < n; ++k) index = FindModifierIndex(type, index);
  return index >= 0 ? modifiers[index] : nullptr;
}

Modifier* GameObject::GetModifierUncached(u32 type, u32 n) const {
  // n is decremented just on a type match, because the comparison after the && is not reached
  // otherwise.
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]->IsType(type) && n-- == 0) return modifiers[i];
  return nullptr;
}

Modifier* GameObject::FindModifierById(u32 type, s16 id) {
  for (s32 i = FindModifierIndex(type, -1); i >= 0; i = FindModifierIndex(type, i))
    if (modifiers[i]->id == id) return modifiers[i];
  return nullptr;
}

Modifier* GameObject::GetFirstActiveModifier(u32 type) {
  for (s32 i = FindModifierIndex(type, -1); i >= 0; i = FindModifierIndex(type, i))
    if (modifiers[i]->flags & Modifier::kActiveApply) return modifiers[i];
  return nullptr;
}

// sameTypeBefore receives how many earlier entries match the modifier's type: in a list A, B, A
// the last entry gives index 2 and count 1. For a modifier not in the list it is the number of
// matches in the whole list.
s32 GameObject::GetModifierIndex(const Modifier* modifier, u32* sameTypeBefore) const {
  u32 before = 0;
  for (u32 i = 0; i < modifierCount; ++i) {
    if (modifiers[i] == modifier) {
      if (sameTypeBefore) *sameTypeBefore = before;
      return static_cast<s32>(i);
    }
    if (modifier && modifiers[i]->IsType(modifier->typeIndex)) ++before;
  }
  if (sameTypeBefore) *sameTypeBefore = before;
  return -1;
}

u32 GameObject::CountModifiersOfType(u32 type) const {
  u32 count = 0;
  for (u32 i = 0; i < modifierCount; ++i) count += modifiers[i]->IsType(type) ? 1 : 0;
  return count;
}

// Merges the type flags, with one exception: 0x10000000 is dropped as soon as one modifier has 0x1
// without it. Flags 0x10000001 and 0x1 together give 0x1.
u32 GameObject::CollectModifierTypeFlags() {
  u32 all = 0;
  bool keepsInApplyLists = false;
  for (u32 i = 0; i < modifierCount; ++i) {
    const u32 f = modifiers[i]->TypeFlags();
    all |= f;
    if ((f & 0x10000001u) == 0x1u) keepsInApplyLists = true;
  }
  return keepsInApplyLists ? (all & ~0x10000000u) : all;
}

// Takes ownership on success; on false the modifier still belongs to the caller. A position past
// the end means the end.
bool GameObject::InsertModifierAt(Modifier* modifier, u32 position) {
  if (modifierCount == modifierCapacity) {
    // Grows by a quarter plus four, giving capacities 4, 9, 15, 22.
    const u32 capacity = modifierCapacity + modifierCapacity / 4 + 4;
    void* grown = mem::AllocatorRealloc(modifiers, capacity * sizeof(Modifier*), 8);
    if (!grown) return false;
    modifiers = static_cast<Modifier**>(grown);
    modifierCapacity = capacity;
  }
  if (position > modifierCount) position = modifierCount;
  std::memmove(&modifiers[position + 1], &modifiers[position], (modifierCount - position) * sizeof(Modifier*));
  modifiers[position] = modifier;
  ++modifierCount;
  ClearTypeCache();
  modifier->owner = this;
  return true;
}

namespace {

u32 SortRankOf(const Modifier* modifier) {
  const EngineTypeRecord* record = EngineTypeTable::Get(modifier->typeIndex);
  return record ? record->sortRank : EngineTypeTable::kSortRank;
}

}  // namespace

bool GameObject::InsertModifier(Modifier* modifier) {
  const u32 rank = SortRankOf(modifier);
  // The comparison lets equal ranks pass, so a new modifier lands behind those of the same rank
  // and insertion order is kept among them.
  u32 position = 0;
  while (position < modifierCount && SortRankOf(modifiers[position]) <= rank) ++position;
  return InsertModifierAt(modifier, position);
}

// Takes the modifier out of the list without destroying it; the caller owns it from then on. One
// that is not in the list is ignored.
void GameObject::RemoveModifier(Modifier* modifier) {
  const s32 index = GetModifierIndex(modifier, nullptr);
  if (index < 0) return;
  std::memmove(&modifiers[index], &modifiers[index + 1], (modifierCount - index - 1) * sizeof(Modifier*));
  --modifierCount;
  ClearTypeCache();
}

void GameObject::DestroyModifiers() {
  // The count is read again on each round, so the loop stays correct if destroying one modifier
  // removes others.
  while (modifierCount) {
    Modifier* m = modifiers[0];
    RemoveModifier(m);  // before Destroy, which may delete it
    m->Destroy(1);
  }
  mem::AllocatorFree(modifiers);
  modifiers = nullptr;
  modifierCapacity = 0;
}

// --- Merging at run time --------------------------------------------------------------

Modifier* GameObject::MergedCopyOf(Modifier* source) {
  Modifier* copy = source ? source->Duplicate(this, 1, nullptr) : nullptr;
  // The mark separates copies from the object's own modifiers; the removal methods below touch
  // marked ones alone.
  if (copy) copy->flags |= Modifier::kMerged;
  return copy;
}

// Takes over the copy in both outcomes: it is in the list or destroyed. kByRank is tested first,
// and another negative position means the end of the list.
bool GameObject::InsertMergedCopy(Modifier* copy, s32 position) {
  if (!copy) return false;
  const u32 at = position < 0 ? modifierCount : static_cast<u32>(position);
  if (!(position == kByRank ? InsertModifier(copy) : InsertModifierAt(copy, at))) {
    copy->Destroy(1);  // the list could not grow
    return false;
  }
  return true;
}

// Leaves UpdateTypeFlags to the caller, so merging a whole object refreshes the lists once rather
// than per modifier.
bool GameObject::AddMergedCopy(Modifier* source, bool selective) {
  if (!source || (selective && (source->flags & Modifier::kNoSelectiveMerge))) return false;
  Modifier* copy = MergedCopyOf(source);
  if (!InsertMergedCopy(copy, kByRank)) return false;
  copy->Reinit();
  copy->ForwardSyncRender();
  return true;
}

void GameObject::AddModifierCopy(Modifier* source, bool selective) {
  if (AddMergedCopy(source, selective)) UpdateTypeFlags();
}

void GameObject::AddModifierFrom(GameObject* object, u32 type, s16 id) {
  InsertModifierFrom(object, type, id, kByRank);
}

// A source that is missing gives a null copy, which InsertMergedCopy turns down, so nothing
// changes. Unlike AddMergedCopy this path does not call Reinit on the copy.
void GameObject::InsertModifierFrom(GameObject* object, u32 type, s16 id, s32 position) {
  Modifier* copy = MergedCopyOf(object ? object->FindModifierById(type, id) : nullptr);
  if (!InsertMergedCopy(copy, position)) return;
  copy->ForwardSyncRender();
  UpdateTypeFlags();
}

void GameObject::MergeModifiersFrom(GameObject* object, bool selective) {
  // Merging an object into itself is refused, as the list would grow under the walk.
  if (!object || object == this) return;
  bool added = false;
  // Copies land in this list only, so the source's count stays put during the walk.
  for (u32 i = 0; i < object->modifierCount; ++i) added |= AddMergedCopy(object->modifiers[i], selective);
  if (added) UpdateTypeFlags();
}

void GameObject::ReplaceMergedModifiers(GameObject* source) {
  RemoveMergedModifiers();
  MergeModifiersFrom(source, false);
}

void GameObject::RemoveMergedModifier(u32 type, s16 id) {
  Modifier* m = FindModifierById(type, id);
  // The object's own modifier may have the same type and id; it stays.
  if (!m || !(m->flags & Modifier::kMerged)) return;
  RemoveModifier(m);
  m->Destroy(1);
  UpdateTypeFlags();
}

void GameObject::RemoveMergedModifiers() {
  bool removed = false;
  for (u32 i = 0; i < modifierCount;) {
    Modifier* m = modifiers[i];
    if (!(m->flags & Modifier::kMerged)) {
      ++i;
      continue;
    }
    // The next entry moves into this position, so i does not advance.
    RemoveModifier(m);
    m->Destroy(1);
    removed = true;
  }
  if (removed) UpdateTypeFlags();
}

// The modifiers stay in the list with their active flags cleared. Each flag goes off before its
// callback, and the callback is sent only if the object's own state was on, since otherwise the
// modifier was not running.
void GameObject::SwitchOffModifiers(bool keepFlagged) {
  for (u32 i = 0; i < modifierCount; ++i) {
    Modifier* m = modifiers[i];
    if (keepFlagged && (m->flags & Modifier::kKept)) continue;
    if (m->flags & Modifier::kActiveRender) {
      m->flags &= ~Modifier::kActiveRender;
      if (controlFlags & kCtlRenderState) m->OnRenderStateChanged(false);
    }
    if (m->flags & Modifier::kActiveApply) {
      m->flags &= ~Modifier::kActiveApply;
      if (controlFlags & kCtlApplyState) m->OnApplyStateChanged(false, false);
    }
  }
}

// Brings the object's control bits and the manager's lists in line with the modifiers it has now,
// so it must follow a change of the modifier list. For an object not in the world the bits are set
// without a list entry, and activation uses them later.
void GameObject::UpdateTypeFlags() {
  constexpr u32 kMirrored = 0x2 | kCtlReportsMoves;
  const u32 f = CollectModifierTypeFlags();
  WorldManager& manager = WorldManager::Get();
  // Only an object in the world sits in the per-frame lists (activation fills them from
  // the control bits); an attached child never does.
  const bool listed = (statusFlags & kStInWorld) && !(statusFlags & kStAttachedChild);
  if ((controlFlags & kCtlInApplyLists) && !(f & kCtlInApplyLists)) {
    manager.RemoveFromApplyList(this);
  } else if (!(controlFlags & kCtlInApplyLists) && (f & kCtlInApplyLists)) {
    controlFlags |= kCtlInApplyLists;
    UpdateApplyState();
    if (listed && !(f & kCtlOutOfApplyLists)) manager.AddToApplyList(this);
  }
  // These bits have no list to join or leave here and are simply copied, going off as well as on.
  controlFlags = (controlFlags & ~kMirrored) | (f & kMirrored);
  if ((controlFlags & kCtlInUpdateLists) && !(f & kCtlInUpdateLists)) {
    manager.RemoveFromUpdateList(this);
  } else if (!(controlFlags & kCtlInUpdateLists) && (f & kCtlInUpdateLists)) {
    controlFlags |= kCtlInUpdateLists;
    if (listed) manager.AddToUpdateList(this);
  }
  if ((controlFlags & kCtlInList2000) && !(f & kCtlInList2000)) {
    manager.RemoveFromList2000(this);
  } else if (!(controlFlags & kCtlInList2000) && (f & kCtlInList2000)) {
    controlFlags |= kCtlInList2000;
    if (listed) manager.AddToList2000(this);
  }
}

// --- Groups and bounds ----------------------------------------------------------------

void GameObject::AddToGroup(GroupModifierBase* group, GameObject* object, s32 position) {
  // The outermost owner joins, not the object itself: if O sits in a group owned by P, adding O to
  // another group puts P there. Nothing happens if the object is already inside the target at some
  // level.
  if (!group || !object) return;
  GameObject* top = object;
  for (u32 steps = 0; top->ownerGroup && steps < kMaxChain; ++steps) {
    if (top->ownerGroup == group) return;
    GameObject* owner = top->ownerGroup->OwnerObject();
    if (!owner) break;
    top = owner;
  }
  if (group->HasMember(top)) return;
  // The group's own owner chain must not pass through the object joining it.
  u32 steps = 0;
  for (GameObject* o = group->OwnerObject(); o && steps < kMaxChain; ++steps) {
    // Without this an object could end up owning itself through its groups, and the recursive
    // member walks would not end.
    if (o == top) return;
    o = o->ownerGroup ? o->ownerGroup->OwnerObject() : nullptr;
  }
  if (!group->InsertMember(top, position)) return;
  // Set after the insertion succeeded, so the back pointer does not name a group without the
  // member.
  top->ownerGroup = group;
}

// Appends members depth first, each before its own members. Group ids are tried from 0 until one
// is missing, so a gap in the numbering hides the groups after it.
void GameObject::CollectGroupMembers(GameObject* object, PointerArray& out, u32 flags) {
  for (s16 id = 0;; ++id) {
    GroupModifierBase* group = GroupOf(object, id);
    if (!group) return;
    for (u32 i = 0; i < group->MemberCount(); ++i) {
      GameObject* member = group->Member(i);
      if (flags == 1) {
        // The status bit serves as a visited mark, so a member is appended once even when
        // reachable twice. The marks stay set afterwards, and a member that already carries one is
        // skipped with its whole subtree.
        if (member->statusFlags & kStReinitQueued) continue;
        member->statusFlags |= kStReinitQueued;
      } else if (flags == 2) {
        if (member->statusFlags & kStMark) continue;
        member->statusFlags |= kStMark;
      }
      out.Append(member);
      CollectGroupMembers(member, out, flags);
    }
  }
}

// Unlike CollectGroupMembers this sets no marks, and it does not enter nested groups whose
// referenceWord is nonzero. The group passed in is walked without that test.
void GameObject::CollectNestedMembers(GroupModifierBase* group, PointerArray& out) {
  for (u32 i = 0; i < group->MemberCount(); ++i) {
    GameObject* member = group->Member(i);
    out.Append(member);
    for (s16 id = 0;; ++id) {
      GroupModifierBase* nested = GroupOf(member, id);
      if (!nested) break;
      if (nested->MemberCount() && !nested->referenceWord) CollectNestedMembers(nested, out);
    }
  }
}

// True for a member of a group and for the owner of a non-empty group whose referenceWord is zero.
bool GameObject::IsGroupRelated(GameObject* object) {
  if (object->ownerGroup) return true;
  for (s16 id = 0;; ++id) {
    GroupModifierBase* group = GroupOf(object, id);
    if (!group) return false;
    if (group->MemberCount() && !group->referenceWord) return true;
  }
}

// For a group's outer object this is the box around its members in the object's own space; its own
// volume is not added. A grouped object, or one without members, reports just its own.
void GameObject::GetGroupBoundingVolume(GameObject* object, mth::Bounds& out) {
  PointerArray members;
  if (!object->ownerGroup) CollectGroupMembers(object, members, 0);
  if (members.Count() == 0 || !object->transforms) {
    object->GetLocalBoundingVolume(out);
    return;
  }
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, *object->GetWorldTransform());
  Matrix44 toObject;
  inverse.ToMatrix(toObject);
  ClearBounds(out);
  for (u32 i = 0; i < members.Count(); ++i) {
    auto* member = static_cast<GameObject*>(members[i]);
    if (!member->transforms) continue;
    mth::Bounds local;
    member->GetLocalBoundingVolume(local);
    Matrix44 toWorld;
    member->GetWorldTransform()->ToMatrix(toWorld);
    for (u32 c = 0; c < 8; ++c) {
      // The three bits of c choose min or max per axis: c = 5 takes max x, min y, max z. All eight
      // corners are needed because a rotated box can have its extremes at any of them.
      const Vector3 corner = {(c & 1) ? local.max.x : local.min.x, (c & 2) ? local.max.y : local.min.y,
                              (c & 4) ? local.max.z : local.min.z};
      Widen(out, mth::TransformPoint(mth::TransformPoint(corner, toWorld), toObject));
    }
  }
  SetCentre(out);
}

void GameObject::GetObjectsBoundingBox(GameObject** objects, u32 count, mth::Bounds& out, u32 flag,
                                       GameObject* reference) {
  ClearBounds(out);
  // The reference shifts the result by its position and does not rotate it. With a count of zero
  // the box stays inside out, with min above max.
  const Vector3 origin = reference ? *reference->GetPosition() : Vector3{0, 0, 0};
  for (u32 i = 0; i < count; ++i) {
    mth::Bounds box;
    objects[i]->GetGlobalBoundingBox(box, flag);
    Widen(out, box.min - origin);
    Widen(out, box.max - origin);
  }
  SetCentre(out);
}

// Reorders the objects so that an initial father precedes its sons, and carries the values along.
// For C under B under A, given as C, B, A, the walk chases C to B to A, places A, wraps round and
// ends with A, B, C. The count can shrink, because objects whose father is not in the list are
// dropped.
void GameObject::SortFathersFirst(GameObject** objects, u16* values, u32& count) {
  std::vector<GameObject*> source(objects, objects + count);
  std::vector<u16> entries(values, values + count);
  std::vector<u8> placed(count, 0);
  std::vector<u32> chase;
  u32 out = 0, placedCount = 0, i = 0;
  auto indexOf = [&source](const GameObject* o) -> s32 {
    for (u32 k = 0; k < source.size(); ++k)
      if (source[k] == o) return static_cast<s32>(k);
    return -1;
  };
  while (placedCount < source.size()) {
    if (i >= source.size()) i = 0;
    if (placed[i]) {
      ++i;
      continue;
    }
    GameObject* o = source[i];
    GameObject* father = o->GetInitialFather();
    if (father) {
      const s32 fi = indexOf(father);
      if (fi < 0) {
        // The last entry fills the gap and i stays, so that entry is examined next. The chase is
        // cleared because it holds indices that may have moved. Sons of the dropped object no
        // longer find their father and drop out in turn.
        source[i] = source.back();
        entries[i] = entries.back();
        placed[i] = placed.back();
        source.pop_back();
        entries.pop_back();
        placed.pop_back();
        chase.clear();
        continue;
      }
      if (entries[i] == 0) {
        // A zero value means the object gives up its father. It is looked at again in the next
        // round, now without a link, and placed.
        o->DestroyLink(true, true);
        continue;
      }
      if (!placed[fi]) {
        // The chase lists the sons waiting for a father. Meeting one of them again as a father
        // means the chain has closed on itself.
        chase.push_back(i);
        bool cycle = false;
        for (u32 c : chase) cycle = cycle || c == static_cast<u32>(fi);
        if (cycle) {
          // The link that closes a father cycle is broken; the object goes in fatherless.
          o->DestroyLink(true, true);
          chase.clear();
          continue;
        }
        i = static_cast<u32>(fi);
        continue;
      }
    }
    objects[out] = o;
    values[out] = entries[i];
    ++out;
    placed[i] = 1;
    ++placedCount;
    chase.clear();
    ++i;
  }
  count = out;
}

void GameObject::GetGlobalBoundingBox(mth::Bounds& out, u32 flag) {
  ClearBounds(out);
  bool any = false;
  for (u32 i = 0; i < modifierCount; ++i) {
    mth::Bounds box;
    if (!modifiers[i]->GetGlobalBoundingBox(box, flag)) continue;
    Widen(out, box.min);
    Widen(out, box.max);
    any = true;
  }
  if (!any) {
    // Without a box from the modifiers the object still gets a small one, 0.1 to each side: at
    // (1,2,3) it runs from (0.9,1.9,2.9) to (1.1,2.1,3.1).
    const Vector3 p = *GetPosition();
    out.min = p - Vector3{0.1f, 0.1f, 0.1f};
    out.max = p + Vector3{0.1f, 0.1f, 0.1f};
  }
  SetCentre(out);
}

void GameObject::GetLocalBoundingVolume(mth::Bounds& out) {
  bool any = false;
  mth::Bounds merged;
  ClearBounds(merged);
  for (u32 i = 0; i < modifierCount; ++i) {
    mth::Bounds box;
    if (!modifiers[i]->GetLocalBoundingVolume(box)) continue;
    Widen(merged, box.min);
    Widen(merged, box.max);
    any = true;
  }
  if (!any) {
    out.min = {-0.2f, -0.2f, -0.2f};
    out.max = {0.2f, 0.2f, 0.2f};
    return;
  }
  out.min = merged.min;
  out.max = merged.max;
  SetCentre(out);
}

// Entries 0 and 1 are the local min and max, 2 and 3 the world ones. Output pointers may be null,
// and nothing is written when the result is false.
bool GameObject::GetModifierBounds(Vector3* localMin, Vector3* localMax, Vector3* worldMin, Vector3* worldMax) {
  Vector3 box[4] = {};
  bool any = false;
  for (u32 i = 0; i < modifierCount; ++i) {
    Vector3 part[4];
    if (!modifiers[i] || !modifiers[i]->GetBounds(&part[0], &part[1], &part[2], &part[3])) continue;
    if (!any) {
      // The first box is copied rather than merged, since merging with the zeroed start would pull
      // the origin into the result.
      for (int k = 0; k < 4; ++k) box[k] = part[k];
      any = true;
      continue;
    }
    // Steps over the min entries, with the matching max at k + 1.
    for (int k = 0; k < 4; k += 2) {
      box[k] = {std::min(box[k].x, part[k].x), std::min(box[k].y, part[k].y), std::min(box[k].z, part[k].z)};
      box[k + 1] = {std::max(box[k + 1].x, part[k + 1].x), std::max(box[k + 1].y, part[k + 1].y),
                    std::max(box[k + 1].z, part[k + 1].z)};
    }
  }
  if (!any) return false;
  if (localMin) *localMin = box[0];
  if (localMax) *localMax = box[1];
  if (worldMin) *worldMin = box[2];
  if (worldMax) *worldMax = box[3];
  return true;
}

// --- Keys ---------------------------------------------------------------------------------

namespace {
// The key of the file whose references the calling thread resolves (0: none named).
thread_local u32 t_ReferringFile = 0;
}  // namespace

// Names the referring file for messages while the instance lives. The previous key is restored at
// the end, so loads can nest as long as the scopes close in reverse order.
GameObject::ReferringFile::ReferringFile(u32 fileKey) : m_Previous(t_ReferringFile) { t_ReferringFile = fileKey; }

GameObject::ReferringFile::~ReferringFile() { t_ReferringFile = m_Previous; }

// The slot goes in holding a key and comes out holding a 32-bit reference, or 0 when nothing was
// found. Calling it twice on one slot would treat the reference as a key.
GameObject* GameObject::ResolveReference(u32* slot, const char* context) {
  const u32 k = *slot;
  loa::Interface* service = loa::GetInterface();
  if (k == kNullKey || !service) {
    *slot = 0;
    return nullptr;
  }
  // The loader registered a remapped object under the partner key.
  const u32 mapped = loa::RemapKey(k);
  void* object = service->ObjectOf(mapped);
  // Game objects are made by the object file's loader or registered without a kind (stand-ins,
  // duplicates); an object of any other kind (a world, a sound, ...) is no game object.
  if (object) {
    const loa::Loader kind = service->KindOf(mapped);
    // A null kind passes, as does the object file loader; the check protects the cast at the end,
    // which cannot verify the type itself.
    if (kind && kind != &LoadObjectFile) {
      if (t_ReferringFile)
        Keel::DebugPrintDefault(
            "[Loading]Reference to $k%08X in $k%08X (%s) refused: the object loaded under that key is not a game "
            "object\n",
            mapped, t_ReferringFile, context ? context : "");
      else
        Keel::DebugPrintDefault(
            "[Loading]Reference to $k%08X (%s) refused: the object loaded under that key is not a game object\n",
            mapped, context ? context : "");
      *slot = 0;
      return nullptr;
    }
  }
  // A key no file provides gets an empty stand-in under that key: it stays registered, and so
  // is kept by the object sweeps, until the world manager releases its released objects.
  if (!object && IsReferenceKey(mapped)) {
    GameObject* shell = new GameObject;
    // The pool may have no slot left. The lookup below then finds nothing and the reference ends
    // up null.
    if (shell) {
      shell->key = mapped;
      service->Register(mapped, shell);
      WorldManager::Get().releasedObjects.Append(shell);
    }
    object = service->ObjectOf(mapped);
  }
  *slot = Keel::ToRef32(object);
  return static_cast<GameObject*>(object);
}
