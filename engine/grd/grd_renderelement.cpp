/*
 * Builds and refills render elements, each one block with a fixed part and variable regions behind
 * it. SizeFor and Layout turn a Request into that block, and Reuse keeps an old one when its
 * capacities suffice. The caller then sets transform and geometry and appends groups, packets,
 * textures, streams and instances up to those capacities. Bindings and packets keep back-links to
 * the element: SetGeometry and AddPacket make them, LeaveLists drops them, and OnGeometryGone and
 * OnPacketGone clear the element's side when the other end goes away.
 */
#include "engine/grd/grd_renderelement.h"

#include <cstring>
#include <new>

#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/core/debugoutput.h"

namespace {

void ReportElementLimit(const char* what) { Keel::DebugPrintDefault("[GRD]Render element: %s\n", what); }

// Counts are stored in bytes, hence 255. With every count at 255 and both the light list and large
// light present, the block takes 22492 bytes, so 16-bit offsets reach every region and never
// collide with kNoOffset.
bool ElementRequestValid(const GRD_RenderElement::Request& r) {
  return r.instances <= 255 && r.groups <= 255 && r.packets <= 255 && r.vertexConstants <= 255 && r.streams <= 255 &&
         r.textures <= 255;
}

}  // namespace

// Must add up the same regions that Layout places. Instances add nothing, since inline ones live
// in the vertex constants: 8 constants, 1 group, 2 packets and 1 texture give 288 + 128 + 48 =
// 464.
u32 GRD_RenderElement::SizeFor(const Request& r) {
  if (!ElementRequestValid(r)) return 0;
  return kFixedSize + 16 * r.vertexConstants + (r.lightList ? kLightListSize : 0) +
         12 * (r.groups + r.packets + r.textures) + 32 * r.streams +
         (r.smallLight ? kSmallLightSize : r.largeLight ? kLargeLightSize : 0);
}

GRD_RenderElement* GRD_RenderElement::Create(const Request& request) {
  const u32 size = SizeFor(request);
  if (!size) {
    ReportElementLimit("request cannot be laid out");
    return nullptr;
  }
  void* block = GRD_AllocRecordBlock(size);
  if (!block) return nullptr;
  // The empty parentheses zero the fixed part, so the Reset inside Layout finds no packets to
  // unlink in the fresh block.
  auto* element = new (block) GRD_RenderElement();
  element->Layout(request, size);
  return element;
}

// The old pointer is dead unless it is the one returned; when creation fails the old element is
// already gone, so the caller must store the null.
GRD_RenderElement* GRD_RenderElement::Reuse(GRD_RenderElement* element, const Request& request) {
  if (element && element->Fits(request)) {
    element->Reset();
    return element;
  }
  if (element) element->Delete();
  return Create(request);
}

void GRD_RenderElement::Layout(const Request& r, u32 size) {
  u32 cursor = kFixedSize;
  auto place = [&](Region region, u32 bytes, bool present) {
    offsets[region] = present ? static_cast<u16>(cursor) : kNoOffset;
    if (present) cursor += bytes;
  };
  // Inline instances share the constants' offset: four constants hold one 64-byte record, and
  // writing either overwrites the other.
  offsets[kInstances] = static_cast<u16>(cursor);
  place(kConstants, 16 * r.vertexConstants, true);
  place(kLightListRegion, kLightListSize, r.lightList);
  place(kGroups, 12 * r.groups, true);
  place(kPackets, 12 * r.packets, true);
  place(kStreams, 32 * r.streams, true);
  place(kLargeLightRegion, kLargeLightSize, r.largeLight && !r.smallLight);
  place(kSmallLightRegion, kSmallLightSize, r.smallLight);
  place(kTextures, 12 * r.textures, true);
  instanceCapacity = static_cast<u16>(r.instances);
  groupCapacity = static_cast<u8>(r.groups);
  packetCapacity = static_cast<u8>(r.packets);
  streamCapacity = static_cast<u8>(r.streams);
  textureCapacity = static_cast<u8>(r.textures);
  vertexConstantCount = static_cast<u8>(r.vertexConstants);
  // Both light bits are kept even though smallLight suppresses the large region, so that Fits
  // accepts the same request again.
  flags = static_cast<u8>((r.lightList ? kLightList : 0) | (r.smallLight ? kSmallLight : 0) |
                          (r.largeLight ? kLargeLight : 0));
  allocationSize = static_cast<u16>(size);
  Reset();
}

bool GRD_RenderElement::Fits(const Request& r) const {
  return instanceCapacity >= r.instances && groupCapacity >= r.groups && packetCapacity >= r.packets &&
         vertexConstantCount >= r.vertexConstants && streamCapacity >= r.streams && textureCapacity >= r.textures &&
         ((flags & kLightList) != 0) == r.lightList && ((flags & kSmallLight) != 0) == r.smallLight &&
         ((flags & kLargeLight) != 0) == r.largeLight;
}

// Reads packetCount, so it has to run before the count is cleared. AddPacket links once per entry,
// and this unlinks once per entry, skipping null ones.
void GRD_RenderElement::LeaveLists() {
  if (GRD_GeometryBinding* binding = geometry) binding->UnlinkElement(this);
  geometry = nullptr;
  PacketEntry* entries = Packets();
  for (u32 i = 0; i < packetCount; ++i)
    if (GRD_DrawPacket* packet = entries[i].packet) packet->UnlinkElement(this);
}

// Capacities, offsets and the light switches survive. The OR words start at 0 and the AND words at
// all ones, the values that leave a mask unchanged.
void GRD_RenderElement::Reset() {
  LeaveLists();
  flags |= kDepthIndices;
  instanceCount = 0;
  groupCount = packetCount = streamCount = textureCount = 0;
  stamp = 0;
  std::memset(orWords, 0, sizeof(orWords));
  std::memset(andWords, 0xFF, sizeof(andWords));
  renderFlags = renderFlags2 = 0;
  geometrySize = 0;
  declaration = nullptr;
  declarationWord = 0;
  depthDeclaration = nullptr;
  altMode = altStride = 0;
  altInput = altSamplerOrOffset = 0;
  std::memset(world, 0, sizeof(world));
  std::memset(params, 0, sizeof(params));
  colour = 0;
  std::memset(sphere, 0, sizeof(sphere));
  instanceBuffer = nullptr;
  instanceOffset = 0;
  preDraw = nullptr;
  shadowValue = maxDepth = lightScale = 1.0f;
  occlusionQuery = kNoQuery;
  rangeMask = ~0u;
  colours[0] = colours[1] = colours[2] = 0xFF000000u;
  resetWord = 0;
  fadeFactor = instanceScale = 1.0f;
  passMask = 0;
  std::memset(centre, 0, sizeof(centre));
  centreContext = formatFlags = 0;
  preparedStamp = viewportWord = 0;
  // Clears just the word at byte 688; the rest of the light list keeps its old contents.
  if (u8* lightList = LightList()) std::memset(lightList + kLightListSize - 16, 0, 4);
  if (f32* large = LargeLight()) {
    std::memset(large, 0, kLargeLightSize);
    reinterpret_cast<s32*>(large)[18] = -1;
  }
  if (f32* small = SmallLight()) {
    static constexpr f32 kSmallDefaults[8] = {0, 0, 0, 0, 1, 1, 1, 0};
    std::memcpy(small, kSmallDefaults, sizeof(kSmallDefaults));
  }
}

// Unlinks first, because the back-lists would otherwise still name freed memory.
void GRD_RenderElement::Delete() {
  LeaveLists();
  mem::AllocatorFree(this);
}

// Transposes, so a translation of (5, 6, 7) in the matrix's fourth row ends up in world[0][3],
// world[1][3] and world[2][3]. The fourth column is dropped.
void GRD_RenderElement::SetMatrix3x4(const mth::Matrix44& matrix) {
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) world[k][i] = matrix.m[i][k];
}

void GRD_RenderElement::SetParams(const f32 objectParams[3]) { std::memcpy(params, objectParams, sizeof(params)); }

void GRD_RenderElement::GetWorldMatrix(mth::Matrix44& out) const {
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) out.m[i][k] = world[k][i];
    out.m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
}

void GRD_RenderElement::SetTransform(const mth::Matrix44& matrix, u32 rgba, const f32 objectParams[3]) {
  SetMatrix3x4(matrix);
  SetParams(objectParams);
  colour = rgba;
}

// A different previous binding is left before the new link is tried, so a failure leaves the
// element with no geometry rather than the old one. The size is a copy taken at this moment.
bool GRD_RenderElement::SetGeometry(GRD_GeometryBinding* binding) {
  GRD_GeometryBinding* previous = geometry;
  if (previous && previous != binding) previous->UnlinkElement(this);
  geometry = nullptr;
  geometrySize = 0;
  if (!binding) return true;
  if (!binding->LinkElement(this)) return false;
  geometry = binding;
  geometrySize = binding->allocationSize;
  return true;
}

// Groups cover consecutive runs of packet entries: after groups of 2 and 3 packets the next starts
// at entry 5. Nothing here checks the packets themselves, so they must be added in group order and
// in matching numbers.
bool GRD_RenderElement::AddPacketGroup(u32 count, u32 passMask, f32 value) {
  if (groupCount >= groupCapacity) {
    ReportElementLimit("packet groups full");
    return false;
  }
  PacketGroup* groups = Groups();
  PacketGroup& group = groups[groupCount];
  group.packetCount = static_cast<u8>(count);
  group.firstPacket =
      groupCount ? static_cast<u8>(groups[groupCount - 1].firstPacket + groups[groupCount - 1].packetCount) : 0;
  group.passMask = passMask;
  group.value = value;
  ++groupCount;
  return true;
}

bool GRD_RenderElement::AddPacket(u32 passMask, GRD_DrawPacket* packet) {
  if (packetCount >= packetCapacity) {
    ReportElementLimit("packet entries full");
    return false;
  }
  // Linking comes before the append, so a failure leaves packetCount untouched. A null packet
  // needs no link but still takes an entry.
  if (packet && !packet->LinkElement(this)) return false;
  Packets()[packetCount++].Set(passMask, packet);
  return true;
}

bool GRD_RenderElement::AddTexture(u32 stage, GRD_Texture* texture, GRD_SamplerState* sampler) {
  if (textureCount >= textureCapacity) {
    ReportElementLimit("textures full");
    return false;
  }
  TextureEntries()[textureCount++].Set(stage, texture, sampler);
  return true;
}

bool GRD_RenderElement::AddStream(GRD_VertexBuffer* buffer, u32 stride, u32 offset, u8 enable, u8 value, u32 word) {
  if (streamCount >= streamCapacity) {
    ReportElementLimit("extra streams full");
    return false;
  }
  ExtraStream& stream = Streams()[streamCount++];
  stream.buffer = buffer;
  stream.stride = stride;
  stream.offset = offset;
  stream.enable = enable;
  stream.value = value;
  stream.word = word;
  return true;
}

void GRD_RenderElement::SetStreamChunk(u32 index, GRD_VertexBuffer* buffer, u32 offset, u32 word) {
  if (index >= streamCount) return;
  ExtraStream& stream = Streams()[index];
  stream.buffer = buffer;
  stream.offset = offset;
  stream.word = word;
}

// Too large a count is reported and cut, and the part that fits is still copied.
void GRD_RenderElement::SetVertexConstants(u32 count, const f32* values) {
  if (count > vertexConstantCount) {
    ReportElementLimit("vertex constants beyond the element's count");
    count = vertexConstantCount;
  }
  if (count) std::memcpy(VertexConstants(), values, 16u * count);
  altMode = 0;
}

// altInput and altSamplerOrOffset mean different things in each mode, so altMode must change
// together with them; the getters check it before converting a reference.
void GRD_RenderElement::SetVertexTextureInput(GRD_Texture* texture, GRD_SamplerState* sampler) {
  altMode = 1;
  altStride = 0;
  altInput = Keel::ToRef32(texture);
  altSamplerOrOffset = Keel::ToRef32(sampler);
}

void GRD_RenderElement::SetVertexBufferInput(GRD_VertexBuffer* buffer, u32 stride, u32 offset) {
  altMode = 2;
  altStride = static_cast<u8>(stride);
  altInput = Keel::ToRef32(buffer);
  altSamplerOrOffset = offset;
}

void GRD_RenderElement::SetInstanceBuffer(GRD_VertexBuffer* buffer, u32 offset) {
  instanceBuffer = buffer;
  instanceOffset = offset;
}

// The range starts at instanceOffset. No-overwrite means the caller must not touch records the GPU
// may still be reading.
void* GRD_RenderElement::LockConstants(u32 count) {
  GRD_VertexBuffer* buffer = instanceBuffer;
  if (!count || !buffer) return nullptr;
  void* data = nullptr;
  if (!buffer->Lock(&data, instanceOffset, 64 * count, GRD_Buffer::kLockNoOverwrite)) return nullptr;
  return data;
}

void GRD_RenderElement::UnlockConstants() {
  GRD_VertexBuffer* buffer = instanceBuffer;
  if (instanceCount && buffer) buffer->Unlock();
}

// destination is the start of the record array, not the slot to write. Inline, 12 constants hold
// indices 0 to 2; index 3 would need 16. The instance capacity applies in both cases.
bool GRD_RenderElement::WriteInstance(u32 index, const f32 rows[3][4], u32 rgba, const f32 objectParams[3],
                                      void* destination) {
  if (index >= instanceCapacity || (!destination && 4 * (index + 1) > vertexConstantCount)) {
    ReportElementLimit("instance beyond the capacity");
    return false;
  }
  u8* base = destination ? static_cast<u8*>(destination) : At(offsets[kInstances]);
  InstanceRecord record;
  std::memcpy(record.rows, rows, sizeof(record.rows));
  std::memcpy(record.params, objectParams, sizeof(record.params));
  record.colour = rgba;
  std::memcpy(base + 64 * index, &record, sizeof(record));
  return true;
}

bool GRD_RenderElement::AddInstanceRows(const f32 rows[3][4], u32 rgba, const f32 objectParams[3], void* destination) {
  if (!WriteInstance(instanceCount, rows, rgba, objectParams, destination)) return false;
  ++instanceCount;
  return true;
}

bool GRD_RenderElement::AddInstance(const mth::Matrix44& matrix, u32 rgba, const f32 objectParams[3],
                                    void* destination) {
  f32 rows[3][4];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) rows[k][i] = matrix.m[i][k];
  return AddInstanceRows(rows, rgba, objectParams, destination);
}

bool GRD_RenderElement::SetInstance(u32 index, const f32 rows[3][4], u32 rgba, const f32 objectParams[3],
                                    void* destination) {
  return WriteInstance(index, rows, rgba, objectParams, destination);
}

// The counter is never 0, so a stamped element cannot be mistaken for a stale one.
void GRD_RenderElement::StampFrame() { stamp = RX3_FrameCounter; }

void GRD_RenderElement::OnPacketGone(const GRD_DrawPacket* packet) {
  if (GRD_ClearPacketEntries(Packets(), packetCount, packet)) stamp = 0;
}

// The comparison ignores a notice from a binding the element has since left. Zeroing the stamp
// makes the owner rebuild.
void GRD_RenderElement::OnGeometryGone(const GRD_GeometryBinding* binding) {
  if (geometry.Get() != binding || !binding) return;
  geometry = nullptr;
  geometrySize = 0;
  stamp = 0;
}
