#include "tools/pack/visualsource.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldformat.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

using rx3geomtest::GeomWriter;

constexpr u32 kVisualType = 3;
constexpr u32 kVisualVersion = 40;
constexpr u32 kGeometricPayloadVersion = 37;  // before the stored device form: built at load
constexpr u32 kGeometricKind = 1;
constexpr u32 kMultiMaterialVersion = 4;
constexpr u16 kMultiMaterialEscape = 0xFFFF;
constexpr u32 kMaterialSetVersion = 2;
constexpr u32 kClassNameBytes = 64;
constexpr u32 kSpriteTextureVersion = 6;  // a SimpleSprite record with its texture
constexpr u32 kRefractionTextureVersion = 1;  // a Refraction record with its distortion texture
constexpr u32 kStageVersion = 6;          // a texture stage with its modifiers' names in fixed fields
constexpr u32 kStageClassNameBytes = 64;
constexpr size_t kStageModifiers = 7;
constexpr u32 kLodKind = 2;
constexpr u8 kLodVersion = 1;
constexpr size_t kLodLevels = 6;
// A skinned geometric carries its device form, whose vertices hold the bone weights (a build
// at load leaves them zero): the payload version that stores it with little-endian images.
constexpr u32 kSkinnedPayloadVersion = 46;
constexpr u32 kSkinModifierKind = 2;
constexpr u32 kSkinRecordVersion = 9;
constexpr u32 kSkinInfluences = 2;  // the two bones of the packed weight word
// Source form kept, minimal vertex format: positions and the packed two-bone weight word.
constexpr u32 kSkinnedGeometricFlags = 0x10 | 0x20000;
constexpr u32 kSkinnedVertexFormat =
    RX3_VertexFlags::kPosition | RX3_VertexFlags::kCompressed | RX3_VertexFlags::kBlendPair;
constexpr u32 kIndexBufferTag = 0xC0DE0001;
constexpr u32 kVertexBlockTag = 0xC0DE0002;
constexpr u32 kRangeListHead = 6;  // the range-list variant, block version 6

struct VisualExtension {
  u32 kind;
  std::vector<u32> words;
};

struct VisualDescription {
  std::string kind;
  bool big = false;
  bool versionGiven = false;
  u32 version = 0;
  // visual
  u32 flags = 0x200F, id = 0, gom = 0, material = 0, drawMask = 0x014E4235u, drawOrder = 3, objectFlags = 0;
  u32 colour = 0xFFFFFFFFu;
  std::vector<VisualExtension> extensions;
  // A sorting plane in the visual's space (its position, normal and priority byte), or none.
  bool sortingPlane = false;
  f32 planePosition[3] = {0, 0, 0}, planeNormal[3] = {0, 0, 1};
  u32 planePriority = 0;
  // geometric
  f32 half[3] = {0.5f, 0.5f, 0.5f};
  u32 elementMaterial = 0;
  std::vector<mth::Vector3> vertices;
  std::vector<RX3_GeometricTriangle> triangles;
  std::vector<u16> tags;  // two per triangle when any is tagged
  bool tagged = false;
  bool boxTagged = false;
  u16 boxTags[2] = {0, 0};  // a box's every triangle's channel 0 and 1 tags
  bool dynamic = false;     // built into a primitive list that sorts its triangles for each view
  std::vector<u32> colourLayers;  // vertex-colour layers 0 and 1: one colour for every point
  // A skin: the palette's bone ids in order and, per point, up to two palette bones with
  // their weights (a point without a weight statement follows palette bone 0 alone).
  bool skin = false;
  std::vector<u32> skinBones;
  struct SkinWeight {
    u32 point;
    u8 bones[2];
    f32 weights[2];
  };
  std::vector<SkinWeight> skinWeights;
  // A cylinder's side with its texture wrapped round (segments 0: none).
  u32 cylinderSegments = 0;
  f32 cylinderRadius = 0.5f, cylinderHeight = 1.0f;
  // lod
  struct LodLevel {
    f32 distance;
    u32 key;
  };
  std::vector<LodLevel> levels;
  // multi-material and material set
  std::vector<u32> sets;
  std::vector<u32> materialTextures;  // a material's texture key (0: the kind's defaults)
  // A material's texture stage: its UV modifiers in order (none: a plain stage).
  struct UVModifier {
    std::string kind;        // Translation, Scale or Rotation
    std::vector<f32> values;  // as the statement gives them
  };
  std::vector<std::vector<UVModifier>> materialStages;
  std::vector<std::string> materials;
  u32 soundType = 0;
};

// The rows of a visual-type file after the common header, as the version lays them out.
void WriteVisualFields(GeomWriter& p, const VisualDescription& d, u32 v) {
  p.U32(d.drawMask).U32(d.gom).U32(d.material).U8(d.drawOrder).U8(1).U8(0);
  if (v >= 39) p.U8(0);
  p.Zeros(4).F32(1.0f).F32(1.0f);
  if (v >= 40) p.F32(0.0f);
  if (v >= 36) p.U32(0xFFFF);
  if (v < 25) p.Zeros(8);
  p.U32(0);                  // no word follows
  p.U32(0).Zeros(8);         // a word and two skips
  p.U32(d.sortingPlane ? 1 : 0);  // a sorting plane follows
  if (d.sortingPlane) {
    p.Vec({d.planePosition[0], d.planePosition[1], d.planePosition[2]});
    p.Vec({d.planeNormal[0], d.planeNormal[1], d.planeNormal[2]});
    p.U8(static_cast<u8>(d.planePriority));
  }
  if (v < 28) p.Zeros(20);
  p.U32(0);                  // no old block
  p.U32(d.objectFlags).Zeros(4);
  if (v >= 21 && v < 25) p.U32(1).Zeros(4);
  if (v >= 22 && v < 25) p.Zeros(8);
  if (v >= 24) p.Vec({0, 0, 0}).U32(d.colour);
  if (v >= 26) p.U32(0xFF000000u).U32(0xFF000000u);
  if (v >= 29 && v < 32) p.U32(0);
  if (v >= 31 && v < 32) p.U32(0);
  if (v >= 32 && v < 38) p.U8(0);
  if (v >= 27) {
    p.U32(static_cast<u32>(d.extensions.size()));
    for (const VisualExtension& e : d.extensions) {
      p.U32(e.kind).Zeros(12);
      for (u32 w : e.words) p.U32(w);
    }
  }
}

// The kinds whose record, as written here, ends in (or holds) a texture stage.
bool MaterialHoldsStage(const std::string& kind) {
  return kind == "RX3_material_SelfIllum" || kind == "RX3_material_LDRBloom" ||
         kind == "RX3_material_PostProcessMask" || kind == "RX3_material_SphericalBillboard";
}

// A texture stage's record: version 0 without modifiers (the stage keeps its defaults), else
// the sixth form: mapping, projection code, bone and modifier count, then each modifier's
// class name in a 64-byte field and its record (a version word, enabled, the kind's version,
// the kind's values).
void WriteTextureStage(GeomWriter& p, const std::vector<VisualDescription::UVModifier>& modifiers) {
  if (modifiers.empty()) {
    p.U32(0);
    return;
  }
  p.U32(kStageVersion).U8(0).U8(0).U8(0).U8(static_cast<u8>(modifiers.size()));
  for (const VisualDescription::UVModifier& m : modifiers) {
    char field[kStageClassNameBytes] = {};
    const std::string name = "RX3_UVModifier_" + m.kind;
    std::memcpy(field, name.data(), name.size());
    for (char c : field) p.U8(static_cast<u8>(c));
    const f32* v = m.values.data();
    if (m.kind == "Translation") {
      p.U32(0).U32(1).U32(1).F32(v[0]).F32(v[1]).U32(3);  // both coordinates scroll
    } else if (m.kind == "Scale") {
      p.U32(0).U32(1).U32(2).F32(v[0]).F32(v[1]).F32(v[2]).F32(v[3]);  // the form with a centre
    } else {
      p.U32(0).U32(1).U32(2).F32(v[0]).F32(v[1]).F32(v[2]).U32(1);  // a centre, turning with time
    }
  }
}

// The kind's own data after a material's class name and options: a version word of 0, which
// keeps the kind's defaults; a GPU sprite material has no shorter form, so its whole record
// follows with the kind's defaults (no texture, white, the default orientation), and so does a
// self-illuminated material's (its first form: the default blend, no textures, an orange glow,
// its texture stage), a bloom material's (no texture, white, its stage), a post-process mask's
// (no texture, red and green channels in mode 1, its stage), a shadow-only material's (no
// texture, unit values, no alpha test), a projector material's (its settings), a spherical
// billboard's first form (no texture, unit values, its stage, the default blend), and the first
// forms of the quorrel kinds and the animated-layers kind (they have no shorter one), written
// out below.
void WriteMaterialKindData(GeomWriter& p, const std::string& kind,
                           const std::vector<VisualDescription::UVModifier>& stage) {
  p.U32(0);
  // A texture group of the quorrel kinds in its first form: no texture, unit values, not enabled.
  auto quorrelGroup = [&p] { p.U32(0).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f).U32(0); };
  if (kind == "RX3_material_BasicQuorrel") {
    p.U32(0);  // settings
    for (int i = 0; i < 4; ++i) quorrelGroup();  // colour, normal, parameters and detail
    return;
  }
  if (kind == "RX3_material_SmogQuorrel") {
    p.U32(0).U32(0);  // a word, no texture
    for (int i = 0; i < 4; ++i) p.F32(1.0f);
    p.U32(0);  // texture not enabled
    return;
  }
  if (kind == "RX3_material_SplashQuorrel") {
    p.U32(0);  // settings
    quorrelGroup();
    quorrelGroup();
    p.U32(0);  // blend mode: opaque
    return;
  }
  if (kind == "RX3_material_AnimLayers") {
    // Opaque, unfogged, no fades; then four layers without textures, of which the first is
    // enabled and plays two keys: white at 0 s, red at 1 s, its coordinates turning half a
    // radian about the middle.
    for (int i = 0; i < 7; ++i) p.U32(0);
    p.F32(0.0f).F32(1.0f).F32(1.0f).F32(1.0f);  // depth bias and the fades' values
    for (int layer = 0; layer < 4; ++layer) {
      const u32 keys = layer == 0 ? 2 : 0;
      p.U32(0).U32(0);  // no texture, the first colour operation
      p.U16(keys).U32(layer == 0 ? 1 : 0).U32(0);  // keys, enabled, no atlas animation
      p.U32(1).U32(1).U32(0);  // a one-frame atlas, no planar projection
      for (u32 k = 0; k < keys; ++k) {
        p.F32(static_cast<f32>(k)).F32(1.0f);  // time, factor
        p.F32(1.0f).F32(k ? 0.0f : 1.0f).F32(k ? 0.0f : 1.0f).F32(1.0f);  // colour
        p.Zeros(4);  // the first form's unused word
        p.F32(0.0f).F32(0.0f).F32(1.0f).F32(1.0f).F32(0.5f).F32(0.5f);  // offset, scale, its pivot
        p.F32(k ? 0.5f : 0.0f).F32(0.5f).F32(0.5f);  // rotation about the centre
      }
    }
    return;
  }
  if (kind == "RX3_material_Projector") {
    p.U32(0);  // settings
    return;
  }
  if (kind == "RX3_material_SphericalBillboard") {
    p.U32(0).U32(0).U32(0);  // settings, texture A, not enabled
    for (int i = 0; i < 5; ++i) p.F32(1.0f);
    WriteTextureStage(p, stage);
    p.U32(1);  // blend preset
    return;
  }
  if (kind == "RX3_material_LDRBloom") {
    p.U32(0).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f);  // texture, colour
    WriteTextureStage(p, stage);
    return;
  }
  if (kind == "RX3_material_PostProcessMask") {
    p.U32(0).U32(1).U32(1);  // texture, red and green modes
    WriteTextureStage(p, stage);
    return;
  }
  if (kind == "RX3_material_CastShadowOnly") {
    p.U32(0).U32(0);  // texture, not enabled
    for (int i = 0; i < 5; ++i) p.F32(1.0f);
    p.U32(0);  // alpha test mode
    return;
  }
  if (kind == "RX3_material_SelfIllum") {
    p.F32(1.0f).U32(0);        // second alpha factor, the stored default blend preset
    p.U32(0).U32(0);           // no diffuse texture (the null key), not enabled
    p.F32(1.0f).F32(0.2f).F32(0.5f).F32(1.0f);  // the glow colour: alpha, blue, green, red
    p.F32(1.0f);               // second scale
    p.U32(0).U32(0);           // no detail texture, not enabled
    WriteTextureStage(p, stage);  // the texture stage
    return;
  }
  if (kind != "RX3_material_GPUSprite") return;
  p.U32(0).U32(0);                                  // settings, the null texture key
  p.F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f).U32(0).U32(0);  // colour, texture enable, blend mode
  p.F32(1.0f).F32(0.0f).F32(1.0f);                  // values B and A, size divisor
  p.U32(7).U32(1).U32(1).U32(1).U32(1);             // orientation, sub-sprites, atlas
  p.F32(1.0f).F32(10.0f).F32(1.0f).F32(1.0f).F32(0.0f).F32(0.0f);  // C, D, pairs E and F
  p.F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);  // G, H, I, vector J, K
}

// A SimpleSprite material's record of its sixth form with a texture: the texture's key,
// enabled, white, intensity 1, a texture stage without a mapping record, blend preset 1.
void WriteSpriteWithTexture(GeomWriter& p, u32 texture) {
  p.U32(kSpriteTextureVersion).U32(texture).U32(1);
  p.F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f).F32(1.0f);  // colour, intensity
  p.U32(0).U32(1);                                      // stage version, blend preset
}

// A Refraction material's record of its first form with a distortion texture: the texture's
// key, distortion on, strength 0.2 (and the three stored values the kind's defaults hold), a
// texture stage without a mapping record.
void WriteRefractionWithTexture(GeomWriter& p, u32 texture) {
  p.U32(kRefractionTextureVersion).U32(texture).U32(1);
  p.F32(0.2f).F32(0.2f).F32(0.0f).F32(0.0f);  // strength, the stored values
  p.U32(0);                                   // stage version
}

// A box of half extents h: 8 corners, 12 triangles wound so that each faces outwards (the
// ray cast's front face is the clockwise one seen from outside).
rx3geomtest::StoredMesh BoxMesh(const f32* h, u32 material) {
  rx3geomtest::StoredMesh m;
  for (u32 c = 0; c < 8; ++c)
    m.points.push_back({(c & 1) ? h[0] : -h[0], (c & 2) ? h[1] : -h[1], (c & 4) ? h[2] : -h[2]});
  // Each face as four corners going round it.
  static const u16 kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  rx3geomtest::StoredElement e;
  e.material = static_cast<u16>(material);
  for (const auto& f : kFaces) {
    const u16 triangles[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
    for (const auto& tri : triangles) {
      RX3_GeometricTriangle t = {};
      const mth::Vector3 a = m.points[tri[0]], b = m.points[tri[1]], c = m.points[tri[2]];
      const mth::Vector3 normal = RX3_FaceNormal(a, b, c);
      const mth::Vector3 outwards = a + b + c;  // from the centre through the face
      const bool flip = normal.x * outwards.x + normal.y * outwards.y + normal.z * outwards.z > 0.0f;
      t.points[0] = tri[0];
      t.points[1] = flip ? tri[2] : tri[1];
      t.points[2] = flip ? tri[1] : tri[2];
      e.triangles.push_back(t);
    }
  }
  m.elements = {e};
  m.volumeCentre = {0, 0, 0};
  m.volumeHalf = {h[0], h[1], h[2]};
  m.volumeRadius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  return m;
}

// The side of a cylinder round the y axis, centred on the origin: two rings of `segments`
// points and a quad of two triangles between each pair of neighbours. The texture wraps round
// once (u from 0 to 1, v from 0 at the bottom to 1 at the top), so each ring's first point is
// also where u ends: it carries u 0 on one side and u 1 on the other, a texture seam. The
// normals and tangent frames are the visual's own seam-aware ones, made here from the points:
// a point's normal is shared by its corners on both sides of the seam, while its tangents and
// binormals are summed only over corners of the same texture coordinate. The face normals
// point away from the axis.
rx3geomtest::StoredMesh SeamCylinderMesh(const VisualDescription& d) {
  const u32 n = d.cylinderSegments;
  const f32 r = d.cylinderRadius, half = d.cylinderHeight * 0.5f;
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  auto* g = new (block) RX3_geometric();
  rx3geomtest::StoredMesh m;
  const u32 flags = RX3_geometric::kKeepSource | RX3_geometric::kSeamNormals;
  if (!g->CreateArrays(2 * n, 1, 2 * (n + 1), 1, 0, 0, 1, 1, flags, false, true) ||
      !g->SetElement(0, 2 * n, static_cast<u16>(d.elementMaterial), RX3_GeometricElement::kNoSecondMaterial, false)) {
    g->Release();
    return m;
  }
  for (u32 ring = 0; ring < 2; ++ring)
    for (u32 i = 0; i <= n; ++i) {
      const f32 angle = 6.2831853f * static_cast<f32>(i) / static_cast<f32>(n);
      if (i < n) g->SetPoint(ring * n + i, r * std::cos(angle), ring ? half : -half, r * std::sin(angle));
      g->SetUV(ring * (n + 1) + i, static_cast<f32>(i) / static_cast<f32>(n), static_cast<f32>(ring), 0);
    }
  for (u32 i = 0; i < n; ++i) {
    const u16 b0 = static_cast<u16>(i), b1 = static_cast<u16>((i + 1) % n);
    const u16 t0 = static_cast<u16>(n + i), t1 = static_cast<u16>(n + (i + 1) % n);
    // Texture coordinates: the column after the last point is u = 1 at the first point.
    const u16 ub0 = static_cast<u16>(i), ub1 = static_cast<u16>(i + 1);
    const u16 ut0 = static_cast<u16>(n + 1 + i), ut1 = static_cast<u16>(n + 2 + i);
    const u16 corners[2][6] = {{b0, t0, b1, ub0, ut0, ub1}, {b1, t0, t1, ub1, ut0, ut1}};
    for (u32 k = 0; k < 2; ++k) {
      u16 indices[15] = {};
      for (u32 c = 0; c < 3; ++c) {
        indices[c] = corners[k][c];
        indices[3 + c] = corners[k][3 + c];
      }
      g->SetTriangle(0, 2 * i + k, indices);
    }
  }
  g->ComputeNormals();
  m.flags = flags;
  m.points.assign(g->GetPoints(), g->GetPoints() + g->GetPointCount());
  m.normals = g->GetNormalCount();
  m.tangents = g->GetTangentCount();
  m.binormals = g->GetBinormalCount();
  m.uv0 = g->GetUV0Count();
  m.normalData.assign(g->GetNormals(), g->GetNormals() + m.normals);
  m.tangentData.assign(g->GetTangents(), g->GetTangents() + m.tangents);
  m.binormalData.assign(g->GetBinormals(), g->GetBinormals() + m.binormals);
  for (u32 i = 0; i < m.uv0; ++i) {
    f32 uv[2];
    g->ReadUV(0, i, uv);
    m.uv0Data.push_back({uv[0], uv[1]});
  }
  rx3geomtest::StoredElement e;
  e.material = static_cast<u16>(d.elementMaterial);
  e.triangles.assign(g->GetElement(0)->triangles, g->GetElement(0)->triangles + 2 * n);
  m.elements = {e};
  g->Release();
  m.volumeCentre = {0, 0, 0};
  m.volumeHalf = {r, half, r};
  m.volumeRadius = std::sqrt(r * r * 2.0f + half * half);
  return m;
}

// The given vertices and triangles as one element; the bounding volume is the box around them.
rx3geomtest::StoredMesh GivenMesh(const VisualDescription& d) {
  rx3geomtest::StoredMesh m;
  m.points = d.vertices;
  rx3geomtest::StoredElement e;
  e.material = static_cast<u16>(d.elementMaterial);
  e.triangles = d.triangles;
  m.elements = {e};
  if (d.tagged) {
    m.tags = true;
    m.tagPairs = {d.tags};
  }
  mth::Vector3 low = d.vertices[0], high = d.vertices[0];
  for (const mth::Vector3& v : d.vertices) {
    low = {std::fmin(low.x, v.x), std::fmin(low.y, v.y), std::fmin(low.z, v.z)};
    high = {std::fmax(high.x, v.x), std::fmax(high.y, v.y), std::fmax(high.z, v.z)};
  }
  m.volumeCentre = {(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f};
  m.volumeHalf = {(high.x - low.x) * 0.5f, (high.y - low.y) * 0.5f, (high.z - low.z) * 0.5f};
  m.volumeRadius = std::sqrt(m.volumeHalf.x * m.volumeHalf.x + m.volumeHalf.y * m.volumeHalf.y +
                             m.volumeHalf.z * m.volumeHalf.z);
  return m;
}

// A skinned mesh's device form and its skin modifier: one vertex per point (its position and
// the packed two-bone weight word, in the device's little-endian order), the triangles' points
// as 16-bit indices in one range of the element's material, the identity vertex point map.
void AddSkinnedDeviceForm(rx3geomtest::StoredMesh& m, const VisualDescription& d) {
  const RX3_VertexFormat format(kSkinnedVertexFormat);
  const u32 stride = format.GetStride();
  const u32 points = static_cast<u32>(m.points.size());
  auto put = [&m](u32 at, u32 word) {
    for (u32 i = 0; i < 4; ++i) m.vertexImage[at + i] = static_cast<u8>(word >> (8 * i));
  };
  m.flags = kSkinnedGeometricFlags;
  m.vertexBlock = true;
  m.vertexTag = kVertexBlockTag;
  m.vertexImage.assign(static_cast<size_t>(stride) * points, 0);
  for (u32 p = 0; p < points; ++p) {
    const u32 at = p * stride;
    put(at + format.position, std::bit_cast<u32>(m.points[p].x));
    put(at + format.position + 4, std::bit_cast<u32>(m.points[p].y));
    put(at + format.position + 8, std::bit_cast<u32>(m.points[p].z));
    f32 weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    u8 bones[4] = {0, 0, 0, 0};
    for (const VisualDescription::SkinWeight& w : d.skinWeights) {
      if (w.point != p) continue;
      weights[0] = w.weights[0];
      weights[1] = w.weights[1];
      bones[0] = w.bones[0];
      bones[1] = w.bones[1];
    }
    put(at + format.blendWeights, RX3_PackSkinTwoBones(weights, bones));
  }
  rx3geomtest::StoredIndexBuffer indices;
  indices.tag = kIndexBufferTag;
  indices.size = 2;
  indices.vertexCount = points;
  for (const rx3geomtest::StoredElement& e : m.elements)
    for (const RX3_GeometricTriangle& t : e.triangles) indices.indices.insert(indices.indices.end(), t.points, t.points + 3);
  m.rangeList = true;
  m.rangeHead = kRangeListHead;
  m.primitiveKind = 0;  // an indexed list
  m.ranges = {{static_cast<u32>(indices.indices.size()), 0, d.elementMaterial, 0}};
  m.indexBuffers = {indices};
  m.formatKey = kSkinnedVertexFormat;
  m.vertexFormatFlags = kSkinnedVertexFormat;
  m.vertexPointMap.clear();
  for (u32 p = 0; p < points; ++p) m.vertexPointMap.push_back(static_cast<u16>(p));
  // The skin record: no legacy fields from its version on, the bones stored last first, each
  // without influence lists (the reader skips them).
  GeomWriter r;
  r.big = d.big;
  r.U32(kSkinRecordVersion).U32(0).U8(kSkinInfluences).U16(static_cast<u32>(d.skinBones.size()));
  for (size_t i = d.skinBones.size(); i-- > 0;) r.U32(d.skinBones[i]).U16(0);
  m.modifierKinds = {kSkinModifierKind};
  m.modifierRecords = {r.data};
}

}  // namespace

bool IsVisualSource(const std::string& source) {
  const std::string first = SourceFirstStatement(source);
  return first == "visual" || first == "geometric" || first == "lod" || first == "multimaterial" ||
         first == "materialset";
}

bool CompileVisualSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                         std::string* error) {
  static const std::map<std::string, std::string> kExtensions = {
      {"visual", ".vii"},        {"geometric", ".geo"},    {"lod", ".geo"},
      {"multimaterial", ".mat"}, {"materialset", ".set"}};
  VisualDescription d;
  SourceStatements in(source, name, error);
  auto fail = [&in](const std::string& what) { return in.Fail(what); };
  std::vector<std::string> w;
  while (in.Next(w)) {
    const std::string& op = w[0];
    if (d.kind.empty()) {
      if (w.size() != 1 || !kExtensions.count(op)) return fail("the first statement names the kind, not " + op);
      d.kind = op;
      continue;
    }
    std::vector<u32> u;
    std::vector<f32> f;
    bool numbers = true;
    for (size_t i = 1; i < w.size(); ++i) {
      u32 value = 0;
      char* end = nullptr;
      const f32 real = std::strtof(w[i].c_str(), &end);
      if (*end != 0) numbers = false;
      f.push_back(real);
      if (SourceParseU32(w[i], &value)) u.push_back(value);
    }
    const bool oneInt = w.size() == 2 && u.size() == 1;
    if (op == "bigendian" && w.size() == 1) {
      if (d.kind == "materialset") return fail("material sets are read in one byte order only");
      d.big = true;
    } else if (op == "version" && oneInt) {
      d.version = u[0];
      d.versionGiven = true;
    } else if (d.kind == "visual" && oneInt &&
               (op == "flags" || op == "id" || op == "gom" || op == "material" || op == "drawmask" ||
                op == "draworder" || op == "objectflags" || op == "colour")) {
      (op == "flags"       ? d.flags
       : op == "id"        ? d.id
       : op == "gom"       ? d.gom
       : op == "material"  ? d.material
       : op == "drawmask"  ? d.drawMask
       : op == "draworder" ? d.drawOrder
       : op == "colour"    ? d.colour
                           : d.objectFlags) = u[0];
    } else if (u32 kind = 0; d.kind == "visual" && op == "extension" && numbers && w.size() >= 2 &&
                              SourceParseU32(w[1], &kind) && kind <= 2 && w.size() == (kind == 0 ? 7u : 4u)) {
      // The kind's body: an oscillator's component and then its speed, minimum, maximum and
      // initial phase, a blinker's speed and initial phase (numbers, written as float bits),
      // a layer pair's two layer ids (-1: the default stream).
      VisualExtension extension{kind, {}};
      for (size_t i = 2; i < w.size(); ++i) {
        const bool integer = kind == 2 || (kind == 0 && i == 2);
        if (integer && (f[i - 1] != std::trunc(f[i - 1]) || f[i - 1] < -1.0f))
          return fail("an extension's component and layer ids are whole numbers from -1 on");
        extension.words.push_back(integer ? static_cast<u32>(static_cast<s32>(f[i - 1])) : std::bit_cast<u32>(f[i - 1]));
      }
      d.extensions.push_back(std::move(extension));
    } else if (d.kind == "geometric" && op == "box" && w.size() == 4 && numbers) {
      for (u32 i = 0; i < 3; ++i) d.half[i] = f[i];
    } else if (d.kind == "visual" && op == "sortingplane" && w.size() == 8) {
      f32 v[6];
      for (size_t i = 0; i < 6; ++i)
        if (!SourceParseF32(w[1 + i], &v[i])) return fail("sortingplane takes a position, a normal and a priority");
      if (!SourceParseU32(w[7], &d.planePriority) || d.planePriority > 255)
        return fail("sortingplane takes a position, a normal and a priority");
      d.sortingPlane = true;
      std::copy(v, v + 3, d.planePosition);
      std::copy(v + 3, v + 6, d.planeNormal);
    } else if (d.kind == "geometric" && op == "cylinder" && w.size() == 4 && numbers) {
      if (!SourceParseU32(w[1], &d.cylinderSegments) || d.cylinderSegments < 3 || d.cylinderSegments > 1000 ||
          !(f[1] > 0.0f) || !(f[2] > 0.0f))
        return fail("cylinder takes from 3 to 1000 segments, a radius and a height above 0");
      d.cylinderRadius = f[1];
      d.cylinderHeight = f[2];
    } else if (d.kind == "geometric" && op == "dynamic" && w.size() == 1) {
      d.dynamic = true;
    } else if (d.kind == "geometric" && op == "colourlayer" && oneInt) {
      // The layers' ids follow their order: the form written keeps ids 0 and 1 only.
      if (d.colourLayers.size() == 2) return fail("a geometric holds at most 2 colour layers");
      d.colourLayers.push_back(u[0]);
    } else if (d.kind == "geometric" && op == "skin" && w.size() == 1) {
      d.skin = true;
    } else if (d.kind == "geometric" && op == "bone" && oneInt) {
      if (!d.skin) return fail("bone comes after skin");
      // A remap byte of 255 means no bone: a palette holds at most 255.
      if (d.skinBones.size() == 255) return fail("a skin's palette holds at most 255 bones");
      d.skinBones.push_back(u[0]);
    } else if (d.kind == "geometric" && op == "weight" && (w.size() == 4 || w.size() == 6)) {
      if (!d.skin) return fail("weight comes after skin");
      VisualDescription::SkinWeight weight{};
      u32 bone[2] = {0, 0};
      const size_t pairs = (w.size() - 2) / 2;
      bool parsed = SourceParseU32(w[1], &weight.point);
      for (size_t i = 0; parsed && i < pairs; ++i)
        parsed = SourceParseU32(w[2 + 2 * i], &bone[i]) && SourceParseF32(w[3 + 2 * i], &weight.weights[i]);
      if (!parsed) return fail("weight takes a point, then one or two palette bones each with its weight");
      const size_t points = d.vertices.empty() ? 8 : d.vertices.size();
      if (weight.point >= points) return fail("weight names no point");
      for (const VisualDescription::SkinWeight& earlier : d.skinWeights)
        if (earlier.point == weight.point) return fail("a point takes one weight statement");
      f32 sum = 0.0f;
      for (size_t i = 0; i < pairs; ++i) {
        if (bone[i] >= d.skinBones.size()) return fail("weight names no bone of the palette");
        if (!(weight.weights[i] >= 0.0f && weight.weights[i] <= 1.0f)) return fail("a weight is from 0 to 1");
        weight.bones[i] = static_cast<u8>(bone[i]);
        sum += weight.weights[i];
      }
      if (sum > 1.0001f) return fail("a point's weights add up to at most 1");
      d.skinWeights.push_back(weight);
    } else if (d.kind == "geometric" && op == "material" && oneInt && u[0] <= 0xFFFF) {
      d.elementMaterial = u[0];
    } else if (d.kind == "geometric" && op == "vertex" && w.size() == 4 && numbers) {
      d.vertices.push_back({f[0], f[1], f[2]});
    } else if (d.kind == "geometric" && op == "triangle" && (w.size() == 4 || w.size() == 6) &&
               u.size() == w.size() - 1) {
      for (size_t i = 0; i < u.size(); ++i)
        if (u[i] > 0xFFFF || (i < 3 && u[i] >= d.vertices.size())) return fail("triangle names no vertex");
      RX3_GeometricTriangle t = {};
      for (u32 i = 0; i < 3; ++i) t.points[i] = static_cast<u16>(u[i]);
      d.triangles.push_back(t);
      if (w.size() == 6) d.tagged = true;
      d.tags.push_back(w.size() == 6 ? static_cast<u16>(u[3]) : 0);
      d.tags.push_back(w.size() == 6 ? static_cast<u16>(u[4]) : 0);
    } else if (d.kind == "geometric" && op == "tag" && (w.size() == 2 || w.size() == 3) && u.size() == w.size() - 1 &&
               u[0] <= 0xFFFF && (u.size() < 2 || u[1] <= 0xFFFF)) {
      d.boxTagged = true;
      d.boxTags[0] = static_cast<u16>(u[0]);
      d.boxTags[1] = u.size() > 1 ? static_cast<u16>(u[1]) : 0;
    } else if (u32 levelKey = 0; d.kind == "lod" && op == "level" && w.size() == 3 && numbers &&
                                 SourceParseU32(w[2], &levelKey)) {
      // A level's detail distance (beyond it the level replaces the finer one) and the key of
      // its geometric visual, finest first.
      if (d.levels.size() == kLodLevels) return fail("a lod visual holds at most 6 levels");
      if (!(f[0] >= 0.0f)) return fail("a level's distance is a number from 0 on");
      d.levels.push_back({f[0], levelKey});
    } else if (d.kind == "multimaterial" && op == "set" && oneInt) {
      d.sets.push_back(u[0]);
    } else if (d.kind == "materialset" && op == "material" && w.size() == 2 && w[1].size() <= kClassNameBytes) {
      d.materials.push_back(w[1]);
      d.materialTextures.push_back(0);
      d.materialStages.emplace_back();
    } else if (d.kind == "materialset" && op == "material" && w.size() == 4 && w[2] == "texture") {
      u32 texture = 0;
      if (w[1] != "RX3_material_SimpleSprite" && w[1] != "RX3_material_Refraction")
        return fail("only a SimpleSprite or a Refraction material names its texture");
      if (!SourceParseU32(w[3], &texture) || !texture) return fail("texture takes the key of a texture");
      d.materials.push_back(w[1]);
      d.materialTextures.push_back(texture);
      d.materialStages.emplace_back();
    } else if (d.kind == "materialset" && (op == "uvscroll" || op == "uvscale" || op == "uvrotate") && numbers &&
               w.size() == (op == "uvscale" ? 5u : op == "uvscroll" ? 3u : 4u)) {
      // A UV modifier on the texture stage of the material before it: a scroll at u and v speeds
      // a second, a scale about a centre (u and v scales, the centre's u and v), a rotation at a
      // speed in degrees a second about a centre.
      if (d.materials.empty() || !MaterialHoldsStage(d.materials.back()))
        return fail("a UV modifier follows a material whose record holds a texture stage");
      if (d.materialStages.back().size() == kStageModifiers)
        return fail("a texture stage holds at most 7 UV modifiers");
      const std::string kind = op == "uvscroll" ? "Translation" : op == "uvscale" ? "Scale" : "Rotation";
      d.materialStages.back().push_back({kind, std::vector<f32>(f.begin(), f.end())});
    } else if (d.kind == "materialset" && op == "soundtype" && oneInt) {
      d.soundType = u[0];
    } else {
      return fail("unknown or malformed statement for a " + d.kind + ": " + op);
    }
  }
  if (d.kind.empty()) return fail("empty description");

  std::vector<u8> file;
  if (d.kind == "visual") {
    const u32 v = d.versionGiven ? d.version : kVisualVersion;
    GeomWriter p;
    p.big = d.big;
    p.U32(worldfile::kModifierHeaderMagic).U16(4).U32(d.flags).U16(kVisualType).U16(d.id).U32(0);
    WriteVisualFields(p, d, v);
    file = WithDataFileHeader(ResourceTag("VIS"), v, p.data, d.big);
  } else if (d.kind == "geometric") {
    if (!d.vertices.empty() && d.triangles.empty()) return fail("vertices without triangles");
    if (d.cylinderSegments && (!d.vertices.empty() || d.boxTagged))
      return fail("a cylinder takes no vertices, triangles or tags");
    rx3geomtest::StoredMesh mesh = d.cylinderSegments    ? SeamCylinderMesh(d)
                                   : d.triangles.empty() ? BoxMesh(d.half, d.elementMaterial)
                                                         : GivenMesh(d);
    if (mesh.points.empty()) return fail("the cylinder could not be made");
    if (d.triangles.empty() && d.boxTagged) {
      mesh.tags = true;
      for (const rx3geomtest::StoredElement& e : mesh.elements) {
        std::vector<u16> pairs;
        for (size_t t = 0; t < e.triangles.size(); ++t) pairs.insert(pairs.end(), {d.boxTags[0], d.boxTags[1]});
        mesh.tagPairs.push_back(pairs);
      }
    }
    if (d.dynamic) mesh.flags |= RX3_geometric::kDynamic;
    for (u32 colour : d.colourLayers) {
      rx3geomtest::StoredLayer layer;
      layer.colours.assign(mesh.points.size(), colour);
      mesh.layers.push_back(std::move(layer));
    }
    if (d.skin && d.skinBones.empty()) return fail("a skin names the bones of its palette");
    if (d.skin && d.dynamic) return fail("a skinned geometric is not dynamic");
    if (d.skin) AddSkinnedDeviceForm(mesh, d);
    const std::vector<u8> payload =
        rx3geomtest::GeometricPayload(mesh, d.skin ? kSkinnedPayloadVersion : kGeometricPayloadVersion, d.big);
    file = rx3geomtest::VisualFile(kGeometricKind, 0, payload, d.big);
  } else if (d.kind == "lod") {
    if (d.levels.empty()) return fail("a lod visual names its levels");
    GeomWriter p;
    p.big = d.big;
    p.U8(kLodVersion);
    for (u32 i = 0; i < kLodLevels; ++i) {
      p.F32(i < d.levels.size() ? d.levels[i].distance : 0.0f);
      p.U32(i < d.levels.size() ? d.levels[i].key : 0);  // 0: no level
    }
    file = rx3geomtest::VisualFile(kLodKind, 0, p.data, d.big);
  } else if (d.kind == "multimaterial") {
    file = rx3geomtest::MultiMaterialFile(0, kMultiMaterialEscape, kMultiMaterialVersion, d.sets, d.big);
  } else {
    GeomWriter p;
    p.big = d.big;
    p.U32(kMaterialSetVersion).U16(0).U32(0).F32(1.0f).U32(2).U32(0).U32(d.soundType);
    p.U16(static_cast<u32>(d.materials.size()));
    for (size_t i = 0; i < d.materials.size(); ++i) {
      const std::string& material = d.materials[i];
      char field[kClassNameBytes] = {};
      std::memcpy(field, material.data(), material.size());
      for (char c : field) p.U8(static_cast<u8>(c));
      p.U32(0);  // options
      if (d.materialTextures[i] && material == "RX3_material_Refraction")
        WriteRefractionWithTexture(p, d.materialTextures[i]);
      else if (d.materialTextures[i])
        WriteSpriteWithTexture(p, d.materialTextures[i]);
      else
        WriteMaterialKindData(p, material, d.materialStages[i]);
    }
    file = WithDataFileHeader(ResourceTag("SET_"), kMaterialSetVersion, p.data, d.big);
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, kExtensions.at(d.kind));
  packed.key = key;
  packed.data = std::move(file);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
