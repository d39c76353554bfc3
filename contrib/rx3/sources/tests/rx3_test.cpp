/*
 * Checks the static arrays of material and visual kinds, then views, level-of-detail offsets,
 * lights and textures. Registrars put themselves into the array of their template class when
 * constructed and leave it when destroyed, so the kind tests compare the whole array in order.
 * Registering the visual kinds is a separate step that sets a flag on entries already listed.
 * Tests that change a global, such as the level offset or the big file interface, put it back at
 * the end because later tests in the process share it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datastream.h"

namespace {

// Works for a template class with static GetCount and GetAt; the names come out in array order, so
// comparing the result catches a missing, extra or moved kind.
template <class T>
std::vector<std::string> ClassNames() {
  std::vector<std::string> names;
  for (u32 i = 0; i < T::GetCount(); ++i) names.push_back(T::GetAt(i)->GetKindTable()->className);
  return names;
}

}  // namespace

TEST(RX3Kinds, MaterialRegistrarsInDefinitionOrder) {
  RX3_LinkAnchor();
  const std::vector<std::string> expected = {
      "RX3_material_BasicOpaque",     "RX3_material_SkyMat",          "RX3_material_SimpleSprite",
      "RX3_material_CrackDirt",       "RX3_material_LDRBloom",        "RX3_material_PixelLitTransparency",
      "RX3_material_PostProcessMask", "RX3_material_Refraction",      "RX3_material_SelfIllum",
      "RX3_material_VertexLitTransparency", "RX3_material_SphericalBillboard", "RX3_material_AnimLayers",
      "RX3_material_CastShadowOnly",  "RX3_material_GPUSprite",       "RX3_material_SmogQuorrel",
      "RX3_material_Projector",       "RX3_material_BasicQuorrel",    "RX3_material_SplashQuorrel"};
  EXPECT_EQ(ClassNames<RX3_MatTemplate>(), expected);
  EXPECT_STREQ(RX3_MatTemplate::GetAt(0)->GetKindTable()->displayName, "Basic Opaque for Deferred Shading");
  EXPECT_STREQ(RX3_MatTemplate::GetAt(9)->GetKindTable()->displayName, "Vertex Lit Transparency (No Specular)");
  for (u32 i = 0; i < RX3_MatTemplate::GetCount(); ++i) EXPECT_EQ(RX3_MatTemplate::GetAt(i)->GetState(), 255);
  // One past the 18 kinds: an index out of range answers null.
  EXPECT_EQ(RX3_MatTemplate::GetAt(18), nullptr);
}

TEST(RX3Kinds, VisualRegistrarsEndWithTheLateKinds) {
  RX3_LinkAnchor();
  const std::vector<std::string> expected = {"RX3_ShaftVisual", "RX3_geometric",  "RX3_EFFects",   "RX3_Ocean",
                                             "RX3_lod",         "RX3_MeshList",   "RX3_PARticule", "RX3_TRG",
                                             "RX3_SpritePack",  "RX3_SHProbe",    "RX3_LensFlare", "RX3_ShapeSpriteGen"};
  EXPECT_EQ(ClassNames<RX3_VisualTemplate>(), expected);
  EXPECT_STREQ(RX3_VisualTemplate::GetAt(11)->GetKindTable()->displayName, "Shape sprite generator visual");

  // The names above were readable before this call, so being in the array does not depend on
  // registration. Register answers the number of kinds, and Release clears the flag on the entries
  // but leaves them listed.
  EXPECT_EQ(RX3_VisualKinds::Register(), 12u);
  EXPECT_TRUE(RX3_VisualKinds::IsRegistered());
  EXPECT_TRUE(RX3_VisualTemplate::GetAt(0)->IsRegistered());
  RX3_VisualKinds::Release();
  EXPECT_FALSE(RX3_VisualKinds::IsRegistered());
  EXPECT_FALSE(RX3_VisualTemplate::GetAt(11)->IsRegistered());
}

TEST(RX3Kinds, RegistrarLeavesItsArrayWhenDestroyed) {
  // Static, so the table outlives the registrar that refers to it.
  static const RX3_KindTable kTemporary = {"RX3_material_Temporary", "Temporary"};
  const u32 before = RX3_MatTemplate::GetCount();
  {
    // Appended at the end, so its index is the old count. Its destructor has to take it out again,
    // or the array would keep a pointer to a dead local and the exact list of material names would
    // no longer match.
    RX3_MatKindRegistrar temporary(kTemporary);
    ASSERT_EQ(RX3_MatTemplate::GetCount(), before + 1);
    EXPECT_EQ(RX3_MatTemplate::GetAt(before), &temporary);
  }
  EXPECT_EQ(RX3_MatTemplate::GetCount(), before);
}

TEST(RX3View, SetMatrixKeepsTheRigidInverse) {
  RX3_View view;
  EXPECT_TRUE(view.IsPerspective());
  mth::Matrix44 m;
  m.FromEulerAngles(0.3f, -1.1f, 0.7f);
  m.SetRow(3, {4.0f, -2.0f, 9.0f}, 1.0f);
  view.SetMatrix(m);
  // Taking a point through the matrix and then its inverse must return it, within 1e-4 for float
  // rounding.
  mth::Vector3 p{1.5f, 2.0f, -3.0f};
  const mth::Vector3 back = mth::TransformPoint(mth::TransformPoint(p, view.GetMatrix()), view.GetInverse());
  EXPECT_NEAR(back.x, p.x, 1e-4f);
  EXPECT_NEAR(back.y, p.y, 1e-4f);
  EXPECT_NEAR(back.z, p.z, 1e-4f);
  view.SetPerspective(false);
  EXPECT_FALSE(view.IsPerspective());
  view.SetPerspective(true);
  EXPECT_TRUE(view.IsPerspective());
}

// The result is level + offset, held to count - 1: level 2 with offset 1 of 3 levels stays at 2.
// The largest offset and level still end on the last of 4 levels. A count of 0 answers 0, where
// count - 1 would wrap around in u32.
TEST(RX3Visual, LodOffsetRaisesThenClampsToTheLastLevel) {
  struct Case {
    u8 offset;
    u32 level, count, expected;
  } cases[] = {{0, 0, 3, 0}, {0, 2, 3, 2}, {1, 0, 3, 1}, {1, 2, 3, 2}, {255, 0xFFFFFFFFu, 4, 3}, {2, 5, 0, 0}};
  for (const Case& c : cases) {
    RX3_VisualLodOffset = c.offset;
    EXPECT_EQ(RX3_ApplyVisualLodOffset(c.level, c.count), c.expected) << int(c.offset) << " " << c.level;
  }
  // The offset is a global, so a value left here would shift the levels seen by later tests.
  RX3_VisualLodOffset = 0;
}

TEST(RX3Light, GlobalBlockAndTransform) {
  EXPECT_TRUE(RX3_GlobalLight.IsAlive());
  RX3_Light light;
  ObjectTransform t{};
  t.world.FromEulerAngles(0.0f, 0.5f, 0.0f);
  t.position = {1.0f, 2.0f, 3.0f};
  light.SetTransform(t);
  // The light's matrix joins the two parts of the transform: rotation from t.world, translation in
  // row 3 from t.position, whose y is 2.
  EXPECT_EQ(light.GetWorldMatrix().m[3][1], 2.0f);
  EXPECT_EQ(light.GetWorldMatrix().m[0][0], t.world.m[0][0]);
}

namespace {

// A zeroed file of the given length with the payload size at byte offset 4. The two sizes are
// independent, so a file can claim more payload than it holds; below 8 bytes there is no room for
// the field and it is left out.
std::vector<u8> DataFile(u32 payloadSize, u32 bytes) {
  std::vector<u8> file(bytes, 0);
  if (bytes >= 8) std::memcpy(file.data() + 4, &payloadSize, 4);
  return file;
}

class VideoSource : public RX3_TextureSource {
 public:
  // The text that the dynamic source test expects back from GetKindName.
  const char* GetName() const override { return "VideoPlayer"; }
};

}  // namespace

TEST(RX3Texture, LoadTextureReferenceAnswersNullWhenItCannotRead) {
  big::Interface* previous = big::GetInterface();
  big::SetInterface(nullptr);
  EXPECT_EQ(LoadTextureReference(0x1234), nullptr);

  FakeBigFiles files;
  files.files[1] = DataFile(0, 40);   // empty payload
  files.files[2] = DataFile(16, 12);  // header cut short
  // 48 bytes leave room for the 16 claimed, so this is the one file that loads.
  files.files[3] = DataFile(16, 48);
  big::SetInterface(&files);
  EXPECT_EQ(LoadTextureReference(0x99), nullptr);  // no such key
  EXPECT_EQ(LoadTextureReference(1), nullptr);
  EXPECT_EQ(LoadTextureReference(2), nullptr);
  RX3_Texture* texture = LoadTextureReference(3);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetKey(), 3u);
  EXPECT_EQ(texture->GetDescriptionSize(), 16u);
  // Four keys were asked for, but 0x99 opens nothing. The other three are each released, including
  // the two that fail after opening.
  EXPECT_EQ(files.opened, 3);
  EXPECT_EQ(files.released, 3);
  // The loaded texture belongs to the caller.
  delete texture;
  // Must happen before files goes out of scope, or the interface would point at a destroyed local.
  big::SetInterface(previous);
}

TEST(RX3Texture, DynamicSourceSetsTheUsageFlag) {
  RX3_Texture texture;
  VideoSource video;
  EXPECT_FALSE(texture.HasDynamicSource());
  texture.SetSource(&video);
  EXPECT_EQ(texture.GetFlags() & RX3_Texture::kUsageDynamicSource, RX3_Texture::kUsageDynamicSource);
  EXPECT_STREQ(texture.GetSource()->GetKindName(), "VideoPlayer");
  // Takes the usage flag away again and leaves no other set. It also drops the pointer to video,
  // which is declared after the texture and so is destroyed before it.
  texture.SetSource(nullptr);
  EXPECT_EQ(texture.GetFlags(), 0u);
  EXPECT_EQ(RX3_TextureQuality.skippedMipLevels, 0u);
}
