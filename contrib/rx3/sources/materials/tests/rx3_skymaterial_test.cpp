/*
 * Exercises a sky material's hold on its layer textures: entering them in the texture table,
 * giving them back on Destroy and listing them as resources. The fixture installs a counting
 * preloader as the loa interface, so releases made during a test show up in its maps. Textures
 * from Held start with two uses, so one release by the material leaves the object alive for the
 * test to delete.
 */
#include <gtest/gtest.h>

#include <map>

#include "contrib/rx3/sources/materials/rx3_skymaterial.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/tests/nullpreloader.h"

namespace {

// Use counts by object: the texture table releases through it.
class SkyMatUses : public NullPreloader {
 public:
  void AddRef(void* object) override { ++uses[object]; }
  bool Release(void* object) override {
    ++releases[object];
    // True means the last use is gone. A texture from Held goes from 2 to 1 on its first release,
    // so the answer is false.
    return --uses[object] <= 0;
  }
  std::map<void*, int> uses, releases;
};

// Tells when the material is deleted.
class SkyMatProbe : public RX3_material_SkyMat {
 public:
  explicit SkyMatProbe(bool* deleted) : m_Deleted(deleted) {}
  ~SkyMatProbe() override { *m_Deleted = true; }

 private:
  bool* m_Deleted;
};

class RX3SkyMaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RX3_TextureTable::Reset();
    loa::SetInterface(&m_Uses);
  }
  void TearDown() override {
    loa::SetInterface(nullptr);
    RX3_TextureTable::Reset();
  }
  // A texture with two uses: the material's and the test's.
  RX3_Texture* Held() {
    RX3_Texture* texture = new RX3_Texture();
    m_Uses.uses[texture] = 2;
    return texture;
  }
  SkyMatUses m_Uses;
};

TEST_F(RX3SkyMaterialTest, PrepareRegistersOnlyTheFilledLayers) {
  RX3_material_SkyMat sky;
  for (const RX3_material_SkyMat::Layer& layer : sky.m_Layers) {
    EXPECT_EQ(layer.texture, nullptr);
    EXPECT_EQ(layer.on, 1u);
    EXPECT_EQ(layer.value, 1.0f);
  }
  EXPECT_STREQ(sky.GetClassName(), "RX3_material_SkyMat");
  RX3_Texture* texture = Held();
  sky.m_Layers[2].texture = texture;
  sky.Prepare();
  EXPECT_EQ(RX3_TextureTable::GetSlotCount(), 1u);
  EXPECT_EQ(RX3_TextureTable::GetAt(0), texture);
  RX3_TextureTable::Unregister(texture);
  delete texture;
}

TEST_F(RX3SkyMaterialTest, DestroyReleasesTheLayersOnlyWhenAsked) {
  RX3_Texture* first = Held();
  RX3_Texture* last = Held();
  // The release counts add up over the passes, so 0 has to come before 1: they read 0 after the
  // first pass and 1 after the second.
  for (u32 flag : {0u, 1u}) {
    bool deleted = false;
    SkyMatProbe* sky = new SkyMatProbe(&deleted);
    sky->m_Layers[0].texture = first;
    sky->m_Layers[3].texture = last;
    sky->Destroy(flag);
    EXPECT_TRUE(deleted) << flag;
    EXPECT_EQ(m_Uses.releases[first], static_cast<int>(flag)) << flag;
    EXPECT_EQ(m_Uses.releases[last], static_cast<int>(flag)) << flag;
  }
  EXPECT_EQ(m_Uses.uses[first], 1) << "the test's own use is left";
  delete first;
  delete last;
}

TEST_F(RX3SkyMaterialTest, CollectResourcesAppendsTheLayersInOrder) {
  RX3_material_SkyMat sky;
  RX3_Texture a, b;
  sky.m_Layers[0].texture = &a;
  sky.m_Layers[3].texture = &b;
  PointerArray textures;
  int old[5];
  // Five earlier entries show that the layers go in behind them. Empty layers 1 and 2 leave no
  // gaps, so layer 3 lands at index 6.
  for (int& o : old) ASSERT_TRUE(textures.Append(&o));
  sky.CollectResources(textures);
  ASSERT_EQ(textures.Count(), 7u);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(textures[i], &old[i]);
  EXPECT_EQ(textures[5], &a);
  EXPECT_EQ(textures[6], &b);
  sky.m_Layers[0].texture = sky.m_Layers[3].texture = nullptr;
}

}  // namespace
