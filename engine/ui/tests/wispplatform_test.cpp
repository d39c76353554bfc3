// The engine's platform object makes gradient textures: a texture of the record's texture
// size filled with its stops, and none for a record that cannot be filled.
#include "engine/ui/wispplatform.h"

#include <gtest/gtest.h>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "wisp/port/gradientrecord.h"

namespace {

TEST(WispGradientSource, MakesATextureOfTheRecordsSizeFilledWithItsStops) {
  WispPlatform& platform = WispPlatform::Shared();
  auto* source = static_cast<WispGradientSource*>(platform.CreateGradientSource());
  ASSERT_NE(source, nullptr);
  Wisp::GradientRecord record;
  record.Init();
  record.stopCount = 2;
  record.ratios[1] = 255;
  record.colors[0][3] = 255;
  for (u8& c : record.colors[1]) c = 255;
  s32 result = 1;
  source->Start(result, record);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(source->IsComplete());
  EXPECT_EQ(source->state, Wisp::AsyncSource::kComplete);
  RX3_Texture* texture = source->Texture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetWidth(), 32u) << "a step of 255 in 255 ratios: 16 texels a stop";
  EXPECT_EQ(texture->GetHeight(), 1u);
  const RX3_SourceImage* image = texture->GetSourceImage();
  ASSERT_NE(image, nullptr);
  const RX3_LevelEntry* level = image->Entry(0, 0);
  ASSERT_TRUE(level && level->data);
  const auto* texels = reinterpret_cast<const u32*>(level->data);
  EXPECT_EQ(texels[0], 0xFF000000u) << "opaque black first, alpha in the high byte";
  EXPECT_EQ(texels[31], 0xFFFFFFFFu) << "white last";

  auto* empty = static_cast<WispGradientSource*>(platform.CreateGradientSource());
  ASSERT_NE(empty, nullptr);
  record.Init();
  empty->Start(result, record);
  EXPECT_EQ(result, Wisp::GradientRecord::kInvalidArgument) << "no stops: a texture 1 texel wide";
  EXPECT_TRUE(empty->IsFailed());
  EXPECT_EQ(empty->Texture(), nullptr);
  platform.ReleaseGradientSource(source);
  platform.ReleaseGradientSource(empty);
}

}  // namespace

namespace {

// A movie's video player gets a host video whose name is the video's key: a new instance of
// the engine's video module for that key (adopted at the module's tick, given back at release);
// a name that is no key, or no module, gives none.
TEST(WispHostVideo, ANameOfHexadecimalDigitsGivesAnInstanceOfTheVideoModule) {
  WispPlatform& platform = WispPlatform::Shared();
  Wisp::VideoDesc description;
  description.name = u"D4D00086";
  EXPECT_EQ(platform.CreateVideoPlayer(nullptr, description, nullptr), nullptr) << "without a video module";
  auto* module = new vip::Manager;
  for (const char16_t* name : {u"", u"logo", u"D4D0008G", u"1D4D00086", u"0"}) {
    description.name = name;
    EXPECT_EQ(platform.CreateVideoPlayer(nullptr, description, nullptr), nullptr);
  }
  description.name = u"d4d00086";
  auto* video = dynamic_cast<WispHostVideo*>(platform.CreateVideoPlayer(nullptr, description, nullptr));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(video->Instance(), nullptr);
  EXPECT_EQ(video->Instance()->GetKey(), 0xD4D00086u);
  u32 width = 1, height = 1;
  EXPECT_FALSE(video->GetDimensions(width, height)) << "nothing is known before it starts";
  EXPECT_EQ(video->GetDuration(), 0u);
  module->Tick();
  EXPECT_EQ(module->GetInstanceCount(), 1u);
  platform.ReleaseVideoPlayer(video);
  module->Tick();
  EXPECT_EQ(module->GetInstanceCount(), 0u);
  EXPECT_TRUE(module->WasKeyReleased(0xD4D00086u));
  delete module;
}

TEST(WispHostVideo, OnlyAMovieOfTheModuleDatasPlayersHasAVideoPlayerElement) {
  int notAMovie = 0;
  bool later = true;
  EXPECT_EQ(WispFindVideoPlayerElement(&notAMovie, &later), nullptr);
  EXPECT_FALSE(later) << "an object no player shows makes no element";
  EXPECT_EQ(WispFindVideoPlayerElement(nullptr, &later), nullptr);
}

}  // namespace
