// Geometry bindings: one piece of geometry as the device draws it: vertex streams, index
// buffers, primitive ranges and, per range, the draw packets to draw it with. One 16-byte
// aligned block from the engine allocator: a 96-byte fixed part, stream entries (16 bytes),
// range entries (20 bytes) and packet entries (12 bytes). The binding keeps the list of
// render elements that use it and is linked into its packets' back-lists.
// Threads: no locks; the thread that builds and draws the renderer's records.
#pragma once

#include "engine/grd/grd_drawpacket.h"

class GRD_IndexBuffer;
class GRD_VertexBuffer;

struct alignas(16) GRD_GeometryBinding {
  static constexpr u32 kFixedSize = 96;
  // Range flags.
  static constexpr u8 kRangeNoCulling = 0x1;
  static constexpr u8 kRangeIndexed = 0x2;
  static constexpr u8 kRangeNeverOpaque = 0x4;  // the range's material set is never fully opaque

  struct Stream {
    Keel::Ref32<GRD_VertexBuffer> buffer;
    u32 stride;
    u32 offset;
    u32 word;
  };
  struct Range {
    u8 packetCount;
    u8 firstPacket;
    u8 kind;  // primitive kind of GRD_Device::DrawPrimitive
    u8 flags;
    u32 passMask;
    u32 start;           // first index, or first vertex when not indexed
    u32 primitiveCount;  // 0: nothing to draw
    f32 value;
  };
  using PacketEntry = GRD_PacketEntry;
  static_assert(sizeof(Stream) == 16 && sizeof(Range) == 20, "binding entries");

  // Keeps and resets the binding when its capacities cover the counts; else deletes it
  // and creates a new one. Null when the counts exceed 255 or memory runs out.
  static GRD_GeometryBinding* Reuse(GRD_GeometryBinding* binding, u32 streams, u32 ranges, u32 packets);
  static GRD_GeometryBinding* Create(u32 streams, u32 ranges, u32 packets);
  void Reset();
  void Delete();

  // Appends stop at the capacities (false, reported).
  bool AddStream(GRD_VertexBuffer* buffer, u32 stride, u32 offset, u32 word);
  bool AddRange(u32 start, u32 primitiveCount, u32 kind, u32 packetCount, u32 passMask, bool indexed, bool noCulling,
                f32 value);
  // Also links the binding into the packet's back-list; nothing is added when that fails.
  bool AddPacket(u32 passMask, GRD_DrawPacket* packet);
  void SetMergedDraw(u32 rangeCount, u32 start, u32 primitiveCount, u32 kind);
  void SetMergedStart(u32 start) { mergedStart = start; }
  // The binding's single primitive (the merged draw's kind, start and count); the merged
  // range count stays.
  void SetPrimitive(u32 kind, u32 start, u32 primitiveCount);
  void SetStream(u32 index, GRD_VertexBuffer* buffer, u32 offset, u32 word);
  void SetRangeStart(u32 index, u32 start);
  void SetRangeDraw(u32 index, u32 start, u32 primitiveCount);
  void SetPacketMask(u32 index, u32 passMask);
  void StampFrame();
  void Invalidate();
  // Unlinks every draw packet of the binding (each is linked again when the binding is
  // refilled); the binding itself stays.
  void ReleaseLinks() { DropPackets(); }
  bool LinkElement(GRD_RenderElement* element);
  void UnlinkElement(GRD_RenderElement* element);
  void OnPacketGone(const GRD_DrawPacket* packet);

  Stream* Streams() { return reinterpret_cast<Stream*>(reinterpret_cast<u8*>(this) + kFixedSize); }
  Range* Ranges() { return reinterpret_cast<Range*>(reinterpret_cast<u8*>(this) + rangesOffset); }
  PacketEntry* Packets() { return reinterpret_cast<PacketEntry*>(reinterpret_cast<u8*>(this) + packetsOffset); }

  u32 stamp;
  u8 streamCount, streamCapacity;
  u8 rangeCount, rangeCapacity;
  u8 packetCount, packetCapacity;
  u16 elementList;  // elements using the binding (element link pool)
  u16 rangesOffset;
  u16 packetsOffset;
  u16 allocationSize;
  u16 unused0;
  u32 vertexCount;
  f32 geometryConstant[4];  // vertex register 54
  Keel::Ref32<GRD_IndexBuffer> indexBuffer;
  Keel::Ref32<GRD_IndexBuffer> depthIndexBuffer;
  u8 mergedRangeCount;
  u8 mergedPacketCount;
  u8 mergedKind;
  u8 unused1;
  u32 mergedStart;
  u32 mergedPrimitiveCount;
  u32 orWords[4];
  u8 unused2[20];

 private:
  void Init(u32 streams, u32 ranges, u32 packets, u32 size);
  void DropPackets();
  void DropElements();
};
static_assert(sizeof(GRD_GeometryBinding) == GRD_GeometryBinding::kFixedSize, "a binding's fixed part is 96 bytes");
