/*
 * Lays out, fills, shares and replays draw packets, each one memory block whose parts are found by
 * 16-bit offsets. A packet is sized by SizeFor, laid out by Init, filled by the Set and Add
 * methods and stamped by Finish. At draw time RunRecords walks the data area by the size in each
 * header and hands every known kind to a small Run function, which turns pass and element values
 * into device calls. Users that link themselves go into two pooled back-lists, and DetachAll walks
 * these to tell them the packet is gone. The last Release detaches the users before it frees the
 * block, so the callbacks still get a valid packet.
 */
#include "engine/grd/grd_drawpacket.h"

#include <cstring>
#include <new>

#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_linkpool.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "keel/core/debugoutput.h"

namespace {

void ReportPacketLimit(const char* what) { Keel::DebugPrintDefault("[GRD]Draw packet: %s\n", what); }

// Builds three registers in one array and uploads them together. The mode bits are tested in the
// order 1, 2, 4 and the first one set wins, so mode 3 takes the first branch. With none of the
// three bits set, registers 43 to 45 keep what they held.
void RunViewParams(GRD_Device* device, const GRD_PacketData::ViewParams& r, const GRD_PassContext& pass,
                   const GRD_RenderElement& element) {
  // Zeroed because no branch fills all twelve floats, yet all twelve are uploaded.
  f32 v[3][4] = {};
  const f32* eye = pass.cameraMatrix.m[3];
  const f32* passVector = pass.cameraMatrix.m[2];
  if (r.mode & 1) {
    v[0][0] = eye[0], v[0][1] = eye[1], v[0][2] = eye[2], v[0][3] = r.a;
    v[1][3] = 1.0f / r.a;
    v[2][3] = pass.time;
  } else if (r.mode & 2) {
    v[0][0] = eye[0], v[0][1] = eye[1], v[0][2] = eye[2], v[0][3] = element.sphere[3] * 0.34641f;
    v[1][0] = passVector[0], v[1][1] = passVector[1], v[1][2] = passVector[2], v[1][3] = r.b;
    // Takes the sphere's centre through the element's world transform. Each row of world holds
    // three factors and the translation in its fourth float, so a row gives one coordinate.
    for (int k = 0; k < 3; ++k) {
      const f32* row = element.world[k];
      v[2][k] = row[0] * element.sphere[0] + row[1] * element.sphere[1] + row[2] * element.sphere[2] + row[3];
    }
    v[2][3] = pass.time + 0.001f;
  } else if (r.mode & 4) {
    v[0][0] = eye[0], v[0][1] = eye[1], v[0][2] = eye[2];
    v[2][3] = r.c;
  } else {
    return;
  }
  device->SetVertexShaderConstants(43, &v[0][0], 3);
}

void RunLocalEye(GRD_Device* device, const GRD_PacketData::LocalEye& r, const GRD_PassContext& pass,
                 const GRD_RenderElement& element) {
  mth::Matrix44 world;
  mth::Matrix44 inverse;
  element.GetWorldMatrix(world);
  // The inverse takes a world position back to object space. It is worked out again for each
  // record that is run.
  inverse.Invert4x4Sse(world);
  const f32 eye[4] = {pass.cameraMatrix.m[3][0], pass.cameraMatrix.m[3][1], pass.cameraMatrix.m[3][2], 1.0f};
  f32 out[4];
  // Row vector times matrix: the translation is in row 3, and the eye's w of 1 is what brings it
  // in.
  for (int j = 0; j < 4; ++j)
    out[j] = eye[0] * inverse.m[0][j] + eye[1] * inverse.m[1][j] + eye[2] * inverse.m[2][j] + eye[3] * inverse.m[3][j];
  if (r.toPixel) device->SetPixelShaderConstants(r.reg, out, 1);
  else device->SetVertexShaderConstants(r.reg, out, 1);
}

void RunPassTexture(GRD_Device* device, const GRD_PacketData::PassTexture& r, const GRD_PassContext& pass) {
  // The index picks from the pass's textures; a larger one leaves the stage as it is.
  if (r.index > 2) return;
  device->SetTexture(r.stage, pass.textures[r.index]);
  GRD_SamplerState* sampler = r.sampler;
  // A record without a sampler leaves the stage's sampler alone, and one that is already bound is
  // not set again.
  if (sampler && device->GetStageSampler(r.stage) != sampler) device->SetSamplerState(r.stage, sampler);
}

// Transposes while copying: register j receives column j of the matrix, so a shader gets each
// output coordinate with one four-component dot product.
void RunPassMatrix3(GRD_Device* device, const GRD_PacketData::PassMatrix3& r, const GRD_PassContext& pass) {
  f32 columns[3][4];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) columns[j][i] = pass.matrixA.m[i][j];
  device->SetVertexShaderConstants(r.reg, &columns[0][0], 3);
}

void RunElementColors(GRD_Device* device, const GRD_PacketData::ElementColors& r, const GRD_RenderElement& element) {
  const u32 count = r.count < 3 ? r.count : 3;  // the element holds three colours
  if (count == 0) return;
  f32 v[3][4];
  // The lowest byte goes to x and the highest to w. Colour 0xFF000080 gives x = 128/255, about
  // 0.502, y = z = 0 and w = 1.
  for (u32 i = 0; i < count; ++i)
    for (u32 b = 0; b < 4; ++b) v[i][b] = static_cast<f32>((element.colours[i] >> (8 * b)) & 0xFF) / 255.0f;
  device->SetPixelShaderConstants(r.start, &v[0][0], count);
}

// Each entry is combined with the world matrix and takes two registers from registers[e] on, so
// the registers of two entries must lie at least two apart.
void RunUVTransforms(GRD_Device* device, const GRD_PacketData::UVTransforms& r, const GRD_RenderElement& element) {
  mth::Matrix44 world;
  element.GetWorldMatrix(world);
  // The count is held to the array size, so a record with a larger count cannot make the loop read
  // past its entries.
  const u32 count = r.count < GRD_PacketData::UVTransforms::kMaxEntries ? r.count : GRD_PacketData::UVTransforms::kMaxEntries;
  for (u32 e = 0; e < count; ++e) {
    // The entry's two rows are columns 0 and 1 of the transform; columns 2 and 3 are
    // (0, 0, 1, 0) and (0, 0, 0, 1).
    mth::Matrix44 transform;
    for (int k = 0; k < 4; ++k) {
      transform.m[k][0] = r.entries[e][k];
      transform.m[k][1] = r.entries[e][4 + k];
      transform.m[k][2] = k == 2 ? 1.0f : 0.0f;
      transform.m[k][3] = k == 3 ? 1.0f : 0.0f;
    }
    mth::Matrix44 product;
    product.MulAffineSse(world, transform);
    f32 out[2][4];
    // Only columns 0 and 1 of the product are sent, each as one register; these are the two
    // texture coordinates.
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 4; ++i) out[j][i] = product.m[i][j];
    device->SetVertexShaderConstants(r.registers[e], &out[0][0], 2);
  }
}

void RunWorldAndPassMatrix(GRD_Device* device, const GRD_PacketData::WorldAndPassMatrix& r,
                           const GRD_PassContext& pass, const GRD_RenderElement& element) {
  f32 v[8][4];
  std::memcpy(v, element.world, sizeof(element.world));
  // The element stores three rows, so the fourth is added here to make a full 4 x 4 matrix in the
  // first four registers.
  v[3][0] = v[3][1] = v[3][2] = 0.0f;
  v[3][3] = 1.0f;
  // Matrix B is copied row by row as it is stored, unlike matrix A in RunPassMatrix3, which is
  // transposed.
  std::memcpy(v[4], pass.matrixB.m, sizeof(pass.matrixB.m));
  device->SetVertexShaderConstants(r.reg, &v[0][0], 8);
}

// The large block wins when the element has both forms. With neither, nothing is uploaded and the
// registers keep their values.
void RunLightBlock(GRD_Device* device, const GRD_PacketData::LightBlock& r, const GRD_RenderElement& element) {
  const f32 scale = element.lightScale;
  f32 v[4][4];
  if (const f32* large = element.LargeLight()) {
    // Here the scale applies to all sixteen floats, the fourth of each register included.
    for (u32 i = 0; i < 16; ++i) (&v[0][0])[i] = large[i] * scale;
    device->SetPixelShaderConstants(r.reg, &v[0][0], 4);
  } else if (const f32* small = element.SmallLight()) {
    // The fourth float of each register, index 3 and 7, is left unscaled. With scale 0.5, (2, 4,
    // 6, 1) becomes (1, 2, 3, 1).
    for (u32 i = 0; i < 8; ++i) (&v[0][0])[i] = (i & 3) == 3 ? small[i] : small[i] * scale;
    device->SetPixelShaderConstants(r.reg, &v[0][0], 2);
  }
}

void RunStateBlock(GRD_Device* device, const GRD_PacketData::StateBlock& r, GRD_PassContext& pass) {
  // The pass remembers the index bound last, which saves a restore when packets in a row name the
  // same block. Code that binds other targets during the pass has to keep stateBlockIndex in step,
  // or this test skips a restore that is needed.
  if (r.index == pass.stateBlockIndex) return;
  if (r.index >= pass.stateBlockCount || !pass.stateBlocks) {
    ReportPacketLimit("state block index beyond the pass's table");
    return;
  }
  pass.stateBlockIndex = r.index;
  device->RestoreStateBlock(&pass.stateBlocks[r.index], 0);
}

void RunDepthState(GRD_Device* device, const GRD_PacketData::DepthState& r, const GRD_PassContext& pass,
                   const GRD_RenderElement& element) {
  // A state in the record overrides the element's flags. Otherwise depthA chooses between states 1
  // and 3 and its absence between 0 and 2, where the higher one needs depthB and must exist. With
  // both flags set and depthStates[3] null, state 1 is used.
  GRD_DepthStencilState* state = r.state;
  if (!state) {
    const u32 flags = element.renderFlags;
    const bool b = (flags & RX3_RenderFlagMasks.depthB) != 0;
    if (flags & RX3_RenderFlagMasks.depthA) state = b && pass.depthStates[3] ? pass.depthStates[3] : pass.depthStates[1];
    else state = b && pass.depthStates[2] ? pass.depthStates[2] : pass.depthStates[0];
  }
  device->SetDepthStencilState(state);
}

template <typename Record>
const Record* PacketRecordAs(const u8* at, u32 size) {
  // Reads the record in place. A stored size below that of the type gives null, which the callers
  // take as nothing to run; a larger size is accepted and the extra bytes are ignored.
  return size >= sizeof(Record) ? reinterpret_cast<const Record*>(at) : nullptr;
}

}  // namespace

// Entry, register and count advance together, so registers[i] belongs to entries[i]. The register
// given is the first of the two the entry uses at draw time.
bool GRD_PacketData::UVTransforms::AddEntry(const f32 row0[4], const f32 row1[4], u8 reg) {
  if (count >= kMaxEntries) {
    ReportPacketLimit("more than 8 texture-coordinate transforms");
    return false;
  }
  std::memcpy(entries[count], row0, 16);
  std::memcpy(entries[count] + 4, row1, 16);
  registers[count] = reg;
  ++count;
  return true;
}

// ---- entries and blocks shared with elements and bindings ----

void GRD_PacketEntry::Set(u32 mask, GRD_DrawPacket* drawPacket) {
  passMask = mask;
  packet = drawPacket;
  // The size is a copy taken at this moment; an entry without a packet has size 0.
  packetSize = drawPacket ? drawPacket->allocationSize : 0;
}

// Matching entries are emptied in place. The array is not closed up, so the positions and masks of
// the entries stay valid and readers must expect a null packet between used ones.
bool GRD_ClearPacketEntries(GRD_PacketEntry* entries, u32 count, const GRD_DrawPacket* packet) {
  bool cleared = false;
  for (u32 i = 0; i < count; ++i) {
    if (entries[i].packet.Get() != packet) continue;
    entries[i].packet = nullptr;
    cleared = true;
  }
  return cleared;
}

void* GRD_AllocRecordBlock(u32 size) {
  void* block = mem::AllocatorAlloc(size, 16);
  // Packets depend on the zeros: Clear reads flags before it writes them, and the texture entries
  // behind the fixed part are assigned to without being constructed first.
  if (block) std::memset(block, 0, size);
  return block;
}

// ---- layout ----

u32 GRD_DrawPacket::SizeFor(const Request& r) {
  // The counts are stored in bytes. Bounding dataBytes here also keeps the sum below from wrapping
  // round to a small, seemingly valid size.
  if (r.textures > 255 || r.vertexFloats > 255 || r.pixelFloats > 255 || r.vertexBools > 255 || r.pixelBools > 255 ||
      r.slotCount > 255 || r.dataBytes > 0xFFFF)
    return 0;
  u32 slotSize = 0;
  if (r.slotCount) {
    if (!r.slots) return 0;
    slotSize = GRD_TextureSlotBlock::Size(r.slotCount, r.slots);
    if (!slotSize) return 0;
  }
  const u32 size = kFixedSize + slotSize + 16 * (r.vertexFloats + r.pixelFloats) + 12 * r.textures +
                   4 * (r.vertexBools + r.pixelBools) + r.dataBytes;
  // Offsets and the allocation size are 16-bit, so a larger packet could not address its own
  // regions.
  return size <= 0xFFFF ? size : 0;
}

GRD_DrawPacket* GRD_DrawPacket::Create(const Request& request) {
  const u32 size = SizeFor(request);
  if (!size) {
    ReportPacketLimit("request cannot be laid out");
    return nullptr;
  }
  void* block = GRD_AllocRecordBlock(size);
  if (!block) return nullptr;
  auto* packet = new (block) GRD_DrawPacket();
  packet->Init(request, size);
  return packet;
}

// When the packet does not fit, the caller's reference is released before the new packet is made.
// The old pointer must not be used afterwards, even when the answer is null.
GRD_DrawPacket* GRD_DrawPacket::Reuse(GRD_DrawPacket* packet, const Request& request) {
  if (packet && packet->Fits(request)) {
    packet->Clear();
    return packet;
  }
  if (packet) packet->Release();
  return Create(request);
}

// Hands out the regions with a running cursor, in an order of its own making. For the 232-byte
// example the vertex floats start at 128, the pixel floats at 176, the textures at 192 and the
// data at 216; the empty bool regions share offset 216 with the data.
void GRD_DrawPacket::Init(const Request& r, u32 size) {
  u32 cursor = kFixedSize;
  slotBlockOffset = kNoOffset;
  slotRequestCount = static_cast<u8>(r.slotCount);
  if (r.slotCount) {
    // The offset has to be stored before SlotBlock() is called, since that method finds the block
    // through it.
    slotBlockOffset = static_cast<u16>(cursor);
    cursor += GRD_TextureSlotBlock::Size(r.slotCount, r.slots);
    SlotBlock()->Init(r.slotCount, r.slots);
  }
  vertexFloatOffset = static_cast<u16>(cursor);
  cursor += 16 * r.vertexFloats;
  pixelFloatOffset = static_cast<u16>(cursor);
  cursor += 16 * r.pixelFloats;
  textureOffset = static_cast<u16>(cursor);
  cursor += 12 * r.textures;
  vertexBoolOffset = static_cast<u16>(cursor);
  cursor += 4 * r.vertexBools;
  pixelBoolOffset = static_cast<u16>(cursor);
  cursor += 4 * r.pixelBools;
  dataOffset = static_cast<u16>(cursor);
  allocationSize = static_cast<u16>(size);
  // The back-lists and the technique are set up here and not in Clear, so a packet that is reused
  // keeps them.
  elementList = GRD_LinkPool::kEnd;
  geometryList = GRD_LinkPool::kEnd;
  std::memset(orWords, 0, sizeof(orWords));
  technique.Init();
  textureCapacity = static_cast<u8>(r.textures);
  vertexFloatCapacity = static_cast<u8>(r.vertexFloats);
  pixelFloatCapacity = static_cast<u8>(r.pixelFloats);
  vertexBoolCapacity = static_cast<u8>(r.vertexBools);
  pixelBoolCapacity = static_cast<u8>(r.pixelBools);
  dataCapacity = static_cast<u16>(r.dataBytes);
  // Comes last because it works through the offsets set above; it also gives the new packet its
  // reference count of 1.
  Clear();
}

// Compares with the capacities, not the counts in use, so a packet created for a larger request
// can serve a smaller one. A packet without a slot block fits only requests without slots.
bool GRD_DrawPacket::Fits(const Request& r) const {
  if (textureCapacity < r.textures || vertexFloatCapacity < r.vertexFloats || pixelFloatCapacity < r.pixelFloats ||
      vertexBoolCapacity < r.vertexBools || pixelBoolCapacity < r.pixelBools || dataCapacity < r.dataBytes)
    return false;
  const GRD_TextureSlotBlock* block = SlotBlock();
  if (!block) return r.slotCount == 0;
  return r.slotCount == 0 || (r.slots && block->Fits(r.slotCount, r.slots));
}

// Returns the packet to its empty state but keeps capacities, offsets, back-lists and technique.
// Region contents are not wiped; the zero counts put them out of use.
void GRD_DrawPacket::Clear() {
  if (GRD_TextureSlotBlock* block = SlotBlock()) block->Reset();
  std::memset(orWords, 0, sizeof(orWords));
  // Sets enabled and drops the two option bits, while other flag bits survive.
  flags = static_cast<u8>((flags | kEnabled) & ~(kMasked | kInvertMirror));
  textureCount = vertexFloatCount = pixelFloatCount = vertexBoolCount = pixelBoolCount = 0;
  vertexBoolStart = pixelBoolStart = vertexFloatStart = pixelFloatStart = 0;
  // All ones leave the define words unchanged when ANDed, just as the zeros in orWords do when
  // ORed.
  std::memset(andWords, 0xFF, sizeof(andWords));
  maskTexture = nullptr;
  maskSampler = nullptr;
  maskSlot = kNoMaskSlot;
  maskReference = 0.0f;
  maskScale = 1.0f;
  blend = nullptr;
  headBytes = tailBytes = 0;
  // Stamp 0 marks the packet as unfinished until Finish is called, and Invalidate does nothing in
  // that state.
  stamp = 0;
  maskFlags = 0;
  forwardLighting = nullptr;
  refCount = 1;
}

// ---- builder ----

bool GRD_DrawPacket::AddTexture(u32 stage, GRD_Texture* texture, GRD_SamplerState* sampler) {
  if (textureCount >= textureCapacity) {
    ReportPacketLimit("texture entries full");
    return false;
  }
  Textures()[textureCount++].Set(stage, texture, sampler);
  return true;
}

namespace {

// Copies up to the capacity from index on; answers the float4 count copied.
u32 CopyPacketFloats(f32* region, u32 capacity, u32 index, const f32* values, u32 count) {
  // The test comes before the subtraction because an index past the capacity would wrap to a huge
  // room. With capacity 4, index 3 and count 3, the room is 1 and one float4 is copied.
  const u32 room = index < capacity ? capacity - index : 0;
  if (count > room) count = room;
  if (count) std::memcpy(region + 4 * index, values, 16u * count);
  return count;
}

}  // namespace

void GRD_DrawPacket::SetVertexConstants(u32 startRegister, const f32* values, u32 count) {
  const u32 copied = CopyPacketFloats(VertexFloats(), vertexFloatCapacity, 0, values, count);
  if (copied != count) ReportPacketLimit("vertex constants beyond the capacity");
  vertexFloatStart = static_cast<u8>(startRegister);
  // The count is what was copied, not what was asked for, so it never covers values that were not
  // written.
  vertexFloatCount = static_cast<u8>(copied);
}

void GRD_DrawPacket::SetPixelConstants(u32 startRegister, const f32* values, u32 count) {
  const u32 copied = CopyPacketFloats(PixelFloats(), pixelFloatCapacity, 0, values, count);
  if (copied != count) ReportPacketLimit("pixel constants beyond the capacity");
  pixelFloatStart = static_cast<u8>(startRegister);
  pixelFloatCount = static_cast<u8>(copied);
}

// Changes values in place and leaves the start register and the count as they are. Values written
// beyond the current count are stored but do not extend it.
void GRD_DrawPacket::UpdateVertexConstants(u32 index, const f32* values, u32 count) {
  if (CopyPacketFloats(VertexFloats(), vertexFloatCapacity, index, values, count) != count)
    ReportPacketLimit("vertex constant update beyond the capacity");
}

void GRD_DrawPacket::UpdatePixelConstants(u32 index, const f32* values, u32 count) {
  if (CopyPacketFloats(PixelFloats(), pixelFloatCapacity, index, values, count) != count)
    ReportPacketLimit("pixel constant update beyond the capacity");
}

void GRD_DrawPacket::SetPixelBoolConstants(u32 startRegister, const u32* values, u32 count) {
  if (count > pixelBoolCapacity) {
    ReportPacketLimit("pixel bools beyond the capacity");
    // Cut down before the copy, so that neither the copy nor the zero fill runs past the region.
    count = pixelBoolCapacity;
  }
  if (values) std::memcpy(PixelBools(), values, 4u * count);
  else std::memset(PixelBools(), 0, 4u * count);
  pixelBoolStart = static_cast<u8>(startRegister);
  pixelBoolCount = static_cast<u8>(count);
}

// Keeps the data area as head records followed directly by tail records, with headBytes as the
// border between them. On failure nothing is changed.
bool GRD_DrawPacket::AddData(const void* record) {
  u32 header;
  std::memcpy(&header, record, 4);
  const u32 size = GRD_PacketData::SizeOf(header);
  // A size below 4 would leave a walk standing still on the same header, and a size that is not a
  // multiple of 4 would put the following records off their word alignment.
  if (size < 4 || (size & 3) || headBytes + tailBytes + size > dataCapacity) {
    ReportPacketLimit("data record does not fit the data area");
    return false;
  }
  u8* data = Data();
  if (GRD_PacketData::IsTail(header)) {
    std::memcpy(data + headBytes + tailBytes, record, size);
    tailBytes = static_cast<u16>(tailBytes + size);
  } else {
    // Opens a gap between head and tail; memmove is needed because the ranges can overlap. With 16
    // head and 8 tail bytes, a 12-byte head record moves the tail from 16 to 28 and is written at
    // 16.
    if (tailBytes) std::memmove(data + headBytes + size, data + headBytes, tailBytes);
    std::memcpy(data + headBytes, record, size);
    headBytes = static_cast<u16>(headBytes + size);
  }
  return true;
}

// The search covers head and tail and compares the kind without the tail bit. A record that is
// found keeps its place, and the place, not the bit, decides whether it runs before or after the
// draw.
bool GRD_DrawPacket::SetData(const void* record) {
  u32 header;
  std::memcpy(&header, record, 4);
  const u32 kind = GRD_PacketData::KindOf(header);
  u8* data = Data();
  const u32 end = static_cast<u32>(headBytes) + tailBytes;
  for (u32 at = 0; at + 4 <= end;) {
    u32 stored;
    std::memcpy(&stored, data + at, 4);
    const u32 size = GRD_PacketData::SizeOf(stored);
    if (size < 4 || at + size > end) break;
    if (GRD_PacketData::KindOf(stored) == kind) {
      // Records are packed without gaps, so another size would overwrite the next header or leave
      // stray bytes in front of it.
      if (GRD_PacketData::SizeOf(header) != size) {
        ReportPacketLimit("replacement record of another size");
        return false;
      }
      std::memcpy(data + at, record, size);
      return true;
    }
    at += size;
  }
  return AddData(record);
}

u32 GRD_DrawPacket::Finish() {
  GRD_TextureSlotBlock* block = SlotBlock();
  if (block) block->Finish();
  // The slot is checked against the used count after the block is finished. A slot beyond it, or a
  // packet without a block, falls back to none, so ApplyMaskTexture does not ask for a slot that
  // is not there.
  if (!block || maskSlot >= block->GetUsedCount()) maskSlot = kNoMaskSlot;
  stamp = RX3_FrameCounter;
  return stamp;
}

void GRD_DrawPacket::AddRef() {
  // The count is one byte, and a further increment would wrap it to 0.
  if (refCount == 255) {
    ReportPacketLimit("reference count at its limit");
    return;
  }
  ++refCount;
}

// The caller must drop its pointer after this call, since the last reference frees the block.
void GRD_DrawPacket::Release() {
  if (refCount > 1) {
    --refCount;
    return;
  }
  Destroy();
}

void GRD_DrawPacket::Destroy() {
  // The users are told first, while the packet's memory is still valid for their callbacks.
  DetachAll();
  technique.binding.Forget();
  GRD_GetGeometryLinkPool().FreeList(geometryList);
  GRD_GetElementLinkPool().FreeList(elementList);
  mem::AllocatorFree(this);
}

void GRD_DrawPacket::Invalidate() {
  if (!stamp) return;
  // Cleared before the users are told, so a callback that calls Invalidate again returns at once.
  // The reference count is untouched and the packet itself stays alive.
  stamp = 0;
  DetachAll();
}

// ---- links ----

bool GRD_DrawPacket::LinkElement(GRD_RenderElement* element) {
  return GRD_GetElementLinkPool().AddUnique(elementList, element);
}

bool GRD_DrawPacket::LinkGeometry(GRD_GeometryBinding* binding) {
  return GRD_GetGeometryLinkPool().AddUnique(geometryList, binding);
}

void GRD_DrawPacket::UnlinkElement(GRD_RenderElement* element) { GRD_GetElementLinkPool().Remove(elementList, element); }

void GRD_DrawPacket::UnlinkGeometry(GRD_GeometryBinding* binding) {
  GRD_GetGeometryLinkPool().Remove(geometryList, binding);
}

// Each pool stores untyped pointers, and the casts hold only because LinkGeometry and LinkElement
// put their own type into their own pool. A list is freed after its walk, once every user in it
// has been told.
void GRD_DrawPacket::DetachAll() {
  GRD_LinkPool& geometries = GRD_GetGeometryLinkPool();
  geometries.ForEach(geometryList, [this](void* binding) { static_cast<GRD_GeometryBinding*>(binding)->OnPacketGone(this); });
  geometries.FreeList(geometryList);
  GRD_LinkPool& elements = GRD_GetElementLinkPool();
  elements.ForEach(elementList, [this](void* element) { static_cast<GRD_RenderElement*>(element)->OnPacketGone(this); });
  elements.FreeList(elementList);
}

// ---- draw time ----

bool GRD_DrawPacket::RunHeadRecords(GRD_PassContext& pass, const GRD_RenderElement& element) const {
  return RunRecords(0, headBytes, pass, element);
}

bool GRD_DrawPacket::RunTailRecords(GRD_PassContext& pass, const GRD_RenderElement& element) const {
  return RunRecords(headBytes, static_cast<u32>(headBytes) + tailBytes, pass, element);
}

// Runs the records between two byte offsets in stored order. Effects of records before a failing
// mask test are not undone, so a test meant to prevent state changes has to come first.
bool GRD_DrawPacket::RunRecords(u32 begin, u32 end, GRD_PassContext& pass, const GRD_RenderElement& element) const {
  namespace pd = GRD_PacketData;
  GRD_Device* device = GRD_GetDevice();
  const u8* data = Data();
  for (u32 at = begin; at + 4 <= end;) {
    u32 header;
    std::memcpy(&header, data + at, 4);
    const u32 size = pd::SizeOf(header);
    // A bad size gives no way to find the next record, so the walk ends here. The answer is still
    // true: the draw goes on without the remaining records.
    if (size < 4 || at + size > end) {
      ReportPacketLimit("damaged data record");
      return true;
    }
    const u8* record = data + at;
    at += size;
    const u32 kind = pd::KindOf(header);
    if (kind == GRD_DataPassMaskTest) {
      if (const auto* r = PacketRecordAs<pd::PassMaskTest>(record, size)) {
        // With require mask 0x2 and reject mask 0x8, a record mask of 0x6 passes, 0x4 fails for
        // the missing bit and 0xA fails for the rejected one.
        if ((r->mask & pass.rejectMask) || (r->mask & pass.requireMask) != pass.requireMask) return false;
      }
      continue;
    }
    // Mask tests are handled above this line, so their answer is the same with or without a
    // device.
    if (!device) continue;
    switch (kind) {
      case GRD_DataViewParams:
        if (const auto* r = PacketRecordAs<pd::ViewParams>(record, size)) RunViewParams(device, *r, pass, element);
        break;
      case GRD_DataLocalEye:
        if (const auto* r = PacketRecordAs<pd::LocalEye>(record, size)) RunLocalEye(device, *r, pass, element);
        break;
      case GRD_DataPassTexture:
        if (const auto* r = PacketRecordAs<pd::PassTexture>(record, size)) RunPassTexture(device, *r, pass);
        break;
      case GRD_DataPassMatrix3:
        if (const auto* r = PacketRecordAs<pd::PassMatrix3>(record, size)) RunPassMatrix3(device, *r, pass);
        break;
      case GRD_DataElementColors:
        if (const auto* r = PacketRecordAs<pd::ElementColors>(record, size)) RunElementColors(device, *r, element);
        break;
      case GRD_DataUVTransforms:
        if (const auto* r = PacketRecordAs<pd::UVTransforms>(record, size)) RunUVTransforms(device, *r, element);
        break;
      case GRD_DataWorldAndPassMatrix:
        if (const auto* r = PacketRecordAs<pd::WorldAndPassMatrix>(record, size)) RunWorldAndPassMatrix(device, *r, pass, element);
        break;
      case GRD_DataLightBlock:
        if (const auto* r = PacketRecordAs<pd::LightBlock>(record, size)) RunLightBlock(device, *r, element);
        break;
      case GRD_DataStateBlock:
        if (const auto* r = PacketRecordAs<pd::StateBlock>(record, size)) RunStateBlock(device, *r, pass);
        break;
      case GRD_DataDepthState:
        if (const auto* r = PacketRecordAs<pd::DepthState>(record, size)) RunDepthState(device, *r, pass, element);
        break;
      default:
        break;  // unknown kinds are passed over by their size
    }
  }
  return true;
}

void GRD_DrawPacket::SetBlend(f32 reference, GRD_Texture* texture, GRD_SamplerState* sampler, u32 slot, f32 scale,
                              bool atlas) {
  maskReference = reference;
  maskTexture = texture;
  maskSampler = texture ? sampler : nullptr;
  // The reference set above is kept even without a texture; slot, scale and flags return to the
  // values Clear gives them.
  if (!texture) {
    maskSlot = kNoMaskSlot;
    maskScale = 1.0f;
    maskFlags = 0;
    return;
  }
  // A slot of 255 or more becomes none instead of being cut to a byte, which could turn it into
  // some other valid slot.
  maskSlot = slot < kNoMaskSlot ? static_cast<u8>(slot) : kNoMaskSlot;
  maskScale = scale;
  maskFlags = static_cast<u8>((scale != 1.0f ? kMaskScaled : 0) | (atlas ? kMaskAtlas : 0));
}

// The slot's coordinates are applied before the device is fetched, so the define is answered even
// without a device, and the caller can still key its technique with it.
GRD_DefineMask GRD_DrawPacket::ApplyMaskTexture(u32 stage, u32 pixelRegister, u32 vertexRegister,
                                                const GRD_RenderElement& element, const mth::Matrix44& matrixA,
                                                f32 projectionScale) {
  GRD_DefineMask defines;
  GRD_TextureSlotBlock* block = SlotBlock();
  if (maskSlot != kNoMaskSlot && block) defines = block->ApplySlot(maskSlot, element, matrixA, projectionScale);
  GRD_Device* device = GRD_GetDevice();
  if (!device) return defines;
  device->SetTexture(stage, maskTexture);
  GRD_SamplerState* sampler = maskSampler;
  if (sampler && device->GetStageSampler(stage) != sampler) device->SetSamplerState(stage, sampler);
  const f32 reference[4] = {maskReference, 0, 0, 0};
  const f32 scale[4] = {maskScale, 0, 0, 0};
  device->SetPixelShaderConstants(pixelRegister, reference, 1);
  device->SetVertexShaderConstants(vertexRegister, scale, 1);
  return defines;
}

void GRD_DrawPacket::SetBlendConstant(const GRD_BlendState* state, const GRD_PassContext& pass) {
  GRD_Device* device = GRD_GetDevice();
  if (!state || !device) return;
  static const f32 kFixed[3][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}};
  // Bits 26 to 28 hold the selector: 0 takes the pass's blend colour, 1 zeros, 2 ones and 3 one
  // half. A word of 0x08000000 gives 2, so kFixed[1], all ones, is sent. Values 4 to 7 leave the
  // register unchanged.
  const u32 selector = (state->desc.words[0] >> 26) & 7;
  if (selector == 0) device->SetPixelShaderConstants(211, pass.blendColour, 1);
  else if (selector <= 3) device->SetPixelShaderConstants(211, kFixed[selector - 1], 1);
}
