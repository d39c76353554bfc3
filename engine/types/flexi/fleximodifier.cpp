// The flexible-object modifier: kinds, nodes and their per-node arrays, parameters, the
// life cycle and duplication. The steps are in flexisteps.cpp, the loader in flexiload.cpp.
#include "engine/types/flexi/fleximodifier.h"

#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

namespace {

// Elements are only zeroed, with no constructor run, so T has to be a plain type for which
// all-zero bytes are a valid value.
template <class T>
T* FlexiAllocZeroed(u32 count) {
  auto* block = static_cast<T*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(T)), 16));
  if (block) std::memset(static_cast<void*>(block), 0, count * sizeof(T));
  return block;
}

void FlexiFree(void* block) {
  if (block) mem::AllocatorFree(block);
}

// A copy of the first min(oldCount, newCount) elements of source in a new zeroed array of
// newCount elements; null for newCount 0 or when memory ran out (failed set then).
template <class T>
T* FlexiResized(const T* source, u32 oldCount, u32 newCount, bool& failed) {
  // An empty array is null without failed being set, so callers must test failed, not the pointer.
  // The flag is only ever set here, never cleared, which lets a caller make several calls and test
  // once.
  if (newCount == 0) return nullptr;
  T* block = FlexiAllocZeroed<T>(newCount);
  if (!block) {
    failed = true;
    return nullptr;
  }
  const u32 kept = oldCount < newCount ? oldCount : newCount;
  if (source && kept) std::memcpy(static_cast<void*>(block), source, kept * sizeof(T));
  return block;
}

// FlexiResized for entries: those past the old count take the fill value.
template <class T>
T* FlexiResizedEntries(const T* source, u32 oldCount, u32 newCount, const T& fill, bool& failed) {
  T* block = FlexiResized(source, oldCount, newCount, failed);
  // Growing from 2 to 5 fills entries 2, 3 and 4. Shrinking fills none, and a null block ends the
  // loop at once.
  for (u32 i = oldCount; block && i < newCount; ++i) block[i] = fill;
  return block;
}

// The entry array of a blend or lag record resized to count; false (record unchanged) when
// memory ran out.
template <class Data, class Entry>
bool FlexiSetEntries(Data& data, u32 count, const Entry& fill) {
  bool failed = false;
  Entry* entries = FlexiResizedEntries(data.entries, data.entryCount, count, fill, failed);
  if (failed) return false;
  // The old array goes only after the new one exists, which is what keeps the record intact on
  // failure.
  FlexiFree(data.entries);
  data.entries = entries;
  data.entryCount = count;
  return true;
}

// The record's values with an entry array of its own; false when memory ran out.
template <class Data>
bool FlexiCopyEntries(Data& to, const Data& from) {
  bool failed = false;
  auto* entries = FlexiResized(from.entries, from.entryCount, from.entryCount, failed);
  if (failed) return false;
  // This assignment overwrites the target's entries pointer without freeing it, so the target must
  // come in with no entries. Duplicate ensures that by setting zero nodes before SetKind.
  to = from;
  to.entries = entries;
  return true;
}

// Mask 0x7 is position, rotation and scale together (0x1 + 0x2 + 0x4), each at full weight.
constexpr FlexiBlendEntry kFlexiBlendDefault = {0x7, 1.0f, 1.0f, 1.0f};
// No flags, so no limit bit is set; reference -1 is the owner, the six limits are 0 and the four
// rates 1.
constexpr FlexiLagEntry kFlexiLagDefault = {0, -1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// The snake's float parameters by their numbers 1 to 9.
f32 FlexiSnakeData::* const kFlexiSnakeParams[9] = {
    &FlexiSnakeData::posRate,      &FlexiSnakeData::axisRate,    &FlexiSnakeData::lengthRate,
    &FlexiSnakeData::posRateStep,  &FlexiSnakeData::axisRateStep, &FlexiSnakeData::lengthScale,
    &FlexiSnakeData::bendFirst,    &FlexiSnakeData::bendSecond,   &FlexiSnakeData::bendGrowth};

template <class T>
T* FlexiNewRecord(const T& value) {
  T* record = FlexiAllocZeroed<T>(1);
  if (record) *record = value;
  return record;
}

}  // namespace

// Meaningful only after PostLoadResolve, since until then a loaded node holds a key that would be
// taken for a reference.
GameObject* FlexiNode::Object() const {
  auto* o = static_cast<GameObject*>(Keel::FromRef32(object));
  // A placeholder shell for a key without its object has no placement: no object.
  return o && !o->IsEmptyShell() ? o : nullptr;
}

FlexiModifier::FlexiModifier() {
  typeIndex = kType;
  // The result is not looked at. If memory runs out, m_Data stays null and each kind accessor
  // answers null, which the other methods test for.
  SetKind(kSnake);
}

// After Destroy has run, the pointers are already null and nothing is freed twice.
FlexiModifier::~FlexiModifier() {
  FreeData();
  FlexiFree(m_Nodes);
  m_Nodes = nullptr;
  m_NodeCount = 0;
}

Modifier* FlexiModifier::CreatePrototype(u32) { return new FlexiModifier; }

// The accessors pick the record's type by m_Kind, so this must run while m_Kind still names the
// kind m_Data was made for. Snap and aim records own no arrays.
void FlexiModifier::FreeData() {
  if (!m_Data) return;
  if (FlexiSnakeData* snake = Snake()) FlexiFree(snake->restLengths);
  if (FlexiRopeData* rope = Rope()) {
    FlexiFree(rope->corrections);
    FlexiFree(rope->velocities);
    FlexiFree(rope->previousPositions);
    FlexiFree(rope->transforms);
  }
  if (FlexiBlendData* blend = Blend()) FlexiFree(blend->entries);
  if (FlexiLagData* lag = Lag()) FlexiFree(lag->entries);
  FlexiFree(m_Data);
  m_Data = nullptr;
}

bool FlexiModifier::SetKind(u32 kind) {
  void* record = nullptr;
  switch (kind) {
    case kSnake: {
      FlexiSnakeData snake = {};
      snake.lengthScale = 1.0f;
      snake.freeOrient = {0.0f, 0.0f, 1.0f};
      record = FlexiNewRecord(snake);
      break;
    }
    case kRope: {
      FlexiRopeData rope = {};
      rope.iterations = 10;
      rope.freeOrient = {0.0f, 0.0f, 1.0f};
      record = FlexiNewRecord(rope);
      break;
    }
    case kBlend:
      record = FlexiNewRecord(FlexiBlendData{});
      break;
    case kSnap:
      record = FlexiNewRecord(FlexiSnapData{});
      break;
    case kAim:
      record = FlexiNewRecord(FlexiAimData{});
      break;
    case kLag:
      record = FlexiNewRecord(FlexiLagData{});
      break;
    default:
      return false;
  }
  // Up to here the modifier is untouched, so an unknown kind or a failed allocation leaves the old
  // kind working.
  if (!record) return false;
  // The old record must go before m_Kind changes, or FreeData would read it as the new kind.
  FreeData();
  m_Kind = kind;
  m_Data = record;
  // The new record's per-node arrays follow the nodes.
  const u32 count = m_NodeCount;
  // The nodes are set aside and the count zeroed, so SetNodeCount builds all arrays from nothing
  // and doesn't free the old nodes. Their contents are copied back afterwards. If the sizing
  // fails, the new kind stays in place with no nodes.
  m_NodeCount = 0;
  FlexiNode* nodes = m_Nodes;
  m_Nodes = nullptr;
  const bool sized = SetNodeCount(count);
  if (sized && count) {
    std::memcpy(static_cast<void*>(m_Nodes), nodes, count * sizeof(FlexiNode));
  }
  FlexiFree(nodes);
  return sized;
}

// Works in two phases: all new arrays are allocated and filled first, then swapped in for the old
// ones. Nodes are reallocated even for an unchanged count, so pointers taken from Nodes() are
// stale after a successful call.
bool FlexiModifier::SetNodeCount(u32 count) {
  const u32 old = m_NodeCount;
  bool failed = false;
  FlexiNode* nodes = FlexiResized(m_Nodes, old, count, failed);
  f32* restLengths = nullptr;
  mth::Vector3 *corrections = nullptr, *velocities = nullptr, *previous = nullptr;
  ObjectTransform* transforms = nullptr;
  FlexiBlendEntry* blendEntries = nullptr;
  FlexiLagEntry* lagEntries = nullptr;
  FlexiSnakeData* snake = Snake();
  FlexiRopeData* rope = Rope();
  FlexiBlendData* blend = Blend();
  FlexiLagData* lag = Lag();
  // At most one of the four records is non-null, so only the current kind's arrays are handled.
  if (snake) restLengths = FlexiResized(snake->restLengths, old, count, failed);
  if (rope) {
    corrections = FlexiResized(rope->corrections, old, count, failed);
    velocities = FlexiResized(rope->velocities, old, count, failed);
    previous = FlexiResized(rope->previousPositions, old, count, failed);
    transforms = FlexiResized(rope->transforms, old, count, failed);
  }
  // Entries keep their values up to the old count; every later one takes the defaults.
  const bool blendResized = blend && blend->entryCount != count;
  // Entries are compared with their own count, not the old node count, because SetEntryCount can
  // make the two differ.
  const bool lagResized = lag && lag->entryCount != count;
  if (blendResized)
    blendEntries = FlexiResizedEntries(blend->entries, blend->entryCount, count, kFlexiBlendDefault, failed);
  if (lagResized) lagEntries = FlexiResizedEntries(lag->entries, lag->entryCount, count, kFlexiLagDefault, failed);
  // One failed allocation undoes the whole call. Blocks that were never made are null, which
  // FlexiFree accepts.
  if (failed) {
    for (void* block : {static_cast<void*>(nodes), static_cast<void*>(restLengths), static_cast<void*>(corrections),
                        static_cast<void*>(velocities), static_cast<void*>(previous), static_cast<void*>(transforms),
                        static_cast<void*>(blendEntries), static_cast<void*>(lagEntries)})
      FlexiFree(block);
    return false;
  }
  FlexiFree(m_Nodes);
  m_Nodes = nodes;
  m_NodeCount = count;
  if (snake) {
    FlexiFree(snake->restLengths);
    snake->restLengths = restLengths;
  }
  if (rope) {
    FlexiFree(rope->corrections);
    FlexiFree(rope->velocities);
    FlexiFree(rope->previousPositions);
    FlexiFree(rope->transforms);
    rope->corrections = corrections;
    rope->velocities = velocities;
    rope->previousPositions = previous;
    rope->transforms = transforms;
  }
  if (blendResized) {
    FlexiFree(blend->entries);
    blend->entries = blendEntries;
    blend->entryCount = count;
  }
  if (lagResized) {
    FlexiFree(lag->entries);
    lag->entries = lagEntries;
    lag->entryCount = count;
  }
  // The stored state no longer fits the nodes, so the next step has to run the kind's reset first.
  m_Reset = false;
  return true;
}

// The nodes are not touched, so entry and node counts may differ until the next SetNodeCount evens
// them out.
bool FlexiModifier::SetEntryCount(u32 count) {
  if (FlexiBlendData* blend = Blend()) return FlexiSetEntries(*blend, count, kFlexiBlendDefault);
  if (FlexiLagData* lag = Lag()) return FlexiSetEntries(*lag, count, kFlexiLagDefault);
  return false;
}

void FlexiModifier::SetNodeObject(u32 node, GameObject* object) {
  // An index past the last node is ignored.
  if (node < m_NodeCount) m_Nodes[node].object = Keel::ToRef32(object);
}

// --- Operations ------------------------------------------------------------------------------

Modifier* FlexiModifier::Create(void* newOwner, Modifier* existing) {
  // The cast is unchecked: an existing modifier passed in must already be a FlexiModifier.
  auto* instance = static_cast<FlexiModifier*>(existing);
  if (!instance) instance = new FlexiModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* FlexiModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<FlexiModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // A reused modifier may still hold nodes. Dropping them first means SetKind has none to carry
  // over and gives the copy empty arrays.
  copy->SetNodeCount(0);
  // From here on, running out of memory gives back an incomplete copy rather than null.
  if (!m_Data || !copy->SetKind(m_Kind)) return copy;
  // The record's values; its per-node arrays are the copy's own (rest lengths and rope state
  // zeroed until the copy's next reset), the entries copied.
  switch (m_Kind) {
    case kSnake: {
      FlexiSnakeData* to = copy->Snake();
      *to = *Snake();
      // The assignment has just copied the source's pointer. Left in place, SetNodeCount would
      // free the source's array; with null it allocates a new one for the copy.
      to->restLengths = nullptr;
      break;
    }
    case kRope: {
      FlexiRopeData* to = copy->Rope();
      *to = *Rope();
      // As with the snake, the rope's four arrays must not be shared with the source.
      to->corrections = to->velocities = to->previousPositions = nullptr;
      to->transforms = nullptr;
      break;
    }
    case kBlend:
      if (!FlexiCopyEntries(*copy->Blend(), *Blend())) return copy;
      break;
    case kLag:
      if (!FlexiCopyEntries(*copy->Lag(), *Lag())) return copy;
      break;
    case kSnap:
      *copy->Snap() = *Snap();
      break;
    // Only kAim is left for this branch.
    default:
      *copy->Aim() = *Aim();
      break;
  }
  // Sizing has to follow the record copy, as it works on the pointers just cleared. The nodes then
  // take over transforms and object references, so the copy moves the same objects as the source
  // until they are replaced. SetNodeCount leaves the copy marked as not reset.
  if (copy->SetNodeCount(m_NodeCount) && m_NodeCount)
    std::memcpy(static_cast<void*>(copy->m_Nodes), m_Nodes, m_NodeCount * sizeof(FlexiNode));
  return copy;
}

void FlexiModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  // Beyond this point the modifier is on its last use, or there is no loading service to ask.
  Modifier::Destroy(flag);
  FreeData();
  FlexiFree(m_Nodes);
  m_Nodes = nullptr;
  m_NodeCount = 0;
  // With flag 0 the object itself stays, without data or nodes; its pointers are null, so a later
  // destructor call finds nothing to free.
  if (flag) delete this;
}

void FlexiModifier::Reinit() {
  Modifier::Reinit();
  ResetKind();
}

void FlexiModifier::ResetKind() {
  // Set for all kinds, including blend, snap and aim, which have nothing to reset but still have
  // to count as reset.
  m_Reset = true;
  switch (m_Kind) {
    case kSnake:
      ResetSnake();
      break;
    case kRope:
      ResetRope();
      break;
    case kLag:
      ResetLag();
      break;
    default:
      break;
  }
}

void FlexiModifier::Update() { Step(FrameTimer::GetDeltaTime()); }

void FlexiModifier::PostLoadResolve() {
  // Each key is replaced in place, in the same field that Object() reads as a reference
  // afterwards.
  for (u32 i = 0; i < m_NodeCount; ++i) GameObject::ResolveReference(&m_Nodes[i].object, "Flexi node");
}

// Compares stored references, so it finds nodes only once PostLoadResolve has replaced their keys.
// One object may sit in several nodes, hence no stop at the first match.
void FlexiModifier::OnHierarchyChanged(GameObject* replaced, GameObject* replacement) {
  if (!replaced) return;
  const u32 from = Keel::ToRef32(replaced);
  const u32 to = Keel::ToRef32(replacement);
  for (u32 i = 0; i < m_NodeCount; ++i)
    if (m_Nodes[i].object == from) m_Nodes[i].object = to;
}

bool FlexiModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  // The last argument is not used, and the loader is handed over directly instead of being queued.
  return LoadInPlace(newOwner, key, slot, &LoadFlexiObject) != nullptr;
}

// --- Parameters: whole 64-bit codes, so a code with high bits set matches nothing ---------------

void FlexiModifier::SetIntProperty(u64 code, s64 value, u32) {
  // Only the low byte is kept, so 258 is stored as 2. Other kinds and codes are ignored.
  if (FlexiSnakeData* snake = Snake(); snake && code == kParamAxis) snake->axis = static_cast<u8>(value & 0xFF);
}

void FlexiModifier::SetFloatProperty(u64 code, f32 value) {
  // Codes start at 1 and the table at 0: code 7 picks index 6, bendFirst. The range test guards
  // the table, so code 0 must stay excluded.
  if (FlexiSnakeData* snake = Snake(); snake && code >= 1 && code <= 9) snake->*kFlexiSnakeParams[code - 1] = value;
}

void FlexiModifier::SetVectorProperty(u64 code, const mth::Vector3* value) {
  if (FlexiLagData* lag = Lag(); lag && value && code == kParamDrift) lag->drift = *value;
}

s64 FlexiModifier::GetIntProperty(u64 code) {
  FlexiSnakeData* snake = Snake();
  // An answer of 0 can mean the X axis as well as a wrong kind or code.
  return snake && code == kParamAxis ? snake->axis : 0;
}

f32 FlexiModifier::GetFloatProperty(u64 code) {
  FlexiSnakeData* snake = Snake();
  // Uses the same table and range as SetFloatProperty, so a value set by code reads back from the
  // same field; anything else gives 0.
  return snake && code >= 1 && code <= 9 ? snake->*kFlexiSnakeParams[code - 1] : 0.0f;
}

const mth::Vector3* FlexiModifier::GetVectorProperty(u64 code) {
  FlexiLagData* lag = Lag();
  // Points into the lag record itself, so it holds only until SetKind, Destroy or the destructor
  // frees that record.
  return lag && code == kParamDrift ? &lag->drift : nullptr;
}
