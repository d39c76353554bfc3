/*
 * Serves reads of a registry key in two ways: from a memory block that grows as reads reach
 * further, or straight through a registry handle. Both constructors first ask the preloader for
 * the key. MappedFile keeps its own position, calls LoadTo when a read passes the loaded bytes,
 * then copies what is there. MappedStreamFile keeps no position and leaves it to the registry
 * handle.
 */
#include "engine/filesys/mappedfiles.h"

#include <algorithm>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/filesys/datafolder.h"
#include "engine/filesys/openfileregistry.h"

// No handle is opened here; LoadTo does that at the first read that needs it. A known key asked
// for with an access other than 3, or of 4 GiB and more, stays kNotOpen, so Read, SkipBy and Seek
// refuse.
MappedFile::MappedFile(u32 key, OpenFileRegistry* registry, u32 access) : m_Registry(registry), m_Key(key) {
  u32 size = 0;
  if (void* preloaded = big::TakePreloadedFile(key, &size)) {
    m_Data = static_cast<u8*>(preloaded);
    m_Loaded = m_Size = size;
    m_Mode = kOpen;
  } else if (!registry->Exists(key)) {
    m_Mode = kUnknownKey;
  } else if (access == 3) {
    const u64 bytes = registry->GetSize(key);
    // Streams count in 32 bits: a larger file does not open.
    if (bytes <= 0xFFFFFFFFull) {
      m_Size = static_cast<u32>(bytes);
      m_Mode = kOpen;
    }
  }
}

MappedFile::~MappedFile() {
  if (m_Data) mem::AllocatorFree(m_Data);
  if (m_Handle) m_Registry->CloseHandle(m_Handle);
}

bool MappedFile::LoadTo(u32 end) {
  if (!m_Handle && !m_Registry->OpenHandle(m_Key, &m_Handle, OpenFileRegistry::kAccessRead, OpenFileRegistry::kShareRead)) {
    m_Handle = 0;
    return false;
  }
  // Rounds in 64 bits so an end near 4 GiB does not wrap. An end of 70000 rounds to 131072; in a
  // file of 100000 bytes the target is then 100000.
  const u64 rounded = (static_cast<u64>(end) + kLoadStep - 1) / kLoadStep * kLoadStep;
  const u32 target = static_cast<u32>(std::min<u64>(rounded, m_Size));
  if (target <= m_Loaded) return false;
  auto* grown = static_cast<u8*>(mem::AllocatorAlloc(target, 16));
  if (!grown) return false;
  if (m_Data) {
    std::memcpy(grown, m_Data, m_Loaded);
    mem::AllocatorFree(m_Data);
  }
  m_Data = grown;
  // The handle stands where the loaded bytes end.
  m_Registry->Seek(m_Handle, static_cast<s32>(std::min<u32>(m_Loaded, 0x7FFFFFFFu)), 0);
  const u64 got = m_Registry->Read(m_Handle, m_Data + m_Loaded, target - m_Loaded);
  // Counts only the bytes that arrived, so after a short read the next load continues from there.
  m_Loaded += static_cast<u32>(got);
  return got != 0;
}

u32 MappedFile::Read(void* destination, u32 n) {
  if (m_Mode != kOpen || m_Position >= m_Size) return 0;
  u32 count = std::min(n, m_Size - m_Position);
  if (m_Position + count > m_Loaded) LoadTo(m_Position + count);
  // After a failed or short load only loaded bytes are handed out; a position at or past them
  // gives 0.
  count = m_Position < m_Loaded ? std::min(count, m_Loaded - m_Position) : 0;
  if (destination && count) std::memcpy(destination, m_Data + m_Position, count);
  m_Position += count;
  return count;
}

bool MappedFile::SkipBy(s32 delta) {
  if (m_Mode != kOpen) return false;
  // The 64-bit sum shows a step before the start as negative instead of wrapping to a large
  // position.
  const s64 target = static_cast<s64>(m_Position) + delta;
  if (target < 0 || target > 0xFFFFFFFFll) return false;
  m_Position = static_cast<u32>(target);
  return true;
}

bool MappedFile::Seek(u32 position) {
  if (m_Mode != kOpen) return false;
  m_Position = position;
  return true;
}

MappedStreamFile::MappedStreamFile(u32 key, OpenFileRegistry* registry) : m_Registry(registry) {
  u32 size = 0;
  // This stream reads on demand: a preloaded copy is taken out of the preloader and freed at once.
  if (void* preloaded = big::TakePreloadedFile(key, &size)) mem::AllocatorFree(preloaded);
  if (!registry->OpenHandle(key, &m_Handle, OpenFileRegistry::kAccessRead, OpenFileRegistry::kShareRead)) {
    m_Handle = 0;
    return;
  }
  const u64 bytes = registry->GetSize(key);
  // A size of exactly 0xFFFFFFFF is refused too, since m_Size uses that value to mark a closed
  // stream.
  if (bytes >= kNotOpen) {
    registry->CloseHandle(m_Handle);
    m_Handle = 0;
    return;
  }
  m_Size = static_cast<u32>(bytes);
}

MappedStreamFile::~MappedStreamFile() {
  if (IsOpen()) m_Registry->CloseHandle(m_Handle);
}

u32 MappedStreamFile::Read(void* destination, u32 n) {
  if (!IsOpen()) return 0;
  if (!destination) {
    m_Registry->Seek(m_Handle, static_cast<s32>(std::min<u32>(n, 0x7FFFFFFFu)), 1);
    return 0;
  }
  return static_cast<u32>(m_Registry->Read(m_Handle, destination, n));
}

// A step before the start answers false but leaves the position at 0, as the registry stores it;
// MappedFile::SkipBy keeps its old position.
bool MappedStreamFile::SkipBy(s32 delta) { return IsOpen() && m_Registry->Seek(m_Handle, delta, 1); }

bool MappedStreamFile::Seek(u32 position) {
  // The registry takes a signed 32-bit offset, so a position from 0x80000000 on would arrive
  // negative.
  return IsOpen() && position <= 0x7FFFFFFFu && m_Registry->Seek(m_Handle, static_cast<s32>(position), 0);
}

u32 MappedStreamFile::Tell() { return IsOpen() ? static_cast<u32>(m_Registry->GetPosition(m_Handle)) : 0; }
