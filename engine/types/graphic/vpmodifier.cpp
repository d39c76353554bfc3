/*
 * Gives a game object an additional view that is rendered into a texture. An instance comes from
 * Create, Duplicate or the data file reader, and UpdateView then completes the view record and
 * hands it to the world manager together with the owner's transform. Two parallel lists, resized
 * together, hold object references and a second word per slot; the record carries only their
 * addresses, which is why UpdateView writes them again on each run in a list mode. Script natives
 * at the end change the same record and lists through type-checked wrappers.
 */
#include "engine/types/graphic/vpmodifier.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

constexpr f32 kVpDefaultFocal = 1.2f;
constexpr u32 kVpDefaultSize = 128;

// Takes one more use of an object. Duplicate needs this because SetTexture takes over a use
// instead of adding one.
void VpAddUse(void* object) {
  if (!object) return;
  if (loa::Interface* service = loa::GetInterface()) service->AddRef(object);
}

// Only modes 2 and 3 work with the object list; mode 0 means no list, and SetListMode refuses
// other values.
bool VpListMode(u32 mode) { return mode == 2 || mode == 3; }

}  // namespace

VpModifier::VpModifier() {
  typeIndex = kType;
  view.word0 = 1;
  view.width = kVpDefaultSize;
  view.height = kVpDefaultSize;
  view.fieldOfView = kVpDefaultFocal;
}

// After Destroy the texture is already null, so this releases nothing a second time.
VpModifier::~VpModifier() { SetTexture(nullptr); }

Modifier* VpModifier::CreatePrototype(u32) { return new VpModifier; }

RX3_Texture* VpModifier::Texture() const { return static_cast<RX3_Texture*>(Keel::FromRef32(m_Texture)); }

// Takes over the caller's use of the new texture and gives back the one held before. Passing the
// texture already held changes nothing.
void VpModifier::SetTexture(RX3_Texture* texture) {
  RX3_Texture* held = Texture();
  if (held == texture) return;
  // The new reference is stored before the old texture is released, so the member never names a
  // texture that has been given up.
  m_Texture = Keel::ToRef32(texture);
  if (held) RX3_TextureTable::Release(held);
}

// Reuses the instance passed in, or allocates one when it is null; in both cases only the owner is
// set here.
Modifier* VpModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<VpModifier*>(existing);
  if (!instance) instance = new VpModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* VpModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<VpModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  copy->view = view;
  copy->objects = objects;
  copy->second = second;
  copy->listWord = listWord;
  // The description's references name the copy's own lists and registration word.
  for (u32 w = ExtraViewRecord::kWordObjectList; w <= ExtraViewRecord::kWordTexture; ++w) copy->view.words[w] = 0;
  if (RX3_Texture* texture = Texture()) {
    VpAddUse(texture);
    // The use added just above now belongs to the copy, so original and copy can each release the
    // texture independently.
    copy->SetTexture(texture);
  }
  CopyBaseTo(copy, newOwner);
  return copy;
}

// Stops early while the interface service reports other uses. Otherwise it lets go of the texture,
// registration and lists, and frees the instance itself only when flag is nonzero.
void VpModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (RX3_Texture* texture = Texture()) {
    // A requested view hands the texture to the renderer as its picture's target: the
    // frame being drawn may still write it.
    if (renderer && lastRequestFrame != kNoFrame) renderer->WaitRenderThread();
    if (texture->GetFlags() & RX3_kTexSharesDevice) texture->ReleaseDeviceTexture();
    SetTexture(nullptr);
  }
  if (registration) {
    // UpdateView puts the address of registration into the view record, so the render thread has
    // to finish before the word is cleared and its storage may go away.
    if (renderer) renderer->WaitRenderThread();
    registration = 0;
  }
  view.words[ExtraViewRecord::kWordCleared] = 0;
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<u32>().swap(objects);
  std::vector<u32>().swap(second);
  if (flag) delete this;
}

void VpModifier::RegisterScriptLibrary() { RegisterVpLibrary(); }

// Refreshes the record's references, then requests the view if the texture is a shared target with
// a viewpoint source. Except for kKindEveryUpdate, a view is requested at most once per renderer
// frame.
void VpModifier::UpdateView() {
  u32* words = view.words;
  if (VpListMode(ListMode())) {
    // A resize can move the vector's storage, so the address is taken afresh; an empty list is
    // written as 0.
    words[ExtraViewRecord::kWordObjectList] = objects.empty() ? 0 : Keel::ToRef32(objects.data());
    words[ExtraViewRecord::kWordListLength] = static_cast<u32>(objects.size());
    words[ExtraViewRecord::kWordListWord] = listWord;
    words[ExtraViewRecord::kWordSecondList] = second.empty() ? 0 : Keel::ToRef32(second.data());
  }
  words[ExtraViewRecord::kWordRegistration] = Keel::ToRef32(&registration);
  RX3_Texture* texture = Texture();
  if ((Flags() & kFlagOff) || !texture || !(texture->GetFlags() & RX3_kTexSharedTarget) || !texture->GetSource() ||
      texture->GetSourceKind() != RX3_kSourceViewPoint)
    return;
  switch (Kind()) {
    case kKindTextureSize:
    case kKindEveryUpdate:
      view.width = texture->GetWidth();
      view.height = texture->GetHeight();
      break;
    case kKindSquare:
      // A square view takes both sides from the texture's width: a 256 by 128 texture gives 256 by
      // 256.
      view.width = view.height = texture->GetWidth();
      break;
    default:
      return;
  }
  words[ExtraViewRecord::kWordTexture] = Keel::ToRef32(texture);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 frame = renderer ? renderer->GetFrameCount() : 0;
  if (Kind() != kKindEveryUpdate && frame == lastRequestFrame) return;
  GameObject* object = OwnerObject();
  if (!object || object->IsEmptyShell()) return;
  WorldManager::Get().AddExtraView(view, *object->GetWorldTransform());
  // Recorded only after the request is made, so an update that found no usable owner can try again
  // within the same frame.
  lastRequestFrame = frame;
}

bool VpModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &ReadViewpointData) != nullptr;
}

void VpModifier::PostLoadResolve() {
  if (RX3_Texture* texture = Texture()) RX3_TextureTable::Register(texture);
  // After loading, the entries are still the keys read from the file; each is resolved in place.
  for (u32& entry : objects) GameObject::ResolveReference(&entry, "VP object list");
}

// Accepts modes 0, 2 and 3 and returns false for others without changing anything. Length is
// capped at kMaxListLength. Growing keeps existing entries and fills with 0, so {A, B} at length 4
// becomes {A, B, 0, 0}; mode 0 or length 0 frees both lists.
bool VpModifier::SetListMode(u32 mode, u32 length) {
  if (mode != 0 && !VpListMode(mode)) return false;
  ListMode() = mode;
  if (length > kMaxListLength) length = kMaxListLength;
  if (mode != 0 && length != 0) {
    objects.resize(length, 0);
    second.resize(length, 0);
  } else {
    std::vector<u32>().swap(objects);
    std::vector<u32>().swap(second);
  }
  return true;
}

// Returns the slot index, or -1 when the mode has no list, the object is 0 or no slot is free. The
// whole list is searched for the object before a free slot is used: with {A, 0, B}, inserting B
// gives 2 and inserting C gives 1. A single pass would store B twice.
s32 VpModifier::InsertListObject(u32 object) {
  if (!VpListMode(ListMode()) || !object) return -1;
  for (u32 i = 0; i < objects.size(); ++i)
    if (objects[i] == object) return static_cast<s32>(i);
  for (u32 i = 0; i < objects.size(); ++i)
    if (objects[i] == 0) {
      objects[i] = object;
      return static_cast<s32>(i);
    }
  return -1;
}

void VpModifier::RemoveListObject(u32 object) {
  if (!VpListMode(ListMode())) return;
  // Slots are zeroed, not erased, so the indexes of the other objects stay valid.
  for (u32& entry : objects)
    if (entry == object) entry = 0;
}

// --- Data file ----------------------------------------------------------------------------------

namespace {

// The description's fields as each version stores them.
bool VpReadFields(worldfile::Cursor& in, VpModifier& vp, u32 version, u32* textureKey) {
  ExtraViewRecord& d = vp.view;
  auto size = [&] {
    d.width = in.U32();
    d.height = in.U32();
  };
  auto head = [&] {  // focal angle, id, flags and texture
    d.fieldOfView = in.F32();
    d.word0 = in.U32();
    vp.Flags() = in.U32();
    *textureKey = in.U32();
  };
  auto params = [&] {
    for (u32 i = 0; i < 4; ++i) vp.Param(i) = in.U32();
  };
  switch (version) {
    case 0:
    case 1:
    case 2:
    case 3:
      size();
      head();
      if (version == 1) in.Skip(4);
      d.kind = in.U32();
      if (version == 3) d.word2 = in.U32();
      params();
      break;
    case 4:
    case 5:
    case 6:
      size();
      in.Skip(8);  // "dummy"
      head();
      if (version == 5) in.Skip(4);
      d.kind = in.U32();
      d.word2 = in.U32();
      params();
      break;
    case 7:
    case 8:
      head();
      d.kind = in.U32();
      d.word2 = in.U32();
      params();
      in.Skip(4);
      break;
    default:
      break;
  }
  const u32 length = in.U32();
  // The length is checked against the remaining data before the resize, so a damaged count cannot
  // trigger a huge allocation.
  if (!in.Ok() || !in.Fits(length, 4)) return false;
  vp.objects.resize(length);
  for (u32& key : vp.objects) key = in.U32();
  // The file has no data for the second list; it is zero-filled to keep both the same length.
  vp.second.assign(length, 0);
  vp.listWord = in.U32();
  return in.Ok();
}

}  // namespace

// Builds a new instance from a data file and returns it, or null after destroying the partly
// filled one.
void* ReadViewpointData(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  VpModifier prototype;
  auto* vp = static_cast<VpModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!vp) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!vp->OpenDataFileInItsOrder(slot->key, reader, header)) {
    vp->Destroy(1);
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  // Replaces the constructor's defaults, so a field the file's version does not store keeps the
  // value of a fresh record.
  vp->view = ExtraViewRecord{};
  u32 version = vp->dataVersion;
  // A data version of 0 means the number comes first in the payload, so it must be read before any
  // field.
  if (version == 0) version = in.U32();
  u32 textureKey = 0;
  const bool read = VpReadFields(in, *vp, version, &textureKey);
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("viewpoint", slot->key, "the file ends inside its fields or its list");
    vp->Destroy(1);
    return nullptr;
  }
  // Key 0 means no texture. Otherwise the request is given the instance's own texture slot.
  if (textureKey)
    if (loa::Interface* service = loa::GetInterface())
      service->Request(textureKey, vp->TextureSlot(), &RX3_TextureLoader, 0, 1);
  return vp;
}

// --- Script library -----------------------------------------------------------------------------

namespace {

// Gives null for a missing modifier or one of another type, which lets the natives below fall back
// to a neutral result.
VpModifier* VpOf(Modifier* modifier) {
  return modifier && modifier->IsType(VpModifier::kType) ? static_cast<VpModifier*>(modifier) : nullptr;
}

}  // namespace

f32 VP_FocalGet(Modifier* me) {
  VpModifier* vp = VpOf(me);
  return vp ? vp->view.fieldOfView : 0.0f;
}

void VP_FocalSet(Modifier* me, f32 focal) {
  if (VpModifier* vp = VpOf(me)) vp->view.fieldOfView = focal;
}

s64 VP_ListObjectInsert(Modifier* me, GameObject* object) {
  VpModifier* vp = VpOf(me);
  return vp ? vp->InsertListObject(Keel::ToRef32(object)) : -1;
}

void VP_ListObjectRemove(Modifier* me, GameObject* object) {
  if (VpModifier* vp = VpOf(me); vp && object) vp->RemoveListObject(Keel::ToRef32(object));
}

s64 VP_ModeSet(Modifier* me, s64 mode, s64 length) {
  VpModifier* vp = VpOf(me);
  if (!vp || mode < 0) return 0;
  // A negative length counts as 0 and so empties the lists.
  return vp->SetListMode(static_cast<u32>(mode), length < 0 ? 0u : static_cast<u32>(length)) ? 1 : 0;
}

// Clears the bits in mask, then sets those in value, both limited to kFlagScript. If the low four
// bits are all in kFlagScript, flags 0110 with mask 0011 and value 0001 become 0101.
void VP_FlagsSet(Modifier* me, s64 value, s64 mask) {
  VpModifier* vp = VpOf(me);
  if (!vp) return;
  u32& flags = vp->Flags();
  flags = (static_cast<u32>(value) & VpModifier::kFlagScript) |
          (flags & ~(static_cast<u32>(mask) & VpModifier::kFlagScript));
}

namespace {

constexpr u32 kVpT = kScriptAdapterTargetInstance;
constexpr u32 kVpO = VpModifier::kType;

// The function's name is also passed as text, so renaming a native changes the name in its record.
#define VP_PAIR(number, native) ScriptFunctionPair<&native, kVpT>(number, kVpO, #native)

const ScriptFunctionRecord* VpFunctions(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      VP_PAIR(100, VP_FocalGet),         VP_PAIR(101, VP_FocalSet), VP_PAIR(102, VP_ListObjectInsert),
      VP_PAIR(103, VP_ListObjectRemove), VP_PAIR(104, VP_ModeSet),  VP_PAIR(105, VP_FlagsSet),
  };
  return ScriptPairTable(kPairs, count);
}

#undef VP_PAIR

}  // namespace

const ScriptFunctionRecord* VpLibraryFunctions(u32* count) { return VpFunctions(count); }

void RegisterVpLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = VpFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
