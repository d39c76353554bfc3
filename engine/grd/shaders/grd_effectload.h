// Effect loading at shader start-up. The effect description file of the cache folder keeps
// the database of the previous run, so that effect, technique and define positions (which
// cache records and keys are built from) stay where they were; a scan of the shaders folder
// brings in what changed and is merged into it. The merged database is written back when it
// changed and handed to the shader manager's cache.
//
// Description file, always little-endian: u32 length of what follows, u32 version 24, the
// vertex and pixel define-file stamps, u32 effect count, then per effect: name (u32 length
// and bytes, no terminator), u32 source CRC, u16 bool register mask, byte age, u32 technique
// count, u32 bool parameter count, the techniques {name, vertex entry, pixel entry (each u32
// length and bytes; length 0 for none), byte count of u16 words (4), texture-sign mask,
// register count, two more words, byte age}, u32 define count and the defines {name, byte
// state}, and the bool parameters {name, byte register, byte register count, u32 offset}.
// Threads: shader start-up, on the thread that drives the device.
#pragma once

#include "keel/core/types.h"

struct GRD_EffectDatabase;
struct GRD_EffectEntry;
struct GRD_TechniqueEntry;
struct GRD_EffectDefine;
class GRD_FileBuffer;
class GRD_FileReader;

// Reads the define files, loads the description, scans and parses the shaders folder, merges,
// writes the description when it changed and gives the database to the manager's cache. A
// description of an older version also re-stamps the key-list file. Needs a started manager's
// cache; does nothing without one.
void GRD_LoadEffects();

// A list merge or add without a limit.
inline constexpr s32 GRD_kNoMergeLimit = -1;

class GRD_EffectDescription {
 public:
  static constexpr u32 kVersion = 24;
  static constexpr const char* kFileName = "FxDescription_PC.fxd";
  static constexpr const char* kOrbisFileName = "FxDescription_ORBIS.fxd";
  // Words of a technique the file carries.
  static constexpr u32 kTechniqueWords = 4;

  enum class ReadResult { kRead, kOtherVersion, kOtherStamps, kDamaged };

  // The description name of a platform kind (kind 5 has its own).
  static const char* FileName(u32 kind);
  // Loads the file of the cache folder into the (empty) database: 1 loaded, 0 not usable. A
  // file of another version is deleted, `older` set when its version is below 24; a file
  // written with other define-file stamps stays; a damaged file is not used. The database is
  // left empty whenever 0 is answered.
  static s32 Load(GRD_EffectDatabase* database, const char* fileName, bool* older);
  // The reader's bytes after the length word as a description written with these stamps.
  // Every count and length is checked against the bytes that remain; the database is left
  // empty unless kRead. `version` (may be null) answers the version read.
  static ReadResult Read(GRD_EffectDatabase* database, GRD_FileReader& reader, u32 vertexStamp, u32 pixelStamp,
                         u32* version);
  // Reads one effect into the (zeroed) entry; false when the bytes do not hold it.
  static bool ReadEffect(GRD_EffectEntry* entry, GRD_FileReader& reader);
  // The whole file (length word, version, the current stamps, the effects) in a buffer sized
  // from the database; false when memory runs out.
  static bool Build(const GRD_EffectDatabase& database, GRD_FileBuffer* buffer);
  // Builds the file and writes it to the cache folder, creating the folder. 1 written.
  static s32 Write(const GRD_EffectDatabase& database, const char* fileName, u32 kind);
  // Merges the scan into the description: 1 when the description changed.
  static s32 Merge(GRD_EffectDatabase* description, const GRD_EffectDatabase& scan);
};

// The three list merges (old list, new list, limit, reorder): 1 when the old list changed.
// Names absent from the new list age in the old one; names of the new list missing from the
// old one are added; with reorder set the old list takes the new list's order. A limit L
// looks for old names among the first L + 1 new entries only.
s32 GRD_MergeEffects(GRD_EffectDatabase* old, const GRD_EffectDatabase& scan, s32 limit, bool reorder);
s32 GRD_MergeTechniques(GRD_EffectEntry* old, const GRD_EffectEntry& scan, s32 limit, bool reorder);
s32 GRD_MergeDefines(GRD_EffectEntry* old, const GRD_EffectEntry& scan, s32 limit, bool reorder);
// Adds a copy of the entry: appended while the list (or its first L + 1 entries) holds at
// most 254 effects, 254 techniques or 63 defines; otherwise it takes the place of the first
// entry of highest age among those, so that every other entry keeps its position. False
// when memory runs out.
bool GRD_AddEffect(GRD_EffectDatabase* list, const GRD_EffectEntry& entry, s32 limit);
bool GRD_AddTechnique(GRD_EffectEntry* list, const GRD_TechniqueEntry& entry, s32 limit);
bool GRD_AddDefine(GRD_EffectEntry* list, const GRD_EffectDefine& entry, s32 limit);
// The index of the first entry of that name among the first L + 1 (all without a limit); -1
// when there is none.
s32 GRD_FindEffect(const GRD_EffectDatabase& list, const char* name, s32 limit);
s32 GRD_FindTechnique(const GRD_EffectEntry& list, const char* name, s32 limit);
s32 GRD_FindDefine(const GRD_EffectEntry& list, const char* name, s32 limit);
// The lowest set bit of the smallest non-zero global define mask of both tables (masks of 0
// are ignored); 0 without any.
u32 GRD_LowestGlobalDefineBit();
