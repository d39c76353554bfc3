/*
 * Keeps a script's design stock as an array of 32-bit words and gives typed, range-checked access
 * to its integers, floats, vectors, objects and modifiers. Floats are stored as their bit patterns
 * and pointers as 32-bit references, so the stock can be copied whole. RequestLoad fills a new
 * instance from a data file through LoadDstObject; the object words then hold what the file gave
 * until PostLoadResolve has run over them.
 */
#include "engine/types/dst/dstmodifier.h"

#include <bit>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/dst/dstlibrary.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Indexed by vector number: entry i goes with the read of vector i in LoadDstObject.
const char* const kDstVectorLabels[DstModifier::kFields] = {
    "po_New->mt_Stock.t_Vec1", "po_New->mt_Stock.t_Vec2", "po_New->mt_Stock.t_Vec3", "po_New->mt_Stock.t_Vec4",
    "po_New->mt_Stock.t_Vec5"};

// The index is unsigned, so a field number of 0 turned into 0 - 1 wraps to 0xFFFFFFFF and is
// rejected by this one comparison.
bool InRange(u32 i) { return i < DstModifier::kFields; }

}  // namespace

DstModifier::DstModifier() { typeIndex = kType; }

DstModifier::~DstModifier() = default;

Modifier* DstModifier::CreatePrototype(u32) { return new DstModifier; }

// With a loa interface present, nothing is torn down until Release answers true. The base teardown
// comes before the delete, and a flag of 0 leaves the memory itself allocated.
void DstModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void DstModifier::RegisterScriptLibrary() { RegisterDstLibrary(); }

// An existing instance must already be a DstModifier, as the cast is unchecked; it gets the new
// owner and its stock is left alone.
Modifier* DstModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<DstModifier*>(existing);
  if (!instance) instance = new DstModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* DstModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<DstModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  // The references are copied as they are, so the duplicate refers to the same objects and
  // modifiers as the source.
  copy->stock = stock;
  CopyBaseTo(copy, newOwner);
  return copy;
}

void DstModifier::OnHierarchyChanged(GameObject* from, GameObject* to) {
  if (!from) return;  // an empty reference is no object being replaced
  // Compares in stored form, so no slot has to be turned back into a pointer. The loop has no
  // early exit because one object may sit in several slots.
  const u32 was = Keel::ToRef32(from);
  for (u32 i = 0; i < kFields; ++i)
    if (stock.words[kObjectWord + i] == was) stock.words[kObjectWord + i] = Keel::ToRef32(to);
}

bool DstModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadDstObject) != nullptr;
}

void DstModifier::PostLoadResolve() {
  for (u32 i = 0; i < kFields; ++i) GameObject::ResolveReference(&stock.words[kObjectWord + i], "DST");
}

s32 DstModifier::Int(u32 i) const { return InRange(i) ? static_cast<s32>(stock.words[kIntWord + i]) : 0; }
void DstModifier::SetInt(u32 i, s32 value) {
  if (InRange(i)) stock.words[kIntWord + i] = static_cast<u32>(value);
}
f32 DstModifier::Float(u32 i) const { return InRange(i) ? std::bit_cast<f32>(stock.words[kFloatWord + i]) : 0.0f; }
void DstModifier::SetFloat(u32 i, f32 value) {
  if (InRange(i)) stock.words[kFloatWord + i] = std::bit_cast<u32>(value);
}
GameObject* DstModifier::Object(u32 i) const {
  return InRange(i) ? static_cast<GameObject*>(Keel::FromRef32(stock.words[kObjectWord + i])) : nullptr;
}
void DstModifier::SetObject(u32 i, GameObject* object) {
  if (InRange(i)) stock.words[kObjectWord + i] = Keel::ToRef32(object);
}
Modifier* DstModifier::ModifierAt(u32 i) const {
  return InRange(i) ? static_cast<Modifier*>(Keel::FromRef32(stock.words[kModifierWord + i])) : nullptr;
}
void DstModifier::SetModifier(u32 i, Modifier* modifier) {
  if (InRange(i)) stock.words[kModifierWord + i] = Keel::ToRef32(modifier);
}
mth::Vector3 DstModifier::Vector(u32 i) const {
  if (!InRange(i)) return {};
  // Three words per vector: vector 2 takes words 6 to 8 counted from kVectorWord.
  const u32* w = &stock.words[kVectorWord + i * 3];
  return {std::bit_cast<f32>(w[0]), std::bit_cast<f32>(w[1]), std::bit_cast<f32>(w[2])};
}
void DstModifier::SetVector(u32 i, const mth::Vector3& value) {
  if (!InRange(i)) return;
  u32* w = &stock.words[kVectorWord + i * 3];
  w[0] = std::bit_cast<u32>(value.x);
  w[1] = std::bit_cast<u32>(value.y);
  w[2] = std::bit_cast<u32>(value.z);
}

// Builds the instance for one load request; the slot's userValue carries the owner as a 32-bit
// reference. The result is a complete instance or null, never a partly filled one.
void* LoadDstObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* dst = new DstModifier;
  dst->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!dst->OpenDataFileInItsOrder(slot->key, reader, header)) {
    dst->Destroy(1);
    return nullptr;
  }
  // The cursor's limit is the end of the payload. One field takes 24 bytes (integer 4, float 4,
  // object 4, vector 12), so the block is 72 bytes for three fields and 120 for five.
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  // The oldest files carry three of each kind; the fields beyond stay 0.
  const u32 n = dst->dataVersion == 0 ? 3 : DstModifier::kFields;
  // The whole block must be there before any of it is taken.
  if (!in.Fits(n, 4 * 6)) in.Fail();
  // The file groups values by kind, so these four loops must keep their order. Modifier words
  // aren't read from it.
  for (u32 i = 0; i < n && in.Ok(); ++i) dst->stock.words[DstModifier::kIntWord + i] = in.U32();
  for (u32 i = 0; i < n && in.Ok(); ++i) dst->stock.words[DstModifier::kFloatWord + i] = in.U32();
  for (u32 i = 0; i < n && in.Ok(); ++i) dst->stock.words[DstModifier::kObjectWord + i] = in.U32();
  for (u32 i = 0; i < n && in.Ok(); ++i) dst->SetVector(i, in.Vec3(kDstVectorLabels[i]));
  // Taken before the close, which has to happen on success and failure alike.
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("design stock", slot->key, "the file ends inside its fields");
    dst->Destroy(1);
    return nullptr;
  }
  return dst;
}
