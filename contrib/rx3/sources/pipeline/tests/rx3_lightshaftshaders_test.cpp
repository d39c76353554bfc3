#include <gtest/gtest.h>

#include <filesystem>

#include "engine/grd/grd_shaderkey.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

namespace {

// The sample effect of the light shafts holds the techniques and defines the pipeline looks up.
class RX3LightShaftShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3LightShaftShaders, SampleEffectHoldsTheShaftTechniquesAndDefines) {
  namespace fs = std::filesystem;
  const fs::path sample =
      fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path().parent_path() /
      "data" / "shaders";
  ASSERT_TRUE(fs::exists(sample / "lighting" / "lightShaft.fx")) << sample;
  fs::remove_all(shaders);
  fs::copy(sample, shaders, fs::copy_options::recursive);
  ASSERT_NE(Start(), nullptr);
  const GRD_EffectID effect("lighting/lightShaft.fx");
  ASSERT_NE(static_cast<u32>(effect), static_cast<u32>(GRD_kNoEffect));
  for (const char* name : {"tech_Shaft", "tech_ZBufResize", "tech_ShaftBlur"})
    EXPECT_NE(static_cast<u32>(GRD_TechniqueID(effect, name)), static_cast<u32>(GRD_kNoTechnique)) << name;
  for (const char* name : {"NO_SHAPE", "NO_MODUL", "BOX_LIGHT"})
    EXPECT_FALSE(GRD_DefineMask(effect, name).IsEmpty()) << name;
}

}  // namespace
