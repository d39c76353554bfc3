/*
 * Reads pack files either from a memory block or through a compressed device. PackMemoryFile
 * applies the run-time-data mode in its own ReadEx, SkipBy and Seek, while PackStreamFile meets it
 * only through ReadOfKind, which its base class calls.
 */
#include "engine/filesys/packstreams.h"

#include "engine/base/big/interface.h"
#include "engine/filesys/devices/filesysdevice.h"

namespace big {

// Asks the service on each call, so a change of mode also reaches streams already open.
bool IsRunTimeDataMode() {
  Interface* service = GetInterface();
  return service && service->IsRunTimeData();
}

// Kind 1 gets no special treatment here and reads like data, unlike in PackMemoryFile::ReadEx,
// which answers 0 for it in the run-time-data mode.
u32 ReadOfKind(DataStream& stream, void* destination, u32 n, u32 kind) {
  if (kind == kReadOmittedSkip) {
    if (IsRunTimeDataMode()) return n;
    return stream.Read(nullptr, n);
  }
  return stream.Read(destination, n);
}

}  // namespace big

// ---- PackMemoryFile ----

u32 PackMemoryFile::Read(void* destination, u32 n) {
  if (destination) return MemoryStream::Read(destination, n);
  const u32 left = GetSize() - Tell();
  const u32 count = n < left ? n : left;
  // Calls the base Seek by name, since this class's own Seek does not move in the run-time-data
  // mode.
  MemoryStream::Seek(Tell() + count);
  return count;
}

u32 PackMemoryFile::ReadEx(void* destination, u32 n, u32 kind) {
  if (big::IsRunTimeDataMode()) {
    if (kind == big::kReadOmitted || kind == big::kReadOmittedSkip || !destination) return 0;
    return Read(destination, n);
  }
  if (!destination) {
    // Skips n like SkipBy; a count past the end leaves the position where it was.
    if (n <= 0x7FFFFFFFu) MemoryStream::SkipBy(static_cast<s32>(n));
    return n;
  }
  return Read(destination, n);
}

bool PackMemoryFile::SkipBy(s32 delta) { return big::IsRunTimeDataMode() || MemoryStream::SkipBy(delta); }

bool PackMemoryFile::Seek(u32 position) { return big::IsRunTimeDataMode() || MemoryStream::Seek(position); }

// ---- PackStreamFile ----

PackStreamFile::PackStreamFile(CompressedBigFile* device, u32 key) : m_Device(device) {
  // This reference keeps the device alive for the later calls, until the destructor releases it.
  m_Device->AddRef();
  m_Entry = m_Device->FileOfKey(key);
  const u64 size = m_Device->FileSize(m_Entry);
  m_Size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

PackStreamFile::~PackStreamFile() { m_Device->Release(); }

u32 PackStreamFile::Read(void* destination, u32 n) {
  if (!destination) {
    m_Position += n;
    return 0;
  }
  // The position is not checked against m_Size; the count the device returns decides how far it
  // moves.
  const u64 count = m_Device->Read(m_Entry, m_Position, destination, n);
  m_Position += static_cast<u32>(count);
  return static_cast<u32>(count);
}

bool PackStreamFile::SkipBy(s32 delta) {
  m_Position += static_cast<u32>(delta);
  return true;
}

bool PackStreamFile::Seek(u32 position) {
  m_Position = position;
  return true;
}

u32 PackStreamFile::GetSize() {
  // Asks the device afresh, while IsEof compares with the size taken at construction.
  const u64 size = m_Device->FileSize(m_Entry);
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}
