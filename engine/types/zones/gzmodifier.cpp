/*
 * Places a zone in the renderer's global-zone record, either from a modifier on an object or
 * straight from a script call, and defines a second, small modifier that carries one loaded word.
 * Loading creates an instance, fills it from its data file and destroys it again when the read
 * fails. Reinit sets the flicker state, and Apply advances it and writes the zone in world space.
 * Modifiers and script writers compete for the same record, so the first to take it in a frame
 * decides which zone is kept.
 */
#include "engine/types/zones/gzmodifier.h"

#include <algorithm>

#include "contrib/rx3/sources/core/rx3_globalzone.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kGzSkippedVersion = 6;  // files of this version carry 12 bytes more
constexpr u32 kGzSkippedBytes = 12;

// A mask of 0 selects every zone.
u32 GzMask(s64 mask) { return mask == 0 ? 0xFFFFFFFFu : static_cast<u32>(mask); }

// The type is tested before the unchecked cast, so a script call on null or on another kind of
// modifier does nothing.
GzModifier* GzOf(Modifier* modifier) {
  return modifier && modifier->IsType(GzModifier::kType) ? static_cast<GzModifier*>(modifier) : nullptr;
}

void GZ_OffsetPosSet(Modifier* modifier, const mth::Vector3* offset) {
  if (GzModifier* zone = GzOf(modifier); zone && offset) zone->mt_OffsetPos = *offset;
}

// The script writers ignore the index: the renderer holds one zone a frame.
GlobalZoneRecord* GzTakeRecord() { return RX3_GlobalZones::Written().Take(); }

// Reads the fields in file order, which is not version order: mt_OffsetPos needs version 5 but
// lies before the flicker fields of version 4. A version 4 file therefore goes from zoneIndex
// straight to zoneFlags. Fields that a file lacks keep their earlier values; strength, target and
// timer are not read at all.
bool GzReadFields(worldfile::Cursor& in, u32 v, GzModifier& zone) {
  zone.kind = in.U32();
  zone.radius = in.F32();
  zone.halfLength = in.F32();
  zone.mask = in.U32();
  if (v > 1) {
    zone.mat_Rect[0] = in.Vec3("po_New->mat_Rect[0]");
    zone.mat_Rect[1] = in.Vec3("po_New->mat_Rect[1]");
    zone.mat_Rect[2] = in.Vec3("po_New->mat_Rect[2]");
    zone.mat_Rect[3] = in.Vec3("po_New->mat_Rect[3]");
  }
  if (v > 2) zone.zoneIndex = in.U32();
  if (v > 4) zone.mt_OffsetPos = in.Vec3("po_New->mt_OffsetPos");
  if (v > 3) {
    zone.zoneFlags = in.U32();
    zone.mode = in.U32();
    zone.speed = in.F32();
    zone.minAmplitude = in.F32();
    zone.maxAmplitude = in.F32();
    zone.minPeriod = in.F32();
    zone.maxPeriod = in.F32();
  }
  if (v == kGzSkippedVersion) in.Skip(kGzSkippedBytes);
  // One check covers all the reads. On false the zone may be partly filled, and the loader
  // destroys it.
  return in.Ok();
}

}  // namespace

// The position is tested before the record is taken, so a call with a null position does not use
// up the frame's record.
void GZ_AddGSphere(s64, const mth::Vector3* position, f32 radius, s64 mask) {
  GlobalZoneRecord* record = position ? GzTakeRecord() : nullptr;
  if (!record) return;
  record->kind = GlobalZoneRecord::kSphere;
  record->radius = radius;
  record->mask = GzMask(mask);
  record->position = *position;
  record->flags = 0;
  record->mode = 0;
  record->strength = 0.0f;
}

void GZ_AddGCapsule(s64, const mth::Vector3* position, const mth::Vector3* axis, f32 halfLength, f32 radius,
                    s64 mask) {
  GlobalZoneRecord* record = position && axis ? GzTakeRecord() : nullptr;
  if (!record) return;
  record->kind = GlobalZoneRecord::kCapsule;
  record->radius = radius;
  record->halfLength = halfLength;
  record->mask = GzMask(mask);
  record->position = *position;
  // Only the direction of the axis counts; the extent comes from halfLength.
  record->axis = mth::Normalize(*axis);
  record->flags = 0;
  record->mode = 0;
  record->strength = 0.0f;
}

// --- Global zone -----------------------------------------------------------------------------

GzModifier::GzModifier() { typeIndex = kType; }

Modifier* GzModifier::CreatePrototype(u32) { return new GzModifier; }

// A given instance is reused and must already be a GzModifier, since the cast is unchecked. Only
// its owner changes here.
Modifier* GzModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<GzModifier*>(existing);
  if (!instance) instance = new GzModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* GzModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<GzModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // The countdown is the copy's own and is not taken from the source. A new copy has timer 0, so
  // its first flicker step draws a fresh target.
  const f32 keptTimer = copy->timer;
  copy->kind = kind;
  copy->radius = radius;
  copy->halfLength = halfLength;
  copy->mask = mask;
  copy->zoneIndex = zoneIndex;
  std::copy(std::begin(mat_Rect), std::end(mat_Rect), copy->mat_Rect);
  copy->zoneFlags = zoneFlags;
  copy->mode = mode;
  copy->strength = strength;
  copy->minAmplitude = minAmplitude;
  copy->maxAmplitude = maxAmplitude;
  copy->minPeriod = minPeriod;
  copy->maxPeriod = maxPeriod;
  copy->timer = keptTimer;
  copy->speed = speed;
  copy->target = target;
  copy->mt_OffsetPos = mt_OffsetPos;
  return copy;
}

// Goes on only when Release reports that no use is left. With flag 0 the contents are torn down
// but the object itself is not deleted.
void GzModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void GzModifier::RegisterScriptLibrary() { RegisterGzLibrary(); }

void GzModifier::Reinit() {
  timer = 0.0f;
  // Strength starts on its target, and the spent timer makes the first flicker step draw another.
  // Without kFlagFlicker, Apply keeps writing this strength unchanged. With amplitudes -0.1 and
  // 0.1, a table value of 0.75 gives -0.1 + 0.2 * 0.75 = 0.05.
  target = strength = minAmplitude + (maxAmplitude - minAmplitude) * mth::QuickRandom::TableNext();
}

void GzModifier::Flicker(f32 dt) {
  timer -= dt;
  if (timer <= 0.0f) {
    target = minAmplitude + (maxAmplitude - minAmplitude) * mth::QuickRandom::TableNext();
    timer = minPeriod + (maxPeriod - minPeriod) * mth::QuickRandom::TableNext();
  }
  // The share is limited to 1 so that a long frame cannot carry strength past the target. With
  // speed 1 and dt 0.02, a strength of 0 heading for 0.1 becomes 0.002; with speed 4 and dt 0.5
  // the product 2 is cut to 1 and strength lands on the target.
  const f32 k = std::clamp(speed * dt, 0.0f, 1.0f);
  strength += (target - strength) * k;
}

void GzModifier::Apply() {
  zoneIndex = 0;
  RX3_GlobalZones& zones = RX3_GlobalZones::Written();
  // Returning before the flicker step means that a zone which finds the record taken also stands
  // still: its timer and strength do not advance in that frame.
  if (zones.Count() != 0) return;
  if (zoneFlags & kFlagFlicker) Flicker(FrameTimer::GetDeltaTime());
  GameObject* object = OwnerObject();
  // Without an owner object the identity is used, so local values count as world values.
  const ObjectTransform& placement = object ? *object->GetWorldTransform() : mth::IdentityTransform;
  GlobalZoneRecord* record = zones.Take();
  if (!record) return;
  switch (kind) {
    case GlobalZoneRecord::kSphere:
    case GlobalZoneRecord::kCapsule:
      record->kind = kind;
      record->radius = radius;
      if (kind == GlobalZoneRecord::kCapsule) record->halfLength = halfLength;
      record->axis = mth::Normalize(placement.rotation.GetRow(2));
      break;
    case GlobalZoneRecord::kRectangle:
      record->kind = kind;
      for (u32 i = 0; i < 4; ++i) placement.TransformPoint(record->corners[i], mat_Rect[i]);
      break;
    // A box uses only mat_Rect[0], as extents along the three local axes. Each corner slot gets
    // the world point at the end of one axis: extents (1, 2, 3) on an unrotated, unscaled object
    // at (10, 0, 0) give (11, 0, 0), (10, 2, 0) and (10, 0, 3).
    case GlobalZoneRecord::kBox:
      record->kind = kind;
      placement.TransformPoint(record->corners[0], {mat_Rect[0].x, 0.0f, 0.0f});
      placement.TransformPoint(record->corners[1], {0.0f, mat_Rect[0].y, 0.0f});
      placement.TransformPoint(record->corners[2], {0.0f, 0.0f, mat_Rect[0].z});
      break;
    default:
      break;
  }
  record->mask = mask;
  placement.TransformPoint(record->position, mt_OffsetPos);
  record->flags = zoneFlags;
  record->mode = mode;
  record->strength = strength;
}

bool GzModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadGzObject) != nullptr;
}

void* LoadGzObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // Create is a member function, so a prototype on the stack serves to call it; the null second
  // argument makes it allocate the instance that is returned.
  GzModifier prototype;
  auto* zone = static_cast<GzModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!zone) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!zone->OpenDataFileInItsOrder(slot->key, reader, header)) {
    zone->Destroy(1);
    return nullptr;
  }
  // The limit given to the cursor is the end of the payload, counted from where the header lies.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const bool read = GzReadFields(in, zone->dataVersion, *zone);
  Modifier::CloseDataFile(reader);
  if (!read) {
    zone->Destroy(1);
    return nullptr;
  }
  return zone;
}

void RegisterGzLibrary() {
  ScriptRegisterFunction<&GZ_AddGSphere>(200, GzModifier::kType, "GZ_AddGSphere");
  ScriptRegisterFunction<&GZ_AddGCapsule>(201, GzModifier::kType, "GZ_AddGCapsule");
  // This function takes the modifier as its first parameter, hence the target-instance adapter;
  // the two writers above take plain values only.
  ScriptRegisterFunction<&GZ_OffsetPosSet, kScriptAdapterTargetInstance>(202, GzModifier::kType, "GZ_OffsetPosSet");
}

// --- Global gizmo ----------------------------------------------------------------------------

GgModifier::GgModifier() { typeIndex = kType; }

Modifier* GgModifier::CreatePrototype(u32) { return new GgModifier; }

Modifier* GgModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<GgModifier*>(existing);
  if (!instance) instance = new GgModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  // Clears a reused instance as well; Duplicate and the loader set the word afterwards.
  instance->word = 0xFFFFFFFFu;
  return instance;
}

Modifier* GgModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<GgModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  copy->word = word;
  return copy;
}

void GgModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  if (flag) delete this;
}

bool GgModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadGgObject) != nullptr;
}

void* LoadGgObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  GgModifier prototype;
  auto* gizmo = static_cast<GgModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!gizmo) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!gizmo->OpenDataFileInItsOrder(slot->key, reader, header)) {
    gizmo->Destroy(1);
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 word = in.U32();
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    gizmo->Destroy(1);
    return nullptr;
  }
  // Stored only once the read has succeeded.
  gizmo->word = word;
  return gizmo;
}
