/*
 * Checks materials, material sets, multi-materials and a light's environment box through direct
 * calls, with no frame run. A counting material takes the place of real kinds: it records Prepare
 * calls, offers a chosen number of texture pairs and tracks how many instances are alive. Tests
 * build sets around such materials, change them, then read back flags, masks or pair counts. The
 * live count is shared by the tests and compared with absolute numbers, so each test that creates
 * these materials has to bring it back to zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/interface.h"
#include "engine/base/math/transform.h"

namespace {

// A material kind that counts its calls and hands out a fixed number of texture pairs.
class CountingMaterial : public RX3_Material {
 public:
  // The flags go into m_Own, not m_Flags, which takes them over when ComputeFlags runs. The live
  // count rises here and falls in the destructor, so it shows which owners really deleted their
  // materials.
  explicit CountingMaterial(u32 flags = 0x40, u32 pairs = 0) : RX3_Material("RX3_material_Counting"), m_Pairs(pairs) {
    m_Own = flags;
    ++s_Live;
  }
  ~CountingMaterial() override { --s_Live; }
  void Prepare() override { ++prepared; }
  void CollectResources(PointerArray&) override {}
  u32 ComputeFlags() override { return m_Flags = m_Own; }
  // Writes up to the smaller of m_Pairs and capacity and returns the number written: 60 pairs with
  // room for 40 give 40.
  u32 CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity) override {
    u32 n = 0;
    for (; n < m_Pairs && n < capacity; ++n) {
      slots[n] = n;
      textures[n] = nullptr;
    }
    return n;
  }
  u32 prepared = 0;
  static int s_Live;

 private:
  u32 m_Own;
  u32 m_Pairs;
};
int CountingMaterial::s_Live = 0;

TEST(RX3MatTemplate, ShortNameDropsThePrefixWithoutRegardToCase) {
  struct Case {
    const char* className;
    const char* shortName;
  };
  // The third name lacks the underscore after "material" and the fourth has no prefix, so both
  // must come back whole.
  const Case cases[] = {{"RX3_material_GPUSprite", "GPUSprite"},
                        {"rx3_MATERIAL_Sky", "Sky"},
                        {"RX3_materialX", "RX3_materialX"},
                        {"MyMaterial", "MyMaterial"}};
  for (const Case& c : cases) {
    const RX3_KindTable kind = {c.className, "shown"};
    RX3_MatKindRegistrar registrar(kind);
    EXPECT_STREQ(registrar.GetShortName(), c.shortName) << c.className;
  }
  RX3_material_GPUSprite sprite;
  ASSERT_NE(sprite.GetTemplate(), nullptr);
  EXPECT_STREQ(sprite.GetTemplate()->GetShortName(), "GPUSprite");
}

TEST(RX3Material, SpritesAnswerTheirFlags) {
  RX3_material_GPUSprite gpu;
  EXPECT_EQ(gpu.ComputeFlags(), 0x800088u);
  // Bit 0x4 adds 0x20000000 to the base word: 0x800088 | 0x20000000 = 0x20800088. The later 0x3
  // case shows that the two lower bits add nothing and that the word is computed afresh.
  gpu.m_Settings = 0x4;
  EXPECT_EQ(gpu.ComputeFlags(), 0x20800088u);
  EXPECT_EQ(gpu.m_Flags, 0x20800088u);
  gpu.m_Settings = 0x3;
  EXPECT_EQ(gpu.ComputeFlags(), 0x800088u);
  RX3_material_SimpleSprite simple;
  EXPECT_EQ(simple.ComputeFlags(), 8u);
  RX3_Texture second;
  simple.m_SecondTexture = &second;
  simple.SetAddressModes(1, 3);
  EXPECT_EQ(simple.GetAddressU(), 1);
  EXPECT_EQ(simple.GetAddressV(), 3);
  EXPECT_EQ(simple.GetSamplerTexture(), simple.m_SecondTexture);  // no first texture
}

TEST(RX3MaterialSet, CollectsAtMostOneHundredPairsAndPreparesEachMaterialOnce) {
  auto* set = new RX3_MaterialSet();
  ASSERT_TRUE(set->SetMaterialCount(3));
  auto* a = new CountingMaterial(0x40, 60);
  auto* b = new CountingMaterial(0x40, 60);
  auto* c = new CountingMaterial(0x40, 5);
  set->SetMaterial(0, a);
  set->SetMaterial(1, b);
  set->SetMaterial(2, c);
  EXPECT_EQ(a->GetOwner(), set);
  // The arrays are longer than the limit, so a write just past it lands on a marker value. The
  // first material fills 60 pairs, the second is cut to 40 and the third gets no room.
  std::vector<u32> slots(120, 0xEEEEEEEEu);
  std::vector<RX3_Texture*> textures(120);
  EXPECT_EQ(set->CollectTextures(slots.data(), textures.data()), 100u);
  EXPECT_EQ(slots[100], 0xEEEEEEEEu);  // nothing written past the limit

  // A nested multi-material's materials are prepared too, each once.
  auto* levels = new RX3_MultiMaterial();
  // True creates the sets at once, so GetSet(0) can be filled directly; with false, new entries
  // stay null until SetSet.
  levels->SetCount(1, true);
  auto* nested = new CountingMaterial();
  levels->GetSet(0)->SetMaterialCount(1);
  levels->GetSet(0)->SetMaterial(0, nested);
  a->SetLevels(levels);
  set->Prepare();
  EXPECT_EQ(a->prepared, 1u);
  EXPECT_EQ(b->prepared, 1u);
  EXPECT_EQ(c->prepared, 1u);
  EXPECT_EQ(nested->prepared, 1u);
  EXPECT_EQ(set->GetCombinedFlags(), 0x42u);  // added bit 0x2 folded into each

  // Shrinking destroys the removed materials; the last release deletes the rest.
  EXPECT_EQ(CountingMaterial::s_Live, 4);
  set->SetMaterialCount(1);
  EXPECT_EQ(CountingMaterial::s_Live, 2);
  RX3_MaterialSet::Release(set);
  EXPECT_EQ(CountingMaterial::s_Live, 0);
}

TEST(RX3Material, DestructorReleasesTheNestedMultiMaterialAndFreesTheName) {
  auto* outer = new CountingMaterial();
  auto* levels = new RX3_MultiMaterial();
  levels->SetCount(2, true);
  levels->GetSet(1)->SetMaterialCount(1);
  levels->GetSet(1)->SetMaterial(0, new CountingMaterial());
  outer->SetLevels(levels);
  outer->SetName("outer");
  // A record still pending for the material is cancelled by the command-target part.
  CommandBuffer buffer;
  CommandRecord record = {};
  record.target = outer;
  record.length = sizeof(record);
  // The buffer keeps its own copy of the record, so the target to inspect after the destruction is
  // the one in the buffer's storage.
  ASSERT_TRUE(buffer.Append(&record));
  EXPECT_EQ(CountingMaterial::s_Live, 2);
  outer->Destroy(1);
  EXPECT_EQ(CountingMaterial::s_Live, 0);
  EXPECT_EQ(reinterpret_cast<CommandRecord*>(buffer.Storage())->target.Get(), nullptr);
}

class NoFiles : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = nullptr;
    return false;
  }
};

TEST(RX3MaterialSet, KeyThatCannotBeOpenedLoadsNothing) {
  EXPECT_EQ(LoadMaterialSetReference(0x1234), nullptr);  // no file service
  NoFiles files;
  // The interface is global and files lives in this stack frame, so the saved one must go back
  // before the test returns.
  big::Interface* saved = big::GetInterface();
  big::SetInterface(&files);
  EXPECT_EQ(LoadMaterialSetReference(0x1234), nullptr);
  big::SetInterface(saved);
}

TEST(RX3MultiMaterial, SetsByIndexOverridesSlotsMasksAndRelease) {
  auto* multi = new RX3_MultiMaterial();
  EXPECT_TRUE(multi->IsChanged());
  ASSERT_TRUE(multi->SetCount(3, true));
  RX3_MaterialSet* first = multi->GetSet(0);
  RX3_MaterialSet* last = multi->GetSet(2);

  // Masks: set 0 fully opaque, set 1 blended (flag 0x1), set 2 empty (its combined flags
  // are the default 0x62, which count as opaque).
  first->SetMaterialCount(1);
  first->SetMaterial(0, new CountingMaterial(0x40));
  multi->GetSet(1)->SetMaterialCount(1);
  multi->GetSet(1)->SetMaterial(0, new CountingMaterial(0x41));
  multi->RecomputeMasks();
  // 0x5 is bits 0 and 2, the plain set and the empty one. Recomputing also clears the changed
  // mark, which the next SetCount raises again.
  EXPECT_EQ(multi->GetMasks()[0], 0x5u);
  EXPECT_FALSE(multi->IsChanged());
  first->m_Opacity = 0.5f;

  // Slots: the first pointers stay, new slots are empty, and the change is marked.
  ASSERT_TRUE(multi->SetCount(5, false));
  EXPECT_EQ(multi->GetSet(0), first);
  EXPECT_EQ(multi->GetSet(2), last);
  EXPECT_EQ(multi->GetSet(3), nullptr);
  EXPECT_EQ(multi->GetSet(4), nullptr);
  EXPECT_TRUE(multi->IsChanged());
  multi->RecomputeMasks();
  EXPECT_EQ(multi->GetMasks()[0], 0x4u);  // set 0 is no longer at full opacity

  // The last release clears the sets and deletes (no loader: the caller held the only use).
  RX3_MultiMaterial::Release(multi);
  EXPECT_EQ(CountingMaterial::s_Live, 0);
}

TEST(RX3Light, EnvironmentBoxMatrixScalesTheAxesByTheFarCorner) {
  RX3_Light light;
  light.SetType(RX3_Light::kTypeBoxEnvironment);
  mth::Matrix44 placed;
  placed.SetIdentity();
  // Rows 0 and 1 are a quarter turn about z, so scaling by row differs from scaling by column: row
  // 0 must become (0, 2.1, 0), where column scaling would give 3.15.
  placed.SetRow(0, {0.0f, 1.0f, 0.0f}, 0.0f);
  placed.SetRow(1, {-1.0f, 0.0f, 0.0f}, 0.0f);
  placed.SetRow(3, {4.0f, 5.0f, 6.0f}, 1.0f);
  ObjectTransform transform;
  transform.SetFromRigidMatrix(placed);
  light.SetTransform(transform);
  light.SetEnvironmentBox({-1.0f, -1.0f, -1.0f}, {2.0f, 3.0f, 10.0f});
  mth::Matrix44 m;
  light.GetEnvironmentBoxMatrix(m);
  const mth::Matrix44& w = light.GetWorldMatrix();
  // Each factor is the far corner's coordinate times 1.05, such as 3 * 1.05 = 3.15; the near
  // corner plays no part.
  const f32 scale[3] = {2.1f, 3.15f, 10.5f};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(m.m[r][c], w.m[r][c] * scale[r]) << r << "," << c;
  EXPECT_FLOAT_EQ(m.m[3][0], 4.0f);
  EXPECT_FLOAT_EQ(m.m[3][1], 5.0f);
  EXPECT_FLOAT_EQ(m.m[3][2], 6.0f);
  EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
}

}  // namespace
