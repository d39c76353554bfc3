/*
 * Reads and writes nested, length-prefixed chunks on a DataStream. The reader offers a plain
 * header read and a bounded one that checks each size against a limit before the caller relies on
 * it. The writer cannot know a length in advance, so Begin calls write zero placeholders and push
 * an entry on m_Open, and the matching End call seeks back to fill them in. Chunks must therefore
 * close in reverse order of opening, on a stream that can seek.
 */
#include "engine/base/stream/chunkstream.h"

#include "engine/base/stream/datastream.h"

void ChunkReader::ReadChunkHeader(ChunkHeader* header) {
  m_Reader.ReadU64(&header->m_id);
  m_Reader.ReadU32(&header->length);
  if (header->length & kChunkNodeBit) m_Reader.ReadU32(&header->childCount);
}

bool ChunkReader::ReadChunkHeaderWithin(ChunkHeader* header, u32 limit) {
  DataStream* stream = m_Reader.Stream();
  const u32 size = stream->GetSize();
  if (limit > size) limit = size;
  u32 position = stream->Tell();
  // Testing position > limit first keeps the unsigned subtraction from wrapping.
  if (position > limit || limit - position < kLeafHeaderSize) return false;
  if (m_Reader.ReadU64(&header->m_id) != 8 || m_Reader.ReadU32(&header->length) != 4) return false;
  position += kLeafHeaderSize;
  if (header->length & kChunkNodeBit) {
    if (limit - position < 4 || m_Reader.ReadU32(&header->childCount) != 4) return false;
    position += 4;
  }
  const u32 content = ContentSize(*header);
  if (content > limit - position) return false;
  // Each child takes at least 12 bytes, so 24 bytes of content allow at most 2 children. This
  // bounds loops or allocations based on the count.
  if ((header->length & kChunkNodeBit) && header->childCount > content / kLeafHeaderSize) return false;
  return true;
}

bool ChunkReader::ReadStoredObjectHeader(ChunkHeader* object, u32 limit) {
  ChunkHeader root{};
  if (!ReadChunkHeaderWithin(&root, limit) || ContentSize(root) == 0) return false;
  // The stream now stands at the root's content, so its end becomes the limit for the object; the
  // first call has shown that this sum stays within the stream.
  return ReadChunkHeaderWithin(object, Tell() + ContentSize(root));
}

u32 ChunkReader::Tell() { return m_Reader.Stream()->Tell(); }

bool ChunkReader::Seek(u32 position) { return m_Reader.Stream()->Seek(position); }

bool ChunkReader::SkipChunk(const ChunkHeader& header) {
  return m_Reader.Stream()->Skip(header.length & ~kChunkNodeBit);
}

void ChunkWriter::WriteId(u64 id) {
  if (m_Swap) id = ByteSwap64(id);
  m_Stream->Write(&id, 8);
}

void ChunkWriter::WriteU32(u32 value) {
  if (m_Swap) value = ByteSwap32(value);
  m_Stream->Write(&value, 4);
}

u32 ChunkWriter::OpenNodeCount() const {
  u32 nodes = 0;
  // The node field is 1 or 0, so the sum counts nodes and passes over leaves.
  for (u32 i = 0; i < m_Open.Count(); ++i) nodes += m_Open[i].node;
  return nodes;
}

bool ChunkWriter::Push(u32 node) { return m_Open.Append(OpenChunk{0, 0, node}); }

void ChunkWriter::CountChild() {
  if (m_Open.Count() && m_Open[m_Open.Count() - 1].node) ++m_Open[m_Open.Count() - 1].children;
}

bool ChunkWriter::BeginLeaf(u64 id) {
  // Pushing before writing means a failed push leaves the stream untouched.
  if (!Push(0)) return false;
  WriteId(id);
  WriteU32(0);
  m_Open[m_Open.Count() - 1].start = m_Stream->Tell();
  return true;
}

void ChunkWriter::EndLeaf(const char*) {
  if (!m_Open.Count() || m_Open[m_Open.Count() - 1].node) return;
  const OpenChunk leaf = m_Open[m_Open.Count() - 1];
  // The entry must go before CountChild runs, which looks at the top of the stack to find the
  // surrounding chunk.
  m_Open.RemoveN(m_Open.Count() - 1, 1);
  const u32 end = m_Stream->Tell();
  // The length word sits just before the content: a leaf with start 12 and end 20 gets 8 written
  // at position 8.
  m_Stream->Seek(leaf.start - 4);
  WriteU32(end - leaf.start);
  m_Stream->Seek(end);
  CountChild();
}

bool ChunkWriter::BeginNode(u64 id) {
  if (!Push(1)) return false;
  WriteId(id);
  WriteU32(0);
  WriteU32(0);
  m_Open[m_Open.Count() - 1].start = m_Stream->Tell();
  return true;
}

void ChunkWriter::EndNode(const char*) {
  if (!m_Open.Count() || !m_Open[m_Open.Count() - 1].node) return;
  const OpenChunk node = m_Open[m_Open.Count() - 1];
  m_Open.RemoveN(m_Open.Count() - 1, 1);
  const u32 end = m_Stream->Tell();
  // Length and child count take the 8 bytes before the content. A node at position 0 holding one
  // leaf with 4 content bytes has start 16 and end 32, so it stores 0x80000010 and then 1.
  m_Stream->Seek(node.start - 8);
  WriteU32((end - node.start) | kChunkNodeBit);
  WriteU32(node.children);
  // Without returning to the end, the next chunk would overwrite this node's content.
  m_Stream->Seek(end);
  CountChild();
}
