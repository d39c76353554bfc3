/*
 * Reads blocks of timed keys and turns each step of playback time into signal instances that are
 * entered, running or ended. The tracker compares keys with the step and remembers the open
 * instances; the set owns the instances, grouped by block. An ended instance leaves the tracker's
 * map at once but stays in the set until Cleanup, so its final state can still be read. A tracker
 * writes to its open instances when it stops, so it must stop before the set's Clear deletes them.
 */
#include "engine/anim/signals.h"

#include <cstring>
#include <new>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/worldfilecursor.h"

namespace {

f32 SignalBitsToFloat(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// An instance's fields kept in the running record's spare words.
s32& InstanceHandle(SignalInstance* instance) { return instance->spare[0]; }
void SetInstanceContext(SignalInstance* instance, const SignalContext& context, f32 to) {
  instance->currentTime = to;
  instance->startMarker = context.weight;
  instance->spare[1] = context.invokingAction;
  InstanceHandle(instance) = context.animationHandle;
}

}  // namespace

f32 SignalKey::Start() const { return SignalBitsToFloat(firstWord); }
f32 SignalKey::Length() const { return SignalBitsToFloat(secondWord); }

bool SignalKey::Read(StreamReader& reader, const DataFileHeader& header) { return Load(reader, {header.Version()}); }

bool EventKeyList::Load(StreamReader& reader, const DataFileHeader& header) {
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u16 tag = in.U16();
  // Data without the tag counts as version 0; the two tag bytes are consumed either way.
  version = tag == kVersionTag ? in.U32() : 0;
  const u32 count = in.U32();
  if (!in.Ok()) return false;
  if (count == 0) return true;
  if (!in.Fits(count, kLeastBlockBytes)) return false;
  Free();
  if (!blocks.Resize(count)) return false;
  // All blocks get a null key pointer first, so that Free after a failure halfway is harmless for
  // the blocks not yet reached.
  for (u32 b = 0; b < count; ++b) blocks[b] = {0, 0, nullptr};
  for (u32 b = 0; b < count; ++b) {
    EventKeyBlock& block = blocks[b];
    block.id = in.U32();
    const u32 keys = in.U32();
    if (!in.Ok() || !in.Fits(keys, kLeastKeyBytes)) break;
    if (keys) {
      block.keys = new (std::nothrow) SignalKey[keys];
      if (!block.keys) break;
      block.keyCount = keys;
    }
    for (u32 k = 0; k < keys; ++k) {
      // The key reads from the underlying reader, so the cursor has to check afterwards that the
      // payload's end was not passed. Fail is needed because the break leaves only the inner loop;
      // the test after it then stops the outer one.
      if (!block.keys[k].Read(in.Reader(), header) || !in.Check()) {
        in.Fail();
        break;
      }
    }
    if (!in.Ok()) break;
    // Success is returned only once the last block is complete. Every break ends at the Free
    // below, so no partly read list remains.
    if (b + 1 == count) return true;
  }
  Free();
  return false;
}

const EventKeyBlock* EventKeyList::FindBlock(u32 blockId) const {
  for (u32 i = 0; i < blocks.Count(); ++i)
    if (blocks[i].id == blockId) return &blocks[i];
  return nullptr;
}

void EventKeyList::Free() {
  for (u32 i = 0; i < blocks.Count(); ++i) delete[] blocks[i].keys;
  blocks.Free();
}

SignalInstance* SignalSet::AddInstance(u32 blockId, const SignalKey& key, u32 keyIndex, GameObject* owner) {
  Entry* entry = FindEntry(blockId);
  if (!entry) {
    // The list is allocated separately, so its address holds when the entries array grows. If
    // creating the instance fails below, the empty list stays until Cleanup drops it.
    auto* instances = new (std::nothrow) PointerArray;
    if (!instances) return nullptr;
    if (!entries.Append({blockId, instances})) {
      delete instances;
      return nullptr;
    }
    entry = &entries[entries.Count() - 1];
  }
  auto* instance = new (std::nothrow) SignalInstance(key, keyIndex);
  if (!instance) return nullptr;
  // These are neutral values; the tracker replaces them with those of its context right after the
  // call.
  instance->flags = 0;
  instance->startMarker = 1.0f;
  instance->spare[1] = 0xFFFF;
  InstanceHandle(instance) = -1;
  instance->owner = owner;
  if (RunningEventActions::Add(*entry->instances, instance)) return instance;
  delete instance;
  return nullptr;
}

SignalSet::Entry* SignalSet::FindEntry(u32 blockId) const {
  for (u32 i = 0; i < entries.Count(); ++i)
    if (entries[i].blockId == blockId) return &entries[i];
  return nullptr;
}

void SignalSet::Cleanup() {
  // Ended instances carry the running records' finished bit.
  static_assert(signalstate::kEnded == RunningEventAction::kFinished, "an ended signal is a finished record");
  for (u32 i = 0; i < entries.Count(); ++i) RunningEventActions::Purge(*entries[i].instances);
  for (u32 i = 0; i < entries.Count();) {
    if (entries[i].instances->Count()) {
      ++i;
      continue;
    }
    delete entries[i].instances;
    // The last entry fills the gap, so i stays put to examine it next: A, B, C with A empty
    // becomes C, B. Entry order is not kept, and entry pointers obtained earlier no longer hold.
    entries[i] = entries[entries.Count() - 1];
    entries.RemoveN(entries.Count() - 1, 1);
  }
}

void SignalSet::Clear() {
  for (u32 i = 0; i < entries.Count(); ++i) {
    PointerArray* instances = entries[i].instances;
    for (u32 j = 0; j < instances->Count(); ++j) delete static_cast<SignalInstance*>((*instances)[j]);
    delete instances;
  }
  entries.Free();
}

SignalTracker* SignalSet::CreateTracker(GameObject* owner) { return new (std::nothrow) SignalTracker(this, owner); }

SignalTracker::~SignalTracker() { StopAll(); }

Keel::MapBase::Node* SignalTracker::FindNode(u32 blockId, u32 keyIndex) const {
  const s32 key = static_cast<s32>(blockId);
  // The map can hold several open instances under one block id, so the walk starts at the first
  // and compares key indices until the id changes.
  for (Keel::MapBase::Node* node = m_Open.LowerBound(key); node != m_Open.End() && node->key == key;
       node = m_Open.Next(node)) {
    if (Keel::Map<SignalInstance*>::Value(node)->value == keyIndex) return node;
  }
  return nullptr;
}

SignalInstance* SignalTracker::FindOpen(u32 blockId, u32 keyIndex) const {
  Keel::MapBase::Node* node = FindNode(blockId, keyIndex);
  return node ? Keel::Map<SignalInstance*>::Value(node) : nullptr;
}

void SignalTracker::Advance(u32 blockId, const EventKeyBlock& keys, const SignalContext& context, f32 from, f32 to) {
  for (u32 i = 0; i < keys.keyCount; ++i) {
    const SignalKey& key = keys.keys[i];
    const f32 start = key.Start();
    const f32 end = start + key.Length();
    // The key must overlap the step. One from 1.0 to 1.5 opens in the step 0.9 to 1.1; a step
    // starting at exactly 1.5 skips it, as the step before has already ended it.
    if (!(start <= to && end > from)) continue;
    if (Keel::MapBase::Node* node = FindNode(blockId, i)) {
      SignalInstance* instance = Keel::Map<SignalInstance*>::Value(node);
      SetInstanceContext(instance, context, to);
      // The small tolerance ends a key when rounding leaves the step just short of its end. The
      // handle is reset after SetInstanceContext, which would otherwise overwrite the -1.
      if (to + 0.0000001f >= end) {
        InstanceHandle(instance) = -1;
        instance->flags = signalstate::kEnded;
        m_Open.Erase(node);
      } else {
        // Clearing the flags removes the entered bit, so it lasts for one step only.
        instance->flags = 0;
      }
      continue;
    }
    u32 state = signalstate::kEntered;
    // A key lying wholly inside the step is entered and ended together: 1.0 to 1.05 in the step
    // 0.9 to 1.2. It never goes into the map.
    if (to >= end) state |= signalstate::kEnded;
    SignalInstance* instance = m_Set ? m_Set->AddInstance(blockId, key, i, m_Owner) : nullptr;
    // Nothing was recorded, so the next step that overlaps this key tries again.
    if (!instance) continue;
    instance->flags = state;
    SetInstanceContext(instance, context, to);
    if (state & signalstate::kEnded) {
      InstanceHandle(instance) = -1;
    } else if (m_Open.Insert(static_cast<s32>(blockId), instance) == m_Open.End()) {
      // Without memory for the map the instance cannot be followed: it ends at once.
      instance->flags |= signalstate::kEnded;
      InstanceHandle(instance) = -1;
    }
  }
}

void SignalTracker::StopAll() {
  for (Keel::MapBase::Node* node = m_Open.Begin(); node != m_Open.End(); node = m_Open.Next(node)) {
    SignalInstance* instance = Keel::Map<SignalInstance*>::Value(node);
    // The instances are only marked here; deleting them is left to the set. A key still
    // overlapping a later Advance is entered afresh.
    instance->flags = signalstate::kEnded | signalstate::kStopped;
    InstanceHandle(instance) = -1;
  }
  m_Open.Clear();
}
