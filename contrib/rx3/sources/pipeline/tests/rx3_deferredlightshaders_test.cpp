/*
 * Copies the sample shaders into the fixture's shader folder, starts the cache on them, then
 * checks a table of effect files against the technique and define names listed for each.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

namespace {

// The sample effects of the deferred lighting and the MSAA resolve hold the techniques and
// defines the renderer looks up.
class RX3DeferredLightShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3DeferredLightShaders, SampleEffectsHoldTheLightingAndResolveInterfaces) {
  const std::filesystem::path sample = rx3test::SampleShadersFolder(__FILE__);
  rx3test::CopySampleShaders(sample, shaders);
  // The copy has to come first so that the files are in place at start. A null result ends the
  // test here, before the table is checked.
  ASSERT_NE(Start(), nullptr);
  struct Case {
    const char* file;
    std::vector<const char*> techniques, defines;
  };
  // Names are matched as plain strings, so renaming a technique or define in an effect means
  // changing its row too. An empty second list, as for environmentLight.fx, names no defines to
  // look for.
  const Case cases[] = {
      {"lighting/deferredLight.fx",
       {"tech_OmniLighting2D", "tech_SpotLighting2D", "tech_BoxLightDir2D", "tech_SunLight2D", "tech_SunStencil",
        "tech_SphericEnvLight", "tech_BoxEnvLight", "tech_InfiniEnvLight", "tech_EnvLightBatchs",
        "tech_SunStencilShadow", "tech_InitAmbientFromAlbedo", "tech_2DLightmap"},
       {"FAKE_HDR_LUM", "TONEMAP_ON_THE_FLY", "USE_DIFFUSE", "USE_SPECULAR", "USE_SELFILLUM", "USE_AMBIANT_OCCLUSION",
        "DISABLE_NORMAL_ATTENUATION", "NORMAL_ATTENUATION_INTENSITY", "LIGHT_EMIT_SHADOWS", "USE_SHADOW_MASK",
        "DISPLAY_CASCADE_COLOR", "SUN_SHADOW_NEW_CASCADES", "SHADOW_USE_DIST_ATTENUATION"}},
      {"lighting/environmentLight.fx", {"tech_EnvFilter", "tech_EnvCopy", "tech_EnvBlend2", "tech_EnvBlend3"}, {}},
      {"system/MSAA.fx", {"tech_ResolveMSAA1X", "tech_ResolveMSAA2X", "tech_ResolveMSAA4X"},
       {"RESOLVE_COLOR", "RESOLVE_DEPTH"}},
  };
  for (const Case& c : cases) rx3test::ExpectEffectInterface(c.file, c.techniques, c.defines);
}

}  // namespace
