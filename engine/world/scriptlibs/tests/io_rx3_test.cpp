/*
 * Tests the RX3 script functions for video textures and renderer settings by calling them by
 * number. A video call carries a texture key, which the installed loader turns into an object; the
 * object must also be in the texture table, and its source leads to the player instance. The
 * fixture builds that chain and takes it apart again. The settings test works on global renderer
 * state instead, so it saves the old values and puts them back.
 */
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/world/scriptlibs/tests/io_fixture.h"
#include "keel/memory/ref32.h"

namespace iolibtest {
namespace {

using iotest::CallInt;
using iotest::CallVoid;
using iotest::CallWords;
using iotest::Float;
using iotest::Word;

// Script function numbers as handed to the call helpers, not values of the renderer's own API.
enum : u32 {
  kLodOffset = 304, kRatioSet = 500, kRatioGet = 501, kWidthGet = 502, kHeightGet = 503, kClearUncovered = 504,
  kQueue = 1013, kExtractNb = 1015, kExtractHandle = 1018, kPause = 1032, kIsPaused = 1034, kIsFinished = 1035,
  kFinish = 1040, kFrameNb = 1043, kCheckFrame = 1045, kFrameToTime = 1050, kToFrame = 1051, kToTime = 1052,
};
// The two keys only have to differ from each other and from the unknown keys 0x9999 and 0 used
// below.
constexpr u32 kVideoKey = 0x5000;
constexpr u32 kPlainKey = 0x5001;

// A loader that holds a video texture and a texture without a source under two keys.
class TextureLoader : public NullPreloader {
 public:
  // A null answer means that nothing is loaded under the key.
  void* ObjectOf(u32 key) override {
    if (key == kVideoKey) return video;
    if (key == kPlainKey) return plain;
    return nullptr;
  }
  RX3_Texture* video = nullptr;
  RX3_Texture* plain = nullptr;
};

class IoLibRx3 : public iotest::IoLibTest {
 protected:
  // Builds the chain from the inside out: the instance goes into the source's slot, the source
  // into the texture, and the textures into the loader and the table. The loader becomes the
  // global interface last, when it can already answer.
  void SetUp() override {
    iotest::IoLibTest::SetUp();
    RX3_TextureTable::Reset();
    *source.PlayerSlot() = Keel::ToRef32(&instance);
    video.SetSource(&source);
    loader.video = &video;
    loader.plain = &plain;
    ASSERT_GE(RX3_TextureTable::Register(&video), 0);
    ASSERT_GE(RX3_TextureTable::Register(&plain), 0);
    // Kept so that TearDown can give the previous loader back to the tests that follow.
    m_Previous = loa::GetInterface();
    loa::SetInterface(&loader);
  }
  // The global interface and the texture table let go of the fixture's members first, then the
  // texture lets go of its source. No global state may point at these members once the fixture is
  // gone.
  void TearDown() override {
    loa::SetInterface(m_Previous);
    RX3_TextureTable::Reset();
    video.SetSource(nullptr);
    *source.PlayerSlot() = 0;
    iotest::IoLibTest::TearDown();
  }

  VideoPlayerInstance instance{0x77};
  RX3_VideoPlayerSource source;
  // plain never gets a source; that makes it the case of a registered texture without a video.
  RX3_Texture video, plain;
  TextureLoader loader;
  loa::Interface* m_Previous = nullptr;
};

}  // namespace

TEST_F(IoLibRx3, IoLibVideoFunctionsOnKeysThatAreNoVideoTextureAnswerNeutralValues) {
  // The three keys fail at different points: a registered texture without a source, a key the
  // loader does not know, and key 0.
  for (u32 key : {kPlainKey, 0x9999u, 0u}) {
    EXPECT_EQ(1, CallInt(kIsFinished, {key})) << key;
    EXPECT_EQ(1, CallInt(kFinish, {key, 0})) << key;
    EXPECT_EQ(-1, CallInt(kExtractHandle, {key, 0})) << key;
    EXPECT_EQ(-1, CallInt(kQueue, {key, 1, 2, 3, 4, 5})) << key;
    // With no player the answer is 0, while a player with no open extract answers 12 for the same
    // argument in the next test.
    EXPECT_EQ(0, CallInt(kToFrame, {key, Word(-12.7f)})) << key;
  }
  // A loaded object that the texture table does not hold is not read as a texture.
  RX3_TextureTable::Reset();
  // The loader still returns the texture for this key, yet the answer is the same 1 as for an
  // unknown key.
  EXPECT_EQ(1, CallInt(kIsFinished, {kVideoKey}));
}

TEST_F(IoLibRx3, IoLibVideoFunctionsDriveThePlayerOfTheTexture) {
  // Without an open extract there is no frame rate to use: -12.7 loses its sign and its fraction
  // and gives 12, and a time comes back as it is.
  EXPECT_EQ(12, CallInt(kToFrame, {kVideoKey, Word(-12.7f)}));
  EXPECT_EQ(2.5f, Float(CallWords(kToTime, {kVideoKey, Word(2.5f)})));
  EXPECT_EQ(0, CallInt(kExtractNb, {kVideoKey}));
  const s32 handle = CallInt(kQueue, {kVideoKey, 0x42, 1, 2, 3, 4});
  EXPECT_GE(handle, 0);
  EXPECT_EQ(handle, CallInt(kExtractHandle, {kVideoKey, 0}));
  EXPECT_EQ(1, CallInt(kExtractNb, {kVideoKey}));
  CallVoid(kPause, {kVideoKey, 1});
  EXPECT_EQ(1, CallInt(kIsPaused, {kVideoKey}));
  CallVoid(kPause, {kVideoKey, 0});
  // A second release changes nothing: after one pause and two releases the player reads as not
  // paused.
  CallVoid(kPause, {kVideoKey, 0});
  EXPECT_EQ(0, CallInt(kIsPaused, {kVideoKey}));

  // The conversions read the current extract: one of 100 frames at 25 per second.
  class OpenDecoder : public videoplayer::Decoder {
   public:
    // Opening fills in the extract's format, which the frame count and the time conversions depend
    // on. The remaining overrides are stubs that report success and never a new frame.
    bool Open(videoplayer::Clock* clock) override {
      m_Extract->Resolve({64, 64, 100, 25.0, 0.0, 0}, clock);
      return true;
    }
    void Close() override {}
    bool Goto(s32, bool) override { return true; }
    bool DecodeTo(s32) override { return true; }
    bool SetupFrameBuffers(videoplayer::Renderer*) override { return true; }
    bool HasNewFrame() override { return false; }
    bool AcknowledgeFrame(videoplayer::Renderer*) override { return true; }
  } decoder;
  videoplayer::ExtractRequest request;
  request.decoder = &decoder;
  // The extract queued through the script would otherwise still be ahead of the one with the
  // test's decoder.
  instance.GetPlayer()->ClearQueue();
  ASSERT_GE(instance.GetPlayer()->QueueExtract(request), 0);
  // The format is known only after the decoder's Open has run, so the player must be open before
  // the calls below.
  ASSERT_TRUE(instance.GetPlayer()->EnsureOpen());
  EXPECT_EQ(100, CallInt(kFrameNb, {kVideoKey}));
  // Frame 500 is cut to the last of the 100 frames, number 99.
  EXPECT_EQ(99, CallInt(kCheckFrame, {kVideoKey, 500}));
  // A negative value is a frame number, so the rate does not touch it: -12.7 is frame 12. A
  // positive one is a time in seconds: 1.0 at 25 per second is frame 25.
  EXPECT_EQ(12, CallInt(kToFrame, {kVideoKey, Word(-12.7f)}));
  EXPECT_EQ(25, CallInt(kToFrame, {kVideoKey, Word(1.0f)}));
  // A frame converts to the time of its middle: frame 80 gives 80.5 / 25 = 3.22 seconds.
  EXPECT_FLOAT_EQ(80.5f / 25.0f, Float(CallWords(kFrameToTime, {kVideoKey, 80})));
  EXPECT_EQ(0, CallInt(kIsFinished, {kVideoKey}));
  EXPECT_EQ(1, CallInt(kFinish, {kVideoKey, 0}));
  EXPECT_EQ(1, CallInt(kIsFinished, {kVideoKey}));
  // decoder is local to this test while the instance lives on in the fixture, so the queue must
  // drop it before the test returns.
  instance.GetPlayer()->ClearQueue();
}

TEST_F(IoLibRx3, IoLibRendererSettings) {
  const u8 savedLod = RX3_VisualLodOffset;
  // Only the low byte is kept: 0x105 becomes 5.
  CallVoid(kLodOffset, {0x105});
  EXPECT_EQ(5, RX3_VisualLodOffset);
  RX3_VisualLodOffset = savedLod;
  const s32 savedRatio = RX3_RatioGet();
  CallVoid(kRatioSet, {2});
  EXPECT_EQ(2, CallInt(kRatioGet, {}));
  RX3_RatioSet(savedRatio);
  // The main viewport is shared state, so the whole struct is saved before its size is
  // overwritten.
  const RX3_Viewport savedMain = RX3_Screen->mainViewport;
  RX3_Screen->mainViewport.width = 1280;
  RX3_Screen->mainViewport.height = 720;
  EXPECT_EQ(1280, CallInt(kWidthGet, {}));
  EXPECT_EQ(720, CallInt(kHeightGet, {}));
  RX3_Screen->mainViewport = savedMain;
  // The renderer may be absent in a test run; the call has to work either way, but its effect can
  // be read back only when there is one.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    CallVoid(kClearUncovered, {1, 0x80});
    EXPECT_EQ(1u, renderer->GetClearUncoveredScreen());
    EXPECT_EQ(0x80u, renderer->GetClearUncoveredValue());
    renderer->SetClearUncoveredScreen(0, 0);
  } else {
    CallVoid(kClearUncovered, {1, 0x80});  // without a renderer: nothing
  }
}

}  // namespace iolibtest
