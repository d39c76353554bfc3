// The chunk stream: the tagged, nested layout reflected objects are stored in. A chunk
// is a 64-bit id, a 32-bit length and its content; a node chunk (length bit 31 set)
// carries a child count after its length, and its length counts only what follows the
// count, so a reader skips any unknown chunk by (length & 0x7FFFFFFF) bytes. Every
// field is in the stream's byte order (big-endian when the swap flag is set).
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/types.h"

class DataStream;

constexpr u32 kChunkNodeBit = 0x80000000u;

// A chunk id: a 32-bit class or member name hash in the low word, the type word (bits
// 29-31 always 0) in the high word.
constexpr u64 ChunkId(u32 nameHash, u32 typeWord) {
  return static_cast<u64>(nameHash) | (static_cast<u64>(typeWord & 0x1FFFFFFFu) << 32);
}

struct ChunkHeader {
  u64 m_id;
  u32 length;      // bit 31: node chunk
  u32 childCount;  // nodes only; left as it was for a leaf
};

class ChunkReader {
 public:
  ChunkReader(DataStream* stream, bool swap, u32 mode = 1) : m_Reader(stream, swap), m_Mode(mode) {}
  explicit ChunkReader(const StreamReader& reader, u32 mode = 1) : m_Reader(reader), m_Mode(mode) {}

  // Reads the id, the length and, for a node, the child count. Nothing is checked: a
  // truncated stream leaves the fields as the stream's reads left them.
  void ReadChunkHeader(ChunkHeader* header);
  // Skips the content of a chunk whose header was just read; false past the end.
  bool SkipChunk(const ChunkHeader& header);

  // Smallest header: id and length; a node adds its child count.
  static constexpr u32 kLeafHeaderSize = 12;
  static constexpr u32 kNodeHeaderSize = 16;

  // For data from outside: reads a header that lies wholly before limit (a stream position)
  // and whose stated content also ends at or before limit; a node's child count can be at
  // most its content size / kLeafHeaderSize, the smallest child. False when any of this
  // fails or the stream runs short; the position is then unspecified.
  bool ReadChunkHeaderWithin(ChunkHeader* header, u32 limit);
  // Reads the root node of a stored object (what follows a reflection data file's header,
  // or a kept state) and the header of the object's node inside it, each within the one
  // around it, limit and the stream. False when the root is empty (masked length 0) or a
  // header or its content does not fit; the position is then unspecified.
  bool ReadStoredObjectHeader(ChunkHeader* object, u32 limit);
  // Content size of a header read just now (length without the node bit).
  static u32 ContentSize(const ChunkHeader& header) { return header.length & ~kChunkNodeBit; }
  u32 Tell();
  bool Seek(u32 position);

  StreamReader& Reader() { return m_Reader; }
  u32 Mode() const { return m_Mode; }

 private:
  StreamReader m_Reader;
  u32 m_Mode;
};

// Writes chunks; leaves and nodes nest in one stack of open chunks (an object node can sit
// inside a member's leaf). A chunk closing counts as a child of the innermost open node
// only when that node is the chunk right around it. Stream errors are not reported: the
// stream must have room for what is written.
class ChunkWriter {
 public:
  ChunkWriter(DataStream* stream, bool swap) : m_Stream(stream), m_Swap(swap) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // The 64-bit id in stream byte order.
  void WriteId(u64 id);
  // A 32-bit word in stream byte order.
  void WriteU32(u32 value);
  // Id and a zero length placeholder; the content follows. False when the open-chunk
  // stack could not grow (nothing is written then).
  bool BeginLeaf(u64 id);
  // Writes the innermost open leaf's length and counts it as a child of the chunk around
  // it when that is a node. The label names the chunk for the reader of the code only; it
  // is not stored. When the innermost open chunk is not a leaf nothing is written.
  void EndLeaf(const char* label);
  // Id, zero length and child-count placeholders; opens a node. False when the open-chunk
  // stack could not grow (nothing is written then).
  bool BeginNode(u64 id);
  // Writes the innermost open node's length (with bit 31) and child count, closes it and
  // counts it as a child of the chunk around it when that is a node. When the innermost
  // open chunk is not a node nothing is written.
  void EndNode(const char* label);

  u32 OpenNodeCount() const;
  u32 OpenChunkCount() const { return m_Open.Count(); }
  DataStream* Stream() const { return m_Stream; }
  bool Swap() const { return m_Swap; }

 private:
  struct OpenChunk {
    u32 start;  // position just after the length word (leaf) or the child-count word (node)
    u32 children;
    u32 node;  // 1 for a node, 0 for a leaf
  };
  bool Push(u32 node);
  void CountChild();

  DataStream* m_Stream;
  bool m_Swap;
  Array<OpenChunk> m_Open;
};
