/*
 * Binds a modifier in the game world to a model instance whose class comes from an AI library.
 * Load reads a class name and a block of saved member data from a file, looks the class up,
 * creates the instance and queues the resources its members name; PostLoadResolve and
 * PostLoadFinish then start it, and Apply steps it each time it is called. Around a library reload
 * the static operations walk the models: ReleaseInstances and ClearClasses before the unload,
 * RebindClasses and then RecreateInstances after the load. The universe and UI models follow the
 * same path without an owning game object.
 */
#include "engine/script/ai/ainative.h"

#include <cstring>
#include <new>

#include "engine/base/preloader/preloader.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/str/strutil.h"
#include "engine/base/timer/timer.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/datamanager.h"
#include "engine/script/scriptconfig.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace ai {

namespace {

// Indexed by resource kind. An empty load entry means that kind is not requested, and an empty
// destroy entry means nothing is called when its last reference goes.
ResourceHooks g_Hooks = {};
// Not owned here. AiUniverseModifier sets it in its constructor and clears it in its destructor.
AiNativeModifier* g_Universe = nullptr;

constexpr u32 kStateReferenceType = 92;  // "RFLX", ".ref"
constexpr u32 kEveryMember = 255;
// The argument an operation callback hands to the operation.
constexpr u32 kCallbackDataSize = 140;
constexpr u32 kCallbackDataClass = 0xA423B612u;

Engine* FindEngine() {
  com::Interface* found = com::FindService("ai::EngineInterface");
  return found && found->GetClassRecord() == &Engine::s_ClassRecord ? static_cast<Engine*>(found) : nullptr;
}

expo::DataManager* FindDataManager() {
  com::Interface* found = com::FindService("expo::DataManagerInterface");
  return found && found->GetClassRecord() == &expo::DataManager::s_ClassRecord ? static_cast<expo::DataManager*>(found)
                                                                              : nullptr;
}

// Lets the models data list read into a model instance.
class DefaultsTarget : public expo::ModelInstance {
 public:
  // The instance is borrowed for one ApplyDefaults call; RestoreState keeps this adapter on its
  // stack.
  explicit DefaultsTarget(ai::ModelInstance* instance) : m_Instance(instance) {}
  u32 GetModelClassId() const override { return m_Instance->GetClassId(); }
  bool Deserialise(ChunkReader& reader, const ChunkHeader& header, u32 filter, u32 flags) override {
    return m_Instance->Deserialise(reader, header, filter, flags);
  }

 private:
  ai::ModelInstance* m_Instance;
};

// Members that reference resources, as the instance's member walk meets them.
class ResourceVisitor : public reflx::ObjectVisitor {
 public:
  using Handle = void (*)(void* context, u32 kind, u32 classId, u32* key, void** resolved);
  // The handler is a plain function pointer, so callers pass lambdas without captures and hand
  // their data over through context.
  ResourceVisitor(Handle handle, void* context) : m_Handle(handle), m_Context(context) {}

  void BeginClass(const reflx::ClassDescription& d, void* object) override {
    // These references are whole class objects and are recognised by class id. Texture and enum
    // references pass a null resolved pointer because only their key is reported; a material also
    // offers the place where the loaded object is stored.
    switch (d.classId) {
      case TextureRef::kClassId:
        m_Handle(m_Context, ResourceHooks::kTexture, d.classId, &static_cast<TextureRef*>(object)->m_key, nullptr);
        break;
      case MaterialRef::kClassId: {
        auto* ref = static_cast<MaterialRef*>(object);
        m_Handle(m_Context, ResourceHooks::kMaterial, d.classId, &ref->m_key, &ref->m_material);
        break;
      }
      case data::EnumRef::kClassId:
        m_Handle(m_Context, ResourceHooks::kEnum, d.classId, &static_cast<data::EnumRef*>(object)->m_enumKey, nullptr);
        break;
      default:
        break;
    }
  }
  void BeginMember(const reflx::MemberDescriptor& m, void* address) override {
    // Only single members are handled here. For a container the address is not that of a KeyRef,
    // and its entries arrive one by one through Element.
    if (reflx::ContainerKind(m.m_TypeWord) == reflx::kContainerSingle) Key(m, address);
  }
  void Element(const reflx::MemberDescriptor& m, void* address, u32) override { Key(m, address); }

 private:
  void Key(const reflx::MemberDescriptor& m, void* address) {
    const u32 code = reflx::TypeCode(m.m_TypeWord);
    if (code != kTypeCurveKey && code != kTypeBlockKey) return;
    auto* ref = static_cast<KeyRef*>(address);
    m_Handle(m_Context, code == kTypeCurveKey ? ResourceHooks::kCurve : ResourceHooks::kRendererBlock, code, &ref->key,
             &ref->resolved);
  }
  Handle m_Handle;
  void* m_Context;
};

// The function pointer tells model operations apart from other callbacks on the same modifier,
// which must be left alone.
bool IsModelOperationNode(const ModifierCallback* node) {
  return node->function == &AiNativeModifier::OperationCallback;
}

}  // namespace

void SetResourceHooks(const ResourceHooks& hooks) { g_Hooks = hooks; }

AiNativeModifier* UiModuleModel() { return nullptr; }

// ---------------------------------------------------------------------------------------
// Shared handle

bool InstanceHandle::AddStrong() {
  // A count that has reached zero is never raised again, because the instance is then already
  // being destroyed. If the count is 1 and another thread releases it first, the exchange fails,
  // reloads count as 0 and the loop ends with false.
  s32 count = m_Strong.load(std::memory_order_relaxed);
  while (count > 0)
    if (m_Strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
  return false;
}

void InstanceHandle::ReleaseStrong() {
  // fetch_sub returns the value before the subtraction, so 1 means that this was the last strong
  // reference.
  if (m_Strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (m_Instance) {
    // The object was built by a class factory in a block from the allocator, so it is destroyed
    // and freed in two steps instead of with delete. This relies on the instance pointer being the
    // start of that block.
    m_Instance->~ModelInstance();
    mem::AllocatorFree(m_Instance);
  }
  // The strong references together hold one weak count, given back only now, so the handle
  // outlives the instance's destructor.
  ReleaseWeak();
}

void InstanceHandle::ReleaseWeak() {
  if (m_Weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace ai

// ---------------------------------------------------------------------------------------
// Iterator

ModifierIterator::ModifierIterator(u32 type, bool firstList, bool secondList, bool worldLevel, bool groupMembers) {
  // The constructor collects the complete result before the first Next, so later changes to the
  // object lists do not disturb a walk. They are not reflected in it either.
  WorldManager& manager = WorldManager::Get();
  if (firstList)
    for (u32 i = 0; i < manager.objects.Count(); ++i) AddObject(static_cast<GameObject*>(manager.objects[i]), type);
  if (secondList)
    for (u32 i = 0; i < manager.pendingChildren.Count(); ++i)
      AddObject(static_cast<GameObject*>(manager.pendingChildren[i]), type);
  // The members of the object tables (type 7) of the objects walked so far.
  if (groupMembers) {
    // The inner iterator runs without group members, which ends the recursion: tables are taken
    // from listed objects only, not from objects found inside other tables.
    ModifierIterator tables(TblModifier::kType, firstList, secondList, false, false);
    while (Modifier* m = tables.Next()) {
      const auto* table = dynamic_cast<const TblModifier*>(m);
      for (u32 i = 0; table && i < table->ObjectCount(); ++i) AddObject(table->ObjectAt(i), type);
    }
  }
  if (worldLevel) {
    for (u32 w = 0; w < manager.worlds.Count(); ++w) {
      const World* world = static_cast<const World*>(manager.worlds[w]);
      if (!world) continue;
      for (u32 i = 0; i < world->WorldModifierCount(); ++i) {
        Modifier* m = world->WorldModifierAt(i);
        if (m && m->IsType(type)) m_Found.Append(m);
      }
    }
  }
}

void ModifierIterator::AddObject(GameObject* object, u32 type) {
  if (!object) return;
  for (u32 i = 0; i < object->ModifierCount(); ++i) {
    Modifier* m = object->ModifierAt(i);
    if (m && m->IsType(type)) m_Found.Append(m);
  }
}

// ---------------------------------------------------------------------------------------
// The modifier

AiNativeModifier::AiNativeModifier() { typeIndex = kType; }

AiNativeModifier::~AiNativeModifier() {
  // Set for the universe and UI models. ReleaseInstance also removes their callbacks; the two
  // steps below then find nothing left to release.
  if (m_ReleaseOnDelete && m_Class) ReleaseInstance();
  ReleaseResources();
  if (m_Instance) m_Instance->ReleaseStrong();
  m_Instance = nullptr;
  delete m_State;
  // The text was made by StrDup in SetClassName and goes back to the allocator it came from.
  if (m_ClassName) mem::AllocatorFree(const_cast<char*>(m_ClassName));
}

Modifier* AiNativeModifier::CreatePrototype(u32) { return new AiNativeModifier; }

void AiNativeModifier::SetClassName(const char* name) {
  if (m_ClassName) mem::AllocatorFree(const_cast<char*>(m_ClassName));
  // Only the name changes here. m_Class keeps its old value until LookUpClass runs.
  m_ClassName = name ? StrDup(name) : nullptr;
}

bool AiNativeModifier::SetStoredState(const void* bytes, u32 size) {
  delete m_State;
  m_State = nullptr;
  // An empty state is a success and leaves m_State null, which CreateInstance takes as nothing to
  // restore.
  if (!size) return true;
  void* block = mem::AllocatorAlloc(size, 16);
  if (!block) return false;
  std::memcpy(block, bytes, size);
  // With true the stream takes over the block, so the block is freed here only when the stream
  // itself could not be made.
  m_State = new (std::nothrow) MemoryStream(block, size, true);
  if (!m_State) mem::AllocatorFree(block);
  return m_State != nullptr;
}

void* AiNativeModifier::InstancePart() const {
  ai::ModelInstance* instance = Instance();
  return instance ? instance->Part() : nullptr;
}

GameObject* AiNativeModifier::ReplacementOf(GameObject* from) const {
  for (u32 i = 0; i < m_Replacements.Count(); ++i)
    if (m_Replacements[i].from == from) return m_Replacements[i].to;
  return nullptr;
}

AiNativeModifier* AiNativeModifier::Universe() { return ai::g_Universe; }
void AiNativeModifier::SetUniverse(AiNativeModifier* universe) { ai::g_Universe = universe; }

// --- Modifier operations ------------------------------------------------------------------

void AiNativeModifier::Destroy(u32 flag) {
  // The loader counts the owners of a loaded modifier. Without a loader there is no count to ask,
  // and destruction goes ahead.
  loa::Interface* loader = loa::GetInterface();
  if (loader && !loader->Release(this)) return;  // other owners still use it
  ReleaseInstance();
  Modifier::Destroy(flag);
  // Bit 0 of flag asks for the memory to be freed as well; the manager passes 1 for the universe.
  if (flag & 1) delete this;
}

void AiNativeModifier::Unlink() {
  for (ModifierCallback* node = callbacks; node;) {
    // Read before RemoveCallback, which may free the node.
    ModifierCallback* next = node->next;
    if (ai::IsModelOperationNode(node)) RemoveCallback(node);
    node = next;
  }
  WorldManager::Get().UnregisterCallbacksOf(this);
}

void AiNativeModifier::Reinit() {
  Modifier::Reinit();
  ai::ModelInstance* instance = Instance();
  if (!instance) return;
  RestoreState(true);
  // RestoreState has just put back the references as they were saved, which point at the original
  // objects. The replacements are therefore kept and applied again at each Reinit.
  if (m_Replacements.Count()) RemapMembers();
  if (!(flags & kModelCallsSuppressed) && !(WorldManager::Get().flags & kWorldNoStart)) instance->Restart();
  // Set even when Restart was suppressed, so the next permitted Apply begins with FirstApply.
  flags |= kFirstApplyPending;
}

void AiNativeModifier::Apply() {
  ai::ModelInstance* instance = Instance();
  if (!instance || (flags & kModelCallsSuppressed)) return;
  if (flags & kFirstApplyPending) {
    // Cleared before the call: if FirstApply leads to a Reinit, the flag set there survives for
    // the next Apply. FirstApply also runs while the world's no-apply flag holds back the regular
    // Apply.
    flags &= ~kFirstApplyPending;
    instance->FirstApply();
  }
  if (!(WorldManager::Get().flags & kWorldNoApply)) instance->Apply(FrameTimer::GetDeltaTime());
}

Modifier* AiNativeModifier::Create(void* newOwner, Modifier* existing) {
  if (existing) {
    existing->owner = newOwner;
    return existing;
  }
  auto* created = new AiNativeModifier;
  if (created) created->owner = newOwner;
  return created;
}

Modifier* AiNativeModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<AiNativeModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  copy->SetClassName(m_ClassName);
  // The copy builds its own instance from the same saved bytes, so values the source's instance
  // changed while running are not carried over. Without saved state the copy gets no instance
  // here.
  if (m_State && copy->SetStoredState(m_State->Data(), m_State->GetSize())) {
    // Must be set before CreateInstance, which already reads the saved bytes with this byte order.
    copy->m_StateSwap = m_StateSwap;
    copy->LookUpClass();
    if (copy->CreateInstance()) {
      ai::ModelInstance* instance = copy->Instance();
      // CreateInstance restores the members without calling AfterData, so it is called here,
      // before Start.
      instance->AfterData();
      instance->Start();
    }
  }
  copy->flags &= ~(kModelCallsSuppressed | kDuplicateClearedFlag);
  return copy;
}

void AiNativeModifier::OnApplyStateChanged(bool on, bool) { CallCallbacks(on ? kEventApplyOn : kEventApplyOff, nullptr); }

void AiNativeModifier::OnRenderStateChanged(bool on) {
  SyncRender(1);
  CallCallbacks(on ? kEventRenderOn : kEventRenderOff, nullptr);
}

void AiNativeModifier::OnHierarchyChanged(GameObject* from, GameObject* to) {
  if (ai::ModelInstance* instance = Instance())
    if (instance->Part()->owner == from) instance->Part()->owner = to;
  // There is one entry per original object: A to B followed by A to C leaves only A to C. Reinit
  // uses the list to redirect references.
  for (u32 i = 0; i < m_Replacements.Count(); ++i) {
    if (m_Replacements[i].from == from) {
      m_Replacements[i].to = to;
      return;
    }
  }
  m_Replacements.Append({from, to});
}

// The object's modifier slot is a whole pointer, not a 32-bit reference word that a queued
// request would fill: the modifier is read at once (on the flushing thread, where the
// object file is being read) and stored; the resources it names are queued.
bool AiNativeModifier::RequestLoad(void* requester, u32 key, void** slot, void*) {
  if (!slot) return false;
  *slot = nullptr;
  if (key == 0 || !loa::GetInterface()) return false;
  // The owner travels as a 32-bit reference in the request, and Load turns it back into a pointer.
  loa::RequestSlot request = {loa::RemapKey(key), requester ? Keel::ToRef32(requester) : 0, nullptr,
                              &AiNativeModifier::Load};
  *slot = Load(&request);
  return *slot != nullptr;
}

void* AiNativeModifier::Load(loa::RequestSlot* slot) {
  auto* modifier = new AiNativeModifier;
  if (!modifier) return nullptr;
  modifier->owner = Keel::FromRef32(slot->userValue);
  if (!modifier->LoadData(slot->key)) {
    delete modifier;
    return nullptr;
  }
  // A class that is not found is no failure. The modifier keeps its name and saved state, so
  // RebindClasses and RecreateInstances can give it an instance once a library provides the class.
  modifier->LookUpClass();
  modifier->CreateInstance();
  // Comes after CreateInstance because the keys to request are read from the restored members.
  modifier->RequestResources();
  return modifier;
}

void AiNativeModifier::PostLoadResolve() {
  ai::ModelInstance* instance = Instance();
  if (!instance) return;
  ai::Engine* engine = ai::FindEngine();
  if (engine) engine->SetFlag(0);
  instance->AfterData();
  if (engine) engine->SetFlag(1);
  // Done before Start, so the instance already has pointers to those resources the loader holds.
  AcquireResources();
  if (!(flags & kModelCallsSuppressed)) instance->Start();
}

void AiNativeModifier::PostLoadFinish() {
  ai::ModelInstance* instance = Instance();
  // The world's no-start flag holds back LateStart here, while Start in PostLoadResolve depends
  // only on the modifier's own flag.
  if (!instance || (flags & kModelCallsSuppressed) || (WorldManager::Get().flags & kWorldNoStart)) return;
  instance->LateStart();
}

// --- ".ai" files ----------------------------------------------------------------------------

bool AiNativeModifier::ReadStoredState(StreamReader& reader, u32 limit, MemoryStream** out) {
  *out = nullptr;
  ChunkReader chunks(reader);
  ChunkHeader root{};
  if (!chunks.ReadChunkHeaderWithin(&root, limit)) return false;
  // Only the root chunk's content is kept, without its header. It begins with the object's own
  // chunk header, which RestoreState reads later.
  const u32 size = ChunkReader::ContentSize(root);
  // An empty root chunk is valid and leaves *out null.
  if (!size) return true;
  void* block = mem::AllocatorAlloc(size, 16);
  if (!block) return false;
  if (reader.Stream()->Read(block, size) != size) {
    mem::AllocatorFree(block);
    return false;
  }
  *out = new (std::nothrow) MemoryStream(block, size, true);
  if (!*out) mem::AllocatorFree(block);
  return *out != nullptr;
}

bool AiNativeModifier::ReadReferencedState(const ResourceRefArray& refs, MemoryStream** out, bool* swap) {
  *out = nullptr;
  big::Interface* files = big::GetInterface();
  if (!files) return true;
  for (u32 i = 0; i < refs.Count(); ++i) {
    DataStream* stream = nullptr;
    // A reference that cannot be opened or is empty is passed over. The first one with content
    // decides the result, and later ones are not tried.
    if (!files->OpenFile(refs[i].key, &stream, 0) || !stream) continue;
    if (stream->GetSize() == 0) {
      files->ReleaseFile(stream);
      continue;
    }
    StreamReader reader(stream, false);
    DataFileHeader header(true);
    bool ok = true;
    // A file with another type or a bad header still returns true with no state, so the model
    // loads with its default values.
    if (header.Read(reader) == DataFileHeader::kSize && header.Check(ai::kStateReferenceType) == DataFileHeader::kValid) {
      *swap = header.Short0() == 1;
      reader.Init(stream, *swap);
      // The sum is made in 64 bits so that a huge payload size cannot wrap: 40 + 0xFFFFFFF0 would
      // be 24 in 32 bits. The smaller of this end and the stream size becomes the limit.
      const u64 end = static_cast<u64>(stream->Tell()) + header.PayloadSize();
      const u32 limit = end < stream->GetSize() ? static_cast<u32>(end) : stream->GetSize();
      ok = ReadStoredState(reader, limit, out);
    }
    files->ReleaseFile(stream);
    return ok;
  }
  return true;
}

bool AiNativeModifier::LoadData(u32 key) {
  StreamReader reader;
  DataFileHeader header;  // with its reference table: version 5 names the state file there
  if (!OpenDataFile(key, reader, header, false)) return false;
  DataStream* stream = reader.Stream();
  const bool swap = header.Short0() == 1;
  reader.Init2(stream, swap);
  const u64 end = static_cast<u64>(header.Position()) + DataFileHeader::kSize + header.PayloadSize();
  const u32 limit = end < stream->GetSize() ? static_cast<u32>(end) : stream->GetSize();

  bool ok = true;
  u32 version = 0;
  // Name and state are read into locals and stored only once everything has succeeded, so a failed
  // load leaves the modifier's old values untouched.
  char name[kClassNameSize] = {};
  MemoryStream* state = nullptr;
  // Starts as this file's byte order; a separate state file may have another, which
  // ReadReferencedState then writes here.
  bool stateSwap = swap;
  if (static_cast<u64>(stream->Tell()) + 4 > limit || reader.ReadU32(&version) != 4) {
    ok = false;
  } else if (version != 0) {
    u32 length = 0;
    const u32 position = stream->Tell();
    // The room for the length word is checked before the subtraction, which would wrap otherwise.
    // With limit 100 and position 20 the name may take up to 100 - 20 - 4 = 76 bytes, and it must
    // also stay below kClassNameSize to leave a place for the zero.
    ok = reader.ReadU32(&length) == 4 && length < kClassNameSize && static_cast<u64>(position) + 4 <= limit &&
         length <= limit - position - 4 && stream->Read(name, length) == length;
    if (ok) name[length] = 0;
    // Other non-zero versions carry the state inline, right after the name.
    if (ok && version != kDataVersion) ok = ReadStoredState(reader, limit, &state);
    if (ok && version == kDataVersion) ok = ReadReferencedState(header.Refs(), &state, &stateSwap);
  }
  // Closed on success and failure alike; nothing below reads from the file.
  CloseDataFile(reader);
  if (!ok) {
    delete state;
    return false;
  }
  if (version != 0) SetClassName(name);
  delete m_State;
  m_State = state;
  m_StateSwap = stateSwap;
  return true;
}

// --- Instance ------------------------------------------------------------------------------

void AiNativeModifier::LookUpClass() {
  com::ClassManager* classes = com::GetClassManager();
  // The result points at the class manager's entry for a library class and must not be kept across
  // an unload; ClearClasses resets it for that reason.
  m_Class = classes && m_ClassName ? classes->FindClass(m_ClassName) : nullptr;
}

bool AiNativeModifier::CreateInstance() {
  if (!m_Class || !m_Class->record || !m_Class->record->factory) return false;
  const com::ClassRecord& record = *m_Class->record;
  void* memory = mem::AllocatorAlloc(record.objectSize, 16);
  if (!memory) return false;
  // Members that the class's constructor does not set start out as zero.
  std::memset(memory, 0, record.objectSize);
  // Classes that AI libraries register for the AINATIVE type are model classes.
  auto* instance = static_cast<ai::ModelInstance*>(record.factory(memory));
  if (!instance) {
    mem::AllocatorFree(memory);
    return false;
  }
  auto* handle = new (std::nothrow) ai::InstanceHandle(instance);
  if (!handle) {
    instance->~ModelInstance();
    mem::AllocatorFree(memory);
    return false;
  }
  // The old instance is released only when the new one is complete, so a failure above leaves the
  // modifier with the instance it had.
  if (m_Instance) m_Instance->ReleaseStrong();
  m_Instance = handle;
  m_ClassId = instance->GetClassId();
  instance->Part()->modifier = this;
  // The universe and UI models carry kNoOwnerObject, so their owner is never taken for a game
  // object.
  instance->Part()->owner = (flags & kNoOwnerObject) ? nullptr : static_cast<GameObject*>(owner);
  // AfterData is left to the callers, which run it at their own point. Without saved state the
  // defaults are not applied here either.
  if (m_State) RestoreState(false);
  return true;
}

void AiNativeModifier::RestoreState(bool afterData) {
  ai::ModelInstance* instance = Instance();
  if (!instance) return;
  // Defaults go in first and the saved state is read over them. The other way round, defaults
  // would overwrite saved values.
  if (expo::DataManager* defaults = ai::FindDataManager()) {
    ai::DefaultsTarget target(instance);
    defaults->ApplyDefaults(&target);
  }
  if (m_State && m_State->GetSize()) {
    // The same stream is read again at each restore, so it has to be rewound.
    m_State->Seek(0);
    ChunkReader reader(m_State, m_StateSwap);
    ChunkHeader object{};
    if (reader.ReadChunkHeaderWithin(&object, m_State->GetSize()))
      instance->Deserialise(reader, object, ai::kEveryMember, 0);
  }
  if (afterData) instance->AfterData();
}

void AiNativeModifier::RequestResources() {
  ai::ModelInstance* instance = Instance();
  loa::Interface* loader = loa::GetInterface();
  if (!instance || !loader) return;
  struct Context {
    loa::Interface* loader;
  } context{loader};
  ai::ResourceVisitor visitor(
      [](void* c, u32 kind, u32, u32* key, void**) {
        // Only the load is queued: members keep a bare key for now, and AcquireResources looks the
        // object up by that key later. A zero key or a kind without a load hook is skipped.
        const loa::Loader load = ai::g_Hooks.load[kind];
        if (*key && load) static_cast<Context*>(c)->loader->Request(*key, nullptr, load, 0, 0);
      },
      &context);
  instance->VisitMembers(visitor, ai::kEveryMember);
}

void AiNativeModifier::AcquireResources() {
  ai::ModelInstance* instance = Instance();
  loa::Interface* loader = loa::GetInterface();
  if (!instance || !loader) return;
  struct Context {
    loa::Interface* loader;
    AiNativeModifier* self;
  } context{loader, this};
  ai::ResourceVisitor visitor(
      [](void* c, u32 kind, u32 classId, u32* key, void** resolved) {
        auto* ctx = static_cast<Context*>(c);
        // A resource the loader does not have is skipped, and the member's pointer stays as it
        // was.
        void* object = *key ? ctx->loader->ObjectOf(*key) : nullptr;
        if (!object) return;
        ctx->loader->AddRef(object);
        // Each reference taken needs an entry in m_Acquired, since ReleaseResources works from
        // that list. If the entry cannot be added, the reference is given back and the member is
        // not resolved.
        if (!ctx->self->m_Acquired.Append({object, kind, classId})) {
          ctx->loader->Release(object);
          return;
        }
        if (resolved) *resolved = object;
      },
      &context);
  instance->VisitMembers(visitor, ai::kEveryMember);
}

void AiNativeModifier::ReleaseResources() {
  loa::Interface* loader = loa::GetInterface();
  for (u32 i = 0; i < m_Acquired.Count(); ++i) {
    const Acquired& a = m_Acquired[i];
    // Release answers true when no other owner is left, and only then is the kind's destroy hook
    // called.
    if (loader && loader->Release(a.object) && ai::g_Hooks.destroy[a.kind]) ai::g_Hooks.destroy[a.kind](a.object);
  }
  // Emptying the list makes a second call do nothing, which ReleaseInstance followed by the
  // destructor relies on.
  m_Acquired.RemoveN(0, m_Acquired.Count());
}

void AiNativeModifier::ReleaseInstance() {
  ReleaseResources();
  // Callbacks are removed while the instance still exists, so none of them can reach it once it is
  // released.
  RebindCallbacks(false);
  if (m_Instance) m_Instance->ReleaseStrong();
  m_Instance = nullptr;
  m_ClassId = reflx::kNoClass;
  m_Class = nullptr;
}

void AiNativeModifier::RebindCallbacks(bool keep) {
  WorldManager& manager = WorldManager::Get();
  if (!keep) {
    // Without keep the operation callbacks are removed altogether, both on this modifier and in
    // the world manager.
    Unlink();
    return;
  }
  // With keep they stay registered, and slot 1 of each is set to the present instance part.
  void* part = InstancePart();
  for (ModifierCallback* node = callbacks; node; node = node->next)
    if (ai::IsModelOperationNode(node)) node->buffers[1] = part;
  // The world's chains are shared by other modifiers, so a record must match both the function and
  // this modifier.
  for (u32 chain = 0; chain < WorldManager::kCallbackChains; ++chain)
    for (WorldCallback* record = manager.CallbackChain(chain); record; record = record->next)
      if (record->function == &OperationWorldCallback && record->modifier == this) record->blocks[1] = part;
}

// The world-manager record of a model operation: blocks {operation, instance part,
// modifier, value}.
void AiNativeModifier::OperationWorldCallback(WorldCallback* record, void* data) {
  auto* modifier = static_cast<AiNativeModifier*>(record->blocks[2]);
  auto* operation = static_cast<const ai::Operation*>(record->blocks[0]);
  if (!operation || !operation->entry || !modifier) return;
  // The part is taken from the modifier at the time of the call, not from blocks[1]. The call
  // passes null when there is no instance.
  operation->entry(modifier->InstancePart(),
                   ai::TypedReference{data, ai::kCallbackDataSize, ai::kCallbackDataClass, 0});
}

void AiNativeModifier::OperationCallback(ModifierCallback* node, void* data) {
  // The buffers have the same order as the world record's blocks: operation, instance part,
  // modifier.
  auto* operation = static_cast<const ai::Operation*>(node->buffers[0]);
  auto* modifier = static_cast<AiNativeModifier*>(node->buffers[2]);
  if (!operation || !operation->entry || !modifier) return;
  operation->entry(modifier->InstancePart(),
                   ai::TypedReference{data, ai::kCallbackDataSize, ai::kCallbackDataClass, 0});
}

void AiNativeModifier::ReattachToLibrary() {
  // A negative moduleId means the class came from no module, so there is no library object to
  // tell.
  if (!m_Class || m_Class->moduleId < 0 || !com::ModuleList::Exists()) return;
  const com::ModuleRecord* record = com::ModuleList::GetRecord(com::ModuleList::HandleOfModule(m_Class->moduleId));
  if (!record || !record->mainObject) return;
  u8 scratch = 0;
  // m_ClassId was taken from the instance when it was created, and the library uses it to tell
  // which of its classes the live instance belongs to.
  static_cast<ai::LibraryObject*>(record->mainObject)->AttachInstance(m_ClassId, InstancePart(), &scratch);
}

// --- Remapping after duplication -------------------------------------------------------------

void AiNativeModifier::RemapMembers() {
  ai::ModelInstance* instance = Instance();
  if (!instance) return;
  class Remap : public reflx::ObjectVisitor {
   public:
    explicit Remap(const AiNativeModifier& self) : m_Self(self) {}
    void BeginClass(const reflx::ClassDescription& d, void* object) override {
      if (d.classId != ai::Trigger::kClassId) return;
      auto* trigger = static_cast<ai::Trigger*>(object);
      GameObject* from = static_cast<GameObject*>(Keel::FromRef32(trigger->m_obj));
      GameObject* to = from ? m_Self.ReplacementOf(from) : nullptr;
      if (!to) return;
      trigger->m_obj = Keel::ToRef32(to);
      // The trigger keeps a hash of its target's class name. The replacement's AINATIVE modifiers
      // are tried in order until one has a class name with that hash.
      for (u32 n = 0;; ++n) {
        Modifier* m = to->GetModifierUncached(kType, n);
        if (!m) break;
        auto* native = static_cast<AiNativeModifier*>(m);
        if (native->m_ClassName && ScriptNameHash(native->m_ClassName, 32) == trigger->m_classId) {
          trigger->m_target = native;
          break;
        }
      }
    }
    void BeginMember(const reflx::MemberDescriptor& m, void* address) override {
      if (reflx::ContainerKind(m.m_TypeWord) == reflx::kContainerSingle) Handle(m, address);
    }
    void Element(const reflx::MemberDescriptor& m, void* address, u32) override { Handle(m, address); }

   private:
    void Handle(const reflx::MemberDescriptor& m, void* address) {
      if (reflx::TypeCode(m.m_TypeWord) != ai::kTypeObjectHandle) return;
      auto* ref = static_cast<ai::ObjectRef*>(address);
      // Empty references and those to objects that no longer exist are left as they are.
      if (!ref->handle || !ref->handle->IsAlive()) return;
      GameObject* to = m_Self.ReplacementOf(ref->handle->object);
      if (!to) return;
      // The reference holds one weak count on its handle, so the old handle gives one up and the
      // new one gains one. The id has to follow, or handle and id would name different objects.
      ref->handle->ReleaseWeak();
      ref->handle = to->handle;
      if (ref->handle) ref->handle->AddWeak();
      ref->id = to->key;
    }
    const AiNativeModifier& m_Self;
  } remap(*this);
  instance->VisitMembers(remap, ai::kEveryMember);
}

// --- Engine-wide operations ------------------------------------------------------------------

namespace {

template <class Visit>
void ForEveryModel(Visit visit) {
  // Covers listed and pending objects, the members of their tables, and world-level modifiers. The
  // UI model and the universe belong to no object and are visited separately.
  ModifierIterator it(AiNativeModifier::kType, true, true, true, true);
  while (Modifier* m = it.Next()) visit(static_cast<AiNativeModifier*>(m));
  if (AiNativeModifier* ui = ai::UiModuleModel()) visit(ui);
  if (AiNativeModifier* universe = AiNativeModifier::Universe()) visit(universe);
}

void CreateWithAfterData(AiNativeModifier* m) {
  // A model that already has an instance is left alone, so meeting it twice does not build it
  // twice.
  if (m->Instance() || !m->CreateInstance()) return;
  m->Instance()->AfterData();
}

}  // namespace

void AiNativeModifier::ReleaseInstances() {
  ForEveryModel([](AiNativeModifier* m) {
    // The null test also covers a modifier that the walk meets a second time. The class pointers
    // are not touched here; ClearClasses resets those.
    if (!m->m_Instance) return;
    m->RebindCallbacks(false);
    m->m_Instance->ReleaseStrong();
    m->m_Instance = nullptr;
    m->m_ClassId = reflx::kNoClass;
  });
}

void AiNativeModifier::RebindClasses(bool restore) {
  ForEveryModel([restore](AiNativeModifier* m) {
    // The library's new class record may lie elsewhere, so the class is looked up again by name.
    m->LookUpClass();
    if (!restore) return;
    // Only for instances that stayed alive across the reload: the library is told about each, and
    // then its callbacks get the instance part again.
    m->ReattachToLibrary();
    m->RebindCallbacks(true);
  });
}

void AiNativeModifier::RecreateInstances() {
  // The universe comes first, then world-level models, then those on objects, so a model on an
  // object finds the wider ones already built when its AfterData runs.
  if (AiNativeModifier* universe = Universe()) universe->CreateInstance();
  ModifierIterator worldLevel(kType, false, false, true, false);
  while (Modifier* m = worldLevel.Next()) CreateWithAfterData(static_cast<AiNativeModifier*>(m));
  ModifierIterator objects(kType, true, true, false, true);
  while (Modifier* m = objects.Next()) CreateWithAfterData(static_cast<AiNativeModifier*>(m));
  AiNativeModifier* ui = ai::UiModuleModel();
  if (ui) CreateWithAfterData(ui);
  // Start is a second pass on purpose: when the first model starts, the others already have their
  // instances and can be reached.
  ModifierIterator all(kType, true, true, true, true);
  while (Modifier* m = all.Next())
    if (ai::ModelInstance* instance = static_cast<AiNativeModifier*>(m)->Instance()) instance->Start();
  if (ui && ui->Instance()) ui->Instance()->Start();
}

void AiNativeModifier::ClearClasses() {
  // Live instances keep running with a null class until RebindClasses finds it again.
  ForEveryModel([](AiNativeModifier* m) { m->m_Class = nullptr; });
}

// ---------------------------------------------------------------------------------------
// Universe and UI models

AiUniverseModifier::AiUniverseModifier() {
  m_ReleaseOnDelete = true;
  flags |= kNoOwnerObject;
  // Set before Init, so model code that runs during Init can already find the universe.
  SetUniverse(this);
}

AiUniverseModifier::~AiUniverseModifier() {
  // A newer universe may have taken the place since; it must not be cleared by an older one going
  // away.
  if (Universe() == this) SetUniverse(nullptr);
}

bool AiUniverseModifier::Init() {
  const u32 key = script::ConfigKey("AI_UniverseData");
  // Without a key or a readable file there is no universe, and the manager destroys this object. A
  // missing model class still counts as success: the steps below then find no instance to call.
  if (key == big::NullKey) return false;
  if (!LoadData(key)) return false;
  flags |= kNoOwnerObject;
  LookUpClass();
  if (ModelClass()) {
    CreateInstance();
    RequestResources();
    // The queued loads are completed here, because PostLoadResolve looks the resources up straight
    // afterwards.
    if (loa::Interface* loader = loa::GetInterface()) loader->Flush();
  }
  PostLoadResolve();
  Reinit();
  PostLoadFinish();
  return true;
}

AiUiModelModifier::AiUiModelModifier(const char* className) {
  m_ReleaseOnDelete = true;
  flags |= kNoOwnerObject;
  SetClassName(className);
  LookUpClass();
  // There is no file behind a UI model, only the class name. If the class is unknown the object
  // still exists, just without an instance.
  CreateInstance();
  if (Instance()) RequestResources();
}

void AiUiModelModifier::PostLoadResolve() {
  // With no saved state CreateInstance did not apply the defaults, so they are applied here,
  // before the base method calls AfterData and Start.
  RestoreState(false);
  AiNativeModifier::PostLoadResolve();
}

const char16_t* AiUiModelModifier::Localize(const char16_t* text, u32 number, void* out) {
  ai::ModelInstance* instance = Instance();
  // Null is returned both without an instance and when the model offers no localization, so
  // callers need their own fallback text.
  ai::LocalizationInterface* localization = instance ? instance->GetLocalization() : nullptr;
  return localization ? localization->Localize(text, number, out) : nullptr;
}
