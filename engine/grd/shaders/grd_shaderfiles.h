// The shader system's files in the cache folder: the write buffer they are built in, the
// bounded reader they are read with, and the key-list file that records the key of every
// permutation the cache holds or was asked for. Platform kinds 2 to 4 store every
// multi-byte value big-endian, the others little-endian. Everything read from these files
// is checked against the bytes that remain.
// Threads: the thread that drives the device.
#pragma once

#include "engine/base/file/fileutil.h"
#include "engine/grd/grd_shaderkey.h"
#include "keel/core/types.h"

inline bool GRD_IsBigEndianKind(u32 kind) { return kind >= 2 && kind <= 4; }
// A value as the file of that kind stores it (and back: the swap is its own inverse).
u16 GRD_FileU16(u16 value, u32 kind);
u32 GRD_FileU32(u32 value, u32 kind);

// The key as its stage stores it: a pixel key (bit 11 set) keeps word 0 bits 0-11 and words 2
// and 3; a vertex key keeps words 0 and 1.
GRD_ShaderKey GRD_StageKey(const GRD_ShaderKey& key);
// 16 key bytes as a file of that kind holds them: a big-endian file stores (word 1 : word 0)
// and (word 3 : word 2) as two big-endian 64-bit values.
void GRD_StoreKey(const GRD_ShaderKey& key, u32 kind, u8 out[16]);
GRD_ShaderKey GRD_LoadKey(const u8 in[16], u32 kind);

// "folder/name" (the name alone when the folder is null or empty) into out; false when it
// does not fit.
bool GRD_JoinPath(char* out, u32 size, const char* folder, const char* name);

// A write buffer of fixed capacity, optionally behind a 4-byte length word. Appends never
// write past it: without a spill they fail when the bytes do not fit; with one, the buffer
// is handed to the spill first (which writes it to its file and resets it), and bytes larger
// than the whole buffer are handed to the spill with it.
class GRD_FileBuffer {
 public:
  // Writes the buffer's content, then `count` more bytes (may be 0), and resets the buffer.
  using Spill = void (*)(void* context, GRD_FileBuffer& buffer, const void* bytes, u32 count);

  GRD_FileBuffer() = default;
  ~GRD_FileBuffer() { Free(); }
  GRD_FileBuffer(const GRD_FileBuffer&) = delete;
  GRD_FileBuffer& operator=(const GRD_FileBuffer&) = delete;

  // A block of capacity + 4 bytes, 64-byte aligned; with a length word (0) unless noHeader.
  bool Create(u32 capacity, bool noHeader);
  void Free();
  void SetSpill(Spill spill, void* context) {
    m_Spill = spill;
    m_SpillContext = context;
  }

  bool Append(const void* bytes, u32 count);
  // Seeks to the end of the file and writes the used bytes; with updateLength the file's first
  // word gains the used count. False when a write fails.
  bool AppendToFile(FileHandle file, u32 kind, bool updateLength) const {
    return AppendBytesToFile(file, kind, updateLength, m_Start, m_Used);
  }
  static bool AppendBytesToFile(FileHandle file, u32 kind, bool updateLength, const void* bytes, u32 count);
  // Writes the length word (the used count) and the content to "folder/name", creating the
  // folder when the file cannot be created at first. Only for buffers with a length word.
  bool WriteFile(const char* folder, const char* name, u32 kind);
  void Reset() {
    m_Used = 0;
    m_Cursor = m_Start;
  }

  u32 GetUsed() const { return m_Used; }
  u32 GetCapacity() const { return m_Capacity; }
  const u8* GetData() const { return m_Start; }
  bool IsEmpty() const { return m_Used == 0; }

 private:
  u32 m_Capacity = 0;
  u32 m_Used = 0;
  u8* m_Base = nullptr;
  u8* m_Start = nullptr;
  u8* m_Cursor = nullptr;
  Spill m_Spill = nullptr;
  void* m_SpillContext = nullptr;
};

// A whole file (or its first bytes) in memory behind its length word. The readable bytes are
// those the length word announces, cut to what the file holds.
class GRD_FileReader {
 public:
  // Files larger than this are refused.
  static constexpr u32 kMaxFileSize = 128u << 20;

  GRD_FileReader() = default;
  ~GRD_FileReader() { Close(); }
  GRD_FileReader(const GRD_FileReader&) = delete;
  GRD_FileReader& operator=(const GRD_FileReader&) = delete;

  // Reads minimumSize bytes of "folder/name" (the whole file when 0); false when the file is
  // missing or smaller than that.
  bool Open(const char* folder, const char* name, u32 kind, u32 minimumSize);
  // The whole file from the start of an open handle.
  bool Open(FileHandle file, u32 kind);
  // Reads from memory (tests and fuzzing): the bytes are copied.
  bool OpenBytes(const void* bytes, u32 size, u32 kind);
  void Close();

  bool Read(void* out, u32 count);
  bool ReadU16(u16* value);
  bool ReadU32(u32* value);
  bool ReadKey(GRD_ShaderKey* key);
  // Moves count bytes on; false (cursor unchanged) when fewer remain.
  bool Skip(u32 count);

  u32 GetLength() const { return m_Length; }      // the length word
  u32 GetRemaining() const { return m_Remaining; }  // readable bytes not read yet
  u32 GetKind() const { return m_Kind; }

 private:
  bool Take(u8* block, u32 size, u32 kind);

  u32 m_Length = 0;
  u32 m_Remaining = 0;
  u8* m_Base = nullptr;
  const u8* m_Cursor = nullptr;
  u32 m_Kind = 0;
};

// The key-list file: a 16-byte header (magic, version 1, the effect count it was written for,
// the platform kind) and then 16-byte keys.
class GRD_KeyListFile {
 public:
  static constexpr u32 kMagic = 0x00004C4B;
  static constexpr u16 kVersion = 1;
  static constexpr u32 kHeaderSize = 16;
  enum : u8 { kCreate = 1, kInCacheFolder = 2 };

  GRD_KeyListFile() = default;
  ~GRD_KeyListFile();
  GRD_KeyListFile(const GRD_KeyListFile&) = delete;
  GRD_KeyListFile& operator=(const GRD_KeyListFile&) = delete;

  // Opens (creating when asked) the file; a file without a valid header, or written for
  // another effect count, is deleted and started again. Effect count 0 means the database's.
  // 1 when open; 0 (kind 7, count 0) when no file could be had.
  s32 Open(const char* name, bool create, bool inCacheFolder, u32 effectCount, u32 kind, bool deleteFirst);
  // Stores the settings Reopen uses, opening nothing.
  void Configure(const char* name, bool create, bool inCacheFolder, u32 effectCount, u32 kind);
  // Opens again with the stored settings when closed.
  s32 Reopen(bool deleteFirst);
  // Appends the key, normalised to its stage, in this file's byte order.
  bool AppendKey(GRD_FileBuffer& buffer, const GRD_ShaderKey& key) const;
  void Close();

  bool IsOpen() const { return m_File != kInvalidFileHandle; }
  FileHandle GetHandle() const { return m_File; }
  u32 GetKind() const { return m_Kind; }
  u8 GetEffectCount() const { return m_EffectCount; }
  bool IsHeaderValid() const { return m_HeaderValid != 0; }
  const char* GetName() const { return m_Name; }

  // The 16 header bytes for a file of that kind and effect count.
  static void BuildHeader(u8 out[kHeaderSize], u32 effectCount, u32 kind);
  // True when the bytes start with a header of version 1; its count and kind are answered.
  static bool ReadHeader(const u8* bytes, u32 size, u8* effectCount, u8* kind);

 private:
  bool Path(char* out, u32 size) const;
  bool ConvertLegacy(const char* path, u32 expectedCount);

  char* m_Name = nullptr;
  FileHandle m_File = kInvalidFileHandle;
  u32 m_Kind = 0;
  u32 m_RequestedKind = 0;
  u8 m_EffectCount = 0;
  u8 m_HeaderValid = 0;
  u8 m_Flags = 0;
};

// Opens "name" in the cache folder for reading and writing; when it is missing and create is
// set, first writes a cache file holding only the length word 2 and the version.
FileHandle GRD_OpenCacheFile(const char* name, bool create);
// Writes the key-list file "name" of the cache folder again behind a fresh header for
// `count` effects; a valid header already at its start is replaced, not kept as a key.
bool GRD_RestampKeyList(const char* name, u32 count);
