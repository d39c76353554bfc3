// Vertex formats: a 32-bit word of vertex-format flags turned into the byte layout of a
// vertex (the offset of every attribute and the stride of each stream) and into four
// device vertex declarations, one per pass variant (full, position only, and two reduced
// sets). Formats are shared through a cache keyed by the flags word. Also the byte-swapping
// copy of vertex data from big-endian files and the packers of normals, tangents and blend
// weights into 4-byte attributes.
// Threads: formats are made and cleared on the thread that loads visuals under the renderer
// lock; a made format is read-only.
#pragma once

#include "keel/core/types.h"

class GRD_VertexDeclaration;

// Vertex-format flags. Attributes of stream 0 are laid out in the order of the table of
// RX3_VertexFormat's constructor; the others add streams of their own.
namespace RX3_VertexFlags {
constexpr u32 kPosition = 0x1;
constexpr u32 kTexCoord0 = 0x2;
constexpr u32 kTexCoord1 = 0x4;
constexpr u32 kColour0 = 0x8;
constexpr u32 kNormal = 0x10;
constexpr u32 kTangent = 0x20;
constexpr u32 kBlendWeights = 0x40;  // weights and indices (unless kBlendPair)
constexpr u32 kExtended = 0x80;
constexpr u32 kVector5 = 0x200;
constexpr u32 kVector6 = 0x400;
constexpr u32 kCompressed = 0x800;  // half-float coordinates, byte weights; with 0x4000 short positions
constexpr u32 kStreamColour0 = 0x1000;
constexpr u32 kStreamColour1 = 0x2000;
constexpr u32 kShortPosition = 0x4000;
constexpr u32 kColour1 = 0x8000;
constexpr u32 kMatrixRows = 0x10000;
constexpr u32 kStreamTexCoord4 = 0x20000;
constexpr u32 kInstanceColour = 0x40000;
constexpr u32 kInstance = 0x80000;
constexpr u32 kStreamPosition = 0x100000;
constexpr u32 kStreamNormal = 0x200000;
constexpr u32 kStreamTangent = 0x400000;
constexpr u32 kStreamColour0B = 0x800000;
constexpr u32 kStreamColour1B = 0x1000000;
constexpr u32 kStreamTexCoord0 = 0x2000000;
constexpr u32 kStreamTexCoord1 = 0x4000000;
constexpr u32 kStreamWeights0 = 0x8000000;
constexpr u32 kStreamWeights1 = 0x10000000;
constexpr u32 kPackedWords = 0x20000000;
constexpr u32 kBlendPair = 0x40000000;
}  // namespace RX3_VertexFlags

class RX3_VertexFormat {
 public:
  static constexpr u32 kVariants = 4;
  static constexpr u8 kNone = 0xFF;  // offset of an attribute the format lacks
  // The flags each declaration variant keeps: full, position only, and the two reduced sets.
  static constexpr u32 kVariantMasks[kVariants] = {0xFFFFFFFFu, 0x621D4A43u, 0x67FDFA7Fu, 0x679DFA4Fu};

  // Lays the attributes out and builds the four declarations (each builds its device
  // declaration when a device exists; the element lists are kept either way).
  explicit RX3_VertexFormat(u32 flags);
  ~RX3_VertexFormat();
  RX3_VertexFormat(const RX3_VertexFormat&) = delete;
  RX3_VertexFormat& operator=(const RX3_VertexFormat&) = delete;

  // Copies `bytes` of vertices (whole vertices of stream 0 only), reversing the byte order
  // of the multi-byte attributes; colours, normals, tangents and packed words are bytes
  // and keep their order. Destination and source may be the same memory.
  void ByteSwapCopy(void* destination, const void* source, u32 bytes) const;

  u32 GetFlags() const { return m_Flags; }
  u32 GetStride(u32 stream = 0) const { return stream < 4 ? m_StreamStrides[stream] : 0; }
  GRD_VertexDeclaration* GetDeclaration(u32 variant) const {
    return variant < kVariants ? m_Declarations[variant] : nullptr;
  }

  // Attribute offsets in stream 0 (kNone when absent).
  u8 position = kNone;
  u8 normal = kNone;
  u8 tangent = kNone;
  u8 colour0 = kNone;
  u8 colour1 = kNone;
  u8 texCoord0 = kNone;
  u8 texCoord1 = kNone;
  u8 blendWeights = kNone;
  u8 blendIndices = kNone;
  u8 extended = kNone;
  u8 vector5 = kNone;
  u8 vector6 = kNone;
  u8 packedWords = kNone;

  // The next format of the cache bucket.
  RX3_VertexFormat* next = nullptr;

 private:
  // One declared element: the flag that brings it, the flags that leave it undeclared,
  // and its place (engine type and usage codes).
  struct Element {
    u32 flag;
    u32 suppressedBy;
    u8 stream;
    u8 offset;
    u8 type;
    u8 usage;
    u8 usageIndex;
  };
  static constexpr u32 kMaxElements = 40;
  void Add(u32 flag, u32 suppressedBy, u32 stream, u32 offset, u32 type, u32 usage, u32 usageIndex);
  GRD_VertexDeclaration* BuildDeclaration(u32 variant) const;

  u32 m_Flags;
  Element m_Elements[kMaxElements] = {};
  u32 m_ElementCount = 0;
  u32 m_StreamStrides[4] = {};
  GRD_VertexDeclaration* m_Declarations[kVariants] = {};
};

// The formats made so far: 31 buckets of singly linked formats.
class RX3_VertexFormatCache {
 public:
  static constexpr u32 kBuckets = 31;

  RX3_VertexFormatCache() = default;
  ~RX3_VertexFormatCache() { Clear(); }
  RX3_VertexFormatCache(const RX3_VertexFormatCache&) = delete;
  RX3_VertexFormatCache& operator=(const RX3_VertexFormatCache&) = delete;

  // (flags x 214013 + 2531011) mod 31, in 32-bit unsigned arithmetic.
  static u32 BucketOf(u32 flags) { return (flags * 214013u + 2531011u) % kBuckets; }
  // The format with these flags, made and put at the head of its bucket when missing.
  RX3_VertexFormat* FindOrCreate(u32 flags);
  // Destroys every format.
  void Clear();
  RX3_VertexFormat* GetBucket(u32 bucket) const { return bucket < kBuckets ? m_Buckets[bucket] : nullptr; }

 private:
  RX3_VertexFormat* m_Buckets[kBuckets] = {};
};

// Four bytes in memory order, read back as a little-endian word (first byte lowest).
// round((c x 0.5 + 0.5) x 255) clamped to 0..255 for x, y, z, then 0.
u32 PackNormalToRGB8(f32 x, f32 y, f32 z);
// The same for x, y, z; the fourth byte 255 when w >= 0, else 0.
u32 PackVectorToRGBA8(f32 x, f32 y, f32 z, f32 w);
// Of the four weights the last three are used: wi = weight x 255 truncated; the bytes are
// 255 - w1 - w2 - w3 (modulo 256), w1, w2, w3.
u32 PackBlendWeights(const f32 weights[4]);
