/*
 * Exercises the texture sources that draw into dynamic textures: view point, wisp, noise, video,
 * photo and camera. Most loading tests splice a source block into a texture description, run it
 * through the real loader and check the fields and flags that result; the others attach a source
 * directly and drive it with updates and notifications. The fixture supplies the device, the
 * renderer and a loader that only records requests, and puts the global interfaces and hooks back
 * afterwards. Sources and textures point at each other, so a source that the test itself holds is
 * detached before it goes out of scope. Drawing is detected by filling the texture with a marker
 * value first and reading the pixels back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturesources.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/textures/tests/rx3_texturefixture.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/image/tests/jpegencode.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/color.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_textures.h"
#include "keel/memory/ref32.h"

using namespace rx3textest;

namespace {

// A version-19 dynamic texture description whose source block (kind and data) is `source`.
RX3_Texture* SourcesReadTexture(const Bytes& source, u32 imageKey = 0x2000) {
  // Flag bits 0x1 and 0x1000000 stay clear, so the payload has no optional blocks and its tail has
  // a fixed length. The image key comes last and therefore acts as a sentinel: a source that reads
  // one byte too many or too few shifts it. The caller deletes the returned texture.
  Description d;
  d.flags = 0x8;
  d.imageKey = imageKey;
  const Bytes payload = d.Payload(19);
  // The source block sits before the colour scale and offset and the image key.
  const size_t before = payload.size() - 4 - 32;
  Bytes bytes(payload.begin(), payload.begin() + static_cast<long>(before));
  bytes.insert(bytes.end(), source.begin(), source.end());
  bytes.insert(bytes.end(), payload.begin() + static_cast<long>(before), payload.end());
  // The stream ends exactly with the spliced bytes, so a block that claims more data than it holds
  // runs into the real end of the file.
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, false);
  auto* texture = new RX3_Texture;
  texture->Load(reader, 19);
  return texture;
}

// Records the requests the video source makes.
class SourcesRequestLoader : public NullPreloader {
 public:
  // Records the arguments and leaves the output slot alone, so a requested video stays unloaded.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32 flag) override {
    requests.push_back({key, output, loader, userValue, flag});
    return 0;
  }
  struct Entry {
    u32 key;
    u32* output;
    loa::Loader loader;
    u32 userValue;
    u32 flag;
  };
  std::vector<Entry> requests;
};

// Only the address matters: the recording loader stores it for comparison and does not call it.
void* SourcesLoadVideo(loa::RequestSlot*) { return nullptr; }

// The prototypes, a renderer for the lock and the offscreen flag, and a device.
class RX3TextureSources : public DeviceTest {
 protected:
  // The device must exist before the renderer is created. The recording loader goes in last, and
  // the interface it displaces is kept for TearDown.
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_NE(StartDevice(), nullptr);
    RX3_CreateRenderer();
    m_PreviousLoader = loa::GetInterface();
    loa::SetInterface(&loader);
  }
  // The hooks are global and may point at the lambdas below, which use per-test objects, so they
  // return to their defaults before the next test.
  void TearDown() override {
    loa::SetInterface(m_PreviousLoader);
    RX3_VideoHooks = RX3_VideoSourceHooks{};
    RX3_DestroyRenderer();
    DeviceTest::TearDown();
  }
  // Gives the texture a device texture of its own of that size (format 0).
  static void GiveDevice(RX3_Texture& texture, u16 width, u16 height) {
    GRD_TextureDesc desc = {2, width, height, GRD_TexFormatWord(1, 1, 1, 0), 0};
    texture.SetDeviceTexture(GRD_CreateTexture(&desc));
    // A failed assertion leaves only this helper; the calling test records the failure and goes
    // on.
    ASSERT_NE(texture.GetDeviceTexture(), nullptr);
  }
  // Level 0, row by row.
  static std::vector<u32> Pixels(RX3_Texture& texture) {
    // Returns an empty vector when the lock fails, so callers that index the result depend on the
    // lock having worked. Rows are packed without padding: pixel (x, y) is at y * width + x.
    void* data = nullptr;
    u32 pitch = 0;
    std::vector<u32> out;
    if (!texture.Lock(&data, &pitch, 0, 0, 0)) return out;
    for (u32 y = 0; y < texture.GetHeight(); ++y) {
      // The pitch counts bytes and may exceed width * 4, so the row address is worked out on a
      // byte pointer before the cast.
      const auto* row = reinterpret_cast<const u32*>(static_cast<const u8*>(data) + u64(y) * pitch);
      out.insert(out.end(), row, row + texture.GetWidth());
    }
    texture.Unlock();
    return out;
  }
  // Tests write a marker value with this, so that pixels a source has drawn can be told from
  // pixels it left alone.
  static void Fill(RX3_Texture& texture, u32 value) {
    void* data = nullptr;
    u32 pitch = 0;
    ASSERT_TRUE(texture.Lock(&data, &pitch, 0, 0, 0));
    for (u32 y = 0; y < texture.GetHeight(); ++y)
      for (u32 x = 0; x < texture.GetWidth(); ++x)
        reinterpret_cast<u32*>(static_cast<u8*>(data) + u64(y) * pitch)[x] = value;
    texture.Unlock();
  }
  SourcesRequestLoader loader;

 private:
  loa::Interface* m_PreviousLoader = nullptr;
};

TEST_F(RX3TextureSources, TheLoaderMakesEachKindFromItsPrototype) {
  // The expected kind is the one reported after loading, which can differ from the word stored at
  // the start of the block.
  struct Case {
    Bytes block;
    const char* name;
    u32 kind;
    u32 usage;
  };
  // The first word of a block picks the prototype. Kinds 9 and 0 consist of that word alone and
  // both come out as view points, kind 2.
  const Case cases[] = {
      {ByteWriter{}.U32(9).data, "ViewPoint", 2, RX3_kTexSharedTarget},  // reads nothing
      {ByteWriter{}.U32(0).data, "ViewPoint", 2, RX3_kTexSharedTarget},
      {ByteWriter{}.U32(2).U32(0).U32(77).data, "ViewPoint", 2, RX3_kTexSharedTarget},
      {ByteWriter{}.U32(4).U32(0).data, "Wisp", 4, RX3_kTexSharedTarget},
      {ByteWriter{}.U32(5).U32(0).data, "Photo Displayer", 5, 0},
      {ByteWriter{}.U32(6).U32(0).U8(3).U32(11).U32(0x99).F32(2).F32(3).F32(4).F32(5).F32(6).U32(1).U32(2).U32(1)
           .U32(7).U32(0xAABBCCDD).U32(0x11223344).data,
       "Camera Tracker", 6, RX3_kTexSharedTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RX3_Texture* texture = SourcesReadTexture(c.block);
    ASSERT_NE(texture->GetSource(), nullptr);
    EXPECT_STREQ(texture->GetSource()->GetName(), c.name);
    EXPECT_EQ(texture->GetSourceKind(), c.kind);
    // Masking leaves just the shared-target bit, so the photo displayer's 0 means that its texture
    // is not a shared target.
    EXPECT_EQ(texture->GetFlags() & RX3_kTexSharedTarget, c.usage);
    EXPECT_EQ(texture->GetImageKey(), 0x2000u) << "the source read exactly its own data";
    EXPECT_EQ(texture->GetSource()->m_Texture, texture);
    delete texture;
  }
  // The stored values land in the source's fields.
  RX3_Texture* view = SourcesReadTexture(cases[2].block);
  // The cast is unchecked; it relies on the loop above having shown that this same block produces
  // a view point.
  EXPECT_EQ(static_cast<RX3_ViewPointSource*>(view->GetSource())->m_Value, 77u);
  EXPECT_EQ(view->GetSource()->m_SourceFlags, 0u) << "a view point is not once per frame";
  delete view;
  RX3_Texture* tracker = SourcesReadTexture(cases[5].block);
  auto* camera = static_cast<RX3_CameraTrackerSource*>(tracker->GetSource());
  EXPECT_EQ(camera->m_Mode, 3);
  EXPECT_EQ(camera->m_Key, 0x99u);
  // The five floats are stored as 2, 3, 4, 5, 6 but do not land in file order: the last one goes
  // to factor 0 and the first to factor 1.
  EXPECT_EQ(camera->m_Factors[0], 6.0f);
  EXPECT_EQ(camera->m_Factors[1], 2.0f);
  ASSERT_NE(camera->m_Image, nullptr);
  // The image dimensions are 2 and 1, so two pixel words follow and index 1 is the last of them.
  EXPECT_EQ(camera->m_Image->pixels[1], 0x11223344u);
  EXPECT_EQ(camera->m_Owner, tracker);
  // The flag is set by hand so that its removal by Finish can be seen on the owning texture.
  tracker->SetFlags(tracker->GetFlags() | RX3_kTexSharesDevice);
  camera->Finish();
  EXPECT_EQ(tracker->GetFlags() & RX3_kTexSharesDevice, 0u);
  delete tracker;
  // An image larger than the file holds is not read (nor allocated).
  RX3_Texture* cut = SourcesReadTexture(ByteWriter{}.U32(6).U32(0).U8(0).U32(0).U32(0).F32(0).F32(0).F32(0).F32(0)
                                            .F32(0).U32(1).U32(0x10000).U32(0x10000).U32(0).data);
  // 0x10000 times 0x10000 is 2^32, which wraps to 0 in 32 bits. A size check in 32-bit arithmetic
  // would take this image for an empty one that fits.
  EXPECT_EQ(static_cast<RX3_CameraTrackerSource*>(cut->GetSource())->m_Image, nullptr);
  delete cut;
}

TEST_F(RX3TextureSources, VideoSourcesReadTheirRectanglesAndRequestTheirKey) {
  // Must be set before the block is read, because the request goes out during loading and carries
  // this function.
  RX3_VideoHooks.loadVideo = SourcesLoadVideo;
  ByteWriter old;
  // With 2 as the second word, three more words precede the rectangles. None of them becomes the
  // video key, so no request is made.
  old.U32(1).U32(2).U32(0xA).U32(0xB).U32(0xC);
  for (u32 v : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) old.U32(v);
  RX3_Texture* texture = SourcesReadTexture(old.data);
  auto* video = static_cast<RX3_VideoPlayerSource*>(texture->GetSource());
  EXPECT_STREQ(video->GetName(), "VideoPlayer");
  EXPECT_EQ(video->m_Rect0[0], 1);
  EXPECT_EQ(video->m_Rect1[3], 8);
  EXPECT_EQ(video->m_VideoKey, 0u);
  EXPECT_TRUE(loader.requests.empty());
  EXPECT_EQ(texture->GetImageKey(), 0x2000u);
  delete texture;

  ByteWriter current;
  // With 3 as the second word, a single key precedes the rectangles and is requested at once. The
  // eight words after it fill rectangle 0 with 1 to 4 and rectangle 1 with 5 to 8.
  current.U32(1).U32(3).U32(0x5150);
  for (u32 v : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) current.U32(v);
  texture = SourcesReadTexture(current.data);
  video = static_cast<RX3_VideoPlayerSource*>(texture->GetSource());
  ASSERT_EQ(loader.requests.size(), 1u);
  EXPECT_EQ(loader.requests[0].key, 0x5150u);
  // The request writes straight into the source's player slot, so the source must stay alive while
  // a load is pending.
  EXPECT_EQ(loader.requests[0].output, video->PlayerSlot());
  EXPECT_EQ(loader.requests[0].loader, &SourcesLoadVideo);
  EXPECT_EQ(loader.requests[0].userValue, 0u);
  EXPECT_EQ(loader.requests[0].flag, 1u);
  EXPECT_EQ(video->m_Rect0[3], 4);
  EXPECT_EQ(video->m_Rect1[0], 5);
  EXPECT_EQ(video->GetPlayer(), nullptr) << "nothing loaded: it never draws";
  EXPECT_EQ(video->Update(), 0u);
  delete texture;
}

// Counts the calls that get through RunUpdate. The returned count is nonzero, as it is after a
// real draw.
struct SourcesCountingWisp : RX3_WispSource {
  u32 Update() override { return ++updates; }
  u32 updates = 0;
};
// The counterpart without the once-per-frame flag, so repeated calls are expected to get through.
struct SourcesCountingViewPoint : RX3_ViewPointSource {
  u32 Update() override { return ++updates; }
  u32 updates = 0;
};

TEST_F(RX3TextureSources, OncePerFrameSourcesUpdateOnceUntilNotified) {
  RX3_Texture shared, plain;
  // Declared after the textures and so destroyed before them; the SetSource(nullptr) calls at the
  // end keep the textures from pointing at dead sources.
  SourcesCountingWisp wisp;
  SourcesCountingViewPoint view;
  shared.SetSource(&wisp);
  plain.SetSource(&view);
  GiveDevice(plain, 4, 4);
  for (int i = 0; i < 3; ++i) {
    wisp.RunUpdate();  // no device texture yet: a shared target still updates
    view.RunUpdate();
  }
  EXPECT_EQ(wisp.updates, 1u);
  EXPECT_EQ(view.updates, 3u);
  // Clears the updated mark, which lets exactly one more update through: the count goes from 1 to
  // 2.
  wisp.Notify(0);
  EXPECT_EQ(wisp.m_SourceFlags & RX3_TextureSource::kUpdated, 0u);
  wisp.RunUpdate();
  EXPECT_EQ(wisp.updates, 2u);
  shared.SetSource(nullptr);
  plain.SetSource(nullptr);
}

// The lattice and the octave sum written out in double precision.
double SourcesReferenceLattice(u32 m) {
  // Unsigned arithmetic wraps modulo 2^32 by design, and the mask keeps 31 bits, so the result
  // lies above -1 and at most at 1. For m = 0, k is 0 and h is 1376312589, which gives about
  // -0.2818.
  const u32 k = m ^ (m << 13);
  const u32 h = (k * (15731u * k * k + 789221u) - 771171059u) & 0x7FFFFFFFu;
  return 1.0 - h / 1073741824.0;
}
double SourcesReferenceNoise(const RX3_PerlinNoiseSource& s, s32 x, s32 y) {
  // Each octave doubles the frequency and multiplies the amplitude by the persistence: with
  // amplitude 1 and persistence 0.5 the weights are 1, 0.5, 0.25 and so on. Zero octaves give 0.
  double result = 0, f = s.m_Scale, a = s.m_Amplitude;
  for (u32 o = 0; o < s.m_Octaves; ++o) {
    const double X = x * f / s.m_Period, Y = y * f / s.m_Period;
    // The cast truncates toward zero, which equals rounding down for the non-negative coordinates
    // used here.
    const s32 ix = static_cast<s32>(X), iy = static_cast<s32>(Y);
    // Cosine easing turns the fraction into a weight: 0 stays 0, 0.5 stays 0.5, and the slope is
    // flat at both ends, so neighbouring cells join smoothly.
    const double sx = (1 - std::cos(M_PI * (X - ix))) * 0.5, sy = (1 - std::cos(M_PI * (Y - iy))) * 0.5;
    // A step in x adds 1 to the lattice index and a step in y adds 8997587, so the diagonal
    // neighbour is at n + 8997588. The sum may wrap, which is harmless for unsigned values.
    const u32 n = static_cast<u32>(ix) + s.m_Seed + 8997587u * static_cast<u32>(iy);
    const auto L = SourcesReferenceLattice;
    const double v = (L(n) * (1 - sx) + L(n + 1) * sx) * (1 - sy) +
                     (L(n + 8997587u) * (1 - sx) + L(n + 8997588u) * sx) * sy;
    result += v * a;
    a *= s.m_Persistence;
    f *= 2;
  }
  return result;
}

TEST_F(RX3TextureSources, NoiseMatchesTheLatticeDefinition) {
  EXPECT_FLOAT_EQ(RX3_PerlinNoiseSource::Lattice(0), static_cast<f32>(SourcesReferenceLattice(0)));
  // Besides small values, these include the top bit alone and all bits set, where signed
  // arithmetic would overflow.
  for (u32 m : {1u, 2u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_FLOAT_EQ(RX3_PerlinNoiseSource::Lattice(m), static_cast<f32>(SourcesReferenceLattice(m))) << m;
    EXPECT_LE(RX3_PerlinNoiseSource::Lattice(m), 1.0f);
    EXPECT_GT(RX3_PerlinNoiseSource::Lattice(m), -1.0f);
  }
  RX3_PerlinNoiseSource noise;
  const struct {
    u32 seed;
    f32 period;
  } settings[] = {{0, 1.0f}, {17, 4.0f}, {123456, 0.75f}};
  for (const auto& s : settings) {
    noise.m_Seed = s.seed;
    noise.m_Period = s.period;
    for (s32 x : {0, 1, 5, 63})
      for (s32 y : {0, 3, 40})
        EXPECT_NEAR(noise.Noise(x, y), SourcesReferenceNoise(noise, x, y), 1e-4) << s.seed << " " << x << "," << y;
  }
  // Set directly, this bypasses the clamp that loading applies, so the octave sum really is empty.
  noise.m_Octaves = 0;
  EXPECT_EQ(noise.Noise(3, 4), 0.0f);
}

TEST_F(RX3TextureSources, NoiseClampsOctavesAndNormalisesBetweenTheColours) {
  // Only the octave count and the last word vary. The 0.5 after the octaves is the persistence and
  // the 5 is the seed, both checked below.
  auto noiseBlock = [](u32 octaves, u32 flags) {
    return ByteWriter{}.U32(3).U32(0).U32(octaves).F32(0.5f).F32(0.3f).F32(1.0f).U32(5).F32(1.0f).F32(0.0f)
        .U32(0xFF000000).U32(0xFFFFFFFF).F32(1.0f).U32(flags).data;
  };
  RX3_Texture* none = SourcesReadTexture(noiseBlock(0, 1));
  // Loading raises a count of 0 to 1, and below it lowers 40 to 32.
  EXPECT_EQ(static_cast<RX3_PerlinNoiseSource*>(none->GetSource())->m_Octaves, 1u);
  delete none;
  RX3_Texture* many = SourcesReadTexture(noiseBlock(40, 1));
  auto* noise = static_cast<RX3_PerlinNoiseSource*>(many->GetSource());
  EXPECT_EQ(noise->m_Octaves, 32u);
  EXPECT_EQ(noise->m_Persistence, 0.5f);
  EXPECT_EQ(noise->m_Seed, 5u);

  // No device texture: nothing was drawn; a notification draws.
  GiveDevice(*many, 16, 16);
  Fill(*many, 0x12345678);
  noise->Notify(0);
  const std::vector<u32> pixels = Pixels(*many);
  // The description says 64 by 64, so 256 pixels show that the size now follows the 16 by 16
  // device texture. Stopping here also keeps the searches below from dereferencing the end of an
  // empty vector.
  ASSERT_EQ(pixels.size(), 256u);
  // Darkness by the blue channel (the blend's alpha of mid tones is not 0xFF).
  auto byBlue = [](u32 a, u32 b) { return (a & 0xFF) < (b & 0xFF); };
  // Normalising stretches the noise over the full range, so the darkest and brightest pixels must
  // be exactly the two stored colours.
  EXPECT_EQ(*std::min_element(pixels.begin(), pixels.end(), byBlue), 0xFF000000u);
  EXPECT_EQ(*std::max_element(pixels.begin(), pixels.end(), byBlue), 0xFFFFFFFFu);
  // Each pixel is the colour blend of its normalised noise.
  f32 low = 1e6f, high = -1e6f;
  for (s32 y = 0; y < 16; ++y)
    for (s32 x = 0; x < 16; ++x) {
      // The range has to cover the whole texture, since one missed extreme would shift the blend
      // factor of every pixel.
      low = std::min(low, noise->Noise(x, y));
      high = std::max(high, noise->Noise(x, y));
    }
  // Maps the lowest noise to 0 and the highest to 1, the blend factor between the first and the
  // second colour.
  const f32 t = (noise->Noise(7, 9) - low) / (high - low);
  EXPECT_EQ(pixels[9 * 16 + 7], mth::ColorBlendPacked(0xFF000000, 0xFFFFFFFF, t));
  delete many;
}

// A player the hooks below act on.
struct SourcesPlayer {
  bool started = false;
  u32 starts = 0, draws = 0, updates = 0, released = 0;
  // 99 marks that no update has run yet; a real lock depth replaces it.
  u32 lockDepthAtUpdate = 99;
  RX3_Texture* drawnInto = nullptr;
};
// The update hook takes no player argument, so it finds the current one here. A test that uses the
// hooks must set this first.
SourcesPlayer* g_SourcesPlayer = nullptr;

// Keeps the rectangles handed over when the player starts, so the test can compare them with the
// source's own.
class SourcesRectRenderer : public RX3_PlayerVideoRenderer {
 public:
  void SetRect0(const s32 rect[4]) override { std::memcpy(rect0, rect, 16); }
  void SetRect1(const s32 rect[4]) override { std::memcpy(rect1, rect, 16); }
  s32 rect0[4] = {}, rect1[4] = {};
};
SourcesRectRenderer* g_SourcesRenderer = nullptr;

void SourcesInstallVideoHooks() {
  // Only counts the release and frees nothing, so the test still owns the player and deletes it.
  RX3_VideoHooks.queueRelease = [](void* p) { ++static_cast<SourcesPlayer*>(p)->released; };
  RX3_VideoHooks.drawToTexture = [](void* p, RX3_Texture* t) {
    ++static_cast<SourcesPlayer*>(p)->draws;
    static_cast<SourcesPlayer*>(p)->drawnInto = t;
  };
  RX3_VideoHooks.isStarted = [](void* p) { return static_cast<SourcesPlayer*>(p)->started; };
  // Marks the player as running, which is what makes a second world-change notification do
  // nothing.
  RX3_VideoHooks.start = [](void* p) {
    ++static_cast<SourcesPlayer*>(p)->starts;
    static_cast<SourcesPlayer*>(p)->started = true;
  };
  RX3_VideoHooks.getRenderer = [](void*) -> RX3_PlayerVideoRenderer* { return g_SourcesRenderer; };
  // Notes the renderer's lock depth at the moment of the call, so the test can tell whether the
  // lock was let go.
  RX3_VideoHooks.update = [] {
    ++g_SourcesPlayer->updates;
    g_SourcesPlayer->lockDepthAtUpdate = RX3_Renderer::GetLockDepth();
  };
}

TEST_F(RX3TextureSources, TheRenderersFrameResetNotifiesTheDynamicTextures) {
  const std::vector<u8> block = ByteWriter{}.U32(3).U32(0).U32(4).F32(0.5f).F32(0.3f).F32(1.0f).U32(5).F32(1.0f)
                                    .F32(0.0f).U32(0xFF000000).U32(0xFFFFFFFF).F32(1.0f).U32(1).data;
  RX3_Texture* noise = SourcesReadTexture(block);
  ASSERT_NE(noise->GetFlags() & RX3_kTexDynamic, 0u);
  // The frame reset finds textures through this table. The entry must be removed before the
  // texture is deleted, or the table would keep a dangling pointer.
  RX3_TextureTable::Register(noise);
  GiveDevice(*noise, 8, 8);
  Fill(*noise, 0x12345678);
  RX3_Renderer::Get()->ResetFrame();
  const std::vector<u32> pixels = Pixels(*noise);
  // A blend of black and white has equal colour channels and the marker does not, so no drawn
  // pixel can match it by chance.
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x12345678u), 0) << "the noise was drawn";
  RX3_TextureTable::Unregister(noise);
  delete noise;
}

TEST_F(RX3TextureSources, VideoSourceDrawsStartsAndReleasesItsPlayer) {
  SourcesInstallVideoHooks();
  auto* player = new SourcesPlayer;
  SourcesRectRenderer renderer;
  g_SourcesPlayer = player;
  g_SourcesRenderer = &renderer;
  RX3_Texture texture;
  RX3_VideoPlayerSource video;
  texture.SetSource(&video);
  for (s32 i = 0; i < 4; ++i) {
    // The two rectangles get different values, 1 to 4 and 10 to 40, so swapping them on the way to
    // the renderer would show.
    video.m_Rect0[i] = i + 1;
    video.m_Rect1[i] = 10 * (i + 1);
  }
  EXPECT_EQ(video.Update(), 0u);  // no player
  *video.PlayerSlot() = Keel::ToRef32(player);
  EXPECT_EQ(video.GetInstance(), player);
  EXPECT_EQ(video.Update(), 1u);
  EXPECT_EQ(player->draws, 1u);
  EXPECT_EQ(player->drawnInto, &texture);

  // A world change restarts the player without the renderer lock around the module's step.
  RX3_Renderer* lock = RX3_Renderer::Get();
  // Taken so that the depth is 1 going in. The notification must drop it to 0 around the module's
  // update and restore it to 1 before returning.
  lock->LockRenderer();
  video.Notify(1);
  EXPECT_EQ(player->starts, 1u);
  EXPECT_EQ(player->updates, 1u);
  EXPECT_EQ(player->lockDepthAtUpdate, 0u);
  EXPECT_EQ(RX3_Renderer::GetLockDepth(), 1u);
  EXPECT_EQ(renderer.rect0[3], 4);
  EXPECT_EQ(renderer.rect1[0], 10);
  video.Notify(1);  // running: nothing
  EXPECT_EQ(player->starts, 1u);
  // The player is still marked as started, so unlike a world change, a reset starts it regardless
  // of that state.
  video.Notify(0);  // a reset restarts it, without the module's step
  EXPECT_EQ(player->starts, 2u);
  EXPECT_EQ(player->updates, 1u);
  lock->UnlockRenderer();

  // Hands the player to the release hook once and empties the slot, so later updates have nothing
  // to draw.
  video.Stop();
  EXPECT_EQ(player->released, 1u);
  EXPECT_EQ(video.GetPlayer(), nullptr);
  texture.SetSource(nullptr);
  g_SourcesPlayer = nullptr;
  g_SourcesRenderer = nullptr;
  delete player;
}

// ---- photo displayer ----

// A solid photo of that size and colour, JPEG encoded.
std::vector<u8> SourcesPhoto(u32 width, u32 height, u8 r, u8 g, u8 b) {
  std::vector<u8> rgb;
  for (u32 i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
  return ImageTest::EncodeJpeg(rgb, width, height, 3);
}

// Compares the three colour bytes and ignores alpha. JPEG is lossy, so a stored 250 may come back
// as anything from 238 up. The casts to int keep the difference from wrapping below zero.
bool SourcesNear(u32 pixel, u32 expected, int tolerance = 12) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(static_cast<int>((pixel >> (8 * c)) & 0xFF) - static_cast<int>((expected >> (8 * c)) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

class RX3PhotoDisplayer : public RX3TextureSources {
 protected:
  void SetUp() override {
    RX3TextureSources::SetUp();
    album = PhotoAlbum::Create(16);
    AddPhoto(1, SourcesPhoto(16, 8, 250, 10, 10));  // red
    AddPhoto(2, SourcesPhoto(8, 8, 10, 10, 250));   // blue
    // Begins with the JPEG start marker but holds no valid image, so the photo is found in the
    // album and then fails to decode.
    const u8 junk[20] = {0xFF, 0xD8, 1, 2, 3};
    PhotoAlbum::AddPhoto(&album, 3, 8, 8, sizeof(junk), junk);
    // The displayer gets the address of the album pointer, not the album itself, so that pointer
    // must outlive its use and may itself be null.
    displayer.SetAlbum(&album);
  }
  void TearDown() override {
    // The source is detached before the album it reads from is destroyed, and the device goes
    // last.
    texture.SetSource(nullptr);
    PhotoAlbum::Destroy(album);
    RX3TextureSources::TearDown();
  }
  void AddPhoto(s32 id, const std::vector<u8>& jpeg) {
    ASSERT_EQ(PhotoAlbum::AddPhoto(&album, id, 0, 0, static_cast<u32>(jpeg.size()), jpeg.data()), 1u);
  }
  void Start(u16 width, u16 height) {
    // May be called again within a test to change the size. The marker fill comes last, so a pixel
    // of 0 afterwards proves that the displayer wrote it.
    texture.SetSize(width, height);
    GiveDevice(texture, width, height);
    texture.SetSource(&displayer);
    Fill(texture, 0xABABABAB);
  }
  // Shows the photo: the first update is skipped, the second draws.
  void Show(s16 id) {
    displayer.RequestPhoto(id);
    EXPECT_EQ(displayer.Update(), 0u);
    EXPECT_EQ(displayer.Update(), 1u);
  }
  PhotoAlbum* album = nullptr;
  RX3_Texture texture;
  RX3_PhotoDisplayerSource displayer;
};

TEST_F(RX3PhotoDisplayer, ANewPhotoIsDrawnScaledAfterOneSkippedUpdate) {
  Start(32, 16);
  EXPECT_EQ(displayer.Update(), 1u);  // a new displayer draws once (id -1: zeros)
  EXPECT_EQ(Pixels(texture)[0], 0u);
  EXPECT_EQ(displayer.Update(), 0u);
  // Any value other than -1 would do; it makes the reset by showing a photo visible.
  album->lastPhoto = 4;
  Show(1);
  EXPECT_EQ(album->lastPhoto, -1);
  EXPECT_EQ(displayer.Update(), 0u) << "nothing changed";
  const std::vector<u32> pixels = Pixels(texture);
  // These indices are the four corners of the 32 by 16 texture: 0, 31, 480 and 511. The 16 by 8
  // photo must be scaled up to reach them all.
  for (u32 i : {0u, 31u, 15u * 32u, 16u * 32u - 1u}) EXPECT_TRUE(SourcesNear(pixels[i], 0xFFFA0A0A)) << i;
  EXPECT_EQ(pixels[5] >> 24, 0xFFu);
  displayer.Notify(0);
  EXPECT_EQ(displayer.Update(), 1u) << "a notification redraws";
}

TEST_F(RX3PhotoDisplayer, MissingOrUndecodablePhotosFillZero) {
  Start(8, 8);
  // Id 9 is not in the album and id 3 is the undecodable entry; both must overwrite the marker in
  // all 64 pixels.
  for (s16 id : {s16(9), s16(3)}) {
    Fill(texture, 0xABABABAB);
    Show(id);
    const std::vector<u32> pixels = Pixels(texture);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 64) << id;
  }
  PhotoAlbum* none = nullptr;
  displayer.SetAlbum(&none);
  Fill(texture, 0xABABABAB);
  Show(1);
  EXPECT_EQ(Pixels(texture)[10], 0u);
  // Changing the mosaic draws on the very next update, without the skipped one that a photo
  // request brings.
  displayer.SetMosaic(2, 2);
  Fill(texture, 0xABABABAB);
  EXPECT_EQ(displayer.Update(), 1u);
  EXPECT_EQ(Pixels(texture)[63], 0u);
}

TEST_F(RX3PhotoDisplayer, MosaicRowZeroIsTheBandAtTheLastRows) {
  Start(6, 100);
  displayer.SetMosaic(2, 1);
  displayer.SetMosaicCell(0, 0, 1);
  displayer.SetMosaicCell(1, 0, 2);
  displayer.SetMosaicCell(2, 0, 1);  // outside the mosaic: ignored
  // Row 2 exists in the array but lies outside the two-row mosaic, so the cell keeps its initial 6
  // instead of taking photo 1.
  EXPECT_EQ(displayer.m_Cells[2][0], 6);
  EXPECT_EQ(displayer.Update(), 1u);
  const std::vector<u32> pixels = Pixels(texture);
  // 100 rows split into two bands of 50. Mosaic row 0 covers y 50 to 99 and row 1 covers y 0 to
  // 49, so the checks sit on both sides of the seam.
  for (u32 y : {50u, 75u, 99u}) EXPECT_TRUE(SourcesNear(pixels[y * 6 + 3], 0xFFFA0A0A)) << y;
  for (u32 y : {0u, 25u, 49u}) EXPECT_TRUE(SourcesNear(pixels[y * 6 + 3], 0xFF0A0AFA)) << y;

  // Three columns on a width of 8: the last column takes the remainder; empty cells are 0.
  Start(8, 4);
  // 8 / 3 gives columns 2 wide at x = 0 and x = 2; the third starts at 4 and takes the 2 left
  // over, covering 4 to 7.
  displayer.SetMosaic(1, 3);
  displayer.SetMosaicCell(0, 0, 2);
  displayer.SetMosaicCell(0, 1, -1);
  displayer.SetMosaicCell(0, 2, 1);
  // Asks for a redraw in the same way as a photo request: the first update is skipped and the
  // second draws.
  displayer.Refresh();
  EXPECT_EQ(displayer.Update(), 0u);
  EXPECT_EQ(displayer.Update(), 1u);
  const std::vector<u32> row = Pixels(texture);
  EXPECT_TRUE(SourcesNear(row[1], 0xFF0A0AFA));
  EXPECT_EQ(row[2], 0u);
  EXPECT_EQ(row[3], 0u);
  for (u32 x = 4; x < 8; ++x) EXPECT_TRUE(SourcesNear(row[3 * 8 + x], 0xFFFA0A0A)) << x;
}

TEST_F(RX3PhotoDisplayer, BorderFillsTheOuterRingsAndStaysInside) {
  Start(64, 64);
  displayer.SetBorder(3, 0xFF00FF00);
  EXPECT_EQ(displayer.Update(), 1u);
  const std::vector<u32> pixels = Pixels(texture);
  auto at = [&](u32 x, u32 y) { return pixels[y * 64 + x]; };
  // Width 3 covers indices 0 to 2 and 61 to 63 on both axes. Pixels 3 and 60 are the first ones
  // inside, and they are 0 because no photo is chosen.
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(at(30, i), 0xFF00FF00u);
    EXPECT_EQ(at(30, 63 - i), 0xFF00FF00u);
    EXPECT_EQ(at(i, 30), 0xFF00FF00u);
    EXPECT_EQ(at(63 - i, 30), 0xFF00FF00u);
  }
  EXPECT_EQ(at(3, 3), 0u);
  EXPECT_EQ(at(60, 60), 0u);

  // A border wider than half the texture covers it and writes nothing outside.
  Start(8, 6);
  displayer.SetBorder(100, 0xFF0000FF);
  EXPECT_EQ(displayer.Update(), 1u);
  const std::vector<u32> small = Pixels(texture);
  // 48 is the full 8 by 6 area, so the rings meet in the middle and leave no gap.
  EXPECT_EQ(std::count(small.begin(), small.end(), 0xFF0000FFu), 48);
  // A width of 0 switches the border off.
  displayer.SetBorder(0, 0);
  EXPECT_EQ(displayer.m_BorderOn, 0u);
}

TEST_F(RX3PhotoDisplayer, NothingIsDrawnWhileAnOffscreenViewDraws) {
  Start(8, 8);
  RX3_Renderer::Get()->SetDrawingOffscreen(true);
  // The pending first draw is held back rather than lost: once the flag is cleared, the next
  // update carries it out.
  EXPECT_EQ(displayer.Update(), 0u);
  EXPECT_EQ(Pixels(texture)[0], 0xABABABABu);
  RX3_Renderer::Get()->SetDrawingOffscreen(false);
  EXPECT_EQ(displayer.Update(), 1u);
  EXPECT_EQ(Pixels(texture)[0], 0u);
}

}  // namespace
