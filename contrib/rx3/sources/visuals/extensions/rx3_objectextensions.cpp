// Object extension kinds 0 to 2 and the skinning instance.
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"

#include <cmath>
#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"

namespace {

// Animates the extra vector of scene objects and holds the layer ids they draw with, as extensions
// that the factory at the end makes by kind number. Settings come from a stream through Load or
// from command records through SetProperty. Refresh sets the running phase from the renderer's
// clock, then Prepare steps it by the frame's delta, writes the extra vector and invalidates the
// object's render elements. Random start values come from the table behind mth::QuickRandom, whose
// position is shared, so the order of draws matters.
constexpr f32 kObjExtTwoPi = 6.28318530717958647692f;
constexpr f32 kObjExtPi = 3.14159265358979323846f;

// The result keeps the sign of x, as trunc rounds toward zero: 1.25 gives 0.25 and -1.25 gives
// -0.25.
f32 ObjExtFrac(f32 x) { return x - std::trunc(x); }

f32 ObjExtClock() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  // Without a renderer the clock counts as 0, so a refreshed phase is just the initial phase.
  return renderer ? static_cast<f32>(renderer->GetClock()) : 0.0f;
}

// The property word of a record: its id, and where its value is (null for a short record).
u8* ObjExtRecordData(CommandRecord* record, u32* id) {
  auto* header = reinterpret_cast<RX3_Renderer::CommandHeader*>(record);
  *id = header->id;
  // An offset inside the header is refused, since a write there would change the header's own
  // fields, and the length must leave four bytes for the value. The id is stored before this
  // check, so callers test the pointer.
  if (header->dataOffset < sizeof(RX3_Renderer::CommandHeader) || header->length < header->dataOffset + 4u)
    return nullptr;
  return reinterpret_cast<u8*>(record) + header->dataOffset;
}

// T must be four bytes wide, as the copy size is fixed. memcpy avoids any demand on the alignment
// of data.
template <class T>
T ObjExtRead(const u8* data) {
  T value;
  std::memcpy(&value, data, 4);
  return value;
}

template <class T>
void ObjExtWrite(u8* data, T value) {
  std::memcpy(data, &value, 4);
}

// Stops at the first short read, with the earlier words already in out. The Load methods read into
// a local array and assign fields only after success, so a cut stream leaves the extension
// unchanged.
bool ObjExtWords(StreamReader& reader, u32* out, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (reader.ReadU32(&out[i]) != 4) return false;
  return true;
}

f32 ObjExtFloat(u32 word) {
  f32 value;
  std::memcpy(&value, &word, 4);
  return value;
}

void ObjExtSetComponent(RX3_SceneObject* object, u32 component, f32 value) {
  // Changes a copy and stores it whole, so the other two components keep their values. Any
  // component above 1 lands in z; the caller has to check the range.
  mth::Vector3 extra = object->GetInstanceExtra();
  (component == 0 ? extra.x : component == 1 ? extra.y : extra.z) = value;
  object->SetInstanceExtra(extra);
}

}  // namespace

bool RX3_ExtensionBase::Load(StreamReader& reader, const DataFileHeader&) {
  u32 words[2];
  return ObjExtWords(reader, words, 2);
}

// ---- kind 0 ----

RX3_ExtraOscillator::RX3_ExtraOscillator() : RX3_ExtensionBase(kKind), initialPhase(mth::QuickRandom::TableNext()) {}

void RX3_ExtraOscillator::Refresh() {
  // With the clock at 12.25 and an initial phase of 0.5 the phase is 0.75; at 0.75 the sum 1.25
  // wraps to 0.25.
  phase = ObjExtFrac(ObjExtClock()) + initialPhase;
  if (phase > 1.0f) phase = ObjExtFrac(phase);
}

f32 RX3_ExtraOscillator::Value() const {
  // The sine is mapped from [-1, 1] to the range and inverted: phase 0 gives the midpoint, 0.25
  // the minimum and 0.75 the maximum. With -1 and 3 these are 1, -1 and 3.
  return (1.0f - std::sin(kObjExtTwoPi * phase)) * 0.5f * (maximum - minimum) + minimum;
}

void RX3_ExtraOscillator::Prepare(RX3_SceneObject* object) {
  // The phase steps before the null test, so it keeps time even on a call without an object.
  phase += speed * FrameTimer::GetDeltaTime();
  if (phase > 1.0f) phase = ObjExtFrac(phase);
  if (!object) return;
  if (component < 3) ObjExtSetComponent(object, component, Value());
  object->InvalidateRenderElements();
}

RX3_ObjectExtension* RX3_ExtraOscillator::Clone() const {
  // The constructor draws an initial phase from the random table, which is then replaced by the
  // source's; a clone still uses up one table value.
  auto* copy = new (std::nothrow) RX3_ExtraOscillator();
  if (!copy) return nullptr;
  copy->component = component;
  copy->speed = speed;
  copy->minimum = minimum;
  copy->maximum = maximum;
  copy->initialPhase = initialPhase;
  copy->phase = 0.0f;
  return copy;
}

void RX3_ExtraOscillator::SetProperty(CommandRecord* record) {
  u32 id = 0;
  const u8* data = ObjExtRecordData(record, &id);
  if (!data) return;
  switch (id) {
    case 91: component = ObjExtRead<u32>(data); break;
    case 92: speed = ObjExtRead<f32>(data); break;
    case 93: minimum = ObjExtRead<f32>(data); break;
    case 94: maximum = ObjExtRead<f32>(data); break;
    case 95:
      initialPhase = ObjExtRead<f32>(data);
      // A new initial phase restarts the running phase at once, while the other ids leave it where
      // it is.
      Refresh();
      break;
    default: break;
  }
}

void RX3_ExtraOscillator::GetProperty(CommandRecord* record) {
  u32 id = 0;
  u8* data = ObjExtRecordData(record, &id);
  if (!data) return;
  switch (id) {
    case 91: ObjExtWrite(data, component); break;
    case 92: ObjExtWrite(data, speed); break;
    case 93: ObjExtWrite(data, minimum); break;
    case 94: ObjExtWrite(data, maximum); break;
    case 95: ObjExtWrite(data, initialPhase); break;
    default: break;
  }
}

bool RX3_ExtraOscillator::Load(StreamReader& reader, const DataFileHeader&) {
  u32 words[8];
  // The first three words are read only to get past them. The running phase is not in the stream
  // and stays as it is until Refresh or Prepare.
  if (!ObjExtWords(reader, words, 8)) return false;
  component = words[3];
  speed = ObjExtFloat(words[4]);
  minimum = ObjExtFloat(words[5]);
  maximum = ObjExtFloat(words[6]);
  initialPhase = ObjExtFloat(words[7]);
  return true;
}

// ---- kind 1 ----

void RX3_ExtraBlinker::Refresh() {
  // The phase is drawn before the speed; swapping the two would give both different values from
  // the same table position.
  initialPhase = mth::QuickRandom::TableNext();
  speed = mth::QuickRandom::TableNext() * 0.5f + 0.75f;
  phase = ObjExtFrac(ObjExtClock()) + initialPhase;
  // A start past 1 counts as one wrap already done, so it begins with z: 0.25 from the clock plus
  // 0.9 gives phase 0.15 and state 0.
  if (phase > 1.0f) {
    state = 0;
    phase = ObjExtFrac(phase);
  } else {
    state = 1;
  }
}

void RX3_ExtraBlinker::Prepare(RX3_SceneObject* object) {
  phase += speed * FrameTimer::GetDeltaTime();
  if (phase > 1.0f) {
    phase = ObjExtFrac(phase);
    state = state ? 0u : 1u;
  }
  if (!object) return;
  // The half-sine is 0 at phase 0 and at 1, so the change between y and z at a wrap happens near
  // zero and shows no jump.
  const f32 v = std::sin(kObjExtPi * phase);
  mth::Vector3 extra = object->GetInstanceExtra();
  extra.y = state ? v : 0.0f;
  extra.z = state ? 0.0f : v;
  object->SetInstanceExtra(extra);
  object->InvalidateRenderElements();
}

RX3_ObjectExtension* RX3_ExtraBlinker::Clone() const {
  auto* copy = new (std::nothrow) RX3_ExtraBlinker();
  if (!copy) return nullptr;
  // Phase and state keep their defaults, so the copy starts at phase 0 on z whatever the source is
  // showing.
  copy->speed = speed;
  copy->initialPhase = initialPhase;
  return copy;
}

void RX3_ExtraBlinker::SetProperty(CommandRecord* record) {
  u32 id = 0;
  const u8* data = ObjExtRecordData(record, &id);
  if (!data) return;
  if (id == 92) {
    speed = ObjExtRead<f32>(data);
  } else if (id == 95) {
    initialPhase = ObjExtRead<f32>(data);
    Refresh();
  }
}

void RX3_ExtraBlinker::GetProperty(CommandRecord* record) {
  u32 id = 0;
  u8* data = ObjExtRecordData(record, &id);
  if (!data) return;
  if (id == 92) ObjExtWrite(data, speed);
  else if (id == 95) ObjExtWrite(data, initialPhase);
}

bool RX3_ExtraBlinker::Load(StreamReader& reader, const DataFileHeader&) {
  u32 words[5];
  if (!ObjExtWords(reader, words, 5)) return false;
  speed = ObjExtFloat(words[3]);
  initialPhase = ObjExtFloat(words[4]);
  return true;
}

// ---- kind 2 ----

RX3_ObjectExtension* RX3_VertexColorLayerPair::Clone() const {
  auto* copy = new (std::nothrow) RX3_VertexColorLayerPair();
  if (!copy) return nullptr;
  copy->firstLayer = firstLayer;
  copy->secondLayer = secondLayer;
  return copy;
}

void RX3_VertexColorLayerPair::SetProperty(CommandRecord* record) {
  u32 id = 0;
  const u8* data = ObjExtRecordData(record, &id);
  if (!data) return;
  if (id == 96) firstLayer = ObjExtRead<s32>(data);
  else if (id == 97) secondLayer = ObjExtRead<s32>(data);
}

void RX3_VertexColorLayerPair::GetProperty(CommandRecord* record) {
  u32 id = 0;
  u8* data = ObjExtRecordData(record, &id);
  if (!data) return;
  if (id == 96) ObjExtWrite(data, firstLayer);
  else if (id == 97) ObjExtWrite(data, secondLayer);
}

bool RX3_VertexColorLayerPair::Load(StreamReader& reader, const DataFileHeader&) {
  u32 words[5];
  if (!ObjExtWords(reader, words, 5)) return false;
  // The cast turns the stored word 0xFFFFFFFF into -1, the default stream.
  firstLayer = static_cast<s32>(words[3]);
  secondLayer = static_cast<s32>(words[4]);
  return true;
}

// The caller owns the result. Null means either an unknown kind or a failed allocation.
RX3_ObjectExtension* RX3_CreateObjectExtension(u32 kind) {
  switch (kind) {
    case RX3_ExtraOscillator::kKind: return new (std::nothrow) RX3_ExtraOscillator();
    case RX3_ExtraBlinker::kKind: return new (std::nothrow) RX3_ExtraBlinker();
    case RX3_VertexColorLayerPair::kKind: return new (std::nothrow) RX3_VertexColorLayerPair();
    default: return nullptr;
  }
}
