/*
 * Reads mix definitions and micro configurations from tagged binary records and frees what they
 * own. Both readers take a table count and a version, then handle one tag after another until the
 * end tag, and apply version and settings defaults last so that stored flags cannot undo them. A
 * return of 0 means failure; data read up to that point stays in the object until FreeOwned.
 * Resolve is a separate step that registers an exclusive mix with the mix state, and FreeOwned
 * takes it out again.
 */
#include "slib/data/mixdata.h"

#include <new>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "keel/core/debugoutput.h"
#include "slib/core/settings.h"
#include "slib/data/effectparams.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/mixrecords.h"
#include "slib/data/recordfields.h"
#include "slib/mix/mixstate.h"

namespace SLib {

namespace {

// The stored flags a tag of either record sets; the bits a default mix or micro configuration
// keeps, and the two it always has.
constexpr u16 kMixStoredFlags = 0x3F9C;
// This mask clears bits 8 to 12; the next constant then sets bits 3 and 4. Stored flags of 0x1F00
// therefore end as 0x0018.
constexpr u16 kDefaultKeptFlags = 0xE0FF;
constexpr u16 kDefaultFlags = 0x0018;

// The bytes left in the reader's stream.
u32 MixBytesLeft(FieldReader& in) {
  DataStream* stream = in.Reader().Stream();
  const u32 size = stream->GetSize(), position = stream->Tell();
  // A position at or past the end gives 0 instead of wrapping to a huge unsigned number, which
  // would defeat the count checks built on this.
  return position < size ? size - position : 0;
}

// count x size bytes passed over; a short stream fails the reader.
void SkipCounted(FieldReader& in, u32 count, u32 size) {
  // The product needs 64 bits: 0x10000 items of 0x10000 bytes would come out as 0 in 32 bits and
  // skip nothing.
  u64 left = static_cast<u64>(count) * size;
  while (left && in.Ok()) {
    // Skipping at most 64 KiB at a time lets the loop stop soon after the reader fails, however
    // large the stored count is.
    const u32 step = left > 0x10000 ? 0x10000 : static_cast<u32>(left);
    in.Skip(step);
    left -= step;
  }
}

void RequestKeyCurve(u32 key, u32* field) {
  // Key 0 stands for no curve and leaves the field unchanged.
  if (key) RequestCurveResource(key, field);
}

}  // namespace

// ---- Mix definitions.

void MixData::Resolve() {
  flags |= kResolved;
  // Exclusive mixes share a budget that the mix state resets every frame.
  if (autoExclusiveDuckingOn)
    if (MixState* mixState = GetMixState()) mixState->AddExclusiveMix(this);
}

void MixData::FreeOwned() {
  // The mix state was handed this object's pointer in Resolve, so the mix is withdrawn before its
  // contents go. This happens whatever the ducking switch says.
  if (MixState* mixState = GetMixState()) mixState->RemoveExclusiveMix(this);
  // Entries may be null, since a group index that no tag defined is never filled. Clearing the
  // pointer and the count together keeps them consistent if this runs again.
  for (u32 i = 0; groups && i < groupCount; ++i) delete groups[i];
  delete[] groups;
  groups = nullptr;
  groupCount = 0;
  for (EffectParams*& effect : auxEffects) {
    delete effect;
    effect = nullptr;
  }
  ReleaseCurveRef(fadeInCurve);
  ReleaseCurveRef(fadeOutCurve);
  ReleaseCurveRef(transitionCurve);
  delete[] excludedKeys;
  excludedKeys = nullptr;
  mu_ExcludedFileCount = 0;
  delete[] mixFileKeys;
  delete[] mixFileLevels;
  mixFileKeys = nullptr;
  mixFileLevels = nullptr;
  mu_MixFileCount = 0;
  delete ducking;
  ducking = nullptr;
}

void MixData::Unload() {
  FreeOwned();
  SoundData::Unload();
}

u32 MixData::Refuse(const char* field) const {
  // The loader says the refusal, with the file's kind and key.
  NoteRefusalReason("%s", field);
  return 0;
}

u32 MixData::Read(StreamReader& reader, DataFileHeader&) {
  FieldReader in(reader);
  u16 count = 0, version = 0;
  in.U16(&count, "u16_GroupNb");
  in.U16(&version, "u16_Version");
  // A newer version is turned away before anything is allocated, because its tags could not be
  // interpreted reliably.
  if (!in.Ok() || version > kNewestVersion) return 0;
  if (count) {
    // The trailing parentheses zero the pointers; both the deletes and the check for a named group
    // rely on unset entries being null.
    groups = new (std::nothrow) GroupDef*[count]();
    if (!groups) return 0;
    groupCount = count;
  }
  for (;;) {
    const u32 tag = in.Word("u_Tag");
    if (!in.Ok()) return Refuse("the record ends before its end tag");
    if (tag == kEndTag) break;
    switch (tag) {
      // Both tags define the group at index u: tag 8 lets the group read itself, tag 0 lists its
      // few fields here. A repeated index replaces the earlier group.
      case 0:
      case 8: {
        const u32 u = in.Word("u");
        // This break leaves only the switch; the check after it turns the failed read into a
        // refusal. The other cases use the same route.
        if (!in.Ok()) break;
        if (u >= groupCount) return Refuse("u: a group index past the group table");
        delete groups[u];
        groups[u] = new (std::nothrow) GroupDef();
        if (!groups[u]) return 0;
        GroupDef& group = *groups[u];
        if (tag == 8) {
          if (!group.Read(reader)) return Refuse("a group record refused or cut short");
          break;
        }
        in.U32(&group.mu_GroupId, "mu_GroupId");
        in.U32(&group.mu_OutputId, "mu_OutputId");
        in.S32(&group.mi_GroupLevel, "mi_GroupLevel");
        in.Skip(4);  // mi_InsertCount: the modifiers come with the newer group record only
        break;
      }
      case 1: {
        const u32 u = in.Word("u");
        const u32 v = in.Word("v");
        if (!in.Ok()) break;
        // A send can be attached only to a group already defined, so the group's tag has to come
        // earlier in the record.
        if (!Group(u)) return Refuse("u: a group index naming no group");
        if (v >= GroupDef::kAuxSlots) return Refuse("v: an aux slot above 3");
        GroupAuxSend*& send = groups[u]->auxSends[v];
        delete send;
        send = new (std::nothrow) GroupAuxSend();
        if (!send) return 0;
        // Versions up to 0x1000 store just flags and a level. Later sends read themselves, and a
        // failure there is passed to the field reader so that the check after the switch sees it.
        if (version <= 0x1000) {
          in.U32(&send->flags, "mu_Flags");
          in.S32(&send->level, "mi_Level");
        } else if (!send->Read(reader)) {
          in.Fail();
        }
        break;
      }
      case 2: return Refuse("tag 2");
      case 3: {
        const u32 u = in.Word("u");
        const u32 type = in.Word("i_AuxType");
        if (!in.Ok()) break;
        if (u >= kAuxBuses) return Refuse("u: an aux bus above 3");
        delete auxEffects[u];
        auxEffects[u] = CreateEffectParams(static_cast<s32>(type));
        if (!auxEffects[u]) return Refuse("i_AuxType: an effect type without parameters");
        // The parameters consume their own part of the stream, so the next tag can be found only
        // if this read succeeds.
        if (!auxEffects[u]->Read(reader, nullptr)) return Refuse("an effect parameter stream refused or cut short");
        break;
      }
      case 4:
      case 5: {
        const u32 curveKey = in.Word("key");
        f32* time = tag == 4 ? &mf_InTime : &mf_OutTime;
        // The time follows the key from version 0x1002 on; older records leave the member at its
        // current value. The curve is requested afterwards, so a tag cut short requests none.
        if (version >= 0x1002) in.F32(time, tag == 4 ? "mf_InTime" : "mf_OutTime");
        if (in.Ok()) RequestKeyCurve(curveKey, tag == 4 ? &fadeInCurve : &fadeOutCurve);
        break;
      }
      case 6: in.U32(&mu_Priority, "mu_Priority"); break;
      case 7: {
        const u32 curveKey = in.Word("key");
        if (in.Ok()) RequestKeyCurve(curveKey, &transitionCurve);
        break;
      }
      case 9: in.F32(&mf_Time, "mf_Time"); break;
      case 10: {
        const u32 groupNb = in.Word("u_GroupNb");
        const u32 size = in.Word("u_Size");
        // The record gives both the count and the item size, so the block can be passed without
        // knowing its layout: 3 items of 20 bytes skip 60.
        SkipCounted(in, groupNb, size);
        break;
      }
      case 11: SkipCounted(in, in.Word("u_GroupNb"), 4); break;
      case 12: {
        u16 stored = 0;
        in.U16(&stored, "us_Flags");
        // Only the masked bits come from the record. With flags 0x0001 and a stored 0xFFFF the
        // result is 0x3F9D: bit 0 survives and the unmasked stored bits are dropped.
        flags = static_cast<u16>((flags & ~kMixStoredFlags) | (stored & kMixStoredFlags));
        break;
      }
      case 13:
        in.F32(&mf_Near, "mf_Near");
        in.F32(&mf_Far, "mf_Far");
        distanceFlag = 1;
        break;
      case 14: {
        const u32 n = in.Word("mu_ExcludedFileCount");
        if (!in.Ok()) break;
        // The count is bounded by the remaining bytes before allocating: 40 bytes left allow at
        // most 10 keys. Dividing avoids the overflow that multiplying the count could cause.
        if (n > MixBytesLeft(in) / 4) return Refuse("mu_ExcludedFileCount: more keys than the record holds");
        delete[] excludedKeys;
        excludedKeys = n ? new (std::nothrow) u32[n]() : nullptr;
        mu_ExcludedFileCount = excludedKeys ? n : 0;
        if (n && !excludedKeys) return 0;
        for (u32 i = 0; i < n; ++i) in.U32(&excludedKeys[i], "key");
        break;
      }
      case 15:
      case 16: in.Skip(4); break;
      case 17: {
        const u32 n = in.Word("mu_MixFileCount");
        if (!in.Ok()) break;
        // Each file takes 8 bytes, a key followed by its level, which are split below into two
        // arrays sharing one index.
        if (n > MixBytesLeft(in) / 8) return Refuse("mu_MixFileCount: more files than the record holds");
        delete[] mixFileKeys;
        delete[] mixFileLevels;
        mixFileKeys = n ? new (std::nothrow) u32[n]() : nullptr;
        mixFileLevels = n ? new (std::nothrow) s32[n]() : nullptr;
        // The count is set only when both arrays exist. If one allocation fails, the other array
        // stays with the object for FreeOwned.
        mu_MixFileCount = mixFileKeys && mixFileLevels ? n : 0;
        if (n && !mu_MixFileCount) return 0;
        for (u32 i = 0; i < n; ++i) {
          in.U32(&mixFileKeys[i], "key");
          in.S32(&mixFileLevels[i], "level");
        }
        break;
      }
      case 18: in.U32(&mb_MixIsOverriding, "mb_MixIsOverriding"); break;
      case 19:
        delete ducking;
        ducking = new (std::nothrow) DuckingDef();
        if (!ducking) return 0;
        if (!ducking->Read(reader)) return Refuse("a ducking record refused or cut short");
        break;
      case 20: in.U32(&autoExclusiveDuckingOn, "m_autoExclusiveDucking.on"); break;
      default: break;  // tags above 20 carry nothing
    }
    if (!in.Ok()) return Refuse("the record ends inside a tag");
  }
  // These defaults follow the loop, so they add to whatever tag 12 stored. The scene mix named in
  // the settings also loses bits 8 to 12, whatever its version.
  if (version < 0x1003) flags |= kDefaultFlags;
  if (key == GetSettings().sceneMix) flags = static_cast<u16>((flags & kDefaultKeptFlags) | kDefaultFlags);
  if (version < 0x100B) flags |= kConverted;
  return 1;
}

// ---- Micro configurations.

MicroDef::~MicroDef() {
  for (u32 i = 0; i < insertCount; ++i) delete inserts[i];
  delete[] inserts;
}

// Grows the array by one. On success the micro owns the record and its destructor deletes it; on
// failure the micro is unchanged and the caller still owns the record.
bool AppendMicroInsert(MicroDef& micro, MicroInsert* record) {
  auto** grown = new (std::nothrow) MicroInsert*[micro.insertCount + 1];
  if (!grown) return false;
  for (u32 i = 0; i < micro.insertCount; ++i) grown[i] = micro.inserts[i];
  grown[micro.insertCount] = record;
  delete[] micro.inserts;
  micro.inserts = grown;
  ++micro.insertCount;
  return true;
}

void MicroConfigData::FreeOwned() {
  // Deleting the array runs each micro's destructor, which frees its inserts.
  delete[] micros;
  micros = nullptr;
  microCount = 0;
  ReleaseCurveRef(fadeInCurve);
  ReleaseCurveRef(fadeOutCurve);
}

void MicroConfigData::Unload() {
  FreeOwned();
  SoundData::Unload();
}

u32 MicroConfigData::Refuse(const char* field) const {
  // The loader says the refusal, with the file's kind and key.
  NoteRefusalReason("%s", field);
  return 0;
}

u32 MicroConfigData::Read(StreamReader& reader, DataFileHeader&) {
  FieldReader in(reader);
  const u32 head = in.Word("u_Head");
  // The head packs both values: 0x10070003 means version 0x1007 with 3 micros.
  const u32 version = head >> 16;
  if (!in.Ok() || version > kNewestVersion) return 0;
  if (const u32 count = head & 0xFFFF) {
    micros = new (std::nothrow) MicroDef[count];
    if (!micros) return 0;
    microCount = count;
  }
  // Reads one insert record of the kind and appends it when its read succeeds.
  auto readInsert = [&](MicroDef& micro, u32 insertKind) {
    MicroInsert* record = CreateMicroInsert(insertKind);
    if (!record) return;
    // Ownership moves to the micro only if both the read and the append succeed; otherwise the
    // record is deleted below and the insert is left out.
    if (record->Read(reader, version >= 0x1007) && AppendMicroInsert(micro, record)) return;
    delete record;
  };
  for (;;) {
    const u32 tag = in.Word("u_Tag");
    if (!in.Ok()) return Refuse("the record ends before its end tag");
    if (tag == kEndTag) break;
    switch (tag) {
      case 0x10000: {
        const u32 u = in.Word("u");
        if (!in.Ok()) break;
        if (u >= microCount) return Refuse("u: a micro index past the micro table");
        MicroDef& micro = micros[u];
        in.U32(&micro.targetMicro, "u_MicroIndex");
        // Version 0x1001 has an extra word on each side of the level, while other versions below
        // 0x1003 have only the leading one. Choosing the wrong layout would shift every later tag.
        if (version == 0x1001) {
          in.Skip(4);
          in.S32(&micro.m_microLevel, "m_microLevel");
          in.Skip(4);
        } else if (version < 0x1003) {
          in.Skip(4);
          in.S32(&micro.m_microLevel, "m_microLevel");
        } else {
          in.S32(&micro.m_microLevel, "m_microLevel");
          // The stream alternates inside and outside values, first for index 0, then for index 1.
          in.F32(&micro.m_panCosInside[0], "m_panCosInside");
          in.F32(&micro.m_panCosOutside[0], "m_panCosOutside");
          in.F32(&micro.m_panCosInside[1], "m_panCosInside");
          in.F32(&micro.m_panCosOutside[1], "m_panCosOutside");
          // These tests follow stream order, not version order. A 0x1007 record has flags and then
          // the insert count, with no output word between them.
          if (version >= 0x1006) in.U32(&micro.m_microFlags, "m_microFlags");
          if (version >= 0x1008) in.S32(&micro.i32_PhysicalOutput, "i32_PhysicalOutput");
          if (version >= 0x1007) {
            const u32 n = in.Word("u_InsertNb");
            for (u32 i = 0; i < n && in.Ok(); ++i) {
              const u32 insertKind = in.Word("u_InsertType");
              // A kind without a record has no length: the rest would be misread.
              if (in.Ok() && insertKind != 1 && insertKind != 2) return Refuse("u_InsertType: an unknown micro insert");
              if (in.Ok()) readInsert(micro, insertKind);
            }
          } else if (version >= 0x1004) {
            // Versions 0x1004 to 0x1006 hold a single insert type without a count, and only type 1
            // is followed by a record.
            if (in.Word("u_InsertType") == 1 && in.Ok()) readInsert(micro, 1);
          }
        }
        break;
      }
      case 0x10002:
      case 0x10003: {
        const u32 curveKey = in.Word("key");
        if (in.Ok()) RequestKeyCurve(curveKey, tag == 0x10002 ? &fadeInCurve : &fadeOutCurve);
        break;
      }
      case 0x10004: in.U32(&priority, "priority"); break;
      case 0x10006: {
        const u32 n = in.Word("count");
        const u32 size = in.Word("size");
        SkipCounted(in, n, size);
        break;
      }
      case 0x10007: SkipCounted(in, in.Word("count"), 4); break;
      case 0x10008: {
        u16 stored = 0;
        in.U16(&stored, "us_Flags");
        flags = static_cast<u16>((flags & ~kMixStoredFlags) | (stored & kMixStoredFlags));
        break;
      }
      default: break;
    }
    if (!in.Ok()) return Refuse("the record ends inside a tag");
  }
  // The version limits differ from those of mixes: 0x1005 here against 0x1003 there, and 0x1008
  // against 0x100B for the converted flag.
  if (version < 0x1005) flags |= kDefaultFlags;
  if (key == GetSettings().microConfig) flags = static_cast<u16>((flags & kDefaultKeptFlags) | kDefaultFlags);
  if (version < 0x1008) flags |= kConverted;
  return 1;
}

}  // namespace SLib
