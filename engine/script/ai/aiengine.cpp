/*
 * Turns a text list of indices and names into a table of code pointers, and carries out the
 * operations native AI code asks for on modifiers, triggers, callbacks and reflected data. Parsing
 * fills a name-to-index map and tracks the largest index; the table is then sized from it, given
 * its fixed helpers and joined by name with the script registry, so functions registered later get
 * no entry until a mapping is read again. Many helpers work on shared state, the script context
 * and the executing frame. Binding a trigger leads from its object reference to a modifier's model
 * instance, then to the operation in the class registry.
 */
#include "engine/script/ai/aiengine.h"

#include <cstring>
#include <map>
#include <new>
#include <string>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/scriptexecframe.h"
#include "engine/script/nativemodels.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldservices.h"
#include "keel/memory/ref32.h"

namespace ai {

struct Engine::Names {
  std::map<std::string, s32> indices;
};

com::ClassRecord Engine::s_ClassRecord = {"ai::Engine", &Engine::Create, sizeof(Engine), nullptr, nullptr, nullptr};

namespace {

// In the program's chain, so that the class manager finds the published service by name.
com::ClassRecordLink s_EngineLink(Engine::s_ClassRecord);
// The pointers stay null until SetHostHooks is called, so each query tests its hook and has a
// fallback value.
EngineHostHooks g_HostHooks;

// --- The fixed entries of the function table (plain C calling convention) ---------------
void* AiTableAllocate(u32 size) { return mem::AllocatorAlloc(size, 16); }
void AiTableFree(void* block) {
  if (block) mem::AllocatorFree(block);
}
// The alignment is passed again and must match the 16 of AiTableAllocate, whose blocks come back
// here.
void* AiTableReallocate(void* block, u32 size) { return mem::AllocatorRealloc(block, size, 16); }
void* AiTableLoadedObject(u32 key) {
  loa::Interface* loader = loa::GetInterface();
  return loader ? loader->ObjectOf(key) : nullptr;
}
// At most 63 characters are copied and the cleared 64th ends the text: a name of 70 characters
// loses its last 7. A null name leaves an empty record.
void AiTableSetName(NameRecord* record, const char* name) {
  if (!record) return;
  std::memset(record, 0, sizeof(*record));
  if (name) std::strncpy(record->text, name, sizeof(record->text) - 1);
}

// A word native code may read; nothing in the engine sets it.
u32 g_UnsetWord = 0;
u32 AiTableUnsetWord() { return g_UnsetWord; }

GameObject* AiTableMe() {
  ScriptVmContext* context = ScriptVm::Context();
  return context ? context->meObject : nullptr;
}

// A world-level modifier has no owner object a script may use as one: null.
GameObject* AiTableOwnerOf(Modifier* modifier) { return modifier ? modifier->OwnerObject() : nullptr; }

s32 AiTableBlockCount(Modifier* modifier) {
  ScrModifier* script = ScrModifier::AsScript(modifier);
  return script ? static_cast<s32>(script->tableCount) : 0;
}

// The key names a function table through the loading service; a table the modifier does
// not hold, or a key that names nothing, selects block 0.
u8* AiTableBlockOfKey(Modifier* modifier, u32 key) {
  ScrModifier* script = ScrModifier::AsScript(modifier);
  if (!script || script->tableCount == 0 || !script->tables.current) return nullptr;
  loa::Interface* loader = loa::GetInterface();
  void* table = loader && key ? loader->ObjectOf(key) : nullptr;
  const s32 index = table ? script->TableIndex(static_cast<const ScriptFunctionTable*>(table)) : -1;
  // With tableCount 3, index 2 selects block 2, while 3 or -1 selects block 0. The result is
  // therefore null only if the modifier has no blocks or the chosen pointer is itself null.
  const u32 at = index > 0 && static_cast<u32>(index) < script->tableCount ? static_cast<u32>(index) : 0;
  return script->tables.current[at];
}

u8* AiTableGlobalLibraryBlock(u32 key) { return ScriptLibrary::VariablesOfKey(key); }

NativeModelObject* AiTableNativeInstance(Modifier* modifier) {
  ScrModifier* script = ScrModifier::AsScript(modifier);
  return script && script->nativeHook ? script->nativeHook->nativeObject : nullptr;
}

// An absent table or an empty slot answers 0 without a call. The called function receives a null
// instance when the modifier has no native hook.
s32 AiTableCallNativeModel(Modifier* modifier, NativeModelTableEntry* table) {
  if (!table || !table[kNativeModelCallSlot]) return 0;
  return table[kNativeModelCallSlot](AiTableNativeInstance(modifier), 0);
}

KeyedNameRecord* AiTableInitNameRecord(KeyedNameRecord* record, u32 first, const char* name, u32 second,
                                       u32 third) {
  if (!record) return nullptr;
  // Clearing comes first because it covers the whole record; the keys and values are written over
  // it, and the name keeps its final zero.
  std::memset(record, 0, sizeof(*record));
  record->key = GameObject::kNullKey;
  if (name) std::strncpy(record->name.text, name, sizeof(record->name.text) - 1);
  record->secondKey = GameObject::kNullKey;
  record->zero = 0;
  record->values[0] = first;
  record->values[1] = second;
  record->values[2] = third;
  return record;
}

// The executing frame's slots; a frame without an instance or with a slot out of range
// reads 0 and takes no write.
s32* FrameIntSlot() {
  ScriptExecutingFrame* frame = ScriptExecutingFrame::Current();
  if (!frame || !frame->instance || frame->slotIndex < 0 ||
      static_cast<u32>(frame->slotIndex) >= ScrModifier::kGlobalCount)
    return nullptr;
  // This points into the live instance, so a write through it changes the script's global at once.
  // Use it right away and do not keep it.
  return &frame->instance->globalInts[frame->slotIndex];
}

f32* FrameFloatSlot() {
  ScriptExecutingFrame* frame = ScriptExecutingFrame::Current();
  if (!frame || !frame->instance) return nullptr;
  // The flag picks both the index and the array: set with recordIndex 3 it means
  // globalVectors[3].x, clear with slotIndex 3 it means globalFloats[3]. The bound is tested after
  // the choice, so it covers either index.
  const s32 index = frame->recordFlag ? frame->recordIndex : frame->slotIndex;
  if (index < 0 || static_cast<u32>(index) >= ScrModifier::kGlobalCount) return nullptr;
  return frame->recordFlag ? &frame->instance->globalVectors[index].x : &frame->instance->globalFloats[index];
}

s32 AiTableFrameInt() {
  const s32* slot = FrameIntSlot();
  return slot ? *slot : 0;
}
void AiTableSetFrameInt(s32 value) {
  if (s32* slot = FrameIntSlot()) *slot = value;
}
void AiTableSetFrameFloat(f32 value) {
  if (f32* slot = FrameFloatSlot()) *slot = value;
}
// This is not the negation of a "positive" test: a missing slot answers 0 here and in
// AiTableFrameFloatNotNegative, while a stored 0.0 answers 1 in both.
u32 AiTableFrameFloatNotPositive() {
  const f32* slot = FrameFloatSlot();
  return slot && *slot <= 0.0f ? 1 : 0;
}
u32 AiTableFrameFloatNotNegative() {
  const f32* slot = FrameFloatSlot();
  return slot && *slot >= 0.0f ? 1 : 0;
}

// Makes the modifier current for the library calls that follow: its owner the target
// object and itself the target instance; the frame stays.
void AiTableEnterModifier(ScriptSavedContext* saved, Modifier* modifier) {
  ScriptVmContext* context = ScriptVm::Context();
  if (!saved || !context) return;
  // The old state is saved even for a null modifier, so AiTableLeaveModifier can follow in either
  // case. Nested pairs need a saved record each and must be left in reverse order.
  saved->object = context->targetObject;
  saved->modifierReference = context->targetInstance;
  saved->frame = ScriptExecutingFrame::Current();
  if (!modifier) return;
  context->targetObject = modifier->OwnerObject();
  ScriptVm::SetTargetInstance(modifier);
}

void AiTableLeaveModifier(const ScriptSavedContext* saved) {
  ScriptVmContext* context = ScriptVm::Context();
  if (!saved || !context) return;
  context->targetObject = saved->object;
  // The saved value is already in the context's stored form, so it is assigned directly and not
  // passed through SetTargetInstance.
  context->targetInstance = saved->modifierReference;
  // Entering leaves the frame alone; putting it back here undoes a frame installed between the two
  // calls.
  ScriptExecutingFrame::Install(saved->frame);
}

// Entries of different signatures share one pointer type only for storage. A caller must cast an
// entry back to its real signature before calling it.
template <class F>
Engine::Function AsEntry(F* function) {
  return reinterpret_cast<Engine::Function>(function);
}

bool IsMappingSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next token of a line: its start, its length written to *length; null at the end.
const char* NextMappingToken(const char*& cursor, u32* length) {
  while (*cursor && IsMappingSeparator(*cursor)) ++cursor;
  // The length is left untouched here, so callers must test the pointer before using it.
  if (!*cursor) return nullptr;
  const char* start = cursor;
  while (*cursor && !IsMappingSeparator(*cursor)) ++cursor;
  *length = static_cast<u32>(cursor - start);
  // The token is not terminated; it runs on into the rest of the line, which is why its length
  // travels with it.
  return start;
}

// The leading decimal value of a token as atoi reads it, saturated to the 64-bit range
// so that a run of digits never overflows.
s64 LeadingDecimal(const char* token, u32 length) {
  u32 i = 0;
  bool negative = false;
  if (i < length && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  s64 value = 0;
  // Reading stops at the first non-digit: "12abc" gives 12 and "abc" gives 0. Digits that would
  // pass the limit are dropped, which still leaves a value far above kMaxIndex, so such an index
  // is refused.
  for (; i < length && token[i] >= '0' && token[i] <= '9'; ++i)
    if (value < 0x7FFFFFFFFFFFll / 10) value = value * 10 + (token[i] - '0');
  return negative ? -value : value;
}

// The address of the class record proves the concrete type before the downcast; a service of
// another class counts as absent.
reflx::ClassRegistrator* FindRegistrator() {
  com::Interface* found = com::FindService("reflx::ClassRegistratorInterface");
  return found && found->GetClassRecord() == &reflx::ClassRegistrator::s_ClassRecord
             ? static_cast<reflx::ClassRegistrator*>(found)
             : nullptr;
}

reflx::IdentifiableServices* FindIdentifiableServices() {
  com::Interface* found = com::FindService("reflx::IdentifiableServicesInterface");
  return found && found->GetClassRecord() == &reflx::IdentifiableServices::s_ClassRecord
             ? static_cast<reflx::IdentifiableServices*>(found)
             : nullptr;
}

}  // namespace

// The base is constructed before the operation member, so m_MemberId is already set when it is
// copied into the operation.
OperationMember::OperationMember(reflx::MemberList& list, const char* name, Operation::Entry entry)
    : reflx::MemberDescriptor(list, name, reflx::MakeTypeWord(kTypeCode, reflx::kContainerSingle), 0, 0, 0),
      operation{m_MemberId, entry} {}

reflx::ClassRegistrator* PublishedClassRegistry() { return FindRegistrator(); }

// The type code alone justifies the downcast, so no other kind of descriptor may use kTypeCode.
const Operation* OperationOf(const reflx::MemberDescriptor* member) {
  if (!member || reflx::TypeCode(member->m_TypeWord) != OperationMember::kTypeCode) return nullptr;
  return &static_cast<const OperationMember*>(member)->operation;
}

// Replaces the whole set: a hook left null in the argument removes the one installed before.
void Engine::SetHostHooks(const EngineHostHooks& hooks) { g_HostHooks = hooks; }

com::Interface* Engine::Create(void* memory) { return memory ? new (memory) Engine() : new Engine(); }

Engine::Engine() : m_Names(new Names) {}

// Table pointers handed out by GetFunctionTable end with the engine.
Engine::~Engine() {
  delete m_Names;
  if (m_Table) mem::AllocatorFree(m_Table);
}

// --- The mapping file --------------------------------------------------------------------

bool Engine::LoadFunctionsMapping(const char* path) {
  FileHandle file = path ? FileOpenForRead(path) : kInvalidFileHandle;
  if (file == kInvalidFileHandle) return false;
  std::string text;
  char chunk[4096];
  bool ok = true;
  for (;;) {
    // A short read without an error code is the end of the file.
    u32 read = 0;
    const bool whole = FileRead(file, chunk, sizeof(chunk), &read);
    // The bytes are appended before the result is tested, because the last read brings data too: a
    // file of 5000 bytes arrives as 4096 and then 904 with a false result.
    text.append(chunk, read);
    if (!whole) {
      // The error code is taken before FileClose so that closing cannot change it.
      ok = FileGetLastError() == 0;
      break;
    }
  }
  FileClose(file);
  // After a read error the text is not parsed, so an earlier mapping and its table stay in force.
  if (!ok) {
    FileSetLastFailure("%s: read error", path);
    return false;
  }
  LoadFunctionsMappingText(text.data(), static_cast<u32>(text.size()));
  return true;
}

// Replaces the earlier mapping instead of adding to it. The text needs no terminator, since
// reading is bounded by size.
void Engine::LoadFunctionsMappingText(const char* text, u32 size) {
  m_Names->indices.clear();
  m_HighestIndex = 0;
  u32 position = 0;
  for (;;) {
    // One line: up to and with its line feed, at most 511 characters (the rest of a
    // longer line is read as the next line).
    char line[kLineSize];
    u32 n = 0;
    // One place is kept for the terminator. A line of 600 characters gives a first piece of 511,
    // and the other 89 are parsed as a line with its own index and name.
    while (position < size && n < kLineSize - 1) {
      const char c = text[position++];
      line[n++] = c;
      if (c == '\n') break;
    }
    // Only the end of the text gives n 0; an empty line still counts its line feed and is passed
    // over below.
    if (n == 0) break;
    line[n] = 0;
    // A character 0 inside the text ends the line where the C string ends.
    const char* cursor = line;
    u32 length = 0;
    const char* first = NextMappingToken(cursor, &length);
    // Blank lines and lines whose first token starts with an apostrophe carry no mapping.
    if (!first || first[0] == '\'') continue;
    const s64 index = LeadingDecimal(first, length);
    u32 nameLength = 0;
    // Anything after the second token is ignored: "30 Foo extra" maps Foo to 30.
    const char* name = NextMappingToken(cursor, &nameLength);
    if (!name) continue;
    // Refusing the index before it is stored caps the table at 65536 entries and keeps each stored
    // index usable as a table position.
    if (index < 0 || index > kMaxIndex) {
      ScriptVm::ReportError("AIFunctionsMapping.txt: index %lld of %.*s is out of range", static_cast<long long>(index),
                            static_cast<int>(nameLength), name);
      continue;
    }
    // The first line for a name wins, as emplace does not overwrite. A repeated name can still
    // raise the highest index below.
    m_Names->indices.emplace(std::string(name, nameLength), static_cast<s32>(index));
    if (static_cast<u32>(index) > m_HighestIndex) m_HighestIndex = static_cast<u32>(index);
  }
  BuildTable();
}

// Frees the old table first, so a pointer fetched from GetFunctionTable earlier must be fetched
// again after a mapping is read.
void Engine::BuildTable() {
  if (m_Table) mem::AllocatorFree(m_Table);
  // The fixed entries need their room even under a small mapping: a highest index of 10 gives 25
  // entries, one of 40 gives 41.
  m_TableSize = m_HighestIndex + 1 > kFixedEntries ? m_HighestIndex + 1 : kFixedEntries;
  m_Table = static_cast<Function*>(mem::AllocatorAlloc(m_TableSize * static_cast<u32>(sizeof(Function)), 16));
  // Without memory the size is set to 0 to match the null table, while the name map stays filled.
  if (!m_Table) {
    m_TableSize = 0;
    return;
  }
  // Indices that receive no function stay null, so callers must test an entry before calling it.
  std::memset(m_Table, 0, m_TableSize * sizeof(Function));
  m_Table[0] = AsEntry(&AiTableAllocate);
  m_Table[1] = AsEntry(&AiTableFree);
  m_Table[4] = AsEntry(&AiTableLoadedObject);
  m_Table[5] = AsEntry(&AiTableUnsetWord);
  m_Table[6] = AsEntry(&AiTableMe);
  m_Table[7] = AsEntry(&AiTableOwnerOf);
  m_Table[8] = AsEntry(&AiTableBlockCount);
  m_Table[9] = AsEntry(&AiTableBlockOfKey);
  m_Table[10] = AsEntry(&AiTableGlobalLibraryBlock);
  m_Table[11] = AsEntry(&AiTableNativeInstance);
  m_Table[12] = AsEntry(&AiTableCallNativeModel);
  m_Table[13] = AsEntry(&AiTableInitNameRecord);
  m_Table[14] = AsEntry(&AiTableFrameInt);
  m_Table[15] = AsEntry(&AiTableSetFrameInt);
  m_Table[16] = AsEntry(&AiTableSetFrameFloat);
  m_Table[17] = AsEntry(&AiTableFrameFloatNotPositive);
  m_Table[18] = AsEntry(&AiTableFrameFloatNotNegative);
  m_Table[19] = AsEntry(&AiTableEnterModifier);
  m_Table[20] = AsEntry(&AiTableLeaveModifier);
  // Entries 21 and 23 repeat 0 and 1, so a block from either allocating entry may be released
  // through either freeing entry.
  m_Table[21] = AsEntry(&AiTableAllocate);
  m_Table[22] = AsEntry(&AiTableReallocate);
  m_Table[23] = AsEntry(&AiTableFree);
  m_Table[24] = AsEntry(&AiTableSetName);
  // Without a registry the table holds the fixed entries alone.
  if (!ScriptRegistry::IsCreated()) return;
  for (u32 i = 0; i < ScriptRegistry::Count(); ++i) {
    const ScriptFunctionRecord* record = ScriptRegistry::At(i);
    if (record->kind != kScriptKindFunction || !record->name) continue;
    const auto found = m_Names->indices.find(record->name);
    // The index needs no check here: parsing kept it at or below m_HighestIndex, which is less
    // than the table size. If two names share an index, the one later in the registry stays.
    if (found != m_Names->indices.end()) m_Table[found->second] = record->native;
  }
}

// Answers from the mapping alone, so a valid index may still belong to a null table entry when no
// registered function has that name.
s32 Engine::IndexOf(const char* name) const {
  const auto found = name ? m_Names->indices.find(name) : m_Names->indices.end();
  return found != m_Names->indices.end() ? found->second : -1;
}

// Counts distinct names, not lines of the mapping.
u32 Engine::MappedCount() const { return static_cast<u32>(m_Names->indices.size()); }

// --- Operations ----------------------------------------------------------------------------

void* Engine::LoadedObject(u32 key) { return AiTableLoadedObject(key); }

Modifier* Engine::GetModifier(GameObject* object, u32 type, u32 occurrence) {
  return object ? object->GetModifier(type, occurrence) : nullptr;
}

const reflx::MemberDescriptor* Engine::FindMember(u32 classId, u32 nameHash) {
  return FindMemberBounded(classId, nameHash, 0);
}

const reflx::MemberDescriptor* Engine::FindMemberBounded(u32 classId, u32 nameHash, u32 depth) {
  reflx::ClassRegistrator* registry = FindRegistrator();
  // A chain of bases deeper than the registry's own limit is a cycle.
  if (!registry || depth > reflx::ClassRegistrator::kMaxParentDepth) return nullptr;
  // The class's own members come first, so a member hides one with the same hash in a base.
  if (const reflx::MemberDescriptor* member = registry->FindClassMember(classId, nameHash)) return member;
  const reflx::ClassDescription* d = registry->FindClassDescriptionConst(classId);
  // For a class with parents A and B the order is the class, A, the bases of A, then B; the first
  // match ends the search.
  for (const reflx::ParentNode* parent = d ? d->parents : nullptr; parent; parent = parent->next)
    if (const reflx::MemberDescriptor* member = FindMemberBounded(parent->classId, nameHash, depth + 1)) return member;
  return nullptr;
}

// The trigger's object reference 0 names the AI universe, which binds only when its model
// is of the trigger's class; any other reference names a game object (the loaded object
// of that key, else the reference itself), whose first AINATIVE modifier with a model of
// the trigger's class binds. A key whose object is of another kind binds nothing.
bool Engine::BindTrigger(Trigger& trigger) {
  // Clearing first means that a failed bind leaves no operation or modifier from an earlier one.
  trigger.Bind(nullptr, nullptr);
  trigger.m_objInstance = 0;
  if (trigger.m_obj == 0) {
    AiNativeModifier* universe = AiNativeModifier::Universe();
    ModelInstance* instance = universe ? universe->Instance() : nullptr;
    // The class must be the same one; an instance of a derived class does not match.
    if (!instance || instance->GetClassId() != trigger.m_classId) return false;
    // True means that a model was found. The operation is null if the class has no such member or
    // the member is no operation, so callers must check it separately.
    trigger.Bind(OperationOf(FindMember(trigger.m_classId, trigger.m_operationId)), universe);
    return true;
  }
  void* loaded = LoadedObject(trigger.m_obj);
  // Game objects are made by the object file's loader or registered without a kind: what
  // another loader made under that key (a world, a sound, ...) binds nothing.
  if (loaded) {
    loa::Interface* loader = loa::GetInterface();
    const loa::Loader kind = loader ? loader->KindOf(trigger.m_obj) : nullptr;
    // A null kind passes, as it stands for an object registered without a loader.
    if (kind && kind != &LoadObjectFile) return false;
  }
  void* object = loaded ? loaded : Keel::FromRef32(trigger.m_obj);
  trigger.m_objInstance = loaded ? Keel::ToRef32(loaded) : trigger.m_obj;
  if (!object) return false;
  auto* owner = static_cast<GameObject*>(object);
  // Occurrences are asked for from 0 upwards until GetModifier returns null. Modifiers without an
  // instance or with another class are stepped over, so the match may be at occurrence 2 with 0
  // and 1 unsuitable.
  for (u32 occurrence = 0;; ++occurrence) {
    auto* m = static_cast<AiNativeModifier*>(owner->GetModifier(AiNativeModifier::kType, occurrence));
    if (!m) return false;
    ModelInstance* instance = m->Instance();
    if (instance && instance->GetClassId() == trigger.m_classId) {
      trigger.Bind(OperationOf(FindMember(instance->GetClassId(), trigger.m_operationId)), m);
      return true;
    }
  }
}

ModelInstance* Engine::GetModelInstance(AiNativeModifier* modifier) {
  return modifier ? modifier->Instance() : nullptr;
}

void Engine::AcquireModelInstance(InstanceHandle** out, AiNativeModifier* modifier) {
  InstanceHandle* handle = modifier ? modifier->Handle() : nullptr;
  // The strong count added here belongs to the caller, which must give it back when done with the
  // handle.
  if (handle) handle->AddStrong();
  if (out) *out = handle;
}

AiNativeModifier* Engine::GetUniverse() { return AiNativeModifier::Universe(); }

void* Engine::ResolveObject(u32 reference) { return reference ? LoadedObject(reference) : nullptr; }

// Entries without a name are skipped, and the first of several equal names is returned.
s32 Engine::FindNamedEntry(const NamedEntryList* list, const char* name) {
  if (!list || !name || !list->entries || list->count == 0) return -1;
  for (u32 i = 0; i < list->count; ++i)
    if (list->entries[i].name && std::strcmp(list->entries[i].name, name) == 0) return static_cast<s32>(i);
  return -1;
}

bool Engine::SetEntryEnabled(NamedEntryList* list, s32 index, bool enable) {
  if (!list || !list->entries || index < 0 || static_cast<u32>(index) >= list->count) return false;
  u32& flags = list->entries[index].flags;
  if (enable) {
    if (flags & 4) return false;
    // Enabling sets 4 and clears 2, so flags 3 become 5. Disabling only clears 4, so 5 becomes 1.
    // Other bits keep their value, and a request that finds the state already reached returns
    // false.
    flags = (flags | 4) & ~2u;
    return true;
  }
  if (!(flags & 4)) return false;
  flags &= ~4u;
  return true;
}

ModifierCallback* Engine::RegisterOperationCallback(Modifier* on, u32 event, const Operation* operation,
                                                    AiNativeModifier* model) {
  if (!on || !model) return nullptr;
  // The operation, the instance part and the modifier go in the same order as blocks 0 to 2 of the
  // world callback below.
  return on->AddCallback(&AiNativeModifier::OperationCallback, event, const_cast<Operation*>(operation),
                         model->InstancePart(), model, nullptr, 0);
}

WorldCallback* Engine::RegisterWorldOperationCallback(u32 chain, u32 kind, const Operation* operation,
                                                      AiNativeModifier* model) {
  // The chain is checked before anything is allocated, so a refused call leaves nothing to free.
  if (!model || chain >= WorldManager::kCallbackChains) return nullptr;
  auto* record = static_cast<WorldCallback*>(mem::AllocatorAlloc(sizeof(WorldCallback), 16));
  if (!record) return nullptr;
  *record = WorldCallback{};
  record->function = &AiNativeModifier::OperationWorldCallback;
  record->kind = kind;
  // The record keeps the pointer, not a copy, so the operation must outlive the callback.
  record->blocks[0] = const_cast<Operation*>(operation);
  record->blocks[1] = model->InstancePart();
  record->blocks[2] = model;
  record->modifier = model;
  // Registration comes last, so the world manager receives a completely filled record.
  WorldManager::Get().RegisterCallback(chain, record);
  return record;
}

void Engine::CallCallbacks(Modifier* modifier, u32 event, void* data) {
  if (modifier) modifier->CallCallbacks(event, data);
}

void Engine::RemoveCallback(Modifier* modifier, ModifierCallback* node) {
  if (modifier && node) modifier->RemoveCallback(node);
}

// Works on the world manager's callbacks; a callback on the modifier itself is removed by its node
// through RemoveCallback.
void Engine::RemoveCallbacksOf(Modifier* modifier) {
  if (modifier) WorldManager::Get().UnregisterCallbacksOf(modifier);
}

GameObject* Engine::ObjectOfHandle(u32 handle) { return WorldManager::Get().ObjectFromHandle(handle); }

bool Engine::LoadReflectedObject(void* object, u32 classId, u32 key) {
  big::Interface* files = big::GetInterface();
  reflx::IdentifiableServices* services = FindIdentifiableServices();
  DataStream* stream = nullptr;
  // The file is opened only after the object and both services are known to be there, so these
  // early failures leave no stream to release.
  if (!object || !services || !files || !files->OpenFile(key, &stream, 0) || !stream) return false;
  StreamReader headerReader(stream, false);
  DataFileHeader header(true);
  bool read = false;
  if (header.Read(headerReader) == DataFileHeader::kSize) {
    // The sum is made in 64 bits so that a large payload size cannot wrap. At position 100 with a
    // payload of 500 in a stream of 400 bytes, the limit becomes 400.
    const u64 end = static_cast<u64>(stream->Tell()) + header.PayloadSize();
    const u32 limit = end < stream->GetSize() ? static_cast<u32>(end) : stream->GetSize();
    ChunkReader reader(stream, header.Short0() == 1);
    ChunkHeader chunk{};
    // The caller's class decides the layout: stored data never chooses it.
    if (reader.ReadStoredObjectHeader(&chunk, limit))
      read = services->ReadObjectAs(object, classId, reader, chunk, 0xFF, nullptr);
  }
  // Reached after a bad header or a failed read as well, so an opened stream is given back in each
  // case.
  files->ReleaseFile(stream);
  return read;
}

const char* Engine::LookUpText(const char*) { return nullptr; }

// The hook is asked on each call and nothing is cached; without one the answer is false.
bool Engine::HasFocus() { return g_HostHooks.hasFocus && g_HostHooks.hasFocus(); }

u32 Engine::GetPlatformStateWord() { return g_HostHooks.platformStateWord ? g_HostHooks.platformStateWord() : 0; }

u32 Engine::GetUiLanguage() { return g_HostHooks.uiLanguage ? g_HostHooks.uiLanguage() : 33; }

}  // namespace ai
