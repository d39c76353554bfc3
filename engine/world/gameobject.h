// One object of the world: its placement (1 to 3 transform blocks in one 16-byte aligned
// allocation: current world, kept initial, kept old), an optional father link and child
// list, control and status flag words, its ordered modifier list (all its behaviour),
// a weak handle, group membership and its 32-bit key. World transforms of children are
// derived lazily: moving a father marks the descendants dirty, readers recompute.
// Objects live in the world manager's 200-slot object pool, taken and returned under
// the object-pool mutex. Main thread (or the loading thread under the engine mutex);
// SetControlFlags and the handle counts may be used from any thread.
#pragma once

#include <atomic>

#include "engine/base/com/interface.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"

class GameObject;
class Modifier;
class GroupModifierBase;
class StreamReader;
class PointerArray;
class BoundingVolume;
class World;
namespace com {
struct ClassRecord;
}

// The weak-reference block of an object: holders see strong count 0 once it is gone.
class ObjectHandle {
 public:
  using Callback = void (*)(GameObject* object);

  explicit ObjectHandle(GameObject* o) : object(o) {}
  virtual ~ObjectHandle() = default;
  // Called with the object when its strong reference goes.
  virtual void OnObjectGone(GameObject* o) {
    if (callback) callback(o);
  }
  // Drops one weak reference; the handle deletes itself at zero.
  void ReleaseWeak() {
    if (weak.fetch_sub(1) == 1) delete this;
  }
  void AddWeak() { weak.fetch_add(1); }
  // The owning object drops its strong reference.
  void ReleaseStrong();
  bool IsAlive() const { return strong.load() > 0; }

  GameObject* object;
  std::atomic<s32> strong{1};
  std::atomic<s32> weak{1};
  Callback callback = nullptr;
};

// The father relation of an object.
struct HierarchyLink {
  static constexpr u32 kDetached = 0x10000;
  static constexpr u32 kKeepDetach = 0x20000;
  GameObject* initialFather;
  u32 initialFatherKey;
  GameObject* father;
  u32 linkFlags;
  ObjectTransform* local;
  s32 boneIndex;
};

// The reverse relation: objects whose current father is the owner. Grows by 4.
struct ChildList {
  u32 count;
  GameObject** data;
};

// For an object attached to a carrier: the carrier, the carrier's modifier that attaches
// it, and the object-table modifier holding the link (or null).
struct AttachmentInfo {
  GameObject* carrier;
  Modifier* modifier;
  Modifier* tableModifier;
};

class GameObject : public com::Interface, public CommandTarget {
 public:
  // controlFlags.
  static constexpr u32 kCtlInApplyLists = 0x1;
  static constexpr u32 kCtlApply = 0x8;
  static constexpr u32 kCtlRender = 0x20;
  static constexpr u32 kCtlRenderState = 0x40;
  static constexpr u32 kCtlKeepInitial = 0x80;
  static constexpr u32 kCtlKeepOld = 0x100;
  static constexpr u32 kCtlApplyState = 0x400;
  static constexpr u32 kCtlSpecialRender = 0x1000;
  static constexpr u32 kCtlInList2000 = 0x2000;
  static constexpr u32 kCtlImmuneApplyPause0 = 0x4000;
  static constexpr u32 kCtlImmuneApplyPause1 = 0x8000;
  static constexpr u32 kCtlAlwaysActive = 0x40000;
  static constexpr u32 kCtlInUpdateLists = 0x400000;
  static constexpr u32 kCtlQueryTransformedVolume = 0x800000;
  static constexpr u32 kCtlReportsMoves = 0x2000000;
  static constexpr u32 kCtlOutOfApplyLists = 0x10000000;
  static constexpr u32 kCtlApplyFrozen = 0x20000000;
  static constexpr u32 kInitialControl = 0xC7C;
  // statusFlags.
  static constexpr u32 kStDisabled = 0x2;
  static constexpr u32 kStReinitQueued = 0x10;
  static constexpr u32 kStMoveNotify = 0x40;
  static constexpr u32 kStMoved = 0x80;
  static constexpr u32 kStAttachedChild = 0x200;
  static constexpr u32 kStVisibleKind0 = 0x800;
  static constexpr u32 kStVisible = 0x1000;
  static constexpr u32 kStRenderPaused0 = 0x4000;
  static constexpr u32 kStRenderPaused1 = 0x8000;
  static constexpr u32 kStSuspended = 0x10000;
  static constexpr u32 kStForceApply = 0x40000;
  static constexpr u32 kStApplyPaused0 = 0x100000;
  static constexpr u32 kStApplyPaused1 = 0x200000;
  static constexpr u32 kStInWorld = 0x400000;
  static constexpr u32 kStSpecialVisible = 0x800000;
  static constexpr u32 kStUnderConstruction = 0x4000000;
  static constexpr u32 kStApplyParity = 0x1000000;
  static constexpr u32 kStUpdateParity = 0x2000000;
  static constexpr u32 kStWorldDirty = 0x8000000;
  static constexpr u32 kStDuplicate = 0x10000000;
  static constexpr u32 kStMark = 0x80000000;
  // dirtyMask bits.
  static constexpr u32 kDirtyTransform = 0x2;
  static constexpr u32 kDirtyScale = 0x10;
  // Key conventions.
  static constexpr u32 kNullKey = 0;
  static constexpr u32 kInterfaceVersion = 9;

  static com::ClassRecord s_ClassRecord;
  // The "OBJ" factory: constructs in the given memory, or in a pool slot when null.
  static com::Interface* Create(void* memory);

  // Storage comes from the world manager's object pool under its mutex; null when the
  // pool is missing or full (the constructor then does not run).
  static void* operator new(std::size_t size) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* slot) noexcept;
  static void operator delete(void*, void*) noexcept {}

  GameObject();
  ~GameObject() override;

  // Slots 0-2 (com::Interface), then 3-44 in this order.
  u32 GetInterfaceVersion() const override { return kInterfaceVersion; }
  com::ClassRecord* GetClassRecord() const override;
  virtual const char* GetName() { return "Unknown"; }                                     // 3
  // "name ($kXXXXXXXX)" or, for a duplicate without a key, "name (dup of $kXXXXXXXX)".
  virtual char* GetDebugName(char* buffer, u32 size);                                      // 4
  virtual void GetHandle(ObjectHandle** out);                                              // 5
  virtual const mth::Vector3* GetPosition();                                               // 6
  virtual void SetPosition(const mth::Vector3& v) { SetGlobalPosition(v, true, true); }    // 7
  virtual const mth::Vector3* GetInitPosition();                                           // 8
  virtual const mth::Vector3* GetAxisX() { return Axis(0); }                               // 9
  virtual void SetAxesXZ(const mth::Vector3& x, const mth::Vector3& z);                    // 10
  virtual const mth::Vector3* GetAxisY() { return Axis(1); }                               // 11
  virtual void SetAxesYZ(const mth::Vector3& y, const mth::Vector3& z);                    // 12
  virtual const mth::Vector3* GetAxisZ() { return Axis(2); }                               // 13
  virtual void SetSightAndUp(const mth::Vector3& sight, const mth::Vector3& up);           // 14
  virtual void GetMatrix(mth::Matrix44& out);                                              // 15
  virtual void SetMatrixM44(const mth::Matrix44& m);                                       // 16
  virtual void RotateAroundLocalAxis(const mth::Vector3& axis, f32 angle);                 // 17
  virtual void GlobalToLocalVector(mth::Vector3& out, const mth::Vector3& v);              // 18
  virtual void GlobalToLocalVectorNoScale(mth::Vector3& out, const mth::Vector3& v);       // 19
  virtual void LocalToGlobalVector(mth::Vector3& out, const mth::Vector3& v);              // 20
  virtual void LocalToGlobalVectorNoScale(mth::Vector3& out, const mth::Vector3& v);       // 21
  virtual bool UnnamedQuery() { return false; }                                            // 22
  virtual void GetPrefabKey(u32* out) { *out = kNullKey; }                                 // 23
  virtual void GetKey(u32* out) { *out = key; }                                            // 24
  virtual void GetSourceKey(u32* out) { *out = sourceKey; }                                // 25
  virtual bool IsApplied() { return (controlFlags & kCtlApplyState) != 0; }                // 26
  virtual void SetApplyControl(bool on);                                                   // 27
  virtual bool IsRenderControlled() { return (controlFlags & kCtlRender) != 0; }           // 28
  virtual void SetRenderControl(bool on) { on ? SetControlFlags(kCtlRender, 0) : SetControlFlags(0, kCtlRender); }  // 29
  virtual Modifier* GetModifierByType(u32 type, u32 n) { return GetModifierUncached(type, n); }  // 30
  virtual Modifier* GetModifierById(u32 type, s16 id) { return FindModifierById(type, id); }     // 31
  // Slots 32-36 and 44 duplicate, kill and re-initialise (the object life cycle); slots
  // 37-43 merge modifiers at run time.
  // Duplicate (mode 1 with now, else 3), activated, without key; with now the queued
  // objects are re-initialised at once. The clone takes this object's pause bits.
  virtual GameObject* Clone(bool now);                                                     // 32
  virtual bool IsDuplicate() { return (statusFlags & kStDuplicate) != 0; }                 // 33
  virtual void Kill() { KillAfter(1); }                                                    // 34
  virtual void KillAfter(u32 frames);                                                      // 35
  virtual bool IsDying() { return (statusFlags & kStDisabled) != 0; }                      // 36
  virtual void AddModifierCopy(Modifier* prototype) { AddModifierCopy(prototype, false); }  // 37
  virtual void MergeModifiers(GameObject* source) { MergeModifiersFrom(source, false); }   // 38
  // The other object's modifier of that type and id, duplicated and inserted by rank (39)
  // or at the position (40); not re-initialised.
  virtual void AddModifierFrom(GameObject* object, u32 type, s16 id);                      // 39
  virtual void InsertModifierFrom(GameObject* object, u32 type, s16 id, s32 position);     // 40
  // The merged modifiers replaced by copies of all of the source's.
  virtual void ReplaceMergedModifiers(GameObject* source);                                 // 41
  virtual void RemoveMergedModifier(u32 type, s16 id);                                     // 42
  virtual void RemoveMergedModifiers();                                                    // 43
  virtual void Reinit();  // MarkForReinit, then ReinitPendingObjects                     // 44

  // Command-target part: property records (kind 1) set control (property 0) or status
  // (property 1) bits; true for kind 1.
  u32 Execute(CommandRecord* record) override;
  void Discard(CommandRecord*) override {}
  // controlFlags = set | (controlFlags & ~clear), then the render state is recomputed.
  // From a thread without the renderer lock while rendering is threaded the change is
  // queued as a property record in the world manager's command buffer instead.
  void SetControlFlags(u32 set, u32 clear);
  void SetStatusFlags(u32 set, u32 clear) { statusFlags = set | (statusFlags & ~clear); }

  // Property records addressed to objects: {header, kind, property, mask-and-value}.
  struct PropertyRecord {
    CommandRecord header;
    u32 kind;      // 1: set
    u32 property;  // 0 control flags, 1 status flags
    u32 value;
    u32 mask;
  };

  // --- Transforms -------------------------------------------------------------------
  ObjectTransform* WorldBlock() { return transforms; }  // block 0, possibly stale
  const ObjectTransform* GetWorldTransform() {
    UpdateWorldMatrix(false, false);
    return transforms;
  }
  ObjectTransform* GetInitMatrix();   // the initial block, or null
  ObjectTransform* GetOldTransform(); // the old block, or null
  void GetWorldInitTransform(ObjectTransform& out);

  void UpdateWorldMatrix(bool recompute, bool fathersOnly);
  void ComputeWorldFromLocal();
  void ComputeLocalFromWorld();
  void PropagateToChildren(bool alreadyMarked);
  void SetGlobalMatrix(const ObjectTransform& t, bool updateLocal, bool propagate);
  void SetGlobalRotation(const mth::Matrix44& m, bool updateLocal, bool propagate);
  void SetGlobalScale(const mth::Matrix44& m, bool updateLocal, bool propagate);
  void SetGlobalPosition(const mth::Vector3& v, bool updateLocal, bool propagate);
  // The local setters need a link (they do nothing without one).
  void SetLocalTransform(const ObjectTransform& t);
  void SetLocalRotation(const mth::Matrix44& m);
  void SetLocalScale(const mth::Matrix44& m);
  void ResetLocalScale();
  void SetLocalPosition(const mth::Vector3& v);
  void SetInitTransform(const ObjectTransform& t);
  void SetInitTransformRaw(const ObjectTransform& t);
  void SetOldTransform(const ObjectTransform& t);
  void RestoreInitialTransform();
  void SetKeepInitialTransform(bool on);
  void SetKeepOldTransform(bool on);
  // 1 + kept initial + kept old blocks, each a copy of fill (identity when null); false
  // when memory ran out (the object then has no blocks).
  bool ReallocTransforms(const ObjectTransform* fill);
  void MarkMoved();
  void CheckWorldLimits();

  // --- Hierarchy ----------------------------------------------------------------------
  // The fathers given are refused (nothing changes, false) when they would close a cycle.
  bool CreateLink(GameObject* initialFather, GameObject* father);
  void DestroyLink(bool convertInitial, bool leaveFather);
  bool CopyLink(const HierarchyLink& source);
  // Reads the presence word, then the father key and the link flags.
  bool ReadLink(StreamReader& reader);
  void InitFather();
  bool SetFather(GameObject* father);
  void RestoreFather();
  void ReplaceFather(GameObject* oldFather, GameObject* newFather);
  void AddChild(GameObject* child);
  void RemoveChild(GameObject* child);
  void ReleaseChildren(bool detachOnly);
  GameObject* GetFather() const { return link ? link->father : nullptr; }
  GameObject* GetInitialFather() const { return link ? link->initialFather : nullptr; }
  u32 ChildCount() const { return children ? children->count : 0; }
  GameObject* Child(u32 index) const { return children->data[index]; }
  // True when candidate is this object or one of its descendants through current or
  // initial fathers (making it the father would close a cycle).
  bool WouldCloseCycle(const GameObject* candidate) const;

  // --- Effective states ---------------------------------------------------------------
  void UpdateApplyState();
  void UpdateRenderState();
  void OnApplyStateChanged(bool on, bool fromSuspend);
  void OnRenderStateChanged(bool on);
  void SetSuspended(bool resume);
  void SetApplyFrozen(bool on);
  void SetViewportVisibility(u32 a, u32 b);
  void ForwardOverlay(u32 boneCount, mth::Matrix44* pose, const mth::Matrix44* inverseBind, const u32* boneIds);
  void ForwardOverlayTransform(const mth::Matrix44* matrix, const mth::Vector3* point, mth::Matrix44* pose);
  bool AreModifiersReady();
  void SyncModifierTransforms();
  void RefreshModifierGeometry();
  void OnObjectInit();

  // --- Render visibility, sectors and the per-frame passes ------------------------------
  // Only for an object in the world or with mask 0x200: mask 0x1 recomputes the
  // visibility status bits (0x800, 0x1000, 0x800000); every modifier's SyncRender (mask);
  // mask 0x4 rebuilds cullingVolume from the modifiers' culling volumes.
  void UpdateRenderObjects(u32 mask);
  // Recomputes the (at most 8) sectors of an object in the world that is not an attached
  // child: the renderer's query by sectorQueryMask, then sectorExceptions, sector 0 when
  // none; a changed list is stored and the render objects re-registered (0x101).
  void UpdateSectors();
  // Copies count (at most 8) sector numbers, zeroes the rest; no notification.
  void SetSectors(const u16* list, u32 count);
  // The update pass's per-object body: world transform up to date, then (unless
  // checkActivity and the object is not applied this frame) Update on every modifier
  // with flags 0x2 and 0x2000.
  void UpdateModifiers(bool checkActivity);
  // UpdateView on every active modifier while the object is active.
  void UpdateViews();

  // --- Modifier list (type cache of four entries) ----------------------------------------
  s32 FindModifierIndex(u32 type, s32 after);
  Modifier* GetModifier(u32 type, u32 n);
  Modifier* GetModifierUncached(u32 type, u32 n) const;
  Modifier* FindModifierById(u32 type, s16 id);
  Modifier* GetFirstActiveModifier(u32 type);
  s32 GetModifierIndex(const Modifier* modifier, u32* sameTypeBefore) const;
  u32 CountModifiersOfType(u32 type) const;
  u32 CollectModifierTypeFlags();
  // Before the first modifier whose engine type ranks after the new one's (types without
  // a record rank as type 17): equal ranks keep the order of insertion.
  bool InsertModifier(Modifier* modifier);
  // At the position when it lies inside the list, else appended.
  bool InsertModifierAt(Modifier* modifier, u32 position);
  void RemoveModifier(Modifier* modifier);
  void DestroyModifiers();
  // A copy of source (not with selective when source has flag 0x80), marked merged,
  // inserted by rank, re-initialised and synchronised.
  void AddModifierCopy(Modifier* source, bool selective);
  // Copies of every modifier of the object (selective skips flag 0x80), as above.
  void MergeModifiersFrom(GameObject* object, bool selective);
  // Switches every modifier's active apply and render off (keepFlagged spares 0x200),
  // telling those that counted as applied or rendered.
  void SwitchOffModifiers(bool keepFlagged);
  // Control bits that mirror the modifiers' type flags (0x2, 0x2000000). The list
  // membership that follows 0x1, 0x400000 and 0x2000 comes with the world's lists.
  void UpdateTypeFlags();
  u32 ModifierCount() const { return modifierCount; }
  Modifier* ModifierAt(u32 index) const { return modifiers[index]; }
  u32 TypeCacheCount() const { return typeCacheCount; }

  // --- Groups and bounds --------------------------------------------------------------
  static void AddToGroup(GroupModifierBase* group, GameObject* object, s32 position);
  // flags 1: only members without status 0x10, which they get; 2: only members without
  // the sign bit, which they get; 0: all.
  static void CollectGroupMembers(GameObject* object, PointerArray& out, u32 flags);
  static void CollectNestedMembers(GroupModifierBase* group, PointerArray& out);
  static bool IsGroupRelated(GameObject* object);
  static void GetGroupBoundingVolume(GameObject* object, mth::Bounds& out);
  static void GetObjectsBoundingBox(GameObject** objects, u32 count, mth::Bounds& out, u32 flag,
                                    GameObject* reference);
  // Reorders objects (with their parallel 16-bit values) so that every object follows
  // its initial father; objects whose father is absent are dropped, links with entry 0
  // and links that close a cycle are destroyed. count is updated.
  static void SortFathersFirst(GameObject** objects, u16* values, u32& count);
  void GetGlobalBoundingBox(mth::Bounds& out, u32 flag);
  void GetLocalBoundingVolume(mth::Bounds& out);
  // The union of the modifiers' boxes (Modifier::GetBounds, in list order): local minimum
  // and maximum, world minimum and maximum; false, nothing written, when none answers.
  bool GetModifierBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin, mth::Vector3* worldMax);

  // --- Life cycle: duplication, re-initialisation, killing, removal and release ---------
  // The removal record sent with callback event 0xDFFFF: word 0 the kind (1 removed from
  // the world, 2 unloaded with its world), word 10 the object's reference, others 0.
  static constexpr u32 kRemovalRecordWords = 35;
  static constexpr u32 kRemovedFromWorld = 1;
  static constexpr u32 kUnloadedWithWorld = 2;
  // Copies the object and its modifiers (mode bit 0: an instance copy, status 0x10000000;
  // mode 3 also skips the re-initialisation queue). A key that names a live object gives
  // that object unchanged; one that names a released placeholder reuses it; a new copy is
  // registered under a non-null key. target: the copy's world transform (null: the
  // source's). activate: into the current world and the world. Null when the pool is out.
  GameObject* Duplicate(u32 mode, const ObjectTransform* target, bool activate, u32 key);
  // Queues the object (and its group members) for re-initialisation once (status 0x10).
  void MarkForReinit();
  // Puts the object back into its loaded state; while the manager re-initialises, only
  // queued objects are touched. A queued initial father goes first.
  static void Reinit(GameObject* object);
  // Kills the object: frees its handles and variables, status 0x2, and (unless it belongs
  // to a group) queues it to leave the world after frames frames (1 for 0).
  void DisableObject(u32 frames);
  // Takes the object out of the world and releases it (deleteLater: deactivated and
  // queued instead; keepInWorld: only cut from the world's services). Stops when the
  // loading service still counts uses of it.
  void RemoveFromWorld(bool deleteLater, bool keepInWorld);
  // The object's world is unloaded: back to file space and out of the manager.
  void Unload();
  // Frees what the object owns; keys 0x02xxxxxx stay registered as placeholders in the
  // manager's releasedObjects (pointers to them stay valid), any other is deleted.
  void Release(bool detachChildrenOnly);
  // Forgets transform blocks, link, children, world, attachment, group, culling volume.
  void ClearLinks();
  // Identity transform blocks and the key; true.
  bool ResetWithKey(u32 newKey);
  // Applies the manager's (new, old) father pairs to every object named first in a pair
  // and tells its modifiers; empties the list.
  static void ProcessHierarchyChanges();
  // Removal callbacks (0xDFFFF with the record, then 0xEFFFF with control 0x1000000).
  void SendRemovalCallbacks(u32 kind);

  // --- Post-load phases (the world's phases call these) --------------------------------
  static constexpr u32 kStPostLoadResolved = 0x40000000;  // the first phase ran
  // Once per object: null modifier slots go (order kept), the father is resolved, then
  // each modifier's PostLoadResolve (slots that became null go).
  void PostLoadResolve();
  void PostLoadInit();    // PostLoadInit on each modifier
  void PostLoadLink();    // PostLoadLink on each modifier
  void PostLoadFinish();  // PostLoadFinish on each modifier
  // --- end of the post-load block -------------------------------------------------------

  // --- Keys ---------------------------------------------------------------------------
  static bool IsReferenceKey(u32 k) { return (k & 0xFFF00000u) == 0x00200000u; }
  static bool IsDynamicKey(u32 k) { return (k & 0xFF000000u) == 0x02000000u; }
  // Turns the key in a stored 32-bit reference into the object's arena reference and
  // returns the object. Keys the loading service remaps resolve under their partner; a
  // reference-range key without an object gets an empty stand-in that carries the key; a key
  // whose object is of another kind than a game object is refused with a loader line naming
  // the key, the referring file (see ReferringFile) and the context, and resolves to null.
  static GameObject* ResolveReference(u32* slot, const char* context);
  // Names the file (an object's or a world's, which lists the modifiers) whose references the
  // calling thread resolves while it lives, for the refusals of ResolveReference; scopes nest.
  class ReferringFile {
   public:
    explicit ReferringFile(u32 fileKey);
    ~ReferringFile();
    ReferringFile(const ReferringFile&) = delete;
    ReferringFile& operator=(const ReferringFile&) = delete;

   private:
    u32 m_Previous;
  };
  bool IsEmptyShell() const { return transforms == nullptr; }

  // Fields in declaration order.
  HierarchyLink* link = nullptr;
  ChildList* children = nullptr;
  u32 controlFlags = kInitialControl;
  u32 statusFlags = 0;
  u32 initialCustomBits = 0;
  u32 customBits = 0;
  u8 applyRank = 32;
  u8 renderRank = 32;
  Modifier** modifiers = nullptr;
  u32 modifierCount = 0;
  u32 modifierCapacity = 0;
  u32 sourceKey = kNullKey;
  u32 key = kNullKey;
  u16 sectors[8] = {};
  u8 sectorCount = 0;
  u8 renderClass = 0;
  u8 sectorQueryMask = 255;
  u8 sectorExceptionCount = 0;
  u16 initialListBits = 0;
  u16 listBits = 0;
  ::World* world = nullptr;
  AttachmentInfo* attachment = nullptr;
  u32 worldHandle = 0;
  GroupModifierBase* ownerGroup = nullptr;
  BoundingVolume* cullingVolume = nullptr;
  u32 moveNotify = 0;
  u32 dirtyMask = 0;
  s16* sectorExceptions = nullptr;
  ObjectTransform* transforms = nullptr;
  u32 initialStateBits = 0;
  struct TypeCacheEntry {
    s16 type;
    s16 index;
  } typeCache[4] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  u32 typeCacheCount = 0;
  u16 disableCountdown = 1;
  ObjectHandle* handle = nullptr;
  // The world's loading offset was added to the transform blocks (PostLoadResolve), so an
  // unload takes it off again; an object attached to its father never gets it.
  bool loadingOffsetApplied = false;

 private:
  const mth::Vector3* Axis(int row);
  bool HasAttachedFather() const;
  void Touch(u32 mask);
  void ClearTypeCache() { typeCacheCount = 0; }
  // Run-time merges: a copy of source for this object marked merged (null when source
  // is null or makes none); its insertion by rank (kByRank) or at a position (destroyed
  // when the list cannot grow); and the whole add of AddModifierCopy but the type flags.
  static constexpr s32 kByRank = -2;
  Modifier* MergedCopyOf(Modifier* source);
  bool InsertMergedCopy(Modifier* copy, s32 position);
  bool AddMergedCopy(Modifier* source, bool selective);
  u32 TransformBlockCount() const;
  void FreeTransforms();
  void WriteRotation(ObjectTransform& t, const mth::Matrix44& m);
  static void WriteScale(ObjectTransform& t, const mth::Matrix44& m);
};

static_assert(alignof(ObjectTransform) <= 16, "transform blocks are 16-byte aligned");

// Removes null entries and objects the world manager no longer knows, each gap taking the
// last entry; the new count.
u32 CompactValidObjects(GameObject** objects, u32 count);
