/*
 * Float and vector changes start as a parameter id, which a table turns into a renderer property
 * and the light type that holds it; a light of another type ignores the id. Accepted writes are
 * queued as command records, while reads hand a similar record straight to the embedded light and
 * get the value back at once. SyncRender carries the owner's state into the light: visibility,
 * bounds, matrix and sectors. Loading builds an instance through Create and fills its light from
 * the data file; PostLoadResolve then has to run before the light's textures are registered. The
 * script functions at the end check the modifier's type and then use the same light.
 */
#include "engine/types/graphic/ligmodifier.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/lighting/rx3_lightload.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifierrenderobject.h"
#include "keel/memory/ref32.h"

namespace {

// Any light type.
constexpr u8 kLigAnyType = 0xFF;

// A float parameter: the light type it belongs to and the renderer property it sets.
struct LigFloatParam {
  // The id callers pass as the property code; it is separate from the renderer's own property
  // number.
  u64 id;
  u8 type;
  u32 property;
};

// Several ids may lead to one property: 302 on a box environment and 402 on a spheric environment
// both set 202. Only id 1 fits every light type.
constexpr LigFloatParam kLigFloatParams[] = {
    {1, kLigAnyType, RX3_Light::kPropIntensity},
    {100, RX3_Light::kTypeOmni, 186}, {101, RX3_Light::kTypeOmni, 187},
    {150, RX3_Light::kTypeDirect, 188}, {151, RX3_Light::kTypeDirect, 189},
    {102, RX3_Light::kTypeSpot, 190}, {103, RX3_Light::kTypeSpot, 191}, {104, RX3_Light::kTypeSpot, 192},
    {105, RX3_Light::kTypeSpot, 193}, {106, RX3_Light::kTypeSpot, 194}, {107, RX3_Light::kTypeSpot, 195},
    {108, RX3_Light::kTypeSpot, 196},
    {202, RX3_Light::kTypeBox, 199}, {203, RX3_Light::kTypeBox, 200}, {204, RX3_Light::kTypeBox, 201},
    {302, RX3_Light::kTypeBoxEnvironment, 202},
    {400, RX3_Light::kTypeSphericEnvironment, 212}, {401, RX3_Light::kTypeSphericEnvironment, 213},
    {402, RX3_Light::kTypeSphericEnvironment, 202},
    {500, RX3_Light::kTypeSun, 218}, {501, RX3_Light::kTypeSun, 219}, {502, RX3_Light::kTypeSun, 220},
};

// Kept apart from the floats because these values are 12 bytes long. An id found here is unknown
// to the float functions, and the other way round.
constexpr LigFloatParam kLigVectorParams[] = {
    {200, RX3_Light::kTypeBox, 197}, {201, RX3_Light::kTypeBox, 198},
    {300, RX3_Light::kTypeBoxEnvironment, 214}, {301, RX3_Light::kTypeBoxEnvironment, 215},
};

// A linear search that returns the first match, so ids must stay unique within a table. The result
// points into the table, or is null for an unknown id.
template <size_t N>
const LigFloatParam* LigFind(const LigFloatParam (&table)[N], u64 id) {
  for (const LigFloatParam& p : table)
    if (p.id == id) return &p;
  return nullptr;
}

bool LigTypeMatches(const LigFloatParam& p, const RX3_Light& light) {
  return p.type == kLigAnyType || p.type == light.GetType();
}

// The spot floats go through the light's own posting setters.
bool LigPostSpotFloat(RX3_Light& light, u32 property, f32 value) {
  // Expects only properties 190 to 196. The default branch stands for 196, so a new spot row in
  // the float table needs its own case here or it would change the shaft intensity.
  switch (property) {
    case 190: return light.PostSpotNearRadius(value);
    case 191: return light.PostSpotFarRadius(value);
    case 192: return light.PostSpotLittleAlpha(value);
    case 193: return light.PostSpotBigAlpha(value);
    case 194: return light.PostSpotShaftScale(value);
    case 195: return light.PostSpotShaftSpeed(value);
    default: return light.PostSpotShaftIntensity(value);
  }
}

}  // namespace

LigModifier::LigModifier() {
  typeIndex = kType;
  // The bit is added to the mask the light already has, so its other passes stay on.
  m_Light.SetPassMask(m_Light.GetPassMask() | kPassDeferredLight);
}

Modifier* LigModifier::CreatePrototype(u32) { return new LigModifier; }

// An existing object is reused without a type check, so it must be a LigModifier. Only its owner
// is written here; Duplicate overwrites the light afterwards.
Modifier* LigModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<LigModifier*>(existing);
  if (!instance) instance = new LigModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* LigModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<LigModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  // The copy takes its own use of each projected texture: no further use is added.
  copy->m_Light.CopyFrom(m_Light);
  RefreshOwner(kRefreshFloat);
  CopyBaseTo(copy, newOwner);
  return copy;
}

void LigModifier::Destroy(u32 flag) {
  // While other uses remain, nothing is torn down. Without an interface service there is no count
  // to ask, and teardown goes ahead.
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  // The light lives inside this object, so it must leave the volumes before the memory goes.
  if (m_Light.GetVolumeCount()) RX3_VisibilityManager::Current()->SetObjectVolumes(&m_Light, nullptr, 0);
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void LigModifier::RegisterScriptLibrary() { RegisterLigLibrary(); }

void LigModifier::RefreshOwner(u32 mask) {
  if (GameObject* object = OwnerObject()) object->UpdateRenderObjects(mask);
}

// The order matters: bounds and matrix are updated before the registration, so a mask of 0x7 files
// the light with current values. A mask of 0x6 updates both and stops before registering.
void LigModifier::SyncRender(u32 mask) {
  if (mask & kSyncRegister) {
    const u32 lightFlags = m_Light.GetLightFlags();
    // With light flags 0x1 and usage 0 an omni light is shown; with flags 0x5 it is hidden, while
    // a probe volume with 0x5 is still shown.
    const bool shown = (lightFlags & RX3_Light::kLightFlagDefault) &&
                       (m_Light.GetType() == RX3_Light::kTypeProbeVolume ||
                        (!(lightFlags & RX3_Light::kLightFlagNotDrawable) && m_Light.mu8_Usage != 1));
    if (shown)
      flags &= ~kHidden;
    else
      flags |= kHidden;
  }
  GameObject* object = OwnerObject();
  if (mask & kSyncRefresh) m_Light.UpdateBoundingVolume();
  if ((mask & kSyncTransform) && object) m_Light.SetTransform(*object->GetWorldTransform());
  if (!(mask & kSyncRegister)) return;
  if (m_Light.GetType() == ModifierRenderObject::kLightSubtypeCounted) {
    u32& counter = ModifierRenderObject::ChangeCounter();
    // On overflow the counter goes from 0xFFFFFFFF to 1, skipping 0.
    counter = counter == 0xFFFFFFFFu ? 1 : counter + 1;
  }
  RegisterInSectors(&m_Light, false);
}

void* LigModifier::GetCullingData() { return m_Light.GetBoundingVolume(); }

void LigModifier::SetViewportVisibility(u32 value, u32 mask) { RX3_PushObjectCommand(&m_Light, value, mask); }

bool LigModifier::GetLocalBoundingVolume(mth::Bounds& out) {
  BoundingVolume* volume = m_Light.GetBoundingVolume();
  if (!volume) return false;
  volume->GetLocalBounds(out);
  return true;
}

// The box uses the light's own matrix, not the owner's, so it is as recent as the last SyncRender
// with the transform bit. Any nonzero flag gives false.
bool LigModifier::GetGlobalBoundingBox(mth::Bounds& out, u32 flag) {
  BoundingVolume* volume = m_Light.GetBoundingVolume();
  if (flag || !volume) return false;
  volume->GetWorldBounds(m_Light.GetWorldMatrix(), out);
  return true;
}

bool LigModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadLigObject) != nullptr;
}

void LigModifier::PostLoadResolve() {
  m_Light.SetRenderMask(m_Light.GetRenderMask() | m_Light.mu32_EditableRenderMask);
  m_Light.RegisterTextures();
}

// --- Parameters ---------------------------------------------------------------------------------

bool LigModifier::PostProperty(u32 id, const void* value, u32 bytes) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // Other sizes are refused, which keeps the copy below within the 12 data bytes.
  if (!renderer || (bytes != 4 && bytes != 12)) return false;
  struct {
    RX3_Renderer::CommandHeader header;
    u8 data[12];
  } record = {};
  record.header.target = &m_Light;
  record.header.id = id;
  record.header.kind = RX3_Renderer::kRecordSet;
  record.header.dataOffset = sizeof(RX3_Renderer::CommandHeader);
  // The length covers the header and the bytes in use, so a 4-byte value gives a record 8 bytes
  // shorter than a vector.
  record.header.length = static_cast<u16>(sizeof(RX3_Renderer::CommandHeader) + (bytes == 4 ? 4 : 12));
  std::memcpy(record.data, value, bytes);
  return renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record)) != nullptr;
}

// The light answers directly, without the command queue, so a change that was posted but not yet
// carried out may not show. bytes must not exceed 12, and out is left untouched on failure.
bool LigModifier::ReadProperty(u32 id, void* out, u32 bytes) {
  struct {
    RX3_Renderer::CommandHeader header;
    u8 data[12];
  } record = {};
  record.header.id = id;
  record.header.kind = RX3_Renderer::kRecordGet;
  record.header.dataOffset = sizeof(RX3_Renderer::CommandHeader);
  record.header.length = static_cast<u16>(sizeof(record));
  if (!m_Light.HandleLightProperty(reinterpret_cast<CommandRecord*>(&record))) return false;
  std::memcpy(out, record.data, bytes);
  return true;
}

void LigModifier::SetIntProperty(u64 code, s64 value, u32) {
  switch (code) {
    case kParamColor:
      m_Light.PostColor(static_cast<u32>(value));
      return;
    case kParamFlagsSet:
    case kParamFlagsClear: {
      const u32 old = m_Light.GetLightFlags();
      // Only bit 0 can be changed through these ids. With old flags 0x5, clearing with value 0xFF
      // gives 0x4.
      const u32 bits = static_cast<u32>(value) & 1u;
      const u32 now = code == kParamFlagsSet ? (old | bits) : (old & ~bits);
      m_Light.SetLightFlags(now);
      // Setting a bit that is already set, or clearing one already clear, causes no refresh.
      if ((old ^ now) & 1u) RefreshOwner(kRefreshFlags);
      return;
    }
    case kParamSunCascades:
      if (RX3_Light::pt_Sun* sun = m_Light.GetSunRecord()) {
        const u8 count = static_cast<u8>(value);
        // Only the low byte of the value counts, and it is held to 2 to 4: 1 becomes 2 and 9
        // becomes 4. Lights without a sun record ignore the call.
        sun->cascadeCount = count < 2 ? 2 : count > 4 ? 4 : count;
      }
      return;
    case kParamShadowBlur: {
      // Cut to a byte, then widened, because PostProperty takes no 1-byte values.
      const u32 word = static_cast<u8>(value);
      PostProperty(kPropShadowBlur, &word, 4);
      return;
    }
    default:
      return;
  }
}

s64 LigModifier::GetIntProperty(u64 code) {
  switch (code) {
    case kParamColor: return m_Light.GetColor();
    case kParamFlagsSet:
    // Both ids return the whole flags word, although the setters reach only bit 0.
    case kParamFlagsClear: return m_Light.GetLightFlags();
    case kParamSunCascades: {
      const RX3_Light::pt_Sun* sun = m_Light.GetSunRecord();
      return sun ? sun->cascadeCount : 0;
    }
    case kParamShadowBlur: return m_Light.mu8_ShadowBlur;
    default: return 0;
  }
}

void LigModifier::SetFloatProperty(u64 code, f32 value) {
  const LigFloatParam* p = LigFind(kLigFloatParams, code);
  // A known id on the wrong light type ends here, for example 100 on a spot light. An unknown id
  // writes nothing but still refreshes the owner.
  if (p && !LigTypeMatches(*p, m_Light)) return;
  if (p) {
    // The test is on the table row, not the light, so id 1 takes the general path even on a spot
    // light.
    if (p->type == RX3_Light::kTypeSpot)
      LigPostSpotFloat(m_Light, p->property, value);
    else
      PostProperty(p->property, &value, 4);
  }
  RefreshOwner(kRefreshFloat);
}

f32 LigModifier::GetFloatProperty(u64 code) {
  const LigFloatParam* p = LigFind(kLigFloatParams, code);
  f32 value = 0.0f;
  // An unknown id, a wrong type and a failed read all give 0, which callers can't tell from a
  // stored 0.
  if (!p || !LigTypeMatches(*p, m_Light) || !ReadProperty(p->property, &value, 4)) return 0.0f;
  return value;
}

void LigModifier::SetVectorProperty(u64 code, const mth::Vector3* value) {
  const LigFloatParam* p = LigFind(kLigVectorParams, code);
  if (!p || !value || !LigTypeMatches(*p, m_Light)) return;
  const f32 words[3] = {value->x, value->y, value->z};
  PostProperty(p->property, words, 12);
}

const mth::Vector3* LigModifier::GetVectorProperty(u64 code) {
  const LigFloatParam* p = LigFind(kLigVectorParams, code);
  f32 words[3];
  if (!p || !LigTypeMatches(*p, m_Light) || !ReadProperty(p->property, words, 12)) return nullptr;
  // The answer lives in one member that the next successful call overwrites, so callers must copy
  // it if they need it longer.
  m_VectorAnswer = {words[0], words[1], words[2]};
  return &m_VectorAnswer;
}

// --- Loading ------------------------------------------------------------------------------------

void* LoadLigObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // This temporary serves only to call Create; the loaded light is the separate heap instance,
  // owned by the object that slot->userValue refers to.
  LigModifier prototype;
  auto* lig = static_cast<LigModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!lig) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!lig->OpenDataFileInItsOrder(slot->key, reader, header)) {
    lig->Destroy(1);
    return nullptr;
  }
  const bool read = LoadLight(lig->Light(), reader, &header, slot->key);
  // Closed before the result is checked, so a failed read also releases the file.
  Modifier::CloseDataFile(reader);
  if (!read) {
    lig->Destroy(1);
    return nullptr;
  }
  return lig;
}

// --- Script library -----------------------------------------------------------------------------

namespace {

// The type test must come before the cast, since scripts may pass null or a modifier of another
// type.
LigModifier* LigOf(Modifier* modifier) {
  return modifier && modifier->IsType(LigModifier::kType) ? static_cast<LigModifier*>(modifier) : nullptr;
}

}  // namespace

s64 LIG_ColorGet(Modifier* me) {
  LigModifier* lig = LigOf(me);
  return lig ? lig->Light().GetColor() : 0;
}

void LIG_ColorSet(Modifier* me, s64 color) {
  if (LigModifier* lig = LigOf(me)) lig->Light().PostColor(static_cast<u32>(color));
}

s64 LIG_TypeGet(Modifier* me) {
  LigModifier* lig = LigOf(me);
  return lig ? lig->Light().GetType() : 0;
}

s64 LIG_MaskGet(Modifier* me) {
  LigModifier* lig = LigOf(me);
  return lig ? lig->Light().GetLightMask() : 0;
}

void LIG_MaskSet(Modifier* me, s64 setBits, s64 clearBits) {
  LigModifier* lig = LigOf(me);
  if (!lig) return;
  // Bits are set first and cleared second, so a bit in both arguments ends up clear. Mask 0x0F
  // with set 0x30 and clear 0x11 gives 0x3F, then 0x2E.
  const u32 mask = (lig->Light().GetLightMask() | static_cast<u8>(setBits)) & ~static_cast<u32>(clearBits);
  lig->Light().PostMask(static_cast<u8>(mask));
}

void LIG_RecomputeEnv(Modifier* me) {
  LigModifier* lig = LigOf(me);
  if (!lig) return;
  const u8 type = lig->Light().GetType();
  // A range test that relies on the environment types having consecutive numbers.
  if (type < RX3_Light::kTypeBoxEnvironment || type > RX3_Light::kTypeInfiniteEnvironment) return;
  // PostProperty needs a payload of at least 4 bytes, so a zero is sent along.
  const u32 zero = 0;
  lig->PostProperty(LigModifier::kPropEnvRecompute, &zero, 4);
}

void LIG_SetViewportVisibility(Modifier* me, s64 value, s64 mask) {
  if (LigModifier* lig = LigOf(me)) lig->SetViewportVisibility(static_cast<u32>(value), static_cast<u32>(mask));
}

namespace {

constexpr u32 kLigT = kScriptAdapterTargetInstance;
constexpr u32 kLigO = LigModifier::kType;

#define LIG_PAIR(number, native) ScriptFunctionPair<&native, kLigT>(number, kLigO, #native)

// The table is static, so the returned pointer stays valid after the call. Each number becomes
// part of the script id: 4 gives 0x40009, so renumbering a row changes the id scripts use.
const ScriptFunctionRecord* LigFunctions(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      LIG_PAIR(1, LIG_ColorGet), LIG_PAIR(2, LIG_ColorSet),     LIG_PAIR(3, LIG_TypeGet),
      LIG_PAIR(4, LIG_MaskGet),  LIG_PAIR(5, LIG_MaskSet),      LIG_PAIR(8, LIG_RecomputeEnv),
      LIG_PAIR(9, LIG_SetViewportVisibility),
  };
  return ScriptPairTable(kPairs, count);
}

#undef LIG_PAIR

}  // namespace

const ScriptFunctionRecord* LigLibraryFunctions(u32* count) { return LigFunctions(count); }

void RegisterLigLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = LigFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
