/*
 * Holds the vertex and pixel shaders of each effect and technique in tables keyed by words of the
 * shader key, and fills them from the cache file and by compiling what is not found. SetDatabase
 * has to come before Load, because compaction compares each record's source CRC with the effect
 * database and drops those that differ. Load compacts the file, opens it again and passes each
 * usable record through AddRecord into the tables. A lookup tries a small ring of recent pairs,
 * then the tables, then the compiler, and falls back on the manager's default shaders. The ring
 * holds plain pointers to shaders, so it is reset whenever the tables are freed.
 */
#include "engine/grd/shaders/grd_shadercache.h"

#include <cstring>

#include "engine/base/containers/crc.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_array.h"
#include "engine/grd/shaders/grd_shadercompile.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shadersources.h"
#include "keel/core/debugoutput.h"
#include "keel/thread/spinlock.h"

namespace {

constexpr u32 kCachePathSize = 1024;
// Only the low 20 bits of word 3 take part in a pixel key: 0x12345678 becomes 0x45678.
// FindOrCompile applies the same mask, so stored and looked-up keys agree; changing one place
// alone would make every key with higher bits miss.
constexpr u32 kPixelWord3Mask = 0xFFFFF;

// The table key of a key normalised to its stage.
void TableKey(const GRD_ShaderKey& key, u32* low, u32* high) {
  if (key.IsPixelStage()) {
    *low = key.words[2];
    *high = key.words[3] & kPixelWord3Mask;
  } else {
    *low = key.words[0];
    *high = key.words[1];
  }
}

// One program kept by the compaction, to find later copies of its code.
struct KeptProgram {
  GRD_ShaderKey key;
  u32 codeCrc;
  // Borrowed from the record that was read. Compact frees record code only after its loop, so the
  // pointer holds while later records are compared.
  const u8* code;
  s32 length;
};

bool SameCode(const KeptProgram& kept, const GRD_ShaderRecord& record) {
  // The cheap comparisons reject nearly everything; the bytes still decide, since different code
  // can share a CRC.
  if (kept.codeCrc != record.codeCrc || kept.length != record.length) return false;
  return std::memcmp(kept.code, record.code, size_t(record.length)) == 0;
}

// Maps the key to the object in the stage's table, releasing an object it replaces; the
// table takes the caller's reference. False (the reference dropped) when the table refuses.
template <class Shader>
bool MapKey(GRD_ShaderTable<Shader>& table, u32 low, u32 high, Shader* object) {
  // The old object has to be fetched before Insert overwrites the slot, or its reference could no
  // longer be released.
  const s32 slot = table.Find(low, high);
  Shader* old = slot >= 0 ? table.GetObject(u32(slot)) : nullptr;
  if (table.Insert(low, high, object) < 0) {
    object->Release();
    return false;
  }
  if (old && old != object) old->Release();
  if (old == object) object->Release();  // the slot already held this reference
  return true;
}

// Answers null when the key is absent. The pointer is borrowed, so a caller that stores it in
// another slot must add a reference first, as AddRecord does for aliases.
template <class Shader>
Shader* FindObject(const GRD_ShaderTable<Shader>& table, u32 low, u32 high) {
  const s32 slot = table.Find(low, high);
  return slot >= 0 ? table.GetObject(u32(slot)) : nullptr;
}

}  // namespace

// Goes by the pointer, not the length, so a program that Compact turned into an alias still has
// its code freed. A second call on the same record does nothing.
void GRD_FreeRecordCode(GRD_ShaderRecord* record) {
  if (record->code) mem::AllocatorFree(record->code);
  record->code = nullptr;
}

// ---- technique shaders ----

GRD_TechniqueShaders::GRD_TechniqueShaders() {
  vertexTable.Init(3, GRD_kVertexEmptyLow, GRD_kVertexEmptyHigh);
  pixelTable.Init(3, GRD_kPixelEmptyLow, GRD_kPixelEmptyHigh);
}

GRD_TechniqueShaders::~GRD_TechniqueShaders() {
  vertexTable.Clear();
  pixelTable.Clear();
}

// ---- the cache ----

GRD_ShaderCache::GRD_ShaderCache() {
  m_Bindings.Init(GRD_BindingTable::kInitialBits);
  m_Mutex.Init();
  ResetRing();
}

GRD_ShaderCache::~GRD_ShaderCache() {
  FreeTables();
  GRD_FreeShaderSources();
  // The global pointer is withdrawn before the database is freed, so nobody reads freed entries
  // through it. A database set by someone else stays in place.
  if (GRD_GetEffectDatabase() == &m_Database) GRD_SetEffectDatabase(nullptr);
  GRD_FreeEffectDatabase(&m_Database);
  m_Mutex.Destroy();
}

void GRD_ShaderCache::FreeTables() {
  for (u32 e = 0; e < m_EffectCount; ++e) {
    EffectShaders& effect = m_Effects[e];
    for (u32 t = 0; t < effect.count; ++t) delete effect.techniques[t];
    if (effect.techniques) mem::AllocatorFree(effect.techniques);
  }
  if (m_Effects) mem::AllocatorFree(m_Effects);
  m_Effects = nullptr;
  m_EffectCount = m_EffectCapacity = 0;
  // The ring took no references, so its pairs would dangle once the tables are gone.
  ResetRing();
}

// Raises the count to cover the index; effects skipped on the way stay zeroed, with no techniques.
// With 2 effects, reserving index 5 gives a count of 6, and effects 2 to 4 answer null in
// GetTechniqueShaders.
bool GRD_ShaderCache::ReserveEffect(u32 effect) {
  if (effect >= m_EffectCapacity && !GRD_GrowArray(m_Effects, m_EffectCapacity, effect + 1)) return false;
  if (effect >= m_EffectCount) m_EffectCount = effect + 1;  // new entries are zeroed
  return true;
}

bool GRD_ShaderCache::Reserve(u32 effect, u32 technique) {
  if (!ReserveEffect(effect)) return false;
  // Taken only after ReserveEffect, which may move the effect array.
  EffectShaders& entry = m_Effects[effect];
  if (technique >= entry.capacity && !GRD_GrowArray(entry.techniques, entry.capacity, technique + 1)) return false;
  // Creates each missing table set up to the index, so no slot below the count is null: with 2
  // present, technique 4 creates 2, 3 and 4. The sets are allocated one by one, so pointers to
  // them survive growth of the array.
  while (entry.count <= technique) {
    GRD_TechniqueShaders* shaders = new GRD_TechniqueShaders;
    entry.techniques[entry.count++] = shaders;
  }
  return true;
}

// Takes over the contents of the caller's database and leaves that one empty, so the entries have
// one owner. Null installs an empty database; passing the cache's own database only reserves
// tables for what it now holds. Reserving only grows, so tables and shaders already there stay.
void GRD_ShaderCache::SetDatabase(GRD_EffectDatabase* database) {
  if (GRD_GetEffectDatabase() == &m_Database) GRD_SetEffectDatabase(nullptr);
  if (database != &m_Database) {
    GRD_FreeEffectDatabase(&m_Database);
    m_Database = database ? *database : GRD_EffectDatabase{};
    if (database) *database = {};
  }
  for (u32 e = 0; e < m_Database.count; ++e) {
    const u32 techniques = m_Database.entries[e].techniqueCount;
    // An effect without techniques needs its own path: 0 - 1 would wrap to 0xFFFFFFFF as a
    // technique index.
    if (techniques)
      Reserve(e, techniques - 1);
    else
      ReserveEffect(e);
  }
  GRD_SetEffectDatabase(&m_Database);
}

GRD_TechniqueShaders* GRD_ShaderCache::GetTechniqueShaders(u32 effect, u32 technique) const {
  if (effect >= m_EffectCount || technique >= m_Effects[effect].count) return nullptr;
  return m_Effects[effect].techniques[technique];
}

bool GRD_ShaderCache::GetTechniqueInfo(u32 effect, u32 technique, const char** effectName,
                                       const char** techniqueName) const {
  // A key's none value names no technique, even of an effect that has that many.
  if (effect >= m_Database.count || technique >= GRD_ShaderKey::kNoTechnique ||
      technique >= m_Database.entries[effect].techniqueCount)
    return false;
  // Either output may be null. The names belong to the database and hold only until it is replaced
  // or freed.
  if (effectName) *effectName = m_Database.entries[effect].name;
  if (techniqueName) *techniqueName = m_Database.entries[effect].techniques[technique].name;
  return true;
}

// ---- records ----

s32 GRD_ShaderCache::ReadRecord(GRD_FileReader& reader, u32 kind, GRD_ShaderRecord* record) {
  *record = {};
  // Answers 1 for a usable record, 0 for a bad one after which the reader stands at the next
  // record, and -1 when reading cannot go on. The header is 28 bytes: the key in 16, then source
  // CRC, length and code CRC in 4 each.
  u8 header[GRD_ShaderRecord::kHeaderSize];
  if (!reader.Read(header, sizeof header)) return -1;
  record->key = GRD_StageKey(GRD_LoadKey(header, kind));
  u32 word;
  std::memcpy(&word, header + 16, 4);
  record->sourceCrc = GRD_FileU32(word, kind);
  std::memcpy(&word, header + 20, 4);
  record->length = s32(word == 0xFFFFFFFFu ? word : GRD_FileU32(word, kind));
  std::memcpy(&word, header + 24, 4);
  record->codeCrc = GRD_FileU32(word, kind);

  if (record->length == GRD_ShaderRecord::kAlias) {
    if (!reader.ReadKey(&record->target)) return -1;
    record->target = GRD_StageKey(record->target);
    // An alias of itself can never resolve. Its bytes are already consumed, so the answer is 0 and
    // the caller goes on with the next record.
    return record->target == record->key ? 0 : 1;
  }
  if (record->length == GRD_ShaderRecord::kNoCode) return 1;
  // Any other negative length, or code running past the end, leaves nothing to read on from.
  if (record->length < 0 || u32(record->length) > reader.GetRemaining()) return -1;
  // The extra byte means that a record of length 0 still asks for a block, so a null pointer here
  // stands for a failed allocation.
  record->code = static_cast<u8*>(mem::AllocatorAlloc(u32(record->length) + 1, 16));
  if (!record->code || !reader.Read(record->code, u32(record->length))) {
    GRD_FreeRecordCode(record);
    return -1;
  }
  // On a CRC mismatch the code stays allocated in the record, and the caller has to free it even
  // though the answer is 0.
  return CRC32::Bytes(record->code, u32(record->length)) == record->codeCrc ? 1 : 0;
}

bool GRD_ShaderCache::WriteRecord(GRD_FileBuffer& buffer, u32 kind, GRD_ShaderRecord* record) {
  // Nothing is written for such a record, yet it counts as success, so compaction drops it
  // whenever the file is rewritten.
  if (record->length == GRD_ShaderRecord::kNoCode) return true;
  const bool hasCode = record->length >= 0;
  if (hasCode && !record->code && record->length) return false;
  record->codeCrc = hasCode ? CRC32::Bytes(record->code, u32(record->length)) : 0;
  record->key = GRD_StageKey(record->key);
  u8 header[GRD_ShaderRecord::kHeaderSize + 16];
  GRD_StoreKey(record->key, kind, header);
  const u32 words[3] = {GRD_FileU32(record->sourceCrc, kind), GRD_FileU32(u32(record->length), kind),
                        GRD_FileU32(record->codeCrc, kind)};
  std::memcpy(header + 16, words, 12);
  // An alias carries its target's key in place of code, 28 + 16 = 44 bytes in all.
  if (!hasCode) {
    GRD_StoreKey(GRD_StageKey(record->target), kind, header + GRD_ShaderRecord::kHeaderSize);
    return buffer.Append(header, sizeof header);
  }
  // One append for the whole record, so that a buffer that spills never splits it.
  const u32 total = GRD_ShaderRecord::kHeaderSize + u32(record->length);
  u8* bytes = static_cast<u8*>(mem::AllocatorAlloc(total, 16));
  if (!bytes) return false;
  std::memcpy(bytes, header, GRD_ShaderRecord::kHeaderSize);
  if (record->length) std::memcpy(bytes + GRD_ShaderRecord::kHeaderSize, record->code, u32(record->length));
  const bool ok = buffer.Append(bytes, total);
  mem::AllocatorFree(bytes);
  return ok;
}

// Answers 1 when the key was mapped, 0 otherwise. The target of an alias must already be in its
// table, so records have to arrive in file order, programs before their aliases.
s32 GRD_ShaderCache::AddRecord(GRD_ShaderRecord* record) {
  const GRD_ShaderKey key = GRD_StageKey(record->key);
  const bool pixel = key.IsPixelStage();
  GRD_TechniqueShaders* shaders = GetTechniqueShaders(key.GetEffect(), key.GetTechnique());
  u32 low, high;
  TableKey(key, &low, &high);
  s32 added = 0;
  if (!shaders) {
    added = 0;
  } else if (record->length == GRD_ShaderRecord::kAlias) {
    GRD_ShaderKey target = record->target;
    // The target takes the alias's stage bit before it is normalised, so both keys refer to the
    // same kind of table.
    target.words[0] = (target.words[0] & ~GRD_ShaderKey::kStageBit) | (key.words[0] & GRD_ShaderKey::kStageBit);
    target = GRD_StageKey(target);
    GRD_TechniqueShaders* targetShaders = GetTechniqueShaders(target.GetEffect(), target.GetTechnique());
    u32 targetLow, targetHigh;
    TableKey(target, &targetLow, &targetHigh);
    if (targetShaders && pixel) {
      if (GRD_PixelShader* object = FindObject(targetShaders->pixelTable, targetLow, targetHigh)) {
        // Both slots share one object, and each needs its own reference, which MapKey takes over
        // or drops.
        object->AddRef();
        added = MapKey(shaders->pixelTable, low, high, object) ? 1 : 0;
      }
    } else if (targetShaders) {
      if (GRD_VertexShader* object = FindObject(targetShaders->vertexTable, targetLow, targetHigh)) {
        object->AddRef();
        added = MapKey(shaders->vertexTable, low, high, object) ? 1 : 0;
      }
    }
  } else if (pixel) {
    GRD_PixelShader* object = GRD_NewPixelShader();
    // A record without code maps a new object that is given no code. FindOrCompile then finds it
    // under this key and does not compile again.
    if (object && record->length >= 0 && !object->CreateFromCode(record->code, u32(record->length))) {
      object->Release();
      object = nullptr;
    }
    added = object && MapKey(shaders->pixelTable, low, high, object) ? 1 : 0;
  } else {
    GRD_VertexShader* object = GRD_NewVertexShader();
    if (object && record->length >= 0 && !object->CreateFromCode(record->code, u32(record->length))) {
      object->Release();
      object = nullptr;
    }
    added = object && MapKey(shaders->vertexTable, low, high, object) ? 1 : 0;
  }
  // The code is freed whatever the outcome, so the caller must not use it after this call.
  GRD_FreeRecordCode(record);
  return added;
}

// ---- compaction and load ----

namespace {

// kMissing also covers a path that cannot be built and a file that cannot be opened. kDeleted is
// the state for which Compact and Load answer 0.
enum class CacheFileState { kMissing, kDeleted, kOpen };

// Reads the manager's cache file whole, past its version; a file that cannot be read or has
// another version is deleted.
CacheFileState OpenCacheFile(const GRD_ShaderManager& manager, u32 kind, GRD_FileReader* reader) {
  char path[kCachePathSize];
  if (!manager.CachePath(path, kCachePathSize, manager.GetCacheFileName())) return CacheFileState::kMissing;
  FileHandle file = FileOpenForRead(path);
  if (file == kInvalidFileHandle) return CacheFileState::kMissing;
  const bool read = reader->Open(file, kind);
  FileClose(file);
  u16 version = 0;
  if (read && reader->ReadU16(&version) && version == GRD_ShaderCache::kVersion) return CacheFileState::kOpen;
  reader->Close();
  FileDelete(path);
  return CacheFileState::kDeleted;
}

}  // namespace

// Rewrites the cache file without damaged and stale records, and with repeated code turned into
// aliases. Only a deleted file gives 0; any other failure gives 1 and goes on with the file as it
// stands.
s32 GRD_ShaderCache::Compact(u32 kind) {
  m_CompactCounts = {};
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (!manager) return 1;
  const char* folder = manager->GetCacheFolder();
  const char* name = manager->GetCacheFileName();
  GRD_FileReader reader;
  const CacheFileState state = OpenCacheFile(*manager, kind, &reader);
  if (state != CacheFileState::kOpen) return state == CacheFileState::kDeleted ? 0 : 1;
  char path[kCachePathSize];
  manager->CachePath(path, kCachePathSize, name);

  // The rewrite is sized from the file: a record grows by at most 16 bytes (code shorter
  // than that turned into an alias), and every record takes at least 28.
  const u64 remaining = reader.GetRemaining();
  // For 280 remaining bytes this gives 280 + 10 * 16 + 64 = 504, as at most 10 records fit in 280
  // bytes.
  const u64 capacity = remaining + remaining / GRD_ShaderRecord::kHeaderSize * 16 + 64;
  GRD_FileBuffer buffer;
  if (!buffer.Create(u32(capacity), false)) return 1;
  const u16 storedVersion = GRD_FileU16(kVersion, kind);
  buffer.Append(&storedVersion, 2);

  KeptProgram* kept = nullptr;
  u32 keptCount = 0, keptCapacity = 0;
  GRD_GrowArray(kept, keptCapacity, 128);
  GRD_ShaderRecord* records = nullptr;  // every record read, to free their code at the end
  u32 recordCount = 0, recordCapacity = 0;
  // Cleared when a record could not be held or written. The rewrite is then discarded, because it
  // would lose usable records.
  bool complete = true;

  while (reader.GetRemaining()) {
    if (recordCount == recordCapacity && !GRD_GrowArray(records, recordCapacity)) {
      complete = false;
      break;
    }
    GRD_ShaderRecord& record = records[recordCount];
    const s32 valid = ReadRecord(reader, kind, &record);
    // Counted before the result is checked, so the code of a damaged record is freed at the end
    // too.
    ++recordCount;
    if (valid <= 0) {
      ++m_CompactCounts.damaged;
      // After -1 the start of the next record is unknown, so the rest of the file is given up. The
      // rewrite still goes ahead with the records before it.
      if (valid < 0) break;
      continue;
    }
    const u32 effect = record.key.GetEffect();
    // An effect index outside the database is compared as CRC 0.
    const u32 currentCrc = effect < m_Database.count ? m_Database.entries[effect].sourceCrc : 0;
    if (record.sourceCrc != currentCrc) {
      ++m_CompactCounts.stale;
      continue;
    }
    if (record.length > 0) {
      u32 match = keptCount;
      // Only programs of the same effect match: records go stale by their effect's CRC, so a
      // target in another effect could be dropped while its alias stayed. An equal key is passed
      // over, since it would make an alias of itself, which ReadRecord rejects.
      for (u32 i = 0; i < keptCount && match == keptCount; ++i)
        if (kept[i].key.GetEffect() == effect && !(kept[i].key == record.key) && SameCode(kept[i], record)) match = i;
      if (match < keptCount) {
        // The first program stays and later copies point to it, so the target always precedes the
        // alias in the file. A second copy of 500 bytes of code shrinks from 528 bytes to 44.
        record.target = kept[match].key;
        record.length = GRD_ShaderRecord::kAlias;
        ++m_CompactCounts.merged;
      } else if (keptCount < keptCapacity || GRD_GrowArray(kept, keptCapacity)) {
        kept[keptCount++] = {record.key, record.codeCrc, record.code, record.length};
      }
    }
    if (!WriteRecord(buffer, kind, &record)) complete = false;
  }

  const bool changed = m_CompactCounts.damaged || m_CompactCounts.stale || m_CompactCounts.merged;
  // The rewrite goes to a temporary file first, so a failed write leaves the cache file untouched.
  if (changed && complete && buffer.WriteFile(folder, kTempFileName, kind)) {
    char temporary[kCachePathSize];
    if (manager->CachePath(temporary, kCachePathSize, kTempFileName)) {
      m_CompactCounts.rewritten = FileCopy(temporary, path, false);
      FileDelete(temporary);
    }
  }
  if (changed)
    Keel::DebugPrintDefault("[Shaders]Cache file %s: %u damaged, %u stale, %u merged records%s\n", name,
                            m_CompactCounts.damaged, m_CompactCounts.stale, m_CompactCounts.merged,
                            m_CompactCounts.rewritten ? "; rewritten" : "; not rewritten");
  for (u32 i = 0; i < recordCount; ++i) GRD_FreeRecordCode(&records[i]);
  if (records) mem::AllocatorFree(records);
  if (kept) mem::AllocatorFree(kept);
  return 1;
}

s32 GRD_ShaderCache::Load() {
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (!manager) return 1;
  const u32 kind = manager->GetPlatformKind();
  // A file of another version is deleted there.
  if (!Compact(kind)) return 0;
  GRD_FileReader reader;
  // Opened anew because Compact may just have replaced the file.
  const CacheFileState state = OpenCacheFile(*manager, kind, &reader);
  if (state != CacheFileState::kOpen) return state == CacheFileState::kDeleted ? 0 : 1;

  s32 result = 1;
  manager->m_RebuildKeyList = true;
  while (reader.GetRemaining()) {
    GRD_ShaderRecord record;
    const s32 valid = ReadRecord(reader, kind, &record);
    if (valid <= 0) {
      GRD_FreeRecordCode(&record);
      if (valid < 0) break;
      continue;
    }
    // Tables are made for the record's position if the database did not call for them; without
    // them AddRecord would drop the record.
    if (!Reserve(record.key.GetEffect(), record.key.GetTechnique())) {
      GRD_FreeRecordCode(&record);
      continue;
    }
    const GRD_ShaderKey key = record.key;
    result = AddRecord(&record);
    // Only keys that reached a table go into the key list.
    if (result) manager->AppendKey(key);
  }
  reader.Close();
  if (!manager->GetKeyListBuffer().IsEmpty()) manager->FlushKeyList(manager->m_RebuildKeyList);
  manager->m_RebuildKeyList = false;
  return result;
}

// ---- lookups ----

void GRD_ShaderCache::ResetRing() {
  // All-ones keys mark empty slots. A stored key cannot equal them, because its stage bit is
  // cleared.
  std::memset(m_RingKeys, 0xFF, sizeof m_RingKeys);
  std::memset(m_RingPairs, 0, sizeof m_RingPairs);
  m_RingHead = 0;
}

bool GRD_ShaderCache::FindInRing(const GRD_ShaderKey& key, GRD_VertexShader** vertex, GRD_PixelShader** pixel) const {
  for (u32 i = 0; i < kRingSize; ++i) {
    if (std::memcmp(m_RingKeys[i].words, key.words, sizeof key.words) != 0) continue;
    *vertex = m_RingPairs[i].vertex;
    *pixel = m_RingPairs[i].pixel;
    return true;
  }
  return false;
}

void GRD_ShaderCache::FindShaderPair(const GRD_ShaderKey& key, GRD_VertexShader** vertex, GRD_PixelShader** pixel) {
  if (FindInRing(key, vertex, pixel)) return;
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  GRD_TechniqueShaders* shaders = GetTechniqueShaders(key.GetEffect(), key.GetTechnique());
  // A key without tables gets the default shaders, or null without a manager. Nothing is compiled
  // and the pair does not enter the ring.
  if (!shaders) {
    *vertex = manager ? manager->GetDefaultVertexShader() : nullptr;
    *pixel = manager ? manager->GetDefaultPixelShader() : nullptr;
    return;
  }
  // One key describes both stages, words 0 and 1 for the vertex table and words 2 and 3 for the
  // pixel table; the stage bit picks which half is looked up.
  GRD_ShaderKey stageKey = key;
  stageKey.words[0] &= ~GRD_ShaderKey::kStageBit;
  *vertex = static_cast<GRD_VertexShader*>(FindOrCompile(shaders, stageKey));
  stageKey.words[0] |= GRD_ShaderKey::kStageBit;
  *pixel = static_cast<GRD_PixelShader*>(FindOrCompile(shaders, stageKey));
  // A pair lacking a device shader stays out of the ring, so the next request looks at the tables
  // again.
  if (*vertex && *pixel && (*vertex)->HasDeviceShader() && (*pixel)->HasDeviceShader()) {
    // The head steps backwards and the mask wraps it, from 0 to kRingSize - 1, which needs a power
    // of two as ring size. The slot reached holds the oldest pair.
    m_RingHead = (m_RingHead - 1) & (kRingSize - 1);
    m_RingKeys[m_RingHead] = key;
    // FindInRing compares all four words, so only a key with the stage bit clear can hit this
    // entry.
    m_RingKeys[m_RingHead].words[0] &= ~GRD_ShaderKey::kStageBit;
    m_RingPairs[m_RingHead] = {*vertex, *pixel};
  }
}

void GRD_ShaderCache::FindShaderPairLocked(const GRD_ShaderKey& key, GRD_VertexShader** vertex,
                                           GRD_PixelShader** pixel) {
  // Held through any compilation as well, so other callers of this method wait for it.
  // FindShaderPair itself takes no lock.
  Keel::ScopedLock<Keel::CriticalSection> lock(m_Mutex);
  FindShaderPair(key, vertex, pixel);
}

GRD_ShaderObject* GRD_ShaderCache::FindOrCompile(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key) {
  GRD_ShaderKey lookup = key;
  lookup.words[3] &= kPixelWord3Mask;
  const bool pixel = lookup.IsPixelStage();
  GRD_ShaderObject* found = pixel ? static_cast<GRD_ShaderObject*>(
                                        FindObject(shaders->pixelTable, lookup.words[2], lookup.words[3]))
                                  : FindObject(shaders->vertexTable, lookup.words[0], lookup.words[1]);
  if (found) return found;
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (manager) {
    // The key is recorded before compiling, so it reaches the key list even when the compilation
    // fails.
    manager->AppendKey(lookup);
    manager->FlushKeyList(false);
  }
  GRD_ShaderObject* made = GRD_CompileShader(shaders, lookup, manager ? &manager->GetCacheBuffer() : nullptr);
  if (made) return made;
  if (!manager) return nullptr;
  // The default shader is only returned here, not mapped to the key.
  return pixel ? static_cast<GRD_ShaderObject*>(manager->GetDefaultPixelShader()) : manager->GetDefaultVertexShader();
}
