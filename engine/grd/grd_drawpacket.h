// Draw packets: the precomputed state of one material pass (textures on sampler stages,
// vertex and pixel constants, the shader permutation, the blend state, an optional mask
// texture for depth-only passes) and a list of small typed data records run before
// (head) and after (tail) the draw. A packet is one 16-byte aligned block from the engine
// allocator: a 128-byte fixed part, then the slot block, the float4 constants, the texture
// entries, the bool constants and the data area, each found by a 16-bit offset. Packets
// are reference counted and keep back-lists of the render elements and geometry bindings
// that name them; the last release clears every such reference.
// Threads: no locks; the thread that builds and draws the renderer's records.
#pragma once

#include "engine/grd/grd_forwardlighting.h"
#include "engine/grd/grd_shaderbinding.h"
#include "engine/grd/grd_texslots.h"
#include "keel/memory/ref32.h"

class GRD_BlendState;
class GRD_SamplerState;
class GRD_Texture;
class GRD_DepthStencilState;
struct GRD_PassContext;
struct GRD_RenderElement;
struct GRD_GeometryBinding;
namespace mth {
struct Matrix44;
}

// {texture, sampler state, stage}: packets and render elements bind these.
struct GRD_TextureEntry {
  Keel::Ref32<GRD_Texture> texture;
  Keel::Ref32<GRD_SamplerState> sampler;
  u8 stage;
  u8 unused[3];

  void Set(u32 stageIndex, GRD_Texture* textureObject, GRD_SamplerState* samplerState) {
    texture = textureObject;
    sampler = samplerState;
    stage = static_cast<u8>(stageIndex);
  }
};
static_assert(sizeof(GRD_TextureEntry) == 12, "a texture entry is 12 bytes");

struct GRD_DrawPacket;

// {pass mask, packet, the packet's allocation size when attached}: elements and geometry
// bindings name their packets with these.
struct GRD_PacketEntry {
  u32 passMask;
  Keel::Ref32<GRD_DrawPacket> packet;
  u32 packetSize;

  void Set(u32 mask, GRD_DrawPacket* drawPacket);
};
static_assert(sizeof(GRD_PacketEntry) == 12, "a packet entry is 12 bytes");
// Clears every entry naming the packet; true when one was cleared.
bool GRD_ClearPacketEntries(GRD_PacketEntry* entries, u32 count, const GRD_DrawPacket* packet);
// A zeroed, 16-byte aligned block from the engine allocator for a record; null when memory runs out.
void* GRD_AllocRecordBlock(u32 size);

enum GRD_PacketDataKind : u32 {
  GRD_DataViewParams = 0,
  GRD_DataLocalEye = 1,
  GRD_DataPassTexture = 2,
  GRD_DataPassMatrix3 = 3,
  GRD_DataElementColors = 4,
  GRD_DataUVTransforms = 5,
  GRD_DataWorldAndPassMatrix = 6,
  GRD_DataLightBlock = 7,
  GRD_DataStateBlock = 8,
  GRD_DataDepthState = 9,
  GRD_DataPassMaskTest = 10,
};

// The data records. Each starts with a header word: bits 0-14 kind, bit 15 tail record
// (run after the draw), bits 16-31 the record's size in bytes, header included.
namespace GRD_PacketData {

constexpr u32 kTailBit = 0x8000;
constexpr u32 Header(u32 kind, u32 size, bool tail) { return (kind & 0x7FFF) | (tail ? kTailBit : 0) | (size << 16); }
inline u32 KindOf(u32 header) { return header & 0x7FFF; }
inline u32 SizeOf(u32 header) { return header >> 16; }
inline bool IsTail(u32 header) { return (header & kTailBit) != 0; }

// Vertex registers 43-45 by the first mode bit set (0: nothing).
struct ViewParams {
  u32 header = Header(GRD_DataViewParams, sizeof(ViewParams), false);
  f32 a = 0.0f, b = 0.0f, c = 0.0f;
  u8 mode = 0;
  u8 unused[3] = {};
};
// The pass eye in the element's object space, to one pixel or vertex register.
struct LocalEye {
  u32 header = Header(GRD_DataLocalEye, sizeof(LocalEye), false);
  u8 reg = 0;
  u8 toPixel = 0;
  u8 unused[2] = {};
};
// The pass texture of an index (0-2) on a stage, with a sampler state.
struct PassTexture {
  u32 header = Header(GRD_DataPassTexture, sizeof(PassTexture), false);
  u8 stage = 0;
  u8 index = 0;
  u8 unused[2] = {};
  Keel::Ref32<GRD_SamplerState> sampler;
};
// A record naming one register: PassMatrix3, WorldAndPassMatrix and LightBlock.
template <u32 Kind>
struct RegisterRecord {
  u32 header = Header(Kind, 8, false);
  u8 reg = 0;
  u8 unused[3] = {};
};
// Columns 0-2 of the pass's matrix A to three vertex registers.
using PassMatrix3 = RegisterRecord<GRD_DataPassMatrix3>;
// The element's RGBA8 colours (at most 3) divided by 255 to pixel registers.
struct ElementColors {
  u32 header = Header(GRD_DataElementColors, sizeof(ElementColors), false);
  u16 start = 0;
  u16 count = 0;
};
// Texture-coordinate transforms combined with the element's world matrix, two vertex
// registers per entry. Each entry holds the first two rows of the transform in the
// element's transposed 3 x 4 layout.
struct UVTransforms {
  static constexpr u32 kMaxEntries = 8;
  u32 header = Header(GRD_DataUVTransforms, 272, false);
  u8 registers[kMaxEntries] = {};
  u8 count = 0;
  u8 unused[3] = {};
  f32 entries[kMaxEntries][8] = {};
  // Appends the two rows and the first register; false (nothing written) when full.
  bool AddEntry(const f32 row0[4], const f32 row1[4], u8 reg);
};
static_assert(sizeof(UVTransforms) == 272, "the transform record is 272 bytes");
// The element's three world rows, (0,0,0,1) and the pass's matrix B: eight vertex registers.
using WorldAndPassMatrix = RegisterRecord<GRD_DataWorldAndPassMatrix>;
// The element's light block scaled by its light scale, to pixel registers.
using LightBlock = RegisterRecord<GRD_DataLightBlock>;
// Binds the pass's target set of an index when it is not the one bound last.
struct StateBlock {
  u32 header = Header(GRD_DataStateBlock, sizeof(StateBlock), false);
  u8 index = 0;
  u8 unused[3] = {};
};
// A depth-stencil state, or none for the pass's state chosen by the element's render flags.
struct DepthState {
  u32 header = Header(GRD_DataDepthState, sizeof(DepthState), false);
  Keel::Ref32<GRD_DepthStencilState> state;
};
// Stops the run unless the mask has every bit of the pass's require mask and none of its
// reject mask.
struct PassMaskTest {
  u32 header = Header(GRD_DataPassMaskTest, sizeof(PassMaskTest), false);
  u32 mask = 0;
};

// Makes a record a tail record.
template <typename Record>
Record& AsTail(Record& record) {
  record.header |= kTailBit;
  return record;
}

}  // namespace GRD_PacketData

struct alignas(16) GRD_DrawPacket {
  static constexpr u32 kFixedSize = 128;
  static constexpr u16 kNoOffset = 0xFFFF;
  static constexpr u8 kNoMaskSlot = 255;
  // Flags.
  static constexpr u8 kEnabled = 0x1;
  static constexpr u8 kMasked = 0x2;          // depth-only passes treat the packet as masked
  static constexpr u8 kInvertMirror = 0x4;    // inverts the pass's mirrored-culling choice
  // Mask flags.
  static constexpr u8 kMaskScaled = 0x1;  // the mask coordinates are scaled (scale other than 1.0)
  static constexpr u8 kMaskAtlas = 0x2;   // the mask texture is an atlas

  // What a packet is created with.
  struct Request {
    u32 textures;
    u32 vertexFloats;
    u32 pixelFloats;
    u32 vertexBools;
    u32 pixelBools;
    u32 slotCount;
    const GRD_TextureSlotDesc* slots;
    u32 dataBytes;
  };

  // ---- builder ----
  // Keeps and clears the packet when the request fits; otherwise releases the caller's
  // reference and answers a new packet. Null when the request cannot be laid out (counts
  // beyond 255, more than 65535 bytes) or memory runs out.
  static GRD_DrawPacket* Reuse(GRD_DrawPacket* packet, const Request& request);
  // A new packet with reference count 1; null as for Reuse.
  static GRD_DrawPacket* Create(const Request& request);
  // Bytes of a packet for the request; 0 when it cannot be laid out.
  static u32 SizeFor(const Request& request);
  bool Fits(const Request& request) const;
  void Clear();
  // The appends and copies below stop at the capacities (reported, nothing written past).
  bool AddTexture(u32 stage, GRD_Texture* texture, GRD_SamplerState* sampler);
  void SetVertexConstants(u32 startRegister, const f32* values, u32 count);
  void SetPixelConstants(u32 startRegister, const f32* values, u32 count);
  void UpdateVertexConstants(u32 index, const f32* values, u32 count);
  void UpdatePixelConstants(u32 index, const f32* values, u32 count);
  // values null: zeros.
  void SetPixelBoolConstants(u32 startRegister, const u32* values, u32 count);
  void SetBlendState(GRD_BlendState* state) { blend = state; }
  // The mask texture of the depth-only passes with its reference, coordinate slot and scale.
  // Without a texture the slot is none, the scale 1.0 and both mask flags clear.
  void SetBlend(f32 reference, GRD_Texture* texture, GRD_SamplerState* sampler, u32 slot, f32 scale, bool atlas);
  // Head records go after the head records (the tail moves up), tail records at the end.
  // False when the record does not fit the data area or its size is not valid.
  bool AddData(const void* record);
  // Overwrites the first record of the same kind in place, else adds. A record of another
  // size than the stored one is refused (false).
  bool SetData(const void* record);
  template <typename Record>
  bool AddData(const Record& record) {
    return AddData(static_cast<const void*>(&record));
  }
  template <typename Record>
  bool SetData(const Record& record) {
    return SetData(static_cast<const void*>(&record));
  }
  // Finishes the slot block, checks the mask slot and stamps the packet with the frame counter.
  u32 Finish();
  void AddRef();
  // Drops one reference; the last one detaches every user and frees the block.
  void Release();
  // A stamped packet loses its stamp and every user.
  void Invalidate();

  // ---- links ----
  // False when the link pool is exhausted (the user is then not in the list).
  bool LinkElement(GRD_RenderElement* element);
  bool LinkGeometry(GRD_GeometryBinding* binding);
  void UnlinkElement(GRD_RenderElement* element);
  void UnlinkGeometry(GRD_GeometryBinding* binding);
  void DetachAll();

  // ---- draw time ----
  // False when a PassMaskTest record stops the run.
  bool RunHeadRecords(GRD_PassContext& pass, const GRD_RenderElement& element) const;
  bool RunTailRecords(GRD_PassContext& pass, const GRD_RenderElement& element) const;
  // The mask texture of the depth-only passes: the mask slot's coordinates (when the packet
  // has a mask slot and a slot block), the texture on the stage, the mask sampler when the
  // stage holds another, {reference, 0, 0, 0} to the pixel register and {scale, 0, 0, 0} to
  // the vertex register. Answers the slot's planar define (none without a mask slot).
  GRD_DefineMask ApplyMaskTexture(u32 stage, u32 pixelRegister, u32 vertexRegister, const GRD_RenderElement& element,
                                  const mth::Matrix44& matrixA, f32 projectionScale);
  // Pixel register 211 from the blend state's constant selector.
  static void SetBlendConstant(const GRD_BlendState* state, const GRD_PassContext& pass);

  // ---- regions ----
  GRD_TextureSlotBlock* SlotBlock() {
    return slotBlockOffset == kNoOffset ? nullptr : reinterpret_cast<GRD_TextureSlotBlock*>(At(slotBlockOffset));
  }
  const GRD_TextureSlotBlock* SlotBlock() const {
    return slotBlockOffset == kNoOffset ? nullptr : reinterpret_cast<const GRD_TextureSlotBlock*>(At(slotBlockOffset));
  }
  GRD_TextureEntry* Textures() { return reinterpret_cast<GRD_TextureEntry*>(At(textureOffset)); }
  f32* VertexFloats() { return reinterpret_cast<f32*>(At(vertexFloatOffset)); }
  f32* PixelFloats() { return reinterpret_cast<f32*>(At(pixelFloatOffset)); }
  u32* VertexBools() { return reinterpret_cast<u32*>(At(vertexBoolOffset)); }
  u32* PixelBools() { return reinterpret_cast<u32*>(At(pixelBoolOffset)); }
  u8* Data() { return At(dataOffset); }
  const u8* Data() const { return At(dataOffset); }
  bool HasTailRecords() const { return tailBytes != 0; }

  // ---- fixed part ----
  u32 stamp;  // frame counter when finished; 0 = not finished or invalidated
  u8 textureCount, textureCapacity;
  u8 vertexFloatCount, vertexFloatCapacity;
  u8 pixelFloatCount, pixelFloatCapacity;
  u8 vertexBoolCount, vertexBoolCapacity;
  u8 pixelBoolCount, pixelBoolCapacity;
  u8 slotRequestCount;
  u8 flags;
  u8 vertexBoolStart, pixelBoolStart, vertexFloatStart, pixelFloatStart;
  u8 maskSlot;  // slot holding the mask texture's coordinates; kNoMaskSlot = none
  u8 unused0;
  u16 elementList;   // back-list in the element link pool
  u16 geometryList;  // back-list in the geometry link pool
  u16 dataCapacity, headBytes, tailBytes;
  u16 textureOffset, vertexBoolOffset, pixelBoolOffset, slotBlockOffset, dataOffset;
  u16 allocationSize;
  u16 vertexFloatOffset, pixelFloatOffset;
  Keel::Ref32<GRD_BlendState> blend;
  u32 orWords[4];   // ORed into the shader key's define words
  u32 andWords[4];  // ANDed into them
  GRD_TechniqueBinding technique;
  Keel::Ref32<GRD_Texture> maskTexture;
  Keel::Ref32<GRD_SamplerState> maskSampler;
  f32 maskReference;
  f32 maskScale;
  u8 maskFlags;
  u8 refCount;
  u8 unused1[2];
  Keel::Ref32<GRD_ForwardLighting> forwardLighting;  // forward rendering's lights; null: none
  u8 unused2[4];

 private:
  u8* At(u16 offset) { return reinterpret_cast<u8*>(this) + offset; }
  const u8* At(u16 offset) const { return reinterpret_cast<const u8*>(this) + offset; }
  void Init(const Request& request, u32 size);
  bool RunRecords(u32 begin, u32 end, GRD_PassContext& pass, const GRD_RenderElement& element) const;
  void Destroy();
};
static_assert(sizeof(GRD_DrawPacket) == GRD_DrawPacket::kFixedSize, "a packet's fixed part is 128 bytes");
