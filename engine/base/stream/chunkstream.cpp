#include "engine/base/stream/chunkstream.h"

#include "engine/base/stream/datastream.h"

void ChunkReader::ReadChunkHeader(ChunkHeader* header) {
  m_Reader.ReadU64(&header->m_id);
  m_Reader.ReadU32(&header->length);
  if (header->length & kChunkNodeBit) m_Reader.ReadU32(&header->childCount);
}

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

void ChunkWriter::CountChild() {
  if (m_Nodes.Count()) ++m_Nodes[m_Nodes.Count() - 1].children;
}

void ChunkWriter::BeginLeaf(u64 id) {
  WriteId(id);
  WriteU32(0);
  m_LeafStart = m_Stream->Tell();
  m_LeafOpen = true;
}

void ChunkWriter::EndLeaf(const char*) {
  if (!m_LeafOpen) return;
  m_LeafOpen = false;
  const u32 end = m_Stream->Tell();
  m_Stream->Seek(m_LeafStart - 4);
  WriteU32(end - m_LeafStart);
  m_Stream->Seek(end);
  CountChild();
}

bool ChunkWriter::BeginNode(u64 id) {
  if (!m_Nodes.Append(OpenNode{0, 0})) return false;
  WriteId(id);
  WriteU32(0);
  WriteU32(0);
  m_Nodes[m_Nodes.Count() - 1].start = m_Stream->Tell();
  return true;
}

void ChunkWriter::EndNode(const char*) {
  if (!m_Nodes.Count()) return;
  const OpenNode node = m_Nodes[m_Nodes.Count() - 1];
  const u32 end = m_Stream->Tell();
  m_Stream->Seek(node.start - 8);
  WriteU32((end - node.start) | kChunkNodeBit);
  WriteU32(node.children);
  m_Stream->Seek(end);
  m_Nodes.RemoveN(m_Nodes.Count() - 1, 1);
  CountChild();
}
