// Writes a physics chunk stream (the format ChunkReader reads): chunks of values,
// string chunks and references. Used by the pack tool and by every test that needs a
// stream. The bytes live in an ordinary growable buffer; the writer is not a library
// object and works whether the library runs or not.
#pragma once

#include <string_view>
#include <vector>

#include "keel/core/types.h"

namespace Motion {

class ChunkWriter {
 public:
  // Starts a chunk with the key; its size is written by EndChunk. One chunk is open at
  // a time.
  void BeginChunk(u16 key);
  void EndChunk();
  // A string chunk: the text, one NUL.
  void StringChunk(u16 key, std::string_view text);

  // Values, little-endian, appended to the open chunk's payload.
  void U8(u8 value);
  void U16(u16 value);
  void U32(u32 value);
  void S32(s32 value);
  void F32(f32 value);
  void U64(u64 value);
  void Bytes(const void* data, u32 n);
  // A reference to entry index of the object table, of the object type code.
  void Reference(u16 typeCode, u32 index);

  // The position of the next byte, and a 32-bit word written over an earlier one (for
  // streams that must be damaged on purpose).
  u32 Offset() const { return static_cast<u32>(bytes.size()); }
  void PatchU32(u32 offset, u32 value);

  const unsigned char* Data() const { return bytes.data(); }
  u32 Size() const { return static_cast<u32>(bytes.size()); }

  std::vector<unsigned char> bytes;

 private:
  u32 m_ChunkStart = 0;
};

}  // namespace Motion
