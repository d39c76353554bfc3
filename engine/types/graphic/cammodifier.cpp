/*
 * Gives a world object a camera view whose settings come from a file or from another modifier and
 * whose matrix comes from the owner. LoadCamObject builds the instance and applies the four stored
 * fields only once all of them have been read. The matrix is filled by Update, so after loading or
 * duplicating, call it or UpdateCameraObjectView before using the view.
 */
#include "engine/types/graphic/cammodifier.h"

#include <cmath>

#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

Modifier* CamModifier::CreatePrototype(u32) { return new CamModifier; }

f32 CamModifier::ClampFocal(f32 radians) {
  // NaN would fail both comparisons below and pass through unchanged. Of the finite values, 0.01
  // becomes 0.05 and 3 becomes 2.8.
  if (!std::isfinite(radians)) return kMaxFocal;
  return radians < kMinFocal ? kMinFocal : radians > kMaxFocal ? kMaxFocal : radians;
}

Modifier* CamModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<CamModifier*>(existing);
  if (!instance) instance = new CamModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* CamModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<CamModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  copy->SetFocal(GetFocal());
  copy->SetViewFlags(ViewFlags());
  copy->m_View.SetRatio(m_View.GetRatio());
  copy->ExtraWord = ExtraWord;
  CopyBaseTo(copy, newOwner);
  return copy;
}

// Each call gives up one use, and the teardown runs only when the service reports the last one
// gone. flag decides whether the memory is freed too.
void CamModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void CamModifier::Update() {
  GameObject* object = OwnerObject();
  if (!object) return;
  // The world transform is brought up to date as it is read.
  m_View.SetFromTransform(*object->GetWorldTransform());
}

void CamModifier::SetFloatProperty(u64 code, f32 value) {
  if (code == kParamFocal) SetFocal(value);
}

f32 CamModifier::GetFloatProperty(u64 code) { return code == kParamFocal ? GetFocal() : 0.0f; }

bool CamModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadCamObject) != nullptr;
}

void* LoadCamObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // The prototype only lends its Create; the camera is a separate heap object, which the failure
  // paths hand to Destroy.
  CamModifier prototype;
  auto* cam = static_cast<CamModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!cam) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!cam->OpenDataFileInItsOrder(slot->key, reader, header)) {
    cam->Destroy(1);
    return nullptr;
  }
  // The cursor's limit is the end of the payload behind the header.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 viewFlags = in.U32();
  const f32 focal = in.F32();
  const f32 ratio = in.F32();
  const u32 extra = in.U32();
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("camera", slot->key, "the file ends inside its fields");
    cam->Destroy(1);
    return nullptr;
  }
  cam->SetViewFlags(viewFlags);
  cam->SetFocal(focal);
  cam->View().SetRatio(ratio);
  cam->ExtraWord = extra;
  return cam;
}

const RX3_View* UpdateCameraObjectView(GameObject* object) {
  Modifier* modifier = object ? object->GetModifierByType(CamModifier::kType, 0) : nullptr;
  if (!modifier) return nullptr;
  modifier->Update();
  return &static_cast<CamModifier*>(modifier)->View();
}
