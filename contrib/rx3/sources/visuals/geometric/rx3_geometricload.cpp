// The stored form of a geometric visual: the payload after the visual file's header. Every
// count the payload stores is checked against the bytes the stream has left before anything
// is allocated or read for it; a payload that does not hold together leaves the visual empty.
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_modifierkindtable.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/streamread.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/debugoutput.h"

namespace {

constexpr u32 kGeometricMagic = 0xC0DEC0DEu;
constexpr u32 kGeometricFirstVersion = 27;
constexpr u32 kGeometricLastVersion = 47;
constexpr u32 kGeometricDeviceFormVersion = 38;  // the first version whose device form is used
constexpr u32 kGeometricEndOfModifiers = 0xFFFFFFFFu;
constexpr u32 kGeometricTransientFlag = 0x100;
constexpr u32 kGeometricUnbatchable = 0x5FF00040u;
constexpr u32 kGeometricElementName = 260;
constexpr u32 kGeometricUnsetMaterial = 0xFFFFFFFFu;
// Nesting of the old block's nodes beyond which a payload is taken as damaged.
constexpr u32 kGeometricLegacyDepth = 64;

// The payload's reads: each checked, each count against the bytes left. The first failure
// is reported once and every later read fails.
class GeometricInput {
 public:
  explicit GeometricInput(StreamReader& reader) : reader(reader), m_Stream(reader.Stream()) {}

  u64 Left() const {
    if (!m_Stream) return 0;
    const u32 size = m_Stream->GetSize(), at = m_Stream->Tell();
    return at < size ? size - at : 0;
  }
  bool Fail(const char* what) {
    if (!failed) Keel::DebugPrintDefault("RX3: damaged geometric visual refused (%s)\n", what);
    failed = true;
    return false;
  }
  bool Fits(u64 count, u64 each, const char* what) {
    if (failed || count * each > Left()) return Fail(what);
    return true;
  }
  bool U32(u32* out, const char* what = "a word past the end") {
    u32 v = 0;
    if (failed || Left() < 4 || reader.ReadU32(&v) != 4) return Fail(what);
    if (out) *out = v;
    return true;
  }
  bool U16(u16* out) {
    u16 v = 0;
    if (failed || Left() < 2 || reader.ReadU16(&v) != 2) return Fail("a half word past the end");
    if (out) *out = v;
    return true;
  }
  bool F32(f32* out) {
    u32 v = 0;
    if (!U32(&v)) return false;
    if (out) std::memcpy(out, &v, 4);
    return true;
  }
  bool U8(u8* out) { return Raw(out, 1); }
  // Bytes as stored.
  bool Raw(void* out, u64 bytes) {
    if (failed || bytes > Left() || reader.Read(out, static_cast<u32>(bytes)) != bytes)
      return Fail("bytes past the end");
    return true;
  }
  bool Skip(u64 bytes) { return Raw(nullptr, bytes); }
  // count records of `each` bytes, skipped.
  bool SkipRecords(u64 count, u64 each, const char* what) { return Fits(count, each, what) && Skip(count * each); }
  // Words swapped like every word.
  bool Words(u32* out, u32 count) {
    if (!Fits(count, 4, "words past the end")) return false;
    return count == 0 || ReadU32Array(reader, out, count, "words") == count * 4u || Fail("words past the end");
  }
  bool Halves(u16* out, u32 count, const char* label) {
    if (!Fits(count, 2, "half words past the end")) return false;
    return count == 0 || ReadU16Array(reader, out, count, label) == count * 2u || Fail("half words past the end");
  }

  StreamReader& reader;
  bool failed = false;

 private:
  DataStream* m_Stream;
};

// The old block of files before version 32: lists of records, then a small node chain.
bool GeometricSkipLegacyNode(GeometricInput& in, u32 depth) {
  if (depth > kGeometricLegacyDepth) return in.Fail("old block nested too deep");
  u32 a = 0;
  if (!in.U32(nullptr) || !in.U32(&a)) return false;
  if (a != 1) return true;
  if (!GeometricSkipLegacyNode(in, depth + 1) || !in.U32(&a)) return false;
  if (a != 2) return true;
  return GeometricSkipLegacyNode(in, depth + 1) && in.U32(nullptr);
}

bool GeometricSkipLegacyBlock(GeometricInput& in) {
  u32 stored = 0;
  if (!in.U32(&stored)) return false;
  const s32 n = static_cast<s32>(stored);
  if (n == 0) return true;
  if (n > 0 && !in.Fits(static_cast<u32>(n), 28, "old records past the end")) return false;
  for (s32 i = 0; i < n; ++i) {
    u32 m = 0;
    if (!in.U32(&m) || !in.Skip(24) || !in.Fits(m, 4, "old entries past the end")) return false;
    for (u32 j = 0; j < m; ++j) {
      u16 k = 0;
      if (!in.U16(nullptr) || !in.U16(&k) || !in.SkipRecords(k, 2, "old entries past the end")) return false;
    }
  }
  return GeometricSkipLegacyNode(in, 0);
}

void GeometricSwapVertices(void* destination, const void* source, u32 bytes, void* user) {
  static_cast<const RX3_VertexFormat*>(user)->ByteSwapCopy(destination, source, bytes);
}

char* GeometricCopyName(const char* name) {
  const u32 length = static_cast<u32>(std::strlen(name));
  auto* copy = static_cast<char*>(mem::AllocatorAlloc(length + 1, 16));
  if (copy) std::memcpy(copy, name, length + 1);
  return copy;
}

// Rows 13 to 17 into the visual's arrays (sized to the counts): normals, tangents (four floats
// before version 36, the fourth dropped), binormals, colours skipped, then the two texture
// coordinate sets as pairs of floats.
bool GeometricReadFrames(GeometricInput& in, RX3_geometric& g, u32 normals, u32 tangents, u32 binormals, u32 colours,
                         u32 uv0, u32 uv1, u32 v) {
  auto vectors = [&in](mth::Vector3* out, u32 count, u32 stride) {
    for (u32 i = 0; i < count; ++i) {
      u32 words[4] = {};
      if (!in.Words(words, stride)) return false;
      std::memcpy(&out[i], words, 12);
    }
    return true;
  };
  if (!vectors(g.GetNormals(), normals, 3) || !vectors(g.GetTangents(), tangents, v < 36 ? 4 : 3) ||
      !vectors(g.GetBinormals(), binormals, 3) || !in.SkipRecords(colours, 4, "colours past the end"))
    return false;
  for (u32 set = 0; set < 2; ++set)
    for (u32 i = 0, n = set ? uv1 : uv0; i < n; ++i) {
      f32 pair[2];
      if (!in.Words(reinterpret_cast<u32*>(pair), 2)) return false;
      g.SetUV(i, pair[0], pair[1], set);
    }
  return true;
}

}  // namespace

bool RX3_geometric::Load(StreamReader& reader, const DataFileHeader& header) {
  GeometricInput in(reader);
  // Rows 1 to 11: the counts. A payload without the magic or older than version 27 is not
  // one this reader knows: nothing more is read and the visual keeps no data.
  u32 magic = 0, version = 0;
  if (in.Left() < 8 || reader.ReadU32(&magic) != 4 || magic != kGeometricMagic || reader.ReadU32(&version) != 4 ||
      version < kGeometricFirstVersion)
    return true;
  if (version > kGeometricLastVersion) version = kGeometricLastVersion;
  const u32 v = version;
  auto fail = [&]() {
    Empty();
    return false;
  };

  u32 points = 0, normals = 0, tangents = 0, binormals = 0, colours = 0, uv0 = 0, uv1 = 0, elements = 0,
      layers = 0, flags = 0;
  if (!in.U32(&points) || !in.U32(&normals)) return fail();
  if (v >= 31 && (!in.U32(&tangents) || !in.U32(&binormals))) return fail();
  if (!in.U32(&colours) || !in.U32(&uv0) || !in.U32(&uv1) || !in.U32(&elements) || !in.U32(&layers) ||
      !in.U32(&flags))
    return fail();
  flags &= ~kGeometricTransientFlag;
  const bool source = (flags & (kDynamic | kKeepSource)) != 0;
  // Each stored point takes 12 bytes, each element record 10, each layer at least 40 (from
  // version 40) or 36; the arrays are sized only for counts the payload can hold.
  if (!in.Fits(points, 12, "points past the end") || !in.Fits(elements, 10, "elements past the end") ||
      !in.Fits(layers, 36, "layers past the end"))
    return fail();

  // Step 2: the arrays (points only with the source form, no normal, tangent, binormal or
  // texture-coordinate arrays, but their counts). A payload before the stored device form is
  // built from its source form once loaded, so there the stored normals, tangent frames and
  // texture coordinates are kept for that build: without them the mesh would be built unlit
  // and untextured, and the tangents of a mesh with texture seams could not be made again
  // from its shared normals.
  const bool frames = source && v < kGeometricDeviceFormVersion;
  if (frames &&
      (!in.Fits(normals, 12, "normals past the end") || !in.Fits(tangents, v < 36 ? 16 : 12, "tangents past the end") ||
       !in.Fits(binormals, 12, "binormals past the end") || !in.Fits(uv0, 8, "UV0 past the end") ||
       !in.Fits(uv1, 8, "UV1 past the end")))
    return fail();
  Empty();
  if (!CreateArrays(source ? points : 0, frames ? normals : 0, uv0, elements, layers, uv1, frames ? tangents : 0,
                    frames ? binormals : 0, flags, false, frames))
    return fail();

  // Rows 12 to 17.
  if (source) {
    if (points && ReadU32Array(reader, reinterpret_cast<u32*>(m_Points), points * 3, "(f32*)mpt_Points") !=
                      points * 12u)
      return fail();
  } else if (!in.Skip(u64(points) * 12)) {
    return fail();
  }
  if (frames) {
    if (!GeometricReadFrames(in, *this, normals, tangents, binormals, colours, uv0, uv1, v)) return fail();
  } else if (!in.SkipRecords(normals, 12, "normals past the end") ||
             !in.SkipRecords(tangents, v < 36 ? 16 : 12, "tangents past the end") ||
             !in.SkipRecords(binormals, 12, "binormals past the end") ||
             !in.SkipRecords(colours, 4, "colours past the end") || !in.SkipRecords(uv0, 8, "UV0 past the end") ||
             !in.SkipRecords(uv1, 8, "UV1 past the end")) {
    return fail();
  }

  // Row 18: the elements.
  char name[kGeometricElementName];
  for (u32 e = 0; e < elements; ++e) {
    RX3_GeometricElement& element = m_Elements[e];
    u32 n = 0;
    if (!in.U16(&element.material) || !in.U16(&element.secondMaterial) || !in.U16(&element.flags) || !in.U32(&n))
      return fail();
    const u32 stored = v < 45 ? (v < 36 ? 36u : 48u) : 48u;
    if (!in.Fits(n, stored, "triangles past the end")) return fail();
    element.triangleCount = n;
    if (source && n && !AllocateElementArrays(element, v < 34, false, false)) return fail();
    if (v >= 43) {
      u32 length = 0;
      if (!in.U32(&length) || !in.Fits(length, 1, "element name past the end")) return fail();
      // The string reader takes the length word again.
      if (!reader.Stream()->SkipBy(-4)) {
        in.Fail("element name");
        return fail();
      }
      if (reader.ReadString(name, kGeometricElementName, "elementName") != length + 4u) return fail();
      if (name[0] && !(element.name = GeometricCopyName(name))) return fail();
    }
    if (!in.Fits(n, stored, "triangles past the end")) return fail();
    const bool keep = source && element.triangles;
    if (v >= 45) {
      if (keep) {
        if (!in.Halves(reinterpret_cast<u16*>(element.triangles), n * 15,
                       "mpt_Elements[i].pt_IndexedTriangles->au16_Index"))
          return fail();
      } else if (!in.Skip(u64(n) * 30)) {
        return fail();
      }
      if (!in.Skip(u64(n) * 18)) return fail();
    } else {
      for (u32 t = 0; t < n; ++t) {
        u16 indices[15];
        const u32 count = v < 36 ? 9 : 15;
        if (!in.Halves(indices, count, "triangle") || !in.Skip(18)) return fail();
        if (!keep) continue;
        if (v < 36) {
          std::memcpy(&indices[9], &indices[6], 6);
          std::memcpy(&indices[12], &indices[6], 6);
        }
        std::memcpy(&element.triangles[t], indices, sizeof(RX3_GeometricTriangle));
      }
    }
    if (keep)
      for (u32 t = 0; t < n; ++t)
        for (u16 p : element.triangles[t].points)
          if (p >= points) {
            in.Fail("a triangle names a point past the point count");
            return fail();
          }
    if ((v < 34 && (element.flags & RX3_GeometricElement::kFaceNormals)) || (flags & kFaceNormals)) {
      if (!in.Fits(n, 12, "face normals past the end")) return fail();
      if (keep && element.faceNormals) {
        if (ReadU32Array(reader, reinterpret_cast<u32*>(element.faceNormals), n * 3,
                         "reinterpret_cast<f32*>(mpt_Elements[i].pt_Normals)") != n * 12u)
          return fail();
      } else if (!in.Skip(u64(n) * 12)) {
        return fail();
      }
      element.flags &= static_cast<u16>(~RX3_GeometricElement::kFaceNormals);
    }
    if ((element.flags & 0x80) && !in.SkipRecords(n, 1, "triangle bytes past the end")) return fail();
    if ((element.flags & RX3_GeometricElement::kUV1Triangles) && !in.SkipRecords(n, 6, "UV1 triangles past the end"))
      return fail();
  }

  // Row 19: the vertex-colour layers, created above with the kept point count.
  for (u32 l = 0; l < layers; ++l) {
    RX3_VertexColorLayer* layer = m_Layers.GetAt(l);
    if (!layer) return fail();
    if (v >= 40) {
      u32 hasId = 0, id = layer->id;
      if (!in.U32(&hasId)) return fail();
      if (hasId && !in.U32(&id)) return fail();
      if (v < 42 && l < 2) id = l;
      if (id != layer->id) m_Layers.AssignId(l, id);
      if (!in.Skip(32) || !in.Fits(points, 4, "layer colours past the end")) return fail();
      if (id == 0 || id == 2) {
        if (!in.Skip(u64(points) * 4)) return fail();
      } else {
        if (!layer->SetColorCount(points)) return fail();
        // Colour words are bytes in order: never swapped.
        if (!in.Raw(layer->colors, u64(points) * 4)) return fail();
      }
      if (!in.F32(&layer->blend) || !in.Skip(4)) return fail();
    } else {
      if (v < 42 && l < 2 && layer->id != l) m_Layers.AssignId(l, l);
      if (!in.Skip(v < 39 ? 36 : 32) || !in.Fits(points, 4, "layer colours past the end")) return fail();
      if (!layer->SetColorCount(points) || !in.Words(layer->colors, points)) return fail();
      if (!in.Skip(v < 39 ? 8 : 4)) return fail();
    }
  }
  m_Layers.RebuildDirectEntries();

  // Row 20: the modifiers, each made by its kind's factory. A kind without an entry, or a
  // record of a readable kind that does not hold together, stops the payload; the kinds
  // without an implementation store nothing this reader could skip and add no modifier.
  for (;;) {
    u32 kind = 0;
    if (!in.U32(&kind)) return fail();
    if (kind == kGeometricEndOfModifiers) break;
    if (kind >= RX3_kModifierKindCount || !RX3_GetModifierKindName(kind)) {
      in.Fail("a modifier kind without an entry");
      return fail();
    }
    RX3_GeometryModifier* modifier = RX3_CreateModifier(reader, header, kind);
    if (modifier) {
      AddModifier(modifier);
    } else if (RX3_IsModifierKindImplemented(kind)) {
      in.Fail("a damaged modifier record");
      return fail();
    }
  }

  // Rows 21 to 25.
  u32 present = 0;
  if (!in.U32(&present)) return fail();
  if (present) {
    RX3_NormalBlendParams blend;
    if (!in.F32(&blend.weight) || !in.Words(reinterpret_cast<u32*>(&blend.direction), 3) ||
        !in.Words(reinterpret_cast<u32*>(blend.stored), 96) || !SetNormalBlend(&blend))
      return fail();
  }
  if (!in.U32(&m_Built) || !in.Skip(4) || !in.U32(&present)) return fail();
  if (present && elements) {
    m_TriangleTags = new RX3_TriangleTags[elements]();
    m_TriangleTagCount = elements;
    for (u32 e = 0; e < elements; ++e) {
      u32 n = 0;
      if (!in.U32(&n) || !in.Fits(n, 4, "tags past the end")) return fail();
      m_TriangleTags[e].count = n;
      if (!n) continue;
      m_TriangleTags[e].pairs = new u16[u64(n) * 2];
      if (!in.Halves(m_TriangleTags[e].pairs, n * 2, "tags")) return fail();
    }
  }

  // Rows 26 to 29: the device form as stored.
  const bool bigEndianImages = v >= 47;
  if (!in.U32(&present)) return fail();
  if (present && !(m_VertexChunk = LoadVertexChunk(reader, "User/loadFromBuffer"))) return fail();
  if (!in.U32(&present)) return fail();
  if (present) {
    RX3_RangeList* list = LoadRangeList(reader, bigEndianImages);
    if (!list) return fail();
    SetRangeList(list);
    for (u32 i = 0; i < list->GetRangeCount() && elements; ++i) {
      RX3_DrawRange& range = list->GetRanges()[i];
      if (range.word0 == kGeometricUnsetMaterial) range.word0 = m_Elements[i < elements ? i : elements - 1].material;
    }
  }

  // Row 30, then images stored big-endian are turned around by the vertex format.
  u32 formatKey = 0;
  if (!in.U32(&formatKey)) return fail();
  if (formatKey) {
    RX3_Renderer* renderer = RX3_GetRendererMirror();
    if (RX3_VertexFormatCache* cache = renderer ? renderer->GetVertexFormats() : nullptr)
      m_Format = cache->FindOrCreate(formatKey);
  }
  if (bigEndianImages && m_VertexChunk && m_Format)
    FillVertexChunk(m_VertexChunk, &GeometricSwapVertices, nullptr, m_Format);

  // Rows 31 to 34.
  u32 mapCount = 0;
  if (!in.U32(&mapCount) || !in.Fits(mapCount, 2, "vertex point map past the end")) return fail();
  if (source && mapCount) {
    if (!AllocateVertexPointMap(mapCount) || !in.Halves(m_VertexPointMap, mapCount, "vertexPointMap")) return fail();
  } else if (!in.Skip(u64(mapCount) * 2)) {
    return fail();
  }
  if (v < 45 && mapCount && !in.SkipRecords(mapCount, v > 27 ? 8 : 4, "old map words past the end")) return fail();
  if (!in.U32(&m_VertexFormat)) return fail();

  // Rows 35 and 36: the bounding volume.
  u32 volumeKind = 0;
  if (!in.U32(&volumeKind)) return fail();
  if (volumeKind == 0 || volumeKind == 1) {
    BoundingVolume* volume = nullptr;
    if (volumeKind == 0)
      volume = NewPooledVolume<Sphere>();
    else
      volume = NewPooledVolume<OOBox>();
    if (!volume) return fail();
    if (m_Bounds) m_Bounds->Release();
    m_Bounds = volume;
    const u64 stored = volumeKind == 0 ? 28 : 36;
    if (!in.Fits(1, stored, "bounding volume past the end")) return fail();
    volume->Read(reader, 0);
    if (volumeKind == 1) {
      const mth::Vector3& half = static_cast<OOBox*>(volume)->Half();
      if (half.x == 0.0f && half.y == 0.0f && half.z == 0.0f && !(m_VisualFlags & 1) && m_Points)
        volume->SetFromPoints(m_Points, m_PointCount);
    }
  } else if (m_Bounds && m_Points && m_PointCount) {
    m_Bounds->SetFromPoints(m_Points, m_PointCount);
  }

  // Rows 37 to 39.
  if (v < 32) {
    if (!GeometricSkipLegacyBlock(in)) return fail();
  } else {
    u16 nodes = 0;
    if (!in.U16(&nodes)) return fail();
    if (nodes) {
      auto* tree = new RX3_TriangleTree();
      bool dropped = false;
      if (!tree->Load(reader, header, nodes, &dropped)) {
        delete tree;
        in.Fail("triangle tree past the end");
        return fail();
      }
      // A tree that names what the visual does not hold is dropped: ray casts then test
      // every triangle.
      if (dropped || !tree->GetNodeCount() || !tree->IsConsistent(elements, m_Elements)) {
        if (!dropped) Keel::DebugPrintDefault("RX3: inconsistent triangle tree dropped\n");
        delete tree;
        tree = nullptr;
      }
      SetTriangleTree(tree);
    } else if (v == 32 && !in.Skip(24)) {
      return fail();
    }
  }
  if (v >= 29 && v < 37) {
    u32 n = 0;
    if (!in.U32(&n) || !in.SkipRecords(n, 4, "old words past the end")) return fail();
  }

  // Rows 40 to 44.
  u8 extra[4] = {};
  if (v >= 29) {
    if (!in.U8(&extra[0])) return fail();
  } else {
    u8 old = 0;
    if (!in.Skip(4) || !in.U8(&old)) return fail();
    if (old && m_RangeList && m_RangeList->GetRangeCount()) m_RangeList->RemoveRange(m_RangeList->GetRangeCount() - 1);
  }
  if (!in.Raw(&extra[1], 3)) return fail();
  SetExtraRange(extra[0], extra[1], extra[2], extra[3]);
  if (v >= 44 && (!in.U32(&m_RadialNormalElements) || !in.F32(&m_RadialNormalNoise))) return fail();
  u32 records = 0;
  if (!in.U32(&records) || !in.Fits(records, 72, "old records past the end")) return fail();
  for (u32 i = 0; i < records; ++i) {
    u32 m = 0;
    if (!in.U32(nullptr) || !in.U32(&m) || !in.Skip(64) || !in.SkipRecords(m, 4, "old record words past the end"))
      return fail();
  }
  if (!in.Skip(16)) return fail();

  // Row 45: the multi-material, asked of the resource loader with the null context key.
  u32 multiMaterialKey = 0;
  if (!in.U32(&multiMaterialKey)) return fail();
  if (m_MultiMaterial) RX3_MultiMaterial::Release(m_MultiMaterial);
  m_MultiMaterial = nullptr;
  if (multiMaterialKey != NullResourceKey)
    if (loa::Interface* loader = loa::GetInterface())
      loader->Request(multiMaterialKey, GetMultiMaterialSlot(), &RX3_LoadMultiMaterialSlot, NullResourceKey, 1);
  if (v < 35) {
    // Old files draw with the multi-material their user sets.
    if (m_MultiMaterial) RX3_MultiMaterial::Release(m_MultiMaterial);
    m_MultiMaterial = nullptr;
    ReleaseGeometry();
  }

  // Rows 46 to 49.
  if (v >= 38 && !in.Words(reinterpret_cast<u32*>(m_PositionDecode), 4)) return fail();
  if (v >= 41) {
    u32 marker = 0;
    if (!in.U32(&marker)) return fail();
    if (marker) {
      if (!in.Words(m_MaterialMask, 4)) return fail();
    } else {
      u32 n = 0;
      std::memset(m_MaterialMask, 0, sizeof(m_MaterialMask));
      if (!in.U32(&n)) return fail();
      if (n > 4) {
        in.Fail("material mask of more than four words");
        return fail();
      }
      if (!in.Words(m_MaterialMask, n)) return fail();
    }
  } else {
    std::memset(m_MaterialMask, 0xFF, sizeof(m_MaterialMask));
  }
  if (v >= 46) {
    u32 size = 0;
    if (!in.U32(&size)) return fail();
    const s32 s = static_cast<s32>(size);
    if (s > 0) {
      if (!in.Fits(static_cast<u32>(s), 1, "collision data past the end")) return fail();
      std::vector<u8> data(static_cast<u32>(s));
      if (!in.Raw(data.data(), data.size())) return fail();
      m_CollisionMesh = RX3_CollisionMeshCreateFromData("", data.data(), static_cast<u32>(s));
    }
  }

  if (v < kGeometricDeviceFormVersion) Rebuild();
  m_Batchable = (m_VertexFormat & kGeometricUnbatchable) ? 0u : 1u;
  return true;
}
