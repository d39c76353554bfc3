/*
 * Checks both video renderers and the frame pipeline's hooks on a test device that logs its calls.
 * Start builds the device, shader system and renderer and empties the log; a test then draws and
 * reads back the logged calls, bound state or texture bytes. Shaders are compiled from small
 * sources written to a temporary folder, with one pixel program per technique, so the bound
 * program identifies the technique. Decode supplies real decoded planes from a short solid-colour
 * video whose expected values are in kColours. TearDown removes renderer, shader manager, device
 * and folder in that order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/video/bink.h"
#include "platform/video/tests/videotestencode.h"

namespace {

namespace control = pd3d9::control;
namespace fs = std::filesystem;
using videotest::SolidColour;

// Each technique its own pixel program, so the program bound tells which one drew.
std::string VideoTechniques(const std::vector<std::string>& names) {
  std::string text;
  // Technique i gets a function PSi that returns i as red, so no two programs have the same
  // source. MainVS must come from kProgramSource, which is put in front.
  for (size_t i = 0; i < names.size(); ++i) {
    text += "float4 PS" + std::to_string(i) + "() : COLOR { return float4(" + std::to_string(i) + ", 0, 0, 1); }\n";
    text += "technique " + names[i] + " { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 PS" +
            std::to_string(i) + "(); } }\n";
  }
  return std::string(grdcachetest::kProgramSource) + text;
}

// The order matches RX3_PlayerVideoRenderer's Technique enum, because the tests use the enum
// values as indices; the flip variants are the last three.
const std::vector<std::string> kPlayerNames = {"tech_YCrCb_To_RGB",      "tech_YCrCbA_To_RGBA",
                                               "tech_L8UV8_To_RGB",      "tech_YCrCb_To_RGB_flip",
                                               "tech_YCrCbA_To_RGBA_flip", "tech_L8UV8_To_RGB_flip"};

// A decoded frame's planes (Y, Cr, Cb, A) as the video SDK stand-in leaves them.
struct DecodedFrame {
  // Width stays 0 when decoding fails, which the tests check before they use the planes.
  u32 width = 0, height = 0;
  std::vector<u8> planes[4];
  // Bytes from one row to the next, padding included; the sizes below hold the visible width and
  // height.
  u32 pitches[4] = {};
  u32 sizes[4][2] = {};
};

// The renderer over a device of the size asked, with the shaders of both video effects and
// the copy technique compiled from sources written into a temporary data folder.
class RX3VideoRenderers : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id separates test programs running at once, and the counter separates the tests
    // within one program.
    m_Root = fs::temp_directory_path() / ("rx3video_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(m_Root);
    const fs::path shaders = m_Root / "Shaders";
    grdcachetest::WriteText(shaders / "core" / "bink.fx",
                            VideoTechniques({"YCrCbToRGBNoPixelAlpha", "YCrCbAToRGBA", "Copy"}));
    grdcachetest::WriteText(shaders / "core" / "VideoPlayer.fx", VideoTechniques(kPlayerNames));
    grdcachetest::WriteText(shaders / "core" / "utils.fx", VideoTechniques({"tech_Copy"}));
    fs::create_directories(m_Root / "Cache");
    // The hooks are global, so they are reset before and after each test to keep one test's hooks
    // out of the next.
    RX3_GetRendererSeams() = {};
  }
  void TearDown() override {
    // The renderer goes before the shader manager and the device it was built on.
    RX3_DestroyRenderer();
    RX3_GetRendererSeams() = {};
    GRD_ShaderManager::Destroy();
    grdtest::EndDeviceTest();
    fs::remove_all(m_Root);
  }
  // The device, the shader system and the renderer; the call log emptied.
  RX3_Renderer* Start(u32 width = 640, u32 height = 480) {
    grdtest::BeginDeviceTest();
    const GRD_DeviceSettings settings = {width, height, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    if (GRD_Create(settings) != 1) return nullptr;
    const std::string shaders = (m_Root / "Shaders").string(), cache = (m_Root / "Cache").string();
    GRD_ShaderManagerSettings manager = {};
    manager.shadersFolder = shaders.c_str();
    manager.cacheFolder = cache.c_str();
    GRD_ShaderManager* shaderManager = GRD_ShaderManager::Create(manager);
    if (!shaderManager) return nullptr;
    shaderManager->Start();
    RX3_Renderer* renderer = RX3_CreateRenderer();
    if (!renderer || RX3_CreateDisplaySurface(&m_Window, 0, 0) != 1) return nullptr;
    // Creation itself makes device calls; clearing the log here leaves a test to count just its
    // own.
    control::ClearCallLog();
    return renderer;
  }
  // Frame `index` (0-based) of a solid-colour video decoded through the stand-in.
  DecodedFrame Decode(u32 width, u32 height, bool alpha, u32 index) {
    // Each call writes the same file again, so a test can decode several sizes or frames in turn.
    const std::string path = (m_Root / "video.mkv").string();
    DecodedFrame out;
    if (!videotest::WriteSolidVideo(path, int(width), int(height), kColours, alpha)) return out;
    pvideo::HBINK bink = pvideo::BinkOpen(path.c_str(), pvideo::BINKALPHA);
    if (!bink) return out;
    // Advances past the earlier frames, so that BinkDoFrame decodes frame `index`.
    for (u32 i = 0; i < index; ++i) pvideo::BinkNextFrame(bink);
    if (pvideo::BinkDoFrame(bink) == 0) {
      const pvideo::BINKFRAMEBUFFERS& b = *bink->FrameBuffers;
      const pvideo::BINKFRAMEPLANESET& set = b.Frames[b.FrameNum];
      const pvideo::BINKPLANE* planes[4] = {&set.YPlane, &set.cRPlane, &set.cBPlane, &set.APlane};
      out.width = width;
      out.height = height;
      for (u32 p = 0; p < 4; ++p) {
        // A video without alpha can leave a plane without a buffer; its vector stays empty, which
        // FramePlanes turns into an empty record.
        if (!planes[p]->Buffer) continue;
        // Planes 1 and 2 are chroma and have their own buffer height; Y and alpha share the other
        // one.
        const u32 h = (p == 1 || p == 2) ? b.cRcBBufferHeight : b.YABufferHeight;
        const u8* bytes = static_cast<const u8*>(planes[p]->Buffer);
        // Whole rows are copied with their padding, pitch times height bytes, because the
        // decoder's buffers must not be used after BinkClose.
        out.planes[p].assign(bytes, bytes + size_t(planes[p]->BufferPitch) * h);
        out.pitches[p] = planes[p]->BufferPitch;
        out.sizes[p][0] = (p == 1 || p == 2) ? b.cRcBBufferWidth : b.YABufferWidth;
        out.sizes[p][1] = h;
      }
    }
    pvideo::BinkClose(bink);
    return out;
  }
  // The frame's planes for the frame renderer: luminance textures (format code 18).
  static void FramePlanes(const DecodedFrame& frame, RX3_VideoPlane out[4], u32 code = 18) {
    // The records point into the frame's vectors, so the frame has to outlive each draw that uses
    // them. An empty plane becomes an all-zero record, for which the renderer makes no texture.
    for (u32 p = 0; p < 4; ++p)
      out[p] = frame.planes[p].empty() ? RX3_VideoPlane{}
                                       : RX3_VideoPlane{frame.sizes[p][0], frame.sizes[p][1], code << 21,
                                                        frame.planes[p].data(), frame.pitches[p]};
  }
  static std::vector<control::LoggedCall> Calls(const char* name) {
    std::vector<control::LoggedCall> out;
    // Keeps the log's order, so back() is the latest call of that name.
    for (const control::LoggedCall& call : control::CallLog())
      if (call.name == name) out.push_back(call);
    return out;
  }
  // Every byte of the texture's rows, read through a lock, is the value (width bytes a row).
  static ::testing::AssertionResult TextureIs(GRD_Texture* texture, u32 width, u32 height, u8 value) {
    if (!texture) return ::testing::AssertionFailure() << "no texture";
    if (texture->GetWidth() != width || texture->GetHeight() != height)
      return ::testing::AssertionFailure() << "size " << texture->GetWidth() << "x" << texture->GetHeight();
    // The zeroed lock leaves access at 0, whereas the uploads set it to 1.
    GRD_TextureLock lock = {};
    if (!texture->Lock(&lock)) return ::testing::AssertionFailure() << "no lock";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // The test device's rows are expected to be padded to 16 bytes: a width of 33 gives a pitch of
    // 48, and 64 stays 64.
    if (lock.rowPitch != ((width + 15) & ~15u)) result = ::testing::AssertionFailure() << "pitch " << lock.rowPitch;
    // Both loops also test the result, so the first wrong byte ends the scan and is the one
    // reported.
    for (u32 row = 0; row < height && result; ++row)
      for (u32 x = 0; x < width && result; ++x)
        if (static_cast<const u8*>(lock.data)[row * lock.rowPitch + x] != value)
          result = ::testing::AssertionFailure() << "row " << row << " byte " << x;
    // Reached after a mismatch as well, so a failed comparison does not leave the texture locked.
    texture->Unlock(&lock);
    return result;
  }
  // Gives the object id in the form the call log records it, so it can be compared with
  // LastPixelProgram.
  static std::int64_t PixelProgram(const GRD_ShaderBinding& binding) {
    GRD_PixelShader* shader = binding.m_PixelShader;
    return shader ? control::ObjectId(shader->m_Object) : -1;
  }
  // Reads the log and not the device: a draw that finds its program already bound may log no call,
  // and the answer is then -1 or an older program.
  static std::int64_t LastPixelProgram() {
    const auto calls = Calls("SetPixelShader");
    return calls.empty() ? -1 : calls.back().args[0];
  }

  // Entry i is the colour of frame i. Every component differs between the three frames, so a plane
  // left over from another frame is noticed; entry 1 also has different chroma values, which shows
  // up swapped planes.
  const std::vector<SolidColour> kColours = {{16, 128, 128, 255}, {81, 90, 240, 128}, {235, 200, 60, 7}};
  fs::path m_Root;
  int m_Window = 0;
};

// ---- the full-screen frame ----

TEST_F(RX3VideoRenderers, LetterboxKeepsTheFrameAspectAndRestoresTheFullViewport) {
  // On 1024 x 768 the bars and the picture add up to the whole height, 96 + 576 + 96 = 768; at
  // 1280 x 720 the aspects agree and there are no bars.
  const struct {
    u32 width, height;
    std::array<std::int64_t, 4> letterbox;
  } cases[] = {{1024, 768, {0, 96, 1024, 576}}, {1280, 720, {0, 0, 1280, 720}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_NE(Start(c.width, c.height), nullptr);
    RX3_VideoRenderer video;
    // Null samples are enough here: the textures are made but not filled, and the letterbox
    // depends only on plane 0's size.
    const RX3_VideoPlane planes[4] = {{1280, 720, 18u << 21, nullptr, 0}, {640, 360, 18u << 21, nullptr, 0},
                                      {640, 360, 18u << 21, nullptr, 0}, {}};
    video.SetFramePlanes(planes);
    control::ClearCallLog();
    video.DrawFrame(false, false);
    const auto viewports = Calls("SetViewport");
    ASSERT_GE(viewports.size(), 2u);
    // DrawFrame sets the letterbox, draws and then sets the full viewport, so the letterbox is the
    // last but one call.
    EXPECT_EQ((std::array<std::int64_t, 4>{viewports[viewports.size() - 2].args[0], viewports[viewports.size() - 2].args[1],
                                           viewports[viewports.size() - 2].args[2], viewports[viewports.size() - 2].args[3]}),
              c.letterbox);
    // The device's current viewport, not the log, shows what later draws would inherit.
    const pd3d9::D3DVIEWPORT9 full = control::ViewportOf(GRD_GetD3DDevice());
    EXPECT_EQ(full.Y, 0u);
    EXPECT_EQ(full.Height, c.height);
    EXPECT_EQ(full.Width, c.width);
    // The next case needs a device of another size, so the renderer and shader manager are taken
    // down before Start runs again.
    RX3_DestroyRenderer();
    GRD_ShaderManager::Destroy();
  }
}

TEST_F(RX3VideoRenderers, FrameDrawsAloneOrInsideAFrameWithTheTechniqueOfItsPlanes) {
  ASSERT_NE(Start(), nullptr);
  GRD_Device* device = GRD_GetDevice();
  // One case for each technique. The last two differ only in the format code, so they show that
  // the code alone decides between three planes and a single picture.
  const struct {
    bool standalone, alpha;
    u32 code;  // plane 0 format code
    u32 technique, planes, blend;
  } cases[] = {{true, true, 18, RX3_VideoRenderer::kAlpha, 4, 1},
               {false, false, 18, RX3_VideoRenderer::kNoPixelAlpha, 3, 0},
               {false, false, 0, RX3_VideoRenderer::kCopy, 1, 0}};
  RX3_VideoRenderer video;
  // The default first word, 0x1010, is stated for state 0 on the next line; here it has gone
  // through the mask and the added bits.
  EXPECT_EQ(video.GetBlendState(1)->desc.words[0], (0x1010u & 0xFF8FF54Fu) + 0x540u);
  EXPECT_EQ(video.GetBlendState(0)->desc.words[0], 0x1010u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.technique);
    RX3_VideoPlane planes[4];
    // Chroma planes are half the size in both directions, 32 x 24 beside 64 x 48.
    for (u32 p = 0; p < 4; ++p) planes[p] = {p == 1 || p == 2 ? 32u : 64u, p == 1 || p == 2 ? 24u : 48u, c.code << 21, nullptr, 0};
    video.SetFramePlanes(planes);
    // Unbinds what the previous case left, so a stage the draw does not set holds null.
    for (u32 stage = 0; stage < 4; ++stage) device->SetTexture(stage, nullptr);
    control::ClearCallLog();
    video.DrawFrame(c.standalone, c.alpha);
    EXPECT_EQ(control::CallCount("BeginScene"), c.standalone ? 1u : 0u);
    EXPECT_EQ(control::CallCount("EndScene"), c.standalone ? 1u : 0u);
    const auto clears = Calls("Clear");
    ASSERT_EQ(clears.size(), c.standalone ? 1u : 0u);
    // Only a standalone frame clears; inside the renderer's frame a clear would wipe what was
    // drawn already.
    if (c.standalone) {
      EXPECT_EQ(clears[0].args[1], 7);  // target, depth and stencil
      EXPECT_EQ(clears[0].args[2], 0);
      EXPECT_EQ(clears[0].args[3], 0x3F800000);  // depth 1.0
    }
    EXPECT_EQ(control::CallCount("DrawPrimitive"), 1u);
    EXPECT_EQ(LastPixelProgram(), PixelProgram(video.GetTechnique(c.technique).binding));
    EXPECT_NE(LastPixelProgram(), 0);
    // All four textures exist in each case, so a stage must match its plane's texture exactly when
    // it lies below the technique's plane count. For the copy that is stage 0 alone.
    for (u32 stage = 0; stage < 4; ++stage)
      EXPECT_EQ(device->GetStageTexture(stage) == video.GetPlaneTexture(stage), stage < c.planes) << stage;
    // First and last used stage share one sampler object.
    EXPECT_EQ(device->GetStageSampler(0), device->GetStageSampler(c.planes - 1));
    EXPECT_EQ(control::PixelConstantOf(GRD_GetD3DDevice(), 0), (std::array<float, 4>{1, 1, 1, 1}));
  }
  // Drawing again with the same samplers sets no sampler state.
  control::ClearCallLog();
  video.DrawFrame(false, false);
  EXPECT_EQ(control::CallCount("SetSamplerState"), 0u);
}

TEST_F(RX3VideoRenderers, DecodedPlanesReachTheFrameTexturesAndTheAttachedFrameDrawsEachFrame) {
  ASSERT_NE(Start(), nullptr);
  RX3_VideoRenderer video;
  // Nothing has been handed over yet, so the renderer is not attached and must not draw.
  video.DrawIfAttached();
  EXPECT_EQ(control::CallCount("DrawPrimitive"), 0u);
  for (u32 index = 0; index < 3; ++index) {
    const DecodedFrame frame = Decode(64, 48, true, index);
    // Stops here if the video could not be written or decoded, since width is then still 0.
    ASSERT_EQ(frame.width, 64u);
    RX3_VideoPlane planes[4];
    FramePlanes(frame, planes);
    video.SetFramePlanes(planes);
    // A movie thread hands over records only; the drawing thread makes the textures.
    if (index == 0) {
      EXPECT_EQ(video.GetPlaneTexture(0), nullptr);
    }
    // Texture creation, upload and draw all happen in this call. From the second frame on, sizes
    // and format are unchanged, so the same textures should simply be filled again.
    video.DrawIfAttached();
    EXPECT_TRUE(TextureIs(video.GetPlaneTexture(0), 64, 48, kColours[index].y));
    EXPECT_TRUE(TextureIs(video.GetPlaneTexture(1), 32, 24, kColours[index].cr));
    EXPECT_TRUE(TextureIs(video.GetPlaneTexture(2), 32, 24, kColours[index].cb));
    EXPECT_TRUE(TextureIs(video.GetPlaneTexture(3), 64, 48, kColours[index].a));
  }
  // The log is not cleared between frames, so this is the total for the loop: one draw per frame.
  EXPECT_EQ(control::CallCount("DrawPrimitive"), 3u);
  video.Detach();
  EXPECT_EQ(video.GetPlaneTexture(0), nullptr);
  // After Detach the records are still stored but the frame is no longer attached, so the count
  // must stay at 3.
  video.DrawIfAttached();
  EXPECT_EQ(control::CallCount("DrawPrimitive"), 3u);
}

TEST_F(RX3VideoRenderers, PlanesSetOnOneThreadAndFramesDrawnOnAnotherTakeTurns) {
  ASSERT_NE(Start(), nullptr);
  RX3_VideoRenderer video;
  // Both plane sets point into this one frame, which therefore lives until the setter thread has
  // been joined.
  const DecodedFrame small = Decode(64, 48, false, 0);
  RX3_VideoPlane a[4], b[4];
  FramePlanes(small, a);
  FramePlanes(small, b);
  // Only the width is halved. The pitch stays, so the narrower planes read the left part of the
  // same rows and remain inside the samples.
  for (RX3_VideoPlane& plane : b) plane.width /= 2;  // a draw after each set re-creates the textures
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    // The two sets alternate, so a draw may find textures of the other width and has to replace
    // them while the setter waits for the mutex.
    for (int i = 0; i < 200; ++i) video.SetFramePlanes(i % 2 ? a : b);
    stop = true;
  });
  u32 draws = 0;
  // The body runs before the test, so there is at least one draw even if the setter finishes
  // first.
  do {
    video.DrawIfAttached();
    ++draws;
  } while (!stop);
  // Joined before the last checks, so IsAttached is read with no other thread writing it.
  setter.join();
  EXPECT_GT(draws, 0u);
  EXPECT_TRUE(video.IsAttached());
}

// ---- the player renderer ----

TEST_F(RX3VideoRenderers, PlayerFormatsMakeTheLayoutsPlanesOrNone) {
  ASSERT_NE(Start(), nullptr);
  RX3_PlayerVideoRenderer* player = RX3_PlayerVideoRenderer::Create();
  ASSERT_NE(player, nullptr);
  // For each kind, the expected layout number and the exact planes with code and size. Kind 7 uses
  // plane 4 for its two-byte interleaved chroma and leaves planes 1 to 3 empty.
  const struct {
    u32 kind, layout;
    std::vector<std::array<u32, 4>> planes;  // plane, format code, width, height
  } cases[] = {
      {5, 2, {{0, 18, 64, 48}, {1, 18, 32, 24}, {2, 18, 32, 24}}},
      {6, 3, {{0, 18, 64, 48}, {1, 18, 32, 24}, {2, 18, 32, 24}, {3, 18, 64, 48}}},
      {7, 4, {{0, 18, 64, 48}, {4, 19, 32, 24}}},
      {2, 1, {{0, 0, 64, 48}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(player->SetFormat(0, 64, 48, c.kind, true));
    EXPECT_EQ(player->GetLayout(), c.layout);
    for (u32 b = 0; b < 2; ++b) {
      u32 count = 0;
      // Adds 1 for each plane present, so a plane too many fails as surely as a missing one.
      for (u32 p = 0; p < 5; ++p) count += player->GetPlane(b, p) != nullptr;
      EXPECT_EQ(count, c.planes.size());
      for (const auto& p : c.planes) {
        RX3_Texture* texture = player->GetPlane(b, p[0]);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetFormat(), p[1]);
        EXPECT_EQ(texture->GetWidth(), p[2]);
        EXPECT_EQ(texture->GetHeight(), p[3]);
        // 0x16 is 22, the value of kPlaneTextureFlags; the mask allows further flags beside those
        // bits.
        EXPECT_EQ(texture->GetDeviceTexture()->m_Desc.flags & 0x16u, 0x16u);
      }
    }
    // Repeating the same kind and size must keep the textures, so the creation count may not move.
    const size_t made = control::CallCount("CreateTexture");
    EXPECT_TRUE(player->SetFormat(0, 64, 48, c.kind, true));
    EXPECT_EQ(control::CallCount("CreateTexture"), made);
  }
  // Kinds that are not drawn leave no textures.
  for (u32 kind : {0u, 1u, 3u, 4u, 8u}) {
    // The loop above left textures of kind 2, so the first refusal also has to drop an earlier
    // format's planes.
    EXPECT_FALSE(player->SetFormat(0, 64, 48, kind, true)) << kind;
    EXPECT_EQ(player->GetPlane(0, 0), nullptr);
    EXPECT_FALSE(player->IsReady());
  }
  // A texture the device refuses: what was made goes too.
  control::ScriptFailure("CreateTexture", pd3d9::D3DERR_OUTOFVIDEOMEMORY, 1, 4);
  EXPECT_FALSE(player->SetFormat(0, 64, 48, 6, true));
  for (u32 b = 0; b < 2; ++b)
    for (u32 p = 0; p < 5; ++p) EXPECT_EQ(player->GetPlane(b, p), nullptr);
  // Without allocation the player makes the planes: locked, pitch and memory answered.
  ASSERT_TRUE(player->SetFormat(0, 33, 17, 5, false));
  // SetFormat succeeded but, without allocation, leaves the planes to be made one at a time.
  EXPECT_EQ(player->GetPlane(0, 0), nullptr);
  u8* texels = nullptr;
  u32 pitch = 0;
  // Odd sizes are used on purpose: 33 bytes a row may be padded, so the pitch is checked as a
  // minimum.
  ASSERT_TRUE(player->CreatePlaneTexture(&texels, &pitch, 1, 2, 33, 17));
  EXPECT_NE(texels, nullptr);
  EXPECT_GE(pitch, 33u);
  // The table entry must hold the same address as the one answered, because uploads go through the
  // table.
  EXPECT_EQ(player->GetPlaneEntry(1, 2).texels, texels);
  // Buffers are numbered 0 and 1, so buffer 2 is refused.
  EXPECT_FALSE(player->CreatePlaneTexture(&texels, &pitch, 2, 0, 8, 8));
  delete player;
}

TEST_F(RX3VideoRenderers, PlayerTechniquesLoadOnceWhileAnyPlayerLivesAndAMissingOneRefusesCreation) {
  ASSERT_NE(Start(), nullptr);
  // The load counter runs on for the life of the program, so the test compares it with its value
  // here.
  const u32 loads = RX3_PlayerVideoRenderer::GetTechniqueLoadCount();
  RX3_PlayerVideoRenderer* first = RX3_PlayerVideoRenderer::Create();
  RX3_PlayerVideoRenderer* second = RX3_PlayerVideoRenderer::Create();
  ASSERT_TRUE(first && second);
  // The second player only adds a reference; the load happened once, for the first.
  EXPECT_EQ(RX3_PlayerVideoRenderer::GetTechniqueLoadCount(), loads + 1);
  EXPECT_EQ(RX3_PlayerVideoRenderer::GetTechniqueReferences(), 2u);
  for (u32 i = 0; i < 6; ++i)
    EXPECT_EQ(RX3_PlayerVideoRenderer::GetTechniqueId(i),
              u8(GRD_TechniqueID(GRD_EffectID("core/VideoPlayer.fx"), kPlayerNames[i].c_str())));
  delete first;
  delete second;
  EXPECT_EQ(RX3_PlayerVideoRenderer::GetTechniqueReferences(), 0u);
  RX3_PlayerVideoRenderer* third = RX3_PlayerVideoRenderer::Create();
  ASSERT_NE(third, nullptr);
  // The last reference was given up above, so a new player has to load the techniques a second
  // time.
  EXPECT_EQ(RX3_PlayerVideoRenderer::GetTechniqueLoadCount(), loads + 2);
  delete third;

  // An effect without the last technique.
  RX3_DestroyRenderer();
  GRD_ShaderManager::Destroy();
  // Start creates the device too, so the old one must be shut down before it can be called again.
  GRD_Shutdown();
  std::vector<std::string> names = kPlayerNames;
  // Removes the last name, the flip variant of the L8UV8 technique, so five of six load and the
  // sixth is missing.
  names.pop_back();
  grdcachetest::WriteText(m_Root / "Shaders" / "core" / "VideoPlayer.fx", VideoTechniques(names));
  fs::remove_all(m_Root / "Cache");  // the cache would remember the technique
  fs::create_directories(m_Root / "Cache");
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(RX3_PlayerVideoRenderer::Create(), nullptr);
  // A refused creation must give back the reference it took on the way.
  EXPECT_EQ(RX3_PlayerVideoRenderer::GetTechniqueReferences(), 0u);
}

TEST_F(RX3VideoRenderers, DecodedFramesUploadIntoThePlayersPlanes) {
  ASSERT_NE(Start(), nullptr);
  // One case with alpha and one large case without it, so plane 3 is filled in the first only.
  const struct {
    u32 width, height, kind;
    bool alpha;
  } cases[] = {{64, 48, 6, true}, {1280, 720, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    RX3_PlayerVideoRenderer* player = RX3_PlayerVideoRenderer::Create();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->SetFormat(0, c.width, c.height, c.kind, true));
    // Frame 1 is used because its two chroma values differ, so exchanged planes would be caught.
    const DecodedFrame frame = Decode(c.width, c.height, c.alpha, 1);
    ASSERT_EQ(frame.width, c.width);
    // The player's plane order: Y, then the two chroma planes, then alpha.
    RX3_PlayerVideoRenderer::SourcePlane sources[5] = {};
    // Planes the decoder did not give, and the fifth one, stay zeroed.
    for (u32 p = 0; p < 4; ++p)
      if (!frame.planes[p].empty()) sources[p] = {frame.sizes[p][0], frame.sizes[p][1], frame.pitches[p], frame.planes[p].data()};
    player->UploadPlanes(sources);
    const u32 cw = c.width / 2, ch = c.height / 2;
    // Uploads go into the buffer not shown. No SetReadyBuffer call has been made, so the shown one
    // is 0 and the data lands in buffer 1.
    EXPECT_TRUE(TextureIs(player->GetPlane(1, 0)->GetDeviceTexture(), c.width, c.height, kColours[1].y));
    EXPECT_TRUE(TextureIs(player->GetPlane(1, 1)->GetDeviceTexture(), cw, ch, kColours[1].cr));
    EXPECT_TRUE(TextureIs(player->GetPlane(1, 2)->GetDeviceTexture(), cw, ch, kColours[1].cb));
    if (c.alpha) {
      EXPECT_TRUE(TextureIs(player->GetPlane(1, 3)->GetDeviceTexture(), c.width, c.height, kColours[1].a));
    }
    delete player;
  }
  // A source larger than the texture fills the texture only.
  RX3_PlayerVideoRenderer* player = RX3_PlayerVideoRenderer::Create();
  ASSERT_TRUE(player->SetFormat(0, 64, 48, 5, true));
  // 300 x 200 samples of one value, larger than the 64 x 48 and 32 x 24 textures; a copy sized by
  // the source would run past their rows.
  std::vector<u8> big(300 * 200, 99);
  RX3_PlayerVideoRenderer::SourcePlane sources[5] = {{300, 200, 300, big.data()}, {300, 200, 300, big.data()}};
  player->UploadPlanes(sources);
  EXPECT_TRUE(TextureIs(player->GetPlane(1, 0)->GetDeviceTexture(), 64, 48, 99));
  EXPECT_TRUE(TextureIs(player->GetPlane(1, 1)->GetDeviceTexture(), 32, 24, 99));
  delete player;
}

TEST_F(RX3VideoRenderers, PlayerDrawsTheShownBufferToTheScreenOrIntoATexture) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = GRD_GetDevice();
  RX3_PlayerVideoRenderer* player = RX3_PlayerVideoRenderer::Create();
  ASSERT_NE(player, nullptr);
  RX3_Texture target;
  // The target is 128 x 64, unlike the 64 x 48 frame, so the source and target sizes cannot be
  // confused.
  GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexSampled, 128, 64, GRD_TexFormatWord(1, 1, 1, 0), 0};
  target.SetDeviceTexture(GRD_CreateTexture(&desc));
  const struct {
    u32 kind;
    u32 technique, flipTechnique;
    // Stage and plane numbers differ for chroma: stage 1 takes plane 2 and stage 2 takes plane 1.
    // Kind 7 takes plane 4 at stage 1.
    std::vector<std::pair<u32, u32>> stages;  // stage, plane
  } cases[] = {
      {5, RX3_PlayerVideoRenderer::kYCrCb, RX3_PlayerVideoRenderer::kYCrCbFlip, {{0, 0}, {1, 2}, {2, 1}}},
      {6, RX3_PlayerVideoRenderer::kYCrCbA, RX3_PlayerVideoRenderer::kYCrCbAFlip, {{0, 0}, {1, 2}, {2, 1}, {3, 3}}},
      {7, RX3_PlayerVideoRenderer::kL8UV8, RX3_PlayerVideoRenderer::kL8UV8Flip, {{0, 0}, {1, 4}}},
  };
  // The first rectangle lies inside the 64 x 48 frame and the second covers all of it; the
  // constants checked below derive from both.
  const s32 rect0[4] = {16, 12, 32, 24}, rect1[4] = {0, 0, 64, 48};
  player->SetRect0(rect0);
  player->SetRect1(rect1);
  player->SetColourMultiplier(0.5f, 0.25f, 1.0f, 1.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(player->SetFormat(0, 64, 48, c.kind, true));
    control::ClearCallLog();
    // The draw count runs on across the three kinds, so each case measures from its own start.
    const u32 drawsBefore = player->GetTextureDrawCount();
    player->DrawToTexture(&target);  // no frame yet
    EXPECT_EQ(control::CallCount("DrawPrimitive"), 0u);
    // Marks buffer 1 as shown and as a new frame; the first draw into a texture uses that mark up.
    player->SetReadyBuffer(1);
    player->DrawToTexture(&target);
    player->DrawToTexture(&target);  // no new frame: once
    EXPECT_EQ(control::CallCount("DrawPrimitive"), 1u);
    EXPECT_EQ(player->GetTextureDrawCount(), drawsBefore + 1);
    EXPECT_EQ(player->GetLastTextureDrawn(), &target);
    EXPECT_FALSE(player->HasNewFrame());
    EXPECT_EQ(device->GetBoundTarget(0), target.GetDeviceTexture());
    GRD_ShaderBinding plain;
    // The key is built from the shared effect and technique ids, with the remaining parts 0, to
    // look up the program the draw should have bound.
    plain.SetKey(RX3_PlayerVideoRenderer::GetTechniqueEffect(), RX3_PlayerVideoRenderer::GetTechniqueId(c.technique), 0, 0, 0, 0);
    EXPECT_EQ(LastPixelProgram(), PixelProgram(plain));
    plain.Forget();
    for (const auto& [stage, plane] : c.stages)
      EXPECT_EQ(device->GetStageTexture(stage), player->GetPlane(1, plane)->GetDeviceTexture()) << stage;
    pd3d9::IDirect3DDevice9* d3d = GRD_GetD3DDevice();
    EXPECT_EQ(control::VertexConstantOf(d3d, 0)[0], 1.0f);  // 64 / (2 x 32)
    // Rectangle 0 as fractions of the frame: 16 / 64, 12 / 48, 32 / 64 and 24 / 48. Rectangle 1
    // spans the whole frame and gives 0, 0, 1, 1 in the next constant.
    EXPECT_EQ(control::VertexConstantOf(d3d, 1), (std::array<float, 4>{0.25f, 0.25f, 0.5f, 0.5f}));
    EXPECT_EQ(control::VertexConstantOf(d3d, 2), (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(control::PixelConstantOf(d3d, 3), (std::array<float, 4>{0.5f, 0.25f, 1, 1}));

    // The screen: the flip technique, into the view's rectangle of the main colour target
    // or of the output its flags choose.
    for (u8 flags : {u8(0), u8(0x40)}) {
      RenderViewRecord view{};
      view.flags = flags;
      view.viewport.left = 8;
      view.viewport.top = 4;
      view.viewport.width = 8;
      view.viewport.height = 8;
      control::ClearCallLog();
      player->DrawToScreen(view);
      EXPECT_EQ(control::CallCount("DrawPrimitive"), 1u);
      // Flags of 0x40 choose the secondary output, and 0 chooses the renderer's own back buffer.
      EXPECT_EQ(device->GetBoundTarget(0), flags ? device->GetSecondaryOutputTarget(0)
                                                 : renderer->GetBackBufferColor()->GetDeviceTexture());
      const auto viewports = Calls("SetViewport");
      ASSERT_FALSE(viewports.empty());
      // The last viewport set must start at the view's left and top, 8 and 4.
      EXPECT_EQ(viewports.back().args[0], 8);
      EXPECT_EQ(viewports.back().args[1], 4);
      GRD_ShaderBinding flip;
      flip.SetKey(RX3_PlayerVideoRenderer::GetTechniqueEffect(), RX3_PlayerVideoRenderer::GetTechniqueId(c.flipTechnique), 0, 0, 0, 0);
      if (!flags) {  // the second view finds the program bound already
        EXPECT_EQ(LastPixelProgram(), PixelProgram(flip));
      }
      flip.Forget();
    }
  }
  // Present has no texture to draw into: nothing drawn, true.
  player->SetReadyBuffer(0);
  control::ClearCallLog();
  EXPECT_TRUE(player->Present());
  EXPECT_EQ(control::CallCount("DrawPrimitive"), 0u);
  ASSERT_TRUE(player->SetFormat(0, 64, 48, 5, true));
  player->ReleaseTextures();
  // Releasing returns the renderer to kind 1 with no frame, the same kind it has when newly made.
  EXPECT_EQ(player->GetKind(), 1u);
  EXPECT_FALSE(player->HasFrame());
  delete player;
}

// A draw into a texture or to the screen gives back what was below it: with a context below
// (at depth 1, where applying skips a context still marked applied) that context's target and
// matrices; with none the renderer's view and projection as they were. Otherwise the draw's
// orthographic matrices and 64 x 48 target would stay for the views drawn after the video.
TEST_F(RX3VideoRenderers, AVideoDrawGivesTheContextBelowItsTargetAndMatricesBack) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = GRD_GetDevice();
  RX3_PlayerVideoRenderer* player = RX3_PlayerVideoRenderer::Create();
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(player->SetFormat(0, 64, 48, 5, true));
  RX3_Texture target, below;
  GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexSampled, 64, 48, GRD_TexFormatWord(1, 1, 1, 0), 0};
  target.SetDeviceTexture(GRD_CreateTexture(&desc));
  // The description is used again with half the width, so the two targets also differ in size.
  desc.width = 32;
  below.SetDeviceTexture(GRD_CreateTexture(&desc));
  // Each matrix is the identity with one element changed, a different one in each, so neither can
  // pass for the other or for an untouched identity.
  mth::Matrix44 viewMatrix, projection;
  viewMatrix.SetIdentity();
  viewMatrix.m[3][2] = -7.0f;
  projection.SetIdentity();
  projection.m[0][0] = 1.5f;
  RenderViewRecord view{};
  view.viewport.width = 8;
  view.viewport.height = 8;
  // Four passes in all: with and without a context below, each drawn to a texture and to the
  // screen.
  for (const bool withContext : {true, false}) {
    for (const bool screen : {false, true}) {
      SCOPED_TRACE(std::string(withContext ? "a context below" : "no context below") + (screen ? ", screen" : ", texture"));
      while (renderer->GetContextDepth()) renderer->PopContext();
      if (withContext) {
        RX3_RenderContext* context = renderer->PushContext();
        context->SetColorTarget(0, &below, 0, 0);
        context->SetViewProjection(viewMatrix, projection);
      } else {
        // Without a context the matrices are set on the renderer directly, and the draw must
        // restore these values itself.
        renderer->UpdateViewMatrices(viewMatrix, projection);
      }
      // Applied before the draw, so the context below is already marked as applied when the video
      // draw ends.
      renderer->ApplyContext();
      // Needed on each pass, because a draw into a texture happens only for a new frame.
      player->SetReadyBuffer(1);
      control::ClearCallLog();
      if (screen) {
        player->DrawToScreen(view);
      } else {
        player->DrawToTexture(&target);
      }
      EXPECT_EQ(control::CallCount("DrawPrimitive"), 1u);
      // The draw may push contexts of its own but must leave as many as it found.
      EXPECT_EQ(renderer->GetContextDepth(), withContext ? 1u : 0u);
      if (withContext) {
        EXPECT_EQ(device->GetBoundTarget(0), below.GetDeviceTexture());
      }
      // Compared byte for byte, so the matrices have to come back as exact copies and not as
      // recomputed values.
      EXPECT_EQ(0, std::memcmp(renderer->GetViewMatrix().m, viewMatrix.m, sizeof(viewMatrix.m)));
      EXPECT_EQ(0, std::memcmp(renderer->GetProjectionMatrix().m, projection.m, sizeof(projection.m)));
    }
  }
  while (renderer->GetContextDepth()) renderer->PopContext();
  delete player;
}

// ---- the frame pipeline's hooks ----

TEST_F(RX3VideoRenderers, HooksAskTheVideoInstanceOfTheViewsOutput) {
  RX3_Renderer* renderer = Start();
  ASSERT_NE(renderer, nullptr);
  // Static, so the capture-free lambdas below can reach them; being static they also keep their
  // contents, hence the clearing.
  static std::vector<u32> s_Asked, s_Drawn;
  s_Asked.clear();
  s_Drawn.clear();
  RX3_RendererSeams& seams = RX3_GetRendererSeams();
  seams.isVideoFullScreen = [](u32 n) {
    s_Asked.push_back(n);
    // Only instance 1 claims to play full screen, so the answers depend on which instance was
    // asked.
    return n == 1;
  };
  seams.drawVideo = [](u32 n, const void*) { s_Drawn.push_back(n); };
  // 63 and 64 sit on either side of the boundary between the two instances.
  for (u8 flags : {u8(0), u8(63), u8(64), u8(0x80)}) {
    RenderViewRecord view{};
    view.flags = flags;
    EXPECT_EQ(RX3_IsFullScreenVideoPlaying(view), flags >= 64) << int(flags);
  }
  EXPECT_EQ(s_Asked, (std::vector<u32>{0, 0, 1, 1}));
  // The renderer's frame lets the video draw the views that show it.
  s_Asked.clear();
  RenderViewRecord view{};
  // The view is passed once with flags 0 and once with 0x40, giving one view for each video
  // instance.
  renderer->AddView(view);
  view.flags = 0x40;
  renderer->AddView(view);
  renderer->RunFrame(0, 0);
  // Both views are asked about in the order they were added, but only the second one's instance
  // plays, so drawVideo runs once, for instance 1.
  EXPECT_EQ(s_Asked, (std::vector<u32>{0, 1}));
  EXPECT_EQ(s_Drawn, (std::vector<u32>{1}));
}

}  // namespace
