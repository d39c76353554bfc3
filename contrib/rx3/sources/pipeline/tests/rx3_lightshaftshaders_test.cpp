#include <gtest/gtest.h>

#include <filesystem>

#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

namespace {

// The sample effect of the light shafts holds the techniques and defines the pipeline looks up.
class RX3LightShaftShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3LightShaftShaders, SampleEffectHoldsTheShaftTechniquesAndDefines) {
  const std::filesystem::path sample = rx3test::SampleShadersFolder(__FILE__);
  ASSERT_TRUE(std::filesystem::exists(sample / "lighting" / "lightShaft.fx")) << sample;
  rx3test::CopySampleShaders(sample, shaders);
  ASSERT_NE(Start(), nullptr);
  rx3test::ExpectEffectInterface("lighting/lightShaft.fx", {"tech_Shaft", "tech_ZBufResize", "tech_ShaftBlur"},
                                 {"NO_SHAPE", "NO_MODUL", "BOX_LIGHT"});
}

}  // namespace
