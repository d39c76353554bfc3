/*
 * Loads sound linker data, a set of sound entries with a table that names the transition between
 * any two of them, and answers lookups in it. ReadSoundLinkerData opens the file, settles its byte
 * order and lets ReadSnlData fill the object, after which the id map is built. Curves and sounds
 * are stored as keys in the file, and each becomes a load request aimed at a 32-bit reference
 * inside an entry or transition. Those objects must therefore stay where they are while requests
 * are open, and a failed read withdraws its requests before freeing them.
 */
#include "engine/types/sound/snldata.h"

#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "slib/core/datacache.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"

namespace {

// Sound B is stored without a kind of its own, so this one is passed to its loader. Sound A's kind
// comes from the file.
constexpr u32 kSnlMixKind = 5;

mth::Curve* SnlCurve(u32 ref) { return static_cast<mth::Curve*>(Keel::FromRef32(ref)); }
SLib::SoundData* SnlSound(u32 ref) { return static_cast<SLib::SoundData*>(Keel::FromRef32(ref)); }

// The reference is cleared first, so it reads as 0 until the loader fills it, and stays 0 when
// there is no loading interface.
void SnlRequest(u32 key, u32* output, loa::Loader loader, u32 userValue) {
  *output = 0;
  if (loa::Interface* loading = loa::GetInterface()) loading->Request(key, output, loader, userValue, 1);
}

// A read counts only when the full width arrived, which is how a file that ends early is noticed.
bool SnlU32(StreamReader& reader, u32* out, const char* name = nullptr) { return reader.ReadU32(out, name) == 4; }
bool SnlU16(StreamReader& reader, u16* out) { return reader.ReadU16(out) == 2; }
bool SnlF32(StreamReader& reader, f32* out, const char* name = nullptr) { return reader.ReadF32(out, name) == 4; }

void SnlReleaseSound(u32& ref) {
  if (SLib::SoundData* sound = SnlSound(ref))
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResource(sound);
  ref = 0;
}

void SnlReleaseCurve(u32& ref) {
  mth::Curve* curve = SnlCurve(ref);
  if (curve) mth::Curve::Release(curve);
  ref = 0;
}

// One transition as version V stores it.
bool SnlReadTransition(StreamReader& reader, u32 version, SnlTransition& t) {
  // The order of these reads is the file layout. A record takes 50 bytes up to version 3, 62 in
  // version 4, 70 in version 5 and 72 in version 6. A field that an older version lacks keeps the
  // value it had in the new SnlTransition.
  if (!SnlU16(reader, &t.kind)) return false;
  if (version >= 6 && !SnlU16(reader, &t.keepPaused)) return false;
  u32 key = 0;
  if (!SnlU16(reader, &t.syncMode) || !SnlU16(reader, &t.markerDivisor) || !SnlU32(reader, &t.markerId)) return false;
  if (!SnlU32(reader, &key)) return false;
  SnlRequest(key, &t.fadeOutCurve, &LoadCurveReference, 0);
  if (version >= 4 && !SnlF32(reader, &t.fadeOutDuration)) return false;
  if (!SnlF32(reader, &t.fadeOutStart) || !SnlF32(reader, &t.spareTime)) return false;
  if (version >= 5 && (!SnlF32(reader, &t.returnDuration) || !SnlF32(reader, &t.oldFadeDuration))) return false;
  if (!SnlU32(reader, &key)) return false;
  SnlRequest(key, &t.fadeInCurve, &LoadCurveReference, 0);
  if (version >= 4 && !SnlF32(reader, &t.fadeInDuration)) return false;
  if (!SnlF32(reader, &t.fadeInStart) || !SnlU32(reader, &key)) return false;
  SnlRequest(key, &t.sendCurve, &LoadCurveReference, 0);
  if (version >= 4 && !SnlF32(reader, &t.sendDuration)) return false;
  u32 kind = 0;
  if (!SnlF32(reader, &t.sendStart) || !SnlU32(reader, &kind) || !SnlU32(reader, &key)) return false;
  SnlRequest(key, &t.transitionSound, &SLib::LoadSoundResource, kind);
  return SnlF32(reader, &t.transitionSoundStart);
}

}  // namespace

mth::Curve* SnlTransition::FadeOutCurve() const { return SnlCurve(fadeOutCurve); }
mth::Curve* SnlTransition::FadeInCurve() const { return SnlCurve(fadeInCurve); }
mth::Curve* SnlTransition::SendCurve() const { return SnlCurve(sendCurve); }
SLib::SoundData* SnlTransition::TransitionSound() const { return SnlSound(transitionSound); }
SLib::SoundData* SnlEntry::SoundA() const { return SnlSound(soundA); }
SLib::SoundData* SnlEntry::SoundB() const { return SnlSound(soundB); }

SnlData::~SnlData() { Clear(); }

void SnlData::Clear() {
  // Must cope with a read that stopped halfway, so null entries are passed over. Resetting
  // pointers and counts makes a second call, such as the destructor's, do nothing.
  for (u32 i = 0; entries && i < entryCount; ++i) {
    if (SnlEntry* entry = entries[i]) {
      SnlReleaseSound(entry->soundA);
      SnlReleaseSound(entry->soundB);
      delete[] entry->transitionIndex;
      delete entry;
    }
  }
  delete[] entries;
  entries = nullptr;
  entryCount = 0;
  for (u32 i = 0; transitions && i < transitionCount; ++i) {
    if (SnlTransition* t = transitions[i]) {
      SnlReleaseCurve(t->fadeOutCurve);
      SnlReleaseCurve(t->fadeInCurve);
      SnlReleaseCurve(t->sendCurve);
      SnlReleaseSound(t->transitionSound);
      delete t;
    }
  }
  delete[] transitions;
  transitions = nullptr;
  transitionCount = 0;
  idMap.Free();
}

const SnlTransition* SnlData::Transition(s32 from, s32 to) const {
  // An entry has no transition to itself, and negative indexes such as EntryIndex's -1 end here
  // before the cast to unsigned.
  if (from < 0 || to < 0 || from == to) return nullptr;
  if (static_cast<u32>(from) >= entryCount || static_cast<u32>(to) >= entryCount) return nullptr;
  const SnlEntry* entry = entries[from];
  if (!entry || !entry->transitionIndex) return nullptr;
  const u32 t = entry->transitionIndex[to];
  // The row belongs to the entry left and the column to the entry reached. An index at or beyond
  // transitionCount means no transition: with 5 transitions, 4 is the last that counts. The slot
  // itself may also be null.
  return t < transitionCount ? transitions[t] : nullptr;
}

s32 SnlData::EntryIndex(u32 id) const {
  if (!idMap.Count()) return -1;
  const void* payload = idMap.Get(id, nullptr);
  return payload ? *static_cast<const s32*>(payload) : -1;
}

bool SnlData::RebuildIdMap() {
  idMap.Free();
  if (!idMap.Init(4, 10, true)) return false;
  // Sorting waits until all ids are in, then is switched back on for the lookups.
  idMap.SetDeferredSort(true);
  for (u32 i = 0; i < entryCount; ++i) {
    // The map leads from an entry's id to its position, as ids read from the file need not follow
    // the order of the entries.
    const s32 index = static_cast<s32>(i);
    if (entries[i] && !idMap.Insert(entries[i]->id, &index)) return false;
  }
  idMap.SetDeferredSort(false);
  return true;
}

bool ReadSnlData(StreamReader& reader, SnlData& data) {
  u32 version = 0;
  u32 n = 0;
  if (!SnlU32(reader, &version, "version") || version > SnlData::kVersion) return false;
  if (!SnlU32(reader, &n)) return false;
  // Each entry holds at least its sound kind, its key and its N transition indexes: a count
  // whose N x N indexes the file cannot hold is refused before anything is made for it.
  if (n > reader.BytesLeft() / 4) return false;
  // Eight fixed bytes plus four per index: 10 entries need at least 10 * 48 = 480 bytes.
  const u64 perEntry = 8ull + 4ull * n;
  if (n && static_cast<u64>(n) * perEntry > reader.BytesLeft()) return false;
  if (n) {
    // The array starts out zeroed, so Clear can walk all n slots even if reading fails after the
    // first few.
    data.entries = new (std::nothrow) SnlEntry*[n]();
    if (!data.entries) return false;
  }
  data.entryCount = n;
  SLib::EngineBase* engine = SLib::GetEngine();
  SLib::DataCache* cache = engine ? engine->GetDataCache() : nullptr;
  for (u32 i = 0; i < n; ++i) {
    auto* entry = new (std::nothrow) SnlEntry;
    if (!entry) return false;
    // Stored before its fields are read, so that Clear finds and frees it when a read below fails.
    data.entries[i] = entry;
    u32 kind = 0;
    u32 key = 0;
    if (!SnlU32(reader, &kind) || !SnlU32(reader, &key)) return false;
    SnlRequest(key, &entry->soundA, &SLib::LoadSoundResource, kind);
    if (cache) cache->MarkPending(key);
    if (version >= 5) {
      if (!SnlU32(reader, &key)) return false;
      SnlRequest(key, &entry->soundB, &SLib::LoadSoundResource, kSnlMixKind);
    }
    // Version 0 has no ids, so the position stands in for one.
    entry->id = i;
    if (version >= 1 && !SnlU32(reader, &entry->id)) return false;
    // Tested again for each row, because the ids and second sounds of newer versions have used up
    // bytes that the first check did not count.
    if (static_cast<u64>(n) * 4 > reader.BytesLeft()) return false;
    entry->transitionIndex = new (std::nothrow) u32[n]();
    if (!entry->transitionIndex) return false;
    for (u32 j = 0; j < n; ++j)
      if (!SnlU32(reader, &entry->transitionIndex[j], "po_New->mapt_Entries[i]->au_TransitionIdx")) return false;
  }
  u32 t = 0;
  if (!SnlU32(reader, &t)) return false;
  // A transition takes at least 48 bytes in every version.
  if (t && static_cast<u64>(t) * 48 > reader.BytesLeft()) return false;
  if (t) {
    data.transitions = new (std::nothrow) SnlTransition*[t]();
    if (!data.transitions) return false;
  }
  data.transitionCount = t;
  for (u32 i = 0; i < t; ++i) {
    data.transitions[i] = new (std::nothrow) SnlTransition;
    if (!data.transitions[i] || !SnlReadTransition(reader, version, *data.transitions[i])) return false;
  }
  // These versions carry an optional block of m * n two-byte values that is not used, but it must
  // be stepped over: 4 by 10 skips 80 bytes. The product is formed in 64 bits and compared with
  // the bytes left before it is narrowed.
  if (version >= 3 && version <= 5) {
    u32 present = 0;
    if (!SnlU32(reader, &present)) return false;
    if (present) {
      u32 m = 0;
      if (!SnlU32(reader, &m)) return false;
      const u64 skip = static_cast<u64>(m) * n * 2;
      if (skip > reader.BytesLeft() || reader.Skip(static_cast<u32>(skip)) != skip) return false;
    }
  }
  // Old data's transition 1 is not used.
  if (version < 2 && t > 1 && data.transitions[1]) {
    SnlTransition* dropped = data.transitions[1];
    SnlReleaseCurve(dropped->fadeOutCurve);
    SnlReleaseCurve(dropped->fadeInCurve);
    SnlReleaseCurve(dropped->sendCurve);
    SnlReleaseSound(dropped->transitionSound);
    delete dropped;
    // The slot stays as a null so that the indexes of the later transitions remain valid.
    // Transition then returns null for index 1.
    data.transitions[1] = nullptr;
  }
  return true;
}

void* ReadSoundLinkerData(loa::RequestSlot* slot) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!slot || !files || !files->OpenFile(slot->key, &stream, 0)) return nullptr;
  // The header is read with one fixed setting, since only its content tells the byte order of the
  // rest. The second Init then applies that order.
  StreamReader reader(stream, false);
  DataFileHeader header(true);
  header.Read(reader);
  // A header whose short 0 is 1 marks a big-endian file.
  reader.Init(stream, header.Short0() == 1);
  loa::Interface* loading = loa::GetInterface();
  // Taken before the first request, so that a withdrawal covers just the requests made for this
  // data.
  const u32 mark = loading ? loading->RequestMark() : 0;
  auto* data = new (std::nothrow) SnlData;
  const bool read = data && ReadSnlData(reader, *data);
  files->ReleaseFile(stream);
  if (!read) {
    // What it requested never arrives in the data that goes.
    if (loading) loading->Withdraw(mark);
    if (data) {
      data->Clear();
      delete data;
    }
    Keel::DebugPrintDefault("[Loading] Sound linker data $k%08X is refused (a newer version, or it ends early)\n",
                            slot->key);
    return nullptr;
  }
  data->key = slot->key;
  data->RebuildIdMap();
  return data;
}
