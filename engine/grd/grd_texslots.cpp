/*
 * Lays out texture slots, their matrices and their operation records in one block of memory, and
 * turns a slot into two vertex shader constants that produce its u and v. Size gives the bytes,
 * Init lays out the block, the slots and used count are filled in, and Finish or UpdateActive sets
 * the flag without which Apply uploads identities. SlotTransform joins the slot's operations,
 * evaluated at one shared time, with its projection; Apply and ApplySlot upload the result and
 * return the planar defines.
 */
#include "engine/grd/grd_texslots.h"

#include <cmath>
#include <cstring>

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_renderelement.h"

namespace {

constexpr f32 kSlotIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void ClearSlot(GRD_TextureSlot* slot) {
  // operationCapacity has to survive this clear, since the last step sizes the records with it, 32
  // bytes or eight floats each.
  std::memset(slot, 0, 24);
  slot->operationCount = 0;
  slot->mode = 0;
  slot->bone = 0;
  if (f32* matrix = slot->Matrix()) std::memcpy(matrix, kSlotIdentity, sizeof(kSlotIdentity));
  if (f32* operations = slot->Operation(0)) std::memset(operations, 0, 32u * slot->operationCapacity);
}

}  // namespace

u32 GRD_TextureSlotBlock::Size(u32 slotCount, const GRD_TextureSlotDesc* requests) {
  if (slotCount > kMaxSlots) return 0;
  u32 size = 16;
  for (u32 i = 0; i < slotCount; ++i) {
    if (requests[i].operationCapacity > kMaxOperations) return 0;
    // Init must consume the same amounts. Two slots, one with a matrix and two operations, the
    // other with one operation, need 16 + 160 + 64 = 240 bytes.
    size += 32 + 32 * requests[i].operationCapacity + (requests[i].matrixFlag ? 64 : 0);
  }
  return size;
}

void GRD_TextureSlotBlock::Init(u32 slotCount, const GRD_TextureSlotDesc* requests) {
  word = (slotCount & 0xFF) << 8;
  slotsOffset = 16;
  // Matrices and records follow the slot array, with offsets counted from the slot's own start.
  // With two slots the cursor begins at 80, so a matrix of slot 0, which starts at 16, gets offset
  // 64.
  u32 cursor = 16 + 32 * slotCount;
  for (u32 i = 0; i < slotCount; ++i) {
    const u32 start = 16 + 32 * i;
    GRD_TextureSlot* slot = Slot(i);
    slot->operationCapacity = static_cast<u8>(requests[i].operationCapacity);
    slot->matrixOffset = GRD_TextureSlot::kNone;
    slot->operationsOffset = GRD_TextureSlot::kNone;
    if (requests[i].matrixFlag) {
      slot->matrixOffset = static_cast<u16>(cursor - start);
      cursor += 64;
    }
    if (requests[i].operationCapacity) {
      slot->operationsOffset = static_cast<u16>(cursor - start);
      cursor += 32 * requests[i].operationCapacity;
    }
  }
  Reset();
}

void GRD_TextureSlotBlock::Reset() {
  // The active flag keeps its value here; with no used slots Apply uploads identities either way.
  word &= ~(kUsedMask | kHasOwnProjection | kFinished);
  for (u32 i = 0; i < GetCapacity(); ++i) ClearSlot(Slot(i));
}

void GRD_TextureSlotBlock::SetUsedCount(u32 count) {
  if (count > GetCapacity()) count = GetCapacity();
  word = (word & ~kUsedMask) | count;
}

bool GRD_TextureSlotBlock::ComputeActive() const {
  for (u32 i = 0; i < GetUsedCount(); ++i) {
    const GRD_TextureSlot* slot = Slot(i);
    if (slot->operationCount || (slot->mode & 0xF)) return true;
  }
  return false;
}

void GRD_TextureSlotBlock::Finish() {
  // The flags are derived from the used slots, so call this once the slots and the used count are
  // final.
  bool own = false;
  for (u32 i = 0; i < GetUsedCount(); ++i) own |= (Slot(i)->mode & 0xF) == 1;
  word &= ~(kHasOwnProjection | kActive);
  if (own) word |= kHasOwnProjection;
  if (ComputeActive()) word |= kActive;
  word |= kFinished;
}

void GRD_TextureSlotBlock::UpdateActive() {
  word = ComputeActive() ? (word | kActive) : (word & ~kActive);
}

bool GRD_TextureSlotBlock::Fits(u32 slotCount, const GRD_TextureSlotDesc* requests) const {
  if (GetCapacity() < slotCount) return false;
  for (u32 i = 0; i < slotCount; ++i) {
    const GRD_TextureSlot* slot = Slot(i);
    // Slots are compared by position, so a larger slot elsewhere in the block does not help.
    if (slot->operationCapacity < requests[i].operationCapacity) return false;
    if (requests[i].matrixFlag && slot->matrixOffset == GRD_TextureSlot::kNone) return false;
  }
  return true;
}

// ---- texture-coordinate animation ----

namespace {

f32 g_UVTime[4] = {};
GRD_DefineMask g_PlanarDefines[2];

// A 2 x 3 affine map of texture coordinates: u' = m[0][0] u + m[0][1] v + m[0][2].
struct UVMap {
  f32 m[2][3];
};

constexpr UVMap kUVIdentity = {{{1, 0, 0}, {0, 1, 0}}};

UVMap Rotation(f32 angle, f32 cu, f32 cv) {
  const f32 c = std::cos(angle), s = std::sin(angle);
  // The third column keeps the centre (cu, cv) in place while the coordinates turn by the angle,
  // in radians.
  return {{{c, s, cu - cu * c - cv * s}, {-s, c, cv + cu * s - cv * c}}};
}

UVMap Scaling(f32 su, f32 sv, f32 cu, f32 cv) { return {{{su, 0, cu * (1 - su)}, {0, sv, cv * (1 - sv)}}}; }

// The map of one operation record at time x; false for kinds that are skipped.
bool OperationMap(u32 kind, const f32* f, f32 x, UVMap& n) {
  using Block = GRD_TextureSlotBlock;
  switch (kind) {
    case Block::kOffset:
      // At x = 1 the offset is f[0], whatever the rate. An offset of 0.25 with rate 1 gives 0.75
      // at x = 3; with rate 0 it stays 0.25.
      n = {{{1, 0, f[0] * (1 + f[2] * (x - 1))}, {0, 1, f[1] * (1 + f[3] * (x - 1))}}};
      return true;
    case Block::kScale: {
      const f32 k = 1 + f[6] * (x - 1);
      n = Scaling(f[0] * k + f[2], f[1] * k + f[3], f[4], f[5]);
      return true;
    }
    case Block::kRotate:
      n = Rotation((1 + f[4] * (x - 1)) * f[0] + f[1], f[2], f[3]);
      return true;
    case Block::kSpriteFrame: {
      // Steps through the cells of a sheet. With f = {10, 8, 0.125, 0.25, 0.5} and x = 0.65,
      // trunc(6.5) * 0.125 gives p = 0.75 and q = 6 * 0.25 = 1.5, so row is 1, u' = 0.25 u + 0.5
      // and v' = 0.5 v + 0.5.
      f32 p = std::trunc(f[0] * x) * f[2];
      p -= std::trunc(p);
      // A negative rate makes p zero or negative; adding f[1] lifts it again, so the cells run in
      // reverse.
      const f32 bias = f[0] >= 0 ? 0.0f : f[1];
      const f32 q = (f[1] * p + bias) * f[3];
      const f32 row = std::trunc(q);
      n = {{{f[3], 0, q - row}, {0, f[4], 1 - f[4] * row}}};
      return true;
    }
    case Block::kWaveOffset:
      n = {{{1, 0, f[0] * std::sin(f[2] * x)}, {0, 1, f[1] * std::sin(f[3] * x)}}};
      return true;
    case Block::kWaveRotate:
      n = Rotation(f[3] * std::sin(f[4] * x + f[2]), f[0], f[1]);
      return true;
    case Block::kWaveScale:
      n = Scaling(f[4] * std::sin(f[6] * x + f[2]), f[5] * std::sin(f[7] * x + f[3]), f[0], f[1]);
      return true;
    case Block::kMatrix:
      n = {{{f[0], f[4], f[3]}, {f[1], f[5], f[7]}}};
      return true;
    default:
      return false;
  }
}

// a x b with the implied third row (0, 0, 1).
UVMap Compose(const UVMap& a, const UVMap& b) {
  UVMap r;
  for (int i = 0; i < 2; ++i) {
    r.m[i][0] = a.m[i][0] * b.m[0][0] + a.m[i][1] * b.m[1][0];
    r.m[i][1] = a.m[i][0] * b.m[0][1] + a.m[i][1] * b.m[1][1];
    r.m[i][2] = a.m[i][0] * b.m[0][2] + a.m[i][1] * b.m[1][2] + a.m[i][2];
  }
  return r;
}

void UploadSlotRegisters(u32 first, const f32* values, u32 count) {
  if (GRD_Device* device = GRD_GetDevice()) device->SetVertexShaderConstants(first, values, count);
}

}  // namespace

void GRD_ProjectionAxes(const mth::Matrix44& p, u32 axes, f32 s, f32 out[4][2]) {
  if (axes == GRD_TextureSlotBlock::kAxesOblique) {
    const f32 e[3] = {0.70710677f * s, -0.70710677f * s, 0.0f};
    const f32 d[3] = {0.57735026f * s, -0.57735026f * s, 0.57735026f * s};
    for (int i = 0; i < 3; ++i) {
      out[i][0] = e[0] * p.m[0][i] + e[1] * p.m[1][i] + e[2] * p.m[2][i];
      out[i][1] = d[0] * p.m[0][i] + d[1] * p.m[1][i] + d[2] * p.m[2][i];
    }
    out[3][0] = e[0] * p.m[3][0] + e[1] * p.m[3][1] + e[2] * p.m[3][2];
    out[3][1] = d[0] * p.m[3][0] + d[1] * p.m[3][1] + d[2] * p.m[3][2];
    return;
  }
  // Axes 0: y and z; 1: x and z; 2: x and y (undefined values read as 0).
  static constexpr int kFirst[3] = {1, 0, 0};
  static constexpr int kSecond[3] = {2, 2, 1};
  const u32 a = axes < 3 ? axes : 0;
  for (int i = 0; i < 4; ++i) {
    out[i][0] = p.m[i][kFirst[a]] * s;
    out[i][1] = p.m[i][kSecond[a]] * s;
  }
}

void GRD_TextureSlotBlock::SlotTransform(u32 index, const GRD_RenderElement& element, const mth::Matrix44& matrixA,
                                         f32 projectionScale, f32 out[2][4]) {
  GRD_TextureSlot* slot = Slot(index);
  const f32 x = g_UVTime[0];
  UVMap t = kUVIdentity;
  u32 count = slot->operationCount < slot->operationCapacity ? slot->operationCount : slot->operationCapacity;
  if (count > kMaxOperations) count = kMaxOperations;
  for (u32 j = 0; j < count; ++j) {
    UVMap n;
    // The new map goes on the left, so records act in list order: scaling by 2 and then offsetting
    // by 0.25 gives 2u + 0.25, not 2u + 0.5.
    if (OperationMap(slot->kinds[j], slot->Operation(j), x, n)) t = Compose(n, t);
  }
  const u32 mode = slot->mode & 0xF;
  if (mode == kNoProjection) {
    // The shift sits in the fourth component, as in the projected case. slot->plane is not written
    // here, so callers read it for projecting slots only.
    const f32 plain[2][4] = {{t.m[0][0], t.m[0][1], 0, t.m[0][2]}, {t.m[1][0], t.m[1][1], 0, t.m[1][2]}};
    std::memcpy(out, plain, sizeof(plain));
    return;
  }
  mth::Matrix44 p;
  if (mode == kWorldAndPass || mode == kWorld) {
    element.GetWorldMatrix(p);
    if (mode == kWorldAndPass) p.MulAffineSse(p, matrixA);  // outputs may alias inputs
  } else if (mode == kOwnMatrix && slot->Matrix()) {
    std::memcpy(p.m, slot->Matrix(), sizeof(p.m));
  } else {
    p.SetIdentity();  // mode 4, a mode-1 slot without its matrix, undefined modes
  }
  const f32 plane[4] = {p.m[0][0], p.m[1][0], p.m[2][0], 1.0f};
  std::memcpy(slot->plane, plane, sizeof(plane));
  f32 axis[4][2];
  GRD_ProjectionAxes(p, slot->mode >> 4, mode == kWorldAndPass ? projectionScale : 1.0f, axis);
  // R = A' x T4, T4 rows (T00, T10, 0, 0), (T01, T11, 0, 0), (0, 0, 1, 0), (T02, T12, 0, 1);
  // register k is column k of R.
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 4; ++i) out[k][i] = axis[i][0] * t.m[k][0] + axis[i][1] * t.m[k][1];
    // With an identity matrix, axes 2 and an offset of 0.25 in u, the registers become (1, 0, 0,
    // 0.25) and (0, 1, 0, 0).
    out[k][3] += t.m[k][2];
  }
}

GRD_DefineMask GRD_TextureSlotBlock::Apply(const GRD_RenderElement& element, const mth::Matrix44& matrixA,
                                           f32 projectionScale) {
  // Row 0 is the plane, then come two rows per slot, so kAppliedSlots may not exceed 3. Uploading
  // identities for idle slots replaces constants left by an earlier draw.
  f32 regs[7][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  GRD_DefineMask defines;
  if (IsActive()) {
    bool planeSet = false;
    const u32 used = GetUsedCount() < kAppliedSlots ? GetUsedCount() : kAppliedSlots;
    for (u32 i = 0; i < used; ++i) {
      SlotTransform(i, element, matrixA, projectionScale, &regs[1 + 2 * i]);
      const GRD_TextureSlot* slot = Slot(i);
      if (!(slot->mode & 0xF)) continue;
      // The slots share one plane register, and the first projecting slot supplies it.
      if (!planeSet) std::memcpy(regs[0], slot->plane, sizeof(regs[0]));
      planeSet = true;
      if (i < 2) defines |= g_PlanarDefines[i];
    }
  }
  UploadSlotRegisters(kPlaneRegister, &regs[0][0], 7);
  return defines;
}

GRD_DefineMask GRD_TextureSlotBlock::ApplySlot(u32 index, const GRD_RenderElement& element,
                                               const mth::Matrix44& matrixA, f32 projectionScale) {
  // Unlike Apply, this checks neither the active flag nor the used count. When slots are applied
  // one by one, the last projecting one leaves its plane in the shared register.
  if (index >= kAppliedSlots || index >= GetCapacity()) return {};
  f32 regs[2][4];
  SlotTransform(index, element, matrixA, projectionScale, regs);
  UploadSlotRegisters(kPlaneRegister + 1 + 2 * index, &regs[0][0], 2);
  const GRD_TextureSlot* slot = Slot(index);
  if (!(slot->mode & 0xF)) return {};
  UploadSlotRegisters(kPlaneRegister, slot->plane, 1);
  return GRD_GetPlanarDefine(index);
}

void GRD_InitPlanarDefines() {
  // Until this has run, both masks are empty and Apply reports no define even for a projecting
  // slot.
  g_PlanarDefines[0] = GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_PLANAR1");
  g_PlanarDefines[1] = GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_PLANAR2");
}

GRD_DefineMask GRD_GetPlanarDefine(u32 index) { return index < 2 ? g_PlanarDefines[index] : GRD_DefineMask(); }

void GRD_ResetUVTime() {
  for (f32& t : g_UVTime) t = 0.0f;
}

void GRD_AdvanceUVTime(f32 frameTime) {
  // The four components stay equal. Advancing between draws of one frame would give their slots
  // different times.
  const f32 time = g_UVTime[0] + frameTime;
  for (f32& t : g_UVTime) t = time;
}

f32 GRD_GetUVTime() { return g_UVTime[0]; }
const f32* GRD_GetUVTimeVector() { return g_UVTime; }
