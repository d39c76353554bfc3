// The base of every engine-type instance. An object keeps an ordered list of modifiers
// that give it its behaviour (visuals, physics, scripts, sound...); the engine drives
// them only through the 54 virtual operations below (slot order is fixed: the command
// target's three first), their flag word and a small list of event callbacks.
// Modifiers are driven by the main thread; command records for them may be queued by
// other threads (the pending count is atomic and the destructor cancels them).
#pragma once

#include <cstddef>

#include "engine/base/command/commandbuffer.h"
#include "engine/base/containers/dynarray.h"
#include "engine/base/math/matrix.h"

namespace loa {
struct RequestSlot;
}

class GameObject;
class DataFileHeader;
class ModifierRenderObject;
class RX3_SceneObject;
class RX3_Object;
class StreamReader;
namespace mth {
struct Bounds;
}

struct ModifierCallback;
using ModifierCallbackFn = void (*)(ModifierCallback* node, void* data);

// One callback node; bits 0x1-0x8 of nodeFlags say which buffers the node owns.
struct ModifierCallback {
  static constexpr u32 kDeleted = 0x10;
  ModifierCallbackFn function;
  u32 event;
  void* buffers[4];
  u32 nodeFlags;
  ModifierCallback* next;
  u32 spare;
};

class Modifier : public CommandTarget {
 public:
  // flags bits the engine reads.
  static constexpr u32 kRequestApply = 0x1;
  static constexpr u32 kActiveApply = 0x2;
  static constexpr u32 kRequestRender = 0x4;
  static constexpr u32 kActiveRender = 0x8;
  static constexpr u32 kMerged = 0x10;
  static constexpr u32 kWorldLevel = 0x40;
  static constexpr u32 kNoSelectiveMerge = 0x80;
  static constexpr u32 kRunTime = 0x100;
  static constexpr u32 kKept = 0x200;
  static constexpr u32 kBeyondHysteresis = 0x400;
  static constexpr u32 kFixedStep = 0x800;
  static constexpr u32 kHidden = 0x1000;
  static constexpr u32 kHasUpdate = 0x2000;
  static constexpr u32 kInitialFlags = 0x200F;
  static constexpr u32 kPlaceholderType = 103;
  static constexpr u32 kBaseType = 17;  // "MDF", the base object alone
  static constexpr u32 kGroupType = 4;  // "GRP"

  // Callback events sent by the engine.
  static constexpr u32 kEventBeforeApply = 0x1FFFF;
  static constexpr u32 kEventAfterApply = 0x2FFFF;
  static constexpr u32 kEventKilled = 0xCFFFF;
  static constexpr u32 kEventRemoved = 0xDFFFF;
  static constexpr u32 kEventRemovedExtra = 0xEFFFF;

  // Render change-mask bits of SyncRender.
  static constexpr u32 kSyncRegister = 0x1;
  static constexpr u32 kSyncTransform = 0x2;
  static constexpr u32 kSyncRefresh = 0x4;
  static constexpr u32 kSyncRenderClass = 0x8;
  static constexpr u32 kSyncRefreshSecond = 0x10;
  static constexpr u32 kSyncRefreshThird = 0x20;
  static constexpr u32 kSyncDrawData = 0x40;
  static constexpr u32 kSyncDeviceData = 0x80;
  // Magic word of the current common header of data files.
  static constexpr u32 kHeaderMagic = 0xC0DEC0DE;

  Modifier() = default;
  // Frees the callback list; the command-target part cancels queued records.
  ~Modifier() override;

  // Instances come from the engine allocator, 16-byte aligned; null when it gives
  // nothing (the constructor then does not run).
  static void* operator new(std::size_t size) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* block) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // Slots 1 and 2 (command target): the base runs nothing.
  u32 Execute(CommandRecord*) override { return 0; }
  void Discard(CommandRecord*) override {}
  virtual bool IsReady() { return true; }                                           // 3
  virtual void Destroy(u32 flag);                                                    // 4
  virtual void Unlink() {}                                                           // 5
  virtual void OnObjectInit() {}                                                     // 6
  virtual void Reinit();                                                             // 7
  virtual u32 GetSnP() { return 0; }                                                 // 8
  virtual void SetSnP(u32) {}                                                        // 9
  virtual u32 TypeFlags() { return 0; }                                              // 10
  virtual bool TestMask(u32, u32, u32) { return false; }                             // 11
  virtual void SyncTransform() {}                                                    // 12
  virtual void RegisterScriptLibrary() {}                                            // 13
  virtual void Apply() {}                                                            // 14
  virtual void Update() {}                                                           // 15
  virtual void SyncRender(u32) {}                                                    // 16
  // The owner's skeleton: bone count, pose buffer, inverse bind pose and bone ids; then
  // each pose (owner matrix without scale, reference point, pose buffer).
  virtual void BindSkeleton(u32, mth::Matrix44*, const mth::Matrix44*, const u32*) {}  // 17
  virtual void SetSkeletonPose(const mth::Matrix44*, const mth::Vector3*, mth::Matrix44*) {}  // 18
  virtual void* GetCullingData() { return nullptr; }                                 // 19
  virtual void UpdateView() {}                                                       // 20
  virtual void RefreshMaterial() {}                                                  // 21
  virtual ModifierRenderObject* GetRenderObject() { return nullptr; }                // 22
  virtual void SetViewportVisibility(u32, u32) {}                                    // 23
  virtual Modifier* Create(void*, Modifier*) { return nullptr; }                     // 24
  virtual void OnMoved() {}                                                          // 25
  virtual Modifier* Duplicate(void*, u32, Modifier*) { return nullptr; }             // 26
  virtual u32 RayCast(void*, void*, void*, void*) { return 0; }                      // 27
  // The modifier's boxes: local minimum and maximum (about the origin) and world minimum
  // and maximum; false (nothing written) when it has none.
  virtual bool GetBounds(mth::Vector3*, mth::Vector3*, mth::Vector3*, mth::Vector3*) { return false; }  // 28
  virtual u32 ScriptQuery(void*) { return 0; }                                       // 29
  virtual void ScriptCopyData(u32, void*, u32, void*) {}                             // 30
  // Property slots: the code in the low 16 bits of the selector, the parameter above it.
  virtual void SetIntProperty(u64, s64, u32) {}                                      // 31
  virtual void SetFloatProperty(u64, f32) {}                                         // 32
  virtual void SetVectorProperty(u64, const mth::Vector3*) {}                        // 33
  virtual s64 GetIntProperty(u64) { return 0; }                                      // 34
  virtual f32 GetFloatProperty(u64) { return 0.0f; }                                 // 35
  virtual void SetMatrixProperty(u64, const mth::Matrix44*) {}                       // 36
  virtual const mth::Vector3* GetVectorProperty(u64) { return nullptr; }             // 37
  virtual void OnSectorsChanged(u32) {}                                              // 38
  virtual void OnApplyStateChanged(bool, bool) {}                                    // 39
  virtual void OnRenderStateChanged(bool) { SyncRender(1); }                         // 40
  virtual void OnOwnerApplyStateChanged(bool) {}                                     // 41
  virtual void OnHierarchyChanged(GameObject*, GameObject*) {}                       // 42
  virtual u32 GetGeometryHandle(u32) { return 0; }                                   // 43
  virtual void* GetGom() { return nullptr; }                                         // 44
  virtual bool GetLocalBoundingVolume(mth::Bounds&) { return false; }                // 45
  virtual bool GetGlobalBoundingBox(mth::Bounds&, u32) { return false; }             // 46
  // Writes null to the slot: the base type has nothing to load.
  virtual bool RequestLoad(void*, u32, void** slot, void*) {                         // 47
    if (slot) *slot = nullptr;
    return false;
  }
  // Loads the object of key for newOwner at once through loader (no key loads nothing), writes
  // it to slot when one is given, and answers it.
  static void* LoadInPlace(void* newOwner, u32 key, void** slot, void* (*loader)(loa::RequestSlot*));

  virtual void PostLoadResolve() {}                                                  // 48
  virtual void PostLoadInit() {}                                                     // 49
  virtual void PostLoadLink() {}                                                     // 50
  virtual void PostLoadFinish() {}                                                   // 51
  virtual void RefreshGeometry();                                                    // 52
  virtual u32 ReservedQuery() { return 0; }                                          // 53

  // Callbacks: added at the head; CallCallbacks unlinks nodes marked deleted as it walks.
  // RemoveCallback during a walk of the same list only marks the node (the walk frees it).
  ModifierCallback* AddCallback(ModifierCallbackFn function, u32 event, void* b1, void* b2, void* b3, void* b4,
                                u32 nodeFlags);
  void CallCallbacks(u32 event, void* data);
  void RemoveCallback(ModifierCallback* node);
  static void MarkCallbackDeleted(ModifierCallback* node) { node->nodeFlags |= ModifierCallback::kDeleted; }
  void FreeCallbacks();
  ModifierCallback* Callbacks() const { return callbacks; }

  // Copies flags, id and the two activation radii into the duplicate and gives it its owner.
  void CopyBaseTo(Modifier* duplicate, void* newOwner) const;
  // The deferred refresh of a render object from Reinit: while the object is registered,
  // rendering is threaded and the caller does not hold the renderer lock, the owner is
  // queued once for the locked step with change bit 0x80 (true: deferred); otherwise
  // nothing happens and the caller refreshes at once (false).
  bool DeferRenderRefresh(ModifierRenderObject* renderObject);
  // SyncRender with every change bit but 0x80.
  void ForwardSyncRender() { SyncRender(0xFFFFFF7Fu); }
  // Brings a render object up to the owner's state for the change bits of mask (device
  // data, render class, refresh and bone fit, transform, refreshes, registration in the
  // sectors and the per-frame list), in that order.
  void SyncRenderObject(u32 mask, ModifierRenderObject* renderObject);
  // The same for a scene object that a renderer visual embeds (effects, trails): the
  // refresh (the object's rebuild), transform and registration bits only.
  void SyncSceneObject(u32 mask, RX3_SceneObject* sceneObject);
  // Files the object in the owner's sectors while it is drawn (visual: the owner's visible
  // bit, else its bit for other objects such as lights), else takes it out, and keeps it on
  // the per-frame list by the owner's always-drawn flag; true when it left its volumes.
  bool RegisterInSectors(RX3_Object* renderObject, bool visual);
  // The render object's current geometry (lod -1) or that of a level; null without one.
  void* GetGomForLod(s32 lod);

  // --- Data files -----------------------------------------------------------------------
  // The resource type the modifier's data files carry (type 17's for a type without a
  // record).
  u32 GetDataFileType() const;
  // Opens the file of key, starts the reader on it (swap: big-endian data) and reads both
  // headers; on true the reader stands at the type's own data and the file stays open
  // until CloseDataFile. On false nothing is left open.
  bool OpenDataFile(u32 key, StreamReader& reader, DataFileHeader& header, bool swap);
  // OpenDataFile in the file's own byte order: a header whose short 0 is 1 marks a
  // big-endian file, which is opened again with swapping.
  bool OpenDataFileInItsOrder(u32 key, StreamReader& reader, DataFileHeader& header);
  // Says that the type's data file of key is refused, named by the type's display name
  // ("Dynamics file $k003000D0 refused: ...").
  void RefuseDataFile(u32 key, const char* why) const;
  // The data-file header (checked against GetDataFileType) and the common modifier
  // header, current or older form; sets flags 0x2 and 0x8. False on a failed check or a
  // short read.
  bool ReadCommonHeader(StreamReader& reader, DataFileHeader& header, u32 key);
  // Releases the file the reader reads.
  static void CloseDataFile(StreamReader& reader);

  // The owner object; null for a world-level modifier.
  GameObject* OwnerObject() const {
    return (flags & kWorldLevel) ? nullptr : static_cast<GameObject*>(owner);
  }
  bool IsType(u32 type) const { return (typeIndex & 0xFFFF) == (type & 0xFFFF); }

  u16 version = 0;
  u16 dataVersion = 0;
  u32 flags = kInitialFlags;
  u32 typeIndex = kPlaceholderType;
  s16 id = 0;
  u16 applyDistance = 0;
  u16 applyHysteresis = 0;
  u32 worldHandle = 0;
  void* owner = nullptr;  // GameObject, or the World for flag 0x40
  ModifierCallback* callbacks = nullptr;
  u8 spareByte = 0;

 private:
  void FitToAttachingBone(ModifierRenderObject* renderObject, GameObject* object);
  u8 m_WalkDepth = 0;  // CallCallbacks walks in progress
};

// Reads one 12-byte reference record {key, state word, pointer word}, byte-swapped for
// big-endian data; the bytes read.
struct ReferenceRecord {
  u32 key;
  u32 state;
  u32 pointer;
};
u32 ReadReferenceRecord(StreamReader& reader, ReferenceRecord& out);

// The member storage of a group modifier (engine type 4): the group types derive from it.
// Members are object pointers in insertion order; the reference word marks a group that
// only refers to members held elsewhere.
class GroupModifierBase : public Modifier {
 public:
  GroupModifierBase();
  ~GroupModifierBase() override;

  u32 MemberCount() const;
  GameObject* Member(u32 index) const;
  // Inserts at position (appended when position is -1 or past the end); false when the
  // storage cannot grow.
  bool InsertMember(GameObject* object, s32 position);
  // Removes the first occurrence keeping the order; false when absent.
  bool RemoveMember(GameObject* object);
  bool HasMember(const GameObject* object) const;

  u32 referenceWord = 0;

 private:
  DynArray m_Members;
};
