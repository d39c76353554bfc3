/*
 * Exercises the buffers, textures and default targets of the graphics layer against a D3D9 layer
 * that records its calls. A test picks an adapter profile, creates the device through the fixture
 * and then compares object fields with the call log, the live object count or the state D3D9
 * holds. Failures are scripted by call name just before the call that should meet them. Because
 * the device and the controls are global, the fixture shuts down and resets both around every
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

using namespace pd3d9;

namespace {

// Holds no state of its own: the device is the global one behind GRD_GetDevice, so a test may call
// Create again to move to another adapter.
class GRDResourceObjects : public ::testing::Test {
 protected:
  // Ends any device left over and installs a sleep hook that returns at once, so resets do not
  // slow the tests.
  void SetUp() override {
    grdtest::BeginDeviceTest();
  }
  // Shuts the device down before the controls are reset, so its objects are released under the
  // profile they were made with.
  void TearDown() override {
    grdtest::EndDeviceTest();
  }
  // The profile must be set before GRD_Create, which builds the device on it. The log is emptied
  // last, so later call counts cover only what the test does itself. Answers null when creation
  // fails.
  GRD_Device* Create(control::BuiltInAdapter adapter = control::BuiltInAdapter::Plain, bool volumes = true) {
    control::AdapterProfile profile = control::MakeAdapterProfile(adapter);
    if (!volumes) profile.caps.TextureCaps &= ~D3DPTEXTURECAPS_VOLUMEMAP;
    control::SetAdapterProfile(profile);
    // The 16 and 8 after the size are format codes: DefaultTargetsAndObjectsOfTheDevice reads them
    // back from the back buffer and depth targets.
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    if (GRD_Create(settings) != 1) return nullptr;
    control::ClearCallLog();
    return GRD_GetDevice();
  }
  // The flags word of the last logged lock call.
  static s64 LastLockFlags(const char* name = "Lock") {
    const std::vector<control::LoggedCall> calls = control::CallLog();
    // Searches from the newest call backwards and takes the last argument, where D3D9 lock calls
    // carry their flags. The answer -1 for no such call cannot equal an expected flags word, since
    // those are unsigned before widening.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name) return it->args.back();
    return -1;
  }
};

// The argument order differs from GRD_TexFormatWord, which takes the code last, so that faces and
// depth can default to 1 here. A mip count of 0 asks the creator to work out the chain.
GRD_TextureDesc Desc(u32 flags, u16 width, u16 height, u32 mips, u32 code, u32 faces = 1, u32 depth = 1) {
  return {flags, width, height, GRD_TexFormatWord(mips, faces, depth, code), 0};
}

// Part of every flags word expected below, whatever access is requested.
constexpr u32 kNoSys = D3DLOCK_NOSYSLOCK;

TEST_F(GRDResourceObjects, BufferLockFlagsAndLockedState) {
  // The request uses the layer's own bits, not D3DLOCK values: in the table 0x100 asks for
  // read-only, 0x200 for no-overwrite and 0x400 for discard, so 0x600 asks for the last two
  // together.
  struct Case {
    control::BuiltInAdapter adapter;
    bool index;
    u32 flags;
    u32 request;
    u32 expected;
  };
  using A = control::BuiltInAdapter;
  const u32 dyn = GRD_Buffer::kDynamic, wo = GRD_Buffer::kWriteOnly;
  // The result depends on buffer type, creation flags and adapter together. For example, 0x200 on
  // a dynamic vertex buffer gives no-overwrite on Amd9400 but is dropped on Amd6658, and 0x600 on
  // a dynamic index buffer there leaves discard alone.
  const Case cases[] = {
      {A::Plain, false, dyn, 0, kNoSys},
      {A::Plain, false, dyn | wo, 0x100, kNoSys},  // write-only vertex buffers ignore read-only
      {A::Plain, true, dyn | wo, 0x100, kNoSys | D3DLOCK_READONLY},
      {A::Plain, false, 0, 0x100, kNoSys | D3DLOCK_READONLY},
      {A::Plain, false, 0, 0x600, kNoSys},  // discard and no-overwrite only on dynamic buffers
      {A::Plain, false, dyn, 0x400, kNoSys | D3DLOCK_DISCARD},
      {A::Plain, true, dyn, 0x200, kNoSys | D3DLOCK_NOOVERWRITE},
      {A::Amd9400, false, dyn, 0x200, kNoSys | D3DLOCK_NOOVERWRITE},
      {A::Amd6658, false, dyn, 0x200, kNoSys},
      {A::Amd6658, true, dyn, 0x600, kNoSys | D3DLOCK_DISCARD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " request " << c.request << " index " << c.index);
    // The device is made anew for each row because the adapter may change; the buffers below live
    // in inner blocks, so they are gone before the next one.
    ASSERT_NE(Create(c.adapter), nullptr);
    void* data = nullptr;
    if (c.index) {
      GRD_IndexBuffer buffer(64, c.flags);
      EXPECT_EQ(buffer.GetLockFlags(c.request), c.expected);
      ASSERT_TRUE(buffer.Lock(&data, 4, 8, c.request));
      EXPECT_NE(data, nullptr);
      EXPECT_TRUE(buffer.IsLocked());
      buffer.Unlock();
      EXPECT_FALSE(buffer.IsLocked());
    } else {
      GRD_VertexBuffer buffer(256, c.flags);
      EXPECT_EQ(buffer.GetLockFlags(c.request), c.expected);
      ASSERT_TRUE(buffer.Lock(&data, 16, 32, c.request));
      // GetLockFlags only computes the word; this shows that Lock passes the same word on to the
      // device.
      EXPECT_EQ(LastLockFlags(), static_cast<s64>(c.expected));
      EXPECT_TRUE(buffer.IsLocked());
      buffer.Unlock();
      EXPECT_FALSE(buffer.IsLocked());
    }
  }

  // A refused lock, and a buffer the device would not make.
  ASSERT_NE(Create(), nullptr);
  GRD_VertexBuffer buffer(64, 0);
  // Scripted after the buffer exists, so the failure meets the Lock call and not the creation.
  control::ScriptFailure("Lock", D3DERR_INVALIDCALL);
  // Any non-null value will do: finding null afterwards proves that a refused Lock clears the
  // caller's pointer.
  void* data = &buffer;
  EXPECT_FALSE(buffer.Lock(&data, 0, 64, 0));
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(buffer.IsLocked());
  // Must come before the constructor, which is where the device object is made. A buffer that
  // failed there reports no indices and refuses locks.
  control::ScriptFailure("CreateIndexBuffer", D3DERR_OUTOFVIDEOMEMORY);
  GRD_IndexBuffer missing(10, 0);
  EXPECT_EQ(missing.GetIndexCount(), 0u);
  data = &buffer;
  EXPECT_FALSE(missing.Lock(&data, 0, 10, 0));
  EXPECT_EQ(data, nullptr);
}

TEST_F(GRDResourceObjects, DynamicBuffersSurviveResetsAndLeaveTheRegistry) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  // The count before the test's own buffers is the baseline, so resources the device registers for
  // itself do not matter.
  const u32 own = device->GetRegisteredResourceCount();
  // Allocated with new because the order of destruction is under test: one buffer goes while the
  // device lives, the other after it.
  auto* indices = new GRD_IndexBuffer(1000, GRD_Buffer::kDynamic | GRD_Buffer::kIndex32);
  auto* vertices = new GRD_VertexBuffer(512, GRD_Buffer::kDynamic);
  GRD_VertexBuffer managed(512, 0);
  EXPECT_EQ(device->GetRegisteredResourceCount(), own + 2) << "only dynamic buffers register";
  IUnknown* managedObject = managed.m_Object;
  // Set by hand so that the check after the reset can see it being cleared.
  vertices->m_Flags |= GRD_Buffer::kRestoreMark;

  // Without this the original CreateIndexBuffer call would still be in the log and would pass for
  // the recreation.
  control::ClearCallLog();
  ASSERT_EQ(device->TestAndReset(true), 1);
  // D3D9 refuses a Reset while default pool objects are alive, so a single successful call shows
  // that the dynamic buffers were released first.
  EXPECT_EQ(control::CallCount("Reset"), 1u);
  ASSERT_NE(indices->m_Object, nullptr);
  EXPECT_EQ(indices->GetIndexCount(), 1000u);
  // 1000 indices of 4 bytes each, as kIndex32 was given; the recreated buffer must ask the device
  // for the same 4000 bytes.
  EXPECT_EQ(indices->m_Size, 4000u);
  bool recreated = false;
  for (const control::LoggedCall& call : control::CallLog())
    if (call.name == "CreateIndexBuffer" && call.args[0] == 4000) recreated = true;
  EXPECT_TRUE(recreated);
  EXPECT_EQ(vertices->m_Flags & GRD_Buffer::kRestoreMark, 0u);
  EXPECT_EQ(managed.m_Object, managedObject) << "managed buffers are untouched";

  // The destructor takes the buffer out of the registry, which leaves only the vertex buffer above
  // the baseline.
  delete indices;
  EXPECT_EQ(device->GetRegisteredResourceCount(), own + 1);
  // From here on the destructors run without a device, both for the vertex buffer deleted next and
  // for the managed one at the end of the scope.
  GRD_Shutdown();
  delete vertices;  // after the device is gone
}

// D3D9Ex devices have no managed pool, so resources that would otherwise be managed must be
// created in the default pool.
TEST_F(GRDResourceObjects, ExtendedInterfaceHasNoManagedPool) {
  GRD_Device* device = Create(control::BuiltInAdapter::RemoteDesktop);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->GetFeatures() & GRD_Device::kFeatureExtended);
  GRD_VertexBuffer buffer(64, 0);
  GRD_IndexBuffer indices(16, 0);
  GRD_TextureDesc desc = Desc(GRD_kTexSampled, 32, 32, 1, 0);
  GRD_Texture* texture = GRD_CreateTexture(&desc);
  EXPECT_NE(buffer.m_Object, nullptr);
  EXPECT_NE(indices.m_Object, nullptr);
  ASSERT_NE(texture, nullptr);
  EXPECT_NE(texture->m_Object, nullptr);
  bool dynamicDefault = false;
  // Arguments 0, 3 and 5 of CreateTexture are width, usage and pool. Dynamic usage matters because
  // D3D9 does not let a plain default pool texture be locked.
  for (const control::LoggedCall& call : control::CallLog())
    if (call.name == "CreateTexture" && call.args[0] == 32)
      dynamicDefault = (call.args[3] & D3DUSAGE_DYNAMIC) && call.args[5] == D3DPOOL_DEFAULT;
  EXPECT_TRUE(dynamicDefault);
  texture->Release();
}

// The creator completes the descriptor it is given and writes the result back, so the checks read
// desc after the call. The first device has no volume support, which lets the row with depth 4
// show the fallback to a 2D texture.
TEST_F(GRDResourceObjects, DescriptorCompletionAndClassChoice) {
  ASSERT_NE(Create(control::BuiltInAdapter::Amd9400, false), nullptr);
  struct Case {
    GRD_TextureDesc desc;
    bool made;
    u8 kind;
    u32 mips;
    u32 flagsSet;
  };
  // With mips 0 the shorter side sets the chain: 256 x 64 gives 64, 32, 16, 8, 4, 2, 1, which is 7
  // levels. Code 32 stops at a side of 4 and gives 5. Render target rows with code 8 gain the
  // depth-stencil flag.
  const Case cases[] = {
      {Desc(GRD_kTexSampled, 256, 64, 0, 0), true, GRD_Texture::kKind2D, 7, 0},
      {Desc(GRD_kTexSampled, 256, 64, 0, 32), true, GRD_Texture::kKind2D, 5, 0},
      {Desc(GRD_kTexSampled, 1, 64, 0, 31), true, GRD_Texture::kKind2D, 1, 0},  // never below one level
      {Desc(GRD_kTexRenderTarget | GRD_kTexSampled, 1, 1, 0, 0), true, GRD_Texture::kKind2D, 1, 0},
      {Desc(GRD_kTexSampled, 64, 64, 1, 0, 1, 4), true, GRD_Texture::kKind2D, 1, 0},  // no volume support
      {Desc(GRD_kTexRenderTarget, 64, 64, 1, 8), true, GRD_Texture::kKind2D, 1, GRD_kTexDepthStencil},
      {Desc(GRD_kTexSampled | 0xC0, 64, 64, 1, 0), true, GRD_Texture::kKind2D, 1, 0},
      {Desc(GRD_kTexSampled, 64, 64, 0, 0, 6), true, GRD_Texture::kKindCube, 7, 0},
      {Desc(GRD_kTexRenderTarget | GRD_kTexSampled, 64, 64, 1, 0, 6), true, GRD_Texture::kKindCube, 1, 0},
      {Desc(GRD_kTexRenderTarget | GRD_kTexWithCopy | GRD_kTexSampled, 64, 64, 1, 0), true, GRD_Texture::kKind2D, 1,
       GRD_kTexHasCopy},
      {Desc(GRD_kTexSpecial, 64, 64, 1, 0), true, GRD_Texture::kKind2D, 1, 0},
  };
  for (const Case& c : cases) {
    // A copy, because the table is const and GRD_CreateTexture changes the descriptor.
    GRD_TextureDesc desc = c.desc;
    SCOPED_TRACE(testing::Message() << "flags " << desc.flags << " format " << desc.format);
    GRD_Texture* texture = GRD_CreateTexture(&desc);
    ASSERT_EQ(texture != nullptr, c.made);
    EXPECT_EQ(texture->m_Kind, c.kind);
    EXPECT_EQ(GRD_TexMips(desc.format), c.mips);
    EXPECT_EQ(GRD_TexDepth(desc.format), 1u);
    EXPECT_EQ(desc.flags & c.flagsSet, c.flagsSet);
    // The caller cannot pass in the bits of 0xC0: the row that sets both gets neither back, and
    // 0x40 appears only where the row expects it.
    EXPECT_EQ(desc.flags & 0xC0, c.flagsSet & 0x40);
    // Either one is enough, since special textures may own a surface and no texture object.
    EXPECT_TRUE(texture->m_Object || texture->GetTopSurface()) << "made on the device";
    texture->Release();
  }
  // The two descriptors differ only in height, so the height of 1 alone is what stops a texture
  // from counting as plain 2D.
  GRD_TextureDesc height1 = Desc(GRD_kTexSampled, 64, 1, 1, 0);
  GRD_TextureDesc plain = Desc(GRD_kTexSampled, 64, 2, 1, 0);
  GRD_Texture* a = GRD_CreateTexture(&height1);
  GRD_Texture* b = GRD_CreateTexture(&plain);
  EXPECT_FALSE(a->IsPlain2D());
  EXPECT_TRUE(b->IsPlain2D());
  a->Release();
  b->Release();

  // A render target with depth is never made; a volume texture with volume support is.
  ASSERT_NE(Create(control::BuiltInAdapter::Plain), nullptr);
  GRD_TextureDesc volumeTarget = Desc(GRD_kTexRenderTarget, 16, 16, 1, 0, 1, 4);
  EXPECT_EQ(GRD_CreateTexture(&volumeTarget), nullptr);
  GRD_TextureDesc volume = Desc(GRD_kTexSampled, 16, 8, 1, 0, 1, 4);
  GRD_Texture* v = GRD_CreateTexture(&volume);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->m_Kind, GRD_Texture::kKindVolume);
  // Width x height x depth x 4 bytes per texel: 16 x 8 x 4 x 4 = 2048.
  EXPECT_EQ(v->m_Size, 16u * 8 * 4 * 4);
  v->Release();
}

TEST_F(GRDResourceObjects, LockPitchesAndFlags) {
  ASSERT_NE(Create(control::BuiltInAdapter::Amd9400), nullptr);
  struct Case {
    u32 code;
    u16 width;
    u32 pitch;
  };
  // The pitch counts rows of 4 x 4 blocks. Level 2 of a 256 wide texture is 64 wide, or 16 blocks:
  // 256 bytes at 16 per block for code 32, 128 at 8 per block for code 31. At width 16, level 2 is
  // a single block and the last level of the chain.
  for (const Case& c : {Case{32, 256, 256}, Case{32, 16, 16}, Case{31, 256, 128}, Case{31, 16, 8}}) {
    GRD_TextureDesc desc = Desc(GRD_kTexSampled | GRD_kTexDynamic, c.width, c.width, 0, c.code);
    GRD_Texture* texture = GRD_CreateTexture(&desc);
    ASSERT_NE(texture, nullptr);
    GRD_TextureLock lock = {};
    lock.level = 2;
    // Access 2 becomes a discard on a dynamic 2D texture; the cube below gets the same request and
    // passes no discard on.
    lock.access = 2;
    ASSERT_TRUE(texture->Lock(&lock)) << c.code << " " << c.width;
    EXPECT_EQ(lock.rowPitch, c.pitch) << c.code << " " << c.width;
    EXPECT_EQ(LastLockFlags("LockRect"), kNoSys | D3DLOCK_DISCARD);
    texture->Unlock(&lock);
    texture->Release();
  }
  GRD_TextureDesc cubeDesc = Desc(GRD_kTexSampled | GRD_kTexDynamic, 16, 16, 1, 0, 6);
  GRD_Texture* cube = GRD_CreateTexture(&cubeDesc);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetLockFlags(3), kNoSys | D3DLOCK_READONLY) << "cube locks never discard";
  GRD_TextureLock lock = {};
  lock.face = 3;
  lock.access = 2;
  ASSERT_TRUE(cube->Lock(&lock));
  EXPECT_EQ(LastLockFlags("LockRect"), kNoSys);
  cube->Unlock(&lock);
  // The size covers six faces: 6 x 16 x 16 x 4 = 6144 bytes.
  EXPECT_EQ(cube->m_Size, 6u * 16 * 16 * 4);
  cube->Release();
}

TEST_F(GRDResourceObjects, LevelBytesAndBitsPerPixel) {
  // Compressed formats count in blocks: 8 x 8 in DXT1 is four blocks of 8 bytes. The others count
  // whole texels, such as 3 bytes each for R8G8B8. D3DFMT_NULL takes no memory.
  EXPECT_EQ(GRD_LevelBytes(D3DFMT_DXT1, 8, 8), 32u);
  EXPECT_EQ(GRD_LevelBytes(D3DFMT_ATI1, 4, 4), 8u);
  EXPECT_EQ(GRD_LevelBytes(D3DFMT_NULL, 64, 64), 0u);
  EXPECT_EQ(GRD_LevelBytes(D3DFMT_A16B16G16R16F, 2, 2), 32u);
  EXPECT_EQ(GRD_LevelBytes(D3DFMT_R8G8B8, 2, 2), 12u);
  EXPECT_EQ(GRD_LevelBytes(D3DFMT_A32B32G32R32F, 1, 1), 16u);
  EXPECT_EQ(GRD_LevelBytes(D3DFMT_X8R8G8B8, 3, 1), 12u);
  EXPECT_EQ(TextureFormatBitsPerPixel(6), 128u);
  EXPECT_EQ(TextureFormatBitsPerPixel(9), 4u);
  // Codes 16 and 37 answer 0 bits instead of failing, so a caller that divides by the result has
  // to check it.
  EXPECT_EQ(TextureFormatBitsPerPixel(16), 0u);
  EXPECT_EQ(TextureFormatBitsPerPixel(36), 4u);
  EXPECT_EQ(TextureFormatBitsPerPixel(37), 0u);

  ASSERT_NE(Create(), nullptr);
  GRD_TextureDesc desc = Desc(GRD_kTexSampled, 8, 8, 0, 9);  // DXT1, 4 levels: 32 + 8 + 2 + 0.5
  GRD_Texture* texture = GRD_CreateTexture(&desc);
  ASSERT_NE(texture, nullptr);
  // The size comes from bits per pixel and not from whole blocks: 42.5 is cut to 42, whereas
  // rounding the two smallest levels up to a block would give 56.
  EXPECT_EQ(texture->m_Size, 42u);
  texture->Release();
}

// D3D9 does not allow a texture to be sampled while it is being rendered to, so binding a target
// has to clear it from the stages and keep it out until it is unbound.
TEST_F(GRDResourceObjects, TargetsLeaveStagesAndSampleAsTheWhiteTexture) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  IDirect3DDevice9* d3d = device->GetD3DDevice();
  GRD_TextureDesc desc = Desc(GRD_kTexRenderTarget | GRD_kTexSampled, 64, 64, 1, 0);
  GRD_Texture* target = GRD_CreateTexture(&desc);
  ASSERT_NE(target, nullptr);
  // Two stages, so that the test notices if binding clears only one of them.
  device->SetTexture(2, target);
  device->SetTexture(5, target);
  EXPECT_EQ(control::TextureOf(d3d, 5), static_cast<IDirect3DBaseTexture9*>(target->m_Object));

  // A copy of the default set with the texture added in slot 1; the back buffer stays in slot 0.
  GRD_TargetSet set = device->GetDefaultTargetSet();
  set.colorCount = 2;
  set.color[1] = {target, 0, 0};
  device->BindTargetSet(&set, 0);
  EXPECT_EQ(device->GetBoundTarget(1), target);
  EXPECT_TRUE(target->m_State & GRD_Texture::kStateBoundAsTarget);
  EXPECT_EQ(target->m_PixelStages, 0u);
  auto* red = static_cast<IDirect3DBaseTexture9*>(device->GetNullTexture()->m_Object);
  auto* white = static_cast<IDirect3DBaseTexture9*>(device->GetNotReadyTexture()->m_Object);
  // Stages that lose the target get the red null texture. A target set on a stage while bound
  // shows as the white not-ready texture instead, so the two cases can be told apart on screen.
  EXPECT_EQ(control::TextureOf(d3d, 2), red);
  EXPECT_EQ(control::TextureOf(d3d, 5), red);
  device->SetTexture(3, target);
  EXPECT_EQ(control::TextureOf(d3d, 3), white);

  device->BindTargetSet(nullptr, 0);
  // The cast picks the overload that takes a target set. Only after both calls is the texture
  // checked as unbound and able to be sampled again.
  device->RestoreStateBlock(static_cast<const GRD_TargetSet*>(nullptr), 0);
  EXPECT_FALSE(target->m_State & GRD_Texture::kStateBoundAsTarget);
  device->SetTexture(3, target);
  EXPECT_EQ(control::TextureOf(d3d, 3), static_cast<IDirect3DBaseTexture9*>(target->m_Object));
  // Takes the target off the stage again before it is released at the end.
  device->SetTexture(3, nullptr);

  // A cube render target binds one face; a plain cube texture cannot be a target.
  GRD_TextureDesc cubeDesc = Desc(GRD_kTexRenderTarget | GRD_kTexSampled, 32, 32, 1, 0, 6);
  GRD_TextureDesc plainCubeDesc = Desc(GRD_kTexSampled, 32, 32, 1, 0, 6);
  GRD_Texture* cube = GRD_CreateTexture(&cubeDesc);
  GRD_Texture* plainCube = GRD_CreateTexture(&plainCubeDesc);
  control::ClearCallLog();
  EXPECT_TRUE(cube->BindAsTarget(1, 0, 4));
  EXPECT_EQ(control::CallCount("SetRenderTarget"), 1u);
  EXPECT_TRUE(cube->m_State & GRD_Texture::kStateBoundAsTarget);
  cube->EndTargetUse();
  EXPECT_FALSE(cube->m_State & GRD_Texture::kStateBoundAsTarget);
  EXPECT_FALSE(plainCube->BindAsTarget(1, 0, 4));
  d3d->SetRenderTarget(1, nullptr);  // bound outside the device's bookkeeping
  cube->Release();
  plainCube->Release();

  // The null texture is opaque red, the not-ready one white.
  IDirect3DSurface9* surface = nullptr;
  // GetSurfaceLevel adds a reference to the surface, which is why each one is released after its
  // pixel is read.
  ASSERT_EQ(static_cast<IDirect3DTexture9*>(device->GetNullTexture()->m_Object)->GetSurfaceLevel(0, &surface), D3D_OK);
  EXPECT_EQ(control::PixelOf(surface, 0, 0), 0xFFFF0000u);
  surface->Release();
  ASSERT_EQ(static_cast<IDirect3DTexture9*>(device->GetNotReadyTexture()->m_Object)->GetSurfaceLevel(0, &surface),
            D3D_OK);
  EXPECT_EQ(control::PixelOf(surface, 0, 0), 0xFFFFFFFFu);
  surface->Release();
  target->Release();
}

TEST_F(GRDResourceObjects, DefaultTargetsAndObjectsOfTheDevice) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  GRD_Texture* back = device->GetBackBufferTarget();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(GRD_TexCode(back->m_Desc.format), 16u);
  EXPECT_EQ(back->m_Desc.flags, GRD_kTexRenderTarget);
  // The device fetches the back buffer again itself after a reset, so the registry must not
  // recreate it as well.
  EXPECT_FALSE(back->m_Registered);
  EXPECT_EQ(back->GetWidth(), 640u);
  GRD_Texture* depth = device->GetDefaultDepthTarget();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(GRD_TexCode(depth->m_Desc.format), 8u);
  EXPECT_EQ(device->GetBoundTarget(0), back);
  EXPECT_EQ(device->GetBoundTarget(GRD_Device::kDepthSlot), depth);
  // 512 shifted by 20 bits is 512 MB in bytes.
  EXPECT_EQ(TextureMemoryAvailable, 512u << 20);
  ASSERT_NE(device->GetSecondaryOutputTarget(), nullptr);
  EXPECT_EQ(device->GetSecondaryOutputTarget()->GetWidth(), 16u);
  ASSERT_NE(device->GetQuadBuffer(), nullptr);
  EXPECT_EQ(device->GetQuadBuffer()->m_Size, 80u);

  control::ClearCallLog();
  device->SetQuadStreams();
  EXPECT_EQ(control::CallCount("SetStreamSource"), 1u);
  EXPECT_EQ(control::CallCount("SetVertexDeclaration"), 1u);

  // A reset re-acquires the targets and binds them again.
  ASSERT_EQ(device->TestAndReset(true), 1);
  // The targets are read from the device again, because the pointers taken before the reset may no
  // longer be the current ones.
  ASSERT_NE(device->GetBackBufferTarget(), nullptr);
  EXPECT_EQ(device->GetBoundTarget(0), device->GetBackBufferTarget());
  EXPECT_NE(device->GetDefaultDepthTarget(), nullptr);

  // UpdateTexture copies a system-memory texture into a default one.
  GRD_TextureDesc src = Desc(GRD_kTexSystemMemory, 8, 8, 1, 0);
  GRD_TextureDesc dst = Desc(GRD_kTexSampled | GRD_kTexDynamic, 8, 8, 1, 0);
  GRD_Texture* a = GRD_CreateTexture(&src);
  GRD_Texture* b = GRD_CreateTexture(&dst);
  control::ClearCallLog();
  // D3D9 accepts this copy only from the system memory pool to the default pool, hence the two
  // different descriptors.
  device->UpdateTexture(a, b);
  EXPECT_EQ(control::CallCount("UpdateTexture"), 1u);
  a->Release();
  b->Release();
}

// Only default pool objects are lost in a D3D9 reset. Managed and system memory textures must keep
// the very same device object, which the saved pointers check.
TEST_F(GRDResourceObjects, ResetReleasesRegisteredTexturesOnly) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  GRD_TextureDesc targetDesc = Desc(GRD_kTexRenderTarget | GRD_kTexSampled, 32, 32, 1, 0);
  GRD_TextureDesc managedDesc = Desc(GRD_kTexSampled, 32, 32, 1, 0);
  GRD_TextureDesc systemDesc = Desc(GRD_kTexSystemMemory, 32, 32, 1, 0);
  GRD_Texture* target = GRD_CreateTexture(&targetDesc);
  GRD_Texture* managed = GRD_CreateTexture(&managedDesc);
  GRD_Texture* system = GRD_CreateTexture(&systemDesc);
  EXPECT_TRUE(target->m_Registered);
  EXPECT_FALSE(managed->m_Registered);
  EXPECT_FALSE(system->m_Registered);
  IUnknown* managedObject = managed->m_Object;
  IUnknown* systemObject = system->m_Object;
  target->m_State |= GRD_Texture::kStateRendererMark;
  // Taken with everything created, so an equal count after the reset means that nothing leaked and
  // nothing went missing.
  const size_t live = control::LiveObjectCount();

  ASSERT_EQ(device->TestAndReset(true), 1);
  EXPECT_EQ(control::CallCount("Reset"), 1u) << "nothing of the default pool was left behind";
  EXPECT_NE(target->m_Object, nullptr);
  EXPECT_NE(target->GetTopSurface(), nullptr);
  EXPECT_FALSE(target->m_State & GRD_Texture::kStateRendererMark);
  EXPECT_EQ(managed->m_Object, managedObject);
  EXPECT_EQ(system->m_Object, systemObject);
  EXPECT_EQ(control::LiveObjectCount(), live);
  target->Release();
  managed->Release();
  system->Release();
}

// A special target owns only a surface, with no texture object, so a lock has to go through a
// second, lockable object.
TEST_F(GRDResourceObjects, SpecialTargetLocksThroughItsCompanion) {
  GRD_Device* device = Create();
  ASSERT_NE(device, nullptr);
  for (u32 code : {0u, 8u}) {
    GRD_TextureDesc desc = Desc(GRD_kTexSpecial | GRD_kTexRenderTarget, 32, 16, 1, code);
    GRD_Texture* special = GRD_CreateTexture(&desc);
    ASSERT_NE(special, nullptr) << code;
    ASSERT_NE(special->GetTopSurface(), nullptr);
    D3DSURFACE_DESC info = {};
    special->GetTopSurface()->GetDesc(&info);
    EXPECT_EQ(info.Usage, code == 8 ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(special->m_Object, nullptr);
    // The stand-in keeps no depth formats in system memory: a depth target has no companion.
    const bool companion = code == 0;
    GRD_TextureLock lock = {};
    ASSERT_EQ(special->Lock(&lock), companion);
    EXPECT_EQ(lock.data != nullptr, companion);
    // 32 texels of 4 bytes make a pitch of 128; a refused lock reports 0.
    EXPECT_EQ(lock.rowPitch, companion ? 32u * 4 : 0u);
    // Also runs after a refused lock, so Unlock must accept a lock that holds no data.
    special->Unlock(&lock);
    // Counted after the first lock, so the companion is included whether creation or locking made
    // it.
    const size_t live = control::LiveObjectCount();
    ASSERT_EQ(device->TestAndReset(true), 1);
    EXPECT_EQ(control::LiveObjectCount(), live) << "the companion is replaced, not added";
    EXPECT_NE(special->GetTopSurface(), nullptr);
    EXPECT_EQ(special->Lock(&lock), companion);
    special->Unlock(&lock);
    special->Release();
  }
  // Here a failed creation answers null, unlike a failed CreateTexture, which the next test shows
  // still yields an object.
  control::ScriptFailure("CreateRenderTarget", D3DERR_OUTOFVIDEOMEMORY);
  GRD_TextureDesc desc = Desc(GRD_kTexSpecial | GRD_kTexRenderTarget, 32, 16, 1, 0);
  EXPECT_EQ(GRD_CreateTexture(&desc), nullptr);
}

// Callers cannot rely on a null check alone: a texture may exist without anything on the device,
// and its methods must then refuse cleanly.
TEST_F(GRDResourceObjects, TexturesWithoutDeviceObjectsRefuseEverything) {
  ASSERT_NE(Create(), nullptr);
  control::ScriptFailure("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
  GRD_TextureDesc desc = Desc(GRD_kTexRenderTarget | GRD_kTexSampled, 32, 32, 1, 0);
  GRD_Texture* texture = GRD_CreateTexture(&desc);
  ASSERT_NE(texture, nullptr) << "the creators still answer the object";
  EXPECT_EQ(texture->m_Object, nullptr);
  EXPECT_EQ(texture->GetTopSurface(), nullptr);
  // It stays out of the registry, so a reset will not try to recreate it.
  EXPECT_FALSE(texture->m_Registered);
  GRD_TextureLock lock = {};
  // A value other than zero, so the check below proves that a refused Lock clears the pitch.
  lock.rowPitch = 7;
  EXPECT_FALSE(texture->Lock(&lock));
  EXPECT_EQ(lock.data, nullptr);
  EXPECT_EQ(lock.rowPitch, 0u);
  EXPECT_FALSE(texture->BindAsTarget(1, 0, 0));
  texture->Unlock(&lock);
  texture->Release();

  // An unsupported format: the format test fails before the device is asked.
  GRD_TextureDesc unsupported = Desc(GRD_kTexSampled, 32, 32, 1, 22);
  control::ClearCallLog();
  GRD_Texture* none = GRD_CreateTexture(&unsupported);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->m_Object, nullptr);
  none->Release();
}

}  // namespace
