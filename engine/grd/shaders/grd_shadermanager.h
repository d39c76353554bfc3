// The shader manager: the one object of the shader system. It holds the folders and file
// names, the shader cache with its effect database, the key-list file, and the two buffers
// that collect new cache records and keys between flushes; it reads the global define tables
// from "VS_defines.txt" and "PS_defines.txt" of the shaders folder. The device creates and
// starts it in its second start-up stage and flushes it after each present.
// Threads: the thread that drives the device; the idle presenter only toggles the
// updates-allowed flag.
#pragma once

#include <atomic>

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "keel/core/types.h"

class GRD_ShaderCache;
class GRD_VertexShader;
class GRD_PixelShader;

struct GRD_ShaderManagerSettings {
  const char* shadersFolder;   // the ".fx" sources and the define files
  const char* cacheFolder;     // the cache files
  const char* cacheFileName;   // null: "fxlist_PC.fxl"
  const char* keyListFileName;  // null: "keyList_PC.kl"
  u32 unused[2];
  u32 platformKind;  // 0 on this platform; 2 to 4 make the cache files big-endian
  u32 flags;         // not read by the shader system
};

class GRD_ShaderManager {
 public:
  static constexpr u32 kUpdatesAllowed = 1u << 3;
  static constexpr u32 kBufferSize = 0x100000;
  static constexpr const char* kDefaultCacheFileName = "fxlist_PC.fxl";
  static constexpr const char* kDefaultKeyListFileName = "keyList_PC.kl";
  static constexpr const char* kVertexDefineFileName = "VS_defines.txt";
  static constexpr const char* kPixelDefineFileName = "PS_defines.txt";
  // Define files larger than this are taken as missing.
  static constexpr u32 kMaxDefineFileSize = 16u << 20;

  // Creates the manager unless one exists; answers the manager (null when memory runs out).
  static GRD_ShaderManager* Create(const GRD_ShaderManagerSettings& settings);
  // Flushes nothing; frees everything the manager owns, destroys both shader-object pools
  // and clears the global pointer. Nothing happens without a manager.
  static void Destroy();

  // Creates the cache, reads the define files and the effects, and loads the cache file.
  // Failures leave an empty cache or database; answers 1.
  s32 Start();
  // The per-frame step: flushes both buffers unless updates are not allowed. Answers 0.
  s32 Update();
  // Appends the cache buffer to the cache file (its length word gains the size) and the
  // key-list buffer to the key-list file, then resets both. Opens nothing when both are empty.
  void Flush();
  void FlushKeyList(bool deleteFirst);
  void SetUpdatesAllowed(bool on);
  bool AreUpdatesAllowed() const { return (m_Flags.load(std::memory_order_relaxed) & kUpdatesAllowed) != 0; }

  // Empties both global define tables and reads the two define files into them.
  s32 LoadDefineFiles();
  // Reads one define file of the shaders folder into the table and its stamp (CRC-32 of the
  // text without comments). A missing file leaves the table empty and the stamp as it was.
  s32 ReadDefineFile(const char* name, GRD_GlobalDefineTable* table, u32* stamp);

  // "cache folder/name" into out; false without a cache folder or when it does not fit.
  bool CachePath(char* out, u32 size, const char* name) const;

  // Appends a key to the key-list buffer (normalised to its stage).
  bool AppendKey(const GRD_ShaderKey& key);

  const char* GetShadersFolder() const { return m_ShadersFolder; }
  const char* GetCacheFolder() const { return m_CacheFolder; }
  const char* GetCacheFileName() const { return m_CacheFileName; }
  const char* GetKeyListFileName() const { return m_KeyListFileName; }
  u32 GetPlatformKind() const { return m_PlatformKind; }
  GRD_ShaderCache* GetCache() const { return m_Cache; }
  GRD_KeyListFile& GetKeyList() { return m_KeyList; }
  GRD_FileBuffer& GetCacheBuffer() { return m_CacheBuffer; }
  GRD_FileBuffer& GetKeyListBuffer() { return m_KeyListBuffer; }
  GRD_VertexShader* GetDefaultVertexShader() const { return m_DefaultVertex; }
  GRD_PixelShader* GetDefaultPixelShader() const { return m_DefaultPixel; }
  // Gives both buffers another capacity (their content is flushed first). For tests.
  bool SetBufferCapacity(u32 capacity);

 private:
  GRD_ShaderManager() = default;
  ~GRD_ShaderManager();
  bool Init(const GRD_ShaderManagerSettings& settings);
  static void SpillCacheBuffer(void* context, GRD_FileBuffer& buffer, const void* bytes, u32 count);
  static void SpillKeyListBuffer(void* context, GRD_FileBuffer& buffer, const void* bytes, u32 count);
  friend class GRD_ShaderCache;

  GRD_ShaderCache* m_Cache = nullptr;
  GRD_KeyListFile m_KeyList;
  char* m_ShadersFolder = nullptr;
  char* m_CacheFolder = nullptr;
  char* m_CacheFileName = nullptr;
  char* m_KeyListFileName = nullptr;
  u32 m_PlatformKind = 0;
  std::atomic<u32> m_Flags = 0;
  GRD_FileBuffer m_CacheBuffer;
  GRD_FileBuffer m_KeyListBuffer;
  GRD_VertexShader* m_DefaultVertex = nullptr;
  GRD_PixelShader* m_DefaultPixel = nullptr;
  // Set while the cache load rebuilds the key list: the first write deletes the old file.
  bool m_RebuildKeyList = false;
};

GRD_ShaderManager* GRD_GetShaderManager();

// CRC-32 of each define file's text without comments; 0 until a file was read.
u32 GRD_GetVertexDefineStamp();
u32 GRD_GetPixelDefineStamp();
// The define mask of "USE_COMPRESSED_POS" in the global tables, taken when the manager starts.
GRD_DefineMask GRD_GetCompressedPositionMask();

// Reads the entries of a define text (comments removed, zero-terminated) into the table:
// a name starting at a letter, then the first "0x" after it and its run of digits 0-9, one
// nibble each. A name that no "0x" follows is ignored.
void GRD_ParseDefineText(const char* text, GRD_GlobalDefineTable* table);
