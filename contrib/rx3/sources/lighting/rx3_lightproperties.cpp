// The light's property commands: the table of ids 137 to 254 applied by HandleLightProperty
// in the renderer's command pass, and the deferred setters that queue them.
#include <algorithm>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_lightprobe.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"

namespace {

// The smallest gap kept between near and far radii and between the two spot angles, and the
// largest spot angle (a hundredth of a radian below a right angle).
constexpr f32 kRX3LightPropGap = 0.01f;
constexpr f32 kRX3LightPropMaxAngle = 1.5607964f;
constexpr u32 kRX3LightPropCascades = 4;
// Most weighted points a probe record takes from a count command.
constexpr u32 kRX3LightPropMaxWeightedPoints = 0x10000;

// How a property's value sits in the record's data.
enum class RX3LightPropValue : u8 { kNone, kByte, kWord, kFloat, kVector, kPointer };

// The handler compares this size with the record's length before touching the data. A pointer
// takes the platform's pointer size; kNone gives 0.
u32 RX3LightPropSize(RX3LightPropValue kind) {
  switch (kind) {
    case RX3LightPropValue::kByte: return 1;
    case RX3LightPropValue::kWord:
    case RX3LightPropValue::kFloat: return 4;
    case RX3LightPropValue::kVector: return 12;
    case RX3LightPropValue::kPointer: return sizeof(void*);
    default: return 0;
  }
}

// The value kind of a property id; kNone for ids outside the table (228 is in it, with no
// value).
RX3LightPropValue RX3LightPropKind(u32 id) {
  using V = RX3LightPropValue;
  // Ids 143 to 174 are the 32 flag bits, each sent as a whole word.
  if (id >= 143 && id <= 174) return V::kWord;
  if (id >= 230 && id <= 235) return V::kWord;
  switch (id) {
    case 137: case 138: case 140: case 176: case 177: case 178: case 221: case 222: case 223: case 229:
      return V::kByte;
    case 141: case 142: case 208: case 211: case 246: return V::kWord;
    case 184: case 185: case 210: case 250: return V::kPointer;
    case 197: case 198: case 209: case 214: case 215: case 216: case 217: case 247: case 251: return V::kVector;
    case 139: case 175: case 179: case 180: case 181: case 182: case 183: case 220: case 236:
    case 239: case 240: case 241: case 242: case 243: case 244: case 245: case 248: case 249:
    case 252: case 253: case 254:
      return V::kFloat;
    default: break;
  }
  // The wide ranges come after the switch, so they catch only ids not already given another kind
  // there. In 186 to 207, for example, 197 and 198 have been returned as vectors, and the rest are
  // floats.
  if (id >= 186 && id <= 207) return V::kFloat;
  if (id >= 212 && id <= 213) return V::kFloat;
  if (id >= 218 && id <= 227) return V::kFloat;
  return V::kNone;
}

// Ids that honour the pending bit.
bool RX3LightPropHasPending(u32 id) {
  // Ids left out here, such as 142, 177 to 185, 229 and the probe ids, act on the live light even
  // when the command carries the pending bit.
  if (id == 139 || id == 140 || id == 141) return true;
  if (id >= 143 && id <= 176) return true;  // flags, normal attenuation, shadow blur
  if (id >= 186 && id <= 227) return true;  // type records
  return id >= 230 && id <= 236;
}

// Works on each axis alone: (6, 1, 7) against (5, 5, 5) gives (5, 1, 5). The near and far corners
// of boxes are kept in order this way.
mth::Vector3 RX3LightPropMin(const mth::Vector3& a, const mth::Vector3& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
mth::Vector3 RX3LightPropMax(const mth::Vector3& a, const mth::Vector3& b) {
  return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

// A texture pointer given to the light gains one texture-table reference; the one it
// replaces is released. The same pointer again changes nothing.
void RX3LightPropReplaceTexture(RX3_Texture*& slot, RX3_Texture* texture) {
  if (slot == texture) return;
  RX3_TextureTable::AddRef(texture);
  // Only a slot that held a texture has a reference to give back; an empty one just takes the new
  // pointer.
  if (slot) RX3_TextureTable::Release(slot);
  slot = texture;
}

// The value of one command: read from the record for a set, written to it for a get.
struct RX3LightPropValueIo {
  // Points at the value inside the command record. It is read and written with memcpy, so the
  // value needs no particular alignment.
  u8* data;
  bool set;

  f32 F() const {
    f32 v;
    std::memcpy(&v, data, 4);
    return v;
  }
  u32 W() const {
    u32 v;
    std::memcpy(&v, data, 4);
    return v;
  }
  mth::Vector3 V() const {
    mth::Vector3 v;
    std::memcpy(&v.x, data, 4);
    std::memcpy(&v.y, data + 4, 4);
    std::memcpy(&v.z, data + 8, 4);
    return v;
  }
  void PutF(f32 v) const { std::memcpy(data, &v, 4); }
  void PutW(u32 v) const { std::memcpy(data, &v, 4); }
  void PutB(u8 v) const { *data = v; }
  void PutV(const mth::Vector3& v) const {
    std::memcpy(data, &v.x, 4);
    std::memcpy(data + 4, &v.y, 4);
    std::memcpy(data + 8, &v.z, 4);
  }
  template <class T>
  void PutP(T* p) const {
    std::memcpy(data, &p, sizeof(p));
  }
  template <class T>
  T* P() const {
    T* p;
    std::memcpy(&p, data, sizeof(p));
    return p;
  }

  // A plain field: a set stores the value, a get answers it.
  void Byte(u8& field) const { set ? void(field = *data) : PutB(field); }
  void Word(u32& field) const { set ? void(field = W()) : PutW(field); }
  void Float(f32& field) const { set ? void(field = F()) : PutF(field); }
  void Vector(mth::Vector3& field) const { set ? void(field = V()) : PutV(field); }
};

}  // namespace

// Applies or answers one property command and returns 1 when it was handled. It returns 0 for a
// record of another kind, an unknown id, data that doesn't fit the record, or a type property sent
// to a light of another type. The value's place is checked once at the top, so the cases below can
// use io without further checks. A get writes its answer into the record itself.
u32 RX3_Light::HandleLightProperty(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (header->kind != RX3_Renderer::kRecordSet && header->kind != RX3_Renderer::kRecordGet) return 0;
  // The low 16 bits are the property and the next 8 an element index: 0x000200E0 is property 224,
  // element 2.
  const u32 id = header->id & 0xFFFFu;
  const u32 index = (header->id >> 16) & 0xFFu;
  // Accepted with no effect, and tested before the kind lookup, which would turn it away as kNone.
  if (id == 228) return 1;
  const RX3LightPropValue kind = RX3LightPropKind(id);
  if (kind == RX3LightPropValue::kNone) return 0;
  // The data must start after the header and end within the record. A vector at offset 12 needs a
  // length of at least 24, while a float there needs 16.
  if (header->dataOffset < sizeof(RX3_Renderer::CommandHeader) ||
      header->length < header->dataOffset + RX3LightPropSize(kind))
    return 0;
  const RX3LightPropValueIo io{reinterpret_cast<u8*>(record) + header->dataOffset,
                               header->kind == RX3_Renderer::kRecordSet};

  // The parameters the command addresses: the pending copy for a pending command on a
  // property that has one, when the light has a copy; the live light otherwise.
  const bool pending = (header->id & kPropPendingBit) && RX3LightPropHasPending(id) && mpt_Pending;
  // These references pick the live or pending field once, so the cases below serve both without
  // asking again.
  u32& flags = pending ? mpt_Pending->flags : mu32_Flags;
  u32& color = pending ? mpt_Pending->color : mu32_Color;
  u8& mask = pending ? mpt_Pending->mask : mu8_Mask;
  u8& blur = pending ? mpt_Pending->shadowBlur : mu8_ShadowBlur;
  f32& intensity = pending ? mpt_Pending->intensity : mf_Intensity;
  f32& normalAtt = pending ? mpt_Pending->normalAttFactor : m_normalAttFactor;
  // The record and its type tag must come from the same side, since recordOf trusts the tag when
  // it hands out the pointer for a cast.
  void* typeRecord = pending ? mpt_Pending->typeRecord : mp_TypeRecord;
  const u8 recordType = pending ? mpt_Pending->recordType : m_RecordType;
  // The type record as the layout of the type it was made for; null on a mismatch.
  auto recordOf = [&](u8 type) -> void* { return recordType == type ? typeRecord : nullptr; };

  if (id >= 143 && id <= 174) {
    // Id 143 + n stands for bit n, so id 150 is bit 7, mask 0x80. On a set, any nonzero word
    // raises the bit and zero clears it.
    const u32 bit = 1u << (id - 143);
    if (io.set)
      flags = io.W() ? (flags | bit) : (flags & ~bit);
    else
      io.PutW((mu32_Flags & bit) ? 1u : 0u);
    return 1;
  }

  switch (id) {
    case 137: io.Byte(mu8_Type); return 1;
    case 138: io.Byte(mu8_Usage); return 1;
    case 139: io.Float(intensity); return 1;
    case 140: io.Byte(mask); return 1;
    case 141: io.Word(color); return 1;
    case 142: io.Word(mu32_EditableRenderMask); return 1;
    case 175: io.Float(normalAtt); return 1;
    case 176: io.Byte(blur); return 1;
    case 177: io.Byte(mu8_ShadowMode); return 1;
    case 178: io.Byte(mu8_ShadowLevel); return 1;
    case 179: io.Float(mf_ShadowLodDist); return 1;
    case 180: io.Float(m_vsmEpsilon); return 1;
    case 181:
      // Only the upper end is limited: 1.5 is stored as 1, while a negative value is stored as
      // sent.
      io.set ? void(m_vsmLightBleedingScale = std::min(io.F(), 1.0f)) : io.PutF(m_vsmLightBleedingScale);
      return 1;
    case 182: io.set ? void(mf_ShadowShadeA = std::max(io.F(), 0.0f)) : io.PutF(mf_ShadowShadeA); return 1;
    case 183: io.set ? void(mf_ShadowShadeB = std::max(io.F(), 0.0f)) : io.PutF(mf_ShadowShadeB); return 1;
    case 184:
    case 185: {
      // A set moves the slot's texture-table reference to the new texture; a get returns the
      // pointer without adding a reference.
      RX3_Texture*& slot = id == 184 ? mpt_ProjTexture0 : mpt_ProjTexture1;
      io.set ? RX3LightPropReplaceTexture(slot, io.P<RX3_Texture>()) : io.PutP(slot);
      return 1;
    }
    default: break;
  }

  // Omni and Direct radii, and the spheric environment's.
  if (id >= 186 && id <= 189) {
    // Omni and direct records are both read through the pt_Omni layout, but the type must still
    // match the id: 186 and 187 for omni, 188 and 189 for direct.
    auto* rec = static_cast<pt_Omni*>(recordOf(id <= 187 ? kTypeOmni : kTypeDirect));
    if (!rec) return 0;
    f32& nearR = rec->t_Near.f32_Radius;
    f32& farR = rec->t_Far.f32_Radius;
    const bool isNear = id == 186 || id == 188;
    if (!io.set)
      io.PutF(isNear ? nearR : farR);
    else if (isNear)
      nearR = std::min(io.F(), farR);
    else
      farR = std::max(io.F(), nearR);
    return 1;
  }
  if (id >= 190 && id <= 196) {
    auto* rec = static_cast<pt_Spot*>(recordOf(kTypeSpot));
    if (!rec) return 0;
    // The order of this table must follow ids 190 to 196, because id - 190 picks the field.
    f32* const fields[] = {&rec->t_Near.f32_Radius, &rec->t_Far.f32_Radius, &rec->f_LittleAlpha, &rec->f_BigAlpha,
                           &rec->f_ShaftScaleModulator, &rec->f_ShaftSpeedModulator, &rec->f_ShaftIntensity};
    f32& field = *fields[id - 190];
    if (!io.set) {
      io.PutF(field);
      return 1;
    }
    const f32 v = io.F();
    switch (id) {
      // Near stays at least 0.01 below far: with far at 5, a sent 8 becomes 4.99.
      case 190: field = std::min(std::max(v, kRX3LightPropGap), rec->t_Far.f32_Radius - kRX3LightPropGap); break;
      case 191: field = std::max(v, rec->t_Near.f32_Radius + kRX3LightPropGap); break;
      case 192: field = std::min(std::min(std::max(v, kRX3LightPropGap), rec->f_BigAlpha), kRX3LightPropMaxAngle); break;
      // The lower limit is 0.01 above the little angle and the ceiling is applied last. With a
      // little angle of 1.0, a sent 0.5 becomes 1.01 and a sent 3 becomes the largest angle.
      case 193: field = std::min(std::max(v, rec->f_LittleAlpha + kRX3LightPropGap), kRX3LightPropMaxAngle); break;
      // The three shaft values, 194 to 196, are stored without limits.
      default: field = v; break;
    }
    return 1;
  }
  if (id >= 197 && id <= 201) {
    auto* rec = static_cast<pt_BoxDir*>(recordOf(kTypeBox));
    if (!rec) return 0;
    if (id == 197 || id == 198) {
      // Near is held at or below far on each axis and far at or above near, so the box can't turn
      // inside out through these two ids.
      mth::Vector3& field = id == 197 ? rec->t_Near : rec->t_Far;
      if (!io.set)
        io.PutV(field);
      else
        field = id == 197 ? RX3LightPropMin(io.V(), rec->t_Far) : RX3LightPropMax(io.V(), rec->t_Near);
      return 1;
    }
    f32* const shaft[] = {&rec->f_ShaftScaleModulator, &rec->f_ShaftSpeedModulator, &rec->f_ShaftIntensity};
    io.Float(*shaft[id - 199]);
    return 1;
  }
  if (id >= 202 && id <= 211) {
    // The environment types share these fields, so the test accepts any of them. The cast relies
    // on their records beginning with an EnvRecord.
    auto* env = RX3_Light::IsEnvironmentType(recordType) ? static_cast<EnvRecord*>(typeRecord) : nullptr;
    if (!env) return 0;
    struct Range {
      f32 low, high;
    };
    // One range per id from 202 to 206, in the same order as the field table below. Id 205 uses
    // the fourth, 0.05 to 0.95, so a sent 2 is stored as 0.95.
    static constexpr Range kRanges[] = {{0.0f, 0.95f}, {0.0f, 4.0f}, {-1.0f, 3.0f}, {0.05f, 0.95f}, {-1.0f, 3.0f}};
    f32* const clamped[] = {&env->e0, &env->e1, &env->e2, &env->e3, &env->e4};
    switch (id) {
      case 207: io.set ? void(env->e8 = std::max(io.F(), 1.0f)) : io.PutF(env->e8); return 1;
      case 208: io.Word(env->e9); return 1;
      case 209: io.Vector(env->t_OffsetRendering); return 1;
      // The cache entry is stored as a bare pointer; no reference is taken or released here.
      case 210: io.set ? void(env->cacheEntry = io.P<RX3_EnvCacheEntry>()) : io.PutP(env->cacheEntry); return 1;
      case 211: io.Word(env->cacheStamp); return 1;
      default: {
        const Range& range = kRanges[id - 202];
        f32& field = *clamped[id - 202];
        io.set ? void(field = std::clamp(io.F(), range.low, range.high)) : io.PutF(field);
        return 1;
      }
    }
  }
  if (id == 212 || id == 213) {
    auto* rec = static_cast<SphericEnvRecord*>(recordOf(kTypeSphericEnvironment));
    if (!rec) return 0;
    // As with the omni radii, each value is limited by the other one, and equal radii are allowed.
    if (!io.set)
      io.PutF(id == 212 ? rec->nearRadius : rec->farRadius);
    else if (id == 212)
      rec->nearRadius = std::min(io.F(), rec->farRadius);
    else
      rec->farRadius = std::max(io.F(), rec->nearRadius);
    return 1;
  }
  if (id == 214 || id == 215) {
    auto* rec = static_cast<BoxEnvRecord*>(recordOf(kTypeBoxEnvironment));
    if (!rec) return 0;
    mth::Vector3& field = id == 214 ? rec->t_Near : rec->t_Far;
    if (!io.set)
      io.PutV(field);
    else
      field = id == 214 ? RX3LightPropMin(io.V(), rec->t_Far) : RX3LightPropMax(io.V(), rec->t_Near);
    return 1;
  }
  if (id >= 216 && id <= 227) {
    auto* sun = static_cast<pt_Sun*>(recordOf(kTypeSun));
    if (!sun) return 0;
    switch (id) {
      case 216:
        // Each axis of the minimum is at most -10 and, below, each axis of the maximum at least
        // 10, so a set can't shrink the volume inside that cube. A sent (-50, -5, 0) becomes (-50,
        // -10, -10).
        io.set ? void(sun->t_SunVolumMin = RX3LightPropMin(io.V(), {-10.0f, -10.0f, -10.0f}))
               : io.PutV(sun->t_SunVolumMin);
        return 1;
      case 217:
        io.set ? void(sun->t_SunVolumMax = RX3LightPropMax(io.V(), {10.0f, 10.0f, 10.0f}))
               : io.PutV(sun->t_SunVolumMax);
        return 1;
      case 218:
        io.set ? void(sun->f_MaxShadowDist = std::clamp(io.F(), 10.0f, 1000.0f)) : io.PutF(sun->f_MaxShadowDist);
        return 1;
      case 219:
        io.set ? void(sun->f_CascadeFactor = std::clamp(io.F(), 0.2f, 0.5f)) : io.PutF(sun->f_CascadeFactor);
        return 1;
      case 220: io.Float(sun->f_ThresholdFarCulling); return 1;
      case 221: io.Byte(sun->shadowOpacity); return 1;
      case 222:
        // Two to four cascades; the upper end matches the size the per-cascade index is checked
        // against below.
        io.set ? void(sun->cascadeCount = static_cast<u8>(std::clamp<u32>(*io.data, 2, kRX3LightPropCascades)))
               : io.PutB(sun->cascadeCount);
        return 1;
      case 223:
        // At least one cascade per frame and no more than the cascade count at this moment, so
        // send the count first. With a count of 3, a sent 4 is stored as 3 and a sent 0 as 1.
        io.set ? void(sun->cascadesPerFrame = std::min(sun->cascadeCount, std::max<u8>(*io.data, 1)))
               : io.PutB(sun->cascadesPerFrame);
        return 1;
      default: {
        // per-cascade arrays: an index past them is not handled
        if (index >= kRX3LightPropCascades) return 0;
        // The id picks the array and the command's index the cascade: id 226 with index 3 is
        // f_ShwBiasDistVP[3].
        f32* const arrays[] = {sun->f_ShwBiasBaseVP, sun->f_ShwBiasSlopeVP, sun->f_ShwBiasDistVP, sun->f_CascadeVP};
        io.Float(arrays[id - 224][index]);
        return 1;
      }
    }
  }
  if (id == 229) {
    // Looks at the live record directly, since this id has no pending form.
    auto* sun = m_RecordType == kTypeSun ? static_cast<pt_Sun*>(mp_TypeRecord) : nullptr;
    if (!sun) return 0;
    io.Byte(sun->cascadeMode);
    // Setting mode 1 also raises a flag on the live light, so this command can change two fields.
    if (io.set && sun->cascadeMode == 1) mu32_Flags |= kLightFlagStoresVsm;
    return 1;
  }
  if (id >= 230 && id <= 236) {
    auto* cube = static_cast<CubeVolumeRecord*>(recordOf(kTypeCubeVolume));
    if (!cube) return 0;
    f32& field = cube->w[id - 230];
    // The seventh slot is a true float. The six before it carry 32-bit words in float storage and
    // are copied bit for bit; a numeric conversion would turn the word 1 into the bits of 1.0.
    if (id == 236) {
      io.Float(field);
    } else if (io.set) {
      const u32 word = io.W();
      std::memcpy(&field, &word, 4);
    } else {
      u32 word;
      std::memcpy(&word, &field, 4);
      io.PutW(word);
    }
    return 1;
  }

  // The probe record.
  RX3_LightProbeRecord& probe = *mpt_Probe;
  switch (id) {
    case 239: io.Float(probe.p0); return 1;
    case 240: io.Float(probe.p1); return 1;
    case 241:
      if (!io.set)
        io.PutF(static_cast<f32>(probe.p3));
      else if (io.F() >= 1.0f)  // 0 or less (and NaN) is ignored
        probe.p3 = static_cast<u32>(std::min(io.F(), 4294967040.0f));
      return 1;
    case 242: io.Float(probe.p2); return 1;
    case 243: io.Float(probe.p4); return 1;
    case 244: io.Float(probe.p5); return 1;
    case 245: {
      // A get leaves a record without data as it is and answers 0; a set creates the data through
      // Data().
      std::vector<RX3_LightProbeWeightedPoint>* points = probe.data ? &probe.data->weightedPoints : nullptr;
      if (!io.set) {
        io.PutF(static_cast<f32>(points ? points->size() : 0));
        return 1;
      }
      const f32 v = io.F();
      // Values below 1 and NaN fail the test and give 0, which empties the list; 3.9 gives 3. The
      // cap is applied while still a float, so the conversion can't overflow.
      const u32 count = v >= 1.0f ? static_cast<u32>(std::min(v, f32(kRX3LightPropMaxWeightedPoints))) : 0;
      // Points that remain keep their values, and added ones start with weight 0 at the origin.
      probe.Data().weightedPoints.resize(count);
      return 1;
    }
    case 246:
    case 247: {
      std::vector<RX3_LightProbeWeightedPoint>* points = probe.data ? &probe.data->weightedPoints : nullptr;
      if (!points || index >= points->size()) {
        if (!io.set) return 0;  // nothing to answer
        return 1;               // a set out of range is ignored
      }
      RX3_LightProbeWeightedPoint& point = (*points)[index];
      if (id == 247)
        io.Vector(point.position);
      else if (io.set)
        point.weight = std::clamp(io.F(), 0.0f, 1.0f);
      else
        io.PutF(point.weight);
      return 1;
    }
    case 248:
      if (io.set) {
        const f32 v = io.F();
        // The shape is sent as a float and truncated, so 1.9 stores 1. Anything outside 0 to 2,
        // and NaN, leaves the present shape.
        if (v >= 0.0f && v <= 2.0f) probe.shape = static_cast<u32>(v);
      } else {
        io.PutF(static_cast<f32>(probe.shape));
      }
      return 1;
    case 249: io.Float(probe.q0); return 1;
    // Follows the same reference rule as the projector textures: a set swaps the held reference, a
    // get adds none.
    case 250: io.set ? RX3LightPropReplaceTexture(probe.texture, io.P<RX3_Texture>()) : io.PutP(probe.texture); return 1;
    case 251: io.Vector(probe.m_boxHalfSize); return 1;
    // Ids 252 and 253 reach x and z of the half size that 251 sets whole; y can be changed only
    // through 251.
    case 252: io.Float(probe.m_boxHalfSize.x); return 1;
    case 253: io.Float(probe.m_boxHalfSize.z); return 1;
    case 254: io.Float(probe.radius); return 1;
    default: return 0;
  }
}

// ---- deferred setters ----

bool RX3_Light::PostWord(u32 id, u32 word, bool pending) {
  // Nothing on the light changes here. The value takes effect when HandleLightProperty processes
  // the record, and the limits used are those in force then. False means there was no renderer or
  // the push returned null.
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return false;
  struct {
    RX3_Renderer::CommandHeader header;
    u32 value;
  } record = {{this, pending ? (id | kPropPendingBit) : id, RX3_Renderer::kRecordSet, 12, 16}, word};
  // The literals above say that the value starts at byte 12 and the record ends at 16; the
  // assertion stops the build if the header's size or padding no longer agrees.
  static_assert(sizeof(record) == 16, "a light's deferred set is 16 bytes");
  return renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record)) != nullptr;
}

namespace {
// Lets a float travel through PostWord unchanged: 1.0 becomes 0x3F800000 and the handler copies
// the same bits back into a float. A plain cast would send the integer 1.
u32 RX3LightPropBits(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
}  // namespace

bool RX3_Light::PostColor(u32 color, bool pending) { return PostWord(141, color, pending); }
// The handler reads just the first byte of the value, which is the mask when the word is stored
// low byte first.
bool RX3_Light::PostMask(u8 mask, bool pending) { return PostWord(140, mask, pending); }
// The handler limits each radius by the other, and each command is applied separately. To move
// both outward, post the far radius before the near one.
bool RX3_Light::PostSpotNearRadius(f32 value, bool pending) { return PostWord(190, RX3LightPropBits(value), pending); }
bool RX3_Light::PostSpotFarRadius(f32 value, bool pending) { return PostWord(191, RX3LightPropBits(value), pending); }
bool RX3_Light::PostSpotLittleAlpha(f32 value, bool pending) {
  return PostWord(192, RX3LightPropBits(value), pending);
}
// The big angle is held above the little one as it stands when this is applied, so post them in
// the order that keeps each step valid.
bool RX3_Light::PostSpotBigAlpha(f32 value, bool pending) { return PostWord(193, RX3LightPropBits(value), pending); }
bool RX3_Light::PostSpotShaftScale(f32 value, bool pending) {
  return PostWord(194, RX3LightPropBits(value), pending);
}
bool RX3_Light::PostSpotShaftSpeed(f32 value, bool pending) {
  return PostWord(195, RX3LightPropBits(value), pending);
}
bool RX3_Light::PostSpotShaftIntensity(f32 value, bool pending) {
  return PostWord(196, RX3LightPropBits(value), pending);
}
