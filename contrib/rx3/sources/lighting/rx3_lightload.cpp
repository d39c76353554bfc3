/*
 * Reads a light from a versioned binary payload and brings old versions up to the current meaning
 * of its fields. LoadLight decodes the head word, gives the light a fresh record for its type, and
 * has LightLoadBody read the common fields and then the part for that type; shadow shades and the
 * probe follow. The payload has no field tags, so each version test must consume exactly the bytes
 * that version wrote, or everything after it is misread. Textures are only requested here, and the
 * light picks them up later from its delivery words. The pending copy and the bounding volume are
 * built last, from the finished values.
 */
#include "contrib/rx3/sources/lighting/rx3_lightload.h"

#include <algorithm>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/debugoutput.h"

namespace {

constexpr u32 kLightLoadHeadMarker = 0x56;
constexpr u32 kLightLoadFlagOldShadowOff = 0x80;
constexpr u32 kLightLoadFlagNoNormalAtt = 0x20;
constexpr u32 kLightLoadFlagEnvDraw = 0x2000000;
constexpr u32 kLightLoadFlagOld = 0x4000000;
constexpr u32 kLightLoadOldShadowMask = 0x8000;
constexpr f32 kLightLoadFarCulling = 7.0f;

// The reads of one payload: each one false, and the payload short, when the stream ends
// first.
struct LightLoadIn {
  // Both readers are built on the same stream: in tells how many bytes remain, and reader does the
  // labelled reads.
  StreamReader& reader;
  RX3_FileReader in;
  DataFileHeader* header;

  LightLoadIn(StreamReader& r, DataFileHeader* h) : reader(r), in(r), header(h) {}

  bool U8(u8* value) { return in.U8(value); }
  // The remaining length is tested first, so a short payload fails before a partial value is read.
  bool U16(u16* value, const char* label) { return in.Remaining() >= 2 && reader.ReadU16(value, label) == 2; }
  bool U32(u32* value, const char* label) { return in.Remaining() >= 4 && reader.ReadU32(value, label) == 4; }
  bool F32(f32* value, const char* label = "f32") { return in.Remaining() >= 4 && reader.ReadF32(value, label) == 4; }
  bool Vector3(mth::Vector3* value, const char* label) {
    return in.Remaining() >= 12 && ReadVector3(reader, value, label) == 12;
  }
  bool Skip(u32 n) { return in.Skip(n); }
  // A texture key; a key other than the null key is requested into the delivery word (a
  // 32-bit reference the light resolves into its texture pointer).
  bool Texture(u32* delivery, const char* label) {
    if (in.Remaining() < 4) return false;
    // The key itself is not kept. What outlasts this call is the request, which refers to the
    // delivery word, so the light has to stay in place until the texture arrives.
    ResourceRef ref;
    return big::ReadRefAndRequest(reader, header, ref, delivery, &RX3_TextureLoader, label) == 4;
  }
};

// Versions up to 34 need their shaft intensity divided by the light's luminance when both flags
// are set. White at intensity 2 has luminance 2, so a stored 3 becomes 1.5. A luminance of 0
// leaves the value alone and avoids a division by zero. Flags, colour and intensity must already
// be loaded.
void LightLoadDivideShaft(f32& intensity, const RX3_Light& light) {
  const u32 both = RX3_Light::kLightFlagShadows | RX3_Light::kLightFlagShaftDraw;
  if ((light.mu32_Flags & both) != both) return;
  const f32 luminance = light.GetLuminance();
  if (luminance > 0.0f) intensity /= luminance;
}

bool LightLoadEnvHead(LightLoadIn& in, u32 version, RX3_Light& light, RX3_Light::EnvRecord& env) {
  const char* label = "big::RefSerializer(&_fileHeader, tempRef)";
  // The delivery word is on the light and not in the record, because a type change may free the
  // record before the texture arrives.
  if (version >= 26 && !in.Texture(light.TextureDeliveryWord(RX3_Light::kDeliveryEnvironment), label)) return false;
  if (!in.F32(&env.e0) || !in.Vector3(&env.t_OffsetRendering, "t_OffsetRendering") || !in.F32(&env.e8) ||
      !in.U32(&env.e9, "e9"))
    return false;
  env.cacheEntry = nullptr;
  env.cacheStamp = 0;
  // Before version 6 these four are not stored and keep the 0 of the freshly allocated record.
  if (version >= 6)
    return in.F32(&env.e1) && in.F32(&env.e2) && in.F32(&env.e3) && in.F32(&env.e4);
  return true;
}

bool LightLoadSun(LightLoadIn& in, u32 version, RX3_Light& light, RX3_Light::pt_Sun& sun) {
  if (!in.F32(&sun.f_MaxShadowDist, "pt_Sun->f_MaxShadowDist") ||
      !in.F32(&sun.f_CascadeFactor, "pt_Sun->f_CascadeFactor"))
    return false;
  if (version < 24) {
    // Older files store the reciprocal of the factor: a stored 4 becomes 0.25.
    sun.f_CascadeFactor = 1.0f / sun.f_CascadeFactor;
    // This sets the VSM flag after LightLoadBody has already tested it, so it does not cause the
    // two VSM values to be read from this payload. Setting it before that test would shift all
    // later reads.
    light.mu32_Flags = (light.mu32_Flags & ~RX3_Light::kLightFlagSunVolumeCasters) | RX3_Light::kLightFlagStoresVsm;
  }
  sun.shadowOpacity = 255;
  sun.cascadeCount = 4;
  if (version >= 4) {
    u8 opacity = 0, cascades = 0;
    if (!in.U8(&opacity) || !in.U8(&cascades)) return false;
    // Versions 4 to 23 do store an opacity byte. It has to be consumed to stay in step, but full
    // opacity replaces it.
    sun.shadowOpacity = version < 24 ? 255 : opacity;
    // The per-cascade arrays have four entries, so a stored 9 is cut to 4. A stored 0 is kept.
    sun.cascadeCount = std::min<u8>(cascades, 4);
  }
  sun.cascadesPerFrame = 4;
  if (version >= 19) {
    u8 perFrame = 0;
    if (!in.U8(&perFrame)) return false;
    sun.cascadesPerFrame = std::min<u8>(perFrame, 4);
  }
  sun.cascadeMode = 0;
  if (version >= 25 && !in.U8(&sun.cascadeMode)) return false;
  if (version >= 5) {
    if (!in.Vector3(&sun.t_SunVolumMin, "pt_Sun->t_SunVolumMin") ||
        !in.Vector3(&sun.t_SunVolumMax, "pt_Sun->t_SunVolumMax"))
      return false;
  } else {
    sun.t_SunVolumMin = {-10.0f, -10.0f, -10.0f};
    sun.t_SunVolumMax = {10.0f, 10.0f, 10.0f};
  }
  sun.f_ThresholdFarCulling = kLightLoadFarCulling;
  if (version >= 12) {
    if (!in.F32(&sun.f_ThresholdFarCulling, "pt_Sun->f_ThresholdFarCulling")) return false;
    // Version 12 stores the threshold, but the value is read only to move past it and the default
    // is put back.
    if (version == 12) sun.f_ThresholdFarCulling = kLightLoadFarCulling;
  }
  f32* arrays[4] = {sun.f_ShwBiasBaseVP, sun.f_ShwBiasSlopeVP, sun.f_ShwBiasDistVP, sun.f_CascadeVP};
  static const char* const kLabels[4] = {"pt_Sun->f_ShwBiasBaseVP", "pt_Sun->f_ShwBiasSlopeVP",
                                         "pt_Sun->f_ShwBiasDistVP", "pt_Sun->f_CascadeVP"};
  // Version 24 and later store just the 16 values. Versions 15 to 23 have two extra floats after
  // each group of four and six more at the end, 30 in all, of which 16 are kept. Still older files
  // store none and get 1.
  if (version >= 24) {
    for (u32 a = 0; a < 4; ++a)
      for (u32 i = 0; i < 4; ++i)
        if (!in.F32(&arrays[a][i], kLabels[a])) return false;
  } else if (version >= 15) {
    for (u32 a = 0; a < 4; ++a) {
      for (u32 i = 0; i < 4; ++i)
        if (!in.F32(&arrays[a][i], kLabels[a])) return false;
      if (!in.F32(nullptr, "sizeVP") || !in.F32(nullptr, "sizeVP")) return false;
    }
    for (u32 i = 0; i < 6; ++i)
      if (!in.F32(nullptr, "sizeVP")) return false;
  } else {
    for (f32* array : arrays) std::fill(array, array + 4, 1.0f);
  }
  // Files from before version 20 lose this flag whatever their flag word says.
  if (version < 20) light.mu32_Flags &= ~RX3_Light::kLightFlagCascadeFade;
  return true;
}

// Step by step through the payload; false when it ends early.
bool LightLoadBody(LightLoadIn& in, u32 version, RX3_Light& light) {
  // LoadLight has already set the type and allocated the matching record, which the casts below
  // rely on.
  const u8 type = light.mu8_Type;
  u32 flags = 0;
  if (!in.U8(&light.mu8_Usage) || !in.U8(&light.mu8_Mask)) return false;
  if (version < 18 && !in.Skip(2)) return false;
  if (!in.U32(&flags, "mu32_Flags") || !in.U32(&light.mu32_Color, "color") || !in.F32(&light.mf_Intensity))
    return false;
  // Before version 31 the flag is forced on, so those lights have it regardless of the stored
  // word.
  if (version < 31) flags |= RX3_Light::kLightFlagForwardShadow;
  light.mu32_Flags = flags;
  // Defaults for the versions that do not store these fields. They must be set before the early
  // returns for versions 0 to 2, which never reach the reads further down.
  light.mu8_ShadowBlur = 64;
  light.m_normalAttFactor = 1.0f;
  light.mu8_ShadowLevel = 2;
  light.mu8_ShadowMode = 2;
  void* record = light.GetTypeRecord();
  // Both pointers view the same record, so only the one that fits the type may be used. Direct
  // lights use the omni layout.
  auto* omni = static_cast<RX3_Light::pt_Omni*>(record);
  auto* spot = static_cast<RX3_Light::pt_Spot*>(record);

  // Version 0 ends after the two radii, and types other than omni and direct store nothing more.
  if (version == 0) {
    if (type == RX3_Light::kTypeOmni) return in.F32(&omni->t_Near.f32_Radius) && in.F32(&omni->t_Far.f32_Radius);
    if (type == RX3_Light::kTypeDirect)
      return in.F32(&omni->t_Near.f32_Radius, "pt_Direct->t_Near.f32_Radius") &&
             in.F32(&omni->t_Far.f32_Radius, "pt_Direct->t_Far.f32_Radius");
    return true;
  }
  // Versions 1 and 2 add the spot values but have no common light fields yet. Version 2 also has
  // four bytes here that are passed over.
  if (version <= 2) {
    if (version == 2 && !in.Skip(4)) return false;
    if (type == RX3_Light::kTypeOmni)
      return in.F32(&omni->t_Near.f32_Radius, "pt_Omni->t_Near.f32_Radius") &&
             in.F32(&omni->t_Far.f32_Radius, "pt_Omni->t_Far.f32_Radius");
    if (type == RX3_Light::kTypeDirect)
      return in.F32(&omni->t_Near.f32_Radius, "pt_Direct->t_Near.f32_Radius") &&
             in.F32(&omni->t_Far.f32_Radius, "pt_Direct->t_Far.f32_Radius");
    if (type == RX3_Light::kTypeSpot)
      return in.F32(&spot->t_Near.f32_Radius, "pt_Spot->t_Near.f32_Radius") &&
             in.F32(&spot->t_Far.f32_Radius, "pt_Spot->t_Far.f32_Radius") &&
             in.F32(&spot->f_LittleAlpha, "pt_Spot->f_LittleAlpha") &&
             in.F32(&spot->f_BigAlpha, "pt_Spot->f_BigAlpha");
    return true;
  }

  // ---- light fields ----
  if (version <= 7) {
    u16 oldShadow = 0;
    if (!in.U16(&oldShadow, "oldShadowFlags")) return false;
    // Only bit 0 of the old word is used, and it can turn shadows on but not off.
    if (oldShadow & 1) light.mu32_Flags |= RX3_Light::kLightFlagShadows;
  }
  if (version < 16) {
    // Versions 3 to 15 use four bytes here and keep only the third, so the shadow level and mode
    // stay at their default of 2. Later versions store three bytes, all of them used.
    if (!in.Skip(2) || !in.U8(&light.mu8_ShadowBlur) || !in.Skip(1)) return false;
  } else if (!in.U8(&light.mu8_ShadowBlur) || !in.U8(&light.mu8_ShadowLevel) || !in.U8(&light.mu8_ShadowMode)) {
    return false;
  }
  if (version >= 34) {
    if (!in.F32(&light.m_normalAttFactor, "mt_Params.m_normalAttFactor")) return false;
  } else if (light.mu32_Flags & kLightLoadFlagNoNormalAtt) {
    // Before version 34 this flag bit stood for a factor of 0. It is turned into the factor and
    // then cleared, so that it is not taken for a current flag.
    light.mu32_Flags &= ~kLightLoadFlagNoNormalAtt;
    light.m_normalAttFactor = 0.0f;
  }
  if (version >= 30 && !in.F32(&light.mf_ShadowLodDist, "mf_ShadowLodDist")) return false;
  if (version >= 11) {
    if (!in.U32(&light.mu32_EditableRenderMask, "mu32_EditableRenderMask")) return false;
    // Versions 11 to 28 store a mask without the default bits being guaranteed, so those are added
    // to whatever was stored.
    if (version < 29) light.mu32_EditableRenderMask |= RX3_Light::kDefaultEditableRenderMask;
  } else if (light.mu32_Flags & kLightLoadFlagOldShadowOff) {
    // Before version 11 there is no stored mask; this old flag bit picks a special one and is
    // cleared once used.
    light.mu32_Flags &= ~kLightLoadFlagOldShadowOff;
    light.mu32_EditableRenderMask = kLightLoadOldShadowMask;
  } else {
    light.mu32_EditableRenderMask = RX3_Light::kDefaultEditableRenderMask;
  }
  if (version >= 32) {
    u32 visibility = 0;
    if (!in.U32(&visibility, "m_viewportVisibilityInitValue")) return false;
    light.SetInitialVisibility(visibility);
  }
  // Whether these two values are present depends on the flag, not on the version. Changing this
  // bit anywhere above would put every later read out of step.
  if (light.mu32_Flags & RX3_Light::kLightFlagStoresVsm) {
    if (!in.F32(&light.m_vsmEpsilon, "m_vsmEpsilon") ||
        !in.F32(&light.m_vsmLightBleedingScale, "m_vsmLightBleedingScale"))
      return false;
  }
  // Both slots are emptied first, so a light that is read again with a null key does not keep its
  // earlier texture.
  if (version >= 9) {
    // The resource loader fills the light's slots when the textures are ready.
    light.SetProjectedTexture(nullptr);
    light.SetModulationTexture(nullptr);
    const char* label = "big::RefSerializer(&_fileHeader, tempRef)";
    if (!in.Texture(light.TextureDeliveryWord(RX3_Light::kDeliveryProjected0), label) ||
        !in.Texture(light.TextureDeliveryWord(RX3_Light::kDeliveryProjected1), label))
      return false;
  }

  // ---- the type record ----
  switch (type) {
    case RX3_Light::kTypeOmni:
      return in.F32(&omni->t_Near.f32_Radius, "pt_Omni->t_Near.f32_Radius") &&
             in.F32(&omni->t_Far.f32_Radius, "pt_Omni->t_Far.f32_Radius");
    case RX3_Light::kTypeDirect:
      return in.F32(&omni->t_Near.f32_Radius, "pt_Direct->t_Near.f32_Radius") &&
             in.F32(&omni->t_Far.f32_Radius, "pt_Direct->t_Far.f32_Radius");
    case RX3_Light::kTypeSpot:
      if (!in.F32(&spot->t_Near.f32_Radius, "pt_Spot->t_Near.f32_Radius") ||
          !in.F32(&spot->t_Far.f32_Radius, "pt_Spot->t_Far.f32_Radius") ||
          !in.F32(&spot->f_LittleAlpha, "pt_Spot->f_LittleAlpha") || !in.F32(&spot->f_BigAlpha, "pt_Spot->f_BigAlpha"))
        return false;
      // Versions 3 to 8 store no shaft values, and 1 is the neutral modulator.
      if (version < 9) {
        spot->f_ShaftScaleModulator = spot->f_ShaftSpeedModulator = spot->f_ShaftIntensity = 1.0f;
        return true;
      }
      if (!in.F32(&spot->f_ShaftScaleModulator, "pt_Spot->f_ShaftScaleModulator") ||
          !in.F32(&spot->f_ShaftSpeedModulator, "pt_Spot->f_ShaftSpeedModulator") ||
          !in.F32(&spot->f_ShaftIntensity, "pt_Spot->f_ShaftIntensity"))
        return false;
      if (version <= 34) LightLoadDivideShaft(spot->f_ShaftIntensity, light);
      return true;
    case RX3_Light::kTypeBox: {
      auto* box = static_cast<RX3_Light::pt_BoxDir*>(record);
      if (!in.Vector3(&box->t_Near, "pt_BoxDir->t_Near") || !in.Vector3(&box->t_Far, "pt_BoxDir->t_Far")) return false;
      if (version < 10) {
        box->f_ShaftScaleModulator = box->f_ShaftSpeedModulator = box->f_ShaftIntensity = 1.0f;
        return true;
      }
      if (!in.F32(&box->f_ShaftScaleModulator, "pt_BoxDir->f_ShaftScaleModulator") ||
          !in.F32(&box->f_ShaftSpeedModulator, "pt_BoxDir->f_ShaftSpeedModulator") ||
          !in.F32(&box->f_ShaftIntensity, "pt_BoxDir->f_ShaftIntensity"))
        return false;
      if (version < 35) LightLoadDivideShaft(box->f_ShaftIntensity, light);
      return true;
    }
    case RX3_Light::kTypeBoxEnvironment: {
      auto* env = static_cast<RX3_Light::BoxEnvRecord*>(record);
      // The two corners come before the shared environment head in the payload; the spheric type
      // does the same with its radii.
      return in.Vector3(&env->t_Near, "t_Near") && in.Vector3(&env->t_Far, "t_Far") &&
             LightLoadEnvHead(in, version, light, env->head);
    }
    case RX3_Light::kTypeSphericEnvironment: {
      auto* env = static_cast<RX3_Light::SphericEnvRecord*>(record);
      return in.F32(&env->nearRadius) && in.F32(&env->farRadius) &&
             LightLoadEnvHead(in, version, light, env->head);
    }
    case RX3_Light::kTypeInfiniteEnvironment:
      return LightLoadEnvHead(in, version, light, *static_cast<RX3_Light::EnvRecord*>(record));
    case RX3_Light::kTypeSun: return LightLoadSun(in, version, light, *static_cast<RX3_Light::pt_Sun*>(record));
    case RX3_Light::kTypeCubeVolume: {
      auto* cube = static_cast<RX3_Light::CubeVolumeRecord*>(record);
      for (f32& w : cube->w)
        if (!in.F32(&w, "w")) return false;
      return true;
    }
    default: return true;
  }
}

}  // namespace

// Returns false when the payload is refused. Up to the type check the light is untouched, but
// later failures leave it with its new type and partly filled fields, so the caller should not use
// it then.
bool LoadLight(RX3_Light& light, StreamReader& reader, DataFileHeader* header, u32 key) {
  LightLoadIn in(reader, header);
  u32 head = 0;
  if (!in.U32(&head, "head")) {
    SayRefusedFile("light", key, "the payload ends before its head word");
    return false;
  }
  u32 version = 0;
  u8 type = static_cast<u8>(head & 0xFFu);
  // With the marker in the top byte, the low 20 bits are the version and the type follows as its
  // own byte: 0x56000022 is version 34. Without it the file is version 0 and the low byte is the
  // type: 0x00000003 is type 3.
  if ((head >> 24) == kLightLoadHeadMarker) {
    version = head & 0xFFFFFu;
    if (!in.U8(&type)) {
      SayRefusedFile("light", key, "the payload ends before its type");
      return false;
    }
  }
  if (version > kRX3LightLoadMaxVersion) {
    SayRefusedFile("light", key, "it is of a newer version");
    return false;
  }
  if (type >= RX3_Light::kTypeCount) {
    SayRefusedFile("light", key, "unknown light type");
    return false;
  }
  // These types are read as omni lights, so the change must come before the record is allocated
  // and the body is read.
  if (type == RX3_Light::kTypeOmniLegacy || (version < 17 && type == RX3_Light::kTypeInfiniteEnvironment))
    type = RX3_Light::kTypeOmni;
  // A light read again leaves pending mode first, so the record read is the live one.
  if (light.mu32_Flags & RX3_Light::kLightFlagPending) {
    // With the flag cleared, SetPendingMode only frees the pending copy. Otherwise AllocTypeRecord
    // below would replace the pending record and leave the live one with the old type.
    light.mu32_Flags &= ~RX3_Light::kLightFlagPending;
    light.SetPendingMode();
  }
  light.mu8_Type = type;
  light.AllocTypeRecord();
  if (!LightLoadBody(in, version, light)) {
    SayRefusedFile("light", key, "the payload ends inside its fields");
    return false;
  }
  if (version >= 33 && (light.mu32_Flags & RX3_Light::kLightFlagShadows)) {
    if (!in.F32(&light.mf_ShadowShadeA, "mf_ShadowShadeA") || !in.F32(&light.mf_ShadowShadeB, "mf_ShadowShadeB")) {
      SayRefusedFile("light", key, "the payload ends inside its fields");
      return false;
    }
  }
  if (version >= 27) {
    u32 probeVersion = 0;
    // Version 27 has a probe part but no version word for it, so the probe is then read as version
    // 0.
    const bool ok = (version < 28 || in.U32(&probeVersion, "probeVersion")) &&
                    light.mpt_Probe->Read(reader, probeVersion, type);
    // A bad probe part is reported but does not refuse the light. Nothing is read after it, so no
    // other field can be misread as a result.
    if (!ok) Keel::DebugPrintDefault("[RX3]Light %08X: the probe part is cut short or out of its limits\n", key);
  }
  // Before version 21 this bit is not taken from the file but derived from the type: off for
  // environment lights, on for all others.
  if (version < 21) {
    if (RX3_Light::IsEnvironmentType(type))
      light.mu32_Flags &= ~kLightLoadFlagEnvDraw;
    else
      light.mu32_Flags |= kLightLoadFlagEnvDraw;
  }
  if (version < 23) light.mu32_Flags &= ~kLightLoadFlagOld;
  // This copies flags and record into the pending side, so it has to follow every correction
  // above. A later sync would otherwise bring the uncorrected flags back.
  light.SetPendingMode();
  light.UpdateBoundingVolume();
  return true;
}
