/*
 * Builds and maintains variable-size binding blocks in which stream, range and packet entries
 * follow a fixed part. Create or Reuse sizes the block, the Add calls append up to those
 * capacities, and StampFrame marks the binding with the frame counter. A nonzero stamp is what
 * lets Invalidate and OnPacketGone make the linked elements let go. References run both ways
 * between a binding and its packets, so Delete takes the links down before the memory is given
 * back.
 */
#include "engine/grd/grd_geometrybinding.h"

#include <cstring>
#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_linkpool.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/core/debugoutput.h"

namespace {

void ReportBindingLimit(const char* what) { Keel::DebugPrintDefault("[GRD]Geometry binding: %s\n", what); }

}  // namespace

// The limit keeps the counts within their u8 fields and the offsets within u16: even 255 of each
// gives 96 + 48 * 255 = 12336 bytes.
GRD_GeometryBinding* GRD_GeometryBinding::Create(u32 streams, u32 ranges, u32 packets) {
  if (streams > 255 || ranges > 255 || packets > 255) {
    ReportBindingLimit("request cannot be laid out");
    return nullptr;
  }
  const u32 size = kFixedSize + 16 * streams + 20 * ranges + 12 * packets;
  void* block = GRD_AllocRecordBlock(size);
  if (!block) return nullptr;
  // The parentheses zero the fixed part, so packetCount is 0 when Init reaches Reset, and
  // DropPackets walks no entries of the raw block.
  auto* binding = new (block) GRD_GeometryBinding();
  binding->Init(streams, ranges, packets, size);
  return binding;
}

// A binding that is too small is deleted before its successor is made, so the caller's old pointer
// is dead even when null comes back. A kept binding retains its element list, which Reset leaves
// alone.
GRD_GeometryBinding* GRD_GeometryBinding::Reuse(GRD_GeometryBinding* binding, u32 streams, u32 ranges, u32 packets) {
  if (binding && binding->streamCapacity >= streams && binding->rangeCapacity >= ranges &&
      binding->packetCapacity >= packets) {
    binding->Reset();
    return binding;
  }
  if (binding) binding->Delete();
  return Create(streams, ranges, packets);
}

void GRD_GeometryBinding::Init(u32 streams, u32 ranges, u32 packets, u32 size) {
  elementList = GRD_LinkPool::kEnd;
  streamCapacity = static_cast<u8>(streams);
  rangeCapacity = static_cast<u8>(ranges);
  packetCapacity = static_cast<u8>(packets);
  // For 2 streams, 3 ranges and 4 packets the ranges start at 96 + 32 = 128, the packets at 128 +
  // 60 = 188, and the block takes 236 bytes.
  rangesOffset = static_cast<u16>(kFixedSize + 16 * streams);
  packetsOffset = static_cast<u16>(rangesOffset + 20 * ranges);
  allocationSize = static_cast<u16>(size);
  Reset();
}

void GRD_GeometryBinding::DropPackets() {
  PacketEntry* entries = Packets();
  for (u32 i = 0; i < packetCount; ++i)
    if (GRD_DrawPacket* packet = entries[i].packet) packet->UnlinkGeometry(this);
  packetCount = 0;
}

void GRD_GeometryBinding::DropElements() {
  GRD_LinkPool& pool = GRD_GetElementLinkPool();
  // The list may not change during the walk, so OnGeometryGone must not unlink its element here;
  // the nodes are freed together afterwards.
  pool.ForEach(elementList, [this](void* element) { static_cast<GRD_RenderElement*>(element)->OnGeometryGone(this); });
  pool.FreeList(elementList);
}

void GRD_GeometryBinding::Reset() {
  // Must come before the counts are cleared, because packetCount bounds the walk that unlinks the
  // packets.
  DropPackets();
  streamCount = rangeCount = packetCount = 0;
  stamp = 0;
  mergedRangeCount = mergedPacketCount = 0;
  indexBuffer = nullptr;
  depthIndexBuffer = nullptr;
  vertexCount = 0;
  geometryConstant[0] = geometryConstant[1] = geometryConstant[2] = 0.0f;
  geometryConstant[3] = 1.0f;
  std::memset(orWords, 0, sizeof(orWords));
}

void GRD_GeometryBinding::Delete() {
  DropPackets();
  DropElements();
  mem::AllocatorFree(this);
}

bool GRD_GeometryBinding::AddStream(GRD_VertexBuffer* buffer, u32 stride, u32 offset, u32 word) {
  if (streamCount >= streamCapacity) {
    ReportBindingLimit("streams full");
    return false;
  }
  Streams()[streamCount++] = {buffer, stride, offset, word};
  return true;
}

bool GRD_GeometryBinding::AddRange(u32 start, u32 primitiveCount, u32 kind, u32 packets, u32 passMask, bool indexed,
                                   bool noCulling, f32 value) {
  if (rangeCount >= rangeCapacity) {
    ReportBindingLimit("ranges full");
    return false;
  }
  Range* ranges = Ranges();
  Range& range = ranges[rangeCount];
  range.packetCount = static_cast<u8>(packets);
  // A range's packets follow those of the range before it: packet counts 2, 3 and 1 give first
  // entries 0, 2 and 5. Packets must therefore be added in range order.
  range.firstPacket =
      rangeCount ? static_cast<u8>(ranges[rangeCount - 1].firstPacket + ranges[rangeCount - 1].packetCount) : 0;
  range.kind = static_cast<u8>(kind);
  range.flags = static_cast<u8>((indexed ? kRangeIndexed : 0) | (noCulling ? kRangeNoCulling : 0));
  range.passMask = passMask;
  range.start = start;
  range.primitiveCount = primitiveCount;
  range.value = value;
  ++rangeCount;
  return true;
}

bool GRD_GeometryBinding::AddPacket(u32 passMask, GRD_DrawPacket* packet) {
  if (packetCount >= packetCapacity) {
    ReportBindingLimit("packet entries full");
    return false;
  }
  // A null packet takes up an entry without a link, so the entries after it keep their positions.
  if (packet && !packet->LinkGeometry(this)) return false;
  Packets()[packetCount++].Set(passMask, packet);
  return true;
}

void GRD_GeometryBinding::SetMergedDraw(u32 ranges, u32 start, u32 primitiveCount, u32 kind) {
  mergedRangeCount = static_cast<u8>(ranges);
  mergedStart = start;
  mergedPrimitiveCount = primitiveCount;
  mergedKind = static_cast<u8>(kind);
  // Stays 0 until StampFrame sums it from the ranges.
  mergedPacketCount = 0;
}

void GRD_GeometryBinding::SetPrimitive(u32 kind, u32 start, u32 primitiveCount) {
  mergedKind = static_cast<u8>(kind);
  mergedStart = start;
  mergedPrimitiveCount = primitiveCount;
}

void GRD_GeometryBinding::SetStream(u32 index, GRD_VertexBuffer* buffer, u32 offset, u32 word) {
  if (index >= streamCount) return;
  Stream& stream = Streams()[index];
  stream.buffer = buffer;
  stream.offset = offset;
  stream.word = word;
}

void GRD_GeometryBinding::SetRangeStart(u32 index, u32 start) {
  if (index < rangeCount) Ranges()[index].start = start;
}

void GRD_GeometryBinding::SetRangeDraw(u32 index, u32 start, u32 primitiveCount) {
  if (index >= rangeCount) return;
  Ranges()[index].start = start;
  Ranges()[index].primitiveCount = primitiveCount;
}

void GRD_GeometryBinding::SetPacketMask(u32 index, u32 passMask) {
  if (index < packetCount) Packets()[index].passMask = passMask;
}

void GRD_GeometryBinding::StampFrame() {
  stamp = RX3_FrameCounter;
  if (!mergedRangeCount) return;
  // The merged count is set independently of the ranges added, so it is clamped. Two merged ranges
  // with 2 and 3 packets give 5.
  const u32 count = mergedRangeCount < rangeCount ? mergedRangeCount : rangeCount;
  u32 packets = 0;
  for (u32 i = 0; i < count; ++i) packets += Ranges()[i].packetCount;
  mergedPacketCount = static_cast<u8>(packets);
}

void GRD_GeometryBinding::Invalidate() {
  // With a zero stamp, as after Reset, the element list is kept.
  if (!stamp) return;
  DropElements();
  stamp = 0;
}

bool GRD_GeometryBinding::LinkElement(GRD_RenderElement* element) {
  return GRD_GetElementLinkPool().AddUnique(elementList, element);
}

void GRD_GeometryBinding::UnlinkElement(GRD_RenderElement* element) {
  GRD_GetElementLinkPool().Remove(elementList, element);
}

void GRD_GeometryBinding::OnPacketGone(const GRD_DrawPacket* packet) {
  if (GRD_ClearPacketEntries(Packets(), packetCount, packet) && stamp) {
    DropElements();
    stamp = 0;
  }
}
