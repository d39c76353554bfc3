/*
 * Loads a data file's fixed header and its trailing reference table, then judges whether the file
 * suits an expected resource type. Read records where the header starts, because ReadRefTable
 * works out the table's place from that position and the payload size. A reader told to skip the
 * table can call ReadRefTable later, after Read has succeeded.
 */
#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/memory/globalservices.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

void DataFileHeader::Init(bool skipRefTable) {
  m_Tag = 0xFFFFFFFFu;
  m_Version = 0;
  m_PayloadSize = 0;
  m_Word3 = 0;
  m_Position = 0;
  m_Word0 = 0;
  m_Refs.Free();
  m_RefCount = 0;
  m_Short0 = 0;
  m_SkipRefTable = skipRefTable;
  m_TableReady = false;
}

u32 DataFileHeader::Read(StreamReader& reader) {
  DataStream* stream = reader.Stream();
  if (reader.Scope()) reader.Scope()->Begin(1);
  m_Position = stream->Tell();

  u8 raw[kSize];
  u32 result = 0;
  if (stream->Read(raw, kSize) < kSize) {
    // A short read clears the tag to 0, not to the -1 of Init; with payload and count both 0,
    // Check then answers kEmpty.
    m_Tag = m_Version = m_PayloadSize = m_Word3 = m_Position = m_Word0 = m_RefCount = 0;
    m_Short0 = 0;
    m_TableReady = false;
  } else {
    // The header is little-endian whatever the file's byte order.
    MemoryStream bytes(raw, kSize);
    StreamReader header(&bytes, false);
    u32 word[7];
    for (u32& w : word) header.ReadU32(&w);
    u16 shorts[2];
    bytes.Read(shorts, sizeof(shorts));

    m_Word0 = word[0];
    m_PayloadSize = word[1];
    // Division drops a partial entry: a table size of 30 bytes counts as 2 entries.
    m_RefCount = word[2] / kRefEntrySize;
    m_Word3 = word[3];
    m_Tag = word[5];
    m_Version = word[6];
    m_Short0 = shorts[0];
    // With no entries there is nothing left to load, so the table is ready even when skipping was
    // asked for.
    m_TableReady = m_RefCount == 0;
    result = kSize;
    if (m_RefCount && !m_SkipRefTable) ReadRefTable(reader);
  }
  if (reader.Scope()) reader.Scope()->End();
  return result;
}

u32 DataFileHeader::ReadRefTable(StreamReader& reader) {
  DataStream* stream = reader.Stream();
  // The table lies after the payload; a count that runs past the end of the stream
  // is cut to the entries that are there, so a bad header cannot make us allocate or
  // read beyond the file.
  const u64 tableStart = static_cast<u64>(m_Position) + kSize + m_PayloadSize;
  const u64 size = stream->GetSize();
  // With the header at 0, a payload of 100 and a stream of 160 bytes, the table starts at 132 and
  // 28 / 12 leaves 2 entries. The 64-bit sum keeps large header values from wrapping.
  const u64 present = tableStart <= size ? (size - tableStart) / kRefEntrySize : 0;
  if (m_RefCount > present) m_RefCount = static_cast<u32>(present);

  if (!m_Refs.Resize(m_RefCount, kNewRefState)) return 0;
  if (m_RefCount == 0) {
    m_TableReady = true;
    return 0;
  }

  const u32 back = stream->Tell();
  u32 got = 0;
  // The cast loses nothing: a count above 0 means tableStart lies within the stream's size.
  if (stream->Seek(static_cast<u32>(tableStart))) {
    const u32 bytes = m_RefCount * kRefEntrySize;
    mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
    void* block = allocator ? allocator->AllocateTempPlain(bytes) : nullptr;
    if (!block) {
      stream->Seek(back);
      return 0;
    }
    got = stream->Read(block, bytes);
    MemoryStream table(block, got);
    StreamReader entries(&table, false);
    // After a short read only whole entries are decoded; the rest keep what Resize gave them.
    for (u32 i = 0; i < got / kRefEntrySize; ++i) {
      ResourceRef& ref = m_Refs[i];
      entries.ReadU32(&ref.key);
      entries.ReadU32(&ref.state);
      entries.ReadU32(&ref.object);
    }
    // The table stream reads straight from this block, so it is released after the last entry is
    // decoded.
    allocator->FreeTemp(block);
  }
  stream->Seek(back);
  m_TableReady = true;
  return got;
}

u32 DataFileHeader::Check(u32 expectedTypeIndex) const {
  if (m_PayloadSize == 0 && m_RefCount == 0) return kEmpty;
  // The range test has to come first: FindTag answers 162 for an absent tag, which would otherwise
  // match an expected index of 162.
  if (expectedTypeIndex >= ResourceTypeTable::kCount || ResourceTypeTable::FindTag(m_Tag) != expectedTypeIndex) {
    return kWrongType;
  }
  if (m_Version > GetResourceTypeVersion(expectedTypeIndex)) return kTooNew;
  return kValid;
}
