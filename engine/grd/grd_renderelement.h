// Render elements: one drawable occurrence of a geometry binding in a view, with its world
// transform and object constants, optional instances, extra streams, textures, shader-key
// masks and, when it overrides the geometry's materials, its own packet groups. One 16-byte
// aligned block from the engine allocator: a 272-byte fixed part, then the regions found by
// 16-bit offsets. The frame stamp tells the owner whether the element was built this frame
// (0: rebuild). An element is linked into the back-lists of its binding and of each packet
// it names, and leaves them when it is reset or deleted.
// Threads: no locks; the thread that builds and draws the renderer's records.
#pragma once

#include "engine/grd/grd_drawpacket.h"

class GRD_VertexBuffer;
class GRD_VertexDeclaration;
namespace mth {
struct Matrix44;
}

struct alignas(16) GRD_RenderElement {
  // The device layout's 240 bytes plus the per-object values the renderer's element fill
  // and draw preparation write (fade factor, instance scale, pass mask, bounding-volume
  // centre, prepared stamp, viewport word), padded to 16.
  static constexpr u32 kFixedSize = 288;
  static constexpr u32 kLightListSize = 704;
  static constexpr u32 kLargeLightSize = 80;
  static constexpr u32 kSmallLightSize = 32;
  static constexpr u16 kNoOffset = 0xFFFF;
  static constexpr u16 kNoQuery = 0xFFFF;
  // Flags.
  static constexpr u8 kLightList = 0x1;
  static constexpr u8 kSmallLight = 0x2;
  static constexpr u8 kLargeLight = 0x4;
  static constexpr u8 kDepthIndices = 0x8;  // depth passes may use the depth indices and merged call
  static constexpr u8 kOcclusionQuery = 0x20;  // a queried pass draws it inside an occlusion query
  // Region offset slots.
  enum Region : u32 { kInstances, kConstants, kLightListRegion, kGroups, kPackets, kStreams, kTextures, kLargeLightRegion,
                      kSmallLightRegion, kRegionCount };

  // The nine creation values.
  struct Request {
    u32 instances;  // at most 255
    u32 groups;
    u32 packets;
    u32 vertexConstants;
    u32 streams;
    u32 textures;
    bool lightList;
    bool smallLight;
    bool largeLight;  // ignored for the layout when smallLight is set
  };
  struct PacketGroup {
    u8 packetCount;
    u8 firstPacket;
    u8 unused[2];
    u32 passMask;
    f32 value;
  };
  using PacketEntry = GRD_PacketEntry;
  struct ExtraStream {
    u8 unused[12];
    u32 word;
    Keel::Ref32<GRD_VertexBuffer> buffer;
    u32 stride;
    u32 offset;
    u8 enable;  // 0: not bound (its stream number is still used)
    u8 value;
    u8 unused2[2];
  };
  // 64 bytes, in the instance buffer or inline: the same layout as the element's first 64 bytes.
  struct InstanceRecord {
    f32 rows[3][4];
    f32 params[3];
    u32 colour;
  };
  static_assert(sizeof(PacketGroup) == 12, "a packet group is 12 bytes");
  static_assert(sizeof(ExtraStream) == 32 && sizeof(InstanceRecord) == 64, "stream and instance records");

  // Keeps and resets the element when Fits holds; else deletes it and creates a new one.
  // Null when the request cannot be laid out or memory runs out.
  static GRD_RenderElement* Reuse(GRD_RenderElement* element, const Request& request);
  static GRD_RenderElement* Create(const Request& request);
  // Bytes of an element for the request; 0 when it cannot be laid out.
  static u32 SizeFor(const Request& request);
  // Capacities cover the request and the three switches are equal.
  bool Fits(const Request& request) const;
  void Reset();
  void Delete();

  // Stores the first three columns of the matrix as rows, the colour and the parameters.
  void SetTransform(const mth::Matrix44& matrix, u32 rgba, const f32 objectParams[3]);
  void SetMatrix3x4(const mth::Matrix44& matrix);
  void SetParams(const f32 objectParams[3]);
  // The stored rows transposed back into a row-vector 4 x 4 whose last column is (0, 0, 0, 1).
  void GetWorldMatrix(mth::Matrix44& out) const;
  // Stores the binding and links the element into its list (leaving a previous binding's);
  // false (no binding stored) when the link pool is exhausted.
  bool SetGeometry(GRD_GeometryBinding* geometry);
  // Appends stop at the capacities (false, reported).
  bool AddPacketGroup(u32 packetCount, u32 passMask, f32 value);
  // Also links the element into the packet's back-list; nothing is added when that fails.
  bool AddPacket(u32 passMask, GRD_DrawPacket* packet);
  bool AddTexture(u32 stage, GRD_Texture* texture, GRD_SamplerState* sampler);
  bool AddStream(GRD_VertexBuffer* buffer, u32 stride, u32 offset, u8 enable, u8 value, u32 word);
  void SetStreamChunk(u32 index, GRD_VertexBuffer* buffer, u32 offset, u32 word);
  // Copies at most the element's vertex constant count; alternative input mode becomes 0.
  void SetVertexConstants(u32 count, const f32* values);

  // Alternative input: a vertex texture with its sampler state (mode 1), or a vertex
  // buffer with stride and byte offset on device stream 3 (mode 2).
  void SetVertexTextureInput(GRD_Texture* texture, GRD_SamplerState* sampler);
  void SetVertexBufferInput(GRD_VertexBuffer* buffer, u32 stride, u32 offset);
  GRD_Texture* GetInputTexture() const { return altMode == 1 ? static_cast<GRD_Texture*>(Keel::FromRef32(altInput)) : nullptr; }
  GRD_SamplerState* GetInputSampler() const {
    return altMode == 1 ? static_cast<GRD_SamplerState*>(Keel::FromRef32(altSamplerOrOffset)) : nullptr;
  }
  GRD_VertexBuffer* GetInputBuffer() const {
    return altMode == 2 ? static_cast<GRD_VertexBuffer*>(Keel::FromRef32(altInput)) : nullptr;
  }

  // ---- instances ----
  void SetInstanceBuffer(GRD_VertexBuffer* buffer, u32 offset);
  // count x 64 bytes of the instance buffer at its offset, locked no-overwrite; null for
  // count 0, without a buffer or when the lock fails.
  void* LockConstants(u32 count);
  void UnlockConstants();
  // Write the next record at destination + 64 x count, or inline (in the vertex constant
  // region, four float4 per instance) without destination, and count it. False at the
  // instance capacity or, inline, at the room of the constant region.
  bool AddInstance(const mth::Matrix44& matrix, u32 rgba, const f32 objectParams[3], void* destination);
  bool AddInstanceRows(const f32 rows[3][4], u32 rgba, const f32 objectParams[3], void* destination);
  // Overwrites record index without counting.
  bool SetInstance(u32 index, const f32 rows[3][4], u32 rgba, const f32 objectParams[3], void* destination);

  void StampFrame();
  void OnPacketGone(const GRD_DrawPacket* packet);
  void OnGeometryGone(const GRD_GeometryBinding* geometry);

  // ---- regions ----
  u8* At(u16 offset) { return reinterpret_cast<u8*>(this) + offset; }
  const u8* At(u16 offset) const { return reinterpret_cast<const u8*>(this) + offset; }
  f32* VertexConstants() { return reinterpret_cast<f32*>(At(offsets[kConstants])); }
  u8* LightList() { return offsets[kLightListRegion] == kNoOffset ? nullptr : At(offsets[kLightListRegion]); }
  const u8* LightList() const {
    return offsets[kLightListRegion] == kNoOffset ? nullptr : At(offsets[kLightListRegion]);
  }
  PacketGroup* Groups() { return reinterpret_cast<PacketGroup*>(At(offsets[kGroups])); }
  PacketEntry* Packets() { return reinterpret_cast<PacketEntry*>(At(offsets[kPackets])); }
  ExtraStream* Streams() { return reinterpret_cast<ExtraStream*>(At(offsets[kStreams])); }
  GRD_TextureEntry* TextureEntries() { return reinterpret_cast<GRD_TextureEntry*>(At(offsets[kTextures])); }
  const f32* LargeLight() const {
    return offsets[kLargeLightRegion] == kNoOffset ? nullptr : reinterpret_cast<const f32*>(At(offsets[kLargeLightRegion]));
  }
  const f32* SmallLight() const {
    return offsets[kSmallLightRegion] == kNoOffset ? nullptr : reinterpret_cast<const f32*>(At(offsets[kSmallLightRegion]));
  }
  f32* LargeLight() { return const_cast<f32*>(static_cast<const GRD_RenderElement*>(this)->LargeLight()); }
  f32* SmallLight() { return const_cast<f32*>(static_cast<const GRD_RenderElement*>(this)->SmallLight()); }

  // ---- fixed part ----
  f32 world[3][4];  // first three columns of the row-vector world matrix, as rows
  f32 params[3];
  u32 colour;  // RGBA8, first byte red
  u32 stamp;
  u16 instanceCount, instanceCapacity;
  u8 groupCount, groupCapacity;
  u8 packetCount, packetCapacity;
  u8 streamCount, streamCapacity;
  u8 textureCount, textureCapacity;
  u8 vertexConstantCount;  // uploaded from vertex register 102, fixed at creation
  u8 altMode;              // 0 none, 1 vertex texture on vertex sampler 0, 2 vertex buffer on stream 3
  u8 altStride;
  u8 flags;
  u16 offsets[kRegionCount];
  u16 allocationSize;
  u16 occlusionQuery;  // kNoQuery: none
  u16 unused0;
  u32 renderFlags;
  u32 renderFlags2;
  Keel::Ref32<GRD_GeometryBinding> geometry;
  u32 geometrySize;
  Keel::Ref32<GRD_VertexDeclaration> declaration;
  u32 declarationWord;
  Keel::Ref32<GRD_VertexDeclaration> depthDeclaration;
  u32 altInput;            // reference: a vertex texture (mode 1) or a vertex buffer (mode 2)
  u32 altSamplerOrOffset;  // reference to a sampler state (mode 1) or a byte offset (mode 2)
  u32 orWords[4];
  u32 andWords[4];
  f32 shadowValue;
  f32 maxDepth;
  f32 lightScale;
  f32 sphere[4];  // object-space centre and radius
  Keel::Ref32<GRD_VertexBuffer> instanceBuffer;
  u32 instanceOffset;
  u32 colours[3];  // RGBA8
  u32 rangeMask;
  u32 resetWord;  // the owner's; 0 after reset
  void (*preDraw)();
  f32 fadeFactor;     // 1.0 after reset
  f32 instanceScale;  // 1.0 after reset
  u32 passMask;
  f32 centre[3];      // the object's bounding-volume centre for the fill's context word
  u32 centreContext;
  u32 formatFlags;  // vertex-format flags of the bound layout
  u32 preparedStamp;  // the owner's stamp of its last draw preparation; 0 after reset
  u32 viewportWord;   // the per-viewport value the element's shaders receive; 0 after reset
  u32 unused1[2];

 private:
  void Layout(const Request& request, u32 size);
  void LeaveLists();
  bool WriteInstance(u32 index, const f32 rows[3][4], u32 rgba, const f32 objectParams[3], void* destination);
};
static_assert(sizeof(GRD_RenderElement) == GRD_RenderElement::kFixedSize, "an element's fixed part is 288 bytes");
