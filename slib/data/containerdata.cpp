#include "slib/data/containerdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/math/tables.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/recordfields.h"

namespace SLib {

namespace {

bool ReadByte(StreamReader& reader, u8* value) { return reader.Read(value, 1) == 1; }

}  // namespace

// ---- Container lists.

SoundData* ContainerData::Child(u32 index) const {
  return index < childSlots && children ? static_cast<SoundData*>(Keel::FromRef32(children[index])) : nullptr;
}

void ContainerData::FreeArrays() {
  delete[] children;
  delete[] weights;
  delete[] playedMarks;
  delete[] switchValues;
  children = nullptr;
  childSlots = 0;
  weights = nullptr;
  playedMarks = nullptr;
  switchValues = nullptr;
}

void ContainerData::Unload() {
  for (u32 i = 0; i < childCount; ++i)
    if (SoundData* child = Child(i))
      if (EngineBase* engine = GetEngine()) engine->ReleaseResource(child);
  FreeArrays();
  childCount = 0;
  SoundData::Unload();
}

u32 ContainerData::RequestData() {
  if (flags & kRequested) return 0;
  u32 any = 0;
  for (u32 i = 0; i < childCount; ++i)
    if (SoundData* child = Child(i)) any |= child->RequestData();
  flags |= kRequested;
  return any;
}

void ContainerData::Resolve() {
  if (flags & kResolved) return;
  flags &= kOwnFlags;
  if (const SoundData* first = Child(0)) flags |= first->flags & kChildFlags;
  flags |= kResolved;
}

s32 ContainerData::GetPriority() {
  s32 highest = 0;
  for (u32 i = 0; i < childCount; ++i)
    if (SoundData* child = Child(i)) {
      const s32 priority = child->GetPriority();
      if (priority > highest) highest = priority;
    }
  return highest;
}

WaveData* ContainerData::GetFirstWave() {
  for (u32 i = 0; i < childCount; ++i)
    if (SoundData* child = Child(i))
      if (WaveData* wave = child->GetFirstWave()) return wave;
  return nullptr;
}

bool ContainerData::ReadRandomMode(StreamReader& reader, u32 version) {
  // A weight a child is stored next: a count the bytes left can't hold is refused before
  // tables of its size are made.
  if (childCount > reader.BytesLeft() / 2) {
    NoteRefusalReason("the child count %u runs past the %u bytes left for its weights", childCount, reader.BytesLeft());
    return false;
  }
  delete[] weights;
  weights = new (std::nothrow) u16[childCount ? childCount : 1]();
  if (!weights) return false;
  for (u32 i = 0; i < childCount; ++i)
    if (reader.ReadU16(&weights[i]) != 2) return false;
  // The entries are running sums: one below the entry before gives its child a negative weight,
  // which the draw cannot give out (its last entry would not be the total).
  for (u32 i = 1; i < childCount; ++i)
    if (weights[i] < weights[i - 1]) {
      NoteRefusalReason("the running weight of child %u falls from %u to %u", i, weights[i - 1], weights[i]);
      return false;
    }
  repeatRule = 0;
  if (version >= 3 && !ReadByte(reader, &repeatRule)) return false;
  lastChoice = -1;
  delete[] playedMarks;
  playedMarks = nullptr;
  if (repeatRule == kShuffle) {
    playedMarks = new (std::nothrow) u16[childCount ? childCount : 1]();
    if (!playedMarks) return false;
  }
  return true;
}

bool ContainerData::ReadSwitchMode(StreamReader& reader, u32 version) {
  if (reader.ReadU16(&switchVariableId) != 2) return false;
  if (version >= 6 && reader.ReadU32(&followFlag) != 4) return false;
  EngineBase* engine = GetEngine();
  const auto* variables = engine ? static_cast<const SoundVariablesData*>(engine->GetSoundVariablesData()) : nullptr;
  const SoundVariableDef* variable = variables ? variables->Find(switchVariableId) : nullptr;
  // Without its variable a switch list has no values to choose by: it is refused.
  if (!variable) {
    NoteRefusalReason("its switch variable %u is not in the sound variables file", switchVariableId);
    return false;
  }
  // A value byte a child is stored next, checked before the table is made.
  if (childCount > reader.BytesLeft()) {
    NoteRefusalReason("the child count %u runs past the %u bytes left for its switch values", childCount,
                      reader.BytesLeft());
    return false;
  }
  delete[] switchValues;
  switchValues = new (std::nothrow) u8[childCount ? childCount : 1];
  if (!switchValues) return false;
  for (u32 i = 0; i < childCount; ++i) switchValues[i] = i < variable->valueCount ? variable->values[i] : kNoSwitchValue;
  for (u32 i = 0; i < childCount; ++i)
    if (!ReadByte(reader, &switchValues[i])) return false;
  return true;
}

void ContainerData::RequestChildren(DataFileHeader& file) {
  EngineBase* engine = GetEngine();
  const bool marked = engine && (engine->GetStateWord() & EngineBase::kStateMarkedCreation);
  const ResourceRefArray& refs = file.Refs();
  // Slot i belongs to reference i: references beyond the child count have no slot.
  for (u32 i = 0; i < refs.Count() && i < childSlots; ++i) {
    const ResourceRef& ref = refs[i];
    if ((ref.state & kRefNoChild) || ref.key == 0) continue;
    u32 key = ref.key;
    if (marked) RequestSoundResourceMarked(&key, &children[i], ref.object);
    else RequestSoundResource(&key, &children[i], ref.object);
  }
}

u32 ContainerData::Read(StreamReader& reader, DataFileHeader& file) {
  u32 version = 0;
  if (reader.ReadU32(&version) != 4 || version > kNewestVersion) {
    if (version > kNewestVersion) NoteRefusalReason("its version %u is newer than %u", version, kNewestVersion);
    return 0;
  }
  u32 count = 0;
  if (reader.ReadU32(&count) != 4) return 0;
  FreeArrays();
  childCount = count;
  if (version >= 1) {
    u16 stored = 0;
    if (reader.ReadU16(&stored) != 2) return 0;
    flags = static_cast<u16>((flags & ~kStoredFlags) | (stored & kStoredFlags));
  }
  playMode = kModeAll;
  if (version >= 2 && reader.ReadU32(&playMode) != 4) return 0;
  if (playMode == kModeRandom) {
    if (!ReadRandomMode(reader, version)) return 0;
  }
  if (playMode == kModeSwitch) {
    if (!ReadSwitchMode(reader, version)) return 0;
  } else {
    switchVariableId = kNoVariable;
  }
  if (version < 6) flags |= kConverted;
  // Every kind of sound file has the sound-data tag (a cluster definition, a category file, ...):
  // a record that names no play mode there is, or does not end where the file's payload ends,
  // is a file of another kind, not a container list.
  if (playMode > kModeSequence) {
    NoteRefusalReason("its play mode %u is none a container list has", playMode);
    return 0;
  }
  const u64 end = u64(file.Position()) + DataFileHeader::kSize + file.PayloadSize();
  if (!reader.Stream() || reader.Stream()->Tell() != end) {
    NoteRefusalReason("its record does not end where its %u-byte payload does: it is no container list",
                      file.PayloadSize());
    return 0;
  }
  // Children past the reference table stay empty: the child array holds only the entries the
  // file can name, so that a stored count alone never sizes it.
  childSlots = std::min(childCount, file.Refs().Count());
  if (childSlots) {
    children = new (std::nothrow) u32[childSlots]();
    if (!children) {
      childSlots = 0;
      return 0;
    }
    RequestChildren(file);
  }
  return 1;
}

u16 ContainerData::Weight(u32 index) const {
  if (!weights || index >= childCount) return 0;
  return static_cast<u16>(weights[index] - (index ? weights[index - 1] : 0));
}

void ContainerData::SetWeight(u32 index, u16 weight) {
  if (!weights || index >= childCount) return;
  u16 running = index ? weights[index - 1] : 0;
  u16 next = Weight(index);
  for (u32 i = index; i < childCount; ++i) {
    const u16 own = i == index ? weight : next;
    if (i + 1 < childCount) next = Weight(i + 1);
    running = static_cast<u16>(running + own);
    weights[i] = running;
  }
}

s32 ContainerData::Draw(bool withinTotal) const {
  const u16 total = TotalWeight();
  if (!childCount || playMode != kModeRandom || total == 0) return 0;
  const f32 x = mth::QuickRandom::TableNext();
  f32 b = std::round((static_cast<f32>(total) + 1.0f) * x);
  if (withinTotal) b = std::clamp(b, 1.0f, static_cast<f32>(total));
  for (u32 i = 0; i < childCount; ++i)
    if (static_cast<f32>(weights[i]) >= b) return static_cast<s32>(i);
  return 0;
}

s32 ContainerData::ChooseRandom() {
  if (repeatRule == kNoImmediateRepeat) {
    // With at most one child that can be drawn the repeat is accepted: drawing until the
    // answer differs would never end.
    // The draws are bounded all the same: past the bound the next drawable child after the
    // last choice is taken.
    u32 drawable = 0;
    for (u32 i = 0; i < childCount; ++i) drawable += Weight(i) != 0;
    s32 answer = Draw();
    if (drawable > 1 && answer == lastChoice) {
      for (u32 draws = 1; draws < kMaxRepeatDraws && answer == lastChoice; ++draws) answer = Draw();
      for (u32 step = 1; step < childCount && answer == lastChoice; ++step) {
        const u32 next = (static_cast<u32>(lastChoice) + step) % childCount;
        if (Weight(next) != 0) answer = static_cast<s32>(next);
      }
    }
    lastChoice = answer;
    return answer;
  }
  if (repeatRule == kShuffle) {
    if (!childCount || !playedMarks) return -1;
    // Played children are drawn with weight 0; their weights come back after the draw.
    u16 own[256];
    u16* saved = childCount <= 256 ? own : new (std::nothrow) u16[childCount];
    if (!saved) return -1;
    for (u32 i = 0; i < childCount; ++i) saved[i] = Weight(i);
    for (u32 i = 0; i < childCount; ++i)
      if (playedMarks[i]) SetWeight(i, 0);
    // The draw stays within the children left: a draw of 0 or past the total would answer the
    // first child, played or not, and break the cycle.
    s32 answer = Draw(true);
    const u16 remaining = TotalWeight();
    for (u32 i = 0; i < childCount; ++i)
      if (playedMarks[i]) SetWeight(i, saved[i]);
    if (saved != own) delete[] saved;
    if (remaining == 0) {
      std::memset(playedMarks, 0, childCount * sizeof(u16));
      answer = Draw();
      if (answer == lastChoice) {
        answer = Draw();
        if (answer == lastChoice) answer = static_cast<s32>((static_cast<u32>(answer) + 1) % childCount);
      }
    }
    if (answer >= 0) playedMarks[answer] = 1;
    lastChoice = answer;
    return answer;
  }
  return Draw();
}

// ---- Sound variables.

bool SoundVariableDef::Read(StreamReader& reader) {
  FieldReader in(reader);
  const u32 version = in.Word("u_Version");
  if (!in.Ok() || version > kNewestVersion) return false;
  in.U16(&id, "u_Id");
  in.U32(&scope, "u_Scope");
  if (!in.Ok() || !ReadByte(reader, &valueCount)) return false;
  in.Skip(kNameBytes + 4);
  delete[] values;
  values = new (std::nothrow) u8[valueCount ? valueCount : 1];
  if (!values) return false;
  for (u32 i = 0; i < valueCount && in.Ok(); ++i) {
    if (!ReadByte(reader, &values[i])) return false;
    in.Skip(kNameBytes);
  }
  if (version == 2) in.Skip(4);
  return in.Ok();
}

s32 SoundVariableDef::ValueIndex(u8 value) const { return FindVariantIndex(values, valueCount, value); }

void SoundVariablesData::Free() {
  for (u32 i = 0; variables && i < count; ++i) delete variables[i];
  delete[] variables;
  variables = nullptr;
  count = 0;
}

void SoundVariablesData::Unload() {
  Free();
  SoundData::Unload();
}

u32 SoundVariablesData::Read(StreamReader& reader, DataFileHeader&) {
  FieldReader in(reader);
  const u32 version = in.Word("u_Version");
  if (!in.Ok() || version > kNewestVersion) return 0;
  Free();
  u16 stored = 0;
  in.U16(&stored, "u_Count");
  if (!in.Ok()) return 0;
  variables = new (std::nothrow) SoundVariableDef*[stored ? stored : 1]();
  if (!variables) return 0;
  for (u32 i = 0; i < stored; ++i) {
    variables[i] = new (std::nothrow) SoundVariableDef();
    count = static_cast<u16>(i + 1);
    if (!variables[i] || !variables[i]->Read(reader)) {
      Free();
      return 0;
    }
  }
  in.Skip(4);
  if (!in.Ok()) {
    Free();
    return 0;
  }
  return 1;
}

const SoundVariableDef* SoundVariablesData::Find(u16 id) const {
  for (u32 i = 0; variables && i < count; ++i)
    if (variables[i] && variables[i]->id == id) return variables[i];
  return nullptr;
}

}  // namespace SLib
