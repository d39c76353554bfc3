/*
 * Reads a tagged sound descriptor record from a stream, asks for the resources it names, and later
 * merges it with its parent. Read clears the merge state and hands the stream to ReadTags, which
 * stores the fields, converts older versions and ends in RequestFiles. Resolve runs afterwards: it
 * resolves the parent first, takes over the values that m_TagMask and the other read masks do not
 * mark as the record's own, and settles the file slots in FinishFiles. Unload gives back the
 * parent and file references, while FreeOwned deletes the inserts, aux sends and arrays.
 */
#include "slib/data/sounddescriptor.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "slib/core/datacache.h"
#include "slib/core/slibengine.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/insertrecords.h"
#include "slib/data/recordfields.h"
#include "slib/mix/mixstate.h"

namespace SLib {

namespace {

// A reference-table entry whose flag word has this bit is not one of the descriptor's files.
constexpr u32 kDescriptorRefSkipped = 0x10000000;
// The obsolete insert record of descriptors below version 22: 32 words after its flags.
constexpr u32 kObsoleteInsertKind = 30;
constexpr u32 kObsoleteInsertWords = 32;

// Play modes that draw files at random keep a weight per file.
bool DrawsAtRandom(u32 playMode) {
  // AllocateFiles makes the weights array for these modes; sound instances then draw from it or
  // copy it.
  return playMode == 1 || playMode == 3 || playMode == 4 || playMode == 6 || playMode == 9;
}

// The mixer's group and micro records. The descriptor asks them for a group's micro mask (its
// root's word) and flags, and for the physical output a micro feeds.
bool MixerGroupRecord(u32 group, u32* microMask, u32* groupFlags) {
  MixState* mix = GetMixState();
  const MixGroup* record = mix ? mix->Group(group) : nullptr;
  if (!record) return false;
  // A group whose root has no record answers with its own parent word, so the mask is filled
  // whenever the result is true.
  const MixGroup* root = mix->Group(mix->RootId(group));
  *microMask = static_cast<u32>((root ? root : record)->parent);
  *groupFlags = record->state;
  return true;
}
u32 MixerMicroOutputKind(u32 micro) {
  const MixState* mix = GetMixState();
  // Zero lies outside the range 2 to 5 that MicroMaskHasOutput looks for, so a missing mixer
  // counts as no output.
  if (!mix || micro >= MixState::kMicros) return 0;
  return static_cast<u32>(mix->Micro(micro).physicalOutput);
}

// Some micro of the mask has an output of kind 2 to 5.
bool MicroMaskHasOutput(u32 microMask) {
  for (u32 n = 0; n < SoundDescriptor::kMicros; ++n) {
    if (!(microMask & (1u << n))) continue;
    const u32 output = MixerMicroOutputKind(n);
    if (output >= 2 && output <= 5) return true;
  }
  return false;
}

// The trailing parentheses zero the elements. A failed allocation gives null, which the caller has
// to test.
template <class T>
T* NewZeroed(u32 count) {
  return new (std::nothrow) T[count]();
}

}  // namespace

// A key is four bytes, yet success answers 16; the callers here test for zero alone, which means a
// short read.
u32 ReadKey(StreamReader& reader, DataFileHeader*, u32* destination) {
  return reader.ReadU32(destination, "key") == 4 ? 16 : 0;
}

SoundDescriptor::~SoundDescriptor() { FreeOwned(); }

// Pointers are nulled as they are deleted, so the destructor can run this again after Unload
// without deleting twice.
void SoundDescriptor::FreeOwned() {
  for (InsertRecord*& record : inserts) {
    delete record;
    record = nullptr;
  }
  for (GroupAuxSend*& send : auxSends) {
    delete send;
    send = nullptr;
  }
  delete[] mp_Files;
  delete[] mp_FileKeys;
  delete[] ma_FileDesc;
  delete[] weights;
  mp_Files = nullptr;
  mp_FileKeys = nullptr;
  ma_FileDesc = nullptr;
  weights = nullptr;
  m_AllocatedFiles = 0;
  ReleaseCurveRef(curve);
}

// The kind is tested before the downcast: data of a kind other than 3 is not a descriptor and
// counts as no parent.
SoundDescriptor* SoundDescriptor::Parent() const {
  auto* data = static_cast<SoundData*>(Keel::FromRef32(parent));
  return data && data->kind == 3 ? static_cast<SoundDescriptor*>(data) : nullptr;
}

// Null covers an index past the arrays, arrays not yet allocated and a slot without a file, so
// callers need a single test.
SoundData* SoundDescriptor::File(u32 index) const {
  return index < m_AllocatedFiles && mp_Files ? static_cast<SoundData*>(Keel::FromRef32(mp_Files[index])) : nullptr;
}

// The references go back before FreeOwned, because that deletes the array they are read from.
// Clearing kRequested lets RequestData work again after a reload.
void SoundDescriptor::Unload() {
  EngineBase* engine = GetEngine();
  if (SoundDescriptor* p = Parent())
    if (engine) engine->ReleaseResource(p);
  parent = 0;
  for (u32 i = 0; i < m_AllocatedFiles && mp_Files; ++i) {
    if (SoundData* file = File(i))
      if (engine) engine->ReleaseResource(file);
    mp_Files[i] = 0;
  }
  FreeOwned();
  flags &= ~kRequested;
  SoundData::Unload();
}

// Passes the request on to the files once; a repeated call answers 0 until Unload clears
// kRequested. The answer combines those of the files.
u32 SoundDescriptor::RequestData() {
  if (flags & kRequested) return 0;
  u32 any = 0;
  for (u32 i = 0; i < m_AllocatedFiles; ++i)
    if (SoundData* file = File(i)) any |= file->RequestData();
  flags |= kRequested;
  return any;
}

// In language mode RequestFiles fills the slot of the audio language alone, so no other slot is
// searched. Without an engine the language is 0.
WaveData* SoundDescriptor::GetFirstWave() {
  if (me_PlayMode == kLanguageMode) {
    EngineBase* engine = GetEngine();
    SoundData* file = File(engine ? engine->GetAudioLanguage() : 0);
    return file ? file->GetFirstWave() : nullptr;
  }
  for (u32 i = 0; i < m_AllocatedFiles; ++i)
    if (SoundData* file = File(i))
      if (WaveData* wave = file->GetFirstWave()) return wave;
  return nullptr;
}

// The insert list is packed: its first null ends it. The count is therefore also the index of the
// next free place.
u32 SoundDescriptor::InsertCount() const {
  u32 count = 0;
  while (count < kMaxInserts && inserts[count]) ++count;
  return count;
}

// The index is written on a match alone, so a caller must not read it after a null answer.
InsertRecord* SoundDescriptor::FindInsert(u32 kind, u32* index) const {
  for (u32 i = 0; i < kMaxInserts && inserts[i]; ++i)
    if (inserts[i]->kind == kind) {
      if (index) *index = i;
      return inserts[i];
    }
  return nullptr;
}

// Shifts the later records down to keep the list packed: A, B, C without index 0 becomes B, C,
// null. The last place must be cleared, or a full list would hold its last record twice and delete
// it twice.
void SoundDescriptor::RemoveInsert(u32 index) {
  delete inserts[index];
  for (u32 i = index; i + 1 < kMaxInserts; ++i) inserts[i] = inserts[i + 1];
  inserts[kMaxInserts - 1] = nullptr;
}

// Records the reason and answers 0, so that a reader can refuse with a single return, whether its
// result is a bool or a number.
u32 SoundDescriptor::Refuse(const char* field) const {
  // The loader says the refusal, with the file's kind and key.
  NoteRefusalReason("%s", field);
  return 0;
}

// May be called repeatedly: existing arrays are kept and just the missing ones are made. The first
// file entry calls it, and Resolve calls it again once the play mode is final.
bool SoundDescriptor::AllocateFiles() {
  if (mu_FileCount == 0) return true;
  if (!mp_Files) {
    mp_Files = NewZeroed<u32>(mu_FileCount);
    mp_FileKeys = NewZeroed<u32>(mu_FileCount);
    ma_FileDesc = NewZeroed<FileDesc>(mu_FileCount);
    // The three arrays exist together or not at all, so one failure frees the others.
    if (!mp_Files || !mp_FileKeys || !ma_FileDesc) {
      delete[] mp_Files;
      delete[] mp_FileKeys;
      delete[] ma_FileDesc;
      mp_Files = nullptr;
      mp_FileKeys = nullptr;
      ma_FileDesc = nullptr;
      return false;
    }
    // Loops over the slots go by this size, which is the real length of the arrays.
    m_AllocatedFiles = mu_FileCount;
  }
  if (!weights && DrawsAtRandom(me_PlayMode)) {
    weights = NewZeroed<f32>(m_AllocatedFiles);
    if (!weights) return false;
  }
  return true;
}

u32 SoundDescriptor::Read(StreamReader& reader, DataFileHeader& file) {
  // Resolve decides by these masks and lists what the record owns, so values of an earlier read
  // must not stay behind.
  m_TagMask = 0;
  m_RemovedKindCount = 0;
  m_InsertKindCount = 0;
  std::memset(removedKinds, 0, sizeof(removedKinds));
  std::memset(insertKinds, 0, sizeof(insertKinds));
  m_AuxSendReadMask = 0;
  m_AuxSendClearMask = 0;
  m_MicroSendMask = 0;

  u32 version = 0;
  if (reader.ReadU32(&version, "u_Version") != 4 || version < kOldestVersion || version > kNewestVersion) return 0;
  // A refused record withdraws the parent, curves and files it asked for before it goes.
  loa::Interface* loading = loa::GetInterface();
  const u32 mark = loading ? loading->RequestMark() : 0;
  u32 result = 0;
  if (!ReadTags(reader, file, version, &result) && loading) loading->Withdraw(mark);
  return result;
}

// Reads 16-bit tags, each followed by its own body, until tag 0; then come the trailer, the
// conversions and the file requests. The result is 1 on success alone.
bool SoundDescriptor::ReadTags(StreamReader& reader, DataFileHeader& file, u32 version, u32* result) {
  *result = 0;
  FieldReader in(reader);
  char cut[64];
  for (;;) {
    u16 tag = 0;
    in.U16(&tag, "u16_Tag");
    if (!in.Ok()) return Refuse("the record ends before its last tag");
    if (tag == 0) break;
    // A marked tag is the record's own value and is not inherited in Resolve. Tag 28 has its own
    // mask, one bit per micro, and the limit of 27 keeps the shift below 32 bits.
    bool marks = tag <= 27 && tag != 3;
    switch (tag) {
      case 1:
      case 23: {
        // The low half is the file index and the high half a version: 0x00010002 is entry 2 of
        // version 1.
        const u32 word = in.Word("u_IndexAndVersionTag");
        if ((word >> 16) == 0) flags |= kConverted;
        // Tag 23 can come without a file count; 32 entries are assumed then.
        if (tag == 23 && mu_FileCount == 0) mu_FileCount = 32;
        FileDesc entry;
        in.F32(&entry.f_BlankDuration, "f_BlankDuration");
        in.F32(&entry.f_Chance, "f_Chance");
        in.F32(&entry.f_Delay, "f_Delay");
        in.F32(&entry.f_DeltaDelay, "f_DeltaDelay");
        in.F32(&entry.f_Volume, "f_Volume");
        in.U32(&entry.u_Flags, "u_Flags");
        // The entry is read into a local first, so a stream that ends here leaves the stored entry
        // as it was.
        if (!in.Ok()) break;
        if (mu_FileCount == 0) return Refuse("u_IndexAndVersionTag: a file entry before mu_FileCount");
        if ((word & 0xFFFF) >= mu_FileCount) return Refuse("u_IndexAndVersionTag: a file index not below mu_FileCount");
        if (!AllocateFiles()) return Refuse("mu_FileCount: no memory for the file entries");
        ma_FileDesc[word & 0xFFFF] = entry;
        break;
      }
      case 2: in.S32(&mi_Volume, "mi_Volume"); break;
      case 3: break;
      case 4: in.U32(&mu_Group, "mu_Group"); break;
      case 5: {
        u32 parentKey = 0;
        // ReadKey goes past the FieldReader, so its failure has to be reported to it for the check
        // after the switch to see.
        if (!ReadKey(reader, &file, &parentKey)) in.Fail();
        // A zero key means no parent: nothing is requested and the tag is not marked.
        marks = parentKey != 0;
        if (marks) RequestSoundResource(&parentKey, &parent, 3);
        break;
      }
      case 6: {
        const u32 count = in.Word("mu_FileCount");
        // File entries are indexed by 16 bits: a larger count names entries no record can fill,
        // and would only make a few stored bytes claim a large block.
        if (in.Ok() && count > kMaxFiles) return Refuse("mu_FileCount: more than 65536 files");
        // The arrays already have the old length, so another count would let later indexes run
        // past them.
        if (in.Ok() && mp_Files && count != m_AllocatedFiles)
          return Refuse("mu_FileCount: changed after the file entries");
        mu_FileCount = count;
        break;
      }
      case 7:
        in.U32(&me_PlayMode, "me_PlayMode");
        if (me_PlayMode == 8) me_PlayMode = 0;
        break;
      case 8: in.U32(&mu_FileLoopBegin, "mu_FileLoopBegin"); break;
      case 9: in.U32(&mu_FileLoopEnd, "mu_FileLoopEnd"); break;
      case 10: in.U32(&mu_FileLoopCount, "mu_FileLoopCount"); break;
      case 11: in.U32(&mu_ModeFlags, "mu_ModeFlags"); break;
      case 12: in.S32(&mi_VolRandomMax, "mi_VolRandomMax"); break;
      case 13: in.S32(&mi_VolRandomMin, "mi_VolRandomMin"); break;
      case 14: in.F32(&mf_PriorityScale, "mf_PriorityScale"); break;
      // The field is signed but read as raw 16 bits, so a negative priority survives here; the
      // instance clamps it to 0.
      case 15: in.U16(reinterpret_cast<u16*>(&ms_Priority), "ms_Priority"); break;
      case 16: in.U16(&mu_PlayingMaxCount, "mu_PlayingMaxCount"); break;
      case 17: in.U32(&me_PlayingLimitation, "me_PlayingLimitation"); break;
      case 18: {
        const u32 word = in.Word("u_TagTypeAndVersion");
        if (!in.Ok()) break;
        // Low half kind, high half record version, the same split as in the file entries.
        const u32 kind = word & 0xFFFF;
        const u32 recordVersion = word >> 16;
        if (version < 22 && kind == 29) return Refuse("u_TagTypeAndVersion: insert kind 29 below version 22");
        if (version < 22 && kind == kObsoleteInsertKind) {
          const u32 tempFlags = in.Word("tempFlags");
          // Bit 0 announces one more word before the 32: with it 132 bytes are skipped after the
          // flags, without it 128.
          if (tempFlags & 1) in.Skip(4);
          in.Skip(kObsoleteInsertWords * 4);
          marks = false;
          break;
        }
        if (InsertCount() >= kMaxInserts) return Refuse("u_TagTypeAndVersion: more than 32 inserts");
        InsertRecord* record = CreateInsertRecord(kind);
        if (!record) return Refuse("u_TagTypeAndVersion: an insert kind without a description");
        // The record enters the list before it is read, so a refused one is still owned and gets
        // deleted by FreeOwned.
        inserts[InsertCount()] = record;
        // Kinds listed here win over the parent's records in Resolve.
        insertKinds[m_InsertKindCount++] = static_cast<u8>(kind);
        if (!record->Read(reader, &file, recordVersion)) {
          std::snprintf(cut, sizeof(cut), "insert of kind %u: record version %u refused or cut short", kind,
                        recordVersion);
          return Refuse(cut);
        }
        break;
      }
      case 19: {
        const u32 word = in.Word("u_Tag");
        if (!in.Ok()) break;
        if (m_RemovedKindCount >= kMaxInserts) return Refuse("u_Tag: more than 32 removed insert kinds");
        removedKinds[m_RemovedKindCount++] = static_cast<u8>(word);
        break;
      }
      case 20:
      case 21: {
        const u32 word = in.Word("u_TagSlotAndVersion");
        if (!in.Ok()) break;
        if ((word >> 16) == 0) flags |= kConverted;
        const u32 slot = word & 0xFFFF;
        if (slot >= kAuxSlots) return Refuse("u_TagSlotAndVersion: an aux-send slot above 3");
        if (tag == 21) {
          // Tag 21 carries no send; its bit stops Resolve from inheriting the parent's send for
          // this slot.
          m_AuxSendClearMask |= static_cast<u16>(1u << slot);
          break;
        }
        // A second tag 20 for the same slot replaces the first send, so that one is deleted.
        delete auxSends[slot];
        auxSends[slot] = new (std::nothrow) GroupAuxSend();
        if (!auxSends[slot]) return Refuse("u_TagSlotAndVersion: no memory for the aux send");
        if (!auxSends[slot]->Read(reader)) in.Fail();
        m_AuxSendReadMask |= static_cast<u16>(1u << slot);
        break;
      }
      case 22: {
        u16 stored = 0;
        in.U16(&stored, "us_Flags");
        // Bits outside kStoredFlags are kept, since an earlier tag may already have set
        // kConverted.
        flags = static_cast<u16>((flags & ~kStoredFlags) | (stored & kStoredFlags));
        break;
      }
      case 24: in.U32(&mu_CategoryId, "mu_CategoryId"); break;
      case 25: in.U32(&m_xfadeDurationOverloading, "m_xfadeDurationOverloading"); break;
      case 26: {
        u32 curveKey = 0;
        if (!ReadKey(reader, &file, &curveKey)) in.Fail();
        // Unlike the parent tag, a zero curve key still marks its tag, so the record has no curve
        // and does not inherit one.
        if (curveKey) RequestCurveResource(curveKey, &curve);
        break;
      }
      case 27: in.U32(&mu_MicroMask, "mu_MicroMask"); break;
      case 28: {
        const u32 micro = in.Word("u_MicroId");
        if (in.Ok() && micro >= kMicros) return Refuse("u_MicroId: a micro above 15");
        s32 level = 0;
        in.S32(&level, "mai_MicroSend");
        // The level and its bit are stored once both words are read, so a cut record leaves no
        // half-set micro.
        if (!in.Ok()) break;
        mai_MicroSend[micro] = level;
        m_MicroSendMask |= static_cast<u16>(1u << micro);
        break;
      }
      default: break;  // tags 29 and above carry nothing
    }
    // One check for the tag bodies: the cases simply break on a short read and are refused here.
    if (!in.Ok()) {
      std::snprintf(cut, sizeof(cut), "the record ends inside tag %u", tag);
      return Refuse(cut);
    }
    if (marks) m_TagMask |= 1u << tag;
  }

  // The trailer, and the extras of versions 13 to 16.
  in.Skip(8);
  if (version >= 13 && version <= 16) {
    in.Skip(2);
    in.Skip(2);
  }
  if (version == 15 || version == 16) {
    const u32 countA = in.Word("countA");
    // A zero first count ends the extras; the 12 bytes and the second count follow a nonzero one
    // alone.
    if (countA) {
      in.Skip(12);
      const u32 countB = in.Word("countB");
      // A x B keys, skipped a block at a time: a short stream ends the skip at once.
      u64 left = static_cast<u64>(countA) * countB * 4;
      // With counts 200 and 200 there are 160000 bytes to skip, in steps of 65536, 65536 and
      // 28928.
      while (left && in.Ok()) {
        const u32 step = left > 0x10000 ? 0x10000 : static_cast<u32>(left);
        in.Skip(step);
        left -= step;
      }
    }
  }
  if (!in.Ok()) return Refuse("the record ends inside its trailer");

  // Conversions of older versions, in order.
  if (version < 16) {
    // The old value is kept to see whether a limitation was renumbered, as only then the record
    // counts as converted.
    const u32 before = me_PlayingLimitation;
    if (me_PlayingLimitation == 7) me_PlayingLimitation = 3;
    else if (me_PlayingLimitation == 6) me_PlayingLimitation = 2;
    else if (me_PlayingLimitation == 8) me_PlayingLimitation = 1;
    if (before != me_PlayingLimitation) flags |= kConverted;
  }
  // These modes carry exactly one of the two order flags: random wins when both are set, and
  // sequence is the default when neither is.
  if (me_PlayMode <= 1 || (me_PlayMode >= 4 && me_PlayMode <= 7) || me_PlayMode == 9) {
    if (mu_ModeFlags & kModeRandom) mu_ModeFlags &= ~kModeSequence;
    else if (mu_ModeFlags & kModeSequence) mu_ModeFlags &= ~kModeRandom;
    else mu_ModeFlags |= kModeSequence;
  }
  // In modes 2 and 3 the files share one voice, and the instance applies no volume per file.
  if ((me_PlayMode == 2 || me_PlayMode == 3) && ma_FileDesc)
    for (u32 i = 0; i < m_AllocatedFiles; ++i) ma_FileDesc[i].f_Volume = 0.0f;
  if (version < 10) ConvertLegacyInserts();
  // Below version 18 the mask comes from the mixer group, without its top bit. It must be set
  // before the two steps below, which read it.
  if (version < 18) {
    u32 groupMask = 0, groupFlags = 0;
    mu_MicroMask = mu_Group < 64 && MixerGroupRecord(mu_Group, &groupMask, &groupFlags) ? groupMask & 0x7FFFFFFF : 0;
  }
  // A mask of 0x5 gives micros 0 and 2 a send of 0 and the other micros kSilence.
  if (version < 19)
    for (u32 n = 0; n < kMicros; ++n) mai_MicroSend[n] = (mu_MicroMask & (1u << n)) ? 0 : kSilence;
  if (version < 21) ConvertMicroModeFlag();
  if (version < 22) flags |= kConverted;
  // Requests come last because they need the final play mode, file count and file flags.
  if (!RequestFiles(file)) return false;
  *result = 1;
  return true;
}

// Moves the level of an old pan record (kind 5) into an output record (kind 25), then drops the
// pan record if it has neither the 3D nor the static flag.
void SoundDescriptor::ConvertLegacyInserts() {
  u32 index = 0;
  while (index < kMaxInserts && inserts[index] && inserts[index]->kind != 5) ++index;
  if (index >= kMaxInserts || !inserts[index]) return;
  auto* pan = static_cast<desc::PanInsert*>(inserts[index]);
  if (pan->legacyTable) {
    bool anyLevel = false;
    // Just the first level of each channel's row is looked at; a table silent there adds no output
    // level.
    for (u32 c = 0; c < desc::PanInsert::kChannels; ++c)
      if (pan->legacyTable[c * desc::PanInsert::kLegacyLevels] != kSilence) anyLevel = true;
    if (anyLevel) {
      const s32 first = pan->legacyTable[0];
      if (auto* output = static_cast<desc::Output1LevelInsert*>(FindInsert(25))) {
        // An existing output record keeps the louder level: -600 replaces -1200, but not -300.
        if (first > output->level) output->level = first;
      } else if (InsertCount() < kMaxInserts) {
        if (auto* created = static_cast<desc::Output1LevelInsert*>(CreateInsertRecord(25))) {
          created->level = first;
          inserts[InsertCount()] = created;
        }
      }
      flags |= kConverted;
    }
    pan->FreeLegacyTable();
  }
  if (!(pan->flags & (desc::PanInsert::kFlag3D | desc::PanInsert::kFlagStatic))) {
    RemoveInsert(index);
    flags |= kConverted;
  }
}

// The flag is worked out from the mask, whatever the record stored. Resolve checks it again with
// the merged mask.
void SoundDescriptor::ConvertMicroModeFlag() {
  if (MicroMaskHasOutput(mu_MicroMask)) mu_ModeFlags |= kModeMicroOutput;
  else mu_ModeFlags &= ~kModeMicroOutput;
}

// Pairs the reference table with the file slots and requests the files. Without file entries there
// are no slots, so nothing is requested and the record still succeeds.
bool SoundDescriptor::RequestFiles(DataFileHeader& file) {
  if (mu_FileCount == 0 || !mp_Files) return true;
  const ResourceRefArray& refs = file.Refs();
  auto eligible = [](const ResourceRef& ref) { return !(ref.state & kDescriptorRefSkipped) && ref.object != 3; };
  auto request = [this](u32 slot, u32 fileKey, bool marked) {
    mp_Files[slot] = 0;
    // The key stays even if the file never arrives: FinishFiles tells a failed request from an
    // empty slot by it.
    mp_FileKeys[slot] = fileKey;
    if (!fileKey) return;
    if (marked) RequestSoundResourceMarked(&fileKey, &mp_Files[slot], 10);
    else RequestSoundResource(&fileKey, &mp_Files[slot], 10);
    // A file flagged for prefetch gets its head cached once it is registered.
    if (ma_FileDesc && slot < mu_FileCount && (ma_FileDesc[slot].u_Flags & kFilePrefetch))
      if (EngineBase* engine = GetEngine(); engine && engine->GetDataCache()) engine->GetDataCache()->MarkPending(fileKey);
  };
  // The table lists one file per language in order, and just the current one is requested:
  // language 2 takes the third eligible entry into slot 2.
  if (me_PlayMode == kLanguageMode) {
    u32 listed[kLanguageFiles] = {};
    u32 count = 0;
    for (u32 i = 0; i < refs.Count(); ++i) {
      if (!eligible(refs[i])) continue;
      if (count == kLanguageFiles) return Refuse("the reference table: more than 32 language files");
      listed[count++] = refs[i].key;
    }
    EngineBase* engine = GetEngine();
    const u32 language = engine ? engine->GetAudioLanguage() : 0;
    // A language past the file entries has no file.
    if (language < kLanguageFiles && language < m_AllocatedFiles) request(language, listed[language], true);
    return true;
  }
  // Loop bounds past the files are pulled in: with 4 files, a begin of 6 becomes 0 and an end of 9
  // becomes 3.
  if (mu_FileLoopBegin >= mu_FileCount) mu_FileLoopBegin = 0;
  if (mu_FileLoopEnd >= mu_FileCount) mu_FileLoopEnd = mu_FileCount - 1;
  u32 slot = 0;
  // Skipped references use up no slot, and references beyond the last slot are ignored.
  for (u32 i = 0; i < refs.Count() && slot < m_AllocatedFiles; ++i)
    if (eligible(refs[i])) request(slot++, refs[i].key, false);
  return true;
}

// Settles the slots after loading, then starts the shared selection afresh unless the descriptor
// asks to keep it.
void SoundDescriptor::FinishFiles() {
  EngineBase* engine = GetEngine();
  for (u32 i = 0; i < m_AllocatedFiles; ++i) {
    SoundData* file = File(i);
    // A requested wave that did not arrive, or arrived without its data, plays as a blank.
    if (file ? file->data != nullptr : mp_FileKeys[i] == 0) continue;
    // The slot is emptied with its reference, so instances make a blank of kMissingFileBlank
    // there. A slot without a key keeps the blank duration it was read with.
    if (file && engine) engine->ReleaseResource(file);
    mp_Files[i] = 0;
    ma_FileDesc[i].f_BlankDuration = kMissingFileBlank;
  }
  if (mu_ModeFlags & kModeKeepSelection) return;
  mu_ModeFlags |= kModeFreshSelection;
  selection[0] = selection[1] = 0;
  playingCount = 0;
  if (weights)
    for (u32 i = 0; i < m_AllocatedFiles; ++i) weights[i] = ma_FileDesc[i].f_Chance;
}

// Merges the parent into this record once. Files and their count are not inherited; the other
// fields follow the tag mask.
void SoundDescriptor::Resolve() {
  if (flags & kResolved) return;
  m_Resolving = true;
  SoundDescriptor* p = Parent();
  // The parent resolves first; a parent chain that comes back here takes the parent as it is.
  if (p && !(p->flags & kResolved) && !p->m_Resolving) p->Resolve();
  if (p) {
    auto inherits = [this](u32 tag) { return !(m_TagMask & (1u << tag)); };
    // Two groups of bits: the record keeps its own and takes the rest from the parent.
    if (inherits(22)) flags = static_cast<u16>((flags & kOwnFlags) | (p->flags & kParentFlags));
    if (inherits(7)) me_PlayMode = p->me_PlayMode;
    if (inherits(8)) mu_FileLoopBegin = p->mu_FileLoopBegin;
    if (inherits(9)) mu_FileLoopEnd = p->mu_FileLoopEnd;
    if (inherits(10)) mu_FileLoopCount = p->mu_FileLoopCount;
    if (inherits(11)) mu_ModeFlags = p->mu_ModeFlags;
    if (inherits(2)) mi_Volume = p->mi_Volume;
    if (inherits(12)) mi_VolRandomMax = p->mi_VolRandomMax;
    if (inherits(13)) mi_VolRandomMin = p->mi_VolRandomMin;
    if (inherits(14)) mf_PriorityScale = p->mf_PriorityScale;
    if (inherits(15)) ms_Priority = p->ms_Priority;
    if (inherits(16)) mu_PlayingMaxCount = p->mu_PlayingMaxCount;
    if (inherits(17)) me_PlayingLimitation = p->me_PlayingLimitation;
    if (inherits(4)) mu_Group = p->mu_Group;
    if (inherits(27)) mu_MicroMask = p->mu_MicroMask;
    if (inherits(24)) mu_CategoryId = p->mu_CategoryId;
    if (inherits(25)) m_xfadeDurationOverloading = p->m_xfadeDurationOverloading;
    if (inherits(26)) SetCurveRef(curve, p->curve);

    // Inserts: the own record of a kind read here wins; a removed kind is neither kept nor
    // inherited; any other kind takes the parent's parameters.
    for (u32 i = 0; i < kMaxInserts && p->inserts[i]; ++i) {
      const InsertRecord* theirs = p->inserts[i];
      if (FindVariantIndex(insertKinds, m_InsertKindCount, theirs->kind) >= 0) continue;
      u32 own = 0;
      if (FindVariantIndex(removedKinds, m_RemovedKindCount, theirs->kind) >= 0) {
        if (FindInsert(theirs->kind, &own)) RemoveInsert(own);
        continue;
      }
      // A record can be present without being listed as read: ConvertLegacyInserts adds kind 25
      // that way, and it takes the parent's parameters here.
      if (InsertRecord* record = FindInsert(theirs->kind)) {
        record->CopyFrom(*theirs);
      } else {
        const u32 free = InsertCount();
        if (free < kMaxInserts) inserts[free] = CloneInsertRecord(theirs);
      }
    }

    for (u32 slot = 0; slot < kAuxSlots; ++slot) {
      const u16 bit = static_cast<u16>(1u << slot);
      // A send read here outranks a clear tag for the same slot, as its bit is tested first.
      if (m_AuxSendReadMask & bit) continue;
      if ((m_AuxSendClearMask & bit) || !p->auxSends[slot]) {
        delete auxSends[slot];
        auxSends[slot] = nullptr;
        continue;
      }
      // The parent's send is copied into an own object, because each descriptor deletes its sends
      // itself.
      if (!auxSends[slot]) auxSends[slot] = new (std::nothrow) GroupAuxSend();
      if (auxSends[slot]) auxSends[slot]->CopyFrom(*p->auxSends[slot]);
    }

    for (u32 n = 0; n < kMicros; ++n)
      if (!(m_MicroSendMask & (1u << n))) mai_MicroSend[n] = p->mai_MicroSend[n];
  }

  // The play mode may have come after the file entries, or from the parent: the weights of a
  // mode that draws at random exist from here on.
  AllocateFiles();
  // A limitation without a maximum is switched off, except 5; a maximum without a limitation is
  // dropped. So 2 with 0 becomes 0 with 0.
  if (me_PlayingLimitation != 0 && me_PlayingLimitation != 5 && mu_PlayingMaxCount == 0) me_PlayingLimitation = 0;
  if (me_PlayingLimitation == 0) mu_PlayingMaxCount = 0;
  if (weights) {
    chanceTotal = 0.0f;
    for (u32 i = 0; i < m_AllocatedFiles; ++i) {
      chanceTotal += ma_FileDesc[i].f_Chance;
      weights[i] = ma_FileDesc[i].f_Chance;
    }
  }
  FinishFiles();
  mu_ModeFlags &= ~kModeUnresolved;
  u32 groupMask = 0, groupFlags = 0;
  // A flag from the mixer group; the instance turns it into kFlagMusic when it is set up.
  if (MixerGroupRecord(mu_Group, &groupMask, &groupFlags) && (groupFlags & 0x2)) mu_ModeFlags |= kModeGroupFlag;
  if ((mu_ModeFlags & kModeMicroOutput) && !MicroMaskHasOutput(mu_MicroMask)) mu_ModeFlags &= ~kModeMicroOutput;
  // Both flags change at the very end, so a parent chain that loops back sees this record as still
  // resolving.
  m_Resolving = false;
  flags |= kResolved;
}

}  // namespace SLib
