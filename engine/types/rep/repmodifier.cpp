/*
 * Builds replication-settings modifiers from defaults, from another modifier or from a data file,
 * and takes them down again. LoadRepObject starts from a default-constructed modifier and
 * overwrites just the fields the file's version carries, so an older file keeps the defaults for
 * the rest. Construction and Duplicate draw from one shared generator, so the order in which
 * modifiers are made affects their random values.
 */
#include "engine/types/rep/repmodifier.h"

#include "engine/base/math/tables.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/rep/replibrary.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

void NoUpdate(RepModifier*) {}

}  // namespace

RepModifier::RepModifier() : updateHook(&NoUpdate), self(this) {
  typeIndex = kType;
  DrawRandom();
}

RepModifier::~RepModifier() = default;

Modifier* RepModifier::CreatePrototype(u32) { return new RepModifier; }

void RepModifier::DrawRandom() {
  // Byte first, then phase, each from its own draw, in double precision.
  const f64 byteDraw = static_cast<f64>(mth::QuickRandom::Draw());
  // A draw may exceed 32767, so the scaled value can pass 255; the cast to u8 then keeps its low 8
  // bits.
  randomByte = static_cast<u8>(static_cast<u32>(static_cast<s32>(byteDraw / 32767.0 * 255.0)));
  const f64 phaseDraw = static_cast<f64>(mth::QuickRandom::Draw());
  randomPhase = static_cast<f32>(phaseDraw / 32767.0 * (static_cast<f64>(period) + 1.0));
}

void RepModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  // Raised before the callbacks are unregistered and the base is destroyed, so listeners still see
  // a whole modifier.
  CallCallbacks(kEventDestroyed, nullptr);
  WorldManager::Get().UnregisterCallbacksOf(this);
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void RepModifier::Reinit() {
  Modifier::Reinit();
  pointer = nullptr;
  // The current bits are cleared first, so one without its request drops out: 0x10000 with 0x80000
  // becomes 0x10000 with 0x20000.
  flags = (flags & ~(kRequestedBits << 1)) | ((flags & kRequestedBits) << 1);
}

void RepModifier::RegisterScriptLibrary() { RegisterRepLibrary(); }

Modifier* RepModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<RepModifier*>(existing);
  if (!instance) instance = new RepModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* RepModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<RepModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  copy->firstSwitch = firstSwitch;
  copy->secondSwitch = secondSwitch;
  copy->setting1 = setting1;
  copy->setting2 = setting2;
  copy->setting3 = setting3;
  copy->pointer = pointer;
  copy->words[1] = words[1];
  copy->byteSetting = byteSetting;
  copy->period = period;
  // Must follow the copy of period, which scales the phase. A newly built copy has used four draws
  // by now, two of them in its constructor.
  copy->DrawRandom();
  return copy;
}

bool RepModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadRepObject) != nullptr;
}

void* LoadRepObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* rep = new RepModifier;
  if (!rep) return nullptr;
  rep->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!rep->OpenDataFileInItsOrder(slot->key, reader, header)) {
    rep->Destroy(1);
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const u32 v = rep->dataVersion;
  if (v >= 1) {
    const u32 bits = in.U32();
    // Bit 0 turns on both switches, bit 1 only the first and bit 2 only the second.
    rep->firstSwitch = (bits & 3) != 0;
    rep->secondSwitch = (bits & 5) != 0;
  }
  if (v >= 2) rep->setting1 = in.U32();
  if (v >= 3) rep->byteSetting = in.U8();
  // Version 4 steps over 32 bytes, versions 5 and 6 over 72 in all.
  if (v >= 4 && v <= 6) in.Skip(32);
  if (v >= 5 && v <= 6) in.Skip(40);
  if (v <= 5) rep->flags |= RepModifier::kOldFileBits;
  // Depends on the line above, because kOldFileBits includes the third request: a version 5 file
  // ends with 0x33F0000 set.
  if ((rep->flags & RepModifier::kThirdRequested) && v <= 8) rep->flags |= RepModifier::kOldFileFifthPair;
  if (v >= 8) rep->setting3 = in.U32();
  if (v >= 9) {
    rep->setting2 = in.U32();
    rep->period = in.U32();
  }
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("replication settings", slot->key, "the file ends inside its fields");
    rep->Destroy(1);
    return nullptr;
  }
  return rep;
}
