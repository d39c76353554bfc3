/*
 * Reads a cluster definition into rows of rise and fall counts and requests the sound of each
 * entry that names one. Read takes the fixed fields first, then looks up the sound variable, and
 * without it succeeds with no rows. The rows are built and checked in full before the first sound
 * is requested, because each request is handed the address of its entry. Unload gives the sounds
 * back while the rows still exist, whereas Free only releases the memory.
 */
#include "slib/data/clusterdata.h"

#include <cstring>
#include <new>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/containerdata.h"
#include "slib/data/recordfields.h"

namespace SLib {

namespace {

// A row is at least its word and entry count, an entry its rise and fall counts.
constexpr u32 kRowBytes = 8;
constexpr u32 kEntryBytes = 8;

}  // namespace

// Also clears up after a failed Read: arrays not yet allocated are null, and deleting null does
// nothing.
void ClusterData::Free() {
  for (u32 r = 0; rows && r < rowCount; ++r) {
    delete[] rows[r].rise;
    delete[] rows[r].fall;
    delete[] rows[r].sounds;
  }
  delete[] rows;
  rows = nullptr;
  rowCount = 0;
}

// The sounds go back first, since Sound finds them through the rows that Free deletes.
void ClusterData::Unload() {
  EngineBase* engine = GetEngine();
  for (u32 r = 0; rows && r < rowCount; ++r)
    for (u32 e = 0; e < rows[r].entryCount; ++e)
      if (SoundData* sound = Sound(r, e); sound && engine) engine->ReleaseResource(sound);
  Free();
  SoundData::Unload();
}

SoundData* ClusterData::Sound(u32 row, u32 entry) const {
  if (row >= rowCount || !rows || entry >= rows[row].entryCount || !rows[row].sounds) return nullptr;
  return static_cast<SoundData*>(Keel::FromRef32(rows[row].sounds[entry]));
}

s32 ClusterData::Rise(u32 row, u32 entry) const {
  return row < rowCount && rows && entry < rows[row].entryCount ? rows[row].rise[entry] : 0;
}

s32 ClusterData::Fall(u32 row, u32 entry) const {
  return row < rowCount && rows && entry < rows[row].entryCount ? rows[row].fall[entry] : 0;
}

u32 ClusterData::Read(StreamReader& reader, DataFileHeader& file) {
  FieldReader in(reader);
  const u32 version = in.Word("u_Version");
  if (!in.Ok() || version > kNewestVersion) return 0;
  Free();
  variantCount = 0;
  u32 storedRows = 0;
  in.U32(&variableId, "u_VariableId");
  in.U32(&maximum, "u_Maximum");
  in.F32(&movementThreshold, "f_MovementThreshold");
  in.U32(&storedRows, "u_RowCount");
  // The cluster sound's emitter and cluster tables are made of the maximum's size.
  if (!in.Ok() || maximum > kMaximumLimit) return 0;
  EngineBase* engine = GetEngine();
  const auto* file8 = engine ? static_cast<const SoundVariablesData*>(engine->GetSoundVariablesData()) : nullptr;
  const SoundVariableDef* variable = file8 ? file8->Find(static_cast<u16>(variableId)) : nullptr;
  // Find gets only the low 16 bits, so an id such as 0x10005 would match variable 5 without the
  // range test.
  if (!variable || variableId > 0xFFFF) return 1;
  variantCount = variable->valueCount;
  if (variantCount) std::memcpy(variants, variable->values, variantCount);
  // Dividing the bytes left avoids an overflowing product: 40 bytes allow at most 5 rows.
  if (storedRows > reader.BytesLeft() / kRowBytes) return 0;
  rows = new (std::nothrow) Row[storedRows ? storedRows : 1];
  if (!rows) return 0;
  // Set before the rows are filled, so that Free reaches each row built so far.
  rowCount = storedRows;
  for (u32 r = 0; r < rowCount; ++r) {
    Row& row = rows[r];
    u32 entries = 0;
    in.U32(&row.word, "u_RowWord");
    in.U32(&entries, "u_EntryCount");
    if (!in.Ok() || entries > reader.BytesLeft() / kEntryBytes) {
      Free();
      return 0;
    }
    row.rise = new (std::nothrow) s32[entries ? entries : 1]();
    row.fall = new (std::nothrow) s32[entries ? entries : 1]();
    row.sounds = new (std::nothrow) u32[entries ? entries : 1]();
    if (!row.rise || !row.fall || !row.sounds) {
      Free();
      return 0;
    }
    // Set only once all three arrays exist, because Rise and Fall index them on the strength of
    // this count alone.
    row.entryCount = entries;
    for (u32 e = 0; e < entries; ++e) {
      in.S32(&row.rise[e], "u_Rise");
      in.S32(&row.fall[e], "u_Fall");
    }
    if (!in.Ok()) {
      Free();
      return 0;
    }
  }
  // The sounds are asked for once the whole record has read: a request fills its entry later,
  // so no table may be freed after it.
  const bool marked = engine && (engine->GetStateWord() & EngineBase::kStateMarkedCreation);
  const ResourceRefArray& refs = file.Refs();
  u32 running = 0;
  for (u32 r = 0; r < rowCount; ++r)
    for (u32 e = 0; e < rows[r].entryCount; ++e, ++running) {
      // References run on across rows: after a first row of 2 entries, entry 0 of the second takes
      // reference 2. When they run out, the remaining entries keep 0 and the record still counts
      // as read.
      if (running >= refs.Count()) return 1;
      const ResourceRef& ref = refs[running];
      // A skipped reference still uses up its number, so later entries keep their own.
      if ((ref.state & kRefNoSound) || ref.key == 0) continue;
      u32 key = ref.key;
      if (marked) RequestSoundResourceMarked(&key, &rows[r].sounds[e], ref.object);
      else RequestSoundResource(&key, &rows[r].sounds[e], ref.object);
    }
  return 1;
}

}  // namespace SLib
