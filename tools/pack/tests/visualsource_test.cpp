// The pack tool's visual step: a geometric visual of given triangles with their tags loads as
// the visual loader reads it, and its errors name the line.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_animlayers.h"
#include "contrib/rx3/sources/materials/rx3_ldrbloom.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_refraction.h"
#include "contrib/rx3/sources/materials/rx3_selfillum.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/grd/grd_buffers.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/transform.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "tools/pack/visualsource.h"

namespace {

// The visual of a packed file as the program loads it: the file under its key in the big-file
// stand-in, requests recorded by the loader stand-in; both interfaces set while it lives.
class LoadedPackedVisual {
 public:
  explicit LoadedPackedVisual(const pack::PackFile& file) {
    big::SetInterface(&m_Files);
    loa::SetInterface(&loader);
    m_Files.files[file.key] = file.data;
    visual = LoadVisualReference(file.key);
  }
  ~LoadedPackedVisual() {
    if (visual) visual->Release();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
  }
  LoadedPackedVisual(const LoadedPackedVisual&) = delete;
  LoadedPackedVisual& operator=(const LoadedPackedVisual&) = delete;

  rx3geomtest::RecordingLoader loader;
  RX3_Visual* visual = nullptr;

 private:
  FakeBigFiles m_Files;
};

// A set's kinds whose record has no short form get the whole record written: the set reads
// every material back (a kind refusing its record would end the set before it).
// UV modifiers follow the material whose stage they join: the stage reads each in order with
// its values, the material after it keeps a plain stage, and a modifier after a kind without a
// stage, or an eighth, is refused with its line.
TEST(VisualSource, TextureStagesReadTheirUVModifiers) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("materialset\nmaterial RX3_material_SelfIllum\nuvscroll 0.25 -0.5\n"
                                        "uvrotate 90 0.5 0.5\nmaterial RX3_material_LDRBloom\nuvscale 2 3 0.5 0.25\n"
                                        "material RX3_material_SelfIllum\n",
                                        "set.wtx", 0x00410001, out, &error))
      << error;
  NullPreloader loader;
  loa::SetInterface(&loader);
  MemoryStream stream(out[0].data.data(), static_cast<u32>(out[0].data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  ASSERT_GT(header.Read(reader), 0u);
  RX3_MaterialSet set;
  EXPECT_TRUE(set.Load(reader, header));
  loa::SetInterface(nullptr);
  ASSERT_EQ(set.GetMaterialCount(), 3u);
  const auto* glow = dynamic_cast<const RX3_material_SelfIllum*>(set.GetMaterial(0));
  const auto* bloom = dynamic_cast<const RX3_material_LDRBloom*>(set.GetMaterial(1));
  const auto* plain = dynamic_cast<const RX3_material_SelfIllum*>(set.GetMaterial(2));
  ASSERT_TRUE(glow && bloom && plain);
  ASSERT_EQ(glow->m_Stage.GetModifierCount(), 2u);
  const auto* scroll = dynamic_cast<const RX3_UVModifier_Translation*>(glow->m_Stage.GetModifier(0));
  const auto* rotation = dynamic_cast<const RX3_UVModifier_Rotation*>(glow->m_Stage.GetModifier(1));
  ASSERT_TRUE(scroll && rotation);
  EXPECT_EQ(scroll->p.uValue, 0.25f);
  EXPECT_EQ(scroll->p.vValue, -0.5f);
  EXPECT_EQ(scroll->p.animation, RX3_UVModifier_Translation::kAnimateU | RX3_UVModifier_Translation::kAnimateV);
  EXPECT_EQ(rotation->p.angle, 90.0f);
  EXPECT_EQ(rotation->p.centreU, 0.5f);
  EXPECT_EQ(rotation->p.flags, RX3_UVModifier_Rotation::kAnimated);
  EXPECT_NE(0u, glow->m_Stage.m_State & RX3_TextureStage::kAnimated) << "a scroll moves with time";
  ASSERT_EQ(bloom->m_Stage.GetModifierCount(), 1u);
  const auto* scale = dynamic_cast<const RX3_UVModifier_Scale*>(bloom->m_Stage.GetModifier(0));
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->p.uScale, 2.0f);
  EXPECT_EQ(scale->p.vScale, 3.0f);
  EXPECT_EQ(scale->p.centreV, 0.25f);
  EXPECT_EQ(plain->m_Stage.GetModifierCount(), 0u);

  std::string eight = "materialset\nmaterial RX3_material_SelfIllum\n";
  for (int i = 0; i < 8; ++i) eight += "uvscroll 1 1\n";
  const struct {
    std::string source;
    const char* where;
  } refused[] = {{"materialset\nmaterial RX3_material_BasicOpaque\nuvscroll 1 1\n", "bad.wtx:3: "},
                 {"materialset\nuvscroll 1 1\n", "bad.wtx:2: "},
                 {eight, "bad.wtx:10: "}};
  for (const auto& c : refused) {
    std::vector<pack::PackFile> none;
    EXPECT_FALSE(pack::CompileVisualSource(c.source, "bad.wtx", 1, none, &error)) << c.source;
    EXPECT_EQ(0u, error.find(c.where)) << error;
  }
}

TEST(VisualSource, MaterialSetsReadEveryKindTheyName) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("materialset\nmaterial RX3_material_SelfIllum\nmaterial "
                                        "RX3_material_GPUSprite\nmaterial RX3_material_BasicOpaque\nmaterial "
                                        "RX3_material_LDRBloom\nmaterial RX3_material_PostProcessMask\nmaterial "
                                        "RX3_material_CastShadowOnly\nmaterial RX3_material_Projector\nmaterial "
                                        "RX3_material_SphericalBillboard\nmaterial RX3_material_AnimLayers\nmaterial "
                                        "RX3_material_BasicQuorrel\nmaterial RX3_material_SmogQuorrel\nmaterial "
                                        "RX3_material_SplashQuorrel\nmaterial RX3_material_BasicOpaque\n",
                                        "set.wtx", 0x00410001, out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  NullPreloader loader;
  loa::SetInterface(&loader);
  MemoryStream stream(out[0].data.data(), static_cast<u32>(out[0].data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  ASSERT_GT(header.Read(reader), 0u);
  RX3_MaterialSet set;
  EXPECT_TRUE(set.Load(reader, header));
  loa::SetInterface(nullptr);
  ASSERT_EQ(set.GetMaterialCount(), 13u);
  EXPECT_STREQ(set.GetMaterial(0)->GetClassName(), "RX3_material_SelfIllum");
  EXPECT_STREQ(set.GetMaterial(1)->GetClassName(), "RX3_material_GPUSprite");
  EXPECT_STREQ(set.GetMaterial(2)->GetClassName(), "RX3_material_BasicOpaque");
  EXPECT_STREQ(set.GetMaterial(5)->GetClassName(), "RX3_material_CastShadowOnly");
  EXPECT_STREQ(set.GetMaterial(7)->GetClassName(), "RX3_material_SphericalBillboard");
  EXPECT_STREQ(set.GetMaterial(8)->GetClassName(), "RX3_material_AnimLayers");
  EXPECT_STREQ(set.GetMaterial(11)->GetClassName(), "RX3_material_SplashQuorrel");
  EXPECT_STREQ(set.GetMaterial(12)->GetClassName(), "RX3_material_BasicOpaque");
  // The animated layers' first layer holds its two keys: white at 0 s, red at 1 s.
  const auto* layers = dynamic_cast<const RX3_material_AnimLayers*>(set.GetMaterial(8));
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->m_Layers[0].m_KeyCount, 2u);
  EXPECT_EQ(layers->m_Layers[1].m_KeyCount, 0u);
  EXPECT_FLOAT_EQ(layers->m_Layers[0].GetKeys()[1].time, 1.0f);
  EXPECT_FLOAT_EQ(layers->m_Layers[0].GetKeys()[1].colour[1], 0.0f);
  EXPECT_FLOAT_EQ(layers->m_Layers[0].GetKeys()[1].rotation, 0.5f);
}

// A SimpleSprite material may name its texture: the record of the sixth form asks the loader
// for it, enabled and white with blend preset 1, and the set reads the materials after it. A
// Refraction material names its distortion texture (the record's first form), which puts it
// on the refraction list. Another kind naming a texture, or a texture without a key, is
// refused with its line.
TEST(VisualSource, ASpriteAndARefractionMaterialNameTheirTextures) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("materialset\nmaterial RX3_material_SimpleSprite texture 0x00400097\n"
                                        "material RX3_material_BasicOpaque\n"
                                        "material RX3_material_Refraction texture 0x00400004\n",
                                        "font.wtx", 0x00400099, out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  rx3geomtest::RecordingLoader loader;
  loa::SetInterface(&loader);
  MemoryStream stream(out[0].data.data(), static_cast<u32>(out[0].data.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  ASSERT_GT(header.Read(reader), 0u);
  RX3_MaterialSet set;
  EXPECT_TRUE(set.Load(reader, header));
  loa::SetInterface(nullptr);
  ASSERT_EQ(set.GetMaterialCount(), 3u);
  ASSERT_STREQ(set.GetMaterial(0)->GetClassName(), "RX3_material_SimpleSprite");
  EXPECT_STREQ(set.GetMaterial(1)->GetClassName(), "RX3_material_BasicOpaque");
  const auto* sprite = static_cast<const RX3_material_SimpleSprite*>(set.GetMaterial(0));
  EXPECT_EQ(sprite->m_BlendWord, 1u);
  EXPECT_EQ(sprite->m_FirstEnabled, 1u);
  EXPECT_EQ(sprite->m_Intensity, 1.0f);
  ASSERT_STREQ(set.GetMaterial(2)->GetClassName(), "RX3_material_Refraction");
  auto* refraction = static_cast<RX3_material_Refraction*>(set.GetMaterial(2));
  EXPECT_EQ(refraction->m_DistortionEnabled, 1u);
  EXPECT_EQ(refraction->m_Strength, 0.2f);
  EXPECT_EQ(refraction->ComputeFlags() & RX3_material_Refraction::kRefractionListFlag,
            RX3_material_Refraction::kRefractionListFlag);
  u32 asked = 0, distortion = 0;
  for (const auto& request : loader.requests) {
    if (request.key == 0x00400097) ++asked;
    if (request.key == 0x00400004) ++distortion;
  }
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(distortion, 1u);

  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"materialset\nmaterial RX3_material_BasicOpaque texture 0x10\n",
       "bad.wtx:2: only a SimpleSprite or a Refraction material names its texture"},
      {"materialset\n\nmaterial RX3_material_SimpleSprite texture 0\n", "bad.wtx:3: texture takes the key of a texture"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> bad;
    EXPECT_FALSE(pack::CompileVisualSource(c.text, "bad.wtx", 1, bad, &error)) << c.text;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(bad.empty());
  }
}

TEST(VisualSource, GivenTrianglesCarryTheirTags) {
  const std::string source =
      "geometric   # two squares side by side, tagged 3/30 and 4/40\n"
      "vertex 0 0 0\n"
      "vertex 10 0 0\n"
      "vertex 10 10 0\n"
      "vertex 0 10 0\n"
      "vertex 20 0 0\n"
      "vertex 20 10 0\n"
      "triangle 0 3 1  3 30\n"
      "triangle 1 3 2  3 30\n"
      "triangle 1 2 4  4 40\n"
      "triangle 4 2 5  4 40\n";
  ASSERT_TRUE(pack::IsVisualSource(source));
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource(source, "floor.wtx", 0x003000C0, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("floor.geo", out[0].name);

  LoadedPackedVisual loaded(out[0]);
  ASSERT_NE(nullptr, loaded.visual);
  const RX3_geometric* floor = loaded.visual->GetGeometric(-1);
  ASSERT_NE(nullptr, floor);
  ObjectTransform identity{};
  identity.world.SetIdentity();
  identity.rotation.SetIdentity();
  // A ray down onto each square hits a triangle of its tags.
  const struct {
    f32 x;
    u16 tag0, tag1;
  } rays[] = {{5, 3, 30}, {15, 4, 40}};
  for (const auto& r : rays) {
    RX3_RayCastQuery query{};
    query.distance = 100.0f;
    s32 element = -1, triangle = -1, elementHint = -1, triangleHint = -1;
    ASSERT_TRUE(floor->RayCast(identity, {r.x, 5, 10}, {0, 0, -1}, &query, &element, &triangle,
                               &elementHint, &triangleHint, nullptr, nullptr))
        << r.x;
    EXPECT_NEAR(query.position.z, 0.0f, 1e-4f);
    EXPECT_EQ(r.tag0, floor->GetTriangleTag(0, static_cast<u32>(element), static_cast<u32>(triangle)));
    EXPECT_EQ(r.tag1, floor->GetTriangleTag(1, static_cast<u32>(element), static_cast<u32>(triangle)));
  }
}

// A dynamic geometric reads back with its dynamic flag, which builds it into a primitive list
// (indices kept to sort them) when the renderer builds its device form; a plain one without.
// A cylinder's side wraps its texture round once, so the first point of each ring carries u 0
// on one side and u 1 on the other. Loaded, the visual has the frames the seam-aware method
// made: the seam point's corners on both sides share one normal, pointing away from the axis,
// and keep a tangent for each side.
TEST(VisualSource, ACylinderWithATextureSeamSharesItsNormalsAndSplitsItsTangents) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("geometric\ncylinder 8 0.5 1\nmaterial 0\n", "c.wtx", 0x004000D0, out, &error))
      << error;
  LoadedPackedVisual loaded(out[0]);
  ASSERT_NE(nullptr, loaded.visual);
  const RX3_geometric* g = loaded.visual->GetGeometric(-1);
  ASSERT_NE(nullptr, g);
  EXPECT_NE(0u, g->GetFlags() & RX3_geometric::kSeamNormals);
  ASSERT_EQ(16u, g->GetPointCount());
  ASSERT_EQ(18u, g->GetUV0Count());
  ASSERT_NE(nullptr, g->GetNormals());
  ASSERT_NE(nullptr, g->GetTangents());
  const RX3_GeometricElement* e = g->GetElement(0);
  ASSERT_EQ(16u, e->triangleCount);
  // Point 0's corners, by the side of the seam they lie on (u 0 or u 1).
  std::vector<mth::Vector3> normals[2], tangents[2];
  for (u32 t = 0; t < e->triangleCount; ++t)
    for (u32 c = 0; c < 3; ++c)
      if (e->triangles[t].points[c] == 0) {
        f32 uv[2];
        g->ReadUV(0, e->triangles[t].uv0[c], uv);
        normals[uv[0] > 0.5f].push_back(g->GetNormals()[e->triangles[t].normals[c]]);
        tangents[uv[0] > 0.5f].push_back(g->GetTangents()[e->triangles[t].tangents[c]]);
      }
  ASSERT_FALSE(normals[0].empty());
  ASSERT_FALSE(normals[1].empty());
  for (u32 side = 0; side < 2; ++side)
    for (const mth::Vector3& n : normals[side]) {
      EXPECT_NEAR(n.x, 1.0f, 1e-5f);  // point 0 is at (0.5, -0.5, 0): straight out along x
      EXPECT_NEAR(n.y, 0.0f, 1e-5f);
      EXPECT_NEAR(n.z, 0.0f, 1e-5f);
    }
  // Round the seam the tangents lean to either side of the axis's z direction.
  EXPECT_GT(tangents[0][0].z, 0.9f);
  EXPECT_GT(tangents[1][0].z, 0.9f);
  EXPECT_LT(tangents[0][0].x * tangents[1][0].x, 0.0f) << "one tangent for each side of the seam";

  std::vector<pack::PackFile> bad;
  EXPECT_FALSE(pack::CompileVisualSource("geometric\ncylinder 2 0.5 1\n", "bad.wtx", 1, bad, &error));
  EXPECT_EQ(error, "bad.wtx:2: cylinder takes from 3 to 1000 segments, a radius and a height above 0");
  EXPECT_FALSE(pack::CompileVisualSource("geometric\ncylinder 8 0.5 1\nvertex 0 0 0\ntriangle 0 0 0\n", "bad.wtx", 1,
                                         bad, &error));
  EXPECT_EQ(error, "bad.wtx:4: a cylinder takes no vertices, triangles or tags");
}

TEST(VisualSource, ADynamicBoxKeepsItsFlag) {
  for (const bool dynamic : {true, false}) {
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileVisualSource(std::string("geometric\nbox 0.5 0.5 0.5\n") + (dynamic ? "dynamic\n" : ""),
                                          "box.wtx", 0x00400096, out, &error))
        << error;
    LoadedPackedVisual loaded(out[0]);
    ASSERT_NE(nullptr, loaded.visual);
    const RX3_geometric* box = loaded.visual->GetGeometric(-1);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(dynamic, (box->GetFlags() & RX3_geometric::kDynamic) != 0);
    EXPECT_EQ(8u, box->GetPointCount()) << "the positions stay for the sort";
  }
}

// A geometric's colour layers load as layers 0 and 1, every point of the box in its layer's
// colour; a third layer is refused with its line.
TEST(VisualSource, ColourLayersLoadWithTheirIdsAndColours) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("geometric\nbox 0.5 0.5 0.5\ncolourlayer 0xFF0000FF\ncolourlayer 0xFF00FF00\n",
                                        "box.wtx", 0x00400096, out, &error))
      << error;
  LoadedPackedVisual loaded(out[0]);
  ASSERT_NE(nullptr, loaded.visual);
  RX3_geometric* box = loaded.visual->GetGeometric(-1);
  ASSERT_NE(nullptr, box);
  ASSERT_EQ(2u, box->GetVertexColorLayers()->GetCount());
  const u32 colours[2] = {0xFF0000FFu, 0xFF00FF00u};
  for (u32 id = 0; id < 2; ++id) {
    const RX3_VertexColorLayer* layer = box->GetVertexColorLayer(id);
    ASSERT_NE(nullptr, layer) << id;
    ASSERT_NE(nullptr, layer->colors) << id;
    for (u32 i = 0; i < box->GetPointCount(); ++i) EXPECT_EQ(colours[id], layer->colors[i]) << id << " " << i;
  }
  out.clear();
  EXPECT_FALSE(pack::CompileVisualSource("geometric\ncolourlayer 1\ncolourlayer 2\ncolourlayer 3\n", "box.wtx", 1,
                                         out, &error));
  EXPECT_NE(std::string::npos, error.find("box.wtx:4: ")) << error;
  EXPECT_NE(std::string::npos, error.find("at most 2 colour layers")) << error;
}

// A visual's sorting plane is written after the words before it: the file grows by the flag's
// position, normal and priority (the reader takes them in that order), and a bad priority is
// refused with its line.
TEST(VisualSource, ASortingPlaneFollowsItsFlag) {
  std::vector<pack::PackFile> plain, planed;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("visual\ngom 0x00400001\n", "v.wtx", 1, plain, &error)) << error;
  ASSERT_TRUE(pack::CompileVisualSource("visual\ngom 0x00400001\nsortingplane 1 2 3 0 0 1 7\n", "v.wtx", 1, planed,
                                        &error))
      << error;
  ASSERT_EQ(planed[0].data.size(), plain[0].data.size() + 25);
  f32 normalZ = 0.0f;
  const std::vector<u8>& bytes = planed[0].data;
  bool found = false;
  for (size_t i = 0; i + 25 <= bytes.size() && !found; ++i) {
    f32 x, y, z;
    std::memcpy(&x, &bytes[i], 4);
    std::memcpy(&y, &bytes[i + 4], 4);
    std::memcpy(&z, &bytes[i + 8], 4);
    if (x == 1.0f && y == 2.0f && z == 3.0f) {
      std::memcpy(&normalZ, &bytes[i + 20], 4);
      EXPECT_EQ(7u, bytes[i + 24]);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FLOAT_EQ(1.0f, normalZ);
  EXPECT_FALSE(pack::CompileVisualSource("visual\nsortingplane 0 0 0 0 0 1 256\n", "v.wtx", 1, planed, &error));
  EXPECT_EQ(error, "v.wtx:2: sortingplane takes a position, a normal and a priority");
}

// An oscillator extension's body: its component as a whole number, then its speed, minimum,
// maximum and initial phase as float bits, after the kind and three unused words; a component
// that is no whole number is refused with its line.
TEST(VisualSource, AnOscillatorExtensionWritesItsNumbers) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("visual\nextension 0 1 2 0.25 0.75 0.5\n", "v.wtx", 1, out, &error)) << error;
  const u32 expected[9] = {0, 0, 0, 0, 1, std::bit_cast<u32>(2.0f), std::bit_cast<u32>(0.25f),
                           std::bit_cast<u32>(0.75f), std::bit_cast<u32>(0.5f)};
  const std::vector<u8>& bytes = out[0].data;
  ASSERT_GE(bytes.size(), sizeof(expected));
  EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - sizeof(expected), expected, sizeof(expected)));
  EXPECT_FALSE(pack::CompileVisualSource("visual\nextension 0 1.5 2 0.25 0.75 0.5\n", "v.wtx", 1, out, &error));
  EXPECT_EQ(error, "v.wtx:2: an extension's component and layer ids are whole numbers from -1 on");
}

// A lod visual's levels are written finest first with their distances; the visual loader
// reads them back and asks for each level's geometric visual by key. A lod without levels, with
// more than six or with a negative distance is refused with its line.
TEST(VisualSource, ALodVisualNamesItsLevelsByKey) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileVisualSource("lod\nlevel 0 0x00400001\nlevel 0.25 0x00400097\n", "lod.wtx", 0x00400098, out,
                                        &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  {
    LoadedPackedVisual loaded(out[0]);
    const auto* lod = dynamic_cast<const RX3_lod*>(loaded.visual);
    ASSERT_NE(nullptr, lod);
    EXPECT_EQ(lod->GetDistance(1), 0.25f);
    std::vector<u32> asked;
    for (const auto& request : loaded.loader.requests) asked.push_back(request.key);
    EXPECT_EQ(asked, (std::vector<u32>{0x00400001, 0x00400097}));
  }
  for (const char* source : {"lod\n", "lod\nlevel -1 0x00400001\n",
                             "lod\nlevel 0 1\nlevel 1 2\nlevel 2 3\nlevel 3 4\nlevel 4 5\nlevel 5 6\nlevel 6 7\n"}) {
    std::vector<pack::PackFile> refused;
    EXPECT_FALSE(pack::CompileVisualSource(source, "bad.wtx", 1, refused, &error)) << source;
    EXPECT_NE(error.find("bad.wtx"), std::string::npos) << error;
  }
}

TEST(VisualSource, TrianglesMustNameGivenVertices) {
  const std::string cases[] = {"geometric\nvertex 0 0 0\nvertex 1 0 0\ntriangle 0 1 2\n",
                               "geometric\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n",
                               "geometric\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 0 1 2 7\n"};
  for (const std::string& source : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileVisualSource(source, "bad.wtx", 1, out, &error)) << source;
    EXPECT_FALSE(error.empty()) << source;
    EXPECT_TRUE(out.empty()) << source;
  }
}

// A skinned geometric is stored with its device form: every point's vertex holds its position
// and the packed two-bone weight word (palette bone 0 alone for a point without a weight), in
// the device's order whatever the file's; its skin names the palette's bones in order; the
// visual asks for its objects every frame. Bad statements name their line.
TEST(VisualSource, ASkinnedGeometricStoresItsWeightsInItsVertices) {
  const std::string source =
      "geometric\nbox 0.5 0.5 0.5\nskin\nbone 0x10\nbone 0x20\nweight 0 0 0.75 1 0.25\nweight 7 1 1\n";
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompileVisualSource(source + (big ? "bigendian\n" : ""), "arm.wtx", 0x00400E51, out, &error))
        << error;
    LoadedPackedVisual loaded(out[0]);
    ASSERT_NE(nullptr, loaded.visual);
    RX3_geometric* arm = loaded.visual->GetGeometric(-1);
    ASSERT_NE(nullptr, arm);
    constexpr u32 kFormat = RX3_VertexFlags::kPosition | RX3_VertexFlags::kCompressed | RX3_VertexFlags::kBlendPair;
    EXPECT_EQ(kFormat, arm->GetVertexFormat());
    EXPECT_EQ(kFormat, arm->ComputeVertexFormat()) << "the stored layout is the one the visual asks for";
    auto* skin = static_cast<RX3_SkinModifier*>(arm->FindModifier(RX3_SkinModifier::kKind, 0));
    ASSERT_NE(nullptr, skin);
    ASSERT_EQ(2u, skin->boneCount);
    EXPECT_EQ(0x10u, skin->boneIds[0]);
    EXPECT_EQ(0x20u, skin->boneIds[1]);
    EXPECT_EQ(2u, skin->skinFlags);
    EXPECT_EQ(2u, skin->maxInfluences);
    EXPECT_TRUE(arm->NeedsUpdate());
    // One range of the box's 36 corners over its 8 vertices.
    ASSERT_NE(nullptr, arm->GetRangeList());
    ASSERT_EQ(1u, arm->GetRangeList()->GetRangeCount());
    EXPECT_EQ(36u, arm->GetRangeList()->GetRange(0).count);
    const RX3_VertexFormat* format = arm->GetVertexFormatObject();
    RX3_GeometryChunk* chunk = arm->GetVertexChunk();
    ASSERT_NE(nullptr, format);
    ASSERT_NE(nullptr, chunk);
    ASSERT_EQ(8 * format->GetStride(), chunk->size);
    void* data = nullptr;
    ASSERT_TRUE(chunk->buffer->Lock(&data, 0, chunk->size, GRD_Buffer::kLockReadOnly));
    std::vector<u8> image(static_cast<const u8*>(data), static_cast<const u8*>(data) + chunk->size);
    chunk->buffer->Unlock();
    auto word = [&](u32 vertex, u32 offset) {
      u32 w = 0;
      std::memcpy(&w, image.data() + vertex * format->GetStride() + offset, 4);
      return w;
    };
    const struct {
      u32 vertex;
      f32 weights[4];
      u8 bones[4];
    } weights[] = {{0, {0.75f, 0.25f, 0, 0}, {0, 1, 0, 0}}, {7, {1, 0, 0, 0}, {1, 0, 0, 0}}, {3, {1, 0, 0, 0}, {0, 0, 0, 0}}};
    for (const auto& w : weights)
      EXPECT_EQ(RX3_PackSkinTwoBones(w.weights, w.bones), word(w.vertex, format->blendWeights)) << w.vertex;
    EXPECT_EQ(std::bit_cast<u32>(0.5f), word(7, format->position));
    EXPECT_EQ(std::bit_cast<u32>(-0.5f), word(0, format->position + 8));
  }
  rx3test::StopRenderer();

  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"geometric\nbone 1\n", "bad.wtx:2: bone comes after skin"},
      {"geometric\nweight 0 0 1\n", "bad.wtx:2: weight comes after skin"},
      {"geometric\nskin\nbone 1\nweight 8 0 1\n", "bad.wtx:4: weight names no point"},
      {"geometric\nskin\nbone 1\nweight 0 1 1\n", "bad.wtx:4: weight names no bone of the palette"},
      {"geometric\nskin\nbone 1\nweight 0 0 1.5\n", "bad.wtx:4: a weight is from 0 to 1"},
      {"geometric\nskin\nbone 1\nbone 2\nweight 0 0 0.75 1 0.5\n", "bad.wtx:5: a point's weights add up to at most 1"},
      {"geometric\nskin\nbone 1\nweight 0 0 1\nweight 0 0 1\n", "bad.wtx:5: a point takes one weight statement"},
      {"geometric\nskin\nbone 1\nweight 0 0 x\n",
       "bad.wtx:4: weight takes a point, then one or two palette bones each with its weight"},
      {"geometric\nskin\n", "bad.wtx:2: a skin names the bones of its palette"},
      {"geometric\nskin\nbone 1\ndynamic\n", "bad.wtx:4: a skinned geometric is not dynamic"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> bad;
    std::string error;
    EXPECT_FALSE(pack::CompileVisualSource(c.text, "bad.wtx", 1, bad, &error)) << c.text;
    EXPECT_EQ(c.message, error);
    EXPECT_TRUE(bad.empty());
  }
}

}  // namespace
