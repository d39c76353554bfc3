/*
 * Builds the stream by appending to one byte vector; a chunk's size is not known until its payload
 * is written, so the header starts with a zero size that is overwritten when the chunk ends.
 */
#include "motion/runtime/chunkwriter.h"

#include <cstring>

#include "motion/runtime/chunkreader.h"

namespace Motion {

void ChunkWriter::BeginChunk(u16 key) {
  m_ChunkStart = Offset();
  U32(static_cast<u32>(kChunkTag) << 16 | key);
  U32(0);
}

// The size word sits 4 bytes into the chunk and counts the 8-byte header too: the string "abc"
// gives 8 + 3 + 1 = 12.
void ChunkWriter::EndChunk() { PatchU32(m_ChunkStart + 4, Offset() - m_ChunkStart); }

void ChunkWriter::StringChunk(u16 key, std::string_view text) {
  BeginChunk(key);
  Bytes(text.data(), static_cast<u32>(text.size()));
  U8(0);
  EndChunk();
}

void ChunkWriter::U8(u8 value) { bytes.push_back(value); }
void ChunkWriter::U16(u16 value) { Bytes(&value, sizeof(value)); }
void ChunkWriter::U32(u32 value) { Bytes(&value, sizeof(value)); }
void ChunkWriter::S32(s32 value) { Bytes(&value, sizeof(value)); }
void ChunkWriter::F32(f32 value) { Bytes(&value, sizeof(value)); }
void ChunkWriter::U64(u64 value) { Bytes(&value, sizeof(value)); }

void ChunkWriter::Bytes(const void* data, u32 n) {
  const auto* from = static_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), from, from + n);
}

void ChunkWriter::Reference(u16 typeCode, u32 index) {
  U32(static_cast<u32>(kReferenceTag) << 16 | typeCode);
  U32(index);
}

// Overwrites in place, so all four bytes at offset must already exist.
void ChunkWriter::PatchU32(u32 offset, u32 value) { std::memcpy(&bytes[offset], &value, sizeof(value)); }

}  // namespace Motion
