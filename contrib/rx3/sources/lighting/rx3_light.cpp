/*
 * Implements the light object: its type-dependent parameter record, an optional pending copy of
 * its editable values, and the volume, matrices and property values derived from them. The light's
 * type and the type of its live record are kept apart, and code that needs a record asks for it by
 * record type and copes with null. In pending mode the type record is reallocated on the pending
 * side, and SyncFromPending later brings flags, colour and record into the live light. Texture
 * pointers in the slots and records are counted uses, so each copy adds one and each release gives
 * one back. Setters for radii, corners and angles change only the record, so UpdateBoundingVolume
 * has to run after them.
 */
#include "contrib/rx3/sources/core/rx3_light.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_envcubecache.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"
#include "keel/memory/ref32.h"

RX3_Light RX3_GlobalLight;

namespace {

// The largest spot proxy angle: just below a right angle, so the tangent stays finite.
constexpr f32 kRX3LightMaxProxyAngle = 1.5620697f;  // 89.5 degrees

// Also returned by reference from the corner getters when no box record exists, so it has to
// outlive every caller.
const mth::Vector3 kRX3LightZeroVector = {0.0f, 0.0f, 0.0f};

// The object's volume when it has the kind, else a new pooled one of it set on the object
// (which holds it; the creation reference is dropped). Null when the pool gives none.
template <class Kind>
Kind* RX3LightVolumeOfKind(RX3_Object& object, s32 kind) {
  BoundingVolume* current = object.GetBoundingVolume();
  // The kind test is what makes the downcast valid, and reusing the volume spares a trip to the
  // pool on repeated updates. If a new one is needed and the pool is empty, the object keeps the
  // volume it had.
  if (current && current->GetKind() == kind) return static_cast<Kind*>(current);
  Kind* made = NewPooledVolume<Kind>();
  if (!made) return nullptr;
  object.SetBoundingVolume(made);
  made->Release();
  return made;
}

void RX3LightSetSphere(RX3_Object& object, f32 radius) {
  if (Sphere* sphere = RX3LightVolumeOfKind<Sphere>(object, BoundingVolume::kSphere))
    sphere->Set(kRX3LightZeroVector, radius);
}

void RX3LightSetBox(RX3_Object& object, const mth::Vector3& min, const mth::Vector3& max) {
  if (OOBox* box = RX3LightVolumeOfKind<OOBox>(object, BoundingVolume::kOOBox)) box->SetCorners(min, max);
}

void RX3LightSetInfinite(RX3_Object& object) { RX3LightVolumeOfKind<Infinite>(object, BoundingVolume::kInfinite); }

}  // namespace

// ---- construction ----

RX3_Light::RX3_Light() {
  // The probe record is created here for a light of whatever type and lives until the destructor,
  // which is why most methods use it without a null test. AllocTypeRecord comes last and sizes the
  // first record from the type's initial value.
  WorldMatrix().SetIdentity();
  SetObjectClass(kObjectClassLight);
  SetDisplayCategory(kDisplayCategoryLight);
  mpt_Probe = new RX3_LightProbeRecord;
  AllocTypeRecord();
}

RX3_Light::~RX3_Light() {
  SetBoundingVolume(nullptr);
  // The renderer keeps a plain pointer to the current sun, so it has to be cleared before this
  // light goes away.
  if (RX3_Renderer* renderer = RX3_Renderer::Get())
    if (renderer->GetSunLight() == this) renderer->SetSunLight(nullptr);
  ReleaseShadowMaps();
  FreeTypeRecord(m_RecordType, mp_TypeRecord);
  FreePending();
  RX3_TextureTable::ReleaseHeld(mpt_ProjTexture0);
  RX3_TextureTable::ReleaseHeld(mpt_ProjTexture1);
  // Deliveries never taken carry a use too.
  for (u32& word : m_TextureDeliveries) {
    auto* delivered = static_cast<RX3_Texture*>(Keel::FromRef32(word));
    RX3_TextureTable::ReleaseHeld(delivered);
    word = 0;
  }
  delete mpt_Probe;
  mpt_Probe = nullptr;
  m_Alive = false;
}

// ---- type records ----

u32 RX3_Light::TypeRecordLength(u8 type) {
  // Omni and direct lights share one record layout. A length of 0 means the type has no record,
  // and its record pointer then stays null.
  switch (type) {
    case kTypeOmni:
    case kTypeDirect: return sizeof(pt_Omni);
    case kTypeSpot: return sizeof(pt_Spot);
    case kTypeBox: return sizeof(pt_BoxDir);
    case kTypeBoxEnvironment: return sizeof(BoxEnvRecord);
    case kTypeSphericEnvironment: return sizeof(SphericEnvRecord);
    case kTypeInfiniteEnvironment: return sizeof(EnvRecord);
    case kTypeSun: return sizeof(pt_Sun);
    case kTypeCubeVolume: return sizeof(CubeVolumeRecord);
    default: return 0;
  }
}

// The memory is zeroed, so a new environment record starts with a null texture and no cache entry,
// and fields that an old payload does not store read as 0. It comes from calloc and must go back
// through FreeTypeRecord, not delete.
void* RX3_Light::NewTypeRecord(u8 type) {
  const u32 length = TypeRecordLength(type);
  return length ? std::calloc(1, length) : nullptr;
}

// The type passed must be the one the record was allocated for, since it alone decides whether a
// texture use is given back. The cast relies on the EnvRecord part standing at the front of the
// box and spheric environment records.
void RX3_Light::FreeTypeRecord(u8 type, void*& record) {
  if (!record) return;
  if (IsEnvironmentType(type)) {
    auto* env = static_cast<EnvRecord*>(record);
    RX3_TextureTable::ReleaseHeld(env->texture);
    env->cacheEntry = nullptr;
  }
  std::free(record);
  record = nullptr;
}

// The bytes are copied raw, texture pointer included, so the target must have given up its own
// texture use beforehand. Afterwards the copied pointer gets a use of its own. The cache entry is
// not shared: the copy starts without one.
void RX3_Light::CopyTypeRecord(u8 type, void* to, const void* from) {
  if (!to || !from || to == from) return;
  std::memcpy(to, from, TypeRecordLength(type));
  if (IsEnvironmentType(type)) {
    auto* env = static_cast<EnvRecord*>(to);
    env->cacheEntry = nullptr;
    RX3_TextureTable::AddRef(env->texture);
  }
}

// Makes one record equal to another and reuses the memory when both layouts match, as with omni
// and direct. Otherwise the old record is freed under its old type and a new one allocated, so
// recordType may change only after that.
void RX3_Light::AssignTypeRecord(void*& record, u8& recordType, const void* from, u8 fromType) {
  if (record == from) return;
  if (!record || LayoutOf(recordType) != LayoutOf(fromType)) {
    FreeTypeRecord(recordType, record);
    record = NewTypeRecord(fromType);
  } else if (IsEnvironmentType(recordType)) {
    // The coming memcpy overwrites this pointer, so its use is given back first. If both records
    // hold the same texture, the source's own use still stands while this one is dropped and added
    // again.
    RX3_TextureTable::ReleaseHeld(static_cast<EnvRecord*>(record)->texture);
  }
  recordType = fromType;
  CopyTypeRecord(fromType, record, from);
}

// Replaces the record with a zeroed one for the current type, so the earlier values are lost. In
// pending mode only the pending record is replaced, and the live one keeps its old layout until
// the next sync. Returns the record's length in bytes, 0 for a type without one.
u32 RX3_Light::AllocTypeRecord() {
  if ((mu32_Flags & kLightFlagPending) && mpt_Pending) {
    FreeTypeRecord(mpt_Pending->recordType, mpt_Pending->typeRecord);
    mpt_Pending->typeRecord = NewTypeRecord(mu8_Type);
    mpt_Pending->recordType = mu8_Type;
  } else {
    FreeTypeRecord(m_RecordType, mp_TypeRecord);
    mp_TypeRecord = NewTypeRecord(mu8_Type);
    m_RecordType = mu8_Type;
  }
  return TypeRecordLength(mu8_Type);
}

// Compares against the record that edits go to, the pending one in pending mode. When the layout
// stays the same, as from omni to direct, the record and its values are kept and the stored record
// type is not changed.
void RX3_Light::SetType(u8 type) {
  mu8_Type = type;
  const u8 recordType = (mu32_Flags & kLightFlagPending) && mpt_Pending ? mpt_Pending->recordType : m_RecordType;
  if (LayoutOf(recordType) != LayoutOf(type)) AllocTypeRecord();
}

RX3_Light::pt_Omni* RX3_Light::GetOmniRecord() const { return RecordAs<pt_Omni>(kTypeOmni, kTypeDirect); }
RX3_Light::pt_Spot* RX3_Light::GetSpotRecord() const { return RecordAs<pt_Spot>(kTypeSpot); }
RX3_Light::pt_BoxDir* RX3_Light::GetBoxDirRecord() const { return RecordAs<pt_BoxDir>(kTypeBox); }
RX3_Light::BoxEnvRecord* RX3_Light::GetBoxEnvRecord() const { return RecordAs<BoxEnvRecord>(kTypeBoxEnvironment); }
RX3_Light::SphericEnvRecord* RX3_Light::GetSphericEnvRecord() const {
  return RecordAs<SphericEnvRecord>(kTypeSphericEnvironment);
}
RX3_Light::pt_Sun* RX3_Light::GetSunRecord() const { return RecordAs<pt_Sun>(kTypeSun); }
RX3_Light::CubeVolumeRecord* RX3_Light::GetCubeVolumeRecord() const {
  return RecordAs<CubeVolumeRecord>(kTypeCubeVolume);
}
RX3_Light::EnvRecord* RX3_Light::GetEnvRecord() const {
  // The test is on the live record's type, not on mu8_Type, because the two differ between a type
  // change in pending mode and the sync that follows.
  return IsEnvironmentType(m_RecordType) ? static_cast<EnvRecord*>(mp_TypeRecord) : nullptr;
}

// ---- pending copy ----

void RX3_Light::FreePending() {
  if (!mpt_Pending) return;
  FreeTypeRecord(mpt_Pending->recordType, mpt_Pending->typeRecord);
  delete mpt_Pending;
  mpt_Pending = nullptr;
}

// Call this after changing kLightFlagPending. It first throws away any pending copy, including
// edits not yet synced, then builds a new one from the live values if the flag is set.
void RX3_Light::SetPendingMode() {
  FreePending();
  if (!(mu32_Flags & kLightFlagPending)) return;
  mpt_Pending = new RX3_LightPending;
  // Allocating with the live record's type gives both sides the same layout, so the assignment in
  // CopyToPending fills this memory instead of allocating again.
  mpt_Pending->typeRecord = NewTypeRecord(m_RecordType);
  mpt_Pending->recordType = m_RecordType;
  CopyToPending();
}

void RX3_Light::CopyToPending() {
  RX3_LightPending* pending = mpt_Pending;
  if (!pending) return;
  pending->flags = mu32_Flags;
  pending->color = mu32_Color;
  pending->mask = mu8_Mask;
  pending->shadowBlur = mu8_ShadowBlur;
  pending->intensity = mf_Intensity;
  pending->normalAttFactor = m_normalAttFactor;
  AssignTypeRecord(pending->typeRecord, pending->recordType, mp_TypeRecord, m_RecordType);
}

void RX3_Light::ReleaseShadowMaps() {
  // the slots stay the pool's; they lose this light as their owner
  if (RX3_ShadowMapPool* pool = RX3_GetShadowMapPool()) pool->ForgetLight(this);
  mpt_DynamicShadowMap = nullptr;
  mpt_StaticShadowMap = nullptr;
}

// Takes the pending values into the live light. The sun flag and the visibility word are refreshed
// in either mode, so a visibility word changed since the last sync returns to its initial value.
void RX3_Light::SyncFromPending() {
  UpdateSunFlag();
  SetVisibilityWord(GetInitialVisibility());
  RX3_LightPending* pending = mpt_Pending;
  if ((mu32_Flags & kLightFlagPending) && pending) {
    // The shadow maps belong to the old values, so the light lets go of them before flags and
    // record are replaced.
    ReleaseShadowMaps();
    // The pending flags were copied while kLightFlagPending was set, so that bit normally comes
    // back with them and the light stays in pending mode.
    mu32_Flags = pending->flags;
    mu32_Color = pending->color;
    mu8_Mask = pending->mask;
    mu8_ShadowBlur = pending->shadowBlur;
    mf_Intensity = pending->intensity;
    m_normalAttFactor = pending->normalAttFactor;
    AssignTypeRecord(mp_TypeRecord, m_RecordType, pending->typeRecord, pending->recordType);
    return;
  }
  // Without a pending copy no record is assigned, so the environment cache entry has to be dropped
  // here. On the pending path CopyTypeRecord already does that.
  if (!pending)
    if (EnvRecord* env = GetEnvRecord()) env->cacheEntry = nullptr;
}

// ---- clone ----

void RX3_Light::CopyFrom(const RX3_Light& other) {
  if (&other == this) return;
  RX3_Object::CopyFrom(other);
  // Shadow maps and the pending copy describe the old values of this light and go first. The
  // pending copy must be gone before the flags are overwritten, as SetPendingMode builds a new one
  // further down.
  ReleaseShadowMaps();
  FreePending();
  mu8_Type = other.mu8_Type;
  mu8_Usage = other.mu8_Usage;
  mu32_EditableRenderMask = other.mu32_EditableRenderMask;
  // the copy holds its own reference of each projected texture
  RX3_TextureTable::ReleaseHeld(mpt_ProjTexture0);
  RX3_TextureTable::ReleaseHeld(mpt_ProjTexture1);
  mpt_ProjTexture0 = other.mpt_ProjTexture0;
  mpt_ProjTexture1 = other.mpt_ProjTexture1;
  // The uses are added after the old ones were released. When both lights already share a texture,
  // the use held by the other light keeps it alive in between.
  RX3_TextureTable::AddRef(mpt_ProjTexture0);
  RX3_TextureTable::AddRef(mpt_ProjTexture1);
  mf_ShadowLodDist = other.mf_ShadowLodDist;
  mu8_ShadowLevel = other.mu8_ShadowLevel;
  mi8_CurrentShadowLevel = other.mi8_CurrentShadowLevel;
  mu8_ShadowMode = other.mu8_ShadowMode;
  mf_ShadowFade = other.mf_ShadowFade;
  mu32_Flags = other.mu32_Flags;
  mu32_Color = other.mu32_Color;
  mu8_Mask = other.mu8_Mask;
  mu8_ShadowBlur = other.mu8_ShadowBlur;
  mf_Intensity = other.mf_Intensity;
  m_normalAttFactor = other.m_normalAttFactor;
  // a record of its own, always freshly allocated
  FreeTypeRecord(m_RecordType, mp_TypeRecord);
  m_RecordType = other.m_RecordType;
  mp_TypeRecord = NewTypeRecord(m_RecordType);
  CopyTypeRecord(m_RecordType, mp_TypeRecord, other.mp_TypeRecord);
  // The new pending copy is built from the live values just copied. Edits still waiting in the
  // other light's pending copy are therefore not carried over.
  if (mu32_Flags & kLightFlagPending) SetPendingMode();
  mpt_Probe->CopyFrom(*other.mpt_Probe);
  // The volume depends on the type, the record and the probe, so this has to follow all three
  // copies.
  UpdateBoundingVolume();
}

// Takes over the use that the caller already holds on the new texture, so there is no AddRef here.
// A caller that only borrows a texture must add a use before handing it in.
void RX3_Light::ReplaceTexture(RX3_Texture*& slot, RX3_Texture* texture) {
  if (slot == texture) return;
  RX3_TextureTable::ReleaseHeld(slot);
  slot = texture;
}

// ---- the renderer object's operations ----

void RX3_Light::ApplyRenderMask() {
  // A cube volume takes a fixed mask and ignores the editable one, whose value is kept for when
  // the type changes again.
  StoreRenderMask(mu8_Type == kTypeCubeVolume ? kCubeVolumeRenderMask : mu32_EditableRenderMask);
}

void RX3_Light::UpdateSunFlag() {
  if (mu8_Type == kTypeSun)
    SetFlags(kObjectFlagSun, 0);
  else
    SetFlags(0, kObjectFlagSun);
}

// Stamping a sun also makes it the renderer's current sun. Another sun that is current and has
// kLightFlagPrioritySun keeps its place; without that flag, the sun stamped last wins.
void RX3_Light::SetFrameStamp(u32 stamp, u32 context) {
  RX3_Object::SetFrameStamp(stamp, context);
  if (mu8_Type != kTypeSun) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  const RX3_Light* current = renderer->GetSunLight();
  if (current && current != this && (current->mu32_Flags & kLightFlagPrioritySun)) return;
  renderer->SetSunLight(this);
}

// Call after any change of type, extent or probe. The volume is built in the light's own space and
// its kind follows the type, so a light that turns from omni to spot gets its sphere replaced by a
// spot volume.
void RX3_Light::UpdateBoundingVolume() {
  switch (mu8_Type) {
    case kTypeOmni:
    case kTypeDirect:
    case kTypeSpot:
    case kTypeSphericEnvironment: {
      const f32 far = GetFarRadius();
      // The choice is made by the record, since only a spot record has the outer angle that the
      // volume needs. A light without a radius record gets far = 0 and so a sphere of radius 0.
      if (const pt_Spot* spot = GetSpotRecord()) {
        if (Spot* volume = RX3LightVolumeOfKind<Spot>(*this, BoundingVolume::kSpot))
          volume->Set(far, spot->f_BigAlpha);
      } else {
        RX3LightSetSphere(*this, far);
      }
      break;
    }
    case kTypeBox: {
      const mth::Vector3& f = GetFarCorner();
      // The box light stands on its local y = 0 plane instead of being centred on it: a far corner
      // of (2, 3, 4) gives a box from (-2, 0, -4) to (2, 6, 4).
      RX3LightSetBox(*this, {-f.x, 0.0f, -f.z}, {f.x, 2.0f * f.y, f.z});
      break;
    }
    case kTypeBoxEnvironment: {
      const mth::Vector3& f = GetFarCorner();
      // Here the box is centred on the light, so a far corner of (2, 3, 4) gives a box from (-2,
      // -3, -4) to (2, 3, 4).
      RX3LightSetBox(*this, -f, f);
      break;
    }
    case kTypeSun: {
      const pt_Sun* sun = GetSunRecord();
      RX3LightSetBox(*this, sun ? sun->t_SunVolumMin : kRX3LightZeroVector,
                     sun ? sun->t_SunVolumMax : kRX3LightZeroVector);
      break;
    }
    case kTypeCubeVolume: {
      const CubeVolumeRecord* cube = GetCubeVolumeRecord();
      // The seventh value serves as the half size of the cube: 5 gives a box from -5 to 5 on each
      // axis.
      const f32 w = cube ? cube->w[6] : 0.0f;
      RX3LightSetBox(*this, {-w, -w, -w}, {w, w, w});
      break;
    }
    case kTypeUnbounded:
    case kTypeInfiniteEnvironment: RX3LightSetInfinite(*this); break;
    case kTypeProbeVolume: RX3LightSetBox(*this, -mpt_Probe->m_boxHalfSize, mpt_Probe->m_boxHalfSize); break;
    case kTypeProbeShaped:
      if (mpt_Probe->shape == RX3_LightProbeRecord::kShapeBox)
        RX3LightSetBox(*this, -mpt_Probe->m_boxHalfSize, mpt_Probe->m_boxHalfSize);
      else if (mpt_Probe->shape == RX3_LightProbeRecord::kShapeSphere)
        RX3LightSetSphere(*this, mpt_Probe->radius);
      else
        RX3LightSetInfinite(*this);
      break;
    case kTypeProbeSphere: RX3LightSetSphere(*this, mpt_Probe->radius); break;
    default: break;  // OmniLegacy, 11 and unknown types: the volume is left as it is
  }
}

// ---- other operations ----

void RX3_Light::SetTransform(const ObjectTransform& transform) {
  SetMatrixFromTransform(transform);
  // The probe keeps a matrix of its own, so it has to be given the new world matrix whenever a
  // probe volume moves.
  if (mu8_Type == kTypeProbeVolume) mpt_Probe->SetMatrix(GetWorldMatrix());
}

// Moves textures that have arrived in the delivery words into the slots that use them. Each word
// is zeroed as it is taken, so its use passes on once and the destructor finds nothing left to
// release there.
void RX3_Light::ResolveTextureDeliveries() {
  auto take = [](u32& word) {
    auto* texture = static_cast<RX3_Texture*>(Keel::FromRef32(word));
    word = 0;
    return texture;
  };
  if (m_TextureDeliveries[kDeliveryProjected0]) SetProjectedTexture(take(m_TextureDeliveries[kDeliveryProjected0]));
  if (m_TextureDeliveries[kDeliveryProjected1]) SetModulationTexture(take(m_TextureDeliveries[kDeliveryProjected1]));
  if (m_TextureDeliveries[kDeliveryEnvironment]) {
    RX3_Texture* texture = take(m_TextureDeliveries[kDeliveryEnvironment]);
    if (EnvRecord* env = GetEnvRecord()) {
      ReplaceTexture(env->texture, texture);
    } else {
      RX3_TextureTable::ReleaseHeld(texture);  // the record went with a type change
    }
  }
  if (mpt_Probe && mpt_Probe->textureDelivery) {
    RX3_Texture* texture = take(mpt_Probe->textureDelivery);
    ReplaceTexture(mpt_Probe->texture, texture);
  }
}

void RX3_Light::RegisterTextures() {
  // Deliveries are resolved first so that a texture that has just arrived is registered in this
  // same call.
  ResolveTextureDeliveries();
  RX3_TextureTable::Register(mpt_ProjTexture0);
  RX3_TextureTable::Register(mpt_ProjTexture1);
  if (const EnvRecord* env = GetEnvRecord()) RX3_TextureTable::Register(env->texture);
  RX3_TextureTable::Register(mpt_Probe->texture);
}

// The colour holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The absolute value
// keeps the result from going negative: colour 0x00FF0000 at intensity -2 gives 0.299 * 2 = 0.598.
f32 RX3_Light::GetLuminance() const {
  const f32 r = static_cast<f32>((mu32_Color >> 16) & 0xFFu) / 255.0f;
  const f32 g = static_cast<f32>((mu32_Color >> 8) & 0xFFu) / 255.0f;
  const f32 b = static_cast<f32>(mu32_Color & 0xFFu) / 255.0f;
  return (0.299f * r + 0.587f * g + 0.114f * b) * std::fabs(mf_Intensity);
}

RX3_Texture* RX3_Light::GetEnvTexture() const {
  const EnvRecord* env = GetEnvRecord();
  if (!env) return nullptr;
  // A texture set on the record wins over the cached cube, which is only the fallback.
  if (env->texture) return env->texture;
  const RX3_EnvCacheEntry* entry = GetCurrentEnvEntry();
  return entry ? entry->texture : nullptr;
}

RX3_EnvCacheEntry* RX3_Light::GetCurrentEnvEntry() const {
  const EnvRecord* env = GetEnvRecord();
  if (!env || !env->cacheEntry) return nullptr;
  RX3_EnvCacheEntry* entry = env->cacheEntry;
  // The record remembers the generation it was given. Once the entry's generation has moved on,
  // the pointer no longer stands for this light's cube and is treated as no entry.
  return entry->generation == env->cacheStamp && entry->texture ? entry : nullptr;
}

// Shadows are full up to the LOD distance, fade over the same distance again and are off beyond
// twice that. With a LOD distance of 10, d = 5 gives t = 1.5 and full strength, d = 15 gives a
// fade of 0.5, and d = 25 gives t = -0.5 and level -1.
void RX3_Light::UpdateShadowLod(const mth::Vector3& eye) {
  const f32 lod = mf_ShadowLodDist;
  const f32 d = mth::Length(GetWorldMatrix().GetRow(3) - eye);
  // a LOD distance of 0 or less (or a distance that is not a number) casts no shadow
  const f32 t = lod > 0.0f ? (2.0f * lod - d) / lod : -1.0f;
  // Written as a negation so that a t that is not a number also ends up here, where a plain t < 0
  // would let it through.
  if (!(t >= 0.0f)) {
    mf_ShadowFade = 0.0f;
    mi8_CurrentShadowLevel = -1;
  } else if (t < 1.0f) {
    mf_ShadowFade = t;
    // The fading band uses one level lower, and level 0 stays 0 because -1 means no shadow.
    mi8_CurrentShadowLevel = static_cast<s8>(mu8_ShadowLevel ? mu8_ShadowLevel - 1 : 0);
  } else {
    mf_ShadowFade = 1.0f;
    mi8_CurrentShadowLevel = static_cast<s8>(mu8_ShadowLevel);
  }
}

// ---- matrices ----

void RX3_Light::GetProxyMatrix(mth::Matrix44& out) const {
  const mth::Matrix44& world = GetWorldMatrix();
  out = world;
  mth::Vector3 scale = {1.0f, 1.0f, 1.0f};
  switch (mu8_Type) {
    case kTypeOmni:
    case kTypeSphericEnvironment: {
      // The proxy is scaled by kProxyScale relative to the light's real extent, and the other
      // proxy shapes apply the same factor.
      const f32 s = GetFarRadius() * kProxyScale;
      scale = {s, s, s};
      break;
    }
    case kTypeBox:
    case kTypeBoxEnvironment: scale = GetFarCorner() * kProxyScale; break;
    case kTypeSpot: {
      const f32 along = GetFarRadius() * kProxyScale;
      // The clamp comes after the scaling, because a wide outer angle times kProxyScale could
      // reach a right angle, where the tangent blows up.
      const f32 angle = std::clamp(GetOuterAngle() * kProxyScale, 0.0f, kRX3LightMaxProxyAngle);
      const f32 across = along * std::tan(angle);
      // The spot proxy runs along local y, with x and z as its radius. At a scaled angle of 45
      // degrees the tangent is 1, so across equals along.
      scale = {across, along, across};
      break;
    }
    default: return;  // Sun and the others: the matrix unchanged
  }
  // Each axis row is scaled by its own extent, which sizes the shape before it is rotated. The
  // position row and the fourth column keep the values copied from the world matrix.
  const f32 s[3] = {scale.x, scale.y, scale.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] = world.m[r][c] * s[r];
}

// Scales the axes by the far corner for box and box environment records. With another record the
// far corner is zero, so the three axis rows collapse to zero.
void RX3_Light::GetEnvironmentBoxMatrix(mth::Matrix44& out) const {
  const mth::Matrix44& world = GetWorldMatrix();
  out = world;
  const mth::Vector3& far = GetFarCorner();
  const f32 scale[3] = {kProxyScale * far.x, kProxyScale * far.y, kProxyScale * far.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = world.m[r][c] * scale[r];
  out.SetRow(3, world.GetRow(3), 1.0f);
}

// Rows 1 and 2 are exchanged, so callers get the light's z axis second and its y axis third.
// Swapping two axes also flips the handedness of the basis.
void RX3_Light::GetMatrixRows(mth::Vector3 rows[4]) const {
  const mth::Matrix44& world = GetWorldMatrix();
  rows[0] = world.GetRow(0);
  rows[1] = world.GetRow(2);
  rows[2] = world.GetRow(1);
  rows[3] = world.GetRow(3);
}

void RX3_Light::GetViewMatrixSource(mth::Matrix44& out) const {
  mth::Vector3 rows[4];
  GetMatrixRows(rows);
  // Only the position row gets a 1 in the last column, which makes the result an affine matrix
  // whatever the world matrix holds there.
  for (int r = 0; r < 4; ++r) out.SetRow(r, rows[r], r == 3 ? 1.0f : 0.0f);
}

// ---- record accessors ----

void RX3_Light::SetEnvironmentBox(const mth::Vector3& nearCorner, const mth::Vector3& farCorner) {
  if (pt_BoxDir* box = GetBoxDirRecord()) {
    box->t_Near = nearCorner;
    box->t_Far = farCorner;
  } else if (BoxEnvRecord* env = GetBoxEnvRecord()) {
    env->t_Near = nearCorner;
    env->t_Far = farCorner;
  }
}

// The reference may point into the type record, so it must not be kept across a type change or a
// sync that can free that record.
const mth::Vector3& RX3_Light::GetFarCorner() const {
  if (const pt_BoxDir* box = GetBoxDirRecord()) return box->t_Far;
  if (const BoxEnvRecord* env = GetBoxEnvRecord()) return env->t_Far;
  return kRX3LightZeroVector;
}

const mth::Vector3& RX3_Light::GetNearCorner() const {
  if (const pt_BoxDir* box = GetBoxDirRecord()) return box->t_Near;
  if (const BoxEnvRecord* env = GetBoxEnvRecord()) return env->t_Near;
  return kRX3LightZeroVector;
}

f32 RX3_Light::GetNearRadius() const {
  if (const pt_Omni* omni = GetOmniRecord()) return omni->t_Near.f32_Radius;
  if (const pt_Spot* spot = GetSpotRecord()) return spot->t_Near.f32_Radius;
  if (const SphericEnvRecord* env = GetSphericEnvRecord()) return env->nearRadius;
  return 0.0f;
}

f32 RX3_Light::GetFarRadius() const {
  if (const pt_Omni* omni = GetOmniRecord()) return omni->t_Far.f32_Radius;
  if (const pt_Spot* spot = GetSpotRecord()) return spot->t_Far.f32_Radius;
  if (const SphericEnvRecord* env = GetSphericEnvRecord()) return env->farRadius;
  return 0.0f;
}

// Writes to whichever radius record the light has and does nothing for other types. The order of
// near and far is not checked.
void RX3_Light::SetRadii(f32 nearRadius, f32 farRadius) {
  if (pt_Omni* omni = GetOmniRecord()) {
    omni->t_Near.f32_Radius = nearRadius;
    omni->t_Far.f32_Radius = farRadius;
  } else if (pt_Spot* spot = GetSpotRecord()) {
    spot->t_Near.f32_Radius = nearRadius;
    spot->t_Far.f32_Radius = farRadius;
  } else if (SphericEnvRecord* env = GetSphericEnvRecord()) {
    env->nearRadius = nearRadius;
    env->farRadius = farRadius;
  }
}

f32 RX3_Light::GetInnerAngle() const {
  const pt_Spot* spot = GetSpotRecord();
  return spot ? spot->f_LittleAlpha : 0.0f;
}

f32 RX3_Light::GetOuterAngle() const {
  const pt_Spot* spot = GetSpotRecord();
  return spot ? spot->f_BigAlpha : 0.0f;
}

void RX3_Light::SetAngles(f32 inner, f32 outer) {
  if (pt_Spot* spot = GetSpotRecord()) {
    spot->f_LittleAlpha = inner;
    spot->f_BigAlpha = outer;
  }
}

void RX3_Light::SetShaftParams(const ShaftParams& params) {
  if (pt_Spot* spot = GetSpotRecord()) {
    spot->f_ShaftScaleModulator = params.scale;
    spot->f_ShaftSpeedModulator = params.speed;
    spot->f_ShaftIntensity = params.intensity;
  } else if (pt_BoxDir* box = GetBoxDirRecord()) {
    box->f_ShaftScaleModulator = params.scale;
    box->f_ShaftSpeedModulator = params.speed;
    box->f_ShaftIntensity = params.intensity;
  }
}

// The spot and box records keep the same three values under the same names. With any other record
// the default-constructed params are returned.
RX3_Light::ShaftParams RX3_Light::GetShaftParams() const {
  ShaftParams params;
  if (const pt_Spot* spot = GetSpotRecord()) {
    params = {spot->f_ShaftScaleModulator, spot->f_ShaftSpeedModulator, spot->f_ShaftIntensity};
  } else if (const pt_BoxDir* box = GetBoxDirRecord()) {
    params = {box->f_ShaftScaleModulator, box->f_ShaftSpeedModulator, box->f_ShaftIntensity};
  }
  return params;
}

// ---- parameter accessors and properties ----

namespace {

// The light whose values an accessor reads: the template when the switch's low byte is set.
const RX3_Light* RX3LightSource(const RX3_Light* light, u32 fromTemplate) {
  // Only the low byte counts, so 0x100 still reads the light itself. The template may be null,
  // which the accessors turn into 0.
  return (fromTemplate & 0xFFu) ? light->GetLightTemplate() : light;
}

// The light whose parameter block an accessor reads, or none.
const RX3_Light* RX3LightBlockSource(const RX3_Light* light, u32 fromTemplate) {
  const RX3_Light* source = RX3LightSource(light, fromTemplate);
  return source && RX3_Light::HasParameterBlock(source->GetType()) ? source : nullptr;
}

}  // namespace

f32 RX3_Light::GetSpotLittleAlpha(u32 fromTemplate) const {
  const RX3_Light* source = RX3LightBlockSource(this, fromTemplate);
  if (!source) return 0.0f;
  // For a box light this returns the shaft intensity instead of an angle. HandleProperty depends
  // on that, as it sends the box shaft intensity properties here.
  return source->GetBoxDirRecord() ? source->GetShaftParams().intensity : source->GetInnerAngle();
}

f32 RX3_Light::GetSpotShaftScale(u32 fromTemplate) const {
  const RX3_Light* source = RX3LightBlockSource(this, fromTemplate);
  return source ? source->GetShaftParams().scale : 0.0f;
}

f32 RX3_Light::GetSpotShaftSpeed(u32 fromTemplate) const {
  const RX3_Light* source = RX3LightBlockSource(this, fromTemplate);
  return source ? source->GetShaftParams().speed : 0.0f;
}

f32 RX3_Light::GetSpotShaftIntensity(u32 fromTemplate) const {
  const RX3_Light* source = RX3LightBlockSource(this, fromTemplate);
  return source ? source->GetShaftParams().intensity : 0.0f;
}

f32 RX3_Light::GetBoxShaftScale(u32 fromTemplate) const {
  const RX3_Light* source = RX3LightBlockSource(this, fromTemplate);
  return source ? source->GetShaftParams().scale : 0.0f;
}

f32 RX3_Light::GetIntensity(u32 fromTemplate) const {
  const RX3_Light* source = RX3LightSource(this, fromTemplate);
  return source ? source->mf_Intensity : 0.0f;
}

// The base object and then HandleLightProperty get the first chance at the record. What remains
// are single float values, which this method can only read, not set. Returns 1 when the record was
// handled and 0 otherwise.
u32 RX3_Light::HandleProperty(CommandRecord* record) {
  if (RX3_Object::HandleProperty(record)) return 1;
  if (HandleLightProperty(record)) return 1;
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  f32 (RX3_Light::*accessor)(u32) const = nullptr;
  switch (header->id) {
    case kPropIntensity: accessor = &RX3_Light::GetIntensity; break;
    case kPropLittleAlpha:
    case kPropBoxShaftIntensity:
    case kPropBoxShaftIntensity2: accessor = &RX3_Light::GetSpotLittleAlpha; break;
    case kPropSpotShaftScale: accessor = &RX3_Light::GetSpotShaftScale; break;
    case kPropSpotShaftSpeed: accessor = &RX3_Light::GetSpotShaftSpeed; break;
    case kPropSpotShaftIntensity: accessor = &RX3_Light::GetSpotShaftIntensity; break;
    case kPropBoxShaftScale:
    case kPropBoxShaftScale2: accessor = &RX3_Light::GetBoxShaftScale; break;
    default: return 0;
  }
  if (header->kind != RX3_Renderer::kRecordGet) return 0;
  // The value must lie behind the header and fit into the record: with a dataOffset of 16 the
  // length has to be at least 20.
  if (header->dataOffset < sizeof(RX3_Renderer::CommandHeader) || header->length < header->dataOffset + 4u) return 0;
  // The argument 0 reads the light's own value, not its template's. The result is copied bytewise,
  // so the data offset need not be aligned for a float.
  const f32 value = (this->*accessor)(0);
  std::memcpy(reinterpret_cast<u8*>(record) + header->dataOffset, &value, 4);
  return 1;
}
