/*
 * Implements what modifiers share: state flags, event callbacks, loading from data files and
 * keeping render objects in step with the owning object. A data file is opened, its header fills
 * the base fields, and Reinit later derives the active states from the request bits and reports
 * changes. Render work is driven by a bit mask, and DeferRenderRefresh leaves a bit on the owner
 * when the renderer cannot be changed at once. Callback nodes are freed only while no walk is
 * running or by the outermost walk. Group member lists and in-place loading close the code.
 */
#include "engine/world/modifier.h"

#include <cstdio>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/enginetypes.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/mdflibrary.h"
#include "engine/world/modifierrenderobject.h"
#include "engine/world/worldmanager.h"

namespace {

// Owner status bits the render synchronisation reads.
constexpr u32 kStBoneAttached = 0x100;
constexpr u32 kStVisible = 0x800;
constexpr u32 kStVisibleOther = 0x1000;
constexpr u32 kStSpecialVisible = 0x800000;

// Bits 0 to 3 of the node flags say which of the four buffers the node owns. Flags of 5 free
// buffers 0 and 2 and leave 1 and 3 to whoever supplied them.
void FreeNode(ModifierCallback* node) {
  for (u32 b = 0; b < 4; ++b)
    if ((node->nodeFlags & (1u << b)) && node->buffers[b]) mem::AllocatorFree(node->buffers[b]);
  mem::AllocatorFree(node);
}

}  // namespace

Modifier::~Modifier() { FreeCallbacks(); }

// Being noexcept, this may return null, and the new expression then yields null without running
// the constructor; callers have to test the result.
void* Modifier::operator new(std::size_t size) noexcept {
  return mem::AllocatorAlloc(static_cast<u32>(size), 16);
}

void Modifier::operator delete(void* block) noexcept {
  if (block) mem::AllocatorFree(block);
}

u32& ModifierRenderObject::ChangeCounter() {
  // The renderer's light-probe generation; a word of its own while there is no renderer.
  static u32 counter = 0;
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) return renderer->ProbeGenerationWord();
  return counter;
}

// Takes the modifier out of everything that refers to it: the user manager, its world handle, its
// variables and the cinematic list. The destructor frees callbacks and nothing more, so deleting
// without this call would leave those references behind.
void Modifier::Destroy(u32) {
  if (auto* users = static_cast<QexUserManagerImplementation*>(QexUserManager::Get()))
    users->NotifyModifierDestroy(this);
  if (worldHandle) WorldManager::Get().FreeModifierHandle(this);
  WorldManager::Get().ReleaseVariables(1, this);
  MdfCinematicList::Remove(this);
  FreeCallbacks();
}

void Modifier::Reinit() {
  const u32 old = flags;
  // Each active bit lies one place above its request bit, so the shift copies requests into active
  // states. With apply requested and render not, the modifier ends with apply on and render off,
  // whatever was active before.
  flags = (flags & ~(kActiveApply | kActiveRender)) | ((flags & kRequestApply) << 1) | ((flags & kRequestRender) << 1);
  if (TypeFlags() & 0x400000)
    flags |= kHasUpdate;
  else
    flags &= ~kHasUpdate;
  flags &= ~kBeyondHysteresis;
  applyDistance = 0;
  applyHysteresis = 0;
  FreeCallbacks();

  const GameObject* object = OwnerObject();
  const bool worldLevel = (flags & kWorldLevel) != 0;
  const bool applied = worldLevel || (object && (object->controlFlags & GameObject::kCtlApplyState));
  const bool rendered = worldLevel || (object && (object->controlFlags & GameObject::kCtlRenderState));
  // Comparing with the old flags limits the notification to a real change. An object-level
  // modifier also needs the matching control flag on its owner, while a world-level one has no
  // such condition.
  const u32 applyChange = (old ^ flags) & kActiveApply;
  if (applyChange && applied) OnApplyStateChanged((flags & kActiveApply) != 0, false);
  // Computed after the apply notification, so a render state that OnApplyStateChanged altered is
  // taken into account.
  const u32 renderChange = (old ^ flags) & kActiveRender;
  if (renderChange && rendered) OnRenderStateChanged((flags & kActiveRender) != 0);
}

void Modifier::RefreshGeometry() {
  ModifierRenderObject* renderObject = GetRenderObject();
  if (renderObject && renderObject->HasGeometry()) renderObject->RefreshGeometry();
}

// The new node goes to the front, so the newest callback runs first and one added by a running
// callback is not reached by that same walk. On a null return no node exists to own the buffers,
// and they stay with the caller.
ModifierCallback* Modifier::AddCallback(ModifierCallbackFn function, u32 event, void* b1, void* b2, void* b3,
                                        void* b4, u32 nodeFlags) {
  auto* node = static_cast<ModifierCallback*>(mem::AllocatorAlloc(sizeof(ModifierCallback), 8));
  if (!node) return nullptr;
  *node = {function, event, {b1, b2, b3, b4}, nodeFlags, callbacks, 0};
  callbacks = node;
  return node;
}

void Modifier::CallCallbacks(u32 event, void* data) {
  // Only the outermost walk unlinks: a nested walk (a callback sending another event)
  // must not free the node an outer walk stands on.
  ++m_WalkDepth;
  const bool outermost = m_WalkDepth == 1;
  ModifierCallback** previous = &callbacks;
  while (ModifierCallback* node = *previous) {
    // A callback that removes itself is marked while the walk stands on it, so its node stays
    // linked until the next outermost walk. A node further down the list that gets marked is freed
    // when this walk arrives there.
    if ((node->nodeFlags & ModifierCallback::kDeleted) && outermost) {
      *previous = node->next;
      FreeNode(node);
      continue;
    }
    if (!(node->nodeFlags & ModifierCallback::kDeleted) && node->event == event && node->function)
      node->function(node, data);
    // The link is read after the callback returns, which is why the node must outlive its own
    // call.
    previous = &node->next;
  }
  --m_WalkDepth;
}

void Modifier::RemoveCallback(ModifierCallback* node) {
  if (m_WalkDepth) {
    // Freeing it under the walker would leave the walk on freed memory.
    if (node) MarkCallbackDeleted(node);
    return;
  }
  // Holding the address of the link lets the head be unlinked like any other node. A node that is
  // not in this list is left alone and not freed.
  for (ModifierCallback** p = &callbacks; *p; p = &(*p)->next) {
    if (*p == node) {
      *p = node->next;
      FreeNode(node);
      return;
    }
  }
}

void Modifier::FreeCallbacks() {
  if (m_WalkDepth) {
    for (ModifierCallback* node = callbacks; node; node = node->next) MarkCallbackDeleted(node);
    return;
  }
  while (ModifierCallback* node = callbacks) {
    callbacks = node->next;
    FreeNode(node);
  }
}

// Callbacks, the world handle and the type index are not copied. The active bits are copied
// without any notification.
void Modifier::CopyBaseTo(Modifier* duplicate, void* newOwner) const {
  duplicate->flags = flags;
  duplicate->id = id;
  duplicate->applyDistance = applyDistance;
  duplicate->applyHysteresis = applyHysteresis;
  duplicate->owner = newOwner;
}

// --- Render objects ----------------------------------------------------------------------

void Modifier::SyncRenderObject(u32 mask, ModifierRenderObject* renderObject) {
  if (!renderObject) return;
  GameObject* object = OwnerObject();
  const bool visual = renderObject->kind == ModifierRenderObject::kVisual;

  if ((mask & kSyncDeviceData) && visual) renderObject->CreateDeviceData();
  if (mask & kSyncRenderClass) {
    // Classes 1 to 4 pass through; any other value, such as 7, or a missing owner gives class 0.
    const u8 owned = object ? object->renderClass : 0;
    renderObject->SetRenderClass((owned >= 1 && owned <= 4) ? owned : 0);
  }
  if (mask & kSyncRefresh) {
    renderObject->Refresh();
    // The fit reads the render object's current box, so it has to follow the refresh.
    if (visual && object && (object->statusFlags & kStBoneAttached)) FitToAttachingBone(renderObject, object);
  }
  if ((mask & kSyncTransform) && object) {
    const ObjectTransform& transform = *object->GetWorldTransform();
    if (renderObject->kind == ModifierRenderObject::kLight) {
      renderObject->SetLightTransform(transform);
    } else {
      renderObject->SetMatrixFromTransform(transform);
    }
  }
  if (mask & kSyncRefreshSecond) renderObject->RefreshSecond();
  const bool drawData = (mask & kSyncDrawData) && visual;
  if (drawData) renderObject->RebuildDrawData();
  // A draw data rebuild brings the third refresh with it even when the mask does not ask for that
  // one.
  if (drawData || (mask & kSyncRefreshThird)) renderObject->RefreshThird();
  if (!(mask & kSyncRegister)) return;

  if (renderObject->kind == ModifierRenderObject::kLight &&
      renderObject->subtype == ModifierRenderObject::kLightSubtypeCounted) {
    u32& counter = ModifierRenderObject::ChangeCounter();
    // The counter wraps from 0xFFFFFFFF to 1, so counting never produces 0. It moves on each
    // registration pass of such a light, including one that ends with the light out of the
    // sectors.
    counter = counter == 0xFFFFFFFFu ? 1 : counter + 1;
  }
  // OnUnregistered follows only when this pass removed the volumes of a visual; one that had none
  // to begin with hears nothing.
  if (RegisterInSectors(renderObject, visual) && visual) renderObject->OnUnregistered();
}

void Modifier::SyncSceneObject(u32 mask, RX3_SceneObject* sceneObject) {
  if (!sceneObject) return;
  GameObject* object = OwnerObject();
  if (mask & kSyncRefresh) sceneObject->Rebuild();
  if ((mask & kSyncTransform) && object) sceneObject->SetMatrixFromTransform(*object->GetWorldTransform());
  if (mask & kSyncRegister) RegisterInSectors(sceneObject, true);
}

bool Modifier::RegisterInSectors(RX3_Object* sceneObject, bool visual) {
  GameObject* object = OwnerObject();
  const u32 visibleBit = visual ? kStVisible : kStVisibleOther;
  // The comparison demands two things at once: the active-render bit set and the hidden bit clear.
  // A missing owner, or one without the matching visible bit, also keeps the object out.
  const bool registered = (flags & (kHidden | kActiveRender)) == kActiveRender && object &&
                          (object->statusFlags & visibleBit);
  bool left = false;
  if (registered) {
    RX3_VisibilityManager::Current()->SetObjectVolumes(sceneObject, object->sectors, object->sectorCount);
  } else if (sceneObject->GetVolumeCount()) {
    // Volumes are cleared only where some exist, so the method answers true for the pass in which
    // the object leaves and false on later ones.
    RX3_VisibilityManager::Current()->SetObjectVolumes(sceneObject, nullptr, 0);
    left = true;
  }
  if (registered && (object->statusFlags & kStSpecialVisible)) {
    RX3_VisibilityManager::Current()->AddFrameObject(sceneObject);
  } else {
    RX3_VisibilityManager::Current()->RemoveFrameObject(sceneObject);
  }
  return left;
}

// Gives an attached object without a skeleton of its own a box that follows the carrier's bone.
// The carrier's table names the bone, the carrier's skeleton turns it into an index and a matrix,
// and a missing link on that path leaves the box as it was.
void Modifier::FitToAttachingBone(ModifierRenderObject* renderObject, GameObject* object) {
  if (!renderObject->HasBoneNode()) return;
  if (object->GetFirstActiveModifier(SklModifierBase::kType)) return;
  GameObject* carrier = object->attachment ? object->attachment->carrier : nullptr;
  if (!carrier) return;
  Modifier* table = carrier->GetFirstActiveModifier(TblModifier::kType);
  if (!table) return;
  const u32 bone = SklModifierBase::GetAttachedBone(table, object);
  if (SklModifierBase::IsNoBone(bone)) return;
  auto* skeleton = static_cast<SklModifierBase*>(carrier->GetFirstActiveModifier(SklModifierBase::kType));
  if (!skeleton) return;
  const s32 boneIndex = skeleton->FindBoneIndex(bone);
  if (boneIndex < 0) return;
  const mth::Matrix44* boneMatrix = skeleton->GetBoneMatrix(boneIndex);
  mth::Vector3 lo, hi;
  if (!boneMatrix || !renderObject->GetCurrentBox(lo, hi)) return;
  mth::Vector3 fitMin = {0, 0, 0}, fitMax = {0, 0, 0};
  // A rotated box can have its extremes at any corner, so all eight are transformed. The bits of c
  // pick the sides: c = 5 takes high x, low y and high z.
  for (u32 c = 0; c < 8; ++c) {
    const mth::Vector3 corner = {(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z};
    const mth::Vector3 p = mth::TransformPoint(corner, *boneMatrix);
    // The first corner seeds both limits; starting from zero would stretch the box to the origin.
    if (c == 0) {
      fitMin = fitMax = p;
      continue;
    }
    fitMin = {std::fmin(fitMin.x, p.x), std::fmin(fitMin.y, p.y), std::fmin(fitMin.z, p.z)};
    fitMax = {std::fmax(fitMax.x, p.x), std::fmax(fitMax.y, p.y), std::fmax(fitMax.z, p.z)};
  }
  renderObject->SetFittedBox(fitMin, fitMax);
}

// True means the refresh was put off and the caller must not do it now. False means nothing was
// queued, either because a direct change is possible or because there is no renderer, volume or
// owner to wait for.
bool Modifier::DeferRenderRefresh(ModifierRenderObject* renderObject) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderObject || !renderObject->GetVolumeCount() || !renderer || renderer->CanChangeDirectly()) return false;
  GameObject* object = OwnerObject();
  if (!object) return false;
  if (object->dirtyMask & kSyncDeviceData) return true;
  // An empty mask means the object is not yet marked, so the test has to come before the bit is
  // set; with other bits pending it is not marked again.
  if (object->dirtyMask == 0) WorldManager::Get().MarkDirty(object);
  object->dirtyMask |= kSyncDeviceData;
  return true;
}

void* Modifier::GetGomForLod(s32 lod) {
  ModifierRenderObject* renderObject = GetRenderObject();
  if (!renderObject || !renderObject->HasGeometry()) return nullptr;
  return renderObject->GetGeometry(lod);
}

// --- Data files ---------------------------------------------------------------------------

namespace {

bool ReadWord16(StreamReader& reader, u16* out) {
  u8 raw[2];
  if (reader.Stream()->Read(raw, 2) != 2) return false;
  // The bytes are joined low byte first and exchanged when the reader swaps: 00 01 gives 0x0100,
  // or 0x0001 with swapping. A short read leaves the output untouched.
  const u16 v = static_cast<u16>(raw[0] | (raw[1] << 8));
  *out = reader.Swap() ? static_cast<u16>((v >> 8) | (v << 8)) : v;
  return true;
}

bool ReadWord32(StreamReader& reader, u32* out) { return reader.ReadU32(out) == 4; }

// The scratch buffer holds 8 bytes, so n must not exceed that; the calls below pass 2, 4 or 6.
bool SkipBytes(StreamReader& reader, u32 n) {
  u8 raw[8];
  return reader.Stream()->Read(raw, n) == n;
}

// True when the packed data holds a file of the key (a header refused is then worth saying).
bool DataFilePresent(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  const bool present = files && files->OpenFile(key, &stream, 0) && stream;
  if (stream && !files->ReleaseFile(stream)) delete stream;
  return present;
}

}  // namespace

u32 Modifier::GetDataFileType() const {
  const EngineTypeRecord* record = EngineTypeTable::Get(typeIndex);
  return record ? record->dataFileType : ResourceTypeTable::kNotFound;
}

// On success the stream stays open in the reader and the caller ends it with CloseDataFile. On
// failure it has been given back and the reader is detached, so a later CloseDataFile finds no
// stream.
bool Modifier::OpenDataFile(u32 key, StreamReader& reader, DataFileHeader& header, bool swap) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return false;
  reader.Init2(stream, swap);
  if (ReadCommonHeader(reader, header, key)) return true;
  files->ReleaseFile(stream);
  reader.Init(nullptr, swap);
  return false;
}

bool Modifier::OpenDataFileInItsOrder(u32 key, StreamReader& reader, DataFileHeader& header) {
  bool opened = OpenDataFile(key, reader, header, false);
  // The mark is tested even when the first attempt was refused, since a file in the other byte
  // order may fail its check when read unswapped. The file is then opened afresh, and the second
  // pass overwrites the fields the first one filled.
  if (header.Short0() == 1) {
    if (opened) CloseDataFile(reader);
    header.Init(true);
    opened = OpenDataFile(key, reader, header, true) && header.Short0() == 1;
  }
  // A file that is there but refused is named (a missing one is the requester's to judge).
  if (!opened && key && DataFilePresent(key)) {
    // The header is checked again to tell two refusals apart: a bad file header gets its own
    // reason, while a valid one means the modifier fields behind it were cut short.
    const u32 check = header.Check(GetDataFileType());
    RefuseDataFile(key, check != DataFileHeader::kValid ? RefusedHeaderReason(check) : "its modifier header ends early");
  }
  return opened;
}

void Modifier::RefuseDataFile(u32 key, const char* why) const {
  const EngineTypeRecord* record = EngineTypeTable::Get(typeIndex);
  char what[64];
  std::snprintf(what, sizeof(what), "%s file", record && record->displayName ? record->displayName : "modifier");
  SayRefusedFile(what, key, why);
}

bool Modifier::ReadCommonHeader(StreamReader& reader, DataFileHeader& header, u32) {
  header.Read(reader);
  // The expected file type comes from typeIndex, so it has to be set before the file is read. A
  // false return further down can leave some fields already overwritten.
  if (header.Check(GetDataFileType()) != DataFileHeader::kValid) return false;
  u32 word = 0;
  if (!ReadWord32(reader, &word)) return false;
  u16 v16 = 0;
  // The first word selects the layout. If it is the magic value, version, flags, type and id
  // follow; otherwise the word itself is the flags and the data version comes next.
  if (word == kHeaderMagic) {
    if (!ReadWord16(reader, &version)) return false;
    dataVersion = static_cast<u16>(header.Version());
    if (version == 3 && !SkipBytes(reader, 2)) return false;
    if (!ReadWord32(reader, &flags) || !ReadWord16(reader, &v16)) return false;
    typeIndex = v16;
    if (!ReadWord16(reader, &v16)) return false;
    id = static_cast<s16>(v16);
    if (!SkipBytes(reader, 4)) return false;
  } else {
    flags = word;
    if (!ReadWord16(reader, &dataVersion)) return false;
    id = 0;
    u16 marker = 0;
    if (!ReadWord16(reader, &marker)) return false;
    // In the layout without the magic value, 0xFFFF announces type, id and version. With another
    // marker the type index and version keep the values they had, and id stays 0.
    if (marker == 0xFFFF) {
      if (!ReadWord16(reader, &v16)) return false;
      typeIndex = v16;
      if (!ReadWord16(reader, &v16)) return false;
      id = static_cast<s16>(v16);
      if (!ReadWord16(reader, &version)) return false;
      if (version != 0 && !SkipBytes(reader, 2 + 4)) return false;
    }
  }
  // Both states start active whatever the file says; Reinit later replaces them with what the
  // request bits ask for.
  flags |= kActiveApply | kActiveRender;
  return true;
}

void Modifier::CloseDataFile(StreamReader& reader) {
  big::Interface* files = big::GetInterface();
  if (files && reader.Stream()) files->ReleaseFile(reader.Stream());
}

// Returns the bytes read over the three words, so a complete record gives 12 and a smaller sum
// means the data ended early.
u32 ReadReferenceRecord(StreamReader& reader, ReferenceRecord& out) {
  return reader.ReadU32(&out.key) + reader.ReadU32(&out.state) + reader.ReadU32(&out.pointer);
}

// --- Groups -------------------------------------------------------------------------------

GroupModifierBase::GroupModifierBase() {
  typeIndex = kGroupType;
  m_Members.Zero();
  m_Members.Init(sizeof(GameObject*), 4, false);
}

GroupModifierBase::~GroupModifierBase() { m_Members.Free(); }

u32 GroupModifierBase::MemberCount() const { return m_Members.Count(); }

// The index must be below MemberCount, because the entry is read without a test.
GameObject* GroupModifierBase::Member(u32 index) const { return *static_cast<GameObject**>(m_Members.At(index)); }

bool GroupModifierBase::InsertMember(GameObject* object, s32 position) {
  const u32 count = m_Members.Count();
  // A negative or too large position means the end: with 3 members, -1 and 9 both insert at 3,
  // while 1 goes before the second member. An object already in the group is not refused.
  const u32 at = (position < 0 || static_cast<u32>(position) > count) ? count : static_cast<u32>(position);
  return m_Members.Insert(at, &object) >= 0;
}

// Takes out the first occurrence and keeps the order of the rest; an object inserted twice stays a
// member once.
bool GroupModifierBase::RemoveMember(GameObject* object) {
  for (u32 i = 0; i < m_Members.Count(); ++i) {
    if (Member(i) == object) {
      m_Members.RemoveOrdered(i);
      return true;
    }
  }
  return false;
}

bool GroupModifierBase::HasMember(const GameObject* object) const {
  for (u32 i = 0; i < m_Members.Count(); ++i)
    if (Member(i) == object) return true;
  return false;
}

// Runs the loader at once on a request that lives on this stack frame, so the loader must not keep
// its address. The mark is taken before the loader runs so that Withdraw can tell its requests
// from earlier ones. Key 0 loads nothing, and a given slot is written in every case, with null on
// failure.
void* Modifier::LoadInPlace(void* newOwner, u32 key, void** slot, void* (*loader)(loa::RequestSlot*)) {
  loa::RequestSlot request = {key, Keel::ToRef32(newOwner), nullptr, loader};
  loa::Interface* service = loa::GetInterface();
  const u32 mark = service ? service->RequestMark() : 0;
  void* loaded = key ? loader(&request) : nullptr;
  // A refused file's object is gone: what it requested into itself must never be delivered.
  if (!loaded && service) service->Withdraw(mark);
  if (slot) *slot = loaded;
  return loaded;
}
