// The in-memory effect database the shader identifiers index: one entry per effect source
// file (its normalised name, techniques, defines, boolean parameters and source CRC), the
// two process-wide global define tables read from the define files, and the name
// normalisation shared by everything that stores effect names. Effect names are kept lower
// case with '\' between folders, in memory and in the files that store them.
// Threads: filled at shader start-up; the lookups only read.
#pragma once

#include "engine/grd/grd_shaderkey.h"
#include "keel/core/types.h"

// One boolean shader constant of an effect: its name ("variable.member" for structure
// members), first boolean register, register count and where the source declared it.
struct GRD_BoolParam {
  char name[128];
  u8 reg;        // 255 while unset
  u8 regCount;   // 1 unless declared as an array
  u32 sourceOffset;
};

struct GRD_TechniqueEntry {
  char* name;
  char* vertexEntry;  // null: no vertex program
  char* pixelEntry;   // null: no pixel program; "" when the technique names none
  u16 textureSignMask;
  u16 registerCount;
  u16 words[2];  // carried by the description file
  u8 age;        // source scans in which the technique was missing
};

struct GRD_EffectDefine {
  char* name;
  u8 state;  // 0 active; anything else inactive (beyond the usable bits, or gone from the source)
};

struct GRD_EffectEntry {
  char* name;  // normalised path relative to the shaders folder
  GRD_BoolParam* boolParams;
  u32 boolParamCount;
  u32 boolParamCapacity;
  s32 boolParamFilled;  // used while parsing
  GRD_TechniqueEntry* techniques;
  u32 techniqueCount;
  u32 techniqueCapacity;
  GRD_EffectDefine* defines;  // a define's bit is its position
  u32 defineCount;
  u32 defineCapacity;
  u32 sourceCrc;    // CRC-32 of the preprocessed source
  s32 parsed;       // 1 when parsed from the sources in this run
  u16 boolRegisterMask;
  u8 age;           // source scans in which the file was missing
};

// The effects in ID order; at most kMaxEffects.
struct GRD_EffectDatabase {
  static constexpr u32 kMaxEffects = 255;
  GRD_EffectEntry* entries;
  u32 count;
  u32 capacity;
};

// One entry of a global define table: a name (at most 63 characters) and a fixed mask whose
// high word keeps its low 20 bits.
struct GRD_GlobalDefine {
  char name[64];
  GRD_DefineMask mask;
};

struct GRD_GlobalDefineTable {
  GRD_GlobalDefine* entries;
  u32 count;
  u32 capacity;
};

// Effect IDs from 128 on and technique IDs from 15 on do not fit a shader key: lookups
// answer the none values for them.
constexpr u32 GRD_kKeyEffectLimit = 128;
constexpr u32 GRD_kKeyTechniqueLimit = 15;
// The buffer an effect name is normalised into; longer names find nothing.
constexpr u32 GRD_kEffectNameSize = 260;

// Lowers ASCII capitals and turns '/' into '\'. False (out empty) for a null name or one
// that does not fit `size` bytes with its terminator.
bool GRD_NormaliseEffectName(const char* name, char* out, u32 size);

// The database the identifier lookups read (the shader cache's); null: every lookup answers
// the none values, the global define tables still answer define masks. Setting it starts the
// reports of positions a key cannot hold afresh.
const GRD_EffectDatabase* GRD_GetEffectDatabase();
void GRD_SetEffectDatabase(const GRD_EffectDatabase* database);

// Appends a zeroed entry named by the normalised name; null when the database is full, the
// name is null, empty or too long, or memory runs out.
GRD_EffectEntry* GRD_AppendEffect(GRD_EffectDatabase* database, const char* name);
// Appends a zeroed technique with copies of the texts (null texts stay null); null on failure.
GRD_TechniqueEntry* GRD_AppendTechnique(GRD_EffectEntry* effect, const char* name, const char* vertexEntry,
                                        const char* pixelEntry);
// Appends a define with a copy of the name; null on failure.
GRD_EffectDefine* GRD_AppendEffectDefine(GRD_EffectEntry* effect, const char* name, u8 state);
// Appends a boolean parameter; the name is cut to 127 characters. Null on failure.
GRD_BoolParam* GRD_AppendBoolParam(GRD_EffectEntry* effect, const char* name, u32 nameLength, u8 reg, u8 regCount,
                                   u32 sourceOffset);
// Frees everything an entry owns and zeroes it.
void GRD_FreeEffectEntry(GRD_EffectEntry* effect);
// Frees every entry and the array; the database is left empty.
void GRD_FreeEffectDatabase(GRD_EffectDatabase* database);

// The two global define tables (the vertex table is searched first). They live for the
// whole process; GRD_FreeGlobalDefines empties them (device shutdown).
GRD_GlobalDefineTable& GRD_GetVertexGlobalDefines();
GRD_GlobalDefineTable& GRD_GetPixelGlobalDefines();
// Appends {name cut to 63 characters, low, high AND 0xFFFFF}; false when memory runs out.
bool GRD_AddGlobalDefine(GRD_GlobalDefineTable* table, const char* name, u32 low, u32 high);
void GRD_FreeGlobalDefineTable(GRD_GlobalDefineTable* table);
void GRD_FreeGlobalDefines();
