// The morph modifier: blend-shape targets, the per-object weight record and the CPU
// deformation that adds the weighted deltas.
#include <cstring>
#include <new>

#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Comes to 292 bytes: 4 + 64 + 4 * 56. CreateFromStream skips that many for each legacy block
// announced by a record below version 2.
constexpr u32 kMorphLegacyBlockBytes = 4 + 64 + 4 * (24 + 24 + 4 + 4);

// Gives 0 without a stream or with the position at or past the end, so the unsigned subtraction
// cannot wrap. The 64-bit result lets callers compare it with products that would overflow 32
// bits.
u64 MorphLeft(StreamReader& reader) {
  DataStream* stream = reader.Stream();
  if (!stream) return 0;
  const u32 size = stream->GetSize(), at = stream->Tell();
  return at < size ? size - at : 0;
}

// The length test comes first: once bytes is known to fit in what is left, the cast to 32 bits
// loses nothing.
bool MorphSkip(StreamReader& reader, u64 bytes) {
  return bytes <= MorphLeft(reader) && reader.Skip(static_cast<u32>(bytes)) == bytes;
}

bool MorphU32(StreamReader& reader, u32* out) { return MorphLeft(reader) >= 4 && reader.ReadU32(out) == 4; }

// Reads the float as a 32-bit word, so it goes through the same reader call as the integers, and
// then moves the bits over unconverted.
bool MorphF32(StreamReader& reader, f32* out) {
  u32 word = 0;
  if (!MorphU32(reader, &word)) return false;
  std::memcpy(out, &word, 4);
  return true;
}

// Clears the pointers and the count as well, so a second call on the same target finds nothing to
// free.
void MorphFreeTarget(RX3_MorphTarget& target) {
  if (target.indices) mem::AllocatorFree(target.indices);
  if (target.deltas) mem::AllocatorFree(target.deltas);
  target.indices = nullptr;
  target.deltas = nullptr;
  target.entryCount = 0;
}

// Arrays for count entries; false when memory runs out.
bool MorphAllocateEntries(RX3_MorphTarget& target, u32 count) {
  // The count stays 0 until both arrays exist, so a target never claims entries it has no memory
  // for.
  target.entryCount = 0;
  if (!count) return true;
  target.indices = static_cast<u32*>(mem::AllocatorAlloc(count * 4u, 16));
  target.deltas = static_cast<mth::Vector3*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(mth::Vector3)), 16));
  if (!target.indices || !target.deltas) {
    MorphFreeTarget(target);
    return false;
  }
  target.entryCount = count;
  return true;
}

// Null means either no targets wanted or no memory, so callers must look at count to tell the two
// apart. The trailing parentheses value-initialise the elements, which lets targets that were not
// read yet be freed.
RX3_MorphTarget* MorphNewTargets(u32 count) {
  if (!count) return nullptr;
  return new (std::nothrow) RX3_MorphTarget[count]();
}

// Reads one target in the layout of the given version. On failure the target may be half filled;
// CreateFromStream then deletes the modifier, which frees what was allocated.
bool MorphReadTarget(StreamReader& reader, u32 version, RX3_MorphTarget& target) {
  if (version >= 3 && !MorphSkip(reader, 4)) return false;
  // Version 0 stores no kind, so its targets remain plain lists of point deltas.
  target.kind = 0;
  if (version >= 1 && !MorphU32(reader, &target.kind)) return false;
  // Any other kind is a combination: six target indices, six weights and 64 skipped bytes, with no
  // entries of its own.
  if (target.kind != 0) {
    for (u32& t : target.targets)
      if (!MorphU32(reader, &t)) return false;
    for (f32& w : target.weights)
      if (!MorphF32(reader, &w)) return false;
    return MorphSkip(reader, 64);
  }
  u32 count = 0;
  if (!MorphU32(reader, &count) || !MorphSkip(reader, 64)) return false;
  // An entry takes 16 bytes, 4 for the index and 12 for the delta. Testing this before allocating
  // rejects counts the stream cannot hold and keeps count below 2^28, so the 32-bit sizes in
  // MorphAllocateEntries do not wrap.
  if (count * 16ull > MorphLeft(reader) || !MorphAllocateEntries(target, count)) return false;
  for (u32 i = 0; i < count; ++i)
    if (!MorphU32(reader, &target.indices[i])) return false;
  for (u32 i = 0; i < count; ++i)
    if (!MorphF32(reader, &target.deltas[i].x) || !MorphF32(reader, &target.deltas[i].y) ||
        !MorphF32(reader, &target.deltas[i].z))
      return false;
  return true;
}

}  // namespace

// ---- the weight record ----

RX3_MorphWeights::RX3_MorphWeights() : RX3_ObjectExtension(kKind) { Reset(); }

// An index of -1 marks a free entry, which PerObject passes over. The stamp and word are left as
// they are.
void RX3_MorphWeights::Reset() {
  for (u32 i = 0; i < kEntries; ++i) {
    indices[i] = -1;
    weights[i] = 0.0f;
  }
  globalWeight = 1.0f;
}

RX3_ObjectExtension* RX3_MorphWeights::Clone() const {
  auto* copy = new (std::nothrow) RX3_MorphWeights();
  if (!copy) return nullptr;
  std::memcpy(copy->indices, indices, sizeof(indices));
  std::memcpy(copy->weights, weights, sizeof(weights));
  copy->word = word;
  copy->globalWeight = globalWeight;
  copy->stamp = stamp;
  return copy;
}

bool RX3_MorphWeights::Load(StreamReader& reader, const DataFileHeader&) {
  u32 words[2];
  return MorphU32(reader, &words[0]) && MorphU32(reader, &words[1]);
}

// Finds the object's record or adds a new one, which then belongs to the object. A new record
// takes the modifier's stamp, so PerObject does not check its entries on first use. Null means no
// object, no memory or a refused extension.
RX3_MorphWeights* RX3_GetMorphWeights(RX3_SceneObject* object, const RX3_MorphModifier* modifier) {
  if (!object) return nullptr;
  if (RX3_ObjectExtension* found = object->FindExtension(RX3_MorphWeights::kKind))
    return static_cast<RX3_MorphWeights*>(found);
  auto* record = new (std::nothrow) RX3_MorphWeights();
  if (!record) return nullptr;
  record->stamp = modifier ? modifier->stamp : 0;
  // Counted before the add, because a refused record is already freed and can't be asked itself.
  const u32 before = object->GetExtensionCount();
  object->AddExtension(record);
  // An extension the object cannot take is freed by it.
  return object->GetExtensionCount() > before ? record : nullptr;
}

// ---- the modifier ----

RX3_MorphModifier::~RX3_MorphModifier() { FreeTargets(); }

// The entry arrays come from the engine allocator and must go first; deleting the list would lose
// the pointers to them.
void RX3_MorphModifier::FreeTargets() {
  for (u32 i = 0; i < targetCount; ++i) MorphFreeTarget(targets[i]);
  delete[] targets;
  targets = nullptr;
  targetCount = 0;
}

// Takes ownership of the list, which must come from new[] because FreeTargets uses delete[]. The
// active list is emptied since its indices refer to the former targets.
void RX3_MorphModifier::SetTargets(RX3_MorphTarget* list, u32 count, u32 points) {
  FreeTargets();
  targets = list;
  targetCount = list ? count : 0;
  pointCount = points;
  activeCount = 0;
}

RX3_MorphModifier* RX3_MorphModifier::CreateFromStream(StreamReader& reader) {
  u32 version = 0, fileFlags = 0, points = 0, count = 0, legacy = 0;
  if (!MorphU32(reader, &version) || !MorphU32(reader, &fileFlags) || !MorphU32(reader, &points) ||
      !MorphU32(reader, &count))
    return nullptr;
  if (version < 2 && !MorphU32(reader, &legacy)) return nullptr;
  // Every target takes at least its kind and entry count.
  if (count * 8ull > MorphLeft(reader)) return nullptr;
  auto* morph = new (std::nothrow) RX3_MorphModifier();
  if (!morph) return nullptr;
  RX3_MorphTarget* list = MorphNewTargets(count);
  // Handed over before the targets are read, so that deleting the modifier on a failed read also
  // frees the targets read so far.
  morph->SetTargets(list, count, points);
  morph->flags = fileFlags;
  bool ok = !count || list;
  for (u32 i = 0; ok && i < count; ++i) ok = MorphReadTarget(reader, version, list[i]);
  // The legacy blocks follow the targets and are only stepped over, leaving the stream at the end
  // of the record. Two blocks make 584 bytes.
  if (ok && legacy) ok = legacy * static_cast<u64>(kMorphLegacyBlockBytes) <= MorphLeft(reader) &&
                         MorphSkip(reader, legacy * static_cast<u64>(kMorphLegacyBlockBytes));
  if (!ok) {
    delete morph;
    return nullptr;
  }
  return morph;
}

RX3_MorphModifier* RX3_MorphModifier::Clone() const {
  auto* copy = new (std::nothrow) RX3_MorphModifier();
  if (!copy) return nullptr;
  copy->owner = owner;
  copy->flags = flags;
  RX3_MorphTarget* list = MorphNewTargets(targetCount);
  copy->SetTargets(list, targetCount, pointCount);
  if (targetCount && !list) {
    copy->targetCount = 0;
    delete copy;
    return nullptr;
  }
  for (u32 i = 0; i < targetCount; ++i) {
    const RX3_MorphTarget& from = targets[i];
    RX3_MorphTarget& to = list[i];
    to.kind = from.kind;
    std::memcpy(to.targets, from.targets, sizeof(to.targets));
    std::memcpy(to.weights, from.weights, sizeof(to.weights));
    // On failure the targets not reached yet are still empty, so deleting the copy frees just what
    // it received.
    if (!MorphAllocateEntries(to, from.entryCount)) {
      delete copy;
      return nullptr;
    }
    if (from.entryCount) {
      std::memcpy(to.indices, from.indices, from.entryCount * 4u);
      std::memcpy(to.deltas, from.deltas, from.entryCount * sizeof(mth::Vector3));
    }
  }
  return copy;
}

// Brings the targets in line with the owner's point count. When points were removed, entries
// naming them are dropped and entry order may change; when points were added, only pointCount
// moves.
void RX3_MorphModifier::Update() {
  if (!owner) return;
  const u32 n = owner->GetPointCount();
  if (n == pointCount) return;
  if (n < pointCount)
    for (u32 t = 0; t < targetCount; ++t) {
      RX3_MorphTarget& target = targets[t];
      if (target.kind != 0) continue;
      // With indices 0, 3, 1, 2 and n = 2, the 3 is replaced by 2, which is dropped in turn and
      // replaced by 1, leaving 0, 1. The position therefore advances only past an entry that
      // stays.
      for (u32 e = 0; e < target.entryCount;) {
        if (target.indices[e] < n) {
          ++e;
          continue;
        }
        // The last entry takes the removed one's place and is looked at next.
        const u32 last = --target.entryCount;
        target.indices[e] = target.indices[last];
        target.deltas[e] = target.deltas[last];
      }
    }
  pointCount = n;
}

void RX3_MorphModifier::ObjectChanged(RX3_SceneObject* object) {
  if (RX3_ObjectExtension* found = object ? object->FindExtension(RX3_MorphWeights::kKind) : nullptr)
    static_cast<RX3_MorphWeights*>(found)->Reset();
}

// Works in three steps: check the object's record against the present targets, collect the
// weighted targets in the active list, then add their deltas to the workspace output.
void RX3_MorphModifier::PerObject(RX3_SceneObject* object, RX3_DeformWorkspace& workspace) {
  if (!IsActiveFor(object)) return;
  RX3_MorphWeights* record = RX3_GetMorphWeights(object, this);
  if (!record) return;
  // A differing stamp means the indices were not checked against this state of the modifier.
  // Entries outside the target list are cleared and the others keep their weights.
  if (record->stamp != stamp) {
    for (u32 e = 0; e < RX3_MorphWeights::kEntries; ++e)
      if (record->indices[e] < 0 || static_cast<u32>(record->indices[e]) >= targetCount) {
        record->indices[e] = -1;
        record->weights[e] = 0.0f;
      }
    record->stamp = stamp;
  }
  activeCount = 0;
  // The limit is tested here too, because one combination can add up to six targets after the
  // outer loop's own test.
  auto add = [this](u32 target, f32 weight) {
    if (activeCount < kMaxActive) active[activeCount++] = {static_cast<s32>(target), weight};
  };
  if (record->globalWeight > kThreshold)
    for (u32 e = 0; e < RX3_MorphWeights::kEntries && activeCount < kMaxActive; ++e) {
      const s32 index = record->indices[e];
      if (index < 0 || static_cast<u32>(index) >= targetCount) continue;
      const f32 w = record->weights[e] * record->globalWeight;
      // Written as a negated comparison so that a NaN weight is dropped as well.
      if (!(w > kThreshold)) continue;
      const RX3_MorphTarget& target = targets[index];
      if (target.kind == 0) {
        add(static_cast<u32>(index), w);
        continue;
      }
      // A combination is expanded one level, and the product is not held against the threshold
      // again: a stored 0.5 at w = 0.004 adds its target at 0.002.
      for (u32 p = 0; p < 6; ++p)
        if (target.targets[p] < targetCount && target.weights[p] > kThreshold) add(target.targets[p], target.weights[p] * w);
    }
  if (!activeCount || !workspace.output) return;
  for (u32 a = 0; a < activeCount; ++a) {
    const RX3_MorphTarget& target = targets[active[a].target];
    // A combination that names another combination puts it on the list, but it has no deltas to
    // add.
    if (target.kind != 0) continue;
    const f32 w = active[a].weight;
    for (u32 j = 0; j < target.entryCount; ++j) {
      // Points the owner does not have are never written.
      const u32 point = target.indices[j];
      if (point >= workspace.pointCount || point >= pointCount) continue;
      workspace.output[point] = workspace.output[point] + target.deltas[j] * w;
    }
  }
}
