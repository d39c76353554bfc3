#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"
#include "keel/core/debugoutput.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/d3d9/shaderblob.h"

using namespace pd3d9;
using Calls = std::vector<std::string>;

namespace {

// The sink is a plain function with no object to store into, so the reports land in this global.
// The draw test clears it before it adds the sink.
std::vector<std::string> g_GRDStateReports;
void GRDStateCollectReport(u32, const char* text) { g_GRDStateReports.push_back(text); }

// A small texture over a stand-in texture; a render target when asked.
class TestTexture final : public GRD_Texture {
 public:
  // The description has to be complete before CreateDeviceObject runs, because that reads the size
  // from it. Calling the virtual method here is well defined and reaches this class's own version.
  TestTexture(u16 width, u16 height, bool target, bool srgb = false) : m_Target(target) {
    m_Kind = kKind2D;
    m_Desc = {target ? 0x3u : 0x2u, width, height, 0x2021u | (srgb ? kColourSpaceSRGB : 0u), 0};
    CreateDeviceObject();
  }
  // Textures declared in a test body are destroyed before TearDown shuts the device down, so their
  // device objects are released while the device still exists.
  ~TestTexture() override { ReleaseDeviceObject(); }
  void ReleaseDeviceObject() override {
    // The pointer is cleared after the release, so a second call, such as the destructor's after
    // an explicit one, does nothing.
    if (m_Object) m_Object->Release();
    m_Object = nullptr;
  }
  bool CreateDeviceObject() override {
    IDirect3DTexture9* texture = nullptr;
    const UINT levels = m_Target ? 2 : 1;  // targets bind level 1 too
    // Direct3D 9 accepts render targets only in the default pool, so usage and pool change
    // together. If the creation fails, texture stays null, m_Object becomes null and the method
    // returns false.
    GRD_GetD3DDevice()->CreateTexture(m_Desc.width, m_Desc.height, levels, m_Target ? D3DUSAGE_RENDERTARGET : 0,
                                      D3DFMT_A8R8G8B8, m_Target ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &texture,
                                      nullptr);
    m_Object = texture;
    return texture != nullptr;
  }
  bool Lock(GRD_TextureLock*) override { return false; }
  void Unlock(GRD_TextureLock*) override {}
  // Gets the surface of the requested level and sets it as depth-stencil or colour target,
  // depending on the index. A texture not made as a target, or a failing device call, gives false
  // before m_State or the stages are touched, so a failed binding leaves the texture's record as
  // it was.
  bool BindAsTarget(u32 index, u32 level, u32) override {
    if (!m_Target || !m_Object) return false;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(static_cast<IDirect3DTexture9*>(m_Object)->GetSurfaceLevel(level, &surface))) return false;
    IDirect3DDevice9* device = GRD_GetD3DDevice();
    const HRESULT result = index == kDepthStencilIndex ? device->SetDepthStencilSurface(surface)
                                                       : device->SetRenderTarget(index, surface);
    // GetSurfaceLevel added a reference. The device holds its own for a bound surface, so this one
    // is given back whether or not the binding worked.
    surface->Release();
    if (FAILED(result)) return false;
    m_State |= kStateBoundAsTarget;
    // A texture must not be sampled while it is drawn to, so a successful binding also takes it
    // off the stages that read it.
    UnbindFromStages();
    return true;
  }
  // Clears just the target bit; the same word also holds the bits of the vertex stages that use
  // the texture.
  void EndTargetUse() override { m_State &= static_cast<u16>(~kStateBoundAsTarget); }

 private:
  bool m_Target;
};

// A vertex buffer resource over a stand-in buffer.
class TestBuffer final : public GRD_Resource {
 public:
  // The reference from CreateVertexBuffer stays in m_Object until the destructor releases it;
  // ReleaseDeviceObject is empty here and does not give it up.
  TestBuffer() {
    IDirect3DVertexBuffer9* buffer = nullptr;
    GRD_GetD3DDevice()->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr);
    m_Object = buffer;
  }
  ~TestBuffer() override {
    if (m_Object) m_Object->Release();
  }
  void Restore() override {}
  void ReleaseDeviceObject() override {}
};

// Writes an object the way the call log does, so object number 7 becomes "#7".
std::string Id(const void* object) { return "#" + std::to_string(control::ObjectId(object)); }
// The value is 64 bits wide so that unsigned states keep their sign: 0x80808080 is written as
// 2155905152, not as a negative number.
std::string RS(const char* name, s64 value) {
  return "SetRenderState(" + std::string(name) + ", " + std::to_string(value) + ")";
}
// The sampler is the device's number, not the engine's stage: vertex stage 1 has to be given as
// 258.
std::string SS(u32 sampler, const char* name, s64 value) {
  return "SetSamplerState(" + std::to_string(sampler) + ", " + name + ", " + std::to_string(value) + ")";
}
// Direct3D 9 takes float render states as their raw bits, so 1.0f is expected in the log as
// 1065353216. Copying the bytes reads the bits without converting the number.
s64 Bits(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

class GRDState : public ::testing::Test {
 protected:
  void SetUp() override {
    GRD_Shutdown();
    control::ResetControls();
  }
  void TearDown() override {
    GRD_Shutdown();
    control::ResetControls();
  }
  GRD_Device* Create(control::BuiltInAdapter adapter = control::BuiltInAdapter::Plain) {
    // The adapter profile has to be in place before GRD_Create, since the device is created on
    // that adapter. A failed creation gives null, which the tests assert against.
    control::SetAdapterProfile(control::MakeAdapterProfile(adapter));
    const GRD_DeviceSettings settings = {1280, 720, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    if (GRD_Create(settings) != 1) return nullptr;
    m_Device = GRD_GetDevice();
    // Drops the calls made during creation, so the first Take shows only what the test itself
    // caused.
    control::ClearCallLog();
    return m_Device;
  }
  // The calls since the last look.
  static Calls Take() {
    Calls calls = control::CallLogText();
    control::ClearCallLog();
    return calls;
  }
  GRD_BlendState* Blend(const GRD_BlendDesc& desc) {
    // The lookup hands out a reference that is given back at once, which spares the tests the
    // bookkeeping. The pointer stays good only because the cache holds another one; a description
    // the cache does not keep would lose its object here.
    GRD_BlendState* state = m_Device->GetStateCache().GetBlendState(desc);
    state->Release();  // the cache keeps it alive
    return state;
  }
  GRD_DepthStencilState* Depth(const GRD_DepthStencilDesc& desc) {
    GRD_DepthStencilState* state = m_Device->GetStateCache().GetDepthStencilState(desc);
    state->Release();
    return state;
  }
  GRD_SamplerState* Sampler(const GRD_SamplerDesc& desc) {
    GRD_SamplerState* state = m_Device->GetStateCache().GetSamplerState(desc);
    state->Release();
    return state;
  }
  GRD_Device* m_Device = nullptr;
};

// Checks that equal descriptions share one counted object, that the objects survive the growth of
// the table, and that the two hash functions agree. No device is needed.
TEST(GRDStateCache, OneObjectPerDescriptionAndTheTableDoubles) {
  EXPECT_EQ(GRD_OneAtATimeHash("a", 1), 0xCA2E9442u);
  // The eight bytes are the two words below in little-endian order: 0x12345678 is stored as 78 56
  // 34 12. Both hashes must give the same result for them.
  const u8 bytes[8] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89};
  EXPECT_EQ(OneAtATimeHash64(0x12345678, 0x89ABCDEF), GRD_OneAtATimeHash(bytes, 8));

  GRD_StateCache cache;
  GRD_DepthStencilDesc depth;
  depth.Init(true, false);
  GRD_DepthStencilState* a = cache.GetDepthStencilState(depth);
  GRD_DepthStencilState* b = cache.GetDepthStencilState(depth);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetUseCount(), 3u);  // the cache's and two callers'
  a->Release();
  b->Release();

  std::vector<GRD_BlendState*> states;
  for (u32 i = 0; i < 49; ++i) {
    GRD_BlendDesc desc;
    desc.Init();
    // The write mask serves only to make 49 different descriptions.
    desc.SetWriteMask(i);
    states.push_back(cache.GetBlendState(desc));
    // The table of 64 holds 48 entries, three quarters of its size, without growing; the 49th, at
    // i = 48, doubles it to 128.
    EXPECT_EQ(cache.GetBlendCapacity(), i < 48 ? 64u : 128u) << i;
  }
  for (u32 i = 0; i < 49; ++i) {
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetWriteMask(i);
    GRD_BlendState* again = cache.GetBlendState(desc);
    // Looked up again after the growth, each description must still find its first object. The
    // count of 3 is the cache's reference, the one kept in states and this one; the last two are
    // released below.
    EXPECT_EQ(again, states[i]);
    EXPECT_EQ(again->GetUseCount(), 3u);
    again->Release();
    states[i]->Release();
  }

  // The empty key is no valid description: a fresh object each time, held only by the caller.
  GRD_BlendDesc empty = {{0, 0}};
  GRD_BlendState* first = cache.GetBlendState(empty);
  GRD_BlendState* second = cache.GetBlendState(empty);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetUseCount(), 1u);
  // With a count of 1 the caller's release is the last one, and Release reports that by returning
  // true.
  EXPECT_TRUE(first->Release());
  EXPECT_TRUE(second->Release());
}

// Checks how the engine's compact codes become Direct3D 9 values, including codes outside the
// known range, which fall back to a fixed value instead of reaching the device.
TEST(GRDStateCache, DescriptionsTranslate) {
  GRD_BlendDesc blend;
  blend.Init();
  EXPECT_EQ(blend.words[0], 0x1010u);
  // The flag follows the present codes: source 10 is the blend factor and raises it, replacing it
  // with 2 lowers it again, and the alpha code 7 raises it once more.
  blend.SetColorBlend(1, 10, 3, 5);
  EXPECT_NE(blend.words[0] & GRD_BlendDesc::kUsesFactor, 0u);
  blend.SetColorBlend(4, 2, 15, 0);  // 15: one; 4: minimum
  EXPECT_EQ(blend.words[0] & GRD_BlendDesc::kUsesFactor, 0u);
  // Alpha factors have a numbering of their own. Code 2 is the source colour in SetColorBlend, but
  // the source alpha in SetAlphaBlend, as the blend test below shows.
  blend.SetAlphaBlend(5, 7, 8);  // 7: inverse blend factor; 8: one; operation 5: add
  EXPECT_NE(blend.words[0] & GRD_BlendDesc::kUsesFactor, 0u);
  const GRD_BlendState state(blend);
  EXPECT_EQ(state.sourceBlend, u32(D3DBLEND_SRCCOLOR));
  EXPECT_EQ(state.destinationBlend, u32(D3DBLEND_ONE));
  EXPECT_EQ(state.blendOp, u32(D3DBLENDOP_MIN));
  EXPECT_EQ(state.sourceBlendAlpha, u32(D3DBLEND_INVBLENDFACTOR));
  EXPECT_EQ(state.destinationBlendAlpha, u32(D3DBLEND_ONE));
  EXPECT_EQ(state.blendOpAlpha, u32(D3DBLENDOP_ADD));

  GRD_DepthStencilDesc depth;
  depth.Init(false, true);
  // Compare 1 is set while the depth test is off. The state object replaces it in its own copy of
  // the description, so DepthCompare reads 7 and the device value is always.
  depth.SetDepthCompare(1);
  depth.word |= 9u << 16;  // unknown stencil operation: keep
  depth.stencilCompare = 12;  // unknown stencil compare: always
  const GRD_DepthStencilState off(depth);
  EXPECT_EQ(off.desc.DepthCompare(), 7u);  // depth test off: always
  EXPECT_EQ(off.depthCompare, u32(D3DCMP_ALWAYS));
  EXPECT_EQ(off.stencilPass, u32(D3DSTENCILOP_KEEP));
  EXPECT_EQ(off.stencilCompare, u32(D3DCMP_ALWAYS));
  // Bit 0 is the depth test. Once it is on, the compare code counts again, and the unknown 9 falls
  // back to less or equal.
  depth.word |= 1;
  depth.SetDepthCompare(9);  // unknown depth compare: less or equal
  EXPECT_EQ(GRD_DepthStencilState(depth).depthCompare, u32(D3DCMP_LESSEQUAL));

  // Each row holds the magnification, minification and mip filters of one mode, with 0 none, 1
  // point, 2 linear and 3 anisotropic. The last row belongs to the unknown mode 200, which behaves
  // like mode 0.
  const u32 kTriples[9][3] = {{1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 2, 0}, {2, 2, 1},
                              {2, 3, 1}, {2, 2, 2}, {2, 3, 2}, {1, 1, 0}};
  for (u32 mode = 0; mode < 9; ++mode) {
    GRD_SamplerDesc desc;
    desc.Init();
    desc.filter = static_cast<u8>(mode == 8 ? 200 : mode);
    // Address codes run from 0 to 5 and then start over. Code 5 is unknown and must give wrap,
    // like code 1.
    desc.addressU = static_cast<u8>(mode % 6);
    const GRD_SamplerState sampler(desc);
    EXPECT_EQ(sampler.magFilter, kTriples[mode][0]) << mode;
    EXPECT_EQ(sampler.minFilter, kTriples[mode][1]) << mode;
    EXPECT_EQ(sampler.mipFilter, kTriples[mode][2]) << mode;
    const u32 kAddress[6] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRRORONCE,
                             D3DTADDRESS_BORDER, D3DTADDRESS_WRAP};
    EXPECT_EQ(sampler.addressU, kAddress[mode % 6]) << mode;
  }
}

TEST_F(GRDState, BlendStatesSendOnlyTheirDifferences) {
  ASSERT_NE(Create(), nullptr);
  GRD_BlendDesc desc;
  desc.Init();
  desc.SetBlendEnable(true);
  // Colour codes 4 and 5 become Direct3D's 5 and 6, source alpha and inverse source alpha. The
  // operation is already add, so no BLENDOP call follows.
  desc.SetColorBlend(0, 4, 5, 0);
  GRD_BlendState* alpha = Blend(desc);
  m_Device->SetBlendState(alpha);
  EXPECT_EQ(Take(), (Calls{RS("ALPHABLENDENABLE", 1), RS("SRCBLEND", 5), RS("DESTBLEND", 6)}));
  m_Device->SetBlendState(alpha);
  EXPECT_EQ(Take(), Calls{});

  // The mask has four bits per target, from target 0 upwards: 0x0F0F gives 15, 0, 15, 0.
  desc.SetWriteMask(0x0F0F);  // target 0 unchanged; targets 1-3 differ
  m_Device->SetBlendState(Blend(desc));
  EXPECT_EQ(Take(), (Calls{RS("COLORWRITEENABLE1", 0), RS("COLORWRITEENABLE2", 15), RS("COLORWRITEENABLE3", 0)}));

  // Alpha codes 2 and 3 give source alpha and its inverse, 5 and 6, and operation 1 gives
  // subtract, 2. Having alpha settings of its own also switches SEPARATEALPHABLENDENABLE on.
  desc.SetAlphaBlend(1, 2, 3);
  m_Device->SetBlendState(Blend(desc));
  EXPECT_EQ(Take(), (Calls{RS("SEPARATEALPHABLENDENABLE", 1), RS("SRCBLENDALPHA", 5), RS("DESTBLENDALPHA", 6),
                           RS("BLENDOPALPHA", 2)}));

  GRD_BlendDesc factor;
  factor.Init();
  factor.SetBlendEnable(true);
  factor.SetColorBlend(0, 10, 1, 0);
  GRD_BlendState* withFactor = Blend(factor);
  // The masks of targets 1 to 3 go out as a group: target 2 had 15 already and is sent again
  // because its neighbours changed. With separate alpha turned off, the alpha factors are not
  // sent.
  m_Device->SetBlendStateWithFactor(withFactor, 0x80808080);
  EXPECT_EQ(Take(), (Calls{RS("COLORWRITEENABLE1", 15), RS("COLORWRITEENABLE2", 15),
                           RS("COLORWRITEENABLE3", 15), RS("SRCBLEND", 14), RS("DESTBLEND", 2),
                           RS("SEPARATEALPHABLENDENABLE", 0), RS("BLENDFACTOR", 0x80808080)}));
  m_Device->SetBlendStateWithFactor(withFactor, 0x80808080);
  EXPECT_EQ(Take(), Calls{});
  // The same state with another factor sends the factor alone, so the factor is compared
  // separately from the state object.
  m_Device->SetBlendStateWithFactor(withFactor, 0x10101010);
  EXPECT_EQ(Take(), Calls{RS("BLENDFACTOR", 0x10101010)});
  factor.SetColorBlend(0, 11, 1, 0);  // inverse factor: the factor is not sent
  m_Device->SetBlendStateWithFactor(Blend(factor), 0x20202020);
  EXPECT_EQ(Take(), Calls{RS("SRCBLEND", 15)});

  m_Device->SetBlendState(m_Device->GetDefaultBlendState());
  EXPECT_EQ(Take(), Calls{RS("ALPHABLENDENABLE", 0)});  // blending off: nothing else
}

TEST_F(GRDState, DepthStencilStatesByDifference) {
  ASSERT_NE(Create(), nullptr);
  GRD_DepthStencilDesc desc;
  // Depth test off, depth writes on. Direct3D 9 also stops depth writes when ZENABLE is off, so
  // the state keeps it on and uses a compare that lets every pixel pass.
  desc.Init(false, true);
  m_Device->SetDepthStencilState(Depth(desc));
  EXPECT_EQ(Take(), Calls{RS("ZFUNC", D3DCMP_ALWAYS)});  // never ZENABLE off

  // Bit 2 turns the stencil on and the bits from 16 up hold the operation for a pass. Operations
  // for failing stay at their defaults and therefore send nothing.
  desc.word |= 0x4 | (2u << 16);  // stencil on, pass: replace
  desc.reference = 5;
  desc.stencilCompare = 2;
  m_Device->SetDepthStencilState(Depth(desc));
  EXPECT_EQ(Take(), (Calls{RS("STENCILENABLE", 1), RS("STENCILREF", 5), RS("STENCILFUNC", D3DCMP_EQUAL),
                           RS("STENCILPASS", D3DSTENCILOP_REPLACE)}));

  // Bit 3 turns on separate settings for back faces. Compare 1 becomes less and operation 5
  // becomes invert; the front settings have not changed and are not repeated.
  desc.word |= 0x8;
  desc.backCompare = 1;
  desc.backFail = 5;
  m_Device->SetDepthStencilState(Depth(desc));
  EXPECT_EQ(Take(), (Calls{RS("TWOSIDEDSTENCILMODE", 1), RS("CCW_STENCILFUNC", D3DCMP_LESS),
                           RS("CCW_STENCILFAIL", D3DSTENCILOP_INVERT)}));

  // Going back to the default turns the stencil off and leaves the rest of it alone: the reference
  // 5 and the two-sided mode still differ, but have no effect while it is off.
  m_Device->SetDefaultDepthStencil();
  EXPECT_EQ(Take(), (Calls{RS("ZFUNC", D3DCMP_LESSEQUAL), RS("STENCILENABLE", 0)}));
}

TEST_F(GRDState, SamplersByDifferenceOnPixelAndVertexStages) {
  ASSERT_NE(Create(), nullptr);
  GRD_SamplerDesc desc;
  desc.Init();
  // Mode 6 is linear in all three filters, and address 0 is clamp, Direct3D's 3. The W address
  // keeps its default, so no ADDRESSW call is expected.
  desc.filter = 6;
  desc.addressU = desc.addressV = 0;
  desc.maxAnisotropy = 4;
  GRD_SamplerState* trilinear = Sampler(desc);
  m_Device->SetSamplerState(2, trilinear);
  EXPECT_EQ(Take(), (Calls{SS(2, "MAGFILTER", 2), SS(2, "MINFILTER", 2), SS(2, "MIPFILTER", 2),
                           SS(2, "ADDRESSU", 3), SS(2, "ADDRESSV", 3), SS(2, "MAXANISOTROPY", 4)}));
  m_Device->SetSamplerState(2, trilinear);
  EXPECT_EQ(Take(), Calls{});
  desc.filter = 4;  // only the mip filter differs
  m_Device->SetSamplerState(2, Sampler(desc));
  EXPECT_EQ(Take(), Calls{SS(2, "MIPFILTER", 1)});

  // Vertex stages start at Direct3D's sampler 257, so stage 1 is 258. It has a record of its own
  // and gets the full difference, although pixel stage 2 was given the same state before.
  m_Device->SetVertexSamplerState(1, trilinear);
  EXPECT_EQ(Take(), (Calls{SS(258, "MAGFILTER", 2), SS(258, "MINFILTER", 2), SS(258, "MIPFILTER", 2),
                           SS(258, "ADDRESSU", 3), SS(258, "ADDRESSV", 3), SS(258, "MAXANISOTROPY", 4)}));
  // There are 16 pixel stages and 4 vertex stages, so 16 and 4 are the first numbers past the end.
  m_Device->SetSamplerState(16, trilinear);  // beyond the stages: ignored
  m_Device->SetVertexSamplerState(4, trilinear);
  m_Device->SetTexture(16, nullptr);
  m_Device->SetVertexTexture(4, nullptr);
  EXPECT_EQ(Take(), Calls{});
}

TEST_F(GRDState, ShadowSamplerFetch4OnlyWithTheFeature) {
  for (const bool fetch4 : {true, false}) {
    ASSERT_NE(Create(fetch4 ? control::BuiltInAdapter::Amd9400 : control::BuiltInAdapter::Plain), nullptr);
    TestTexture shadow(16, 16, false);
    // On an adapter with the feature, special values written to the mip bias switch Fetch4 on and
    // off. DisableFetch4 must reach stage 3, the one switched on here, and no other.
    m_Device->SetShadowMapTexture(3, &shadow);
    m_Device->DisableFetch4();
    // Binding the texture logs other calls too, so only those for the mip bias are kept for the
    // comparison.
    Calls bias;
    for (const std::string& call : Take())
      if (call.find("MIPMAPLODBIAS") != std::string::npos) bias.push_back(call);
    if (fetch4)
      EXPECT_EQ(bias, (Calls{SS(3, "MIPMAPLODBIAS", FETCH4_ENABLE), SS(3, "MIPMAPLODBIAS", FETCH4_DISABLE)}));
    else
      EXPECT_EQ(bias, Calls{});
    // The device must go before the next round, which creates one on the other adapter.
    GRD_Shutdown();
  }
}

TEST_F(GRDState, TexturesOnStagesAndSRGBReads) {
  ASSERT_NE(Create(), nullptr);
  TestTexture plain(8, 8, false);
  TestTexture srgb(8, 8, false, true);
  Take();
  m_Device->SetTexture(0, &plain);
  m_Device->SetTexture(0, &plain);
  EXPECT_EQ(Take(), Calls{"SetTexture(0, " + Id(plain.m_Object) + ")"});
  // Bit n stands for pixel stage n, so use on stage 0 alone gives 1.
  EXPECT_EQ(plain.m_PixelStages, 1u);

  m_Device->SetTexture(0, nullptr);
  // Setting null does not leave the stage empty: the device's null texture takes its place there.
  EXPECT_EQ(control::TextureOf(m_Device->GetD3DDevice(), 0), m_Device->GetNullTexture()->m_Object);
  EXPECT_EQ(plain.m_PixelStages, 0u);
  // Marks the texture as being drawn to without binding it. Such a texture must not be sampled, so
  // the stage gets the not-ready texture instead.
  plain.m_State |= GRD_Texture::kStateBoundAsTarget;
  m_Device->SetTexture(1, &plain);
  EXPECT_EQ(m_Device->GetStageTexture(1), m_Device->GetNotReadyTexture());
  plain.m_State = 0;
  m_Device->SetVertexTexture(2, &plain);
  // Use on vertex stages is kept as bits in m_State, so stage 2 gives 0x4. The device knows that
  // stage as sampler 257 + 2 = 259.
  EXPECT_EQ(plain.m_State, 0x4u);
  EXPECT_EQ(control::TextureOf(m_Device->GetD3DDevice(), 259), plain.m_Object);

  m_Device->SetTexture(2, &srgb);
  // The count is a range of stages and not a number of sRGB textures: one such texture on stage 2
  // makes it 3, so ApplySRGBSamplers goes through stages 0 to 2.
  EXPECT_EQ(m_Device->GetSRGBStageCount(), 3u);
  Take();
  m_Device->ApplySRGBSamplers();  // stages 0-2 hold textures; only stage 2 reads sRGB
  EXPECT_EQ(Take(), (Calls{SS(0, "SRGBTEXTURE", 0), SS(1, "SRGBTEXTURE", 0), SS(2, "SRGBTEXTURE", 1)}));
  m_Device->ApplySRGBSamplers();
  EXPECT_EQ(Take(), Calls{});
}

TEST_F(GRDState, TargetSetsBindUnbindAndSizeTheViewport) {
  ASSERT_NE(Create(), nullptr);
  TestTexture a(64, 32, true, true);
  TestTexture b(64, 32, true);
  GRD_TargetSet two = {};
  // Level 1 of the 64 by 32 texture is 32 by 16, which is the viewport expected below. The aspect
  // is 2 at either level.
  two.SetColorTarget(0, &a, 1, 0);
  two.SetColorTarget(1, &b, 0, 0);
  EXPECT_EQ(two.colorCount, 2u);
  EXPECT_FLOAT_EQ(two.aspect, 2.0f);
  m_Device->SetTexture(5, &a);  // sampled before it becomes a target
  m_Device->SetVertexTexture(1, &a);
  m_Device->SetTexture(6, &b);
  Take();
  // Binding the set has to take both textures off pixel stages 5 and 6 and vertex stage 1 and put
  // the null texture there.
  m_Device->BindTargetSet(&two, 0);
  EXPECT_NE(a.m_State & GRD_Texture::kStateBoundAsTarget, 0u);
  EXPECT_NE(b.m_State & GRD_Texture::kStateBoundAsTarget, 0u);
  EXPECT_EQ(a.m_PixelStages, 0u);
  EXPECT_EQ(a.m_State & GRD_Texture::kStateVertexStages, 0u);
  EXPECT_EQ(m_Device->GetStageTexture(5), m_Device->GetNullTexture());
  EXPECT_EQ(m_Device->GetVertexStageTexture(1), m_Device->GetNullTexture());
  EXPECT_EQ(m_Device->GetStageTexture(6), m_Device->GetNullTexture());
  const GRD_Viewport& v = m_Device->GetViewport();
  EXPECT_EQ(v.width, 32u);  // the size at colour target 0's level
  EXPECT_EQ(v.height, 16u);
  // Target 0 is an sRGB texture and target 1 is not; sRGB writing is on for this set.
  EXPECT_EQ(control::RenderStateOf(m_Device->GetD3DDevice(), D3DRS_SRGBWRITEENABLE), 1u);
  EXPECT_FLOAT_EQ(m_Device->GetHalfPixelX(), 0.5f / 64.0f);

  GRD_TargetSet one = {};
  one.SetColorTarget(0, &a, 0, 0);
  // A viewport given in the set wins over the size of the target, so the width is 30 and not 64.
  one.SetViewport({1, 2, 30, 20, 0.0f, 1.0f});
  Take();
  m_Device->BindTargetSet(&one, 0);
  const Calls calls = Take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetRenderTarget(1, null)"), calls.end());
  EXPECT_EQ(b.m_State & GRD_Texture::kStateBoundAsTarget, 0u);  // its target use ended
  EXPECT_EQ(m_Device->GetBoundTarget(1), nullptr);
  EXPECT_EQ(m_Device->GetViewport().width, 30u);
  EXPECT_EQ(m_Device->GetViewport().x, 1u);

  // Without targets there is no size to take, so the viewport becomes empty. sRGB writing goes off
  // as well, although the old target 0 remains bound.
  GRD_TargetSet none = {};
  m_Device->BindTargetSet(&none, 0);
  EXPECT_EQ(m_Device->GetViewport().width, 0u);
  EXPECT_EQ(m_Device->GetViewport().height, 0u);
  EXPECT_EQ(m_Device->GetBoundTarget(0), &a);  // colour target 0 cannot be unbound
  EXPECT_EQ(control::RenderStateOf(m_Device->GetD3DDevice(), D3DRS_SRGBWRITEENABLE), 0u);
}

TEST_F(GRDState, TargetSetWhoseDepthCannotBindStillBindsItsColourTargets) {
  ASSERT_NE(Create(), nullptr);
  TestTexture second(64, 32, true);
  TestTexture unbindable(64, 32, false);  // not a target: its binding fails
  // The default set: the back buffer and the depth-stencil buffer.
  m_Device->BindTargetSet(&m_Device->GetDefaultTargetSet(), 0);
  GRD_Texture* depth = m_Device->GetBoundTarget(GRD_Device::kDepthSlot);
  ASSERT_NE(depth, nullptr);
  GRD_TargetSet set = {};
  set.SetColorTarget(0, &second, 0, 0);
  // This binding fails after the default set has left a real depth buffer in place. The device
  // must then unbind that buffer, or draws to the new colour target would be tested against the
  // depth of the previous set.
  set.SetDepthTarget(&unbindable);
  Take();
  m_Device->BindTargetSet(&set, 0);
  const Calls calls = Take();
  EXPECT_EQ(m_Device->GetBoundTarget(0), &second) << "the draws go to the new colour target";
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetDepthStencilSurface(null)"), calls.end());
  EXPECT_EQ(m_Device->GetBoundTarget(GRD_Device::kDepthSlot), nullptr) << "not the previous depth target";
  // Bound again with an empty depth slot: nothing more to release.
  m_Device->BindTargetSet(&set, 0);
  const Calls again = Take();
  EXPECT_EQ(std::find(again.begin(), again.end(), "SetDepthStencilSurface(null)"), again.end());
  EXPECT_EQ(m_Device->GetBoundTarget(0), &second);
}

TEST_F(GRDState, ScissorAndClipPlanes) {
  ASSERT_NE(Create(), nullptr);
  GRD_ScissorRect rect;
  EXPECT_EQ(m_Device->GetScissor(&rect), 1);  // on after the frame reset
  m_Device->SetScissor(false, {});
  EXPECT_EQ(m_Device->GetScissor(&rect), 0);
  Take();
  // The engine gives position and size, Direct3D takes edges: 10 + 30 = 40 and 20 + 40 = 60.
  m_Device->SetScissor(true, {10, 20, 30, 40});
  EXPECT_EQ(Take(), (Calls{"SetScissorRect(10, 20, 40, 60)", RS("SCISSORTESTENABLE", 1)}));
  ASSERT_EQ(m_Device->GetScissor(&rect), 1);
  EXPECT_EQ(rect.width, 30u);

  // Planes are compared as numbers. Negative zero equals the zero already recorded, although its
  // bits differ, so nothing is sent.
  const f32 negativeZero[4] = {-0.0f, 0.0f, 0.0f, 0.0f};
  m_Device->SetClipPlane(0, negativeZero);
  EXPECT_EQ(Take(), Calls{});
  const f32 plane[4] = {0.0f, 1.0f, 0.0f, -2.0f};
  m_Device->SetClipPlane(0, plane);
  m_Device->SetClipPlane(0, plane);
  m_Device->SetClipPlane(6, plane);  // beyond the planes: ignored
  EXPECT_EQ(Take(), Calls{"SetClipPlane(0, 0, 1, 0, -2)"});
  // Bit 0 enables plane 0, and repeating the same mask sends nothing.
  m_Device->SetClipPlaneMask(1);
  m_Device->SetClipPlaneMask(1);
  EXPECT_EQ(Take(), Calls{RS("CLIPPLANEENABLE", 1)});
}

// Compares the complete call sequence of a frame's end: the present, then the reset of render
// states, samplers, textures, streams, shaders, fog and blending to their defaults. The order
// counts, so a call added to or moved within the reset has to be changed here too.
TEST_F(GRDState, EndFrameRestoresTheDefaultsAndKeepsTheTargets) {
  ASSERT_NE(Create(), nullptr);
  TestTexture target(32, 32, true);
  GRD_TargetSet set = {};
  set.SetColorTarget(0, &target, 0, 0);
  m_Device->BindTargetSet(&set, 0);
  const f32 values[4] = {1, 2, 3, 4};
  // Uploaded now so that the same upload at the end of the test would be skipped if the reset left
  // the constant cache valid.
  m_Device->SetVertexShaderConstants(0, values, 1);
  Take();
  m_Device->EndFrame();
  const Calls calls = Take();

  const GRD_Texture* white = m_Device->GetNotReadyTexture();
  Calls expected = {"Present(0, 0, 1280, 720, 0, 0, 1280, 720, 0x5150)",
                    RS("CULLMODE", D3DCULL_CCW),
                    RS("ZENABLE", 1),
                    RS("DEPTHBIAS", 0),
                    RS("SLOPESCALEDEPTHBIAS", 0),
                    RS("FILLMODE", D3DFILL_SOLID),
                    RS("ALPHATESTENABLE", 0),
                    RS("ALPHAREF", 0),
                    RS("ALPHAFUNC", D3DCMP_ALWAYS),
                    RS("SCISSORTESTENABLE", 1),
                    RS("CLIPPLANEENABLE", 0),
                    RS("ZFUNC", D3DCMP_LESSEQUAL),
                    RS("ZWRITEENABLE", 1),
                    RS("STENCILENABLE", 0),
                    RS("STENCILREF", 0),
                    RS("STENCILMASK", 255),
                    RS("STENCILWRITEMASK", 255),
                    RS("STENCILFUNC", D3DCMP_ALWAYS),
                    RS("STENCILPASS", D3DSTENCILOP_KEEP),
                    RS("STENCILFAIL", D3DSTENCILOP_KEEP),
                    RS("STENCILZFAIL", D3DSTENCILOP_KEEP),
                    RS("TWOSIDEDSTENCILMODE", 0),
                    RS("CCW_STENCILFUNC", D3DCMP_ALWAYS),
                    RS("CCW_STENCILPASS", D3DSTENCILOP_KEEP),
                    RS("CCW_STENCILFAIL", D3DSTENCILOP_KEEP),
                    RS("CCW_STENCILZFAIL", D3DSTENCILOP_KEEP)};
  for (u32 stage = 0; stage < 20; ++stage) {
    // Stages 0 to 15 are the pixel samplers. Stages 16 to 19 are the vertex samplers, which the
    // device numbers from 257, so stage 17 is sampler 258.
    const u32 s = stage < 16 ? stage : 257 + (stage - 16);
    // The loop runs once. It merely gives the stage's eleven calls a name, so that begin and end
    // come from the same list.
    for (const Calls& more : {Calls{SS(s, "MAGFILTER", 1), SS(s, "MINFILTER", 1), SS(s, "MIPFILTER", 0),
                                    SS(s, "MIPMAPLODBIAS", 0), SS(s, "ADDRESSU", 1), SS(s, "ADDRESSV", 1),
                                    SS(s, "ADDRESSW", 1), SS(s, "MAXANISOTROPY", 1), SS(s, "MAXMIPLEVEL", 0),
                                    SS(s, "BORDERCOLOR", 0), "SetTexture(" + std::to_string(s) + ", " +
                                                                 Id(white->m_Object) + ")"}})
      expected.insert(expected.end(), more.begin(), more.end());
  }
  for (u32 stream = 0; stream < 4; ++stream)
    expected.push_back("SetStreamSource(" + std::to_string(stream) + ", null, 0, 0)");
  const Calls tail = {"SetIndices(null)",
                      "SetVertexDeclaration(the 16-byte quad declaration)",
                      "SetVertexShader(null)",
                      "SetPixelShader(null)",
                      RS("FOGENABLE", 0),
                      RS("FOGTABLEMODE", D3DFOG_NONE),
                      RS("FOGCOLOR", 0),
                      RS("FOGSTART", Bits(0.0f)),
                      RS("FOGEND", Bits(1.0f)),
                      RS("FOGDENSITY", Bits(1.0f)),
                      RS("POINTSIZE", Bits(1.0f)),
                      RS("COLORWRITEENABLE", 15),
                      RS("COLORWRITEENABLE1", 15),
                      RS("COLORWRITEENABLE2", 15),
                      RS("COLORWRITEENABLE3", 15),
                      RS("ALPHABLENDENABLE", 0),
                      RS("SRCBLEND", D3DBLEND_ONE),
                      RS("DESTBLEND", D3DBLEND_ZERO),
                      RS("BLENDOP", D3DBLENDOP_ADD),
                      RS("SEPARATEALPHABLENDENABLE", 0),
                      RS("SRCBLENDALPHA", D3DBLEND_ONE),
                      RS("DESTBLENDALPHA", D3DBLEND_ZERO),
                      RS("BLENDOPALPHA", D3DBLENDOP_ADD),
                      RS("BLENDFACTOR", 0xFFFFFFFF)};
  expected.insert(expected.end(), tail.begin(), tail.end());
  // The lengths have to match before the comparison, as the loop uses one index for both lists.
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    // The log has the declaration's number where the expected list has a description. Only that
    // text is let through; the call must still come at this position.
    if (calls[i].rfind("SetVertexDeclaration(#", 0) == 0 && expected[i].rfind("SetVertexDeclaration(", 0) == 0)
      continue;  // the quad declaration's number depends on creation order
    EXPECT_EQ(calls[i], expected[i]) << i;
  }

  EXPECT_EQ(m_Device->GetBoundTarget(0), &target);  // the targets stay bound
  m_Device->SetVertexShaderConstants(0, values, 1);  // the caches were invalidated
  EXPECT_EQ(Take(), Calls{"SetVertexShaderConstantF(0, 1)"});
}

TEST_F(GRDState, ConstantsUploadChangedChunkTails) {
  ASSERT_NE(Create(), nullptr);
  f32 regs[12][4];
  // Every register gets different values, so a changed one cannot pass for its neighbour.
  for (u32 i = 0; i < 12; ++i)
    for (u32 j = 0; j < 4; ++j) regs[i][j] = static_cast<f32>(i * 4 + j);
  // Constants are compared and sent in chunks of eight registers, so 12 registers make one call
  // for 0 to 7 and another for 8 to 11.
  m_Device->SetVertexShaderConstants(0, regs[0], 12);
  EXPECT_EQ(Take(), (Calls{"SetVertexShaderConstantF(0, 8)", "SetVertexShaderConstantF(8, 4)"}));
  m_Device->SetVertexShaderConstants(0, regs[0], 12);
  EXPECT_EQ(Take(), Calls{});
  // A change sends the chunk from the first changed register to its end: register 3 gives 8 - 3 =
  // 5 registers, and the second chunk is not sent.
  regs[3][2] = 100;
  m_Device->SetVertexShaderConstants(0, regs[0], 12);
  EXPECT_EQ(Take(), Calls{"SetVertexShaderConstantF(3, 5)"});
  // The second chunk ends with the data at register 12, so a change in register 9 sends 12 - 9 =
  // 3.
  regs[9][0] = 100;
  m_Device->SetVertexShaderConstants(0, regs[0], 12);
  EXPECT_EQ(Take(), Calls{"SetVertexShaderConstantF(9, 3)"});
  EXPECT_EQ(control::VertexConstantOf(m_Device->GetD3DDevice(), 9)[0], 100.0f);

  f32 reg[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  m_Device->SetPixelShaderConstants(5, reg, 1);
  reg[0] = -0.0f;
  m_Device->SetPixelShaderConstants(5, reg, 1);
  reg[0] = std::nanf("");
  m_Device->SetPixelShaderConstants(5, reg, 1);
  m_Device->SetPixelShaderConstants(5, reg, 1);
  EXPECT_EQ(Take(), (Calls{"SetPixelShaderConstantF(5, 1)", "SetPixelShaderConstantF(5, 1)",
                           "SetPixelShaderConstantF(5, 1)"}));

  // Registers beyond the caches are cut off.
  f32 many[8][4] = {};
  // The caches hold 224 pixel and 256 vertex float registers, and 16 each of the integer and
  // boolean ones used here. Eight registers from 220 are cut to 4, eight from 255 to 1 and eight
  // from 14 to 2. A start at the limit itself, 224 or 16, sends nothing.
  m_Device->SetPixelShaderConstants(220, many[0], 8);
  m_Device->SetPixelShaderConstants(224, many[0], 1);
  m_Device->SetVertexShaderConstants(255, many[0], 8);
  const s32 ints[8][4] = {};
  m_Device->SetVertexShaderIntConstants(14, ints[0], 8);
  const u32 bools[4] = {1, 1, 1, 1};
  m_Device->SetPixelShaderBoolConstants(14, bools, 4);
  m_Device->SetVertexShaderBoolConstants(16, bools, 4);
  EXPECT_EQ(Take(), (Calls{"SetPixelShaderConstantF(220, 4)", "SetVertexShaderConstantF(255, 1)",
                           "SetVertexShaderConstantI(14, 2)", "SetPixelShaderConstantB(14, 2)"}));
}

TEST_F(GRDState, StreamsAndInstancing) {
  ASSERT_NE(Create(), nullptr);
  TestBuffer vertices;
  TestBuffer instances;
  const std::string v = Id(vertices.m_Object);
  Take();
  // The stride is passed before the offset, while the log prints the offset first. The repeat
  // sends nothing, but a new offset alone is enough for another call.
  m_Device->SetStreamSource(0, &vertices, 16, 0);
  m_Device->SetStreamSource(0, &vertices, 16, 0);
  m_Device->SetStreamSource(0, &vertices, 16, 32);
  // Without a buffer, stride and offset are sent as 0. The next call with plain zeros is therefore
  // the same binding and is dropped.
  m_Device->SetStreamSource(0, nullptr, 16, 32);
  m_Device->SetStreamSource(0, nullptr, 0, 0);
  m_Device->SetStreamSource(4, &vertices, 16, 0);  // beyond the streams: ignored
  EXPECT_EQ(Take(), (Calls{"SetStreamSource(0, " + v + ", 0, 16)", "SetStreamSource(0, " + v + ", 32, 16)",
                           "SetStreamSource(0, null, 0, 0)"}));

  // Ten instances with their data in stream 2, stride 64 and offset 128. In the frequencies,
  // 0x40000000 marks indexed data and is joined with the count, 10 or 0xa; 0x80000000 marks
  // instance data that advances by one per instance. Streams 0 and 1, below the instance stream,
  // get the first kind.
  m_Device->GetInstancing() = {10, 2, 64, 128, &instances};
  m_Device->StartInstancing();
  EXPECT_EQ(Take(), (Calls{"SetStreamSource(2, " + Id(instances.m_Object) + ", 128, 64)",
                           "SetStreamSourceFreq(2, 0x80000001)", "SetStreamSourceFreq(0, 0x4000000a)",
                           "SetStreamSourceFreq(1, 0x4000000a)"}));
  // Only streams above the given one go back to 1, so stream 0 keeps its instance count.
  m_Device->ResetStreamFrequenciesAbove(0);
  EXPECT_EQ(Take(), (Calls{"SetStreamSourceFreq(1, 0x1)", "SetStreamSourceFreq(2, 0x1)"}));
  // Resets streams 0 to 2 without regard to the two already reset. After that no instancing is
  // active, so a second call sends nothing.
  m_Device->EndInstancing();
  EXPECT_EQ(Take(), (Calls{"SetStreamSourceFreq(0, 0x1)", "SetStreamSourceFreq(1, 0x1)",
                           "SetStreamSourceFreq(2, 0x1)"}));
  m_Device->EndInstancing();
  EXPECT_EQ(Take(), Calls{});
}

// Checks which primitive type each draw kind gives, that drawing from memory forgets stream 0,
// that kinds without a type are refused, and that pending sRGB reads are sent ahead of the draw.
TEST_F(GRDState, DrawKindsApplySRGBFirst) {
  ASSERT_NE(Create(), nullptr);
  const struct {
    u32 kind;
    const char* primitive;
  } kCases[] = {{0, "TRIANGLELIST"}, {1, "LINELIST"},  {3, "POINTLIST"},
                {4, "TRIANGLESTRIP"}, {5, "LINESTRIP"}, {7, "TRIANGLEFAN"}};
  for (const auto& c : kCases) {
    m_Device->DrawPrimitive(c.kind, 3, 2);
    m_Device->DrawIndexedPrimitive(c.kind, 0, 0, 4, 6, 2);
    EXPECT_EQ(Take(), (Calls{"DrawPrimitive(" + std::string(c.primitive) + ", 3, 2)",
                             "DrawIndexedPrimitive(" + std::string(c.primitive) + ", 0, 0, 4, 6, 2)"}));
  }
  // From memory: the same kinds, and the stream-0 binding is forgotten (the device unbinds
  // stream 0), so binding the same buffer again reaches the device.
  TestBuffer upBuffer;
  // Twelve floats are 48 bytes, three vertices at a stride of 16, which is as much as a single
  // primitive of these kinds reads.
  const f32 upVertices[12] = {};
  for (const auto& c : kCases) {
    // Gives the draw from memory a stream 0 binding to forget; without it, the second binding
    // below would prove nothing.
    m_Device->SetStreamSource(0, &upBuffer, 16, 0);
    Take();
    EXPECT_EQ(m_Device->DrawPrimitiveUP(c.kind, 1, upVertices, 16), D3D_OK);
    m_Device->SetStreamSource(0, &upBuffer, 16, 0);
    const Calls calls = Take();
    ASSERT_EQ(calls.size(), 2u) << c.primitive;
    EXPECT_EQ(calls[0], "DrawPrimitiveUP(" + std::string(c.primitive) + ", 1, 16)");
    EXPECT_EQ(calls[1].rfind("SetStreamSource(0, ", 0), 0u) << calls[1];
  }
  // Kinds 2 and 6 (and any past 7) have no primitive type: refused before the device,
  // sRGB reads left pending, and reported once.
  g_GRDStateReports.clear();
  Keel::AddDebugSinkFunction(&GRDStateCollectReport);
  TestTexture pending(4, 4, false, true);
  // Leaves an sRGB read waiting on stage 1. If a refused draw applied it, the log would not be
  // empty afterwards.
  m_Device->SetTexture(1, &pending);
  Take();
  for (const u32 kind : {2u, 6u, 8u}) {
    EXPECT_EQ(m_Device->DrawPrimitive(kind, 0, 1), D3DERR_INVALIDCALL) << kind;
    EXPECT_EQ(m_Device->DrawIndexedPrimitive(kind, 0, 0, 4, 0, 1), D3DERR_INVALIDCALL) << kind;
    EXPECT_EQ(m_Device->DrawPrimitiveUP(kind, 1, upVertices, 16), D3DERR_INVALIDCALL) << kind;
  }
  Keel::RemoveDebugSinkFunction(&GRDStateCollectReport);
  EXPECT_EQ(Take(), Calls{});
  // Nine draws are refused, yet there is a single report, and it names kind 2, the first one
  // tried.
  ASSERT_EQ(g_GRDStateReports.size(), 1u);
  EXPECT_NE(g_GRDStateReports[0].find("kind 2"), std::string::npos) << g_GRDStateReports[0];
  // Clears the waiting read, which would otherwise be sent with the next draw and appear in its
  // expected calls.
  m_Device->SetTexture(1, nullptr);
  m_Device->ApplySRGBSamplers();

  TestTexture texture(4, 4, false, true);
  m_Device->SetTexture(0, &texture);
  Take();
  m_Device->DrawPrimitive(0, 0, 1);
  EXPECT_EQ(Take(), (Calls{SS(0, "SRGBTEXTURE", 1), "DrawPrimitive(TRIANGLELIST, 0, 1)"}));

  // The declaration and index buffer go to the device only when they change.
  IDirect3DVertexDeclaration9* declaration = nullptr;
  // One position of three floats and the end marker are enough, since nothing is drawn with this
  // declaration.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  ASSERT_EQ(m_Device->GetD3DDevice()->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  Take();
  m_Device->SetVertexDeclaration(declaration, 7);
  m_Device->SetVertexDeclaration(declaration, 7);
  m_Device->SetIndices(nullptr);  // none after the frame reset already
  EXPECT_EQ(Take(), Calls{"SetVertexDeclaration(" + Id(declaration) + ")"});
  m_Device->ResetStateCache();
  declaration->Release();

}

// A shader object: the resource header over a device shader.
class TestShader final : public GRD_Resource {
 public:
  // Takes over the reference that creating the shader returned and releases it in the destructor.
  // Null is allowed and stands for a shader without a device object.
  explicit TestShader(IUnknown* shader) { m_Object = shader; }
  ~TestShader() override {
    if (m_Object) m_Object->Release();
  }
  void Restore() override {}
  void ReleaseDeviceObject() override {}
};

TEST_F(GRDState, ShaderPairsBindOnChangeAndMissingPairsBindNone) {
  ASSERT_NE(Create(), nullptr);
  // The blobs are handed to the device as 32-bit words, so the byte arrays need an alignment of 4.
  alignas(4) u8 vertexBlob[64];
  alignas(4) u8 pixelBlob[64];
  ASSERT_GT(WriteShaderBlob(kVertexShader30, 0, "main", 4, vertexBlob, sizeof vertexBlob), 0u);
  ASSERT_GT(WriteShaderBlob(kPixelShader30, 0, "main", 4, pixelBlob, sizeof pixelBlob), 0u);
  TestShader vertex(m_Device->CreateVertexShader(reinterpret_cast<const u32*>(vertexBlob), nullptr));
  TestShader pixel(m_Device->CreatePixelShader(reinterpret_cast<const u32*>(pixelBlob), nullptr));
  TestShader unloaded(nullptr);
  ASSERT_NE(vertex.m_Object, nullptr);
  Take();
  const u32 key[7] = {};
  m_Device->SetShaderPair(&vertex, &pixel, key);
  // The pair and key are the same as in the line above, so the two calls together set each shader
  // once.
  m_Device->BindShaderPair(&vertex, &pixel, key);
  EXPECT_EQ(Take(),
            (Calls{"SetVertexShader(" + Id(vertex.m_Object) + ")", "SetPixelShader(" + Id(pixel.m_Object) + ")"}));
  m_Device->BindShaderPair(&vertex, &unloaded, key);  // one without a device shader: neither is bound
  EXPECT_EQ(Take(), (Calls{"SetVertexShader(null)", "SetPixelShader(null)"}));
  // A missing vertex shader also means no pair. Both slots are empty from the call before, so
  // nothing is sent.
  m_Device->BindShaderPair(nullptr, &pixel, key);
  EXPECT_EQ(Take(), Calls{});
}

}  // namespace
