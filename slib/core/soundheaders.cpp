/*
 * Serves sound header lookups by key from one in-memory copy of a file. The first Find runs Load,
 * which reads the file, then Index, which checks the records and maps nonzero keys to slots in an
 * entry table. Entries point into the buffer instead of copying from it, so Release drops buffer,
 * table and map together. The free functions at the end manage one shared instance, and lookups
 * fail until CreateSoundHeaders has made it.
 */
#include "slib/core/soundheaders.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/file/fileutil.h"
#include "engine/base/memory/allocator.h"
#include "keel/core/debugoutput.h"
#include "slib/core/host.h"

namespace SLib {

namespace {

SoundHeaders* s_Headers = nullptr;

u32 LoadU32(const u8* p) {
  u32 value;
  std::memcpy(&value, p, sizeof(value));
  return value;  // the file is little-endian, as the host
}

}  // namespace

SoundHeaders::SoundHeaders() { m_Map.Init(); }

SoundHeaders::~SoundHeaders() { Release(); }

void SoundHeaders::Release() {
  mem::AllocatorFree(m_Entries);
  m_Entries = nullptr;
  m_Count = 0;
  mem::AllocatorFree(m_Buffer);
  m_Buffer = nullptr;
  m_BufferSize = 0;
  m_Map.Free();
}

bool SoundHeaders::Find(u32 key, const u8** data, u32* size) {
  if (m_LoadOnFirstUse.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(m_LoadMutex);
    // Tested again under the mutex: a thread that waited here finds the flag cleared and skips a
    // second load.
    if (m_LoadOnFirstUse.load(std::memory_order_relaxed)) {
      Load();
      // Stored only after Load returns, so a thread that reads 0 without the lock also sees the
      // finished map and entries.
      m_LoadOnFirstUse.store(0, std::memory_order_release);
    }
  }
  const s32 slot = m_Map.FindIndex(key);
  if (slot < 0) return false;
  const Entry& entry = m_Entries[m_Map.At(static_cast<u32>(slot)).value];
  if (!entry.data || !entry.size) return false;
  *data = entry.data;
  *size = entry.size;
  return true;
}

void SoundHeaders::Load() {
  const Host& host = GetHost();
  const char* folder = host.dataFolder ? host.dataFolder() : "Data";
  char path[kPathSize];
  std::snprintf(path, sizeof(path), "%s\\%s", folder ? folder : "", kFileName);
  // Separators become '/' where the path meets the system.
  for (char* c = path; *c; ++c)
    if (*c == '\\') *c = '/';
  FileHandle file = FileOpenForRead(path);
  if (file == kInvalidFileHandle) return;
  const u64 swapped = FileSeek(file, 0, 0, FILE_SEEK_END);
  // FileSeek returns the position with its 32-bit halves exchanged: 0x0000100000000000 becomes
  // 0x1000, a 4096-byte file.
  const u64 length = (swapped << 32) | (swapped >> 32);
  // The upper bound keeps the casts to u32 lossless, and the seek back makes the read start at the
  // first byte.
  const bool sized = swapped != ~0ull && length < 0xFFFFFFFFull && FileSeek(file, 0, 0, FILE_SEEK_BEGIN) != ~0ull;
  if (sized && length) {
    m_Buffer = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(length), 16));
    if (m_Buffer) {
      m_BufferSize = static_cast<u32>(length);
      const bool read = FileRead(file, m_Buffer, m_BufferSize, nullptr);
      if (!read || !Index()) {
        if (read)
          Keel::DebugPrintDefault("[Sound] %s refused: its records run past its %u bytes\n", path, m_BufferSize);
        else
          Keel::DebugPrintDefault("[Sound] %s could not be read\n", path);
        Release();
        // Release freed the map, yet later Find calls still search it, so it is set up again,
        // empty.
        m_Map.Init();
      }
    }
  }
  FileClose(file);
}

bool SoundHeaders::Index() {
  if (m_BufferSize < 4) return false;
  const u32 count = LoadU32(m_Buffer);
  // Each record takes at least its 8 bytes of key and size.
  if (count > (m_BufferSize - 4) / 8) return false;
  if (count) {
    // The table's size in 64 bits: a count the file can hold may still need more than 4 GiB.
    const u64 bytes = static_cast<u64>(count) * sizeof(Entry);
    if (bytes > 0xFFFFFFFFull) return false;
    m_Entries = static_cast<Entry*>(mem::AllocatorAlloc(static_cast<u32>(bytes), 8));
    if (!m_Entries) return false;
    std::memset(m_Entries, 0, static_cast<size_t>(bytes));
  }
  m_Count = count;
  u32 offset = 4;
  for (u32 i = 0; i < count; ++i) {
    if (m_BufferSize - offset < 8) return false;
    const u32 key = LoadU32(m_Buffer + offset);
    const u32 size = LoadU32(m_Buffer + offset + 4);
    offset += 8;
    // Offset never passes m_BufferSize, so the subtraction cannot wrap, whereas offset + size
    // could for a huge size.
    if (m_BufferSize - offset < size) return false;
    m_Entries[i] = {m_Buffer + offset, size};
    offset += size;
    // The invalid key (0, the map's empty marker) is never asked for and is not indexed.
    if (key) m_Map.Insert(key, i);
  }
  return true;
}

void CreateSoundHeaders() {
  if (!s_Headers) s_Headers = new (std::nothrow) SoundHeaders();
}

SoundHeaders* GetSoundHeaders() { return s_Headers; }

bool FindSoundHeader(u32 key, const u8** data, u32* size) { return s_Headers && s_Headers->Find(key, data, size); }

void FreeSoundHeaders() {
  delete s_Headers;
  s_Headers = nullptr;
}

}  // namespace SLib
