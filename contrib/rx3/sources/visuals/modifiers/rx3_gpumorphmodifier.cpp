// The GPU morph modifier: the deltas towards two target shapes packed into the owner's
// per-point morph words, with the scale the shaders multiply them back by.
#include <bit>
#include <cmath>
#include <new>

#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_renderelement.h"
#include "keel/memory/ref32.h"

namespace {

// Reads one word only if four whole bytes remain, so a truncated record makes the read fail. The
// position is compared with the size first, so that the subtraction only runs on a position inside
// the stream.
bool GpuMorphU32(StreamReader& reader, u32* out) {
  DataStream* stream = reader.Stream();
  if (!stream || stream->Tell() > stream->GetSize() || stream->GetSize() - stream->Tell() < 4) return false;
  return reader.ReadU32(out) == 4;
}

RX3_Visual* GpuMorphVisual(u32 reference) { return static_cast<RX3_Visual*>(Keel::FromRef32(reference)); }

RX3_geometric* GpuMorphGeometric(u32 reference) {
  RX3_Visual* visual = GpuMorphVisual(reference);
  return visual ? visual->GetGeometric(0) : nullptr;
}

// The slot is zeroed first, so a null key or an absent loader leaves a reference that reads as no
// target. The loader gets the slot's own address, so the modifier holding it has to stay where it
// is.
void GpuMorphRequest(u32 key, u32* slot) {
  *slot = 0;
  if (key == NullResourceKey) return;
  if (loa::Interface* loader = loa::GetInterface()) loader->Request(key, slot, &RX3_LoadVisualSlot, NullResourceKey, 1);
}

// The delta of point j of the shape from the owner's point; a shape without point j adds
// nothing there.
mth::Vector3 GpuMorphDelta(const RX3_geometric* shape, const mth::Vector3* base, u32 j) {
  if (!shape || j >= shape->GetPointCount() || !shape->GetPoints()) return {0.0f, 0.0f, 0.0f};
  const mth::Vector3& p = shape->GetPoints()[j];
  return {p.x - base[j].x, p.y - base[j].y, p.z - base[j].z};
}

// Takes the running maximum m and returns it raised to the largest absolute component of d: (1,
// -3, 2) with m = -1 gives 3. A NaN component fails its comparison and leaves m as it was.
f32 GpuMorphLargest(const mth::Vector3& d, f32 m) {
  m = std::fabs(d.x) > m ? std::fabs(d.x) : m;
  m = std::fabs(d.y) > m ? std::fabs(d.y) : m;
  return std::fabs(d.z) > m ? std::fabs(d.z) : m;
}

// Packs x into the low byte, y into bits 8 to 15 and z into bits 16 to 23; the top byte stays
// zero. With m = 2, the delta (2, -2, 0) gives the bytes 255, 0 and 128, which make 0x8000FF.
u32 GpuMorphWord(const mth::Vector3& d, f32 m) {
  if (!(m > 0.0f)) return 0x808080u;
  return RX3_PackMorphComponent(d.x, m) | (static_cast<u32>(RX3_PackMorphComponent(d.y, m)) << 8) |
         (static_cast<u32>(RX3_PackMorphComponent(d.z, m)) << 16);
}

}  // namespace

u8 RX3_PackMorphComponent(f32 c, f32 m) {
  if (!(m > 0.0f)) return RX3_GpuMorphModifier::kNeutralByte;
  const f32 scaled = std::nearbyint((c * 0.5f / m + 0.5f) * 255.0f + 0.5f);
  // The negated test also turns NaN into 0. Both ends are clamped before the cast because c = m
  // gives 255.5, which rounds to 256 and would not fit a byte.
  if (!(scaled > 0.0f)) return 0;
  return scaled >= 255.0f ? 255 : static_cast<u8>(scaled);
}

RX3_GpuMorphModifier::~RX3_GpuMorphModifier() {
  for (u32* target : {&targetA, &targetB}) {
    if (RX3_Visual* visual = GpuMorphVisual(*target)) visual->Release();
    *target = 0;
  }
}

RX3_GpuMorphModifier* RX3_GpuMorphModifier::CreateFromStream(StreamReader& reader) {
  u32 version = 0, legacy = 0, keyA = 0, keyB = 0, stored = 0;
  if (!GpuMorphU32(reader, &version)) return nullptr;
  // Records below version 2 carry one more word here; it is read only to reach the keys and then
  // dropped.
  if (version < 2 && !GpuMorphU32(reader, &legacy)) return nullptr;
  if (!GpuMorphU32(reader, &keyA) || !GpuMorphU32(reader, &keyB) || !GpuMorphU32(reader, &stored)) return nullptr;
  auto* morph = new (std::nothrow) RX3_GpuMorphModifier();
  if (!morph) return nullptr;
  morph->keyA = keyA;
  morph->keyB = keyB;
  // The scale word is kept as stored (its bits).
  morph->scale = std::bit_cast<f32>(stored);
  // Requested last: every read that can fail is done by now, so no early return has a modifier or
  // a target to give back.
  GpuMorphRequest(keyA, &morph->targetA);
  GpuMorphRequest(keyB, &morph->targetB);
  return morph;
}

// The flags are not copied, so the packed mark stays behind and the copy packs again at its first
// Update.
RX3_GpuMorphModifier* RX3_GpuMorphModifier::Clone() const {
  auto* copy = new (std::nothrow) RX3_GpuMorphModifier();
  if (!copy) return nullptr;
  copy->owner = owner;
  copy->keyA = keyA;
  copy->keyB = keyB;
  copy->scale = scale;
  copy->targetA = targetA;
  copy->targetB = targetB;
  loa::Interface* loader = loa::GetInterface();
  for (u32 target : {targetA, targetB})
    if (RX3_Visual* visual = GpuMorphVisual(target))
      if (loader) loader->AddRef(visual);
  return copy;
}

RX3_geometric* RX3_GpuMorphModifier::GetTargetA() const { return GpuMorphGeometric(targetA); }
RX3_geometric* RX3_GpuMorphModifier::GetTargetB() const { return GpuMorphGeometric(targetB); }

void RX3_GpuMorphModifier::Update() {
  if (flags & kPacked) return;
  Pack();
  // Pack may just have given the owner its morph words, so the vertex format is cleared after it.
  if (owner) owner->ClearVertexFormat();
  flags |= kPacked;
}

// Works in two passes, because each byte is relative to the largest delta of both targets and that
// is known only once every point has been seen.
void RX3_GpuMorphModifier::Pack() {
  if (!owner) return;
  const u32 n = owner->GetPointCount();
  const mth::Vector3* base = owner->GetPoints();
  if (!n || !base) {
    scale = 0.0f;
    return;
  }
  if ((!owner->GetMorphWordsA() || !owner->GetMorphWordsB()) && !owner->AllocateMorphWords()) return;
  // Absent targets stand for the owner: no delta.
  const RX3_geometric* a = GetTargetA();
  const RX3_geometric* b = GetTargetB();
  // Starts below any magnitude, so the first ordinary delta replaces it, even a zero one.
  f32 m = -1.0f;
  for (u32 j = 0; j < n; ++j) {
    m = GpuMorphLargest(GpuMorphDelta(a, base, j), m);
    m = GpuMorphLargest(GpuMorphDelta(b, base, j), m);
  }
  // Fetched only now, since the allocation above may have created the arrays.
  u32* wordsA = owner->GetMorphWordsA();
  u32* wordsB = owner->GetMorphWordsB();
  for (u32 j = 0; j < n; ++j) {
    wordsA[j] = GpuMorphWord(GpuMorphDelta(a, base, j), m);
    wordsB[j] = GpuMorphWord(GpuMorphDelta(b, base, j), m);
  }
  // When no point moves, m is 0, every word is 0x808080 and the scale of 0 cancels the neutral
  // bytes.
  scale = m > 0.0f ? m : 0.0f;
}

void RX3_GpuMorphModifier::UploadConstants(GRD_RenderElement* element) const {
  // Constant 1 starts four floats in, so the element needs room for at least two constants.
  if (!element || element->vertexConstantCount < 2) return;
  f32* constant = element->VertexConstants() + 4;
  constant[0] = constant[1] = constant[2] = constant[3] = scale;
}

void RX3_GpuMorphModifier::PrepareDrawMatrix(RX3_SceneObject*, mth::Matrix44&, GRD_RenderElement* element, u32 stamp) {
  // An element already prepared for this stamp is skipped.
  if (element && element->preparedStamp != stamp) UploadConstants(element);
}
