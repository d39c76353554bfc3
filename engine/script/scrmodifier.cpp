/*
 * Builds, restarts, copies and tears down the state a script instance needs to run its model.
 * BuildInstance needs the model to be set: it lays the variables of the whole model chain into
 * initial buffers, puts the instance's own values on top and numbers the rules. Reinit then copies
 * initial over current and requests the first tracks, after which Apply or Update hands the
 * instance to TrackRunner. Duplicate takes the finished initial buffers instead of building them
 * again. Destroy and the destructor both end in TearDown, which a flag keeps from running twice.
 * The set of live instances, the hooks and the state-callback switch are shared by the whole
 * process.
 */
#include "engine/script/scrmodifier.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/comchannels.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scriptloader.h"
#include "engine/script/trackrunner.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/arena.h"
#include "keel/thread/spinlock.h"

namespace {

constexpr u32 kStructure = ScriptVarEntry::kTypeStructure;
constexpr u32 kDynArray = ScriptVarEntry::kTypeDynArray;
constexpr u32 kObjectRef = ScriptVarEntry::kTypeObjectRef;
constexpr u32 kTrigger = ScriptVarEntry::kTypeTrigger;
constexpr u32 kMaxDepth = ScriptLoader::kMaxNestedDepth;
constexpr u64 kMaxBuffer = 0x7FFFFFFF;  // a larger chain of global blocks is refused

ScriptInstanceHooks g_Hooks;
// One switch for the whole process: turning it off silences the state callbacks of all instances,
// not of one.
bool g_StateCallbacks = true;

using NativeCreator = void* (*)(ScrModifier* instance);

// The script instances that exist, by their 32-bit reference (the value is unused). Kept
// for the process and never destroyed: instances may go away during static destruction.
// Instances are made by loaders too, so the set has a lock of its own.
struct LiveInstances {
  Keel::SpinLock lock;
  IntHashMap set;
};
// The first caller builds the set, even if that happens during static initialisation, and the
// language makes other threads wait until it is done. Placement new into raw storage registers no
// destructor at exit.
LiveInstances& Live() {
  alignas(LiveInstances) static unsigned char storage[sizeof(LiveInstances)];
  static LiveInstances* live = new (storage) LiveInstances;
  return *live;
}

// The set's key of an instance: its reference; 0 (never listed) outside the engine arena,
// where no signal can name it.
u32 LiveKey(const Modifier* instance) {
  return instance && Keel::Arena::Contains(instance) ? static_cast<u32>(reinterpret_cast<Keel::uptr>(instance)) : 0;
}

// The bytes come back zeroed, and callers lean on that: table pointers not yet filled read as
// null. A size of 0 also gives null, so null alone does not tell an empty request from a failed
// one.
u8* AllocBytes(u32 size) {
  if (size == 0) return nullptr;
  auto* block = static_cast<u8*>(mem::AllocatorAlloc(size, 16));
  if (block) std::memset(block, 0, size);
  return block;
}

// No constructor runs, so T must be valid as all-zero bytes. A count of 0 gives null.
template <class T>
T* AllocArray(u32 count) {
  return reinterpret_cast<T*>(AllocBytes(count * static_cast<u32>(sizeof(T))));
}

void FreeBytes(void* block) {
  if (block) mem::AllocatorFree(block);
}

// An entry's bytes inside a buffer whose first byte is at offset base of the block's
// layout (room bytes); null when the entry does not lie inside.
u8* EntryAt(s64 base, const ScriptVarEntry& e, u8* bytes, u32 room) {
  // Signed 64-bit arithmetic lets an entry below the base come out negative instead of wrapping.
  // With base 64 and room 32, an entry at offset 80 of 8 bytes starts at 16 and ends at 24, so it
  // fits; one at offset 92 would end at 36 and gives null.
  const s64 start = static_cast<s64>(e.offset) - base;
  if (!bytes || start < 0 || start + e.size > room) return nullptr;
  return bytes + start;
}

// A block's initial data holds whole words only.
u32 InitialBytes(const ScriptVarBlock& block) { return block.bufferSize & ~3u; }

// A negative base offset counts as 0, so entry offsets are then measured from the start of the
// block.
s64 BlockBase(const ScriptVarBlock& block) { return block.baseOffset < 0 ? 0 : block.baseOffset; }

// Calls fn(header) for every dynamic-array value in an entry's bytes at `at`: the entry's
// own values when it is an array, else those of the structures it holds, to any depth.
template <class Fn>
void ForEachArray(const ScriptVarEntry& e, u8* at, u32 depth, Fn&& fn) {
  // Whole headers only: an entry of 60 bytes yields headers at 0, 20 and 40, and a remainder
  // shorter than 20 bytes is passed over.
  if (e.typeId == kDynArray) {
    for (u32 k = 0; k < e.size / sizeof(ScriptDynArray); ++k) fn(reinterpret_cast<ScriptDynArray*>(at + k * sizeof(ScriptDynArray)));
    return;
  }
  const u32 element = e.typeId == kStructure && e.nested ? e.nested->bufferSize : 0;
  // A zero element size would divide by zero in the loop below, and the depth limit ends the
  // recursion for a structure that contains itself.
  if (!element || depth + 1 >= kMaxDepth) return;
  for (u32 k = 0; k < e.size / element; ++k)
    for (u32 i = 0; i < e.nested->entryCount; ++i) {
      const ScriptVarEntry& field = e.nested->entries[i];
      if (u8* bytes = EntryAt(BlockBase(*e.nested), field, at + k * element, element)) ForEachArray(field, bytes, depth + 1, fn);
    }
}

// Names match without regard to case and the first match wins. A null block or name gives null,
// which callers treat as "no such field".
const ScriptVarEntry* FindField(const ScriptVarBlock* block, const char* name) {
  if (!block || !name) return nullptr;
  for (u32 i = 0; i < block->entryCount; ++i)
    if (strcasecmp(block->entries[i].name, name) == 0) return &block->entries[i];
  return nullptr;
}

// Copies an own value over a global one: the smaller size, or element by element and
// field by field by name when both are structures of different element sizes.
void CopyValue(const ScriptVarEntry& from, const u8* src, const ScriptVarEntry& to, u8* dst, u32 depth) {
  const u32 fromElement = from.nested ? from.nested->bufferSize : 0;
  const u32 toElement = to.nested ? to.nested->bufferSize : 0;
  // Structures of equal element size count as having the same layout and go to the plain copy at
  // the end; only differing sizes need the match by name.
  if (from.typeId == kStructure && to.typeId == kStructure && fromElement && toElement &&
      fromElement != toElement) {
    if (depth >= kMaxDepth) return;
    const u32 fromCount = from.size / fromElement;
    const u32 toCount = to.size / toElement;
    // Only elements that both sides have are copied. From 36 bytes of 12-byte elements to 32 bytes
    // of 16-byte elements, the counts are 3 and 2, so two elements are copied and the third is
    // dropped.
    const u32 count = fromCount < toCount ? fromCount : toCount;
    for (u32 k = 0; k < count; ++k) {
      const u8* fromBytes = src + k * fromElement;
      u8* toBytes = dst + k * toElement;
      for (u32 i = 0; i < from.nested->entryCount; ++i) {
        const ScriptVarEntry& field = from.nested->entries[i];
        const ScriptVarEntry* match = FindField(to.nested, field.name);
        // A field that the target no longer has is skipped; target fields without a source keep
        // the bytes they had.
        if (!match) continue;
        const u8* a = EntryAt(0, field, const_cast<u8*>(fromBytes), fromElement);
        u8* b = EntryAt(0, *match, toBytes, toElement);
        if (a && b) CopyValue(field, a, *match, b, depth + 1);
      }
    }
    return;
  }
  // A shorter source leaves the tail of the target alone: 4 bytes over a 12-byte value keep its
  // last 8.
  std::memcpy(dst, src, from.size < to.size ? from.size : to.size);
}

// Object references and triggers of one buffer pair that name from get to.
struct Replacer {
  GameObject* from;
  GameObject* to;
  u32 fromRef;
  u32 toRef;

  void Block(const ScriptVarBlock& block, s64 base, u8* initial, u8* current, u32 room, u32 depth) const {
    if (depth >= kMaxDepth) return;
    for (u32 i = 0; i < block.entryCount; ++i) {
      const ScriptVarEntry& e = block.entries[i];
      u8* a = EntryAt(base, e, initial, room);
      if (!a) continue;
      // Both buffers share one layout, so the entry lies at the same distance from the start of
      // each. Without a current buffer only the initial one is rewritten.
      u8* b = current ? current + (a - initial) : nullptr;
      if (e.typeId == kStructure) {
        const u32 element = e.nested ? e.nested->bufferSize : 0;
        if (!element) continue;
        for (u32 k = 0; k < e.size / element; ++k)
          Block(*e.nested, 0, a + k * element, b ? b + k * element : nullptr, element, depth + 1);
      } else if (e.typeId == kObjectRef && e.size >= 4) {
        for (u32 k = 0; k < e.size / 4; ++k) {
          u32 word;
          std::memcpy(&word, a + 4 * k, 4);
          // The initial word decides for both buffers: where it names the old object, the current
          // word at the same place is set as well, whatever it holds.
          if (word != fromRef) continue;
          std::memcpy(a + 4 * k, &toRef, 4);
          if (b) std::memcpy(b + 4 * k, &toRef, 4);
        }
      } else if (e.typeId == kTrigger) {
        // Triggers are rewritten in the initial buffer; the current one receives them when
        // ResetVariables next copies the entry.
        for (u32 k = 0; k < e.size / sizeof(ScriptTrigger); ++k) Trigger(a + k * sizeof(ScriptTrigger));
      }
    }
  }

  // Works on a local copy and writes it back whole, because the position is only a byte address
  // inside a variable buffer. The object words are compared as references, while the signal is
  // compared by object key and therefore needs both objects.
  void Trigger(u8* bytes) const {
    ScriptTrigger trigger;
    std::memcpy(&trigger, bytes, sizeof(trigger));
    for (u32 w = 10; w < 15; ++w)
      if (trigger.stock.words[w] == fromRef) trigger.stock.words[w] = toRef;
    if (from && to && trigger.signal.objectKey == from->key) {
      trigger.signal.objectKey = to->key;
      trigger.signal.Bind();
      // This follows Bind on purpose of order: for a target with the null key, the instance looked
      // up directly on the object is the one that stays.
      if (to->key == GameObject::kNullKey)
        trigger.signal.instance = to->GetModifier(ScrModifier::kScriptType, trigger.signal.occurrence);
    }
    std::memcpy(bytes, &trigger, sizeof(trigger));
  }
};

}  // namespace

// ---- Construction ------------------------------------------------------------------------

ScrModifier::ScrModifier() {
  typeIndex = kScriptType;
  // Listing happens in the constructor body, when the members already have their initial values,
  // so another thread that finds the instance listed does not see them unset. A key of 0 means the
  // instance lies outside the arena and stays unlisted.
  if (const u32 key = LiveKey(this)) {
    LiveInstances& live = Live();
    Keel::ScopedLock<Keel::SpinLock> hold(live.lock);
    live.set.Insert(key, 1);
  }
}

ScrModifier::~ScrModifier() {
  // After Destroy this is skipped. Otherwise the teardown runs here without unregistering the
  // world-manager callbacks.
  if (!m_TornDown) TearDown(false);
  // Path graphs still held (an instance torn down without the delete flag, or never).
  if ((pathGraphs || pathSlots) && g_Hooks.freePathGraphs) g_Hooks.freePathGraphs(this);
  ComChannels::ForgetOwner(this);
  // Leaving the list is the last step, so the hooks called during teardown still find the instance
  // live.
  if (const u32 key = LiveKey(this)) {
    LiveInstances& live = Live();
    Keel::ScopedLock<Keel::SpinLock> hold(live.lock);
    live.set.Remove(key);
  }
}

// Only the address is used and the object behind it is not read, so a pointer to an instance that
// is already gone may be passed. Null and addresses outside the arena answer false.
bool ScrModifier::IsLive(const Modifier* instance) {
  const u32 key = LiveKey(instance);
  if (!key) return false;
  LiveInstances& live = Live();
  Keel::ScopedLock<Keel::SpinLock> hold(live.lock);
  return live.set.FindIndex(key) >= 0;
}

// The constructor sets the script type, so the index is written afterwards. RegisterScriptLibrary
// tests it, which keeps prototypes of other indices from registering the keywords. A prototype
// gets no native hook, unlike an instance from CreateInstance.
Modifier* ScrModifier::CreatePrototype(u32 index) {
  auto* prototype = new ScrModifier;
  if (prototype) prototype->typeIndex = index;
  return prototype;
}

ScriptInstanceHooks& ScrModifier::Hooks() { return g_Hooks; }

ScrModifier* ScrModifier::CreateInstance(void* owner) {
  auto* instance = new ScrModifier;
  if (!instance) return nullptr;
  // The instance owns the hook; Destroy or TearDown detaches and deletes it, whichever comes
  // first.
  instance->nativeHook = new ScrNativeHook(instance);
  instance->owner = owner;
  return instance;
}

// An existing instance changes only its owner here; its model and buffers stay as they are.
Modifier* ScrModifier::Create(void* newOwner, Modifier* existing) {
  if (existing) {
    existing->owner = newOwner;
    return existing;
  }
  return CreateInstance(newOwner);
}

ScriptModel* ScrModifier::Model() const { return ScriptRecordAt<ScriptModel>(model); }

u32 ScrModifier::TypeFlags() { return (flags & kSecondUpdate) ? 0x400000u : 1u; }

void ScrModifier::RegisterScriptLibrary() {
  if (typeIndex != kScriptType) return;
  ScriptKeyword::Register();
  ScriptKeyword::RegisterFields();
  ScriptLibraries::Register();
}

// Apply and Update test the same flag in opposite ways, so the tracks run in just one of the two
// as long as the flag does not change between them.
void ScrModifier::Apply() {
  if (!(flags & kSecondUpdate)) TrackRunner::Run(this);
}

void ScrModifier::Update() {
  if (flags & kSecondUpdate) TrackRunner::Run(this);
}

// The object's modifier slot is a whole pointer, not a 32-bit reference word that a queued
// request would fill: the instance data is read at once (on the flushing thread, where the
// object file is being read) and the instance stored; its model and tracks are queued.
bool ScrModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  // The slot is cleared before the other checks, so a refused request leaves null in it and not an
  // old pointer.
  if (!slot) return false;
  *slot = nullptr;
  if (key == 0 || !loa::GetInterface()) return false;
  // The request can live on the stack because the loader is called directly and its result is
  // stored before this returns.
  loa::RequestSlot request = {loa::RemapKey(key), Keel::ToRef32(newOwner), nullptr, &ScriptLoader::LoadInstanceData};
  *slot = ScriptLoader::LoadInstanceData(&request);
  return *slot != nullptr;
}

// ---- Building ----------------------------------------------------------------------------

void ScrModifier::BuildInstance() {
  // Whatever an earlier build left is freed first, so building again starts from nothing and does
  // not leak. This happens even when there is no model.
  FreeBuffers();
  ScriptModel* m = Model();
  if (!m) return;
  // Placement comes before any use of the entries: FindVariable results and ResetVariables work
  // with offsets into the whole buffer, not into one block.
  ScriptModel::PlaceGlobalVariables(m);
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ScriptModel::Chain(m, chain);

  // The sum is 64 bits wide so that many large blocks cannot wrap to a small size. A refused total
  // leaves the instance without buffers, tables or rule states.
  u64 total = 0;
  for (u32 i = 0; i < n; ++i) total += chain[i]->globals ? chain[i]->globals->bufferSize : 0;
  if (total > kMaxBuffer) return;
  const u32 size = static_cast<u32>(total);
  if (size > 0) {
    globalInitial = AllocBytes(size);
    globalCurrent = AllocBytes(size);
    if (!globalInitial || !globalCurrent) {
      FreeBuffers();
      return;
    }
    m_GlobalSize = size;
    // Blocks lie back to back in chain order, and a model without globals takes no room. Blocks of
    // 32 and 48 bytes with an empty model between them start at 0 and 32, for a total of 80.
    u32 at = 0;
    for (u32 i = 0; i < n; ++i) {
      const ScriptVarBlock* block = chain[i]->globals;
      if (!block) continue;
      if (block->hasInitialData && block->initialData)
        std::memcpy(globalInitial + at, block->initialData, InitialBytes(*block));
      at += block->bufferSize;
    }
    // Own values go in after the data of the models, so they override it.
    if (vars && vars->entryCount) ApplyOwnValues();
  }
  // The tables must exist before the reference loops below, which resolve into their initial
  // buffers.
  BuildTables();
  ScriptModel::Link(m);
  // References are resolved in the initial buffer only. The current buffer stays zeroed until
  // Reinit copies the resolved values across.
  for (u32 i = 0; i < n; ++i) {
    const ScriptVarBlock* block = chain[i]->globals;
    if (!block || !globalInitial) continue;
    const u32 base = block->baseOffset < 0 ? 0u : static_cast<u32>(block->baseOffset);
    if (base + block->bufferSize <= m_GlobalSize) block->ResolveReferences(globalInitial + base);
  }
  for (u32 k = 0; k < tableCount; ++k)
    if (m_Tables[k] && m_Tables[k]->vars) m_Tables[k]->vars->ResolveReferences(tables.initial[k]);
  BuildRuleStates();
  nativeInstance = nullptr;
  // The native creator comes last because it receives the instance itself, whose buffers and rule
  // states are ready by then.
  if (TrackRunner::NativeActive() && m->nativeCreator)
    nativeInstance = reinterpret_cast<NativeCreator>(m->nativeCreator)(this);
}

void ScrModifier::ApplyOwnValues() {
  const s64 ownBase = vars->baseOffset < 0 ? 0 : vars->baseOffset;
  for (u32 i = 0; i < vars->entryCount; ++i) {
    ScriptVarEntry& own = vars->entries[i];
    const ScriptVarEntry* global = ScriptModel::FindVariable(this, own.name);
    // The link to the global is recorded even when there is no value to copy; null marks an own
    // variable that the model chain does not have.
    own.global = const_cast<ScriptVarEntry*>(global);
    if (!global || !vars->initialData) continue;
    // Own offsets are relative to the own block, global ones to the whole buffer. With own base
    // 100, an entry at 108 reads from byte 8 of the own data and lands at the global's offset, say
    // 40, of the initial buffer.
    const s64 from = static_cast<s64>(own.offset) - ownBase;
    if (from < 0 || from + own.size > vars->bufferSize) continue;
    if (static_cast<u64>(global->offset) + global->size > m_GlobalSize) continue;
    CopyValue(own, reinterpret_cast<const u8*>(vars->initialData) + from, *global, globalInitial + global->offset, 0);
  }
}

void ScrModifier::BuildTables() {
  ScriptModel* m = Model();
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ScriptModel::Chain(m, chain);
  // A negative count means not counted yet. The result is kept in the model, so later instances of
  // it skip this walk.
  if (m->tableVarTableCount < 0) {
    s32 count = 0;
    for (u32 i = 0; i < n; ++i)
      for (u32 t = 0; t < chain[i]->functionTableCount; ++t) {
        const ScriptFunctionTable* table = chain[i]->FunctionTable(t);
        if (table && table->vars && table->vars->bufferSize) ++count;
      }
    m->tableVarTableCount = count;
  }
  const u32 count = static_cast<u32>(m->tableVarTableCount);
  if (count == 0) {
    tableIndexMap.Init(4, 0, false);
    return;
  }
  tables.initial = AllocArray<u8*>(count);
  tables.current = AllocArray<u8*>(count);
  m_Tables = AllocArray<ScriptFunctionTable*>(count);
  m_TableSizes = AllocArray<u32>(count);
  // Returning here leaves tableCount at 0, so nothing uses the arrays. Those that were allocated
  // keep their pointers and FreeBuffers releases them.
  if (!tables.initial || !tables.current || !m_Tables || !m_TableSizes) return;
  tableIndexMap.Init(4, count, true);
  u32 k = 0;
  // The index runs on across the whole chain, and the bound keeps it inside arrays sized from the
  // stored count.
  for (u32 i = 0; i < n && k < count; ++i)
    for (u32 t = 0; t < chain[i]->functionTableCount && k < count; ++t) {
      ScriptFunctionTable* table = chain[i]->FunctionTable(t);
      // The same test as in the count above; the two must stay alike. Tables with 24, 0 and 16
      // bytes of variables give a count of 2, and the third table gets index 1.
      if (!table || !table->vars || !table->vars->bufferSize) continue;
      const u32 bytes = table->vars->bufferSize;
      tableIndexMap.Insert(Keel::ToRef32(table), &k);
      m_Tables[k] = table;
      m_TableSizes[k] = bytes;
      tables.initial[k] = AllocBytes(bytes);
      tables.current[k] = AllocBytes(bytes);
      if (tables.initial[k] && table->vars->hasInitialData && table->vars->initialData)
        std::memcpy(tables.initial[k], table->vars->initialData, InitialBytes(*table->vars));
      ++k;
    }
  // Set last, so loops over the tables, FreeBuffers among them, see only slots that were filled
  // in.
  tableCount = k;
}

void ScrModifier::BuildRuleStates() {
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ScriptModel::Chain(Model(), chain);
  u32 rules = 0;
  u32 groups = 0;
  for (u32 i = 0; i < n; ++i)
    for (u32 s = 0; s < chain[i]->ruleSetCount; ++s)
      if (const ScriptRuleSet* set = chain[i]->RuleSet(s)) {
        rules += set->ruleCount;
        groups += set->groupCount;
      }
  // With no rules or groups the size is 0 and the result null, which the loops and counts below
  // treat like a failed allocation.
  ruleStates = AllocArray<ScriptRuleState>(rules);
  groupStates = AllocArray<ScriptGroupState>(groups);
  u32 r = 0;
  u32 g = 0;
  for (u32 i = 0; i < n; ++i)
    for (u32 s = 0; s < chain[i]->ruleSetCount; ++s) {
      ScriptRuleSet* set = chain[i]->RuleSet(s);
      if (!set) continue;
      // Numbers continue from set to set: sets of 3 and 2 rules get 0 to 2 and 3 to 4. The number
      // is also written into the rule itself, which belongs to the model, so the rule leads to its
      // state in this table.
      for (u32 k = 0; ruleStates && k < set->ruleCount; ++k, ++r) {
        ScriptRule& rule = set->rules[k];
        rule.index = r;
        ruleStates[r] = {0, &rule, 0.0f, r, nullptr, reinterpret_cast<u8*>(rule.nodes[2])};
      }
      for (u32 k = 0; groupStates && k < set->groupCount; ++k, ++g) {
        set->groups[k].stateIndex = g;
        groupStates[g] = {&set->groups[k], -1};
      }
    }
  // A count is nonzero only if its array exists, so Reinit can loop on the count without testing
  // the pointer.
  ruleStateCount = ruleStates ? rules : 0;
  groupStateCount = groupStates ? groups : 0;
}

s32 ScrModifier::TableIndex(const ScriptFunctionTable* table) const {
  if (!table || !tableCount) return -1;
  s32 index = -1;
  // The payload is the index that BuildTables or Duplicate stored under the table's reference.
  // Found or not is told by the pointer, not by the index the map hands back.
  const void* payload = tableIndexMap.Get(Keel::ToRef32(table), &index);
  if (!payload) return -1;
  u32 value;
  std::memcpy(&value, payload, 4);
  return static_cast<s32>(value);
}

// ---- Restart and variables ---------------------------------------------------------------

void ScrModifier::Reinit() {
  Modifier::Reinit();
  ScriptModel* m = Model();
  // Without a model m_Started stays false, so PostLoadFinish can still start the instance later.
  if (!m) return;
  m_Started = true;
  for (u32 n = 0; n < kSlotCount; ++n) {
    // Each slot only gets a request and the place where that track begins; with no running track,
    // the runner has to make the switch itself.
    requestedTracks[n] = m->InitialTrack(n);
    resumeNodes[n] = requestedTracks[n] ? reinterpret_cast<u8*>(requestedTracks[n]->nodes) : nullptr;
    waitTimers[n] = 0.0f;
    runningTracks[n] = nullptr;
    leavingResumeNodes[n] = nullptr;
    leavingWaitTimers[n] = 0.0f;
  }
  ResetVariables(true);
  for (u32 i = 0; i < ruleStateCount; ++i) {
    ScriptRuleState& st = ruleStates[i];
    // Only the paused bit is set again, from the rule's own flag; active, candidate and has-run
    // marks of the previous life are dropped.
    st.flags = (st.rule->flags & ScriptRule::kStartsPaused) ? ScriptRuleState::kPaused : 0u;
    st.timer = 0.0f;
    st.resume = reinterpret_cast<u8*>(st.rule->nodes[2]);
  }
  for (u32 i = 0; i < groupStateCount; ++i) groupStates[i].choice = -1;
  if (g_Hooks.deleteTasks) g_Hooks.deleteTasks(this, true);
  if (g_Hooks.freePathGraphs) g_Hooks.freePathGraphs(this);
  for (u32 i = 0; i < kGlobalCount; ++i) {
    globalInts[i] = 0;
    globalFloats[i] = 0.0f;
    globalVectors[i] = {0.0f, 0.0f, 0.0f};
  }
  // The native side boots last, after variables, tasks and global values are back at their
  // starting state.
  if (nativeHook) nativeHook->Boot(this);
}

// Compares addresses along the list and does not read the value passed in, so it also works on a
// header whose bytes are not yet meaningful. The cost grows with the number of arrays held.
bool ScrModifier::HoldsDynArray(const ScriptDynArray* value) const {
  for (const ScriptDynArray* v = dynarrays; v; v = static_cast<const ScriptDynArray*>(Keel::FromRef32(v->next)))
    if (v == value) return true;
  return false;
}

void ScrModifier::LinkDynArray(ScriptDynArray* value) {
  if (HoldsDynArray(value)) return;  // linked by an earlier reset: linking again would make a cycle
  value->next = Keel::ToRef32(dynarrays);
  dynarrays = value;
}

void ScrModifier::CopyKeepingArrays(const ScriptVarEntry& e, u8* to, const u8* from, bool emptyArrays) {
  // The instance's own array headers inside the entry: a header is never copied over, so no
  // word of a file or another instance becomes an array's data address.
  std::vector<std::pair<ScriptDynArray*, ScriptDynArray>> kept;
  ForEachArray(e, to, 0, [&](ScriptDynArray* header) {
    if (HoldsDynArray(header)) kept.emplace_back(header, *header);
  });
  // The plain copy overwrites headers nested in a structure; the pass below puts them back. For a
  // header at byte 8 of a 28-byte structure, bytes 0 to 7 take the new value and bytes 8 to 27
  // return to what was saved. An entry that is itself an array is not copied at all.
  if (e.typeId != kDynArray) std::memcpy(to, from, e.size);
  ForEachArray(e, to, 0, [&](ScriptDynArray* header) {
    bool held = false;
    for (const auto& [at, value] : kept)
      if (at == header) {
        *header = value;
        held = true;
      }
    if (!held) {
      *header = {};  // a new header is empty
      LinkDynArray(header);
    }
    // Only the count drops to 0; data and capacity stay, so the memory can be used again and
    // FreeBuffers still finds it.
    if (emptyArrays) header->count = 0;
  });
}

void ScrModifier::ResetVariables(bool all) {
  auto reset = [&](const ScriptVarBlock& block, s64 base, u8* initial, u8* current, u32 room) {
    for (u32 i = 0; i < block.entryCount; ++i) {
      const ScriptVarEntry& e = block.entries[i];
      if (!all && !(e.flags & ScriptVarEntry::kFlagReset)) continue;
      u8* to = EntryAt(base, e, current, room);
      // The source lies at the same distance into the initial buffer. Bounds were checked for the
      // current buffer, and both have the same size.
      if (to) CopyKeepingArrays(e, to, initial + (to - current), true);
    }
  };
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ScriptModel::Chain(Model(), chain);
  if (globalCurrent && globalInitial) {
    for (u32 i = 0; i < n; ++i) {
      // Global entries carry offsets into the whole buffer.
      if (chain[i]->globals) reset(*chain[i]->globals, 0, globalInitial, globalCurrent, m_GlobalSize);
    }
  }
  // Table entries are measured from the base of their own block, so that base is passed here,
  // where the globals use 0.
  for (u32 k = 0; k < tableCount; ++k)
    if (m_Tables[k] && m_Tables[k]->vars && tables.initial[k] && tables.current[k])
      reset(*m_Tables[k]->vars, BlockBase(*m_Tables[k]->vars), tables.initial[k], tables.current[k], m_TableSizes[k]);
}

// The index is unsigned, so a negative number from a caller arrives as a huge one and is ignored
// like any other from 4 up.
void ScrModifier::SetGlobalInt(u64 index, s32 value) {
  if (index < kGlobalCount) globalInts[index] = value;
}

void ScrModifier::SetGlobalFloat(u64 index, f32 value) {
  if (index < kGlobalCount) globalFloats[index] = value;
}

void ScrModifier::SetGlobalVector(u64 index, const mth::Vector3* value) {
  if (index < kGlobalCount && value) globalVectors[index] = *value;
}

// The offset is a plain number carried in a pointer parameter; it is not an address and must not
// be dereferenced.
void ScrModifier::ScriptCopyData(u32 key, void* offset, u32 length, void* source) {
  WriteGlobals(key, static_cast<u32>(reinterpret_cast<Keel::uptr>(offset)), length, source);
}

void ScrModifier::WriteGlobals(u32 key, u32 offset, u32 length, const void* source) {
  if (key != dataKey || !globalCurrent || !source) return;
  // Added in 64 bits: offset 0xFFFFFFF0 plus length 32 would wrap to 16 in 32 bits and pass the
  // test. Only the current buffer is written, so a full reset brings the initial value back.
  if (static_cast<u64>(offset) + length > m_GlobalSize) return;
  std::memcpy(globalCurrent + offset, source, length);
}

void ScrModifier::CopyGlobalsFrom(Modifier* source) {
  auto* other = source && source->IsType(kScriptType) ? dynamic_cast<ScrModifier*>(source) : nullptr;
  // Both must share the same model, because entries are copied by offset and not matched by name.
  if (!other || other == this || other->model != model || !Model() || !globalCurrent || !other->globalCurrent) return;
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ScriptModel::Chain(Model(), chain);
  const u32 room = m_GlobalSize < other->m_GlobalSize ? m_GlobalSize : other->m_GlobalSize;
  for (u32 i = 0; i < n; ++i) {
    const ScriptVarBlock* block = chain[i]->globals;
    for (u32 k = 0; block && k < block->entryCount; ++k) {
      const ScriptVarEntry& e = block->entries[k];
      // Array entries are skipped and the target keeps its own elements. Structures that contain
      // arrays go through CopyKeepingArrays, which keeps the target's headers and, with false,
      // their counts.
      if (e.typeId == kDynArray || static_cast<u64>(e.offset) + e.size > room) continue;
      CopyKeepingArrays(e, globalCurrent + e.offset, other->globalCurrent + e.offset, false);
    }
  }
}

void ScrModifier::ReplaceObjectReference(GameObject* from, GameObject* to) {
  ScriptModel* m = Model();
  // The old object must be given, but the new one may be null: reference words then take the
  // reference of null, while trigger signals are left as they are.
  if (!m || !from) return;
  const Replacer replacer{from, to, Keel::ToRef32(from), Keel::ToRef32(to)};
  ScriptModel* chain[ScriptModel::kMaxChain];
  const u32 n = ScriptModel::Chain(m, chain);
  if (globalInitial) {
    for (u32 i = 0; i < n; ++i) {
      if (chain[i]->globals) replacer.Block(*chain[i]->globals, 0, globalInitial, globalCurrent, m_GlobalSize, 0);
    }
  }
  for (u32 k = 0; k < tableCount; ++k)
    if (m_Tables[k] && m_Tables[k]->vars && tables.initial[k])
      replacer.Block(*m_Tables[k]->vars, BlockBase(*m_Tables[k]->vars), tables.initial[k], tables.current[k],
                     m_TableSizes[k], 0);
}

// ---- State changes -----------------------------------------------------------------------

void ScrModifier::SetStateCallbacks(bool on) { g_StateCallbacks = on; }
bool ScrModifier::StateCallbacks() { return g_StateCallbacks; }

void ScrModifier::OnApplyStateChanged(bool active, bool) {
  if (g_StateCallbacks) CallCallbacks(active ? kEventApplyOn : kEventApplyOff, nullptr);
}

void ScrModifier::OnRenderStateChanged(bool active) {
  // Runs whether or not the callbacks are switched on.
  SyncRender(1);
  if (g_StateCallbacks) CallCallbacks(active ? kEventRenderOn : kEventRenderOff, nullptr);
}

// ---- Duplication ---------------------------------------------------------------------------

Modifier* ScrModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<ScrModifier*>(Create(newOwner, existing ? existing : nullptr));
  // When the existing instance is this one there is nothing to copy, and going on would replace
  // its own buffers with new ones.
  if (!copy || copy == this) return copy;
  copy->model = model;
  // The copy holds its own reference on the model, matching the release in TearDown.
  if (loa::Interface* service = loa::GetInterface(); service && Model()) service->AddRef(Model());
  copy->vars = ScriptLoader::CopyVarBlock(vars);
  // The initial buffer already contains the own values and resolved references, so the bytes are
  // enough. The new current buffer stays zeroed until the copy is restarted.
  if (globalInitial && m_GlobalSize) {
    copy->globalInitial = AllocBytes(m_GlobalSize);
    copy->globalCurrent = AllocBytes(m_GlobalSize);
    if (copy->globalInitial && copy->globalCurrent) {
      std::memcpy(copy->globalInitial, globalInitial, m_GlobalSize);
      copy->m_GlobalSize = m_GlobalSize;
    } else {
      copy->FreeBuffers();
    }
  }
  if (tableCount) {
    copy->tables.initial = AllocArray<u8*>(tableCount);
    copy->tables.current = AllocArray<u8*>(tableCount);
    copy->m_Tables = AllocArray<ScriptFunctionTable*>(tableCount);
    copy->m_TableSizes = AllocArray<u32>(tableCount);
    if (copy->tables.initial && copy->tables.current && copy->m_Tables && copy->m_TableSizes) {
      copy->tableIndexMap.Init(4, tableCount, true);
      for (u32 k = 0; k < tableCount; ++k) {
        // Tables keep the index they have here, so TableIndex answers the same for the copy as for
        // the source.
        copy->tableIndexMap.Insert(Keel::ToRef32(m_Tables[k]), &k);
        copy->m_Tables[k] = m_Tables[k];
        copy->m_TableSizes[k] = m_TableSizes[k];
        copy->tables.initial[k] = AllocBytes(m_TableSizes[k]);
        copy->tables.current[k] = AllocBytes(m_TableSizes[k]);
        if (copy->tables.initial[k] && tables.initial[k])
          std::memcpy(copy->tables.initial[k], tables.initial[k], m_TableSizes[k]);
      }
      copy->tableCount = tableCount;
    }
  }
  ScriptModel* m = Model();
  if (m && TrackRunner::NativeActive() && m->nativeCreator)
    copy->nativeInstance = reinterpret_cast<NativeCreator>(m->nativeCreator)(copy);
  CopyBaseTo(copy, newOwner);
  return copy;
}

// ---- Teardown ------------------------------------------------------------------------------

void ScrModifier::FreeBuffers() {
  // The arrays' data first: their headers live in the buffers.
  for (ScriptDynArray* v = dynarrays; v;) {
    // The next link is read before anything is cleared, and clearing the data word leaves no
    // reference to freed elements in the header.
    auto* next = static_cast<ScriptDynArray*>(Keel::FromRef32(v->next));
    FreeBytes(Keel::FromRef32(v->data));
    v->data = 0;
    v->count = v->capacity = 0;
    v = next;
  }
  dynarrays = nullptr;
  // The buffers go before the arrays that hold their addresses. A nonzero count implies that both
  // arrays exist.
  for (u32 k = 0; k < tableCount; ++k) {
    FreeBytes(tables.initial[k]);
    FreeBytes(tables.current[k]);
  }
  FreeBytes(tables.initial);
  FreeBytes(tables.current);
  FreeBytes(m_Tables);
  FreeBytes(m_TableSizes);
  tables = {};
  m_Tables = nullptr;
  m_TableSizes = nullptr;
  tableCount = 0;
  FreeBytes(globalInitial);
  FreeBytes(globalCurrent);
  globalInitial = globalCurrent = nullptr;
  m_GlobalSize = 0;
  FreeBytes(ruleStates);
  FreeBytes(groupStates);
  ruleStates = nullptr;
  groupStates = nullptr;
  ruleStateCount = groupStateCount = 0;
  // The execution list is linked through the rule states just freed, so it has to be dropped with
  // them.
  executionList = nullptr;
  tableIndexMap.Free();
}

void ScrModifier::TearDown(bool unregister) {
  if (nativeHook) {
    nativeHook->Detach();
    delete nativeHook;
    nativeHook = nullptr;
  }
  ScriptLoader::ReleaseVarBlock(vars);
  vars = nullptr;
  FreeBuffers();
  if (g_Hooks.deleteTasks) g_Hooks.deleteTasks(this, false);
  if (unregister) WorldManager::Get().UnregisterCallbacksOf(this);
  // The native script library destroys its instance while its code is still resident.
  if (nativeInstance) {
    const auto* module = static_cast<const aidll::AiLibraryModule*>(aidll::AiLibraryModule::s_ClassRecord.singleton);
    aidll::AiLibraryObject* library = aidll::AiLibraryModule::Library();
    // With the module no longer resident its code cannot be called, so the pointer is then only
    // dropped.
    if (module && library && module->IsResident()) library->DestroyNativeInstance(nativeInstance);
  }
  nativeInstance = nullptr;
  // The model is cleared before it is released, so Model() already gives null for anything that
  // asks during the release.
  const u32 ref = model;
  model = 0;
  if (ScriptModel* m = ScriptRecordAt<ScriptModel>(ref)) ScriptLoader::ReleaseModel(m);
  if (g_Hooks.removeBlackboardUsers) g_Hooks.removeBlackboardUsers(this);
  m_TornDown = true;
}

void ScrModifier::Destroy(u32 flag) {
  if (nativeHook) {
    nativeHook->Detach();
    delete nativeHook;
    nativeHook = nullptr;
  }
  // The base class runs before TearDown, so the model and the variable buffers still exist during
  // its part; the native hook is already gone.
  Modifier::Destroy(flag);
  TearDown(true);
  // Without the delete bit the path graphs stay until the destructor frees them. With it, the
  // destructor finds m_TornDown set and skips a second teardown; no member may be touched after
  // the delete.
  if (flag & 1) {
    if (g_Hooks.freePathGraphs) g_Hooks.freePathGraphs(this);
    delete this;
  }
}
