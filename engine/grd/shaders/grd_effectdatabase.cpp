/*
 * Stores the shader effects in memory and answers name lookups from them. Position is identity:
 * the index of an effect, technique or define becomes its ID or key bit, so entries are appended
 * and a lookup answers the place of the first match. The append functions copy their texts and
 * count an entry only when nothing more can fail, which lets the free functions run on a partly
 * filled database. The lookups read the database last set, which is borrowed and not owned, and
 * the two global define tables.
 */
#include "engine/grd/shaders/grd_effectdatabase.h"

#include <atomic>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/grd/grd_array.h"
#include "engine/grd/shaders/grd_shadercompile.h"
#include "keel/core/debugoutput.h"

namespace {

const GRD_EffectDatabase* g_Database = nullptr;
GRD_GlobalDefineTable g_VertexDefines = {};
GRD_GlobalDefineTable g_PixelDefines = {};

// Effect positions (and effects whose technique positions) already reported as beyond what a
// key can hold: each is reported once.
std::atomic<u32> g_ReportedEffects[8];
// Eight words of 32 bits cover positions 0 to 255, enough for kMaxEffects entries. This set is
// indexed by effect, so an effect reports one technique at most.
std::atomic<u32> g_ReportedTechniques[8];

// Index 200 is bit 8 of word 6. fetch_or answers the old word, so of several threads only one sees
// the bit clear and reports.
bool FirstReport(std::atomic<u32>* bits, u32 index) {
  const u32 bit = 1u << (index & 31);
  return (bits[(index >> 5) & 7].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

bool SameName(const char* stored, const char* name) { return stored && std::strcmp(stored, name) == 0; }

// The mask of a global define of that name, searching the table in order; 0 when absent.
GRD_DefineMask FindGlobal(const GRD_GlobalDefineTable& table, const char* name) {
  // The first match wins, so a later define of the same name is not reached.
  for (u32 i = 0; i < table.count; ++i)
    if (std::strcmp(table.entries[i].name, name) == 0) return table.entries[i].mask;
  return {};
}

}  // namespace

bool GRD_NormaliseEffectName(const char* name, char* out, u32 size) {
  if (!out || size == 0) return false;
  // The output is emptied before the name is read, so the two must not be the same buffer.
  out[0] = 0;
  if (!name) return false;
  u32 i = 0;
  for (; name[i]; ++i) {
    // One byte is kept for the terminator: a size of 4 takes names of up to 3 characters.
    if (i + 1 >= size) {
      out[0] = 0;
      return false;
    }
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
    out[i] = c;
  }
  out[i] = 0;
  return true;
}

const GRD_EffectDatabase* GRD_GetEffectDatabase() { return g_Database; }
void GRD_SetEffectDatabase(const GRD_EffectDatabase* database) {
  // Only the pointer is kept, so the database must stay alive until another one, or null, is set.
  g_Database = database;
  // A new database gives positions new meanings: report them afresh.
  for (std::atomic<u32>& bits : g_ReportedEffects) bits.store(0, std::memory_order_relaxed);
  for (std::atomic<u32>& bits : g_ReportedTechniques) bits.store(0, std::memory_order_relaxed);
}

// ---- lookups ----

GRD_EffectID::GRD_EffectID(const char* name) {
  const GRD_EffectDatabase* database = g_Database;
  char key[GRD_kEffectNameSize];
  if (!database || !GRD_NormaliseEffectName(name, key, sizeof key)) return;
  for (u32 i = 0; i < database->count; ++i) {
    if (!SameName(database->entries[i].name, key)) continue;
    // The first match ends the search even when its position does not fit a key; the ID then stays
    // at its none value.
    if (i < GRD_kKeyEffectLimit) {
      value = static_cast<u8>(i);
    } else if (FirstReport(g_ReportedEffects, i)) {
      Keel::DebugPrintDefault(
          "[Shaders]Effect %s is number %u of the database; shader keys hold effects 0 to %u only: it draws "
          "with the default shaders\n",
          key, i, GRD_kKeyEffectLimit - 1);
    }
    return;
  }
}

GRD_TechniqueID::GRD_TechniqueID(GRD_EffectID effect, const char* name) {
  const GRD_EffectDatabase* database = g_Database;
  if (!database || !name || effect >= database->count) return;
  const GRD_EffectEntry& entry = database->entries[effect];
  for (u32 i = 0; i < entry.techniqueCount; ++i) {
    // Technique names are compared as given, case included; only effect names are normalised.
    if (!SameName(entry.techniques[i].name, name)) continue;
    if (i < GRD_kKeyTechniqueLimit) {
      value = static_cast<u8>(i);
    } else if (GRD_GetShaderLogLevel() >= GRD_kShaderLogDetail && FirstReport(g_ReportedTechniques, effect)) {
      // The log level is tested before FirstReport, so a quiet run does not use up the effect's
      // one report.
      Keel::DebugPrintDefault(
          "[Shaders]Technique %s is number %u of effect %s; shader keys hold techniques 0 to %u only: it draws "
          "with the default shaders\n",
          name, i, entry.name ? entry.name : "", GRD_kKeyTechniqueLimit - 1);
    }
    return;
  }
}

GRD_DefineMask::GRD_DefineMask(GRD_EffectID effect, const char* name) {
  if (!name) return;
  const GRD_EffectDatabase* database = g_Database;
  if (effect != GRD_EffectID::kGlobalOnly && database && effect < database->count) {
    const GRD_EffectEntry& entry = database->entries[effect];
    for (u32 i = 0; i < entry.defineCount; ++i) {
      const GRD_EffectDefine& define = entry.defines[i];
      // An empty name ends the list; defines after it are not looked at.
      if (!define.name || !define.name[0]) break;
      // An inactive define keeps its position but is skipped, and a global define of the same name
      // may answer instead.
      if (define.state != 0 || std::strcmp(define.name, name) != 0) continue;
      // Position 3 gives low 0x8 and position 35 gives high 0x8. From 64 on there is no bit, and
      // the global tables are asked.
      if (i < 32)
        low = 1u << i;
      else if (i < 64)
        high = 1u << (i - 32);
      break;
    }
    // An effect's own define hides a global one of the same name.
    if (!IsEmpty()) return;
  }
  *this = FindGlobal(g_VertexDefines, name);
  if (IsEmpty()) *this = FindGlobal(g_PixelDefines, name);
}

// ---- building and freeing the database ----

GRD_EffectEntry* GRD_AppendEffect(GRD_EffectDatabase* database, const char* name) {
  char key[GRD_kEffectNameSize];
  if (!database || database->count >= GRD_EffectDatabase::kMaxEffects || !GRD_NormaliseEffectName(name, key, sizeof key) ||
      !key[0])
    return nullptr;
  // Growth may move the array, so pointers from earlier appends should not be kept across this
  // call.
  if (database->count == database->capacity && !GRD_GrowArray(database->entries, database->capacity)) return nullptr;
  char* copy = StrDup(key);
  if (!copy) return nullptr;
  GRD_EffectEntry* entry = &database->entries[database->count++];
  std::memset(entry, 0, sizeof *entry);
  entry->name = copy;
  return entry;
}

GRD_TechniqueEntry* GRD_AppendTechnique(GRD_EffectEntry* effect, const char* name, const char* vertexEntry,
                                        const char* pixelEntry) {
  if (!effect) return nullptr;
  if (effect->techniqueCount == effect->techniqueCapacity &&
      !GRD_GrowArray(effect->techniques, effect->techniqueCapacity))
    return nullptr;
  GRD_TechniqueEntry entry = {};
  entry.name = StrDup(name);
  entry.vertexEntry = StrDup(vertexEntry);
  entry.pixelEntry = StrDup(pixelEntry);
  // A copy that is null where the text was not means that memory ran out; the count is unchanged,
  // so the slot stays unused.
  if ((name && !entry.name) || (vertexEntry && !entry.vertexEntry) || (pixelEntry && !entry.pixelEntry)) {
    FreeAndClear(&entry.name);
    FreeAndClear(&entry.vertexEntry);
    FreeAndClear(&entry.pixelEntry);
    return nullptr;
  }
  effect->techniques[effect->techniqueCount] = entry;
  return &effect->techniques[effect->techniqueCount++];
}

GRD_EffectDefine* GRD_AppendEffectDefine(GRD_EffectEntry* effect, const char* name, u8 state) {
  if (!effect) return nullptr;
  if (effect->defineCount == effect->defineCapacity && !GRD_GrowArray(effect->defines, effect->defineCapacity))
    return nullptr;
  char* copy = StrDup(name);
  if (name && !copy) return nullptr;
  effect->defines[effect->defineCount] = {copy, state};
  // The place in the array is the define's bit, so the order of the appends matters.
  return &effect->defines[effect->defineCount++];
}

GRD_BoolParam* GRD_AppendBoolParam(GRD_EffectEntry* effect, const char* name, u32 nameLength, u8 reg, u8 regCount,
                                   u32 sourceOffset) {
  if (!effect) return nullptr;
  if (effect->boolParamCount == effect->boolParamCapacity &&
      !GRD_GrowArray(effect->boolParams, effect->boolParamCapacity))
    return nullptr;
  GRD_BoolParam& param = effect->boolParams[effect->boolParamCount++];
  param = {};
  // At most 127 of the nameLength bytes are copied. The zeroed entry supplies the terminator, so
  // the source text needs none.
  const u32 length = nameLength < sizeof param.name - 1 ? nameLength : sizeof param.name - 1;
  if (name && length) std::memcpy(param.name, name, length);
  param.reg = reg;
  param.regCount = regCount;
  param.sourceOffset = sourceOffset;
  return &param;
}

void GRD_FreeEffectEntry(GRD_EffectEntry* effect) {
  if (!effect) return;
  for (u32 i = 0; i < effect->techniqueCount; ++i) {
    GRD_TechniqueEntry& technique = effect->techniques[i];
    FreeAndClear(&technique.name);
    FreeAndClear(&technique.vertexEntry);
    FreeAndClear(&technique.pixelEntry);
  }
  for (u32 i = 0; i < effect->defineCount; ++i) FreeAndClear(&effect->defines[i].name);
  if (effect->techniques) mem::AllocatorFree(effect->techniques);
  if (effect->defines) mem::AllocatorFree(effect->defines);
  if (effect->boolParams) mem::AllocatorFree(effect->boolParams);
  FreeAndClear(&effect->name);
  // Zeroing clears counts and pointers, so freeing the entry again does nothing. The entry's own
  // storage belongs to the array it sits in.
  std::memset(effect, 0, sizeof *effect);
}

void GRD_FreeEffectDatabase(GRD_EffectDatabase* database) {
  if (!database) return;
  for (u32 i = 0; i < database->count; ++i) GRD_FreeEffectEntry(&database->entries[i]);
  if (database->entries) mem::AllocatorFree(database->entries);
  *database = {};
}

// ---- global define tables ----

GRD_GlobalDefineTable& GRD_GetVertexGlobalDefines() { return g_VertexDefines; }
GRD_GlobalDefineTable& GRD_GetPixelGlobalDefines() { return g_PixelDefines; }

bool GRD_AddGlobalDefine(GRD_GlobalDefineTable* table, const char* name, u32 low, u32 high) {
  if (!table || !name) return false;
  if (table->count == table->capacity && !GRD_GrowArray(table->entries, table->capacity)) return false;
  GRD_GlobalDefine& entry = table->entries[table->count++];
  entry = {};
  // The entry was zeroed just before, so a name cut to 63 characters is still terminated.
  std::memcpy(entry.name, name, strnlen(name, sizeof entry.name - 1));
  entry.mask = {low, high & 0xFFFFF};
  return true;
}

void GRD_FreeGlobalDefineTable(GRD_GlobalDefineTable* table) {
  if (!table) return;
  if (table->entries) mem::AllocatorFree(table->entries);
  *table = {};
}

void GRD_FreeGlobalDefines() {
  GRD_FreeGlobalDefineTable(&g_VertexDefines);
  GRD_FreeGlobalDefineTable(&g_PixelDefines);
}
