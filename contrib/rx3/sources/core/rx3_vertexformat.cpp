/*
 * Turns a word of vertex flags into a vertex layout: an element list, byte offsets, stream strides
 * and declarations. The constructor lays the interleaved elements into stream 0, numbers the
 * separate streams, then builds one declaration per variant by filtering the same element list.
 * ByteSwapCopy uses the recorded offsets to reverse the byte order of stream 0 data.
 * RX3_VertexFormatCache keeps one format per flag word and owns it until Clear. The pack functions
 * squeeze vectors and blend weights into 32-bit words.
 */
#include "contrib/rx3/sources/core/rx3_vertexformat.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/grd/grd_vertexdecl.h"

namespace {

namespace VF = RX3_VertexFlags;

// Engine element codes (the device layer maps them to Direct3D's).
constexpr u32 kFloat2 = 2, kFloat3 = 3, kFloat4 = 4, kUByte4N = 6, kUByte4 = 7, kShort2 = 8, kShort4 = 9,
              kFloat16x2 = 12, kFloat16x4 = 13;
constexpr u32 kUsePosition = 1, kUseBlendWeight = 2, kUseNormal = 4, kUseTexCoord = 6, kUseTangent = 7,
              kUseColour = 11;

void VertexFormatSwap16(u8* p, u32 count) {
  for (u32 i = 0; i < count; ++i, p += 2) {
    const u8 t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

void VertexFormatSwap32(u8* p, u32 count) {
  for (u32 i = 0; i < count; ++i, p += 4) {
    u32 v;
    // Copied through a local because p need not be 4-byte aligned.
    std::memcpy(&v, p, 4);
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
  }
}

u8 VertexFormatPackByte(f32 c) {
  // Maps -1..1 onto 0..255 and clamps the rest: 0 gives 127.5, which rounds to 128.
  const f32 v = std::round((c * 0.5f + 0.5f) * 255.0f);
  if (!(v > 0.0f)) return 0;  // NaN packs as 0
  return v >= 255.0f ? 255 : static_cast<u8>(v);
}

}  // namespace

RX3_VertexFormat::RX3_VertexFormat(u32 flags) : m_Flags(flags) {
  const bool compressed = (flags & VF::kCompressed) != 0;
  u32 offset = 0;
  auto place = [&offset](u8& field, u32 bytes) {
    // Stores the current offset, then advances it, so Add must come before place for each element.
    // Uncompressed position, texCoord0 and normal land at 0, 12 and 20, with a stride of 24.
    field = static_cast<u8>(offset);
    offset += bytes;
  };
  if (flags & VF::kPosition) {
    const bool shortForm = (flags & VF::kShortPosition) && compressed;
    // The second argument names the flag of a separate stream with the same usage; a variant that
    // keeps that flag drops this element.
    Add(VF::kPosition, VF::kStreamPosition, 0, offset, shortForm ? kShort4 : kFloat3, kUsePosition, 0);
    place(position, shortForm ? 8 : 12);
  }
  if (flags & VF::kTexCoord0) {
    Add(VF::kTexCoord0, VF::kStreamTexCoord0, 0, offset, compressed ? kFloat16x2 : kFloat2, kUseTexCoord, 0);
    place(texCoord0, compressed ? 4 : 8);
  }
  if (flags & VF::kTexCoord1) {
    Add(VF::kTexCoord1, VF::kStreamTexCoord1, 0, offset, compressed ? kFloat16x2 : kFloat2, kUseTexCoord, 1);
    place(texCoord1, compressed ? 4 : 8);
  }
  if (flags & VF::kColour0) {
    Add(VF::kColour0, 0x841000, 0, offset, kUByte4N, kUseColour, 0);
    place(colour0, 4);
  }
  if (flags & VF::kColour1) {
    Add(VF::kColour1, 0x1002000, 0, offset, kUByte4N, kUseColour, 1);
    place(colour1, 4);
  }
  if (flags & VF::kNormal) {
    Add(VF::kNormal, VF::kStreamNormal, 0, offset, kUByte4N, kUseNormal, 0);
    place(normal, 4);
  }
  if (flags & VF::kTangent) {
    Add(VF::kTangent, VF::kStreamTangent, 0, offset, kUByte4N, kUseTangent, 0);
    place(tangent, 4);
  }
  // The pair form wins when both blend flags are set; the separate weights and indices are then
  // not laid out.
  if (flags & VF::kBlendPair) {
    // The two halves of one word: the weight and index offsets.
    Add(VF::kBlendPair, 0, 0, offset, kUByte4, kUseBlendWeight, 0);
    place(blendWeights, 4);
  } else if (flags & VF::kBlendWeights) {
    Add(VF::kBlendWeights, 0, 0, offset, compressed ? kUByte4N : kFloat4, kUseBlendWeight, 0);
    place(blendWeights, compressed ? 4 : 16);
    Add(VF::kBlendWeights, 0, 0, offset, kUByte4, kUseBlendWeight, 1);
    place(blendIndices, 4);
  }
  if (flags & VF::kPackedWords) {
    Add(VF::kPackedWords, 0, 0, offset, kUByte4N, kUseBlendWeight, 0);
    Add(VF::kPackedWords, 0, 0, offset + 4, kUByte4N, kUseBlendWeight, 1);
    place(packedWords, 8);
  }
  // Elements of 16, 16, 8 and 16 bytes make up the 56-byte block.
  if (flags & VF::kExtended) {
    Add(VF::kExtended, 0, 0, offset, kFloat4, kUseTexCoord, 0);
    Add(VF::kExtended, 0, 0, offset + 16, kFloat4, kUseTexCoord, 1);
    Add(VF::kExtended, 0, 0, offset + 32, kShort4, kUseTexCoord, 2);
    Add(VF::kExtended, 0, 0, offset + 40, kFloat4, kUseTexCoord, 3);
    place(extended, 56);
  }
  if (flags & VF::kVector5) {
    Add(VF::kVector5, 0, 0, offset, kFloat3, kUseTexCoord, 5);
    place(vector5, 12);
  }
  if (flags & VF::kVector6) {
    Add(VF::kVector6, 0, 0, offset, kFloat3, kUseTexCoord, 6);
    place(vector6, 12);
  }
  m_StreamStrides[0] = offset;

  // Further streams: 0x10000 always takes stream 3, the others the next number (passing
  // over 3 while it is taken).
  u32 nextStream = 1;
  auto takeStream = [&nextStream, flags]() {
    // With kMatrixRows set, successive calls give 1, 2, 4, 5.
    if (nextStream == 3 && (flags & VF::kMatrixRows)) ++nextStream;
    return nextStream++;
  };
  auto setStride = [this](u32 stream, u32 stride) {
    // Strides are kept for streams 0 to 3; that of a higher stream is dropped.
    if (stream < 4) m_StreamStrides[stream] = stride;
  };
  if (flags & VF::kStreamTexCoord4) {
    const u32 s = takeStream();
    Add(VF::kStreamTexCoord4, 0, s, 0, kShort2, kUseTexCoord, 4);
    setStride(s, 4);
  }
  if (flags & VF::kStreamColour0) {
    // The stream number is taken even when kInstanceColour suppresses the element, so the streams
    // after it are numbered the same in every variant.
    const u32 s = takeStream();
    Add(VF::kStreamColour0, VF::kInstanceColour, s, 0, kUByte4N, kUseColour, 0);
    setStride(s, 4);
  }
  if (flags & VF::kStreamColour1) {
    const u32 s = takeStream();
    Add(VF::kStreamColour1, 0, s, 0, kUByte4N, kUseColour, 1);
    setStride(s, 4);
  }
  if (flags & VF::kMatrixRows) {
    for (u32 row = 0; row < 3; ++row) Add(VF::kMatrixRows, 0, 3, row * 16, kFloat4, kUsePosition, 13 + row);
    setStride(3, 48);
  }
  for (const u32 instance : {VF::kInstanceColour, VF::kInstance}) {
    if (!(flags & instance)) continue;
    const u32 s = takeStream();
    for (u32 row = 0; row < 3; ++row) Add(instance, 0, s, row * 16, kFloat4, kUseTexCoord, 3 + row);
    Add(instance, 0, s, 48, kFloat3, kUseTexCoord, 7);
    // Both colour usages read the same four bytes at offset 60. They close the 64-byte instance,
    // after three rows of 16 bytes and a 12-byte vector.
    if (instance == VF::kInstanceColour) Add(instance, 0, s, 60, kUByte4N, kUseColour, 0);
    Add(instance, 0, s, 60, kUByte4N, kUseColour, 2);
    setStride(s, 64);
  }
  // Table order decides the stream numbers: kStreamNormal and kStreamTexCoord0 alone take streams
  // 1 and 2. Reordering the rows would change which stream each buffer must be bound to.
  static const struct {
    u32 flag, type, usage, index, stride;
  } kSeparate[] = {
      {VF::kStreamPosition, kFloat3, kUsePosition, 0, 12},   {VF::kStreamNormal, kFloat3, kUseNormal, 0, 12},
      {VF::kStreamTangent, kFloat4, kUseTangent, 0, 16},     {VF::kStreamColour0B, kUByte4N, kUseColour, 0, 4},
      {VF::kStreamColour1B, kUByte4N, kUseColour, 1, 4},     {VF::kStreamTexCoord0, kFloat2, kUseTexCoord, 0, 8},
      {VF::kStreamTexCoord1, kFloat2, kUseTexCoord, 1, 8},   {VF::kStreamWeights0, kFloat16x4, kUseBlendWeight, 0, 8},
      {VF::kStreamWeights1, kFloat16x4, kUseBlendWeight, 1, 8},
  };
  for (const auto& s : kSeparate) {
    if (!(flags & s.flag)) continue;
    const u32 stream = takeStream();
    Add(s.flag, 0, stream, 0, s.type, s.usage, s.index);
    setStride(stream, s.stride);
  }

  // Runs last, as each declaration filters the finished element list and takes the final stride.
  for (u32 variant = 0; variant < kVariants; ++variant) m_Declarations[variant] = BuildDeclaration(variant);
}

RX3_VertexFormat::~RX3_VertexFormat() {
  for (GRD_VertexDeclaration*& declaration : m_Declarations) {
    delete declaration;
    declaration = nullptr;
  }
}

void RX3_VertexFormat::Add(u32 flag, u32 suppressedBy, u32 stream, u32 offset, u32 type, u32 usage, u32 usageIndex) {
  // Guards the fixed array: an element past the limit is ignored.
  if (m_ElementCount >= kMaxElements) return;
  m_Elements[m_ElementCount++] = {flag,
                                  suppressedBy,
                                  static_cast<u8>(stream),
                                  static_cast<u8>(offset),
                                  static_cast<u8>(type),
                                  static_cast<u8>(usage),
                                  static_cast<u8>(usageIndex)};
}

GRD_VertexDeclaration* RX3_VertexFormat::BuildDeclaration(u32 variant) const {
  const u32 kept = m_Flags & kVariantMasks[variant];
  auto* declaration = new GRD_VertexDeclaration();
  for (u32 i = 0; i < m_ElementCount; ++i) {
    const Element& e = m_Elements[i];
    // Suppression is tested on the kept flags, so a variant that masks out a separate stream gets
    // the interleaved element back.
    if (!(kept & e.flag) || (kept & e.suppressedBy)) continue;
    declaration->Append(GRD_VertexElement::Set(e.stream, e.offset, e.type, e.usage, e.usageIndex));
  }
  // Every variant keeps the full stream 0 stride, since leaving out an element does not move the
  // bytes in the buffer.
  declaration->m_Stride = m_StreamStrides[0];
  declaration->Build();  // null without a device: the element list stays for later
  return declaration;
}

void RX3_VertexFormat::ByteSwapCopy(void* destination, const void* source, u32 bytes) const {
  const u32 stride = m_StreamStrides[0];
  if (!destination || !source || stride == 0) return;
  // Whole vertices only: 100 bytes at stride 24 copy 4 vertices, or 96 bytes, and the rest is left
  // alone. The memmove lets source and destination be the same buffer.
  const u32 vertices = bytes / stride;
  std::memmove(destination, source, static_cast<size_t>(vertices) * stride);
  const bool compressed = (m_Flags & VF::kCompressed) != 0;
  u8* vertex = static_cast<u8*>(destination);
  // Colours, normals, tangents, blend indices and packed words are made of single bytes and need
  // no swap.
  for (u32 v = 0; v < vertices; ++v, vertex += stride) {
    if (position != kNone) {
      if ((m_Flags & VF::kShortPosition) && compressed) VertexFormatSwap16(vertex + position, 4);
      else VertexFormatSwap32(vertex + position, 3);
    }
    for (const u8 coordinates : {texCoord0, texCoord1}) {
      if (coordinates == kNone) continue;
      if (compressed) VertexFormatSwap16(vertex + coordinates, 2);
      else VertexFormatSwap32(vertex + coordinates, 2);
    }
    // Only the uncompressed weights are floats; the pair and compressed forms are bytes.
    if (blendWeights != kNone && (m_Flags & VF::kBlendWeights) && !(m_Flags & VF::kBlendPair) && !compressed)
      VertexFormatSwap32(vertex + blendWeights, 4);
    // The swaps cover 12 + 20 + 8 + 4 + 4 + 8 = 56 bytes, the whole block. Their units differ from
    // the declared element types: the last word of the first float4 is swapped as two 16-bit
    // halves.
    if (extended != kNone) {
      u8* block = vertex + extended;
      VertexFormatSwap32(block, 3);        // words 0-2
      VertexFormatSwap16(block + 12, 10);  // words 3-7 as 16-bit pairs
      VertexFormatSwap16(block + 32, 4);   // bytes 32-39
      VertexFormatSwap32(block + 40, 1);   // word 10
      VertexFormatSwap16(block + 44, 2);   // word 11
      VertexFormatSwap32(block + 48, 2);   // words 12 and 13
    }
    for (const u8 vector : {vector5, vector6})
      if (vector != kNone) VertexFormatSwap32(vertex + vector, 3);
  }
}

RX3_VertexFormat* RX3_VertexFormatCache::FindOrCreate(u32 flags) {
  // This refers to the bucket slot itself, so assigning it below links the new format in. Callers
  // share the returned format and must not delete it.
  RX3_VertexFormat*& head = m_Buckets[BucketOf(flags)];
  for (RX3_VertexFormat* format = head; format; format = format->next)
    if (format->GetFlags() == flags) return format;
  auto* format = new RX3_VertexFormat(flags);
  format->next = head;
  head = format;
  return format;
}

void RX3_VertexFormatCache::Clear() {
  for (RX3_VertexFormat*& head : m_Buckets) {
    while (head) {
      // Read before the delete, as the link lives in the format being freed. Pointers handed out
      // by FindOrCreate dangle after this.
      RX3_VertexFormat* next = head->next;
      delete head;
      head = next;
    }
  }
}

// The top byte stays 0: (0, 0, 1) gives 0x00FF8080.
u32 PackNormalToRGB8(f32 x, f32 y, f32 z) {
  return VertexFormatPackByte(x) | (VertexFormatPackByte(y) << 8) | (VertexFormatPackByte(z) << 16);
}

u32 PackVectorToRGBA8(f32 x, f32 y, f32 z, f32 w) {
  // Only the sign of w survives: 0 or more gives 0xFF, negative or NaN gives 0.
  return PackNormalToRGB8(x, y, z) | (w >= 0.0f ? 0xFF000000u : 0u);
}

// The first weight is not read: its byte is what the others leave of 255, so truncation does not
// upset the sum. Weights 0.5, 0.25, 0.25, 0 give 63, 63, 0 and a first byte of 129, packed as
// 0x003F3F81.
u32 PackBlendWeights(const f32 weights[4]) {
  u32 w[3];
  for (u32 i = 0; i < 3; ++i) {
    // Truncated as the stored weights are: values outside 0..1 wrap like bytes.
    const f32 scaled = weights[i + 1] * 255.0f;
    // The bounds keep the float-to-integer conversion defined; negative and NaN products give 0,
    // and a weight of 2 gives 510 & 0xFF = 254.
    w[i] = scaled > 0.0f && scaled < 4294967040.0f ? static_cast<u32>(scaled) & 0xFF : 0;
  }
  const u32 first = (255u - w[0] - w[1] - w[2]) & 0xFF;
  return first | (w[0] << 8) | (w[1] << 16) | (w[2] << 24);
}
