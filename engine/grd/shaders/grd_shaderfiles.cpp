/*
 * Moves shader keys and cache records between memory and disk, converting byte order by platform
 * kind at the edge so that callers see native values. On the way out, GRD_StageKey and
 * GRD_StoreKey turn a key into 16 bytes, a GRD_FileBuffer collects them, and the buffer is written
 * as a whole file or appended to an open one. On the way in, GRD_FileReader loads a block into
 * memory and hands out values bounded by its length word. GRD_KeyListFile must be opened before
 * keys are appended, because opening settles the byte order they are stored in. Cache folder paths
 * come from the global shader manager, and the functions that need them fail without one.
 */
#include "engine/grd/shaders/grd_shaderfiles.h"

#include <cstdio>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shadermanager.h"

namespace {

constexpr u32 kFilePathSize = 1024;

// FileSeek answers the position with its 32-bit halves exchanged, so they are swapped back:
// 0x0000001000000000 becomes 16. The file is left at its end, so callers seek before they read.
u64 FileSize(FileHandle file) {
  const u64 swapped = FileSeek(file, 0, 0, FILE_SEEK_END);
  if (swapped == ~0ull) return ~0ull;
  return (swapped << 32) | (swapped >> 32);
}

bool SeekTo(FileHandle file, u32 offset) { return FileSeek(file, 0, offset, FILE_SEEK_BEGIN) != ~0ull; }

// The file's bytes from its start into a new block; false when it is larger than `limit`
// or cannot be read.
bool ReadFrom(FileHandle file, u32 limit, u8** out, u32* size) {
  *out = nullptr;
  *size = 0;
  const u64 length = FileSize(file);
  if (length == ~0ull || length > limit || !SeekTo(file, 0)) return false;
  // The extra byte keeps the request above zero for an empty file, which then succeeds with size 0
  // and a block that the caller still has to free.
  u8* block = static_cast<u8*>(mem::AllocatorAlloc(u32(length) + 1, 64));
  if (!block) return false;
  u32 read = 0;
  if (length && !FileRead(file, block, u32(length), &read)) {
    mem::AllocatorFree(block);
    return false;
  }
  *out = block;
  *size = u32(length);
  return true;
}

// True implies that a shader manager exists, which lets callers use GRD_GetShaderManager()
// afterwards without another null test.
bool CachePath(char* out, const char* name) {
  const GRD_ShaderManager* manager = GRD_GetShaderManager();
  return manager && name && manager->CachePath(out, kFilePathSize, name);
}

// The number of effects the identifiers can name now (the cache's database).
u32 DatabaseEffectCount() {
  const GRD_EffectDatabase* database = GRD_GetEffectDatabase();
  return database ? database->count : 0;
}

}  // namespace

u16 GRD_FileU16(u16 value, u32 kind) { return GRD_IsBigEndianKind(kind) ? __builtin_bswap16(value) : value; }
u32 GRD_FileU32(u32 value, u32 kind) { return GRD_IsBigEndianKind(kind) ? __builtin_bswap32(value) : value; }

GRD_ShaderKey GRD_StageKey(const GRD_ShaderKey& key) {
  GRD_ShaderKey out = key;
  if (key.IsPixelStage()) {
    // The mask keeps bit 11, so the result is still a pixel key and normalising it again changes
    // nothing: 0x00012A05 becomes 0xA05.
    out.words[0] &= 0xFFF;
    out.words[1] = 0;
  } else {
    out.words[2] = out.words[3] = 0;
  }
  return out;
}

void GRD_StoreKey(const GRD_ShaderKey& key, u32 kind, u8 out[16]) {
  if (!GRD_IsBigEndianKind(kind)) {
    std::memcpy(out, key.words, 16);
    return;
  }
  // The higher word of each pair comes first in the file. Words 0x11223344 and 0x55667788 are
  // stored as 55 66 77 88 11 22 33 44, so swapping each word on its own would give the wrong
  // order.
  for (u32 half = 0; half < 2; ++half) {
    const u64 value = (u64(key.words[half * 2 + 1]) << 32) | key.words[half * 2];
    const u64 stored = __builtin_bswap64(value);
    std::memcpy(out + half * 8, &stored, 8);
  }
}

GRD_ShaderKey GRD_LoadKey(const u8 in[16], u32 kind) {
  GRD_ShaderKey key;
  if (!GRD_IsBigEndianKind(kind)) {
    std::memcpy(key.words, in, 16);
    return key;
  }
  // Exact inverse of GRD_StoreKey: after the swap the low half of each 64-bit value is the even
  // word and the high half the odd one.
  for (u32 half = 0; half < 2; ++half) {
    u64 stored;
    std::memcpy(&stored, in + half * 8, 8);
    const u64 value = __builtin_bswap64(stored);
    key.words[half * 2] = u32(value);
    key.words[half * 2 + 1] = u32(value >> 32);
  }
  return key;
}

bool GRD_JoinPath(char* out, u32 size, const char* folder, const char* name) {
  if (!out || !size || !name) return false;
  const int n = folder && folder[0] ? std::snprintf(out, size, "%s%c%s", folder, '/', name)
                                    : std::snprintf(out, size, "%s", name);
  // snprintf returns the length the whole path needs without its terminator, so a result equal to
  // size is already cut off: 1024 bytes hold at most 1023 characters. The cut path is emptied so
  // that it cannot name another file.
  if (n < 0 || u32(n) >= size) {
    out[0] = 0;
    return false;
  }
  return true;
}

// ---- write buffer ----

bool GRD_FileBuffer::Create(u32 capacity, bool noHeader) {
  Free();
  // Keeps capacity + 4 from wrapping to a tiny allocation; 0xFFFFFFFB is the largest capacity
  // accepted.
  if (capacity > 0xFFFFFFFFu - 4) return false;
  m_Base = static_cast<u8*>(mem::AllocatorAlloc(capacity + 4, 64));
  if (!m_Base) return false;
  m_Capacity = capacity;
  m_Used = 0;
  if (noHeader) {
    m_Start = m_Base;
  } else {
    std::memset(m_Base, 0, 4);
    // The gap between m_Base and m_Start is also the mark of a buffer with a length word, which
    // WriteFile tests.
    m_Start = m_Base + 4;
  }
  m_Cursor = m_Start;
  return true;
}

// The spill and its context stay set, so a buffer that is created again still spills to the same
// place.
void GRD_FileBuffer::Free() {
  if (m_Base) mem::AllocatorFree(m_Base);
  m_Base = m_Start = m_Cursor = nullptr;
  m_Capacity = m_Used = 0;
}

bool GRD_FileBuffer::Append(const void* bytes, u32 count) {
  if (!m_Base) return false;
  // Compared by subtraction because m_Used + count could wrap, while m_Used never exceeds
  // m_Capacity. With capacity 100 and 90 used, 20 more bytes spill the buffer and then land at its
  // start; 120 bytes go straight to the spill.
  if (count > m_Capacity - m_Used) {
    if (!m_Spill) return false;
    if (count > m_Capacity) {
      // Larger than the whole buffer: written behind the buffer's content at once.
      m_Spill(m_SpillContext, *this, bytes, count);
      // The spill returns nothing, so true here means the bytes were handed over.
      return true;
    }
    m_Spill(m_SpillContext, *this, nullptr, 0);
    // Tested again because the room depends on the spill having reset the buffer; without that the
    // copy would run past the block.
    if (count > m_Capacity - m_Used) return false;
  }
  if (count) std::memcpy(m_Cursor, bytes, count);
  m_Cursor += count;
  m_Used += count;
  return true;
}

bool GRD_FileBuffer::AppendBytesToFile(FileHandle file, u32 kind, bool updateLength, const void* bytes, u32 count) {
  if (file == kInvalidFileHandle) return false;
  if (FileSeek(file, 0, 0, FILE_SEEK_END) == ~0ull) return false;
  u32 written = 0;
  // The content goes in before the length word is touched, so a failed write leaves the word
  // announcing the earlier content.
  if (count && (!FileWrite(file, bytes, count, &written) || written != count)) return false;
  if (!updateLength) return true;
  u32 length = 0;
  u32 read = 0;
  if (!SeekTo(file, 0) || !FileRead(file, &length, 4, &read)) return false;
  // The sum has to be made in native order. For kind 3, stored bytes 00 00 01 00 mean 256; adding
  // 16 gives 272, stored as 00 00 01 10.
  length = GRD_FileU32(GRD_FileU32(length, kind) + count, kind);
  // Reading the word moved the file position past it, hence the second seek to the start.
  return SeekTo(file, 0) && FileWrite(file, &length, 4, &written) && written == 4;
}

bool GRD_FileBuffer::WriteFile(const char* folder, const char* name, u32 kind) {
  // Without a reserved length word, m_Start equals m_Base and the stamp below would overwrite the
  // first four content bytes.
  if (!m_Base || m_Start == m_Base) return false;
  char path[kFilePathSize];
  if (!GRD_JoinPath(path, kFilePathSize, folder, name)) return false;
  FileHandle file = FileCreateForWrite(path, false);
  if (file == kInvalidFileHandle && folder && folder[0]) {
    FileCreateDirectory(folder);
    file = FileCreateForWrite(path, false);
  }
  if (file == kInvalidFileHandle) return false;
  const u32 length = GRD_FileU32(m_Used, kind);
  // Stamped into the reserved bytes in front of the content, so one write covers both. The buffer
  // keeps its content afterwards; emptying it is left to the caller.
  std::memcpy(m_Base, &length, 4);
  u32 written = 0;
  const bool ok = FileWrite(file, m_Base, m_Used + 4, &written) && written == m_Used + 4;
  FileClose(file);
  return ok;
}

// ---- reader ----

bool GRD_FileReader::Take(u8* block, u32 size, u32 kind) {
  // Takes ownership of the block: it is freed here when too short for a length word, otherwise by
  // Close. Callers must not free it after this call, whatever the result.
  Close();
  if (size < 4) {
    if (block) mem::AllocatorFree(block);
    return false;
  }
  m_Base = block;
  m_Kind = kind;
  std::memcpy(&m_Length, block, 4);
  m_Length = GRD_FileU32(m_Length, kind);
  // The smaller of the announced and the present bytes. A length word of 100 in a 50-byte block
  // leaves 46 readable; a word of 10 leaves 10 and the rest is ignored. m_Length keeps the
  // announced value.
  m_Remaining = m_Length < size - 4 ? m_Length : size - 4;
  m_Cursor = block + 4;
  return true;
}

bool GRD_FileReader::Open(const char* folder, const char* name, u32 kind, u32 minimumSize) {
  Close();
  char path[kFilePathSize];
  if (!GRD_JoinPath(path, kFilePathSize, folder, name)) return false;
  FileHandle file = FileOpenForRead(path);
  if (file == kInvalidFileHandle) return false;
  bool ok = false;
  if (minimumSize == 0) {
    ok = Open(file, kind);
  } else {
    const u64 length = FileSize(file);
    // minimumSize counts the length word too: asking for 6 bytes gives at most 2 readable ones,
    // while GetLength still answers for the whole file.
    if (length != ~0ull && length >= minimumSize && SeekTo(file, 0)) {
      u8* block = static_cast<u8*>(mem::AllocatorAlloc(minimumSize, 64));
      u32 read = 0;
      if (block && FileRead(file, block, minimumSize, &read))
        ok = Take(block, minimumSize, kind);
      else if (block)
        mem::AllocatorFree(block);
    }
  }
  FileClose(file);
  return ok;
}

bool GRD_FileReader::Open(FileHandle file, u32 kind) {
  Close();
  u8* block = nullptr;
  u32 size = 0;
  // The handle stays open and remains the caller's to close.
  if (file == kInvalidFileHandle || !ReadFrom(file, kMaxFileSize, &block, &size)) return false;
  return Take(block, size, kind);
}

bool GRD_FileReader::OpenBytes(const void* bytes, u32 size, u32 kind) {
  Close();
  // The limit also keeps size + 1 from wrapping. Zero bytes pass here but are refused, and the
  // block freed, by Take.
  if (size > kMaxFileSize) return false;
  u8* block = static_cast<u8*>(mem::AllocatorAlloc(size + 1, 64));
  if (!block) return false;
  if (size) std::memcpy(block, bytes, size);
  return Take(block, size, kind);
}

void GRD_FileReader::Close() {
  if (m_Base) mem::AllocatorFree(m_Base);
  m_Base = nullptr;
  m_Cursor = nullptr;
  m_Length = m_Remaining = 0;
}

bool GRD_FileReader::Read(void* out, u32 count) {
  // All or nothing: a short read leaves the output, the cursor and the remaining count as they
  // were, and ReadU16, ReadU32 and ReadKey inherit this.
  if (count > m_Remaining) return false;
  if (count) std::memcpy(out, m_Cursor, count);
  m_Cursor += count;
  m_Remaining -= count;
  return true;
}

bool GRD_FileReader::Skip(u32 count) {
  if (count > m_Remaining) return false;
  m_Cursor += count;
  m_Remaining -= count;
  return true;
}

bool GRD_FileReader::ReadU16(u16* value) {
  if (!Read(value, 2)) return false;
  *value = GRD_FileU16(*value, m_Kind);
  return true;
}

bool GRD_FileReader::ReadU32(u32* value) {
  if (!Read(value, 4)) return false;
  *value = GRD_FileU32(*value, m_Kind);
  return true;
}

bool GRD_FileReader::ReadKey(GRD_ShaderKey* key) {
  u8 bytes[16];
  if (!Read(bytes, 16)) return false;
  *key = GRD_LoadKey(bytes, m_Kind);
  return true;
}

// ---- key-list file ----

GRD_KeyListFile::~GRD_KeyListFile() {
  // Close keeps the name because Reopen needs it, so it is released separately here.
  Close();
  if (m_Name) mem::AllocatorFree(m_Name);
}

void GRD_KeyListFile::BuildHeader(u8 out[kHeaderSize], u32 effectCount, u32 kind) {
  std::memset(out, 0, kHeaderSize);
  const u32 magic = GRD_FileU32(kMagic, kind);
  const u16 version = GRD_FileU16(kVersion, kind);
  std::memcpy(out, &magic, 4);
  std::memcpy(out + 4, &version, 2);
  // Only the low byte of the count is stored, so 300 effects are recorded as 44; Open narrows the
  // expected count in the same way before comparing.
  out[6] = u8(effectCount);
  out[7] = u8(kind);
}

bool GRD_KeyListFile::ReadHeader(const u8* bytes, u32 size, u8* effectCount, u8* kind) {
  if (size < kHeaderSize) return false;
  u32 magic;
  u16 version;
  std::memcpy(&magic, bytes, 4);
  std::memcpy(&version, bytes + 4, 2);
  // The kind is a single byte and reads the same in either order, so it is taken first to decide
  // how the magic and version are swapped.
  const u32 fileKind = bytes[7];
  if (GRD_FileU32(magic, fileKind) != kMagic || GRD_FileU16(version, fileKind) != kVersion) return false;
  if (effectCount) *effectCount = bytes[6];
  if (kind) *kind = bytes[7];
  return true;
}

bool GRD_KeyListFile::Path(char* out, u32 size) const {
  if (!m_Name) return false;
  if (!(m_Flags & kInCacheFolder)) return GRD_JoinPath(out, size, nullptr, m_Name);
  const GRD_ShaderManager* manager = GRD_GetShaderManager();
  return manager && manager->CachePath(out, size, m_Name);
}

void GRD_KeyListFile::Close() {
  if (m_File != kInvalidFileHandle) FileClose(m_File);
  m_File = kInvalidFileHandle;
}

// A file of keys without a header, written before the header existed: when its first key
// names an effect and technique the cache holds, it is written again behind a header for the
// highest effect of its keys.
bool GRD_KeyListFile::ConvertLegacy(const char* path, u32 expectedCount) {
  u8* block = nullptr;
  u32 size = 0;
  if (!ReadFrom(m_File, GRD_FileReader::kMaxFileSize, &block, &size)) return false;
  bool converted = false;
  // Only a non-empty file of whole 16-byte keys can be such a list.
  if (size >= 16 && size % 16 == 0) {
    const GRD_ShaderKey first = GRD_LoadKey(block, m_Kind);
    const GRD_ShaderManager* manager = GRD_GetShaderManager();
    const GRD_ShaderCache* cache = manager ? manager->GetCache() : nullptr;
    const u32 effect = first.GetEffect();
    // The effect index is tested first, so the cache is asked only about an effect below the
    // expected count.
    if (effect < expectedCount && cache && first.GetTechnique() < cache->GetTechniqueCount(effect)) {
      u32 highest = 0;
      for (u32 at = 0; at < size; at += 16) {
        const u32 index = GRD_LoadKey(block + at, m_Kind).GetEffect();
        if (index > highest) highest = index;
      }
      u8 header[kHeaderSize];
      // The count is one more than the highest index: keys up to effect 6 give 7. Open then
      // compares it with the expected count like that of any other header.
      BuildHeader(header, highest + 1, m_Kind);
      // The keys are all in the block by now, so the handle can be closed and the file created
      // anew. m_File stays closed, and Open opens the path again.
      Close();
      FileHandle file = FileCreateForWrite(path, false);
      u32 written = 0;
      converted = file != kInvalidFileHandle && FileWrite(file, header, kHeaderSize, &written) &&
                  FileWrite(file, block, size, &written) && written == size;
      if (file != kInvalidFileHandle) FileClose(file);
    }
  }
  mem::AllocatorFree(block);
  return converted;
}

void GRD_KeyListFile::Configure(const char* name, bool create, bool inCacheFolder, u32 effectCount, u32 kind) {
  Close();
  // Reopen passes m_Name itself; freeing it first would leave nothing to copy from, so the same
  // pointer means the name is kept.
  if (name != m_Name) {
    if (m_Name) mem::AllocatorFree(m_Name);
    m_Name = nullptr;
    if (name) {
      const u32 length = u32(std::strlen(name));
      m_Name = static_cast<char*>(mem::AllocatorAlloc(length + 1, 1));
      if (m_Name) std::memcpy(m_Name, name, length + 1);
    }
  }
  m_Flags = u8((create ? kCreate : 0) | (inCacheFolder ? kInCacheFolder : 0));
  // m_Kind may change to the kind found in the file or to 7, while m_RequestedKind keeps what was
  // asked for so that Reopen asks for it again.
  m_Kind = m_RequestedKind = kind;
  m_HeaderValid = 0;
  m_EffectCount = u8(effectCount);
}

s32 GRD_KeyListFile::Open(const char* name, bool create, bool inCacheFolder, u32 effectCount, u32 kind,
                          bool deleteFirst) {
  Configure(name, create, inCacheFolder, effectCount, kind);
  const u32 expected = effectCount ? effectCount : DatabaseEffectCount();
  m_EffectCount = u8(expected);

  char path[kFilePathSize];
  if (!Path(path, kFilePathSize)) {
    m_Kind = 7;
    m_EffectCount = 0;
    return 0;
  }
  // Normally two rounds are enough. A file written for 12 effects when 14 are expected is closed
  // in the first; the second deletes it, creates one with a header for 14 and returns. The bound
  // ends the loop if the old file keeps coming back.
  for (u32 attempt = 0; attempt < 3; ++attempt) {
    if (deleteFirst) FileDelete(path);
    m_File = FileOpenReadWrite(path, false);
    bool fresh = false;
    if (m_File == kInvalidFileHandle && create) {
      const GRD_ShaderManager* manager = GRD_GetShaderManager();
      if (inCacheFolder && manager) FileCreateDirectory(manager->GetCacheFolder());
      m_File = FileCreateForWrite(path, false);
      if (m_File != kInvalidFileHandle) {
        u8 header[kHeaderSize];
        BuildHeader(header, expected, kind);
        u32 written = 0;
        FileWrite(m_File, header, kHeaderSize, &written);
        fresh = true;
      }
    }
    if (m_File == kInvalidFileHandle) {
      m_Kind = 7;
      m_EffectCount = 0;
      return 0;
    }
    // A new file has the requested kind, already set by Configure, so its header need not be read
    // back.
    if (fresh) {
      m_HeaderValid = 1;
      m_EffectCount = u8(expected);
      return 1;
    }

    u8 header[kHeaderSize];
    u32 read = 0;
    u8 count = 0, fileKind = 0;
    bool valid = SeekTo(m_File, 0) && FileRead(m_File, header, kHeaderSize, &read) &&
                 ReadHeader(header, kHeaderSize, &count, &fileKind);
    // Tried only in the first round, since later rounds begin by deleting the file.
    if (!valid && attempt == 0 && ConvertLegacy(path, expected)) {
      // Converted: read the new header.
      Close();
      m_File = FileOpenReadWrite(path, false);
      valid = m_File != kInvalidFileHandle && FileRead(m_File, header, kHeaderSize, &read) &&
              ReadHeader(header, kHeaderSize, &count, &fileKind);
    }
    if (valid && count == u8(expected)) {
      m_HeaderValid = 1;
      m_EffectCount = count;
      // An existing file keeps its own byte order even when another kind was requested; AppendKey
      // follows m_Kind, so new keys match the old ones.
      m_Kind = fileKind;
      return 1;
    }
    // No usable header, or written for another set of effects: started again.
    Close();
    // An unusable file is replaced even if the caller did not ask for creation, and the flag is
    // stored so that a later Reopen may create it as well.
    deleteFirst = true;
    create = true;
    m_Flags |= kCreate;
  }
  m_Kind = 7;
  m_EffectCount = 0;
  return 0;
}

s32 GRD_KeyListFile::Reopen(bool deleteFirst) {
  // With the file already open, deleteFirst has no effect.
  if (IsOpen()) return 1;
  return Open(m_Name, (m_Flags & kCreate) != 0, (m_Flags & kInCacheFolder) != 0, m_EffectCount, m_RequestedKind,
              deleteFirst);
}

bool GRD_KeyListFile::AppendKey(GRD_FileBuffer& buffer, const GRD_ShaderKey& key) const {
  u8 bytes[16];
  // Normalising first makes keys that differ only in fields their stage ignores produce the same
  // 16 bytes. The key goes into the buffer only; writing that to the file is a separate step.
  GRD_StoreKey(GRD_StageKey(key), m_Kind, bytes);
  return buffer.Append(bytes, 16);
}

// ---- cache file helpers ----

FileHandle GRD_OpenCacheFile(const char* name, bool create) {
  char path[kFilePathSize];
  if (!CachePath(path, name)) return kInvalidFileHandle;
  FileHandle file = FileOpenReadWrite(path, false);
  if (file != kInvalidFileHandle || !create) return file;
  const GRD_ShaderManager* manager = GRD_GetShaderManager();
  GRD_FileBuffer fresh;
  const u16 version = GRD_FileU16(GRD_ShaderCache::kVersion, manager->GetPlatformKind());
  // Two of the 16 bytes are used, so the new file is 6 bytes long: the length word 2, then the
  // version in the platform's byte order.
  if (!fresh.Create(16, false) || !fresh.Append(&version, 2) ||
      !fresh.WriteFile(manager->GetCacheFolder(), name, manager->GetPlatformKind()))
    return kInvalidFileHandle;
  // WriteFile closes its own handle, so the finished file is opened again for reading and writing.
  return FileOpenReadWrite(path, false);
}

bool GRD_RestampKeyList(const char* name, u32 count) {
  char path[kFilePathSize];
  if (!CachePath(path, name)) return false;
  FileHandle file = FileOpenForRead(path);
  if (file == kInvalidFileHandle) return false;
  u8* block = nullptr;
  u32 size = 0;
  const bool read = ReadFrom(file, GRD_FileReader::kMaxFileSize, &block, &size);
  FileClose(file);
  if (!read) return false;
  // A header already at the start is replaced: it is not a key.
  const u32 skip = GRD_KeyListFile::ReadHeader(block, size, nullptr, nullptr) ? GRD_KeyListFile::kHeaderSize : 0;
  u8 header[GRD_KeyListFile::kHeaderSize];
  // The header takes the current platform's kind while the keys are copied byte for byte, so they
  // must already be in that byte order.
  GRD_KeyListFile::BuildHeader(header, count, GRD_GetShaderManager()->GetPlatformKind());
  file = FileCreateForWrite(path, false);
  u32 written = 0;
  // size - skip cannot wrap, because a header is recognised only in at least 16 bytes.
  const bool ok = file != kInvalidFileHandle && FileWrite(file, header, sizeof header, &written) &&
                  FileWrite(file, block + skip, size - skip, &written) && written == size - skip;
  if (file != kInvalidFileHandle) FileClose(file);
  mem::AllocatorFree(block);
  return ok;
}
