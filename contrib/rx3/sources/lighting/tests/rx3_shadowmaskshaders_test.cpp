#include <gtest/gtest.h>

#include <filesystem>

#include "engine/grd/grd_shaderkey.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

namespace {

// The sample shadow-filtering effect holds the techniques and defines the pipeline looks up.
class RX3ShadowMaskShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3ShadowMaskShaders, SampleEffectHoldsTheFilteringInterface) {
  namespace fs = std::filesystem;
  const fs::path sample =
      fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path().parent_path() /
      "data" / "shaders";
  fs::remove_all(shaders);
  fs::copy(sample, shaders, fs::copy_options::recursive);
  ASSERT_NE(Start(), nullptr);
  const GRD_EffectID effect("lighting/shadowFiltering.fx");
  ASSERT_NE(static_cast<u32>(effect), static_cast<u32>(GRD_kNoEffect));
  for (const char* name :
       {"tech_Shadow_FilteringNone", "tech_Shadow_FilteringLow", "tech_Shadow_FilteringHigh",
        "tech_Shadow_FilteringNoneDB", "tech_Shadow_FilteringMediumDB", "tech_SunShadow_FilteringNone",
        "tech_SunShadow_FilteringLow", "tech_SunShadow_FilteringHigh", "tech_SunShadow_FilteringNoneDB",
        "tech_SunShadow_FilteringMediumDB", "tech_SunLR_Edge", "tech_SunLR_Copy", "tech_SunLR_Stencil"})
    EXPECT_NE(static_cast<u32>(GRD_TechniqueID(effect, name)), static_cast<u32>(GRD_kNoTechnique)) << name;
  for (const char* name : {"USE_SHADOW_COLOR", "USE_SHADOW_MASK", "USE_ATI_FETCH4", "DISPLAY_CASCADE_COLOR",
                           "SUN_SHADOW_NEW_CASCADES", "USE_LIGHTMAP_SHADOWS"})
    EXPECT_FALSE(GRD_DefineMask(effect, name).IsEmpty()) << name;
}

}  // namespace
