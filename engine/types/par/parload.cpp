// The ".par" loader: by the file version nothing, one sub-effect (with its model requested
// or embedded), or a list of up to 128 sub-effect records followed by the scene object's
// settings. Every read stops at the end of the stream; a short file keeps what was read.
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/par/parmodifier.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kParFirstSubEffectVersion = 42;
constexpr u32 kParRequestedModelVersion = 50;
constexpr u32 kParListVersion = 51;

// Requests the ".pam" of key into the slot (at once without a loading service); nothing
// for the null key.
void ParRequestModel(u32 key, u32* slot) {
  if (key == NullResourceKey || !slot) return;
  if (loa::Interface* service = loa::GetInterface()) {
    service->Request(key, slot, &LoadParticleAnimationModel, NullResourceKey, 1);
  } else {
    *slot = Keel::ToRef32(LoadParticleGenerator(key));
  }
}

// The draw-order byte of the scene object; a changed value invalidates its draw items first.
void ParSetDrawOrder(RX3_SceneObject& object, u8 order) {
  if (order != object.GetDrawOrder()) object.InvalidateRenderElements();
  object.SetDrawOrder(order);
}

bool ParReadByte(StreamReader& reader, u8* out) { return reader.Read(out, 1) == 1; }

// Draw order, raw byte and draw mask of the scene object.
bool ParReadObjectSettings(StreamReader& reader, RX3_SceneObject& object) {
  u8 order = 0, raw = 0;
  u32 mask = 0;
  if (!ParReadByte(reader, &order)) return false;
  ParSetDrawOrder(object, order);
  if (!ParReadByte(reader, &raw)) return false;
  object.SetByteParameter(raw);
  if (reader.ReadU32(&mask) != 4) return false;
  object.SetRenderMask(mask);
  return true;
}

// Versions 42 to 50: one sub-effect at index 0.
bool ParReadSingle(StreamReader& reader, ParModifier& par, u32 v) {
  par.SetSubEffectCount(1);
  auto* sub = new ParSubEffect(&par);
  par.AdoptSubEffect(0, sub);
  RX3_SceneObject& object = par.SceneObject();
  if (v == kParRequestedModelVersion) {
    u32 modelKey = 0;
    if (!ParReadObjectSettings(reader, object) || reader.ReadU32(&sub->m_RayCastObject) != 4 ||
        reader.ReadU32(&modelKey) != 4)
      return false;
    ParRequestModel(modelKey, sub->PendingModelSlot());
    return true;
  }
  RX3_EmbeddedModelExtras extras;
  ParticleAnimationModel* model = ReadEmbeddedParticleModel(reader, v, nullptr, &extras);
  if (!model) return false;
  sub->AdoptEmbeddedModel(model);
  ParSetDrawOrder(object, extras.drawOrder);
  object.SetByteParameter(extras.rawByte);
  if (extras.hasDrawMask) object.SetRenderMask(extras.drawMask);
  sub->m_RayCastObject = extras.rayCastKey;
  return true;
}

// Version 51 on: the count, the present records, then the trailing fields by version.
bool ParReadList(StreamReader& reader, ParModifier& par, u32 v) {
  u32 count = 0;
  if (reader.ReadU32(&count) != 4) return false;
  const u32 kept = count < ParModifier::kMaxSubEffects ? count : ParModifier::kMaxSubEffects;
  par.SetSubEffectCount(kept);
  for (u32 i = 0; i < count; ++i) {
    u32 present = 0;
    if (reader.ReadU32(&present) != 4) return false;
    if (!present) continue;
    auto* sub = new ParSubEffect(&par);
    if (i < kept) {
      par.AdoptSubEffect(i, sub);
      if (!ReadParSubEffect(reader, *sub)) return false;
    } else {
      // Records past the 128th are read and dropped, so that the fields after them are
      // read from their place.
      const bool whole = ReadParSubEffect(reader, *sub);
      sub->Destroy(true);
      if (!whole) return false;
    }
  }
  RX3_SceneObject& object = par.SceneObject();
  if (v >= 52) {
    u8 order = 0;
    u32 mask = 0;
    if (!ParReadByte(reader, &order)) return false;
    ParSetDrawOrder(object, order);
    if (reader.ReadU32(&mask) != 4) return false;
    object.SetRenderMask(mask);
  }
  if (v >= 53) {
    u32 tint = 0;
    f32 scale = 1.0f;
    if (reader.ReadU32(&tint) != 4 || reader.ReadF32(&scale, nullptr) != 4) return false;
    par.Visual().SetTint(scale, tint);
  }
  return true;
}

bool ParReadFields(StreamReader& reader, ParModifier& par) {
  const u32 v = par.dataVersion;
  if (v < kParFirstSubEffectVersion) return true;
  if (v < kParListVersion) return ParReadSingle(reader, par, v);
  return ParReadList(reader, par, v);
}

}  // namespace

bool ReadParSubEffect(StreamReader& reader, ParSubEffect& sub) {
  RX3_ParticleSystem& system = sub.System();
  u32 e = 0, initialFlags = 0;
  if (reader.ReadU32(&e) != 4 || reader.ReadU32(&initialFlags) != 4) return false;
  sub.m_Version = e;
  // Older records store "turns with the owner" inverted.
  if (e < 5) initialFlags ^= ParSubEffect::kFlagTurnsWithOwner;
  system.initialFlags = system.flags = initialFlags;
  if (e >= 2 && !ParReadByte(reader, &sub.m_Id)) return false;
  if (e >= 1 && ReadObjectTransform(reader, &system.offsetTransform, "mo_PARticuleElem.getLocalMatrix()") != 144)
    return false;
  if (e >= 4 && reader.ReadF32(&system.rateScale, nullptr) != 4) return false;
  if (e >= 6) {
    f32* others[6] = {&system.initialRateScale, &system.lifeScale, &system.delayScale,
                      &system.scales[0],        &system.scales[1], &system.scales[2]};
    for (f32* value : others)
      if (reader.ReadF32(value, nullptr) != 4) return false;
  }
  if (e < 3) {
    ParModifier* owner = sub.GetOwner();
    if (!owner) return false;
    if (!ParReadObjectSettings(reader, owner->SceneObject())) return false;
  }
  u32 modelKey = 0;
  if (reader.ReadU32(&sub.m_RayCastObject) != 4 || reader.ReadU32(&modelKey) != 4) return false;
  ParRequestModel(modelKey, sub.PendingModelSlot());
  return true;
}

void* LoadParObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  ParModifier prototype;
  auto* par = static_cast<ParModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!par) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!par->OpenDataFileInItsOrder(slot->key, reader, header)) {
    par->Destroy(1);
    return nullptr;
  }
  ParReadFields(reader, *par);
  header.ReadRefTable(reader);
  header.FreeRefTable();
  Modifier::CloseDataFile(reader);
  return par;
}
