/*
 * Checks the renderer's built-in resources and its state calls against a recording Direct3D 9
 * device. A fixture opens the device and an effect database, and each fixture test calls Start to
 * bring up the renderer before it looks at tables, state objects or the call log. Results are read
 * in three ways: from the renderer's getters, from the device's cached bindings, and from the
 * logged calls with their arguments. Tests that count calls clear the log just before the step
 * they measure. The expected tables are written out by preset number, so reordering the renderer's
 * presets breaks them. Only the shader key test runs without a device.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_debugtext.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// The renderer on the recording stand-in, with or without core/utils.fx in the database.
class RX3Builtins : public ::testing::Test {
 protected:
  // The renderer's seams are reset before the device is created, so nothing installed by an
  // earlier test carries over. A failed GRD_Create stops the test here, before a renderer is asked
  // for.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    RX3_GetRendererSeams() = {};
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(GRD_Create(settings), 1);
  }
  // The order matters: the renderer goes first because its resources live on the device. The
  // database is detached before it is freed, so the global pointer does not outlast the entries it
  // points to.
  void TearDown() override {
    RX3_DestroyRenderer();
    GRD_Shutdown();
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    control::ResetControls();
    GRD_SetPlatformHooks(nullptr);
  }
  // Returns null if either the renderer or its display surface cannot be made, which is why the
  // tests assert on the result before using it. With withUtils false the database is still
  // installed, but empty, so lookups run and miss.
  RX3_Renderer* Start(bool withUtils) {
    if (withUtils) {
      GRD_EffectEntry* utils = GRD_AppendEffect(&m_Effects, "core/utils.fx");
      // The order of the names gives the technique indices: tech_QuadStencil is appended fourth
      // and so has index 3, the value CoreTechniquesAndDefinesAreLookedUp expects.
      for (const char* name : {"tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil"})
        GRD_AppendTechnique(utils, name, "VS", "PS");
      for (const char* name : {"USE_MRT1", "TEST_ENVLIGHT_INTENSITY", "EXCLUDE_LIGHTMAPPED_OBJECTS"})
        GRD_AppendEffectDefine(utils, name, 0);
    }
    // Installed before the renderer is created, so that the effect lookups made from here on can
    // find the entries.
    GRD_SetEffectDatabase(&m_Effects);
    RX3_Renderer* renderer = RX3_CreateRenderer();
    if (!renderer || RX3_CreateDisplaySurface(&m_Window, 0, 0) != 1) return nullptr;
    // Drops the calls made by the start-up itself, so a test's log begins with its own work.
    control::ClearCallLog();
    return renderer;
  }
  int m_Window = 0;
  GRD_EffectDatabase m_Effects = {};
};

TEST_F(RX3Builtins, TexturesHoldTheirColoursInDeviceOrder) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  // One row per built-in slot, four pixels per row in reading order: the first two are the top row
  // of the 2x2 texture, the last two the bottom row.
  const u32 expected[6][4] = {
      {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
      {0x008080ffu, 0x008080ffu, 0x008080ffu, 0x008080ffu},  // 0x00ff8080 with red and blue exchanged
      {0, 0, 0, 0},
      {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u},
      {0xffff00ffu, 0xffffff00u, 0xffffff00u, 0xffff00ffu},  // magenta on the diagonal, yellow off it
      {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
  };
  for (u32 slot = 0; slot < 6; ++slot) {
    RX3_Texture* texture = renderer->GetBuiltinTexture(slot);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->GetFlags() & RX3_kTexNoLoaderRelease);
    u32 pixels[4] = {};
    // The row length is 8 bytes, two pixels of 4 bytes each, so the two rows fill the 16 bytes of
    // the array exactly. A larger built-in texture would need a larger buffer here.
    ASSERT_TRUE(renderer->ReadTexture(texture, reinterpret_cast<u8*>(pixels), 8, 2, 2, 0, 0, false)) << slot;
    for (u32 p = 0; p < 4; ++p) EXPECT_EQ(pixels[p], expected[slot][p]) << "slot " << slot << " pixel " << p;
  }
}

TEST_F(RX3Builtins, GeometryDeclarationsAndSamplerPresetsFollowTheirTables) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  // Quad 999 of the sprite extrusion indices.
  void* data = nullptr;
  ASSERT_TRUE(RX3_IndexChunk::Lock(renderer->GetSpriteIndices(), &data));
  // Each quad takes 6 indices and 4 vertices, so quad 999 starts at index 5994 and its first
  // vertex is 999 * 4 = 3996. Its two triangles are corners 0, 1, 2 and 0, 2, 3, which gives 3996,
  // 3997, 3998 and 3996, 3998, 3999.
  const u16* quad = static_cast<const u16*>(data) + 999 * 6;
  EXPECT_EQ(std::vector<u16>(quad, quad + 6), (std::vector<u16>{3996, 3997, 3998, 3996, 3998, 3999}));
  RX3_IndexChunk::Unlock(renderer->GetSpriteIndices());
  EXPECT_EQ(renderer->GetGlobalChunk(1)->flags & 1, 1);
  EXPECT_EQ(renderer->GetGlobalChunk(3)->size, 16000u);

  const u32 strides[5] = {24, 16, 12, 20, 24};
  for (u32 i = 0; i < 5; ++i) {
    ASSERT_NE(renderer->GetVertexDeclaration(i), nullptr);
    EXPECT_EQ(renderer->GetVertexDeclaration(i)->Stride(), strides[i]) << i;
    EXPECT_NE(renderer->GetVertexDeclaration(i)->Declaration(), nullptr) << i;
  }

  // Columns are the filter, the address mode shared by U, V and W, and the descriptor's unused
  // word. That last word is compared too: preset 13 differs from preset 1 in nothing else (3
  // instead of 6).
  const u8 table[14][3] = {{1, 0, 6}, {4, 0, 6}, {6, 0, 6}, {2, 0, 6}, {1, 1, 6}, {4, 1, 6}, {6, 1, 6},
                           {1, 4, 6}, {4, 4, 6}, {2, 4, 6}, {1, 2, 6}, {4, 2, 6}, {2, 2, 6}, {4, 0, 3}};
  GRD_SamplerState* presets[14];
  u32 uses[14];
  for (u32 i = 0; i < 14; ++i) {
    presets[i] = renderer->GetSamplerPreset(i);
    ASSERT_NE(presets[i], nullptr);
    const GRD_SamplerDesc& d = presets[i]->desc;
    EXPECT_EQ(d.filter, table[i][0]) << i;
    EXPECT_TRUE(d.addressU == table[i][1] && d.addressV == table[i][1] && d.addressW == table[i][1]) << i;
    EXPECT_EQ(d.unused, table[i][2]) << i;
    presets[i]->AddRef();  // kept alive to see the teardown drop its use
    // Counted after the test's own AddRef, so the number includes a use that the teardown must
    // leave alone.
    uses[i] = presets[i]->GetUseCount();
  }
  renderer->ReleaseDeviceResources();
  for (u32 i = 0; i < 14; ++i) {
    EXPECT_EQ(renderer->GetSamplerPreset(i), nullptr);
    // Only a drop is required, not a drop of exactly one, because an object may have several
    // holders that let go during the same release. The test's own use keeps the object readable
    // until the Release below.
    EXPECT_LT(presets[i]->GetUseCount(), uses[i]) << i;
    presets[i]->Release();
  }
}

TEST_F(RX3Builtins, EveryBlendPresetHasItsDescription) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  using namespace pd3d9;
  // Short names keep each table row on part of a line. The values are the Direct3D 9 ones, since
  // the state objects are compared in device terms.
  constexpr u32 Z = D3DBLEND_ZERO, O = D3DBLEND_ONE, SC = D3DBLEND_SRCCOLOR, ISC = D3DBLEND_INVSRCCOLOR,
                SA = D3DBLEND_SRCALPHA, ISA = D3DBLEND_INVSRCALPHA, DC = D3DBLEND_DESTCOLOR,
                IDC = D3DBLEND_INVDESTCOLOR, DA = D3DBLEND_DESTALPHA, IDA = D3DBLEND_INVDESTALPHA,
                BF = D3DBLEND_BLENDFACTOR, IBF = D3DBLEND_INVBLENDFACTOR;
  constexpr u32 ADD = D3DBLENDOP_ADD, RSUB = D3DBLENDOP_REVSUBTRACT, MIN = D3DBLENDOP_MIN;
  // Four write bits per render target, repeated for four targets: 7 is red, green and blue, 8 is
  // alpha. RGB therefore leaves the alpha of each target untouched.
  constexpr u32 ALL = 0xFFFF, RGB = 0x7777, ALPHA = 0x8888;
  // The alpha fields count only when separate is true; the zeros in the other rows are fillers
  // that the loop below does not compare.
  struct Row {
    bool on;
    u32 source, destination, op;
    bool separate;
    u32 alphaSource, alphaDestination, alphaOp;
    u32 fog, writes;
  };
  // The row number is the preset number. Rows with blending off still carry ONE, ZERO and ADD, and
  // these are compared as well. Rows 21 and 27, 22 and 33, and 30 and 31 are deliberate repeats in
  // the table, on which the sharing test further down relies.
  const Row rows[43] = {
      {false, O, Z, ADD, false, 0, 0, 0, 0, ALL},  {true, SA, ISA, ADD, false, 0, 0, 0, 0, ALL},
      {true, O, ISA, ADD, false, 0, 0, 0, 0, ALL}, {true, DA, IDA, ADD, false, 0, 0, 0, 0, ALL},
      {true, DA, O, ADD, false, 0, 0, 0, 0, ALL},  {true, O, O, ADD, false, 0, 0, 0, 1, ALL},
      {true, Z, ISC, ADD, false, 0, 0, 0, 1, ALL}, {true, ISA, SA, ADD, false, 0, 0, 0, 0, ALL},
      {true, O, SA, ADD, false, 0, 0, 0, 0, ALL},  {true, IDA, DA, ADD, false, 0, 0, 0, 0, ALL},
      {true, IDA, O, ADD, false, 0, 0, 0, 0, ALL}, {true, Z, SC, ADD, false, 0, 0, 0, 2, ALL},
      {true, Z, SA, ADD, false, 0, 0, 0, 0, ALL},  {true, Z, ISA, ADD, false, 0, 0, 0, 0, ALL},
      {true, SA, O, ADD, false, 0, 0, 0, 1, ALL},  {true, DC, SC, ADD, false, 0, 0, 0, 3, ALL},
      {true, IDC, O, ADD, false, 0, 0, 0, 1, ALL}, {true, O, ISC, ADD, false, 0, 0, 0, 1, ALL},
      {true, SA, ISA, ADD, true, Z, Z, ADD, 0, ALL},  // 18
      {true, BF, O, ADD, false, 0, 0, 0, 0, ALL},     // 19
      {false, O, Z, ADD, false, 0, 0, 0, 0, 0},       // 20
      {false, O, Z, ADD, false, 0, 0, 0, 0, RGB},     // 21
      {false, O, Z, ADD, false, 0, 0, 0, 0, ALPHA},   // 22
      {true, SA, O, RSUB, false, 0, 0, 0, 1, ALL},    // 23
      {true, BF, IBF, ADD, false, 0, 0, 0, 0, ALL},   // 24
      {true, Z, SC, ADD, false, 0, 0, 0, 2, RGB},     // 25
      {true, O, O, ADD, false, 0, 0, 0, 1, RGB},      // 26
      {false, O, Z, ADD, false, 0, 0, 0, 0, RGB},     // 27
      {true, SA, O, ADD, false, 0, 0, 0, 1, RGB},     // 28
      {true, SA, ISA, ADD, false, 0, 0, 0, 0, RGB},   // 29
      {true, O, Z, ADD, false, 0, 0, 0, 0, RGB},      // 30
      {true, O, Z, ADD, false, 0, 0, 0, 0, RGB},      // 31
      {true, O, Z, ADD, true, Z, ISA, ADD, 1, ALPHA},  // 32
      {false, O, Z, ADD, false, 0, 0, 0, 0, ALPHA},   // 33
      {true, SA, ISA, ADD, true, O, O, ADD, 0, ALL},  // 34
      {true, Z, ISC, ADD, true, O, O, ADD, 1, ALL},   // 35
      {true, O, ISA, ADD, false, 0, 0, 0, 0, RGB},    // 36
      {true, SA, ISA, ADD, true, Z, ISA, ADD, 0, ALL},  // 37
      {true, O, ISA, ADD, true, Z, ISA, ADD, 0, ALL},   // 38
      {true, SA, O, ADD, true, Z, ISA, ADD, 1, ALL},    // 39
      {true, O, O, ADD, true, Z, ISA, ADD, 1, ALL},     // 40
      {true, O, O, MIN, true, O, O, MIN, 1, ALL},       // 41
      {true, ISA, SA, ADD, false, 0, 0, 0, 0, RGB},     // 42
  };
  for (u32 i = 0; i < 43; ++i) {
    const Row& r = rows[i];
    const auto* state = static_cast<const GRD_BlendState*>(renderer->GetStatePreset(i));
    ASSERT_NE(state, nullptr) << i;
    // Blend presets fill entries 0 to 42 of the common state table, so both getters must give the
    // same object and not just an equal one.
    EXPECT_EQ(state, renderer->GetBlendState(i)) << i;
    EXPECT_EQ(state->desc.IsEnabled(), r.on) << i;
    EXPECT_EQ(state->sourceBlend, r.source) << i;
    EXPECT_EQ(state->destinationBlend, r.destination) << i;
    EXPECT_EQ(state->blendOp, r.op) << i;
    EXPECT_EQ((state->desc.words[0] & GRD_BlendDesc::kSeparateAlpha) != 0, r.separate) << i;
    if (r.separate) {
      EXPECT_EQ(state->sourceBlendAlpha, r.alphaSource) << i;
      EXPECT_EQ(state->destinationBlendAlpha, r.alphaDestination) << i;
      EXPECT_EQ(state->blendOpAlpha, r.alphaOp) << i;
    }
    // The fog mode sits in bits 26 to 28 of the first descriptor word. Preset 15 expects 3, so
    // those bits of its word read 0x0C000000.
    EXPECT_EQ((state->desc.words[0] >> 26) & 7, r.fog) << i;
    EXPECT_EQ(state->writeMask, r.writes) << i;
  }
}

TEST_F(RX3Builtins, EveryDepthAndStencilModeHasItsDescription) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  using namespace pd3d9;
  constexpr u32 ALWAYS = D3DCMP_ALWAYS, EQUAL = D3DCMP_EQUAL, NOTEQUAL = D3DCMP_NOTEQUAL;
  constexpr u32 K = D3DSTENCILOP_KEEP, Z = D3DSTENCILOP_ZERO, R = D3DSTENCILOP_REPLACE, INV = D3DSTENCILOP_INVERT;
  // Compare function and depth write for each depth mode. Modes 3 and 5 have the same description,
  // yet each has its own block of 20 entries in the state table.
  const struct {
    u32 compare;
    bool write;
  } depthModes[6] = {{ALWAYS, false},           {D3DCMP_LESSEQUAL, false}, {D3DCMP_GREATER, false},
                     {ALWAYS, true},            {D3DCMP_LESSEQUAL, true},  {ALWAYS, true}};
  // Stencil mode 0 means stencil off, so its zeros are not compared. Two rows worth tracing: mode
  // 7 inverts bit 0x02 where the depth test fails and keeps the stencil elsewhere. Mode 14 flips
  // bit 0x40 where depth passes: if the bit is set the test passes and zeroes it, and if it is
  // clear the test fails and the reference 0x40 is written.
  const struct {
    u32 compare, reference, read, write, pass, fail, depthFail;
  } stencilModes[20] = {
      {0, 0, 0, 0, 0, 0, 0},                    {ALWAYS, 0x00, 0x00, 0xFF, R, K, K},
      {ALWAYS, 0x01, 0xFF, 0xFF, R, K, K},      {ALWAYS, 0x81, 0xFF, 0xFF, R, K, K},
      {EQUAL, 0x01, 0x01, 0x00, K, K, K},       {EQUAL, 0x82, 0x82, 0x00, Z, K, K},
      {ALWAYS, 0x00, 0x00, 0x02, R, K, K},      {ALWAYS, 0x03, 0x01, 0x02, K, K, INV},
      {ALWAYS, 0x02, 0x00, 0x02, R, K, K},      {ALWAYS, 0x03, 0x00, 0x03, R, K, K},
      {EQUAL, 0x03, 0x03, 0x00, Z, K, K},       {EQUAL, 0x03, 0x03, 0x00, K, K, K},
      {ALWAYS, 0x40, 0x00, 0x40, R, K, K},      {ALWAYS, 0x00, 0x00, 0x40, R, K, K},
      {EQUAL, 0x40, 0x40, 0x40, Z, R, K},       {ALWAYS, 0x02, 0x00, 0x42, R, K, K},
      {ALWAYS, 0x03, 0x00, 0xFF, R, K, K},      {ALWAYS, 0x03, 0x03, 0xFF, R, R, R},
      {ALWAYS, 0x08, 0x00, 0x08, R, K, K},      {NOTEQUAL, 0x08, 0x08, 0x00, K, K, K},
  };
  for (u32 d = 0; d < 6; ++d) {
    for (u32 s = 0; s < 20; ++s) {
      // Depth-stencil states follow the 43 blend presets, 20 stencil modes for each depth mode.
      // Depth 2 with stencil 0 is entry 43 + 40 = 83, and the last pair, depth 5 with stencil 19,
      // is entry 162.
      const auto* state = static_cast<const GRD_DepthStencilState*>(renderer->GetStatePreset(43 + 20 * d + s));
      ASSERT_NE(state, nullptr) << d << "," << s;
      EXPECT_EQ(state, renderer->GetDepthStencilState(d, s));
      const GRD_DepthStencilDesc& desc = state->desc;
      EXPECT_EQ(state->depthCompare, depthModes[d].compare) << d << "," << s;
      // In the descriptor word, bit 2 is depth write, bit 4 turns the stencil test on and bit 8
      // makes it two-sided.
      EXPECT_EQ((desc.word & 2) != 0, depthModes[d].write) << d << "," << s;
      EXPECT_EQ(desc.word & 8, 0u) << "never two-sided " << d << "," << s;
      EXPECT_EQ((desc.word & 4) != 0, s != 0) << d << "," << s;
      // With the stencil test off, the remaining stencil fields have no effect, so the test does
      // not pin their values.
      if (s == 0) continue;
      const auto& m = stencilModes[s];
      EXPECT_EQ(state->stencilCompare, m.compare) << d << "," << s;
      EXPECT_EQ(desc.reference, m.reference) << d << "," << s;
      EXPECT_EQ(desc.readMask, m.read) << d << "," << s;
      EXPECT_EQ(desc.writeMask, m.write) << d << "," << s;
      EXPECT_EQ(state->stencilPass, m.pass) << d << "," << s;
      EXPECT_EQ(state->stencilFail, m.fail) << d << "," << s;
      EXPECT_EQ(state->stencilDepthFail, m.depthFail) << d << "," << s;
    }
  }
  // One past the end, 43 + 6 * 20 = 163, must give null instead of reading beyond the table.
  EXPECT_EQ(renderer->GetStatePreset(163), nullptr);

  control::ClearCallLog();
  // Goes from the pair of mode numbers to the device: the state the device holds afterwards must
  // be the very object in the table.
  renderer->SetDepthStencilPreset(2, 0);
  EXPECT_EQ(renderer->GetDevice()->GetDepthStencilState(), renderer->GetDepthStencilState(2, 0));
}

TEST_F(RX3Builtins, EqualPresetsShareOneObjectAndReleaseGivesEveryUseBack) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  // The first preset is set and its calls are thrown away; setting its twin must then send
  // nothing. This holds only if the two entries are one object or the device otherwise recognises
  // the state as already set.
  for (const auto& [a, b] : {std::pair{21u, 27u}, {22u, 33u}, {30u, 31u}}) {
    EXPECT_EQ(renderer->GetStatePreset(a), renderer->GetStatePreset(b)) << a;
    renderer->SetBlendPreset(a);
    control::ClearCallLog();
    renderer->SetBlendPreset(b);
    EXPECT_TRUE(control::CallLog().empty()) << a << " then " << b;
  }
  // These two differ only in the write mask, 0 against RGB, so the mask has to be part of what
  // makes two presets equal.
  EXPECT_NE(renderer->GetStatePreset(20), renderer->GetStatePreset(21));

  // Each object's uses drop by the number of table entries that share it, and by the uses
  // of the UI render host and the video renderer (the pipeline goes with the device
  // resources too).
  std::map<GRD_StateObject*, u32> entries;
  // Counts how many table entries point to each object. The object behind presets 21 and 27, for
  // example, is counted at least twice and must lose a use for each entry.
  for (u32 i = 0; i < RX3_Renderer::kStatePresets; ++i) ++entries[renderer->GetStatePreset(i)];
  std::map<GRD_StateObject*, u32> hostUses;
  // The render host, the pipeline and the video renderer are each looked up and skipped when null,
  // in which case they add nothing to the expected drop. A use is counted for every code or state,
  // even where several of them share one object.
  if (const RX3_WispRenderHost* host = RX3_GetWispRenderHost()) {
    for (u32 code = 0; code < RX3_WispRenderHost::kBlendCodes; ++code) ++hostUses[host->GetBlendState(code)];
    for (u32 group = 0; group < 2; ++group)
      for (u32 state = 0; state < RX3_WispRenderHost::kMaskStates; ++state)
        ++hostUses[host->GetMaskState(group, state)];
  }
  if (const RX3_DeferredPipeline* pipeline = renderer->GetPipeline())
    if (const RX3_VideoRenderer* video = pipeline->GetVideoRenderer())
      for (u32 which = 0; which < 2; ++which) ++hostUses[video->GetBlendState(which)];
  std::map<GRD_StateObject*, u32> uses;
  // The count is taken after the extra AddRef and before the release, so both readings include the
  // test's own use and it cancels out.
  for (auto& [object, count] : entries) {
    object->AddRef();  // kept alive to read it after the release
    uses[object] = object->GetUseCount();
  }
  renderer->ReleaseDeviceResources();
  for (u32 i = 0; i < RX3_Renderer::kStatePresets; ++i) EXPECT_EQ(renderer->GetStatePreset(i), nullptr) << i;
  for (auto& [object, count] : entries) {
    // An object held by two entries and by no host must drop by exactly 2. Objects missing from
    // hostUses read as 0, because the map's index operator inserts a zero. One use too few
    // released would be a leak, one too many an early deletion.
    EXPECT_EQ(object->GetUseCount(), uses[object] - count - hostUses[object]);
    object->Release();
  }
}

TEST_F(RX3Builtins, BlendFactorIsOneRoundedByteAndOnlyForFactorPresets) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  pd3d9::IDirect3DDevice9* d3d = renderer->GetDevice()->GetD3DDevice();
  // The factor is clamped to 0..1, scaled to a byte and copied into all four channels: 0.5 * 255 =
  // 127.5 rounds to 128, giving 0x80808080, while 2.0 ends at 0xFF and -1.0 at 0. Presets 19 and
  // 24 are the two whose blend modes use the factor. Neighbouring sent cases have different words,
  // so skipping of repeated states cannot hide a call.
  const struct {
    u32 preset;
    f32 factor;
    bool sent;
    u32 word;
  } cases[] = {{24, 0.5f, true, 0x80808080u}, {19, 1.0f, true, 0xFFFFFFFFu}, {19, 0.0f, true, 0},
               {24, 2.0f, true, 0xFFFFFFFFu}, {19, -1.0f, true, 0},          {1, 0.5f, false, 0},
               {5, 1.0f, false, 0}};
  for (const auto& c : cases) {
    control::ClearCallLog();
    renderer->SetBlendPresetWithFactor(c.preset, c.factor);
    // Setting the preset may log other render states, so only writes of the blend factor are
    // counted.
    u32 factorCalls = 0;
    for (const control::LoggedCall& call : control::CallLog())
      if (call.name == "SetRenderState" && call.args.at(0) == pd3d9::D3DRS_BLENDFACTOR) ++factorCalls;
    EXPECT_EQ(factorCalls, c.sent ? 1u : 0u) << c.preset << " " << c.factor;
    if (c.sent) {
      EXPECT_EQ(control::RenderStateOf(d3d, pd3d9::D3DRS_BLENDFACTOR), c.word) << c.factor;
    }
  }
  // Halves round away from zero, on both sides: 2.5 gives 3 and -2.5 gives -3. Truncation after
  // adding 0.5 would get the negative case wrong. Being checked at compile time, the function must
  // also stay constexpr.
  static_assert(RoundFloatToInt(2.5f) == 3 && RoundFloatToInt(-2.5f) == -3 && RoundFloatToInt(-0.4f) == 0 &&
                RoundFloatToInt(0.4f) == 0);
}

TEST_F(RX3Builtins, CullFollowsTheMirrorFlagAndRepeatsSendNothing) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  pd3d9::IDirect3DDevice9* d3d = renderer->GetDevice()->GetD3DDevice();
  auto cull = [&] { return control::RenderStateOf(d3d, pd3d9::D3DRS_CULLMODE); };
  // Mirroring turns the winding of triangles round, so it exchanges CW and CCW: a mirrored view
  // with reversed set is back at CW. With culling disabled neither flag matters and the result is
  // NONE.
  const struct {
    bool mirrored, enabled, reversed;
    u32 expected;
  } cases[] = {
      {false, true, false, pd3d9::D3DCULL_CW}, {false, true, true, pd3d9::D3DCULL_CCW},
      {false, false, true, pd3d9::D3DCULL_NONE}, {true, true, false, pd3d9::D3DCULL_CCW},
      {true, true, true, pd3d9::D3DCULL_CW},   {true, false, false, pd3d9::D3DCULL_NONE},
  };
  for (const auto& c : cases) {
    // The mirror flag is set first, because the check after SetCullMode expects it to be taken
    // into account already.
    renderer->SetMirroredView(c.mirrored);
    renderer->SetCullMode(c.enabled, c.reversed);
    EXPECT_EQ(cull(), c.expected) << c.mirrored << c.enabled << c.reversed;
    control::ClearCallLog();
    // Repeating the same request must be caught before the device, so not a single render state
    // may be logged.
    renderer->SetCullMode(c.enabled, c.reversed);
    EXPECT_EQ(control::CallCount("SetRenderState"), 0u);
  }
  renderer->SetFillWireframe(true);
  EXPECT_EQ(control::RenderStateOf(d3d, pd3d9::D3DRS_FILLMODE), pd3d9::D3DFILL_WIREFRAME);
  // The reset has to undo the wireframe fill set just above. The mirror flag is still true from
  // the last case, which does not matter here since the reset ends with no culling.
  renderer->ResetRasterStates(0, 0, 0);
  EXPECT_EQ(control::RenderStateOf(d3d, pd3d9::D3DRS_FILLMODE), pd3d9::D3DFILL_SOLID);
  EXPECT_EQ(cull(), pd3d9::D3DCULL_NONE);
}

TEST_F(RX3Builtins, FogDensityReachesRegister101WhileTheRecordHasFogOn) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  pd3d9::IDirect3DDevice9* d3d = renderer->GetDevice()->GetD3DDevice();
  RX3_FogParams fog;
  fog.flags = RX3_FogParams::kFogOn;
  fog.color = 0x00204060u;
  // Densities below 0.01 are raised to 0.01, so 0.005 is sent as if it were 0.01, while 3.0 goes
  // through unchanged.
  for (const auto& [density, used] : {std::pair{0.005f, 0.01f}, {3.0f, 3.0f}}) {
    fog.density = density;
    renderer->SetFogDensity(fog);
    EXPECT_TRUE(renderer->IsFogOn());
    // The density is scaled by 0.001 and divided by ln 2, which turns an exponent of base e into
    // one of base 2. For 3.0 this is -(0.003 / 0.6931), about -0.00433; for the raised 0.01 it is
    // about -0.0000144.
    const std::array<float, 4> expected = {-(used * 0.001f / std::log(2.0f)), 1, 0, 0};
    const std::array<float, 4> pixel = control::PixelConstantOf(d3d, 101);
    EXPECT_FLOAT_EQ(pixel[0], expected[0]) << density;
    EXPECT_EQ(pixel[1], 1.0f);
    EXPECT_EQ(pixel[2], 0.0f);
    EXPECT_EQ(pixel[3], 0.0f);
  }
  EXPECT_EQ(renderer->GetFogColour(), 0x00204060u) << "the passes take the stored record's colour";
  // The density is still 3.0 here, so fog going off depends on the flag alone.
  fog.flags = 0;
  renderer->SetFogDensity(fog);
  EXPECT_FALSE(renderer->IsFogOn());
}

TEST_F(RX3Builtins, CoreTechniquesAndDefinesAreLookedUp) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  EXPECT_NE(renderer->GetUtilsEffect(), 0xFF);
  EXPECT_EQ(renderer->GetCoreTechnique(3), 3);  // tech_QuadStencil
  // 0x8F is the id for a technique that was not found, as 0xFF is for an effect. A miss has to
  // stay recognisable and must not fall back to index 0, which is a real technique.
  EXPECT_EQ(renderer->GetCoreTechnique(4), 0x8F);  // tech_GeomStencil is not in this database
  EXPECT_FALSE(renderer->GetCoreDefine(0).IsEmpty());
  ASSERT_NE(renderer->GetBasePass(), nullptr);
  EXPECT_EQ(renderer->GetCurrentPass(), renderer->GetBasePass());
}

TEST_F(RX3Builtins, AnUnknownEffectKeepsItsNotFoundIds) {
  // A missing core/utils.fx does not stop the renderer from starting: it comes up with the
  // not-found ids in place, and code that uses them has to expect that.
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->GetUtilsEffect(), 0xFF);
  for (u32 i = 0; i < RX3_Renderer::kCoreTechniques; ++i) EXPECT_EQ(renderer->GetCoreTechnique(i), 0x8F) << i;
}

TEST(RX3BuiltinsKey, DefineBitsFrom52OnAreDropped) {
  GRD_ShaderKey key;
  // The third and fourth arguments are the low and high halves of a 64-bit mask. Bits 52 to 63 are
  // the top 12 bits of the high half, so 0xFFF00001 is cut to 0x00000001, and with the low half of
  // 1 the mask reads 0x0000000100000001.
  key.Set(3, 2, 0x00000001u, 0xFFF00001u, 0, 0, 0);
  EXPECT_EQ(key.GetDefineMask(), 0x0000000100000001ull);
}

TEST_F(RX3Builtins, BindingNoTextureBindsWhite) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = renderer->GetDevice();
  GRD_Texture* white = renderer->GetWhiteTexture()->GetDeviceTexture();
  // Arguments are stage, texture and sampler preset. The sampler must still be bound when the
  // texture is null, so the white fallback is sampled with the requested preset.
  renderer->BindTextureWithSampler(2, nullptr, 3);
  EXPECT_EQ(device->GetStageTexture(2), white);
  EXPECT_EQ(device->GetStageSampler(2), renderer->GetSamplerPreset(3));
  RX3_Texture empty;  // no device texture
  // A texture object without a device texture is treated like a null pointer, so callers can bind
  // one that is not loaded yet.
  renderer->BindTexture(3, &empty);
  EXPECT_EQ(device->GetStageTexture(3), white);
  renderer->BindDeviceTexture(4, &empty);  // no fallback: the device's own default
  EXPECT_EQ(device->GetStageTexture(4), device->GetNullTexture());
}

TEST_F(RX3Builtins, VertexTexturesAreClearedByNoneAndByTheFullUnbind) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = renderer->GetDevice();
  GRD_Texture* white = renderer->GetWhiteTexture()->GetDeviceTexture();
  renderer->BindVertexTexture(0, renderer->GetWhiteTexture(), 1);
  renderer->BindVertexTexture(1, renderer->GetWhiteTexture(), 1);
  EXPECT_EQ(device->GetVertexStageTexture(1), white);
  renderer->BindVertexTexture(1, nullptr, 1);
  EXPECT_EQ(device->GetVertexStageTexture(1), device->GetNullTexture());
  // Gives the partial unbind something to clear on a pixel stage, so the check after it proves
  // that the call had an effect.
  renderer->BindTexture(5, renderer->GetWhiteTexture());

  renderer->UnbindTextures(0, 14);
  EXPECT_EQ(device->GetStageTexture(5), device->GetNullTexture());
  EXPECT_EQ(device->GetVertexStageTexture(0), white) << "only the full range clears vertex textures";
  renderer->UnbindTextures(0, 15);
  EXPECT_EQ(device->GetVertexStageTexture(0), device->GetNullTexture());
}

// The first constant holds the size and origin of the source rectangle, the second those of the
// target, and the third starts with the depth. The rectangle 10, 20, 110, 70 gives the size 100 by
// 50 and the origin 10, 20.
TEST_F(RX3Builtins, QuadsUploadTheirRectangles) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = renderer->GetDevice();
  const u32 reg = device->GetQuadConstantRegister();
  const f32 hx = device->GetHalfPixelX(), hy = device->GetHalfPixelY();
  auto constant = [&](u32 i) { return control::VertexConstantOf(device->GetD3DDevice(), reg + i); };
  RX3_DrawRectQuad({10, 20, 110, 70});
  EXPECT_EQ(constant(0), (std::array<float, 4>{100, 50, 10, 20}));
  // Only the target's origin is moved, by half a pixel, because Direct3D 9 puts pixel centres on
  // whole coordinates and texel centres between them. The size stays as it is; changing it too
  // would stretch the picture.
  EXPECT_EQ(constant(1), (std::array<float, 4>{100, 50, 10 - hx, 20 - hy}));
  EXPECT_EQ(constant(2), (std::array<float, 4>{0.5f, 1, 0, 0}));
  // Here the source rectangle is given separately, as the whole texture, so the first constant no
  // longer follows the target. The last argument replaces the depth of 0.5 used by the plain quad.
  RX3_DrawTexturedRect(0.25f, 0.25f, 0.75f, 0.5f, 0, 0, 1, 1, 0.3f);
  EXPECT_EQ(constant(0), (std::array<float, 4>{1, 1, 0, 0}));
  EXPECT_EQ(constant(1), (std::array<float, 4>{0.5f, 0.25f, 0.25f - hx, 0.25f - hy}));
  EXPECT_EQ(constant(2), (std::array<float, 4>{0.3f, 1, 0, 0}));
  // Either form of draw call will do; the point is that both quads were really drawn and not just
  // set up.
  EXPECT_GE(control::CallCount("DrawPrimitive") + control::CallCount("DrawPrimitiveUP"), 2u);
}

TEST_F(RX3Builtins, DebugColoursReachTheOverlayAsRedGreenBlueAlpha) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->GetDevice()->CreateDebugText(), 1);
  GRD_DebugText* overlay = GRD_GetDebugText();
  ASSERT_NE(overlay, nullptr);
  renderer->DebugPrint(0.1f, 0.2f, 0x80FF0000u, 0xFF0000FFu, "frame %d", 7);
  // There are two queues, and new text goes to the one not being read, hence the index with its
  // lowest bit flipped.
  const GRD_DebugText::Queue& queue = overlay->GetQueue(overlay->GetReadIndex() ^ 1);
  ASSERT_EQ(queue.count, 1u);
  EXPECT_STREQ(queue.data[0].text, "frame 7");
  u8 bytes[4];
  // The bytes are compared in memory order, because that is how the overlay reads the colour. The
  // argument 0x80FF0000 has alpha on top, then red, so it must arrive as 255, 0, 0, 128.
  std::memcpy(bytes, &queue.data[0].colour1, 4);
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 4), (std::vector<u8>{255, 0, 0, 128}));
  std::memcpy(bytes, &queue.data[0].colour2, 4);
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 4), (std::vector<u8>{0, 0, 255, 255}));
}

// A pass of the given mask (0x02 or 0x20 ask for the second index buffer).
class RX3BuiltinsMaskPass : public RX3_Pass {
 public:
  explicit RX3BuiltinsMaskPass(u32 mask) : RX3_Pass(mask) {}
  u32 Init() override { return 1; }
};

// The logged calls of one name as argument lists.
std::vector<std::vector<std::int64_t>> RX3BuiltinsCalls(const char* name) {
  // Keeps the order of the log and gives an empty list when nothing matches, so one comparison
  // against an expected list checks the number of calls, their order and their arguments.
  std::vector<std::vector<std::int64_t>> out;
  for (const control::LoggedCall& call : control::CallLog())
    if (call.name == name) out.push_back(call.args);
  return out;
}

TEST_F(RX3Builtins, GeometryStreamsStartAndEndInstancing) {
  // The defines are registered before Start, so that they exist when the renderer is created; the
  // masks read below are required to be non-empty. With empty masks the later comparisons of
  // defines would prove nothing.
  for (const auto& [name, bit] : {std::pair{"USE_INSTANCING", 0x100u}, {"USE_RLI1", 0x200u}, {"USE_RLI2", 0x400u}})
    ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), name, bit, 0));
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  const GRD_DefineMask instancing = RX3_GlobalDefineMasks[RX3_kUseInstancing];
  const GRD_DefineMask rli1 = RX3_GlobalDefineMasks[RX3_kUseRli1], rli2 = RX3_GlobalDefineMasks[RX3_kUseRli2];
  ASSERT_FALSE(instancing.IsEmpty() || rli1.IsEmpty() || rli2.IsEmpty());

  namespace VF = RX3_VertexFlags;
  // Stream 0 position and colour (16 bytes), stream 1 a separate colour, stream 2 instances (64).
  RX3_VertexFormat instanced(VF::kPosition | VF::kColour0 | VF::kStreamColour0 | VF::kInstance);
  ASSERT_EQ(instanced.GetStride(0), 16u);
  ASSERT_EQ(instanced.GetStride(2), 64u);
  // One range with two index chunks, so that the buffer passed to SetIndices shows which chunk the
  // current pass selected.
  RX3_RangeList list(1, 2, RX3_RangeList::kIndexedList);
  ASSERT_NE(list.AllocateChunk(0, 6, 2, "first", 0, 0), nullptr);
  ASSERT_NE(list.AllocateChunk(1, 6, 2, "second", 0, 0), nullptr);
  RX3_GeometryChunk* vertices = RX3_DynamicBuffer::CreateStaticChunk(256, "vertices", false);
  RX3_GeometryChunk* instances = RX3_DynamicBuffer::CreateStaticChunk(192, "instances", false);
  // The instance count must come out as the repeat count of the other streams, and the offset as
  // the byte offset of stream 2.
  instances->instanceCount = 3;
  instances->offset = 64;
  RX3_GeometryChunk* const streams[3] = {vertices, renderer->GetGlobalChunk(0), instances};
  // Turns a resource into the id under which the log records its device object, so expected
  // argument lists can name buffers. A null resource gives the id of null.
  auto id = [](const void* resource) {
    return control::ObjectId(resource ? static_cast<const GRD_Resource*>(resource)->m_Object : nullptr);
  };

  RX3BuiltinsMaskPass second(0x20), first(0x1);
  renderer->SetCurrentPass(&second);
  // Object defines are emptied first, so whatever is found afterwards was added by
  // SetGeometryStreams.
  renderer->SetObjectDefines({});
  control::ClearCallLog();
  renderer->SetGeometryStreams(&instanced, &list, streams, 3);
  EXPECT_EQ(RX3BuiltinsCalls("SetIndices"), (std::vector<std::vector<std::int64_t>>{{id(list.GetChunk(1)->buffer)}}));
  // (stream, buffer, offset, stride): the constant colour stream has stride 0.
  EXPECT_EQ(RX3BuiltinsCalls("SetStreamSource"),
            (std::vector<std::vector<std::int64_t>>{{0, id(vertices->buffer), 0, 16},
                                                     {1, id(renderer->GetGlobalChunk(0)->buffer), 0, 0},
                                                     {2, id(instances->buffer), 64, 64}}));
  // Stream 2 advances once per instance, and the two others are marked as indexed data repeated 3
  // times, the instance count of the chunk. The order of the calls is part of the check.
  EXPECT_EQ(RX3BuiltinsCalls("SetStreamSourceFreq"),
            (std::vector<std::vector<std::int64_t>>{{2, pd3d9::D3DSTREAMSOURCE_INSTANCEDATA | 1},
                                                     {0, pd3d9::D3DSTREAMSOURCE_INDEXEDDATA | 3},
                                                     {1, pd3d9::D3DSTREAMSOURCE_INDEXEDDATA | 3}}));
  EXPECT_TRUE(renderer->IsInstancingActive());
  // The instance stream adds the instancing define, and the separate first colour stream adds the
  // one for USE_RLI1. The plain format below has a separate second colour instead and so gets
  // USE_RLI2 alone.
  EXPECT_EQ(renderer->GetObjectDefines(), instancing | rli1);

  // Without an instance stream: instancing ends and no define is added for it.
  RX3_VertexFormat plain(VF::kPosition | VF::kColour1 | VF::kStreamColour1);
  renderer->SetCurrentPass(&first);
  renderer->SetObjectDefines({});
  control::ClearCallLog();
  RX3_GeometryChunk* const two[2] = {vertices, vertices};
  renderer->SetGeometryStreams(&plain, &list, two, 2);
  EXPECT_EQ(RX3BuiltinsCalls("SetIndices"), (std::vector<std::vector<std::int64_t>>{{id(list.GetChunk(0)->buffer)}}));
  // Three streams are set back to 1 although only two are bound now. Stream 2 carried the
  // instances, and its frequency would otherwise stay on the device for a later draw that uses it.
  EXPECT_EQ(RX3BuiltinsCalls("SetStreamSourceFreq"),
            (std::vector<std::vector<std::int64_t>>{{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_FALSE(renderer->IsInstancingActive());
  EXPECT_EQ(renderer->GetObjectDefines(), rli2);
  control::ClearCallLog();
  renderer->SetGeometryStreams(&plain, &list, two, 2);
  EXPECT_EQ(control::CallCount("SetStreamSourceFreq"), 0u) << "ended once";

  // The renderer keeps pointers to the range list and to the pass, and both are locals of this
  // test. They are taken out before the chunks are freed and before the locals go out of scope,
  // since TearDown still works with the renderer after that.
  renderer->SetGeometryStreams(nullptr, nullptr, nullptr, 0);
  renderer->SetCurrentPass(renderer->GetBasePass());
  RX3_DynamicBuffer::FreeStaticChunk(vertices);
  RX3_DynamicBuffer::FreeStaticChunk(instances);
}

TEST_F(RX3Builtins, PrimitiveGroupsDrawByKindAndShortGroupsDrawNothing) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  RX3_RangeList list(1, 1, 0);
  ASSERT_NE(list.AllocateChunk(0, 12, 2, "indices", 0, 0), nullptr);
  list.GetChunk(0)->first = 40;  // the vertex count indexed ranges draw with
  // (kind, start, count) -> the draw call's name and arguments, or none.
  const struct {
    u32 kind, start, count;
    const char* call;
    std::vector<std::int64_t> args;
  } cases[] = {
      {4, 6, 9, "DrawPrimitive", {pd3d9::D3DPT_TRIANGLELIST, 6, 3}},
      {0, 3, 12, "DrawIndexedPrimitive", {pd3d9::D3DPT_TRIANGLELIST, 0, 0, 40, 3, 4}},
      {5, 2, 7, "DrawIndexedPrimitive", {pd3d9::D3DPT_TRIANGLESTRIP, 0, 0, 40, 2, 5}},
      {0, 0, 0, nullptr, {}},
      {4, 0, 2, nullptr, {}},
      {0, 0, 2, nullptr, {}},
      {5, 0, 1, nullptr, {}},
      {5, 0, 2, nullptr, {}},
  };
  for (const auto& c : cases) {
    list.SetKind(c.kind);
    list.SetRange(0, {0, 0, c.start, c.count});
    // The streams are set again for each case, before the log is cleared, so the index buffer
    // calls do not mix with the draw being measured.
    renderer->SetGeometryStreams(nullptr, &list, nullptr, 0);
    control::ClearCallLog();
    renderer->DrawPrimitiveGroup(0);
    // Both forms are added up, so a draw of the wrong kind is noticed as well as a missing one.
    const u64 draws = control::CallCount("DrawPrimitive") + control::CallCount("DrawIndexedPrimitive");
    if (!c.call) {
      EXPECT_EQ(draws, 0u) << "kind " << c.kind << " count " << c.count;
      continue;
    }
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(RX3BuiltinsCalls(c.call), (std::vector<std::vector<std::int64_t>>{c.args})) << c.kind;
  }
  // Drops the renderer's pointer to the local range list before the list is destroyed.
  renderer->SetGeometryStreams(nullptr, nullptr, nullptr, 0);
}

// Without its first flag, the quad writes no colour and only marks the stencil. The shader variant
// follows from the bound targets and the two other flags, and the key actually bound on the device
// is compared with one built by hand.
TEST_F(RX3Builtins, StencilQuadMarksWithTheQuadStencilVariant) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = renderer->GetDevice();
  const GRD_DefineMask mrt = renderer->GetCoreDefine(0), test = renderer->GetCoreDefine(1),
                       exclude = renderer->GetCoreDefine(2);
  ASSERT_FALSE(mrt.IsEmpty() || test.IsEmpty() || exclude.IsEmpty());
  GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexSampled, 640, 480, GRD_TexFormatWord(1, 1, 1, 0), 0};
  GRD_Texture* second = GRD_CreateTexture(&desc);
  ASSERT_NE(second, nullptr);
  RX3_Texture* lightParams = renderer->GetBuiltinTexture(2);
  renderer->SetLightParamTarget(lightParams);

  // The expected masks show who sees each define: a second colour target adds the MRT define to
  // the pixel shader only, while the test and exclude flags add theirs to both the vertex and the
  // pixel shader.
  const struct {
    u32 targets;
    bool test, exclude;
    GRD_DefineMask vertex, pixel;
  } cases[] = {
      {1, false, false, {}, {}},
      {2, false, false, {}, mrt},
      {2, true, false, test, mrt | test},
      {1, false, true, exclude, exclude},
  };
  for (const auto& c : cases) {
    GRD_TargetSet set = device->GetDefaultTargetSet();
    if (c.targets == 2) set.SetColorTarget(1, second, 0, 0);
    device->BindTargetSet(&set, 0);
    // Stage 13 is emptied for each case, so a light parameter texture left by the previous one
    // cannot pass for a new binding.
    device->SetTexture(13, nullptr);
    control::ClearCallLog();
    renderer->DrawQuadWithShaderVariant({0.25f, 0.25f, 0.75f, 0.75f}, false, c.test, c.exclude);
    // Depth mode 0 passes at any depth and writes none, and stencil mode 8 replaces bit 0x02 only.
    // Together with blend preset 20, whose write mask is 0, the quad changes nothing but that one
    // stencil bit.
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 8));
    EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), pd3d9::D3DRS_COLORWRITEENABLE), 0u) << "blend 20";
    GRD_ShaderKey expected;
    expected.Set(renderer->GetUtilsEffect(), renderer->GetCoreTechnique(3), c.vertex.low, c.vertex.high, c.pixel.low,
                 c.pixel.high, 0);
    EXPECT_EQ(std::vector<u32>(device->GetBoundKeyWords(), device->GetBoundKeyWords() + 4),
              std::vector<u32>(expected.words, expected.words + 4));
    // The light parameter target is bound for reading only when the test flag asks for it;
    // otherwise the stage keeps the device's null texture.
    EXPECT_EQ(device->GetStageTexture(13), c.test ? lightParams->GetDeviceTexture() : device->GetNullTexture());
    // The quad is drawn last.
    const std::vector<std::string> log = control::CallLogText();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("DrawPrimitive"), std::string::npos) << log.back();
  }
  // With the first flag set the quad is an ordinary one: stencil off and blend preset 0, which
  // writes all four channels.
  renderer->DrawQuadWithShaderVariant({0, 0, 1, 1}, true, false, false);
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), pd3d9::D3DRS_COLORWRITEENABLE), 0xFu) << "blend 0";
  // The extra target must be off the device before its last use is released below, and the light
  // parameter target is taken back from the renderer in the same way.
  renderer->RestoreDefaultTargets();
  EXPECT_EQ(device->GetCurrentTargetSet().colorCount, 1);
  EXPECT_EQ(device->GetBoundTarget(1), nullptr);
  renderer->SetLightParamTarget(nullptr);
  second->Release();
}

TEST_F(RX3Builtins, SamplerStatesFollowTheFilterFlagsAndAreKeptWhenUnchanged) {
  ASSERT_NE(Start(true), nullptr);
  // Without bit 1 the other filter flags have no effect: 6 gives filter 1, as 0 does. With bit 1
  // alone the mip argument matters, giving filter 3 for 0 and 4 for 1.
  const struct {
    u32 flags, mips, filter;
  } cases[] = {{0, 1, 1}, {6, 1, 1}, {1, 0, 3}, {1, 1, 4}, {5, 1, 5}, {3, 0, 6}, {7, 0, 7}};
  for (const auto& c : cases) {
    GRD_SamplerState* held = nullptr;
    RX3_MakeSamplerState(&held, 0, 4, c.flags, c.mips, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->desc.filter, c.filter) << c.flags << " mips " << c.mips;
    // The two address modes differ on purpose, 0 and 4, so that exchanging U and V would be
    // noticed.
    EXPECT_EQ(held->desc.addressU, 0);
    EXPECT_EQ(held->desc.addressV, 4);
    held->Release();
  }
  GRD_SamplerState* held = nullptr;
  RX3_MakeSamplerState(&held, 1, 1, 1, 1, 0);
  GRD_SamplerState* first = held;
  first->AddRef();  // watched across the replacement
  // Includes the use held through held and the one added above. The second keeps the object
  // readable after held moves on to another state.
  const u32 uses = first->GetUseCount();
  RX3_MakeSamplerState(&held, 1, 1, 1, 1, 0);
  EXPECT_EQ(held, first);
  EXPECT_EQ(first->GetUseCount(), uses) << "unchanged: kept, no new use";
  // Only the first address mode changes, from 1 to 2, and that is enough to require another
  // object. The helper has to release what the pointer held before it overwrites it, or each
  // change would leak a use.
  RX3_MakeSamplerState(&held, 2, 1, 1, 1, 0);
  EXPECT_NE(held, first);
  EXPECT_EQ(first->GetUseCount(), uses - 1) << "replaced: the previous use is given back";
  held->Release();
  first->Release();
}

}  // namespace
