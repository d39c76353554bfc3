// Engine resource files: the 32-byte data-file header, the reference table after the
// payload, and the table of resource types with the newest version the program reads.
//
// On file (always little-endian, whatever the reader's swap flag):
//   0 u32 word 0 (kept)            16 u32 word 4 (ignored)
//   4 u32 payload size             20 u32 type tag (first character in the lowest byte)
//   8 u32 reference-table size     24 u32 version
//  12 u32 word 3 (kept)            28 u16 short 0 (kept), 30 u16 short 1 (ignored)
// The payload follows the header; the reference table (12-byte entries {key, state,
// object}) follows the payload.
#pragma once

#include "engine/base/containers/resourcerefarray.h"
#include "keel/core/types.h"

class StreamReader;

// A type tag from up to four characters, the first in the lowest byte.
constexpr u32 ResourceTag(const char* text) {
  u32 tag = 0;
  for (u32 i = 0; i < 4 && text[i]; ++i) tag |= static_cast<u32>(static_cast<u8>(text[i])) << (8 * i);
  return tag;
}

struct ResourceTypeEntry {
  u32 tag;
  u32 zero0;
  u32 version;  // the newest version accepted
  char extension[8];
  u32 zero1;
};
static_assert(sizeof(ResourceTypeEntry) == 24, "a resource-type entry is 24 bytes");

namespace ResourceTypeTable {

constexpr u32 kCount = 162;
// Tag searches cover the first 161 entries; the last ("XXX") is reached only by index.
constexpr u32 kSearched = 161;
// What FindTag answers for an absent tag.
constexpr u32 kNotFound = 162;

const ResourceTypeEntry* Entries();
// Index of the first entry among 0..160 with that tag, else 162.
u32 FindTag(u32 tag);

}  // namespace ResourceTypeTable

// The entry's newest accepted version (0 for an index outside the table).
u32 GetResourceTypeVersion(u32 index);

// Name of a linear pack by its kind: 0 "Wor", 1 "SndStream", 3 "Mip0", 4 "Video",
// anything else "Gen".
const char* PackKindName(u32 kind);

class DataFileHeader {
 public:
  static constexpr u32 kSize = 32;
  static constexpr u32 kRefEntrySize = 12;
  // State of a reference entry that was not read yet.
  static constexpr u32 kNewRefState = 0x10000001;

  enum CheckResult : u32 { kValid = 0, kEmpty = 1, kWrongType = 2, kTooNew = 3 };

  explicit DataFileHeader(bool skipRefTable = false) { Init(skipRefTable); }
  DataFileHeader(const DataFileHeader&) = delete;
  DataFileHeader& operator=(const DataFileHeader&) = delete;

  // Tag -1, empty reference table, count 0, the skip flag, table not ready.
  void Init(bool skipRefTable);
  // Reads the header at the stream's position, and the reference table unless told to
  // skip it. Header bytes read: 32, or 0 (all fields 0) when fewer could be read.
  u32 Read(StreamReader& reader);
  // Reads the reference table after the payload and returns to the current position.
  // Bytes read.
  u32 ReadRefTable(StreamReader& reader);
  void FreeRefTable() { m_Refs.Free(); }
  // 0 valid, 1 empty (no payload, no references), 2 another type, 3 newer than the
  // expected type's version; tested in that order.
  u32 Check(u32 expectedTypeIndex) const;

  u32 Tag() const { return m_Tag; }
  u32 Version() const { return m_Version; }
  u32 PayloadSize() const { return m_PayloadSize; }
  u32 Word0() const { return m_Word0; }
  u32 Word3() const { return m_Word3; }
  u16 Short0() const { return m_Short0; }
  u32 Position() const { return m_Position; }
  u32 RefCount() const { return m_RefCount; }
  bool SkipRefTable() const { return m_SkipRefTable; }
  bool TableReady() const { return m_TableReady; }
  ResourceRefArray& Refs() { return m_Refs; }
  const ResourceRefArray& Refs() const { return m_Refs; }

 private:
  u32 m_Tag;
  u32 m_Version;
  u32 m_PayloadSize;
  u32 m_Word3;
  u32 m_Position;
  u32 m_Word0;
  ResourceRefArray m_Refs;
  u32 m_RefCount;
  u16 m_Short0;
  bool m_SkipRefTable;
  bool m_TableReady;
};
