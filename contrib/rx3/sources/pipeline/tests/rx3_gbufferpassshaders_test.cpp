/*
 * Runs the InitShaders() of several render passes against the sample effect files and checks that
 * the effects, techniques and defines they look up are found. The single test copies the samples
 * into the fixture's shader folder, starts the fixture, then takes the passes one after another. A
 * failed ASSERT ends the whole test, so the passes after it go unchecked, while a failed EXPECT
 * lets the rest run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

namespace {

// The sample effects give the G-buffer, projection and smog passes every technique and
// define they look up.
class RX3GBufferPassShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3GBufferPassShaders, SampleEffectsHoldThePassesTechniquesAndDefines) {
  const std::filesystem::path sample = rx3test::SampleShadersFolder(__FILE__);
  // Stops here with the path printed, so a misplaced sample folder does not show up as failed
  // lookups further down.
  ASSERT_TRUE(std::filesystem::exists(sample / "core" / "textureProjection.fx")) << sample;
  rx3test::CopySampleShaders(sample, shaders);
  ASSERT_NE(Start(), nullptr);

  RX3_GBufferPass gbuffer;
  EXPECT_EQ(gbuffer.InitShaders(), 1u);
  ASSERT_NE(gbuffer.GetEffect(), RX3_Pass::kNoEffect);
  for (u32 i = 0; i < 3; ++i) EXPECT_NE(gbuffer.GetTechnique(i), 0x8F) << i;

  RX3_TextureProjectionPass projection;
  EXPECT_EQ(projection.InitShaders(), 1u);
  ASSERT_NE(projection.GetEffect(), RX3_Pass::kNoEffect);
  EXPECT_NE(projection.GetTechnique(), 0x8F);
  // These masks are queried by effect path and define name, not through the pass object, so
  // renaming either in the sample breaks this check.
  for (const char* name : {"USE_NORMAL_ATTENUATION", "USE_LIGHT_ATTENUATION"})
    EXPECT_FALSE(GRD_DefineMask(GRD_EffectID("core/textureProjection.fx"), name).IsEmpty()) << name;

  RX3_SmogPass smog;
  EXPECT_EQ(smog.InitShaders(), 1u);
  ASSERT_NE(smog.GetEffect(), RX3_Pass::kNoEffect);
  for (u32 i = 0; i < 8; ++i) EXPECT_NE(smog.GetTechnique(i), 0x8F) << i;
  for (const char* name : {"SMOG_DEBUG", "USE_SMOG_TEX"})
    EXPECT_FALSE(GRD_DefineMask(GRD_EffectID("quorrel/smog.fx"), name).IsEmpty()) << name;
  // Unlike the passes below, a repeated call is expected to return 1 again, not 0.
  EXPECT_EQ(smog.InitShaders(), 1u) << "answered 1 when already known";

  // The object passes' effects: looked up once (1), known afterwards (0).
  RX3_CrackDirtPass crackDirt;
  RX3_TransparencyPass transparency;
  RX3_ZPrepass prepass;
  RX3_ShadowMapPass shadowMap;
  for (RX3_NamedPass* pass : std::initializer_list<RX3_NamedPass*>{&crackDirt, &transparency, &prepass, &shadowMap}) {
    // Adds the pass name to failures, since all four share the same assertion lines.
    SCOPED_TRACE(pass->GetName());
    EXPECT_EQ(pass->InitShaders(), 1u);
    EXPECT_NE(pass->GetEffect(), RX3_Pass::kNoEffect);
    EXPECT_EQ(pass->InitShaders(), 0u);
  }
  RX3_ReflectionPass reflection;
  EXPECT_EQ(reflection.InitShaders(), 1u);
  ASSERT_NE(reflection.GetEffect(), RX3_Pass::kNoEffect);
  EXPECT_NE(reflection.GetTechnique(0), 0x8F);
  EXPECT_NE(reflection.GetTechnique(1), 0x8F);
  EXPECT_NE(reflection.GetGBufferNormalDefine(), 0u);
  EXPECT_EQ(reflection.InitShaders(), 0u);
}

}  // namespace
