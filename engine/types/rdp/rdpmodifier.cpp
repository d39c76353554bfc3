/*
 * Carries a set of render parameters from a ".rdp" file or a script to the world manager's
 * blender. LoadRdpObject creates a modifier, reads the file's set into one of its two heap blocks
 * and then reads the volume boxes. Update hands the working block m_Params to the blender;
 * OnApplyStateChanged and Destroy withdraw it. Script reads and writes go through kRdpParams,
 * which maps a numeric id to a kind and a cell inside m_Params. That block can be absent after a
 * failed allocation or after Destroy, so the property methods test it first.
 */
#include "engine/types/rdp/rdpmodifier.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

using Params = RX3_RenderParams;
using Info = RdpParamInfo;

// Builds the block by placement new in 16-byte aligned engine memory, so it has to be given back
// through RdpFreeBlock and not by delete. Answers null when the allocator has no memory.
Params* RdpNewBlock() {
  void* memory = mem::AllocatorAlloc(sizeof(Params), 16);
  return memory ? new (memory) Params() : nullptr;
}

// The block's textures go back to the texture table, its members' references are given up.
void RdpFreeBlock(Params*& p) {
  // Null is accepted, so the destructor can run after Destroy has already freed both blocks.
  if (!p) return;
  // Textures and references are given up while the members that hold them still exist, that is,
  // before the destructor runs.
  p->ReleaseTextures();
  p->postProcess.ReleaseReferences();
  p->~Params();
  mem::AllocatorFree(p);
  // p is a reference to the owner's pointer, so this clears the member itself and a second call
  // finds null.
  p = nullptr;
}

// Read afresh at each use because the world manager's pointer can be exchanged or null; callers
// test the result.
RenderParamBlender* RdpBlender() { return WorldManager::Get().renderParams; }

// --- The parameter table ----------------------------------------------------------------------

struct RdpParamRow {
  Info info;
  void* (*cell)(Params&);  // the member (its first of three floats for a vector); null for a switch
};

// A lambda without captures converts to the plain function pointer in RdpParamRow::cell, so a row
// names a member of whichever block is passed in later.
#define RDP_AT(member) [](Params& p) -> void* { return &(member); }
// Reaches a post-process word by its number, for members the table does not address by name.
#define RDP_P(n) [](Params& p) -> void* { return &p.postProcess.P(n); }
#define RDP_ROW(id, kind, at) {{id, Info::kind, 0, 0}, at}
// A switch has no cell of its own: its state is one bit of the feature word, changed through
// SetFeature.
#define RDP_SWITCH(id, group, feature) {{id, Info::kSwitch, group, feature}, nullptr}

// One row for each id. Lookup scans from the top, so the order of rows is free, and ids need not
// follow the order of members: 528 sits between 523 and 524 because its word is hdr.w[6]. An id
// used twice would hide its second row. The kind decides how the cell's bytes are read, so it must
// fit the size and use of the member.
const RdpParamRow kRdpParams[] = {
    RDP_ROW(1, kByte, RDP_AT(p.switches[1])),
    RDP_ROW(2, kByte, RDP_AT(p.switches[2])),
    RDP_ROW(3, kByte, RDP_AT(p.switches[3])),
    RDP_ROW(100, kInt, RDP_AT(p.backgroundColor)),
    RDP_ROW(101, kInt, RDP_AT(p.ambientColor)),
    RDP_ROW(102, kInt, RDP_AT(p.secondAmbientColor)),
    RDP_ROW(103, kFloat, RDP_AT(p.scales2[0])),
    RDP_ROW(104, kFloat, RDP_AT(p.scales2[1])),
    RDP_ROW(110, kFloat, RDP_AT(p.factors[0])),
    RDP_ROW(111, kFloat, RDP_AT(p.factors[1])),
    RDP_ROW(112, kFloat, RDP_AT(p.factors[2])),
    RDP_ROW(113, kFloat, RDP_AT(p.factors[3])),
    RDP_ROW(114, kFloat, RDP_AT(p.valueE2)),
    RDP_ROW(150, kFloat, RDP_AT(p.colourBlock.value)),
    RDP_ROW(200, kInt, RDP_AT(p.lighting.word)),
    RDP_ROW(201, kInt, RDP_AT(p.lighting.word2)),
    RDP_ROW(220, kFloat, RDP_AT(p.lighting.value)),
    RDP_ROW(300, kByte, RDP_AT(p.distances.bytes[0])),
    RDP_ROW(301, kByte, RDP_AT(p.distances.bytes[1])),
    RDP_ROW(320, kFloat, RDP_AT(p.distances.values[0])),
    RDP_ROW(321, kFloat, RDP_AT(p.distances.values[3])),
    RDP_ROW(322, kFloat, RDP_AT(p.distances.values[4])),
    RDP_ROW(323, kFloat, RDP_AT(p.distances.words[0])),
    RDP_ROW(324, kFloat, RDP_AT(p.distances.words[1])),
    RDP_ROW(325, kFloat, RDP_AT(p.distances.words[2])),
    RDP_ROW(326, kFloat, RDP_AT(p.distances.words[3])),
    RDP_ROW(327, kFloat, RDP_AT(p.distances.values[1])),
    RDP_ROW(400, kInt, RDP_AT(p.fog.flags)),
    RDP_ROW(401, kInt, RDP_AT(p.fog.color)),
    RDP_ROW(422, kFloat, RDP_AT(p.fog.density)),
    RDP_ROW(424, kFloat, RDP_AT(p.fog.smogA)),
    RDP_ROW(500, kInt, RDP_AT(p.hdr.w[1])),
    RDP_ROW(520, kFloat, RDP_AT(p.hdr.w[2])),
    RDP_ROW(521, kFloat, RDP_AT(p.hdr.w[3])),
    RDP_ROW(522, kFloat, RDP_AT(p.hdr.w[4])),
    RDP_ROW(523, kFloat, RDP_AT(p.hdr.w[5])),
    RDP_ROW(528, kFloat, RDP_AT(p.hdr.w[6])),
    RDP_ROW(524, kFloat, RDP_AT(p.hdr.w[7])),
    RDP_ROW(529, kFloat, RDP_AT(p.hdr.w[8])),
    RDP_ROW(525, kFloat, RDP_AT(p.hdr.w[9])),
    RDP_ROW(530, kFloat, RDP_AT(p.hdr.w[10])),
    RDP_ROW(526, kFloat, RDP_AT(p.hdr.w[11])),
    RDP_ROW(527, kFloat, RDP_AT(p.hdr.w[12])),
    RDP_ROW(540, kVector, RDP_AT(p.hdr.w[13])),
    RDP_ROW(541, kVector, RDP_AT(p.hdr.w[17])),
    RDP_ROW(600, kInt, RDP_AT(p.tone[0])),
    RDP_ROW(601, kInt, RDP_AT(p.tone[1])),
    RDP_SWITCH(800, RenderParamBlender::kShake, 0x800),
    RDP_ROW(801, kFloat, RDP_AT(p.postProcess.shake.shakePeriod)),
    RDP_ROW(802, kInt, RDP_AT(p.postProcess.shake.shakeColor)),
    RDP_SWITCH(900, RenderParamBlender::kZoomBlurExpanded, 0x1000),
    RDP_ROW(901, kFloat, RDP_P(82)),
    RDP_ROW(902, kFloat, RDP_P(83)),
    RDP_ROW(903, kFloat, RDP_P(84)),
    RDP_ROW(904, kFloat, RDP_P(85)),
    RDP_ROW(905, kFloat, RDP_P(86)),
    RDP_ROW(906, kFloat, RDP_P(87)),
    RDP_ROW(907, kFloat, RDP_P(88)),
    RDP_ROW(908, kFloat, RDP_P(89)),
    RDP_SWITCH(1000, RenderParamBlender::kDepthOfField, 0x4),
    RDP_ROW(1001, kFloat, RDP_P(56)),
    RDP_ROW(1002, kFloat, RDP_P(57)),
    RDP_ROW(1003, kFloat, RDP_P(50)),
    RDP_ROW(1004, kFloat, RDP_P(51)),
    RDP_ROW(1005, kFloat, RDP_P(52)),
    RDP_ROW(1006, kFloat, RDP_P(53)),
    RDP_ROW(1007, kFloat, RDP_P(54)),
    RDP_ROW(1008, kFloat, RDP_P(55)),
    RDP_SWITCH(1100, RenderParamBlender::kBoxBlur, 0x200),
    RDP_ROW(1101, kFloat, RDP_P(71)),
    RDP_ROW(1102, kFloat, RDP_P(72)),
    RDP_ROW(1103, kFloat, RDP_P(74)),
    RDP_ROW(1104, kFloat, RDP_P(73)),
    RDP_SWITCH(1200, RenderParamBlender::kVignetting, 0x4000),
    RDP_ROW(1201, kFloat, RDP_AT(p.postProcess.vignette.vignetteParam1)),
    RDP_ROW(1202, kFloat, RDP_AT(p.postProcess.vignette.vignetteCenter)),
    RDP_ROW(1203, kFloat, RDP_AT(p.postProcess.vignette.vignetteWidth)),
    RDP_SWITCH(1300, RenderParamBlender::kNoise, 0x20),
    RDP_ROW(1301, kFloat, RDP_P(60)),
    RDP_SWITCH(1400, RenderParamBlender::kRemanence, 0x40),
    RDP_ROW(1401, kFloat, RDP_P(65)),
    RDP_ROW(1402, kFloat, RDP_P(64)),
    RDP_SWITCH(1500, RenderParamBlender::kBloom, 0x1),
    RDP_ROW(1501, kFloat, RDP_P(35)),
    RDP_ROW(1502, kFloat, RDP_P(36)),
    RDP_ROW(1503, kFloat, RDP_P(37)),
    RDP_ROW(1504, kCurveScalar, RDP_P(34)),
    RDP_ROW(1505, kVector, RDP_P(18)),
    RDP_ROW(1550, kBloomOn, RDP_P(9)),
    RDP_ROW(1551, kInt, RDP_P(40)),
    RDP_ROW(1552, kInt, RDP_P(41)),
    RDP_ROW(1553, kInt, RDP_P(42)),
    RDP_ROW(1554, kFloat, RDP_P(43)),
    RDP_ROW(1558, kFloat, RDP_P(44)),
    RDP_ROW(1557, kFloat, RDP_P(45)),
    RDP_ROW(1555, kFloat, RDP_P(46)),
    RDP_ROW(1556, kFloat, RDP_P(47)),
    RDP_SWITCH(1600, RenderParamBlender::kZoomBlur, 0x100),
    RDP_ROW(1601, kFloat, RDP_P(67)),
    RDP_ROW(1602, kFloat, RDP_P(68)),
    RDP_ROW(1603, kFloat, RDP_P(69)),
    RDP_ROW(1604, kFloat, RDP_P(70)),
};
constexpr u32 kRdpParamCount = sizeof(kRdpParams) / sizeof(kRdpParams[0]);

#undef RDP_AT
#undef RDP_P
#undef RDP_ROW
#undef RDP_SWITCH

// The row of id when its kind is one of the asked ones; null otherwise (ids are whole
// 64-bit values, so an id with high bits set names nothing).
const RdpParamRow* RdpFind(u64 id, std::initializer_list<Info::Kind> kinds) {
  // The table is scanned from the start for every lookup; no index is kept.
  for (const RdpParamRow& row : kRdpParams) {
    if (row.info.id != id) continue;
    for (Info::Kind k : kinds)
      if (row.info.kind == k) return &row;
    // The id exists but has another kind. Ids are unique in the table, so searching on would find
    // nothing, and the caller treats the mismatch like an unknown id.
    return nullptr;
  }
  return nullptr;
}

// Copies the four bytes instead of casting the pointer, so the declared type of the member does
// not matter. The unsigned result later widens to s64 without a sign: 0xC0DE0065 comes back as a
// positive number.
u32 RdpReadCell(const void* cell) {
  u32 v;
  std::memcpy(&v, cell, 4);
  return v;
}

// The cell is the first of three consecutive floats, such as hdr.w[13] to hdr.w[15], and need not
// be declared as a vector.
void RdpStoreVector(mth::Vector3& out, const void* cell) { std::memcpy(&out, cell, sizeof(f32) * 3); }

void RdpDisplayDebugInfo(u32) {}

}  // namespace

// Gives out the ids, kinds, groups and features without the cell functions, which stay private
// here. The array is a function static, so the returned pointer remains valid between calls; count
// may be null.
const RdpParamInfo* RdpParamTable(u32* count) {
  // Filled once from the rows.
  static const std::array<RdpParamInfo, kRdpParamCount> table = [] {
    std::array<RdpParamInfo, kRdpParamCount> infos{};
    for (u32 i = 0; i < kRdpParamCount; ++i) infos[i] = kRdpParams[i].info;
    return infos;
  }();
  if (count) *count = kRdpParamCount;
  return table.data();
}

// --- Life ----------------------------------------------------------------------------------------

RdpModifier::RdpModifier() { typeIndex = kType; }

// Covers modifiers that end without Destroy, such as the local prototype in LoadRdpObject. It
// frees the blocks but does not tell the blender, so a modifier that has entered its set needs
// Destroy or an inactive state first.
RdpModifier::~RdpModifier() {
  RdpFreeBlock(m_Params);
  RdpFreeBlock(m_InitialParams);
}

// The prototype has no parameter block; Create is what gives an instance one.
Modifier* RdpModifier::CreatePrototype(u32) { return new RdpModifier; }

// Keeps a block that is already there, with its values and priority. Only a block made here gets
// kCreatedPriority. False means that memory ran out.
bool RdpModifier::EnsureParams() {
  if (m_Params) return true;
  m_Params = RdpNewBlock();
  if (!m_Params) return false;
  rdp::Priority(*m_Params) = kCreatedPriority;
  return true;
}

RX3_RenderParams* RdpModifier::MakeInitialParams() {
  // The old block goes first, so a pointer taken earlier from InitialParams is no longer valid
  // after this call.
  RdpFreeBlock(m_InitialParams);
  m_InitialParams = RdpNewBlock();
  return m_InitialParams;
}

// Makes a new instance or takes over the given one, whose existing block keeps its values. The
// result of EnsureParams is not passed on, so an instance can come back with null Params;
// LoadRdpObject tests for that.
Modifier* RdpModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<RdpModifier*>(existing);
  if (!instance) instance = new RdpModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  instance->EnsureParams();
  return instance;
}

// Copies values into the copy's own blocks, so the two modifiers share no block. registered is
// left as the copy has it: a fresh copy starts at 0 and enters the volume list by its own Update.
Modifier* RdpModifier::Duplicate(void* newOwner, u32 duplicateFlags, Modifier* existing) {
  auto* copy = static_cast<RdpModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  if (copy->m_Params && m_Params) copy->m_Params->CopyFrom(*m_Params);
  CopyBaseTo(copy, newOwner);
  // The argument decides this, not the flags of the source modifier.
  if (duplicateFlags & kFlagKeepInitial) {
    // A source without an initial set passes on its current values as the copy's initial ones.
    const RX3_RenderParams* source = m_InitialParams ? m_InitialParams : m_Params;
    if (copy->MakeInitialParams() && source) copy->m_InitialParams->CopyFrom(*source);
  }
  copy->boxNear = boxNear;
  copy->boxFar = boxFar;
  return copy;
}

void RdpModifier::Reinit() {
  EnsureParams();
  // The values are copied into the existing block, so m_Params keeps the address that Update hands
  // to the blender. Without the flag, values written by scripts survive a Reinit.
  if ((flags & kFlagKeepInitial) && m_InitialParams && m_Params) m_Params->CopyFrom(*m_InitialParams);
  Modifier::Reinit();
}

void RdpModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  // The blender was given m_Params by Update, so its entries are taken out before the block is
  // freed.
  if (RenderParamBlender* blender = RdpBlender()) blender->RemoveModifier(this);
  registered = 0;
  RdpFreeBlock(m_Params);
  RdpFreeBlock(m_InitialParams);
  Modifier::Destroy(flag);
  // With flag 0 the object itself stays alive with both block pointers null; Update then does
  // nothing until EnsureParams makes a new block.
  if (flag) delete this;
}

void RdpModifier::RegisterScriptLibrary() { RegisterRdpLibrary(); }

void RdpModifier::Update() {
  RenderParamBlender* blender = RdpBlender();
  if (!blender || !m_Params) return;
  if (IsGlobalSet()) {
    // Passing this along with the block lets the blender reach the modifier as the set's owner.
    blender->AddSet(RenderParamBlender::kFrameSets, m_Params, this);
  } else if (!registered) {
    // registered keeps a volume set from entering the list again on the next update.
    blender->AddSet(RenderParamBlender::kVolumeSets, m_Params, this);
    registered = 1;
  }
}

void RdpModifier::OnApplyStateChanged(bool active, bool) {
  // Global sets need no removal here: Update enters them anew for each frame, so they drop out
  // once updates stop.
  if (active || IsGlobalSet() || !m_Params) return;
  if (RenderParamBlender* blender = RdpBlender()) {
    blender->RemoveModifier(this);
    // Clearing the mark lets the next Update enter the set again.
    registered = 0;
  }
}

bool RdpModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadRdpObject) != nullptr;
}

void RdpModifier::PostLoadResolve() {
  // Either block may be the one filled from the file, depending on kFlagKeepInitial, so both are
  // registered.
  if (m_Params) m_Params->RegisterTextures();
  if (m_InitialParams) m_InitialParams->RegisterTextures();
}

// --- Volume weight -----------------------------------------------------------------------------

f32 RdpModifier::VolumeWeight(const mth::Vector3& point) {
  // A global set ignores the boxes and its owner's position.
  if (IsGlobalSet()) return 1.0f;
  mth::Vector3 local = point;
  if (GameObject* object = OwnerObject()) {
    mth::Matrix44 world, inverse;
    object->GetWorldTransform()->ToMatrix(world);
    // The inverse brings the point into the owner's axes, so the boxes move and turn with the
    // owner. Without an owner the point is taken as it is, around the origin.
    inverse.InvertAffine(world);
    local = mth::TransformPoint(point, inverse);
  }
  // The boxes are symmetric around the centre, so their bounds are half extents and the sign of a
  // coordinate drops out.
  const f32 d[3] = {std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)};
  const f32 nearBox[3] = {boxNear.x, boxNear.y, boxNear.z};
  const f32 farBox[3] = {boxFar.x, boxFar.y, boxFar.z};
  f32 weight = 1.0f;
  // The smallest axis weight wins. With the default boxes the point (2, -2.5, 0) gives (3 - 2) / 2
  // = 0.5 on x, (3 - 2.5) / 2 = 0.25 on y and a clamped 1 on z, so the result is 0.25.
  for (u32 axis = 0; axis < 3; ++axis) {
    const f32 span = farBox[axis] - nearBox[axis];
    // A far bound not above the near one gives that axis a step at the far bound.
    const f32 a = span > 0.0f ? std::clamp((farBox[axis] - d[axis]) / span, 0.0f, 1.0f)
                              : (d[axis] < farBox[axis] ? 1.0f : 0.0f);
    weight = std::min(weight, a);
  }
  return weight;
}

// --- Parameters ---------------------------------------------------------------------------------

void RdpModifier::SetFeature(u32 feature, u32 group, bool on) {
  if (!m_Params) return;
  u32& features = rdp::Features(*m_Params);
  // A script may write the same state repeatedly; without this return each write would restart the
  // group.
  if (((features & feature) != 0) == on) return;
  features = on ? (features | feature) : (features & ~feature);
  // The group number is a bit position: group 22 sets 1 << 22 in every mask.
  for (u32& mask : m_Params->masks) mask |= 1u << group;
}

void RdpModifier::SetIntProperty(u64 id, s64 value, u32) {
  const RdpParamRow* row = RdpFind(id, {Info::kByte, Info::kInt, Info::kSwitch, Info::kBloomOn});
  if (!row || !m_Params) return;
  // Just the low 32 bits count, also for switches: a value of 1 << 32 turns a switch off.
  const u32 v = static_cast<u32>(value);
  // Switches are handled before any call of row->cell, which is null for them. A byte cell keeps
  // the low eight bits, so 0x1A5 is stored as 0xA5.
  switch (row->info.kind) {
    case Info::kSwitch:
      SetFeature(row->info.feature, row->info.group, v != 0);
      break;
    case Info::kByte:
      *static_cast<u8*>(row->cell(*m_Params)) = static_cast<u8>(v);
      break;
    case Info::kBloomOn:
      // The bloom word and the float at 49 express the same state and are written together.
      // Non-zero input is stored as 1.
      m_Params->postProcess.P(9) = v != 0 ? 1 : 0;
      m_Params->postProcess.SetF(49, v != 0 ? 1.0f : 0.0f);
      break;
    default:
      std::memcpy(row->cell(*m_Params), &v, 4);
      break;
  }
}

// Zero is also the answer for an unknown id, an id of another kind or a missing block, so a caller
// cannot tell these from a stored zero.
s64 RdpModifier::GetIntProperty(u64 id) {
  const RdpParamRow* row = RdpFind(id, {Info::kByte, Info::kInt, Info::kSwitch, Info::kBloomOn});
  if (!row || !m_Params) return 0;
  switch (row->info.kind) {
    case Info::kSwitch:
      return rdp::HasFeature(*m_Params, row->info.feature) ? 1 : 0;
    case Info::kByte:
      return *static_cast<u8*>(row->cell(*m_Params));
    default:
      return RdpReadCell(row->cell(*m_Params));
  }
}

void RdpModifier::SetFloatProperty(u64 id, f32 value) {
  const RdpParamRow* row = RdpFind(id, {Info::kFloat, Info::kCurveScalar});
  if (!row || !m_Params) return;
  // The scalar can have a curve beside it. Writing a plain value releases the curve and clears its
  // reference, so the block does not keep pointing at it.
  if (row->info.kind == Info::kCurveScalar) {
    mth::Curve* curve = m_Params->postProcess.P34Curve();
    mth::Curve::Release(curve);
    m_Params->postProcess.p34Curve = 0;
  }
  std::memcpy(row->cell(*m_Params), &value, 4);
}

// For the curve scalar this reads the stored number, even while a curve is set.
f32 RdpModifier::GetFloatProperty(u64 id) {
  const RdpParamRow* row = RdpFind(id, {Info::kFloat, Info::kCurveScalar});
  if (!row || !m_Params) return 0.0f;
  f32 value;
  std::memcpy(&value, row->cell(*m_Params), 4);
  return value;
}

void RdpModifier::SetVectorProperty(u64 id, const mth::Vector3* value) {
  const RdpParamRow* row = RdpFind(id, {Info::kVector});
  if (!row || !m_Params || !value) return;
  std::memcpy(row->cell(*m_Params), value, sizeof(f32) * 3);
}

const mth::Vector3* RdpModifier::GetVectorProperty(u64 id) {
  const RdpParamRow* row = RdpFind(id, {Info::kVector});
  if (!row || !m_Params) return nullptr;
  // The answer is a copy in a member of the modifier. The next successful call overwrites it, so a
  // caller that needs two vectors must copy the first, and writing to the block later does not
  // change it.
  RdpStoreVector(m_VectorValue, row->cell(*m_Params));
  return &m_VectorValue;
}

// --- Loading --------------------------------------------------------------------------------------

void* LoadRdpObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // Create is a member function, so a local prototype is needed to call it; the null argument
  // makes it allocate a new instance.
  RdpModifier prototype;
  auto* rdpObject = static_cast<RdpModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!rdpObject) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!rdpObject->Params() || !rdpObject->OpenDataFileInItsOrder(slot->key, reader, header)) {
    // The flag 1 deletes the half-made modifier as well as freeing its block.
    rdpObject->Destroy(1);
    return nullptr;
  }
  // Counted from the header's start: header plus payload. It bounds the cursor that reads the
  // boxes behind the block.
  const u32 end = header.Position() + DataFileHeader::kSize + header.PayloadSize();
  RX3_RenderParams* block = rdpObject->Params();
  // The file's set goes to the initial block here, while Params keeps its default values and
  // priority 16 until Reinit copies the loaded set over.
  if (rdpObject->flags & RdpModifier::kFlagKeepInitial) block = rdpObject->MakeInitialParams();
  if (block) block->Load(reader);
  // Version 1 files give no boxes, so the defaults from the header stay.
  if (rdpObject->dataVersion > 1) {
    worldfile::Cursor in(reader, end);
    const mth::Vector3 nearBox = in.Vec3("po_New->m_boxNear");
    const mth::Vector3 farBox = in.Vec3("po_New->m_boxFar");
    // The two boxes are taken together or not at all; a failed read of either leaves both defaults
    // in place.
    if (in.Ok()) {
      rdpObject->boxNear = nearBox;
      rdpObject->boxFar = farBox;
    }
  }
  Modifier::CloseDataFile(reader);
  return rdpObject;
}

void RegisterRdpLibrary() {
  ScriptRegisterFunction<&RdpDisplayDebugInfo>(2000, ScriptRegistry::kOwnerNone, "RDP_DisplayDebugInfo");
}
