// The AI native engine type (AINATIVE, engine type 69): a modifier that names a model
// class provided by an AI library, creates one instance of it through the class
// manager, feeds it the class's default data and its stored state (a chunk-stream image
// read from the ".ai" file or a ".ref" file it refers to), requests and holds the
// resources its members reference, and drives it through the load, re-initialisation
// and apply passes. The instance lives behind a shared handle whose counts change
// atomically (the AI engine service hands it to other threads); everything else runs on
// the main thread. The universe and the UI models are AINATIVE modifiers of the engine
// itself.
#pragma once

#include "engine/base/reflx/reflection.h"
#include "engine/base/modules/modulelist.h"
#include "engine/base/containers/array.h"
#include "engine/base/loa/interface.h"
#include "engine/script/ai/ailibrary.h"
#include "engine/world/modifier.h"

#include <atomic>

class MemoryStream;
class ResourceRefArray;
class World;
struct WorldCallback;

namespace com {
struct ClassEntry;
}

class AiNativeModifier;

namespace ai {

// The start of a model instance's reflected part, written by the engine after creation.
struct ModelPart {
  GameObject* owner;  // null for a modifier with flag 0x40
  AiNativeModifier* modifier;
};

// What a UI model answers for localisation.
class LocalizationInterface {
 public:
  virtual ~LocalizationInterface() = default;
  // A wide text for the text and number, or null.
  virtual const char16_t* Localize(const char16_t* text, u32 number, void* out) = 0;
};

// A model instance: an object of a class that an AI library registered with the class
// manager, constructed in place in zeroed memory by the class's factory. The engine
// calls it only through these operations.
class ModelInstance : public com::Interface {
 public:
  virtual void Start() {}                  // 3
  virtual void Restart() {}                // 4
  virtual void LateStart() {}              // 5
  virtual void FirstApply() {}             // 6
  virtual void Apply(f32 /*seconds*/) {}   // 7
  virtual u32 GetClassId() const = 0;      // 8: the name hash of the class name
  virtual void Reserved9() {}              // 9
  // 10: reads the object chunk whose header was just read, the members the filter takes.
  virtual bool Deserialise(ChunkReader&, const ChunkHeader&, u32 /*filter*/, u32 /*flags*/) { return false; }
  // 11: walks the reflected members.
  virtual void VisitMembers(reflx::ObjectVisitor&, u32 /*flag*/) {}
  virtual void Reserved12() {}             // 12
  virtual void AfterData() {}              // 13
  virtual void Reserved14() {}             // 14
  virtual LocalizationInterface* GetLocalization() { return nullptr; }  // 15

  ModelPart* Part() { return &m_Part; }
  ModelPart m_Part;
};

// The shared handle of a model instance. The last strong release disposes the instance
// (destructor, then the engine allocator); the last weak release frees the handle. The
// handle holds one weak count for all its strong ones. Any thread.
class InstanceHandle {
 public:
  explicit InstanceHandle(ModelInstance* instance) : m_Instance(instance) {}
  InstanceHandle(const InstanceHandle&) = delete;
  InstanceHandle& operator=(const InstanceHandle&) = delete;

  // Adds a strong count; false once the instance is gone (it is not revived).
  bool AddStrong();
  void ReleaseStrong();
  void AddWeak() { m_Weak.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseWeak();
  // The instance while a strong count is held, else null.
  ModelInstance* Get() const { return m_Strong.load(std::memory_order_acquire) > 0 ? m_Instance : nullptr; }
  s32 StrongCount() const { return m_Strong.load(); }
  s32 WeakCount() const { return m_Weak.load(); }

 private:
  ~InstanceHandle() = default;
  ModelInstance* m_Instance;
  std::atomic<s32> m_Strong{1};
  std::atomic<s32> m_Weak{1};
};

// Loaders and destroyers of the resources that model members reference; a kind without
// a loader is not requested. Renderer resources come with the renderer.
struct ResourceHooks {
  enum Kind : u32 { kEnum, kMaterial, kTexture, kCurve, kRendererBlock, kKindCount };
  loa::Loader load[kKindCount];
  void (*destroy[kKindCount])(void* object);
};
void SetResourceHooks(const ResourceHooks& hooks);

// The UI module's AINATIVE model, visited by the engine-wide operations; none until the
// UI module brings one.
AiNativeModifier* UiModuleModel();

}  // namespace ai

// Every modifier of one engine type: the world manager's object list, its list of
// attached children, the objects listed by the object tables (type 7) of those lists
// (group members), then the world-level modifiers of each loaded world; within an
// object, its modifier list in order. The set is taken when the iterator is made.
class ModifierIterator {
 public:
  ModifierIterator(u32 type, bool firstList, bool secondList, bool worldLevel, bool groupMembers);
  // The next modifier, null after the last.
  Modifier* Next() { return m_Next < m_Found.Count() ? m_Found[m_Next++] : nullptr; }

 private:
  void AddObject(GameObject* object, u32 type);
  Array<Modifier*> m_Found;
  u32 m_Next = 0;
};

class AiNativeModifier : public Modifier {
 public:
  static constexpr u32 kType = 69;
  static constexpr u32 kDataVersion = 5;  // ".ai" files whose state lives in a ".ref" file
  static constexpr u32 kFirstApplyPending = 0x10000000;
  static constexpr u32 kModelCallsSuppressed = 0x20000000;
  static constexpr u32 kDuplicateClearedFlag = 0x40000000;
  static constexpr u32 kNoOwnerObject = 0x40;
  static constexpr u32 kClassNameSize = 128;
  // Events the modifier's callbacks receive on its state changes.
  static constexpr u32 kEventApplyOn = 0x14FFFF;
  static constexpr u32 kEventApplyOff = 0x15FFFF;
  static constexpr u32 kEventRenderOn = 0x16FFFF;
  static constexpr u32 kEventRenderOff = 0x17FFFF;
  // World manager flags that stop the apply call and the late start and restart calls.
  static constexpr u32 kWorldNoApply = 0x2000;
  static constexpr u32 kWorldNoStart = 0x10000;

  AiNativeModifier();
  ~AiNativeModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // --- Modifier operations
  void Destroy(u32 flag) override;
  void Unlink() override;
  void Reinit() override;
  u32 TypeFlags() override { return 1; }
  void Apply() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* owner, u32 flags, Modifier* existing) override;
  void OnApplyStateChanged(bool on, bool) override;
  void OnRenderStateChanged(bool on) override;
  void OnHierarchyChanged(GameObject* from, GameObject* to) override;
  // Queues the key with Load; the slot's first word receives the modifier's 32-bit
  // reference when the request is carried out.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // The loader callback: a new modifier for the owner (the slot's user value) read from
  // the key's ".ai" file, with its class looked up, its instance made and its resources
  // requested; null (the modifier destroyed) when the file cannot be read.
  static void* Load(loa::RequestSlot* slot);
  void PostLoadResolve() override;
  void PostLoadFinish() override;

  // --- Data and instance
  // Reads the ".ai" file of key: the class name and the stored state. False (nothing
  // kept from the file) when it cannot be opened or is malformed.
  bool LoadData(u32 key);
  // The class manager's entry for the class name, or null.
  void LookUpClass();
  // A new instance of the class (replacing any previous one), fed the stored state;
  // false without a class or memory.
  bool CreateInstance();
  // Default data of the class, then the stored state; with afterData the instance's
  // after-data runs.
  void RestoreState(bool afterData);
  void RequestResources();
  void AcquireResources();
  void ReleaseResources();
  void ReleaseInstance();
  // Without keep: the modifier's callbacks are unregistered. With keep: every operation
  // callback record of this modifier is pointed at the current instance.
  void RebindCallbacks(bool keep);
  // Tells the class's library object about the instance again after a reload.
  void ReattachToLibrary();

  // The callback that model operations install: calls the operation named by the
  // record's first block on the modifier of its third block.
  static void OperationCallback(ModifierCallback* node, void* data);
  // The same for a world-manager record: blocks {operation, instance part, modifier, value}.
  static void OperationWorldCallback(WorldCallback* record, void* data);

  // Engine-wide: every AINATIVE modifier, then the UI module's model, then the universe.
  static void ReleaseInstances();
  static void RebindClasses(bool restore);
  static void RecreateInstances();
  static void ClearClasses();

  // The universe, when one exists.
  static AiNativeModifier* Universe();
  static void SetUniverse(AiNativeModifier* universe);

  const char* ClassName() const { return m_ClassName; }
  const com::ClassEntry* ModelClass() const { return m_Class; }
  u32 ModelClassId() const { return m_ClassId; }
  ai::ModelInstance* Instance() const { return m_Instance ? m_Instance->Get() : nullptr; }
  ai::InstanceHandle* Handle() const { return m_Instance; }
  // The reflected part of the instance, or null.
  void* InstancePart() const;
  MemoryStream* StoredState() const { return m_State; }
  u32 ReplacementCount() const { return m_Replacements.Count(); }
  GameObject* ReplacementOf(GameObject* from) const;
  u32 AcquiredCount() const { return m_Acquired.Count(); }
  void SetClassName(const char* name);
  // Replaces the stored state by a copy of the bytes (none for 0 bytes); false without memory.
  bool SetStoredState(const void* bytes, u32 size);

 protected:
  // Releases the instance on deletion when a class is set (universe and UI models).
  bool m_ReleaseOnDelete = false;

 private:
  struct Replacement {
    GameObject* from;
    GameObject* to;
  };
  struct Acquired {
    void* object;
    u32 kind;
    u32 classId;
  };
  static bool ReadStoredState(StreamReader& reader, u32 limit, MemoryStream** out);
  static bool ReadReferencedState(const ResourceRefArray& refs, MemoryStream** out, bool* swap);
  void RemapMembers();
  void StartIfAllowed();

  const char* m_ClassName = nullptr;  // interned
  const com::ClassEntry* m_Class = nullptr;
  u32 m_ClassId = reflx::kNoClass;
  ai::InstanceHandle* m_Instance = nullptr;
  Array<Replacement> m_Replacements;
  MemoryStream* m_State = nullptr;
  bool m_StateSwap = false;  // the stored state is big-endian
  Array<Acquired> m_Acquired;
};

// The AI universe: one per process, made by the AI manager.
class AiUniverseModifier : public AiNativeModifier {
 public:
  AiUniverseModifier();
  ~AiUniverseModifier() override;
  // Reads "AI_UniverseData", loads it, creates the instance and runs the load passes.
  // False without the key or a readable file.
  bool Init();
};

// The localizer and text-line models of the UI text layer.
class AiUiModelModifier : public AiNativeModifier {
 public:
  explicit AiUiModelModifier(const char* className);
  void PostLoadResolve() override;
  // The instance's localisation answer, or null.
  const char16_t* Localize(const char16_t* text, u32 number, void* out);
};
