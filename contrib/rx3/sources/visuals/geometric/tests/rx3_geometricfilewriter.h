// Writes geometric visual payloads of every version from 27 to 47 in either byte order, the
// visual file around them and multi-material files, for tests of the loaders and of what
// reads loaded visuals. Also a resource loader that records (and may answer) requests.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"

namespace rx3geomtest {

using Bytes = std::vector<u8>;

// Little-endian, or big-endian when `big` is set.
struct GeomWriter {
  bool big = false;
  Bytes data;

  GeomWriter& U8(u32 v) {
    data.push_back(static_cast<u8>(v));
    return *this;
  }
  GeomWriter& U16(u32 v) {
    for (int i = 0; i < 2; ++i) U8(big ? v >> (8 * (1 - i)) : v >> (8 * i));
    return *this;
  }
  GeomWriter& U32(u32 v) {
    for (int i = 0; i < 4; ++i) U8(big ? v >> (8 * (3 - i)) : v >> (8 * i));
    return *this;
  }
  GeomWriter& F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  GeomWriter& Vec(const mth::Vector3& p) { return F32(p.x).F32(p.y).F32(p.z); }
  GeomWriter& Zeros(u64 n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  GeomWriter& Raw(const Bytes& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A value of `size` bytes in the order given (not the writer's).
  GeomWriter& Ordered(u32 v, u32 size, bool bigEndian) {
    for (u32 i = 0; i < size; ++i) U8(bigEndian ? v >> (8 * (size - 1 - i)) : v >> (8 * i));
    return *this;
  }
};

struct StoredElement {
  u16 material = 0;
  u16 secondMaterial = 0xFFFF;
  u16 flags = 0;
  const char* name = "";
  std::vector<RX3_GeometricTriangle> triangles;
  std::vector<mth::Vector3> faceNormals;  // written when the version and flags store them
};

struct StoredLayer {
  u32 hasId = 0;
  u32 id = 0;
  std::vector<u32> colours;  // one per point; written as stored (zeros when empty)
  f32 intensity = 1.0f;
};

struct StoredRange {
  u32 count = 0;
  u32 start = 0;
  u32 material = 0xFFFFFFFF;
  u32 element = 0;
};

struct StoredIndexBuffer {
  u32 tag = 0xC0DE0001;
  u32 size = 2;
  u32 parameter = 0;
  u32 vertexCount = 0;
  std::vector<u32> indices;
};

struct StoredTreeList {
  u16 element;
  std::vector<u16> triangles;
};

struct StoredTreeNode {
  u8 qmin[3] = {0, 0, 0};
  u8 qmax[3] = {255, 255, 255};
  u16 word = 0;  // a leaf's list count is taken from lists
  std::vector<StoredTreeList> lists;
};

// Everything a payload stores; fields a version does not store are left out when writing.
struct StoredMesh {
  u32 flags = 0x10;
  std::vector<mth::Vector3> points;
  u32 normals = 0, tangents = 0, binormals = 0, colours = 0, uv0 = 0, uv1 = 0;
  // The stored normals, tangents, binormals and UV0 pairs (zeros past the ones given).
  std::vector<mth::Vector3> normalData, tangentData, binormalData;
  std::vector<std::array<f32, 2>> uv0Data;
  // The normal, tangent, binormal, colour and UV data is written up to this many bytes (a
  // damaged file states more than it holds).
  u64 skippedBytesLimit = ~0ull;
  std::vector<StoredElement> elements;
  std::vector<StoredLayer> layers;
  std::vector<u32> modifierKinds;  // written before the end marker
  std::vector<Bytes> modifierRecords;  // record i follows kind i (none past the list)
  bool normalBlend = false;
  RX3_NormalBlendParams blend{};
  u32 built = 1;
  bool tags = false;
  std::vector<std::vector<u16>> tagPairs;  // per element, two u16 per tag
  bool vertexBlock = false;
  u32 vertexTag = 0xC0DE0002;
  Bytes vertexImage;
  bool rangeList = false;
  u32 rangeHead = 6;  // block version in the low 12 bits, variant in bits 12 to 15
  u32 primitiveKind = 0;
  std::vector<StoredRange> ranges;
  std::vector<StoredIndexBuffer> indexBuffers;
  u32 primitiveIndexCount = 0;
  u32 primitiveVertexCount = 0;
  u32 formatKey = 0;
  std::vector<u16> vertexPointMap;
  u32 vertexFormatFlags = 0xC83F;
  u32 volumeKind = 1;  // 0 sphere, 1 oriented box, other: none
  mth::Vector3 volumeCentre{0, 0, 0};
  mth::Vector3 volumeHalf{1, 1, 1};
  f32 volumeRadius = 1.0f;
  bool tree = false;
  mth::Vector3 treeMin{0, 0, 0}, treeMax{1, 1, 1};
  std::vector<StoredTreeNode> treeNodes;
  u8 extraRange[4] = {0, 0, 0, 0};
  u8 oldExtraRange = 0;  // before version 29
  u32 radialElements = 0;
  f32 radialNoise = 0.0f;
  u32 multiMaterialKey = 0;
  f32 positionDecode[4] = {0, 0, 0, 1};
  u32 maskMarker = 1;
  std::vector<u32> maskWords{0xF, 0, 0, 0};
  s32 collisionSize = 0;
  Bytes collision;
};

// The payload of the mesh at a version, in the writer's byte order. Images are written as
// given: the caller supplies them in the order the version stores.
inline Bytes GeometricPayload(const StoredMesh& m, u32 v, bool big) {
  GeomWriter w;
  w.big = big;
  const u32 p = static_cast<u32>(m.points.size());
  const u32 e = static_cast<u32>(m.elements.size());
  w.U32(0xC0DEC0DE).U32(v).U32(p).U32(m.normals);
  if (v >= 31) w.U32(m.tangents).U32(m.binormals);
  w.U32(m.colours).U32(m.uv0).U32(m.uv1).U32(e).U32(static_cast<u32>(m.layers.size())).U32(m.flags);
  for (const mth::Vector3& point : m.points) w.Vec(point);
  // Before version 31 no tangents or binormals are stored.
  const u64 tangents = v >= 31 ? m.tangents : 0, binormals = v >= 31 ? m.binormals : 0;
  GeomWriter arrays;
  arrays.big = big;
  const u64 limit = m.skippedBytesLimit;
  auto vectors = [&arrays, limit](const std::vector<mth::Vector3>& data, u64 count, bool fourth) {
    for (u64 i = 0; i < count && arrays.data.size() < limit; ++i) {
      arrays.Vec(i < data.size() ? data[i] : mth::Vector3{0, 0, 0});
      if (fourth) arrays.F32(0.0f);
    }
  };
  vectors(m.normalData, m.normals, false);
  vectors(m.tangentData, tangents, v < 36);
  vectors(m.binormalData, binormals, false);
  auto zeros = [&arrays, limit](u64 n) {
    arrays.Zeros(std::min<u64>(n, limit - std::min<u64>(limit, arrays.data.size())));
  };
  zeros(u64(m.colours) * 4);
  for (u32 i = 0; i < m.uv0 && arrays.data.size() < limit; ++i)
    arrays.F32(i < m.uv0Data.size() ? m.uv0Data[i][0] : 0.0f).F32(i < m.uv0Data.size() ? m.uv0Data[i][1] : 0.0f);
  zeros(u64(m.uv1) * 8);
  if (arrays.data.size() > limit) arrays.data.resize(limit);
  w.Raw(arrays.data);
  for (const StoredElement& el : m.elements) {
    const u32 n = static_cast<u32>(el.triangles.size());
    w.U16(el.material).U16(el.secondMaterial).U16(el.flags).U32(n);
    if (v >= 43) {
      w.U32(static_cast<u32>(std::strlen(el.name)));
      for (const char* c = el.name; *c; ++c) w.U8(static_cast<u8>(*c));
    }
    for (const RX3_GeometricTriangle& t : el.triangles) {
      const u16* words = &t.points[0];
      const u32 count = v < 36 ? 9 : 15;
      for (u32 i = 0; i < count; ++i) w.U16(words[i]);
      if (v < 45) w.Zeros(18);
    }
    if (v >= 45) w.Zeros(u64(n) * 18);
    if ((v < 34 && (el.flags & 0x8)) || (m.flags & 0x4000))
      for (u32 t = 0; t < n; ++t) w.Vec(t < el.faceNormals.size() ? el.faceNormals[t] : mth::Vector3{0, 0, 1});
    if (el.flags & 0x80) w.Zeros(n);
    if (el.flags & 0x20) w.Zeros(u64(n) * 6);
  }
  for (const StoredLayer& layer : m.layers) {
    if (v >= 40) {
      w.U32(layer.hasId);
      if (layer.hasId) w.U32(layer.id);
      w.Zeros(32);
      // Colour words are bytes in order.
      for (u32 i = 0; i < p; ++i) w.Ordered(i < layer.colours.size() ? layer.colours[i] : 0, 4, false);
      w.F32(layer.intensity).Zeros(4);
    } else {
      w.Zeros(v < 39 ? 36 : 32);
      for (u32 i = 0; i < p; ++i) w.U32(i < layer.colours.size() ? layer.colours[i] : 0);
      w.Zeros(v < 39 ? 8 : 4);
    }
  }
  for (size_t i = 0; i < m.modifierKinds.size(); ++i) {
    w.U32(m.modifierKinds[i]);
    if (i < m.modifierRecords.size()) w.Raw(m.modifierRecords[i]);
  }
  w.U32(0xFFFFFFFF);
  w.U32(m.normalBlend ? 1 : 0);
  if (m.normalBlend) {
    w.F32(m.blend.weight).Vec(m.blend.direction);
    for (const mth::Vector3& s : m.blend.stored) w.Vec(s);
  }
  w.U32(m.built).U32(0).U32(m.tags ? 1 : 0);
  if (m.tags)
    for (u32 i = 0; i < e; ++i) {
      const std::vector<u16> none;
      const std::vector<u16>& pairs = i < m.tagPairs.size() ? m.tagPairs[i] : none;
      w.U32(static_cast<u32>(pairs.size() / 2));
      for (u16 t : pairs) w.U16(t);
    }
  w.U32(m.vertexBlock ? 1 : 0);
  if (m.vertexBlock) {
    w.U32(m.vertexTag).U32(static_cast<u32>(m.vertexImage.size()));
    if (m.vertexTag > 0xC0DE0000) w.Zeros(12);
    if (m.vertexTag > 0xC0DE0001) w.Zeros(4);
    w.Raw(m.vertexImage);
  }
  w.U32(m.rangeList ? 1 : 0);
  if (m.rangeList) {
    const u32 bv = m.rangeHead & 0xFFF;
    w.U32(m.rangeHead);
    if (((m.rangeHead >> 12) & 0xF) == 1) {
      w.U32(static_cast<u32>(m.ranges.size())).U32(m.primitiveIndexCount);
      if (bv >= 5) w.U32(m.primitiveVertexCount);
      for (const StoredRange& r : m.ranges) {
        w.U32(r.count).U32(r.start).U32(0).U32(r.material);
        if (bv >= 7) w.U32(r.element);
        if (bv >= 3 && bv <= 5) w.U32(0);
      }
    } else {
      w.U32(static_cast<u32>(m.ranges.size())).U32(static_cast<u32>(m.indexBuffers.size())).U32(m.primitiveKind);
      for (const StoredRange& r : m.ranges) {
        w.U32(r.count).U32(r.start);
        if (bv >= 1) w.U32(0);
        if (bv >= 2) w.U32(r.material);
        if (bv >= 6) w.U32(r.element);
        if (bv == 3 || bv == 4) w.U32(0);
      }
      for (const StoredIndexBuffer& b : m.indexBuffers) {
        w.U32(b.tag).U32(static_cast<u32>(b.indices.size())).U32(b.size);
        if (b.tag > 0xC0DE0000) w.U32(b.parameter);
        w.U32(b.vertexCount);
        // Index images: the device's little-endian order, big-endian from version 47.
        for (u32 index : b.indices) w.Ordered(index, b.size, v >= 47);
      }
    }
  }
  w.U32(m.formatKey).U32(static_cast<u32>(m.vertexPointMap.size()));
  for (u16 point : m.vertexPointMap) w.U16(point);
  if (v < 45 && !m.vertexPointMap.empty()) w.Zeros(m.vertexPointMap.size() * (v > 27 ? 8 : 4));
  w.U32(m.vertexFormatFlags).U32(m.volumeKind);
  if (m.volumeKind == 0) w.U32(0).U32(0).U32(0).Vec(m.volumeCentre).F32(m.volumeRadius);
  if (m.volumeKind == 1) w.U32(0).U32(0).U32(0).Vec(m.volumeCentre).Vec(m.volumeHalf);
  if (v < 32) {
    w.U32(0);  // the old block: no records
  } else {
    w.U16(m.tree ? static_cast<u32>(m.treeNodes.size()) : 0);
    if (m.tree) {
      w.Vec(m.treeMin).Vec(m.treeMax);
      for (const StoredTreeNode& node : m.treeNodes) {
        for (u8 q : node.qmin) w.U8(q);
        for (u8 q : node.qmax) w.U8(q);
        const bool leaf = (node.word & 3) == 0;
        w.U16(leaf ? static_cast<u32>(node.lists.size()) << 2 : node.word);
        if (!leaf) continue;
        for (const StoredTreeList& list : node.lists) {
          w.U16(list.element).U16(static_cast<u32>(list.triangles.size()));
          for (u16 t : list.triangles) w.U16(t);
        }
      }
    } else if (v == 32) {
      w.Zeros(24);
    }
  }
  if (v >= 29 && v < 37) w.U32(0);
  if (v >= 29)
    w.U8(m.extraRange[0]);
  else
    w.Zeros(4).U8(m.oldExtraRange);
  w.U8(m.extraRange[1]).U8(m.extraRange[2]).U8(m.extraRange[3]);
  if (v >= 44) w.U32(m.radialElements).F32(m.radialNoise);
  w.U32(0).Zeros(16).U32(m.multiMaterialKey);
  if (v >= 38)
    for (f32 f : m.positionDecode) w.F32(f);
  if (v >= 41) {
    w.U32(m.maskMarker);
    if (m.maskMarker) {
      for (u32 i = 0; i < 4; ++i) w.U32(i < m.maskWords.size() ? m.maskWords[i] : 0);
    } else {
      w.U32(static_cast<u32>(m.maskWords.size()));
      for (u32 word : m.maskWords) w.U32(word);
    }
  }
  if (v >= 46) {
    w.U32(static_cast<u32>(m.collisionSize));
    if (m.collisionSize > 0) w.Raw(m.collision);
  }
  return w.data;
}

// A data-file header (always little-endian; short 0 is 1 for a big-endian file) in front of
// a payload.
inline Bytes DataFileAround(const Bytes& payload, bool big, u32 payloadSize) {
  GeomWriter header;
  header.U32(0).U32(payloadSize).U32(0).U32(0).U32(0).U32(ResourceTag("VIS_")).U32(1);
  header.U16(big ? 1 : 0).U16(0);
  header.Raw(payload);
  return header.data;
}

// A visual file: type, visual flags, the 40-byte box, then the kind's payload.
inline Bytes VisualFile(u32 type, u16 visualFlags, const Bytes& payload, bool big) {
  GeomWriter w;
  w.big = big;
  w.U32(type).U16(visualFlags);
  for (u32 i = 0; i < 9; ++i) w.F32(static_cast<f32>(i));
  w.Zeros(4);
  w.Raw(payload);
  return DataFileAround(w.data, big, static_cast<u32>(w.data.size()));
}

// A multi-material file by keys (version 4 and later) or in the legacy form (no escape).
inline Bytes MultiMaterialFile(u16 flags, u16 escape, u16 version, const std::vector<u32>& keys, bool big) {
  GeomWriter w;
  w.big = big;
  w.U16(flags).U16(escape);
  if (escape == 0xFFFF) {
    w.U16(version).U16(static_cast<u32>(keys.size()));
    for (u32 key : keys) w.U32(key);
  }
  return DataFileAround(w.data, big, static_cast<u32>(w.data.size()));
}

// The resource loader of a test: records requests; answers those whose key it holds an
// object for at once (by writing the object's reference).
class RecordingLoader : public NullPreloader {
 public:
  struct Asked {
    u32 key;
    u32* output;
    loa::Loader loader;
    u32 userValue;
    u32 flag;
  };
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32 flag) override {
    requests.push_back({key, output, loader, userValue, flag});
    const auto it = answers.find(key);
    if (output) *output = it == answers.end() ? 0 : Keel::ToRef32(it->second);
    return 0;
  }
  std::vector<Asked> requests;
  std::map<u32, void*> answers;
};

}  // namespace rx3geomtest
