/*
 * Checks that the sample shadow filtering effect still offers, by exact name, the techniques and
 * defines listed here, so renaming one in the effect means changing this list too.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

namespace {

// The sample shadow-filtering effect holds the techniques and defines the pipeline looks up.
class RX3ShadowMaskShaders : public grdcachetest::CacheFixture {};

// The sample folder is worked out from __FILE__, the path this source was compiled under. The copy
// comes before Start(), and a null result from Start() ends the test there, before the effect is
// looked at. The DB techniques come only as None and Medium, the others as None, Low and High.
TEST_F(RX3ShadowMaskShaders, SampleEffectHoldsTheFilteringInterface) {
  const std::filesystem::path sample = rx3test::SampleShadersFolder(__FILE__);
  rx3test::CopySampleShaders(sample, shaders);
  ASSERT_NE(Start(), nullptr);
  rx3test::ExpectEffectInterface(
      "lighting/shadowFiltering.fx",
      {"tech_Shadow_FilteringNone", "tech_Shadow_FilteringLow", "tech_Shadow_FilteringHigh",
        "tech_Shadow_FilteringNoneDB", "tech_Shadow_FilteringMediumDB", "tech_SunShadow_FilteringNone",
        "tech_SunShadow_FilteringLow", "tech_SunShadow_FilteringHigh", "tech_SunShadow_FilteringNoneDB",
        "tech_SunShadow_FilteringMediumDB", "tech_SunLR_Edge", "tech_SunLR_Copy", "tech_SunLR_Stencil"},
      {"USE_SHADOW_COLOR", "USE_SHADOW_MASK", "USE_ATI_FETCH4", "DISPLAY_CASCADE_COLOR", "SUN_SHADOW_NEW_CASCADES",
       "USE_LIGHTMAP_SHADOWS"});
}

}  // namespace
