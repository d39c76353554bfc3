// The four effect types: block defaults, file readers, parameters by id, posted parameter
// commands, per-frame updates and the vertex writers (the flares also write their indices).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/streamread.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/streamreader.h"

namespace {

constexpr f32 kEffectTypesTwoPi = 6.28318530717958647692f;
constexpr u32 kEffectTypesWhite = 0xFFFFFFFFu;

// The camera of the view being drawn: the rigid inverse of the renderer's view matrix.
struct EffectTypesCamera {
  mth::Vector3 right, up, forward, position;
};

// Without a renderer the identity matrix stays, which puts the camera at the origin with its axes
// on the world axes. The result is computed anew on each call, so it belongs to the view that is
// current at that moment.
EffectTypesCamera EffectTypesGetCamera() {
  mth::Matrix44 camera;
  camera.SetIdentity();
  // InvertRigid suits a matrix made of rotation and translation alone. The rows of the inverse are
  // then the camera's three axes and its place in the world.
  if (const RX3_Renderer* renderer = RX3_Renderer::Get()) camera.InvertRigid(renderer->GetViewMatrix());
  return {camera.GetRow(0), camera.GetRow(1), camera.GetRow(2), camera.GetRow(3)};
}

// The comparison is exact, so a tiny but non-zero vector still counts as a direction.
bool EffectTypesIsZero(const mth::Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The side of segment A-B facing the camera at c, times the width: the normalised
// (B - A) x (P - c) with P the segment's point nearest to c; z when that is exactly zero.
mth::Vector3 EffectTypesSide(const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& z,
                             const mth::Vector3& c, f32 width) {
  const mth::Vector3 ab = b - a;
  const f32 length2 = mth::Dot(ab, ab);
  // For A = (0,0,0), B = (4,0,0) and c = (1,3,0), t is 4 / 16 = 0.25, so P = (1,0,0) and the cross
  // product (0,0,-12) gives the side (0,0,-1) times the width. When A equals B the length test
  // avoids a division by zero.
  f32 t = length2 > 0.0f ? mth::Dot(ab, c - a) / length2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  const mth::Vector3 cross = mth::Cross(ab, a + ab * t - c);
  // The cross product vanishes when A equals B or when the camera lies on the line through them,
  // and it has no direction to normalise then. The fallback z is used at its own length, so a z
  // that is not a unit vector changes the width.
  return (EffectTypesIsZero(cross) ? z : mth::Normalize(cross)) * width;
}

// There is no bounds check here: the caller must have compared its vertex total with the buffer's
// capacity before writing.
void EffectTypesPut(RX3_EffectVertex* out, u32 at, const mth::Vector3& p, f32 u, f32 v, u32 colour) {
  out[at] = {p, u, v, colour};
}

// The cosine of an angle is the sine a quarter turn further on, so FastSin serves both coordinates
// of the flare's fan.
f32 EffectTypesCos(f32 angle) { return FastSin(angle + 0.25f * kEffectTypesTwoPi); }

// The time of a curve's last key (the curves' end), 0 without keys.
f32 EffectTypesCurveEnd(const mth::Curve* curve) {
  // The last array entry is taken as the end, so the keys have to be stored in rising time order.
  return curve && curve->keyCount && curve->keys ? curve->keys[curve->keyCount - 1].time : 0.0f;
}

// h runs from 0 to 1 along the effect and is stretched over the whole curve: with the last key at
// 2.0, h = 0.25 evaluates the curve at 0.5. A missing curve gives 0, which means no displacement.
f32 EffectTypesCurveValue(const mth::Curve* curve, f32 scale, f32 h) {
  return curve ? scale * mth::Curve::EvaluateSpline(curve, EffectTypesCurveEnd(curve) * h) : 0.0f;
}

void EffectTypesReleaseCurve(Keel::Ref32<mth::Curve>& reference) {
  mth::Curve* curve = reference.Get();
  // The field is cleared before the curve is released, so it does not point at a curve whose
  // reference has been given up.
  reference = nullptr;
  if (curve) mth::Curve::Release(curve);
}

// The posted record: the header, then the parameter id and its value, 32 bytes in all.
struct EffectTypesPostRecord {
  RX3_Renderer::CommandHeader header;
  u32 id;
  u8 value[16];
};
// The header takes 12 bytes, the id 4 and the value 16. A change in this layout would break the
// fixed data offset of 12 that EffectTypesPost writes into the header.
static_assert(sizeof(EffectTypesPostRecord) == 32, "a posted effect parameter is 32 bytes");

// Queues a parameter change for the renderer instead of applying it at once. Size must not exceed
// the 16 value bytes, and without a renderer the change is dropped without a report.
void EffectTypesPost(RX3_EFFects* effect, u32 command, u32 id, const void* value, u32 size) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  // Zeroing the record first gives the value bytes after a short payload, such as a 4-byte float,
  // a defined content.
  EffectTypesPostRecord record = {};
  // The 12 is the offset of the id, the first data after the header; the last member is the length
  // of the whole record.
  record.header = {effect, command, RX3_Renderer::kRecordCommand, 12, static_cast<u16>(sizeof(record))};
  record.id = id;
  std::memcpy(record.value, value, size);
  renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record));
}

}  // namespace

// ---- block defaults ----

mth::Vector3 RX3_EFFects::NewBlockA() const {
  // The option flag picks a fixed place at the origin; otherwise the block starts at the effect's
  // current position.
  return (m_OptionFlags & kOptionDefaultPlace) ? mth::Vector3{0.0f, 0.0f, 0.0f} : GetPosition();
}

mth::Vector3 RX3_EFFects::NewBlockB() const {
  // B lies five axis lengths from A: position (1,2,3) with axis (0,1,0) gives (1,7,3). The
  // distance is 5 units only if the axis has unit length.
  return (m_OptionFlags & kOptionDefaultPlace) ? mth::Vector3{5.0f, 0.0f, 0.0f} : GetPosition() + GetAxis() * 5.0f;
}

void RX3_EFFects::InitLine() {
  RX3_LineBlock* line = GetLine();
  if (!line) return;
  line->a = NewBlockA();
  line->b = NewBlockB();
  line->z = {0.0f, 0.0f, 1.0f};
  line->colour = kEffectTypesWhite;
  // The width is the offset to either side of the centre line, so 0.1 draws a strip 0.2 wide.
  line->width = 0.1f;
}

void RX3_EFFects::InitLightning() {
  RX3_LightningBlock* lightning = GetLightning();
  if (!lightning) return;
  // 15 is 2^4 - 1, a count that RoundPointCount returns unchanged.
  lightning->requested = 15;
  lightning->colour = kEffectTypesWhite;
  lightning->amplitude = 2.0f;
  lightning->width = 0.1f;
  lightning->a = NewBlockA();
  lightning->b = NewBlockB();
  lightning->z = {0.0f, 0.0f, 1.0f};
}

void RX3_EFFects::InitFlare() {
  RX3_FlareBlock* flare = GetFlare();
  if (!flare) return;
  flare->size = 1.0f;
  flare->viewClamp = 0.8f;
  flare->lengthFactor = 1.0f;
  flare->stretch = 1.0f;
  flare->flags = 12;
  // With a count of 1, BuildFlareGeometry takes its four-corner path; a fan needs a directional
  // flare and a count of at least 2.
  flare->fanCount = 1;
  flare->colour = kEffectTypesWhite;
}

void RX3_EFFects::InitLasso() {
  RX3_LassoBlock* lasso = GetLasso();
  if (!lasso) return;
  // In WriteLasso mode 1 draws two ribbons, one for normal1 and one for normal2.
  lasso->mode = 1;
  lasso->requested = 15;
  lasso->colour = kEffectTypesWhite;
  lasso->scale1 = lasso->scale2 = 1.0f;
  lasso->width = 0.1f;
  lasso->vLength = 1.0f;
  lasso->a = NewBlockA();
  lasso->b = NewBlockB();
  lasso->normal1 = {0.0f, 1.0f, 0.0f};
  lasso->normal2 = {0.0f, 0.0f, 1.0f};
}

// ---- readers ----

bool RX3_EFFects::ReadLine(StreamReader& reader) {
  RX3_LineBlock* line = GetLine();
  if (!line) return false;
  // The readers add up the bytes they got and compare the sum at the end: three vectors of 12
  // bytes, the colour and the width make 44. After a short read the function returns false, but
  // fields already read keep their new values.
  u32 got = ReadVector3(reader, &line->a, "mpt_Line->t_A");
  got += ReadVector3(reader, &line->b, "mpt_Line->t_B");
  got += ReadVector3(reader, &line->z, "mpt_Line->t_Z");
  got += reader.ReadU32(&line->colour);
  got += reader.ReadF32(&line->width, "width");
  return got == 44;
}

bool RX3_EFFects::ReadLightning(StreamReader& reader) {
  RX3_LightningBlock* lightning = GetLightning();
  if (!lightning) return false;
  u32 got = reader.ReadU32(&lightning->requested);
  // The count from the file is limited before anything sizes an array by it. The point array
  // itself is not touched here; ApplyLightningCount brings it in line.
  lightning->requested = std::min(lightning->requested, kMaxPoints);
  got += reader.ReadU32(&lightning->colour);
  got += reader.ReadU32(&lightning->flags);
  got += reader.ReadF32(&lightning->amplitude, "amplitude");
  got += reader.ReadF32(&lightning->width, "width");
  got += ReadVector3(reader, &lightning->a, "mpt_Lightning->t_A");
  got += ReadVector3(reader, &lightning->b, "mpt_Lightning->t_B");
  got += ReadVector3(reader, &lightning->z, "mpt_Lightning->t_Z");
  // Five 4-byte values and three vectors: 20 + 36 = 56.
  return got == 56;
}

bool RX3_EFFects::ReadFlare(StreamReader& reader) {
  RX3_FlareBlock* flare = GetFlare();
  if (!flare) return false;
  u32 got = ReadVector3(reader, &flare->pos, "mpt_Flare->t_Pos");
  got += ReadVector3(reader, &flare->sight, "mpt_Flare->t_Sight");
  // The order of this table is the order of the values in the stream, so entries must not be
  // moved.
  f32* floats[6] = {&flare->size,         &flare->viewClamp, &flare->depthOffset,
                    &flare->lengthFactor, &flare->stretch,   &flare->fanHalfAngle};
  for (f32* value : floats) got += reader.ReadF32(value, "flare value");
  // Four single bytes follow; the spare one is read as well because it counts towards the total of
  // 60.
  got += reader.Read(&flare->flags, 1);
  got += reader.Read(&flare->directional, 1);
  got += reader.Read(&flare->fanCount, 1);
  got += reader.Read(&flare->spare, 1);
  got += reader.ReadU32(&flare->colour);
  got += reader.ReadU32(&flare->colour2);
  return got == 60;
}

bool RX3_EFFects::ReadLasso(StreamReader& reader) {
  RX3_LassoBlock* lasso = GetLasso();
  if (!lasso) return false;
  u32 got = reader.ReadU32(&lasso->requested);
  lasso->requested = std::min(lasso->requested, kMaxPoints);
  got += reader.ReadU32(&lasso->colour);
  got += reader.ReadU32(&lasso->flags);
  got += reader.ReadF32(&lasso->scale1, "curve 1 scale");
  got += reader.ReadF32(&lasso->scale2, "curve 2 scale");
  got += reader.ReadF32(&lasso->width, "width");
  got += reader.ReadF32(&lasso->vLength, "v length");
  got += reader.ReadU16(&lasso->mode);
  got += ReadVector3(reader, &lasso->a, "mpt_Lasso->t_A");
  got += ReadVector3(reader, &lasso->b, "mpt_Lasso->t_B");
  got += ReadVector3(reader, &lasso->normal1, "mpt_Lasso->t_CurveNormal1");
  got += ReadVector3(reader, &lasso->normal2, "mpt_Lasso->t_CurveNormal2");
  // The curve keys go into locals first, so a short read leaves the block's present curves in
  // place.
  u32 keys[2] = {0, 0};
  got += reader.ReadU32(&keys[0]);
  got += reader.ReadU32(&keys[1]);
  // Three words, four floats, the 16-bit mode, four vectors and two keys: 12 + 16 + 2 + 48 + 8 =
  // 86.
  if (got != 86) return false;
  // The old references have to go before the requests below are given the same two fields. Without
  // a loader both stay null, and UpdateLasso then places its points on the straight segment.
  EffectTypesReleaseCurve(lasso->curve1);
  EffectTypesReleaseCurve(lasso->curve2);
  if (loa::Interface* loader = loa::GetInterface()) {
    loader->Request(keys[0], reinterpret_cast<u32*>(&lasso->curve1), &LoadCurveReference, 0, 1);
    loader->Request(keys[1], reinterpret_cast<u32*>(&lasso->curve2), &LoadCurveReference, 0, 1);
  }
  return true;
}

// An unknown type and a short block both return false, so the caller cannot tell them apart.
bool RX3_EFFects::ReadTypeBlock(StreamReader& reader) {
  switch (m_EffectType) {
    case kTypeLines:
      return ReadLine(reader);
    case kTypeLightning:
      return ReadLightning(reader);
    case kTypeFlares:
      return ReadFlare(reader);
    case kTypeLasso:
      return ReadLasso(reader);
    default:
      return false;
  }
}

// ---- parameters ----

void RX3_EFFects::SetIntParam(u32 id, s32 value) {
  // The type is changed before the block is looked up below, so the getters already answer for the
  // new type.
  if (id == kParamEffectType) SetEffectType(static_cast<u16>(value));
  if (id == kParamMaterialWord) m_MaterialWord = static_cast<u16>(value);
  // The draw order changes when the queued record runs.
  if (id == kParamDrawOrder) RX3_SceneObject::SetZListOrder(&m_DrawObject, static_cast<u32>(value));
  const u32 word = static_cast<u32>(value);
  // A negative value becomes a huge unsigned word and is limited to kMaxPoints: -1 asks for the
  // maximum, not for none.
  const u32 count = std::min(word, kMaxPoints);
  // Ids from 100 on depend on the effect type: 100 is the colour of a line or flare but the point
  // count of a lightning or lasso. An id the type does not know changes nothing in its block.
  if (RX3_LineBlock* line = GetLine()) {
    if (id == 100) line->colour = word;
  } else if (RX3_LightningBlock* lightning = GetLightning()) {
    // This stores the wish alone; the array keeps its size until ApplyLightningCount runs.
    if (id == 100) lightning->requested = count;
    if (id == 101) lightning->colour = word;
    if (id == 102) lightning->flags = word;
  } else if (RX3_FlareBlock* flare = GetFlare()) {
    if (id == 100) flare->colour = word;
    if (id == 101) flare->colour2 = word;
    if (id == 102) flare->directional = static_cast<u8>(word);
    // Id 103 sets bits and id 104 clears them, leaving the others alone: from flags 12, id 103
    // with 1 gives 13, and id 104 with 4 then gives 9.
    if (id == 103) flare->flags = static_cast<u8>(flare->flags | word);
    if (id == 104) flare->flags = static_cast<u8>(flare->flags & ~word);
    // The limit keeps a large count from wrapping in the byte: 300 is stored as 255, not as 44.
    if (id == 105) flare->fanCount = static_cast<u8>(std::min(word, 255u));
  } else if (RX3_LassoBlock* lasso = GetLasso()) {
    if (id == 100) lasso->requested = count;
    if (id == 101) lasso->colour = word;
    if (id == 102) lasso->flags = word;
  }
}

s32 RX3_EFFects::GetIntParam(u32 id) const {
  if (id == kParamEffectType) return m_EffectType;
  if (id == kParamMaterialWord) return m_MaterialWord;
  if (id == kParamDrawOrder) return m_DrawObject.GetDrawOrder();
  // An id that the current type does not know reads as 0, which cannot be told from a stored 0.
  u32 value = 0;
  if (const RX3_LineBlock* line = GetLine()) {
    if (id == 100) value = line->colour;
  } else if (const RX3_LightningBlock* lightning = GetLightning()) {
    if (id == 100) value = lightning->requested;
    if (id == 101) value = lightning->colour;
    if (id == 102) value = lightning->flags;
  } else if (const RX3_FlareBlock* flare = GetFlare()) {
    if (id == 100) value = flare->colour;
    if (id == 101) value = flare->colour2;
    if (id == 102) value = flare->directional;
    // Both the set id and the clear id read back the whole flag byte.
    if (id == 103 || id == 104) value = flare->flags;
    if (id == 105) value = flare->fanCount;
  } else if (const RX3_LassoBlock* lasso = GetLasso()) {
    // This is the requested count, which can differ from the rounded number of points in use.
    if (id == 100) value = lasso->requested;
    if (id == 101) value = lasso->colour;
    if (id == 102) value = lasso->flags;
  }
  return static_cast<s32>(value);
}

namespace {

// The float field of a type's block by id, or null.
f32* EffectTypesFloatField(RX3_EFFects& effect, u32 id) {
  if (RX3_LineBlock* line = effect.GetLine()) return id == 100 ? &line->width : nullptr;
  if (RX3_LightningBlock* lightning = effect.GetLightning()) {
    if (id == 100) return &lightning->amplitude;
    return id == 101 ? &lightning->width : nullptr;
  }
  if (RX3_FlareBlock* flare = effect.GetFlare()) {
    // Ids 100 to 105 index this table, in the same order in which ReadFlare reads the values.
    // Reordering it would change the meaning of the ids.
    f32* fields[6] = {&flare->size,         &flare->viewClamp, &flare->depthOffset,
                      &flare->lengthFactor, &flare->stretch,   &flare->fanHalfAngle};
    return id >= 100 && id <= 105 ? fields[id - 100] : nullptr;
  }
  if (RX3_LassoBlock* lasso = effect.GetLasso()) {
    f32* fields[4] = {&lasso->scale1, &lasso->scale2, &lasso->width, &lasso->vLength};
    return id >= 100 && id <= 103 ? fields[id - 100] : nullptr;
  }
  return nullptr;
}

// Returns a pointer into the type's own block, or null when the type has no vector with this id.
// The pointer is good only as long as that block exists.
mth::Vector3* EffectTypesVectorField(RX3_EFFects& effect, u32 id) {
  if (RX3_LineBlock* line = effect.GetLine()) {
    mth::Vector3* fields[3] = {&line->a, &line->b, &line->z};
    return id >= 100 && id <= 102 ? fields[id - 100] : nullptr;
  }
  if (RX3_LightningBlock* lightning = effect.GetLightning()) {
    mth::Vector3* fields[3] = {&lightning->a, &lightning->b, &lightning->z};
    return id >= 100 && id <= 102 ? fields[id - 100] : nullptr;
  }
  if (RX3_FlareBlock* flare = effect.GetFlare()) {
    if (id == 100) return &flare->pos;
    return id == 101 ? &flare->sight : nullptr;
  }
  if (RX3_LassoBlock* lasso = effect.GetLasso()) {
    mth::Vector3* fields[4] = {&lasso->a, &lasso->b, &lasso->normal1, &lasso->normal2};
    return id >= 100 && id <= 103 ? fields[id - 100] : nullptr;
  }
  return nullptr;
}

}  // namespace

void RX3_EFFects::SetFloatParam(u32 id, f32 value) {
  if (f32* field = EffectTypesFloatField(*this, id)) *field = value;
}

f32 RX3_EFFects::GetFloatParam(u32 id) const {
  // The const_cast lets the setter's lookup serve here too; the field is read and not written.
  const f32* field = EffectTypesFloatField(const_cast<RX3_EFFects&>(*this), id);
  return field ? *field : 0.0f;
}

void RX3_EFFects::SetVectorParam(u32 id, const mth::Vector3& value) {
  // SetRow also takes the fourth element, so the present one is passed back in to keep it.
  if (id == kParamPosition) m_Reference.SetRow(3, value, m_Reference.m[3][3]);
  if (id == kParamAxis) m_Reference.SetRow(0, value, m_Reference.m[0][3]);
  // The block's vectors are reached by id after the two placement ids, which write to the
  // reference matrix instead.
  if (mth::Vector3* field = EffectTypesVectorField(*this, id)) *field = value;
}

const mth::Vector3* RX3_EFFects::GetVectorParam(u32 id) const {
  return EffectTypesVectorField(const_cast<RX3_EFFects&>(*this), id);
}

// The vector itself travels in the record, 12 of its 16 value bytes, so the caller's variable need
// not outlive the call.
void RX3_EFFects::PostVectorParam(u32 id, const mth::Vector3& value) {
  EffectTypesPost(this, kCommandVector, id, &value, sizeof(value));
}

void RX3_EFFects::PostFloatParam(u32 id, f32 value) { EffectTypesPost(this, kCommandFloat, id, &value, 4); }

void RX3_EFFects::PostIntParam(u32 id, s32 value) { EffectTypesPost(this, kCommandInt, id, &value, 4); }

void RX3_EFFects::PostParam4(u32 id, RX3_MultiMaterial* multiMaterial) {
  // The address of the local pointer is passed so that the pointer's own value is copied into the
  // record, not the material. No reference is taken here.
  EffectTypesPost(this, kCommandMultiMaterial, id, static_cast<const void*>(&multiMaterial), sizeof(multiMaterial));
}

// ---- lightning ----

u32 RX3_EFFects::RoundPointCount(u32 requested) {
  // Rounds to the nearest count of the form 2^k - 1, which the midpoint levels in UpdateLightning
  // need; a tie goes up. 10 lies between 7 and 15 and becomes 7 (3 < 5), while 11 is equally far
  // from both and becomes 15.
  requested = std::min(requested, kMaxPoints);
  // Zero has no highest bit, so the shift counts below would be out of range for it.
  if (!requested) return 0;
  // k is the index of the highest set bit: 3 for 8 to 15.
  const u32 k = 31u - static_cast<u32>(std::countl_zero(requested));
  const u32 lower = (1u << k) - 1u, upper = (2u << k) - 1u;
  return requested - lower < upper - requested ? lower : upper;
}

void RX3_EFFects::FreeLightningPoints() {
  RX3_LightningBlock* lightning = GetLightning();
  if (!lightning) return;
  if (lightning->points) mem::AllocatorFree(lightning->points);
  lightning->points = nullptr;
  // The count is reset together with the pointer because ApplyLightningCount compares it with the
  // wanted number.
  lightning->count = 0;
}

void RX3_EFFects::ApplyLightningCount() {
  RX3_LightningBlock* lightning = GetLightning();
  if (!lightning) return;
  const u32 n = RoundPointCount(lightning->requested);
  const u32 m = lightning->count;
  // An equal count is enough only if the array exists; a non-zero count without points goes on to
  // allocate.
  if (n == m && (n == 0 || lightning->points)) return;
  if (n == 0) {
    FreeLightningPoints();
    return;
  }
  const u32 bytes = n * static_cast<u32>(sizeof(RX3_LightningPoint));
  if (!lightning->points) {
    lightning->points = static_cast<RX3_LightningPoint*>(mem::AllocatorAlloc(bytes, 16));
    if (!lightning->points) return;
    // A new array lies evenly on the straight segment with no displacement: three points get the
    // fractions 0.25, 0.5 and 0.75.
    for (u32 i = 0; i < n; ++i)
      lightning->points[i] = {0.0f, 0.0f, static_cast<f32>(i + 1) / static_cast<f32>(n + 1)};
  } else if (n < m) {
    // Every s-th point stays; (i + 1) s - 1 never falls below i, so the copy runs in place.
    const u32 s = (m + 1) / (n + 1);
    // From 15 points to 7 the stride is 16 / 8 = 2, which keeps the points 1, 3, 5 up to 13. These
    // are the coarser midpoint levels, so the bolt keeps its shape and loses detail. The memory
    // block keeps its larger size.
    for (u32 i = 0; i < n; ++i) lightning->points[i] = lightning->points[(i + 1) * s - 1];
  } else {
    // The result goes into a local first, so a failed reallocation leaves the old points and their
    // count usable.
    void* grown = mem::AllocatorRealloc(lightning->points, bytes, 16);
    if (!grown) return;
    lightning->points = static_cast<RX3_LightningPoint*>(grown);
    // In a longer array the old indices belong to other places on the bolt, so the points start
    // again from zero. UpdateLightning computes their fractions anew.
    std::memset(static_cast<void*>(lightning->points), 0, bytes);
  }
  lightning->count = n;
}

// Displaces midpoints from coarse to fine. A zero step leaves the bolt frozen; any other step
// moves it once, whatever its size, since the step itself goes into the time alone.
void RX3_EFFects::UpdateLightning(f32 step) {
  RX3_LightningBlock* lightning = GetLightning();
  if (!lightning || step == 0.0f) return;
  lightning->time += step;
  const u32 n = lightning->count;
  RX3_LightningPoint* points = lightning->points;
  if (!points || !n) return;
  const u32 levels = static_cast<u32>(std::bit_width(n));  // n = 2^L - 1
  const RX3_LightningPoint start = {0.0f, 0.0f, 0.0f}, end = {0.0f, 0.0f, 1.0f};
  // With 15 points there are four levels: j = 0 handles point 7, j = 1 points 3 and 11, j = 2
  // points 1, 5, 9 and 13, and j = 3 the even ones. The order matters, because a level averages
  // neighbours that coarser levels have just updated.
  for (u32 j = 0; j < levels; ++j) {
    const u32 b = 1u << (levels - 1 - j);
    // The displacement halves with each level: 1, 0.5, 0.25 and so on.
    const f32 d = 1.0f / static_cast<f32>(1u << j);
    // The share of the new value grows towards the fine levels: 1/8 for the middle of 15 points, 1
    // for the last level. The large shape therefore drifts slowly while the small detail is
    // replaced on each update.
    const f32 w = 1.0f / static_cast<f32>(b);
    for (u32 i = b - 1; i < n; i += 2 * b) {
      // A neighbour outside the array is an end of the segment: with b = 4, point 3 uses the start
      // and point 11 uses the end, as 11 + 4 is not below 15.
      const RX3_LightningPoint before = i >= b ? points[i - b] : start;
      const RX3_LightningPoint after = i + b < n ? points[i + b] : end;
      const f32 x = mth::QuickRandom::TableNext();
      const f32 y = mth::QuickRandom::TableNext();
      RX3_LightningPoint& p = points[i];
      // Averaging the neighbours gives evenly spaced fractions, 0.5 for point 7 and 0.25 for point
      // 3 of 15.
      p.fraction = 0.5f * (before.fraction + after.fraction);
      p.angle = (1.0f - w) * p.angle +
                w * (0.5f * (before.angle + after.angle) + kEffectTypesTwoPi * d * (2.0f * x - 1.0f));
      p.radius = (1.0f - w) * p.radius + w * (0.5f * (before.radius + after.radius) + lightning->amplitude * d * y);
    }
  }
}

// After a raw block copy the pointer still belongs to the source effect, so it is dropped without
// being freed. The zero count makes ApplyLightningCount allocate an array for this effect.
void RX3_EFFects::PrepareLightningCopy() {
  if (RX3_LightningBlock* lightning = GetLightning()) {
    lightning->points = nullptr;
    lightning->count = 0;
  }
}

void RX3_EFFects::WriteLine(RX3_EffectVertex* out) {
  const RX3_LineBlock* line = GetLine();
  if (!line || m_VertexCount < 4) return;
  const mth::Vector3 side = EffectTypesSide(line->a, line->b, line->z, EffectTypesGetCamera().position, line->width);
  // The corners run round the quad, A+, A-, B-, B+, with u along the line and v across it. The
  // strip is twice the width across.
  EffectTypesPut(out, 0, line->a + side, 0.0f, 0.0f, line->colour);
  EffectTypesPut(out, 1, line->a - side, 0.0f, 1.0f, line->colour);
  EffectTypesPut(out, 2, line->b - side, 1.0f, 1.0f, line->colour);
  EffectTypesPut(out, 3, line->b + side, 1.0f, 0.0f, line->colour);
}

void RX3_EFFects::WriteLightning(RX3_EffectVertex* out) {
  const RX3_LightningBlock* lightning = GetLightning();
  if (!lightning) return;
  // Without points the bolt is still drawn, as a straight strip from A to B.
  const u32 n = lightning->points ? lightning->count : 0;
  // One pair of vertices for each point and one for either end: 15 points need 34. A smaller
  // buffer is left unwritten.
  if (m_VertexCount < 2 * n + 4) return;
  const mth::Vector3 ab = lightning->b - lightning->a;
  // Together with z this spans the plane in which a point's angle and radius are measured.
  const mth::Vector3 across = mth::Normalize(mth::Cross(ab, lightning->z));
  // One side vector, taken from the straight segment, serves the whole bolt; the bends do not
  // change it.
  const mth::Vector3 side = EffectTypesSide(lightning->a, lightning->b, lightning->z,
                                            EffectTypesGetCamera().position, lightning->width);
  const bool fractionU = (lightning->flags & RX3_LightningBlock::kFlagFractionU) != 0;
  auto centre = [&](u32 k, const mth::Vector3& at, f32 u, u32 colour) {
    EffectTypesPut(out, 2 * k, at + side, u, 0.0f, colour);
    EffectTypesPut(out, 2 * k + 1, at - side, u, 1.0f, colour);
  };
  // The two end pairs have colour 0 in all channels, so the interpolated colour falls off towards
  // A and B.
  centre(0, lightning->a, 0.0f, 0);
  for (u32 k = 0; k < n; ++k) {
    const RX3_LightningPoint& p = lightning->points[k];
    const mth::Vector3 at = lightning->a + ab * p.fraction + across * (std::cos(p.angle) * p.radius) +
                            lightning->z * (std::sin(p.angle) * p.radius);
    // u is either the place on the segment, which spreads the texture once over the bolt, or the
    // point's number, which advances it by 1 per piece.
    centre(k + 1, at, fractionU ? p.fraction : static_cast<f32>(k + 1), lightning->colour);
  }
  centre(n + 1, lightning->b, fractionU ? 1.0f : static_cast<f32>(n + 1), 0);
}

// ---- flares ----

void RX3_EFFects::UpdateFlare() {
  if (GetFlare()) m_GeometryType = kTypeFlares;
}

void RX3_EFFects::BuildFlareGeometry() {
  RX3_FlareBlock* flare = GetFlare();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_IndexChunk* chunk = m_IndexSet ? m_IndexSet->GetChunk(0) : nullptr;
  if (!flare || !renderer || !chunk || !m_VertexCount) return;
  RX3_EffectVertex* out = nullptr;
  // From here on the function must run through to UnlockVertices, so it has no further early
  // return.
  if (!LockVertices(&out)) return;
  const u32 capacity = m_VertexCount;
  u16* indices = nullptr;
  void* data = nullptr;
  const u32 first = renderer->GetDynamicBuffer().AllocateIndices(m_IndexCount, 2, chunk, &data);
  indices = static_cast<u16*>(data);

  // Placement.
  if (flare->flags & RX3_FlareBlock::kFlagFollow) flare->pos = GetPosition();
  // A zero count, which SetIntParam allows, is turned into 1 before the shape is chosen.
  if (!flare->fanCount) flare->fanCount = 1;
  const u32 c = flare->fanCount;
  const EffectTypesCamera camera = EffectTypesGetCamera();
  const mth::Vector3 d = mth::Normalize(flare->pos - camera.position);
  const f32 s = flare->size;
  const mth::Vector3& sight = flare->sight;
  mth::Vector3 w, p1, p2, centre, across = {0.0f, 0.0f, 0.0f};
  f32 b = 1.0f, unclamped = 1.0f;
  bool behind = false;
  if (!flare->directional) {
    // A flare without direction is a quad spanned by the camera's axes. Its corners lie at
    // distance s from the centre, which is moved towards the camera by the depth offset.
    w = camera.up * s;
    p1 = camera.right * s;
    p2 = -p1;
    centre = flare->pos - d * flare->depthOffset;
  } else {
    across = mth::Normalize(mth::Cross(sight, d));
    w = across * s;
    const mth::Vector3 v = mth::Cross(sight, w);
    // For unit vectors this is 0 when the flare points at the camera, 1 when seen from the side
    // and 2 when it points away. With a clamp of 0.8 a side view gives b = 0.8, while a dot
    // product of -0.9 gives 0.1 and a short flare.
    unclamped = 1.0f + mth::Dot(d, sight);
    b = std::min(unclamped, flare->viewClamp);
    // In limited mode the depth offset is used unscaled and does not enter the length; otherwise b
    // scales the offset too, and the offset scales the length.
    if (flare->flags & RX3_FlareBlock::kFlagLimited) {
      p1 = v - sight * (b * flare->lengthFactor);
      centre = flare->pos + sight * flare->depthOffset;
    } else {
      p1 = v - sight * (flare->depthOffset * b * flare->lengthFactor);
      centre = flare->pos + sight * (flare->depthOffset * b);
    }
    p2 = -v + sight * (s * b * flare->stretch);
    behind = mth::Dot(p1, d) > 0.0f;
    // Turning w round exchanges vertices 0 and 2, which reverses the winding of the triangles.
    if (behind) w = -w;
  }

  // Shape.
  u32 vertices = 0, count = 0;
  const u32 colour = flare->colour;
  auto vertex = [&](const mth::Vector3& p, f32 u, f32 v) {
    // Vertices past the capacity are counted but not written, and the totals are limited at the
    // end. The index helper below works the same way.
    if (vertices < capacity) EffectTypesPut(out, vertices, p, u, v, colour);
    ++vertices;
  };
  auto index = [&](u32 i) {
    if (indices && count < m_IndexCount) indices[count] = static_cast<u16>(i);
    ++count;
  };
  vertex(centre + w, 0.0f, 0.0f);
  vertex(centre + p1, 1.0f, 0.0f);
  vertex(centre - w, 1.0f, 1.0f);
  if (flare->directional && c >= 2) {
    const f32 half = flare->fanHalfAngle;
    const mth::Vector3 spread = across * (s * b * flare->stretch);
    for (u32 k = 0; k < c; ++k) {
      // The angles run evenly from -half to +half: three blades with half = 0.5 get -0.5, 0 and
      // 0.5. The divisor is at least 1 because c is at least 2 here.
      const f32 a = -half + 2.0f * half * static_cast<f32>(k) / static_cast<f32>(c - 1);
      // The blade ends lie on an elliptic arc through p2, with spread as its other half axis.
      vertex(centre + p2 * EffectTypesCos(a) + spread * FastSin(a), 0.0f, 1.0f);
    }
    // Seen from behind past the view clamp's range, one vertex closes the fan.
    const bool closed = (flare->flags & RX3_FlareBlock::kFlagBackSplit) && unclamped > 1.0f && behind;
    if (closed) vertex(centre - p2, 0.0f, 1.0f);
    for (u32 k = 0; k < c; ++k) {
      // Vertices 0 to 2 are shared, and blade k adds its own end as vertex 3 + k. The closing
      // vertex comes after all c blades, so its index is c + 3.
      for (u32 i : {0u, 1u, 2u, 2u, 3u + k, 0u}) index(i);
      if (closed)
        for (u32 i : {2u, c + 3u, 0u}) index(i);
    }
  } else {
    vertex(centre + p2, 0.0f, 1.0f);
    const f32 reach = flare->lengthFactor * b;
    if (flare->directional && (flare->flags & RX3_FlareBlock::kFlagLimited) && flare->depthOffset < reach) {
      // Two vertices along P1 cut the tip where the depth offset ends.
      const f32 t = reach > 0.0f ? std::clamp(flare->depthOffset / reach, 0.0f, 1.0f) : 0.0f;
      vertex(centre + w + (p1 - w) * t, t, 0.0f);
      vertex(centre - w + (p1 + w) * t, 1.0f, 1.0f - t);
      // Vertex 4 lies on the edge from 0 to 1 and vertex 5 on the edge from 2 to 1. Two triangles
      // fill the part up to the cut, one the tip and one the side of p2.
      for (u32 i : {0u, 4u, 2u, 4u, 5u, 2u, 4u, 1u, 5u, 2u, 3u, 0u}) index(i);
    } else {
      for (u32 i : {0u, 1u, 2u, 2u, 3u, 0u}) index(i);
    }
  }
  if (indices) renderer->GetDynamicBuffer().UnlockIndexBuffer();
  UnlockVertices();
  ++m_FrameBuildCount;
  m_VertexCount = std::min(vertices, capacity);
  // Without index memory the count is 0, so the range set below is empty.
  m_IndexCount = indices ? std::min(count, chunk->count) : 0;
  m_TriangleCount = m_IndexCount / 3;
  chunk->first = m_VertexCount;
  if (m_Elements) m_Elements[0].material = m_MaterialIndex;
  m_IndexSet->SetRange(0, {0, 0, indices ? first : 0, m_IndexCount});
}

// ---- lasso ----

void RX3_EFFects::FreeLasso() {
  RX3_LassoBlock* lasso = GetLasso();
  if (!lasso) return;
  if (lasso->points) mem::AllocatorFree(lasso->points);
  lasso->points = nullptr;
  lasso->count = 0;
  // The curves are counted references held by the block, so they are released along with the
  // points.
  EffectTypesReleaseCurve(lasso->curve1);
  EffectTypesReleaseCurve(lasso->curve2);
}

void RX3_EFFects::PrepareLassoCopy() {
  RX3_LassoBlock* lasso = GetLasso();
  if (!lasso) return;
  // The copied array belongs to the source and is only forgotten here. The copied curve references
  // were not counted by the memory copy, so they are added below; otherwise both effects would
  // release the same one.
  lasso->points = nullptr;
  lasso->count = 0;
  if (loa::Interface* loader = loa::GetInterface()) {
    if (lasso->curve1) loader->AddRef(lasso->curve1.Get());
    if (lasso->curve2) loader->AddRef(lasso->curve2.Get());
  }
}

void RX3_EFFects::CopyTypeData(const RX3_EFFects& source) {
  // Taking over the type first makes the getters below answer for the source's type, so the size
  // fits the block that is copied into.
  SetEffectType(source.m_EffectType);
  u32 size = 0;
  if (GetLine()) size = sizeof(RX3_LineBlock);
  if (GetLightning()) size = sizeof(RX3_LightningBlock);
  if (GetFlare()) size = sizeof(RX3_FlareBlock);
  if (GetLasso()) size = sizeof(RX3_LassoBlock);
  if (!size || !source.m_TypeData) return;
  std::memcpy(m_TypeData, source.m_TypeData, size);
  // These two repair ownership after the raw copy, and each does nothing when the block is not of
  // its type.
  PrepareLightningCopy();
  PrepareLassoCopy();
}

void RX3_EFFects::UpdateLasso() {
  RX3_LassoBlock* lasso = GetLasso();
  if (!lasso) return;
  const u32 n = RoundPointCount(lasso->requested);
  if (n != lasso->count || (n && !lasso->points)) {
    // The old points are not carried over, because the loop below recomputes all of them on every
    // call.
    if (lasso->points) mem::AllocatorFree(lasso->points);
    lasso->points = n ? static_cast<mth::Vector3*>(mem::AllocatorAlloc(n * sizeof(mth::Vector3), 16)) : nullptr;
    // A failed allocation leaves a count of 0, which skips the loop below and makes WriteLasso
    // write nothing.
    lasso->count = lasso->points ? n : 0;
  }
  const mth::Vector3 ab = lasso->b - lasso->a;
  const mth::Curve* curve1 = lasso->curve1.Get();
  const mth::Curve* curve2 = lasso->curve2.Get();
  for (u32 i = 0; i < lasso->count; ++i) {
    // h leaves out both ends: three points get 0.25, 0.5 and 0.75. WriteLasso adds A and B itself.
    const f32 h = static_cast<f32>(i + 1) / static_cast<f32>(lasso->count + 1);
    lasso->points[i] = lasso->a + ab * h + lasso->normal1 * EffectTypesCurveValue(curve1, lasso->scale1, h) +
                       lasso->normal2 * EffectTypesCurveValue(curve2, lasso->scale2, h);
  }
}

void RX3_EFFects::WriteLasso(RX3_EffectVertex* out) {
  const RX3_LassoBlock* lasso = GetLasso();
  if (!lasso || !lasso->points || !lasso->count) return;
  const u32 n = lasso->count;
  mth::Vector3 axes[2] = {lasso->normal1, lasso->normal2};
  u32 passes = 1;
  // Mode 1 draws a ribbon for both normals, mode 2 for normal1 and mode 3 for normal2. Other modes
  // draw one ribbon turned towards the camera.
  if (lasso->mode == 1) passes = 2;
  else if (lasso->mode == 3) axes[0] = lasso->normal2;
  else if (lasso->mode != 2) axes[0] = -EffectTypesGetCamera().forward;
  // Each pass writes a pair for the n points and both ends: 15 points in mode 1 need 2 * 2 * 17 =
  // 68 vertices.
  if (m_VertexCount < passes * 2 * (n + 2)) return;
  // v grows by 1 per piece with the flag, otherwise it reaches vLength at B: a length of 1 with 15
  // points gives 1/16 per piece.
  const f32 step = (lasso->flags & RX3_LassoBlock::kFlagUnitV) ? 1.0f : lasso->vLength / static_cast<f32>(n + 1);
  auto node = [&](u32 j) { return j == 0 ? lasso->a : j == n + 1 ? lasso->b : lasso->points[j - 1]; };
  u32 at = 0;
  for (u32 pass = 0; pass < passes; ++pass) {
    const mth::Vector3 axis = mth::Normalize(axes[pass]);
    for (u32 j = 1; j <= n + 1; ++j) {
      const mth::Vector3 r = node(j - 1), s = node(j);
      // The offset is perpendicular to both the axis and this piece, so the ribbon turns with the
      // bends.
      const mth::Vector3 offset = -(mth::Normalize(mth::Cross(axis, mth::Normalize(s - r))) * lasso->width);
      // The start pair is written once, with the first piece's offset; later pairs use the offset
      // of the piece that ends there.
      if (j == 1) {
        EffectTypesPut(out, at++, r + offset, 1.0f, 0.0f, lasso->colour);
        EffectTypesPut(out, at++, r - offset, 0.0f, 0.0f, lasso->colour);
      }
      const f32 v = static_cast<f32>(j) * step;
      EffectTypesPut(out, at++, s + offset, 1.0f, v, lasso->colour);
      EffectTypesPut(out, at++, s - offset, 0.0f, v, lasso->colour);
    }
  }
}
