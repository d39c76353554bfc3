/*
 * Turns a position within an entry into one within the pack by adding the entry's offset. The pack
 * reference is held from constructor to destructor. Read fetches the calling thread's handle on
 * each call and seeks it before reading, because other streams of the same pack on that thread
 * move it too.
 */
#include "engine/filesys/packhandlefile.h"

#include <algorithm>

#include "engine/filesys/packstreams.h"

namespace big {
PackRefInterface* ThePackRefs = nullptr;
}  // namespace big

PackHandleFile::PackHandleFile(u32 pack, u64 entryOffset, u32 size)
    : m_Pack(pack), m_Size(size), m_EntryOffset(entryOffset) {
  big::ThePackRefs->AddPackRef(m_Pack);
}

PackHandleFile::~PackHandleFile() { big::ThePackRefs->ReleasePackRef(m_Pack); }

bool PackHandleFile::SeekHandle(FileHandle handle, u64 position) {
  return handle != kInvalidFileHandle &&
         FileSeek(handle, static_cast<u32>(position >> 32), static_cast<u32>(position), FILE_SEEK_BEGIN) != ~0ull;
}

u32 PackHandleFile::Read(void* destination, u32 n) {
  FileHandle handle = big::ThePackRefs->GetPackHandle(m_Pack);
  if (!destination) {
    m_Position += n;
    SeekHandle(handle, m_EntryOffset + m_Position);
    return 0;
  }
  // A read stops at the entry's end: the bytes after it belong to the next file of the pack.
  n = m_Position < GetSize() ? std::min(n, GetSize() - m_Position) : 0;
  if (n == 0) return 0;
  u32 read = 0;
  // All or nothing: a short read counts as failed and m_Position stays, so a retry starts at the
  // same byte.
  if (!SeekHandle(handle, m_EntryOffset + m_Position) || !FileRead(handle, destination, n, &read) || read != n)
    return 0;
  m_Position += n;
  return n;
}

bool PackHandleFile::SkipBy(s32 delta) {
  // Unsigned addition handles negative steps as well: 100 and -30 give 70.
  m_Position += static_cast<u32>(delta);
  return true;
}

bool PackHandleFile::Seek(u32 position) {
  m_Position = position;
  return true;
}
