// The shader cache: turns a 16-byte shader key into a compiled vertex and pixel shader.
// Compiled programs persist between runs in the cache file, a length word, the version and
// records, each {key normalised to its stage, source CRC, length, code CRC} followed by the
// code or, for an alias, the key whose program it shares. Start-up loads every valid record
// (after rewriting the file without stale, damaged or duplicate programs), and missing
// permutations are compiled on the calling thread when first asked for.
// Threads: the thread that drives the device; FindShaderPairLocked may be called from any.
#pragma once

#include "engine/grd/grd_shaderkey.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadertables.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

class GRD_FileBuffer;
class GRD_FileReader;

// One compiler define {name, value}; a list ends at the first null name.
struct GRD_ShaderMacro {
  const char* name;
  const char* value;
};
inline constexpr u32 GRD_kShaderMacroCount = 64;

// Vertex-table keys are key words 0 and 1 (compared by their 52-bit mask); pixel-table keys
// are key word 2 and bits 0-19 of word 3.
inline constexpr u32 GRD_kVertexEmptyLow = 0xFFFFF7FF;
inline constexpr u32 GRD_kVertexEmptyHigh = 0x00000FFF;
inline constexpr u32 GRD_kPixelEmptyLow = 0xFFFFFFFF;
inline constexpr u32 GRD_kPixelEmptyHigh = 0x000FFFFF;

// The compiled permutations of one technique of one effect.
struct GRD_TechniqueShaders {
  GRD_TechniqueShaders();
  // Releases every shader object of both tables.
  ~GRD_TechniqueShaders();
  GRD_TechniqueShaders(const GRD_TechniqueShaders&) = delete;
  GRD_TechniqueShaders& operator=(const GRD_TechniqueShaders&) = delete;

  GRD_ShaderMacro macros[GRD_kShaderMacroCount] = {};  // the define list handed to the compiler
  GRD_VertexShaderTable vertexTable;
  GRD_PixelShaderTable pixelTable;
};

// One record of the cache file.
struct GRD_ShaderRecord {
  static constexpr s32 kNoCode = -1;
  static constexpr s32 kAlias = -2;
  static constexpr u32 kHeaderSize = 28;  // key, source CRC, length, code CRC

  GRD_ShaderKey key;
  u32 sourceCrc;
  s32 length;  // code bytes, kNoCode or kAlias
  u32 codeCrc;
  GRD_ShaderKey target;  // alias only
  u8* code;              // engine-allocated, `length` bytes; null without code
};
// Frees the record's code.
void GRD_FreeRecordCode(GRD_ShaderRecord* record);

class GRD_ShaderCache {
 public:
  static constexpr u16 kVersion = 30;
  static constexpr u32 kRingSize = 8;
  static constexpr const char* kTempFileName = "FxList.tmp";

  // What the last Compact found.
  struct CompactCounts {
    u32 damaged;
    u32 stale;
    u32 merged;
    bool rewritten;
  };

  GRD_ShaderCache();
  // Releases every shader object, frees the tables, the shader source list, the binding
  // table and the database (the identifier lookups then find nothing).
  ~GRD_ShaderCache();
  GRD_ShaderCache(const GRD_ShaderCache&) = delete;
  GRD_ShaderCache& operator=(const GRD_ShaderCache&) = delete;

  // Takes the database's contents (the argument is left empty), makes it the one the
  // identifier lookups read, and sizes the tables to its effects and techniques.
  void SetDatabase(GRD_EffectDatabase* database);
  const GRD_EffectDatabase& GetDatabase() const { return m_Database; }

  // Compacts and then loads the manager's cache file: 0 when it has another version (it is
  // deleted), else the result of the last AddRecord (1 when nothing was read).
  s32 Load();
  // Rewrites the cache file without damaged and stale records, duplicate programs of one
  // effect becoming aliases; a file with nothing to drop or merge is left as it is. 0 when
  // the file had another version and was deleted, else 1.
  s32 Compact(u32 kind);
  const CompactCounts& GetCompactCounts() const { return m_CompactCounts; }

  // 1 valid, 0 invalid (bad code CRC, alias to itself), -1 damaged: the record does not fit
  // the bytes left (or has an impossible length) and ends the read. The key comes out
  // normalised to its stage; code is allocated for the record.
  static s32 ReadRecord(GRD_FileReader& reader, u32 kind, GRD_ShaderRecord* record);
  // Appends the record (none for kNoCode) with the CRC of its code; false when the buffer
  // refused the bytes.
  static bool WriteRecord(GRD_FileBuffer& buffer, u32 kind, GRD_ShaderRecord* record);
  // Maps the record's key to a shader object (1) or not (0); the record's code is freed.
  s32 AddRecord(GRD_ShaderRecord* record);

  // Never fails: unresolvable keys give the manager's default objects.
  void FindShaderPair(const GRD_ShaderKey& key, GRD_VertexShader** vertex, GRD_PixelShader** pixel);
  void FindShaderPairLocked(const GRD_ShaderKey& key, GRD_VertexShader** vertex, GRD_PixelShader** pixel);
  // The object of the key's stage, compiling a missing permutation.
  GRD_ShaderObject* FindOrCompile(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key);
  void ResetRing();

  // Effect and technique names of the database; false when either ID is out of range or the
  // technique is a key's none value (15).
  bool GetTechniqueInfo(u32 effect, u32 technique, const char** effectName, const char** techniqueName) const;
  // The technique's shaders, or null when an ID is beyond the arrays.
  GRD_TechniqueShaders* GetTechniqueShaders(u32 effect, u32 technique) const;
  // Grows the arrays to hold that effect and technique; false when memory runs out.
  bool Reserve(u32 effect, u32 technique);
  u32 GetEffectCount() const { return m_EffectCount; }
  u32 GetTechniqueCount(u32 effect) const { return effect < m_EffectCount ? m_Effects[effect].count : 0; }
  GRD_BindingTable& GetBindings() { return m_Bindings; }

 private:
  struct EffectShaders {
    GRD_TechniqueShaders** techniques;
    u32 count;
    u32 capacity;
  };
  struct RingPair {
    GRD_VertexShader* vertex;
    GRD_PixelShader* pixel;
  };
  bool FindInRing(const GRD_ShaderKey& key, GRD_VertexShader** vertex, GRD_PixelShader** pixel) const;
  void FreeTables();
  bool ReserveEffect(u32 effect);

  EffectShaders* m_Effects = nullptr;
  u32 m_EffectCount = 0;
  u32 m_EffectCapacity = 0;
  GRD_EffectDatabase m_Database = {};
  u16 m_Version = kVersion;
  u16 m_RingSize = kRingSize;
  GRD_BindingTable m_Bindings;
  GRD_ShaderKey m_RingKeys[kRingSize];
  RingPair m_RingPairs[kRingSize];
  u32 m_RingHead = 0;
  CompactCounts m_CompactCounts = {};
  Keel::CriticalSection m_Mutex;
};
