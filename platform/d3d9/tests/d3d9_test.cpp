/*
 * Exercises a Direct3D 9 implementation through its COM interfaces, with a control namespace
 * beside it that scripts failures, picks an adapter profile and reads back pixels, bound state and
 * the call log. Most tests borrow a 64 by 48 windowed device from a shared fixture, make resources
 * on it, and check return codes as closely as results. The control state outlives a single test,
 * so the fixture and the tests that build their own objects reset it before and after. Release
 * counts are asserted throughout, so a test must give back each reference it takes. A failed call
 * is expected to clear its output, which is why some outputs are filled with junk first.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "keel/memory/arena.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/d3d9/shaderblob.h"
#include "platform/d3d9/src/formats.h"

using namespace pd3d9;
namespace ctl = pd3d9::control;

namespace {

// A non-null handle that stands for no real window. The present test maps it to an SDL window
// through the resolver, and the present log prints it as 0x1000, so changing the value breaks that
// expected text.
HWND FakeWindow() { return reinterpret_cast<HWND>(std::uintptr_t(0x1000)); }

// Value-initialises the structure first, so fields not set here, such as multisampling and flags,
// are zero. The automatic D24S8 depth surface is the one that GetDepthStencilSurface hands to the
// clear and reset tests.
D3DPRESENT_PARAMETERS Windowed(UINT width, UINT height, HWND window = FakeWindow()) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  p.hDeviceWindow = window;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = TRUE;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

// CreateDevice refuses a behaviour of 0, so a vertex-processing flag has to be present. The
// multithreaded flag is what entitles the thread test to call one device from four threads.
constexpr DWORD kBehaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED;

// Sizes the buffer with ShaderBlobSize and expects WriteShaderBlob to report exactly that many
// bytes, so the two functions must agree on header and padding. The flags value is repeated in the
// round-trip test and has to match there.
std::vector<std::uint8_t> Blob(std::uint32_t version, const std::string& text) {
  std::vector<std::uint8_t> blob(ShaderBlobSize(std::uint32_t(text.size())));
  EXPECT_EQ(blob.size(), WriteShaderBlob(version, 0x8010, text.data(), std::uint32_t(text.size()), blob.data(),
                                         blob.size()));
  return blob;
}

// Holds one Direct3D object and one device per test. gtest builds a new fixture object for each
// test, so bound state does not carry over, while control state does unless it is reset.
struct DeviceTest : ::testing::Test {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;

  // Controls are reset before anything is created, so no script or profile from an earlier test
  // can affect creation. A failed assertion here skips the test body but still runs TearDown,
  // which is why both pointers start null.
  void SetUp() override {
    ctl::ResetControls();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d);
    D3DPRESENT_PARAMETERS p = Windowed(64, 48);
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), kBehaviour, &p, &device));
  }
  // A zero from Release means that no application reference to the device or its parent is left.
  // It does not prove that textures and buffers were released, since a device can reach zero while
  // its resources live on.
  void TearDown() override {
    if (device) {
      EXPECT_EQ(0u, device->Release());
    }
    if (d3d) {
      EXPECT_EQ(0u, d3d->Release());
    }
    ctl::SetWindowResolver(nullptr);
    ctl::ResetControls();
  }

  // Hands back a reference that the caller must release. One left over makes a later Reset fail.
  IDirect3DSurface9* BackBuffer() {
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(D3D_OK, device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s));
    return s;
  }
};

TEST(ShaderBlob, RoundTripsAndRejectsStrangers) {
  const std::vector<std::uint8_t> blob = Blob(kPixelShader30, "float4 main() : COLOR { return 1; }");
  // The blob is passed to shader creation as a DWORD pointer, so its size is kept a multiple of
  // four.
  EXPECT_EQ(0u, blob.size() % 4);
  const ShaderBlobHeader* h = ReadShaderBlobHeader(blob.data());
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(kPixelShader30, h->version);
  EXPECT_EQ(0x8010u, h->flags);
  std::vector<std::uint8_t> wrong = blob;
  // Flipping one bit of the first byte is enough for the reader to reject the header and return
  // null.
  wrong[0] ^= 1;
  EXPECT_EQ(nullptr, ReadShaderBlobHeader(wrong.data()));
  // Eight bytes cannot hold the blob, so the writer reports 0 bytes written.
  std::uint8_t small[8];
  EXPECT_EQ(0u, WriteShaderBlob(kVertexShader30, 0, "x", 1, small, sizeof small));
}

TEST(HalfFloat, RoundsToNearestEven) {
  struct Case {
    float in;
    std::uint16_t out;
  };
  // Halfway cases go to the neighbour with an even last bit. 65520 lies midway between 65504, the
  // largest finite half, and 65536, so it becomes infinity while 65519 rounds down. 1 + 2^-11 lies
  // between 0x3C00 and 0x3C01 and goes down; 1 + 3 * 2^-11 lies between 0x3C01 and 0x3C02 and goes
  // up. The smallest subnormal is 2^-24, so 2^-25 ties to zero and 1.5 * 2^-24 ties up to 2.
  for (const Case& c : {Case{1.0f, 0x3C00}, Case{-2.0f, 0xC000}, Case{65504.0f, 0x7BFF}, Case{65519.0f, 0x7BFF},
                        Case{65520.0f, 0x7C00}, Case{70000.0f, 0x7C00}, Case{1.0f + std::ldexp(1.0f, -11), 0x3C00},
                        Case{1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02}, Case{std::ldexp(1.0f, -24), 0x0001},
                        Case{std::ldexp(1.0f, -25), 0x0000}, Case{1.5f * std::ldexp(1.0f, -24), 0x0002},
                        Case{std::ldexp(1.0f, -14), 0x0400}, Case{-0.0f, 0x8000},
                        Case{std::numeric_limits<float>::infinity(), 0x7C00}})
    EXPECT_EQ(c.out, pd3d9::detail::FloatToHalf(c.in)) << c.in;
  // A NaN needs all exponent bits set and a non-zero mantissa. With a zero mantissa it would read
  // as infinity, so both parts are checked and the exact payload is left open.
  const std::uint16_t nan = pd3d9::detail::FloatToHalf(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(0x7C00, nan & 0x7C00);
  EXPECT_NE(0, nan & 0x3FF);
}

// Four threads make 200 rounds each, so an exact count of 800 shows that no logged call was lost
// to a race.
TEST_F(DeviceTest, CallsFromSeveralThreadsAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        IDirect3DTexture9* tex = nullptr;
        ASSERT_EQ(D3D_OK, device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr));
        // Each thread binds to its own stage, and the next round replaces the texture there. The
        // binding keeps the texture alive after the Release below.
        device->SetTexture(DWORD(t), tex);
        device->SetRenderState(D3DRS_ALPHAREF, DWORD(i));
        tex->Release();
      }
    });
  // Joining comes before the counts are read, and the lambdas use the fixture's device, so no
  // thread may outlive the test body.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(800u, ctl::CallCount("CreateTexture"));
  EXPECT_EQ(800u, ctl::CallCount("SetTexture"));
}

TEST_F(DeviceTest, TextureLevelsLockAndReadBack) {
  IDirect3DTexture9* tex = nullptr;
  // A level count of 0 asks for the full chain: 64, 32, 16, 8, 4, 2 and 1 make seven levels.
  ASSERT_EQ(D3D_OK, device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr));
  EXPECT_EQ(7u, tex->GetLevelCount());

  D3DLOCKED_RECT lr{};
  // Level 2 is 16 by 16 at 4 bytes a pixel, hence a pitch of 64 and the 16 * 16 * 4 bytes written
  // below.
  ASSERT_EQ(D3D_OK, tex->LockRect(2, &lr, nullptr, 0));
  EXPECT_EQ(64, lr.Pitch);
  for (int i = 0; i < 16 * 16 * 4; ++i) static_cast<std::uint8_t*>(lr.pBits)[i] = std::uint8_t(i * 7);
  EXPECT_EQ(D3DERR_INVALIDCALL, tex->LockRect(2, &lr, nullptr, 0)) << "a locked level cannot be locked again";
  ASSERT_EQ(D3D_OK, tex->UnlockRect(2));
  // Locking a rectangle moves the returned pointer to its top left corner. For left 4 and top 3
  // that is byte 3 * 64 + 4 * 4 = 208, which the loop above filled with 208 * 7 = 1456, or 176
  // modulo 256.
  const RECT corner{4, 3, 8, 5};
  ASSERT_EQ(D3D_OK, tex->LockRect(2, &lr, &corner, D3DLOCK_READONLY));
  EXPECT_EQ(std::uint8_t((3 * 64 + 4 * 4) * 7), *static_cast<std::uint8_t*>(lr.pBits));
  ASSERT_EQ(D3D_OK, tex->UnlockRect(2));

  // Junk goes in first, so the null pointer and zero pitch can only come from the failing call.
  // Level 7 is one past the last level.
  lr = {99, &lr};
  EXPECT_EQ(D3DERR_INVALIDCALL, tex->LockRect(7, &lr, nullptr, 0));
  EXPECT_EQ(nullptr, lr.pBits);
  EXPECT_EQ(0, lr.Pitch);

  // Level 0 is valid and unlocked, so the refusal below comes from the script alone. The script is
  // then used up and the same call succeeds.
  ctl::ScriptFailure("LockRect", D3DERR_INVALIDCALL);
  lr = {99, &lr};
  EXPECT_EQ(D3DERR_INVALIDCALL, tex->LockRect(0, &lr, nullptr, 0));
  EXPECT_EQ(nullptr, lr.pBits);
  EXPECT_EQ(D3D_OK, tex->LockRect(0, &lr, nullptr, 0)) << "the script refuses one lock only";
  EXPECT_EQ(D3D_OK, tex->UnlockRect(0));
  EXPECT_EQ(0u, tex->Release());
}

// The engine's jobs name a locked buffer's bytes by their 32-bit reference: large vertex and
// index buffers lie in the engine arena, zeroed, and a buffer made after one was let go starts
// zeroed again.
TEST_F(DeviceTest, LargeBuffersLieInTheArenaZeroed) {
  constexpr UINT kLength = 1u << 20;
  // The second round is the one that matters: it may be given memory that the first round filled
  // with 0xAB and 0xCD, and must still find zeros.
  for (int round = 0; round < 2; ++round) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(D3D_OK, device->CreateVertexBuffer(kLength, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                                 &vb, nullptr));
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(D3D_OK, device->CreateIndexBuffer(kLength, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib,
                                                nullptr));
    void* v = nullptr;
    void* i = nullptr;
    // Offset 0 with size 0 locks the whole buffer.
    ASSERT_EQ(D3D_OK, vb->Lock(0, 0, &v, D3DLOCK_DISCARD));
    // Locks the last 16 bytes, so index 15 below is the final byte of the index buffer.
    ASSERT_EQ(D3D_OK, ib->Lock(kLength - 16, 16, &i, 0));
    EXPECT_TRUE(Keel::Arena::Contains(v)) << round;
    EXPECT_TRUE(Keel::Arena::Contains(i)) << round;
    auto* bytes = static_cast<std::uint8_t*>(v);
    EXPECT_EQ(0u, bytes[0] | bytes[kLength / 2] | bytes[kLength - 1]) << round;
    EXPECT_EQ(0u, static_cast<const std::uint8_t*>(i)[15]) << round;
    // Dirties the memory before release. Without these writes the zero check of the next round
    // would prove nothing about reuse.
    std::memset(v, 0xAB, kLength);
    std::memset(i, 0xCD, 16);
    ASSERT_EQ(D3D_OK, vb->Unlock());
    ASSERT_EQ(D3D_OK, ib->Unlock());
    EXPECT_EQ(0u, vb->Release());
    EXPECT_EQ(0u, ib->Release());
  }
}

TEST_F(DeviceTest, BufferLockRanges) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateVertexBuffer(80, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr));
  struct Case {
    UINT offset, size;
    HRESULT result;
  };
  // A range may end exactly at the buffer's end: 60 + 20 = 80 passes and 60 + 21 = 81 does not. In
  // the last case 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a bounds check that simply added
  // the two would accept it.
  for (const Case& c : {Case{0, 0, D3D_OK}, Case{0, 80, D3D_OK}, Case{60, 20, D3D_OK}, Case{60, 21, D3DERR_INVALIDCALL},
                        Case{81, 0, D3DERR_INVALIDCALL}, Case{0xFFFFFFF0u, 0x20, D3DERR_INVALIDCALL}}) {
    // The pointer starts non-null, so finding null after a refused lock shows that Lock cleared
    // it.
    int dummy = 0;
    void* p = &dummy;
    EXPECT_EQ(c.result, vb->Lock(c.offset, c.size, &p, 0)) << c.offset << "+" << c.size;
    if (c.result == D3D_OK) {
      EXPECT_NE(nullptr, p);
      EXPECT_EQ(D3D_OK, vb->Unlock());
    } else {
      EXPECT_EQ(nullptr, p);
    }
  }
  void* p = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Lock(0, 0, &p, D3DLOCK_DISCARD)) << "discard needs a dynamic buffer";
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Unlock()) << "nothing is locked";
  EXPECT_EQ(0u, vb->Release());

  IDirect3DIndexBuffer9* ib = nullptr;
  // A colour format is no index format, so creation is refused.
  EXPECT_EQ(D3DERR_INVALIDCALL,
            device->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr));
  EXPECT_EQ(nullptr, ib);
}

TEST_F(DeviceTest, ClearFillsViewportAndScissorOnly) {
  IDirect3DSurface9* back = BackBuffer();
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(D3D_OK, device->GetDepthStencilSurface(&depth));

  // Gives both surfaces a known base of black and depth 1.0 before the viewport narrows, so
  // untouched pixels can be told apart later.
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0));
  // Covers x from 10 to 29 and y from 8 to 23. The pixel checks below sit on both sides of those
  // edges.
  const D3DVIEWPORT9 vp{10, 8, 20, 16, 0.0f, 1.0f};
  ASSERT_EQ(D3D_OK, device->SetViewport(&vp));
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 0.5f, 0));
  EXPECT_EQ(0xFFFF0000u, ctl::PixelOf(back, 10, 8));
  EXPECT_EQ(0xFFFF0000u, ctl::PixelOf(back, 29, 23));
  EXPECT_EQ(0xFF000000u, ctl::PixelOf(back, 9, 8));
  EXPECT_EQ(0xFF000000u, ctl::PixelOf(back, 30, 23));
  // D24S8 keeps depth in the upper 24 bits and stencil in the lower 8, hence the shift. Depth 0.5
  // is 8388607.5 of 0xFFFFFF and rounds up to 0x800000.
  EXPECT_EQ(0x800000u, ctl::PixelOf(depth, 15, 15) >> 8);
  EXPECT_EQ(0xFFFFFFu, ctl::PixelOf(depth, 5, 5) >> 8);

  // Stencil alone keeps the depth bits.
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0x5A));
  // The clear passed depth 0.0 without the depth flag, so the earlier 0x800000 has to stay beside
  // the new stencil value.
  EXPECT_EQ((0x800000u << 8) | 0x5Au, ctl::PixelOf(depth, 15, 15));

  // The clear reaches the overlap of scissor and viewport: x from 10 to 11 and y from 8 to 9.
  // Pixel (9, 9) is inside the scissor but outside the viewport, so it keeps its first colour.
  const RECT scissor{0, 0, 12, 10};
  ASSERT_EQ(D3D_OK, device->SetScissorRect(&scissor));
  ASSERT_EQ(D3D_OK, device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE));
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0));
  EXPECT_EQ(0xFF00FF00u, ctl::PixelOf(back, 11, 9));
  EXPECT_EQ(0xFFFF0000u, ctl::PixelOf(back, 12, 9));
  EXPECT_EQ(0xFFFF0000u, ctl::PixelOf(back, 11, 10));
  EXPECT_EQ(0xFF000000u, ctl::PixelOf(back, 9, 9));

  ASSERT_EQ(D3D_OK, device->SetDepthStencilSurface(nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0)) << "no depth buffer bound";
  depth->Release();
  back->Release();
}

// Surfaces and buffers large enough to get pages of their own: never written they read back as
// zeros, and a whole-surface clear shows wherever the bytes are reached afterwards.
TEST_F(DeviceTest, LargeSurfacesReadZerosUntilWrittenAndShowTheirClears) {
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateRenderTarget(256, 256, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr));
  IDirect3DTexture9* staging = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr));
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(D3D_OK, staging->GetSurfaceLevel(0, &copy));
  // Reads a pixel by the copy path, from render target to system memory to lock, as a second route
  // beside PixelOf. Indexing by y * 256 relies on a pitch of 1024 bytes, with no padding between
  // rows.
  auto copied = [&](UINT x, UINT y) {
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(D3D_OK, device->GetRenderTargetData(rt, copy));
    EXPECT_EQ(D3D_OK, staging->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
    const DWORD value = static_cast<const DWORD*>(lr.pBits)[y * 256 + x];
    EXPECT_EQ(D3D_OK, staging->UnlockRect(0));
    return value;
  };
  // Nothing has been written to the target yet, so both routes must deliver zeros.
  EXPECT_EQ(0u, ctl::PixelOf(rt, 255, 255));
  EXPECT_EQ(0u, copied(7, 200));

  // Binding target 0 also sets the viewport to its size, so the next clear covers all 256 by 256
  // pixels and not just the back buffer's 64 by 48.
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(0, rt));
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x11223344, 1.0f, 0));
  EXPECT_EQ(0x11223344u, copied(255, 255)) << "a clear reaches a copy made before the target is read";
  // A partial clear must first let the earlier whole clear take effect, or pixel (16, 15) would
  // lose 0x11223344.
  const D3DVIEWPORT9 vp{0, 0, 16, 16, 0.0f, 1.0f};
  ASSERT_EQ(D3D_OK, device->SetViewport(&vp));
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0));
  EXPECT_EQ(0xFF00FF00u, ctl::PixelOf(rt, 15, 15));
  EXPECT_EQ(0x11223344u, ctl::PixelOf(rt, 16, 15)) << "the earlier whole clear is under the partial one";
  // The viewport is widened again because Clear is bounded by it. Otherwise the zero clear would
  // leave everything outside the 16 by 16 corner.
  const D3DVIEWPORT9 whole{0, 0, 256, 256, 0.0f, 1.0f};
  ASSERT_EQ(D3D_OK, device->SetViewport(&whole));
  // Zero is also what an unwritten surface reads as, so this checks that clearing to zero really
  // replaces older contents.
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
  EXPECT_EQ(0u, ctl::PixelOf(rt, 15, 15)) << "a zero clear over written bytes";
  EXPECT_EQ(0u, copied(16, 15));

  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateVertexBuffer(1u << 20, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr));
  void* p = nullptr;
  ASSERT_EQ(D3D_OK, vb->Lock(0, 0, &p, 0));
  EXPECT_EQ(0u, static_cast<const std::uint8_t*>(p)[(1u << 20) - 1]);
  ASSERT_EQ(D3D_OK, vb->Unlock());
  EXPECT_EQ(0u, vb->Release());

  // Puts the back buffer in slot 0 again, so the device no longer uses the render target when its
  // last reference goes.
  IDirect3DSurface9* back = BackBuffer();
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(0, back));
  back->Release();
  copy->Release();
  EXPECT_EQ(0u, staging->Release());
  EXPECT_EQ(0u, rt->Release());
}

// Follows one clear colour from the back buffer through Present to the pixels of an SDL window
// surface, which needs no display with the offscreen driver.
TEST_F(DeviceTest, PresentShowsTheClearColourInTheWindow) {
  // SDL reads the driver hint when video starts, so it has to be set before SDL_InitSubSystem.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  // No GL library: the window surface is all this reads, and the GL loader keeps allocations to the end.
  setenv("SDL_VIDEO_EGL_DRIVER", "none", 1);
  ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("device", 0, 0, 32, 24, 0);
  ASSERT_NE(nullptr, window) << SDL_GetError();
  // A static can be named in a lambda without being captured, so the resolver below stays
  // captureless.
  static SDL_Window* shown;
  shown = window;
  ctl::SetWindowResolver([](HWND hwnd) -> void* { return hwnd == FakeWindow() ? shown : nullptr; });

  ASSERT_EQ(D3D_OK, device->BeginScene());
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0x20, 0x80, 0xC0), 1.0f, 0));
  // Present is refused between BeginScene and EndScene; the same call succeeds once the scene has
  // ended.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->Present(nullptr, nullptr, nullptr, nullptr)) << "inside a scene";
  ASSERT_EQ(D3D_OK, device->EndScene());
  ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(D3DCOLOR_XRGB(0x20, 0x80, 0xC0), ctl::LastPresentedColour(device));

  // The surface belongs to the window, so it is not freed here and must not be used after the
  // window is destroyed.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  ASSERT_NE(nullptr, surface);
  Uint8 r = 0, g = 0, b = 0;
  // Steps to pixel (7, 5) using the surface's own pitch and pixel size, as SDL chooses the format.
  // SDL_GetRGB then undoes that format, so the comparison does not depend on channel order.
  const auto* pixel = static_cast<const Uint8*>(surface->pixels) + 5 * surface->pitch + 7 * surface->format->BytesPerPixel;
  Uint32 value = 0;
  std::memcpy(&value, pixel, surface->format->BytesPerPixel);
  SDL_GetRGB(value, surface->format, &r, &g, &b);
  EXPECT_EQ(0x20, r);
  EXPECT_EQ(0x80, g);
  EXPECT_EQ(0xC0, b);

  // The resolver is removed before the window is destroyed, so no later call can be given a dead
  // window.
  ctl::SetWindowResolver(nullptr);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Walks through the references that block Reset one by one: a default-pool texture, an extra
// back-buffer reference and a depth-surface reference. The managed texture stays alive throughout
// and must not block it.
TEST_F(DeviceTest, ResetRefusedWhileDefaultPoolResourcesLive) {
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                          nullptr));
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr));
  ASSERT_EQ(D3D_OK, device->SetTexture(0, target));

  D3DPRESENT_PARAMETERS p = Windowed(80, 60);
  EXPECT_EQ(D3DERR_INVALIDCALL, device->Reset(&p));
  EXPECT_EQ(D3DERR_DEVICENOTRESET, device->TestCooperativeLevel()) << "a failed reset leaves the device to reset";
  // The count reaches zero although stage 0 still has the texture bound, because the binding is
  // not an application reference.
  EXPECT_EQ(0u, target->Release());
  EXPECT_EQ(0u, ctl::LiveDefaultPoolResources(device)) << "a bound but released texture does not count";

  // Two references are taken and one is released, so the refusal below is caused by the remaining
  // one.
  IDirect3DSurface9* back = BackBuffer();
  IDirect3DSurface9* back2 = BackBuffer();
  back->Release();
  EXPECT_EQ(D3DERR_INVALIDCALL, device->Reset(&p)) << "a second back-buffer reference lives";
  back2->Release();
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(D3D_OK, device->GetDepthStencilSurface(&depth));
  EXPECT_EQ(D3DERR_INVALIDCALL, device->Reset(&p)) << "a depth-surface reference lives";
  depth->Release();

  ASSERT_EQ(D3D_OK, device->Reset(&p));
  EXPECT_EQ(D3D_OK, device->TestCooperativeLevel());
  EXPECT_EQ(nullptr, ctl::TextureOf(device, 0)) << "reset unbinds everything";
  // The viewport follows the new back buffer, 80 wide instead of 64.
  EXPECT_EQ(80u, ctl::ViewportOf(device).Width);
  IDirect3DSurface9* newBack = BackBuffer();
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(D3D_OK, newBack->GetDesc(&desc));
  EXPECT_EQ(80u, desc.Width);
  EXPECT_EQ(60u, desc.Height);
  newBack->Release();
  EXPECT_EQ(0u, managed->Release()) << "managed textures survive a reset";
}

TEST(ExtendedDevice, RefusesTheManagedPool) {
  ctl::ResetControls();
  // The profile is chosen before the Direct3D object is created, so the identifier read below is
  // that of the remote desktop adapter.
  ctl::SetAdapterProfile(ctl::MakeAdapterProfile(ctl::BuiltInAdapter::RemoteDesktop));
  IDirect3D9Ex* d3d = nullptr;
  ASSERT_EQ(D3D_OK, Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d));
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, 0, &id));
  EXPECT_EQ(0, std::strncmp(id.Description, "RDPDD", 5));
  D3DPRESENT_PARAMETERS p = Windowed(32, 32);
  IDirect3DDevice9Ex* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, FakeWindow(), kBehaviour, &p, nullptr, &device));
  IDirect3DTexture9* tex = nullptr;
  // Extended devices have no managed pool. Textures and vertex buffers are both tried, and a
  // dynamic default-pool texture then shows the combination that does work.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr));
  EXPECT_EQ(nullptr, tex);
  IDirect3DVertexBuffer9* vb = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL, device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr));
  ASSERT_EQ(D3D_OK,
            device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr));
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(D3D_OK, tex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD)) << "dynamic default-pool textures lock";
  EXPECT_EQ(D3D_OK, tex->UnlockRect(0));
  tex->Release();
  device->Release();
  d3d->Release();
  ctl::ResetControls();
}

TEST_F(DeviceTest, LostDeviceSequence) {
  // TestCooperativeLevel takes one scripted answer per call. Reset and Present in between report
  // the lost device without using one up: the second poll still gets the second DEVICELOST and the
  // third gets DEVICENOTRESET. With the list exhausted, the last state holds.
  ctl::ScriptCooperativeLevels({D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET});
  EXPECT_EQ(D3DERR_DEVICELOST, device->TestCooperativeLevel());
  D3DPRESENT_PARAMETERS p = Windowed(64, 48);
  EXPECT_EQ(D3DERR_DEVICELOST, device->Reset(&p)) << "a lost device cannot reset yet";
  EXPECT_EQ(D3DERR_DEVICELOST, device->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(D3DERR_DEVICELOST, device->TestCooperativeLevel());
  EXPECT_EQ(D3DERR_DEVICENOTRESET, device->TestCooperativeLevel());
  EXPECT_EQ(D3DERR_DEVICENOTRESET, device->TestCooperativeLevel()) << "stays not reset until Reset";
  // Even a device that is ready to reset can have Reset fail. The script covers one call, so the
  // retry succeeds and returns the device to normal.
  ctl::ScriptFailure("Reset", D3DERR_DRIVERINTERNALERROR);
  EXPECT_EQ(D3DERR_DRIVERINTERNALERROR, device->Reset(&p));
  ASSERT_EQ(D3D_OK, device->Reset(&p));
  EXPECT_EQ(D3D_OK, device->TestCooperativeLevel());
  EXPECT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
}

TEST(AdapterProfiles, AnswerCapsFormatsAndModes) {
  ctl::ResetControls();
  // Sets the profile and then creates the object, in that order, so the object answers for the
  // chosen adapter. The caller owns the result.
  auto make = [](ctl::BuiltInAdapter which) {
    ctl::SetAdapterProfile(ctl::MakeAdapterProfile(which));
    return Direct3DCreate9(D3D_SDK_VERSION);
  };
  // Asks whether INTZ can serve as a depth texture. This tells the AMD profile from the plain one.
  auto intzDepthTexture = [](IDirect3D9* d3d) {
    return d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE,
                                  D3DFMT_INTZ);
  };

  // Creation still succeeds without hardware; it is the capability query that reports the lack.
  // The extended entry point is missing as well, both by name lookup and by direct call.
  IDirect3D9* none = make(ctl::BuiltInAdapter::NoHardware);
  D3DCAPS9 caps{};
  EXPECT_EQ(D3DERR_NOTAVAILABLE, none->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
  EXPECT_EQ(nullptr, D3D9GetProcAddress("Direct3DCreate9Ex"));
  IDirect3D9Ex* ex = nullptr;
  EXPECT_EQ(D3DERR_NOTAVAILABLE, Direct3DCreate9Ex(D3D_SDK_VERSION, &ex));
  none->Release();

  IDirect3D9* amd = make(ctl::BuiltInAdapter::Amd9400);
  EXPECT_EQ(D3D_OK, intzDepthTexture(amd));
  EXPECT_NE(nullptr, D3D9GetProcAddress("Direct3DCreate9Ex"));
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(D3D_OK, amd->GetAdapterIdentifier(0, 0, &id));
  EXPECT_EQ(0x1002u, id.VendorId);
  EXPECT_EQ(0x9400u, id.DeviceId);
  amd->Release();

  IDirect3D9* plain = make(ctl::BuiltInAdapter::Plain);
  EXPECT_EQ(D3DERR_NOTAVAILABLE, intzDepthTexture(plain));
  // The plain profile does offer filterable half-float render targets, so the refused INTZ is a
  // matter of that format and not of render textures in general.
  EXPECT_EQ(D3D_OK, plain->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                             D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE,
                                             D3DFMT_A16B16G16R16F));
  plain->Release();

  ctl::AdapterProfile custom = ctl::MakeAdapterProfile(ctl::BuiltInAdapter::Plain);
  // The 16-bit mode sits between the two 32-bit ones on purpose: mode indices count matching
  // formats only. Index 1 for X8R8G8B8 is therefore 1280 by 720, and index 2 is out of range
  // although the list has three entries.
  custom.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {800, 600, 75, D3DFMT_R5G6B5}, {1280, 720, 50, D3DFMT_X8R8G8B8}};
  ctl::SetAdapterProfile(custom);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(2u, d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8));
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &mode));
  EXPECT_EQ(1024u, mode.Width);
  ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &mode));
  EXPECT_EQ(1280u, mode.Width);
  EXPECT_EQ(50u, mode.RefreshRate);
  EXPECT_EQ(D3DERR_INVALIDCALL, d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &mode));
  // A version other than D3D_SDK_VERSION yields no object at all.
  EXPECT_EQ(nullptr, Direct3DCreate9(31));
  d3d->Release();
  ctl::ResetControls();
}

TEST_F(DeviceTest, QueriesAnswerNotYetThenTheirCount) {
  // Scripts a result of 1234 pixels after two "not yet" answers, so GetData returns S_FALSE twice
  // and S_OK on the third call.
  ctl::SetOcclusionResult(1234, 2);
  IDirect3DQuery9* q = nullptr;
  // A null output pointer asks whether the query type is supported and creates nothing.
  EXPECT_EQ(D3D_OK, device->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr)) << "support check";
  ASSERT_EQ(D3D_OK, device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q));
  DWORD pixels = 0;
  EXPECT_EQ(D3DERR_INVALIDCALL, q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH)) << "never issued";
  ASSERT_EQ(D3D_OK, q->Issue(D3DISSUE_BEGIN));
  ASSERT_EQ(D3D_OK, q->Issue(D3DISSUE_END));
  EXPECT_EQ(S_FALSE, q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH));
  EXPECT_EQ(S_FALSE, q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH));
  ASSERT_EQ(S_OK, q->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH));
  EXPECT_EQ(1234u, pixels);

  ASSERT_EQ(D3D_OK, q->Issue(D3DISSUE_BEGIN));
  ASSERT_EQ(D3D_OK, q->Issue(D3DISSUE_END));
  // Setting a result on this query replaces the scripted one and makes it ready at once, so the
  // first GetData succeeds without the two S_FALSE answers.
  ctl::SetQueryResult(q, 0);
  ASSERT_EQ(S_OK, q->GetData(&pixels, sizeof pixels, 0));
  EXPECT_EQ(0u, pixels);
  q->Release();

  IDirect3DQuery9* event = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateQuery(D3DQUERYTYPE_EVENT, &event));
  // An event query marks one point in the command stream, so it has an end but no beginning.
  EXPECT_EQ(D3DERR_INVALIDCALL, event->Issue(D3DISSUE_BEGIN));
  ASSERT_EQ(D3D_OK, event->Issue(D3DISSUE_END));
  BOOL done = FALSE;
  // An error code also ends the loop, in which case done stays FALSE and the check below fails
  // instead of the test hanging.
  while (event->GetData(&done, sizeof done, D3DGETDATA_FLUSH) == S_FALSE) {
  }
  EXPECT_TRUE(done);
  event->Release();
}

TEST_F(DeviceTest, ShadersComeOnlyFromBlobsOfTheirStage) {
  const std::vector<std::uint8_t> ps = Blob(kPixelShader30, "float4 main() : COLOR { return 0; }");
  IDirect3DVertexShader9* vs = nullptr;
  // The blob is well formed but holds a pixel shader, so it is the stage recorded in its header
  // that gets it refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->CreateVertexShader(reinterpret_cast<const DWORD*>(ps.data()), &vs));
  EXPECT_EQ(nullptr, vs);
  // These tokens do not come from WriteShaderBlob, so vertex shader creation turns them down.
  const DWORD foreign[] = {0xFFFE0300u, 0x0000FFFFu, 0, 0};
  EXPECT_EQ(D3DERR_INVALIDCALL, device->CreateVertexShader(foreign, &vs));

  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(D3D_OK, device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.data()), &shader));
  UINT size = 0;
  // With a null buffer GetFunction reports the size needed. A buffer four bytes short is then
  // refused, and the full one returns the blob byte for byte.
  ASSERT_EQ(D3D_OK, shader->GetFunction(nullptr, &size));
  EXPECT_EQ(ps.size(), size);
  std::vector<std::uint8_t> copy(size);
  UINT small = size - 4;
  EXPECT_EQ(D3DERR_INVALIDCALL, shader->GetFunction(copy.data(), &small));
  ASSERT_EQ(D3D_OK, shader->GetFunction(copy.data(), &size));
  EXPECT_EQ(ps, copy);
  ASSERT_EQ(D3D_OK, device->SetPixelShader(shader));
  EXPECT_EQ(0u, shader->Release()) << "the binding keeps it alive without an application reference";
}

TEST_F(DeviceTest, CallLogKeepsCallsInOrderWithArguments) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr));
  // Drops the creation calls from the log, so entry 0 below is the first SetRenderState.
  ctl::ClearCallLog();
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  device->SetTexture(3, tex);
  device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // The log names objects by id, which is not fixed between runs, so the expected text is built
  // from this texture's own id.
  const std::string texId = "#" + std::to_string(ctl::ObjectId(tex));
  // Known states and primitive types are logged by name and their values as numbers: D3DCMP_ALWAYS
  // is 8, and the first vertex sampler is 257. The stream frequency is in hexadecimal, which keeps
  // the instance-data flag in the top bit visible beside the count of 1.
  const std::vector<std::string> expected = {"SetRenderState(ZFUNC, 8)",
                                             "SetTexture(3, " + texId + ")",
                                             "SetSamplerState(257, MAGFILTER, 2)",
                                             "SetStreamSourceFreq(1, 0x80000001)",
                                             "DrawPrimitive(TRIANGLESTRIP, 0, 2)",
                                             "SetRenderState(ZFUNC, 4)"};
  EXPECT_EQ(expected, ctl::CallLogText());
  const std::vector<ctl::LoggedCall> log = ctl::CallLog();
  EXPECT_EQ(static_cast<const void*>(device), log[0].object);
  EXPECT_EQ((std::vector<std::int64_t>{D3DRS_ZFUNC, D3DCMP_ALWAYS}), log[0].args);
  EXPECT_EQ(2u, ctl::CallCount("SetRenderState"));
  // State queries give the latest value, LESSEQUAL, while the log keeps both settings.
  EXPECT_EQ(D3DCMP_LESSEQUAL, ctl::RenderStateOf(device, D3DRS_ZFUNC));
  EXPECT_EQ(DWORD(D3DTEXF_LINEAR), ctl::SamplerStateOf(device, D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER));
  EXPECT_EQ(static_cast<IDirect3DBaseTexture9*>(tex), ctl::TextureOf(device, 3));

  ctl::SetCallLogEnabled(false);
  // Made with logging off, so the log must not grow. Logging is switched on again afterwards.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  EXPECT_EQ(expected.size(), ctl::CallLog().size());
  ctl::SetCallLogEnabled(true);
  ctl::ClearCallLog();
  EXPECT_TRUE(ctl::CallLog().empty());
  tex->Release();
}

TEST_F(DeviceTest, CopiesBetweenPools) {
  IDirect3DTexture9* staging = nullptr;
  IDirect3DTexture9* target = nullptr;
  // The staging chain is 16, 8, 4, 2, 1 and the target chain 8, 4, 2, 1. UpdateTexture pairs
  // levels by size, so source level 1 feeds target level 0.
  ASSERT_EQ(D3D_OK, device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr));
  ASSERT_EQ(D3D_OK, device->CreateTexture(8, 8, 0, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr));
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(D3D_OK, staging->LockRect(1, &lr, nullptr, 0));
  // Level 1 is 8 pixels wide, so index 9 is the pixel at column 1, row 1. Target level 0 has the
  // same width, so the same index finds it there.
  static_cast<DWORD*>(lr.pBits)[9] = 0xCAFEF00D;
  ASSERT_EQ(D3D_OK, staging->UnlockRect(1));
  // UpdateTexture copies dirty regions, and the write went to a lower level, so the whole texture
  // is marked dirty before the update.
  ASSERT_EQ(D3D_OK, staging->AddDirtyRect(nullptr));
  ASSERT_EQ(D3D_OK, device->UpdateTexture(staging, target)) << "level 1 of the source matches level 0";
  ASSERT_EQ(D3D_OK, target->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
  EXPECT_EQ(0xCAFEF00Du, static_cast<DWORD*>(lr.pBits)[9]);
  ASSERT_EQ(D3D_OK, target->UnlockRect(0));
  EXPECT_EQ(D3DERR_INVALIDCALL, device->UpdateTexture(target, staging)) << "wrong direction";

  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr));
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(0, rt));
  ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x11223344, 1.0f, 0));
  IDirect3DSurface9* level0 = nullptr;
  ASSERT_EQ(D3D_OK, staging->GetSurfaceLevel(0, &level0));
  ASSERT_EQ(D3D_OK, device->GetRenderTargetData(rt, level0));
  ASSERT_EQ(D3D_OK, staging->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
  EXPECT_EQ(0x11223344u, static_cast<DWORD*>(lr.pBits)[16 * 16 - 1]);
  ASSERT_EQ(D3D_OK, staging->UnlockRect(0));
  IDirect3DSurface9* level1 = nullptr;
  ASSERT_EQ(D3D_OK, staging->GetSurfaceLevel(1, &level1));
  // Level 1 is 8 by 8 and the target 16 by 16; the copy does not scale, so unequal sizes are
  // refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->GetRenderTargetData(rt, level1)) << "sizes differ";
  level1->Release();
  EXPECT_EQ(0u, staging->Release());
  level0->Release();  // the surface kept its texture alive until now
  rt->Release();
  target->Release();
}

TEST_F(DeviceTest, RenderTargetsAndCreationRules) {
  IDirect3DSurface9* back = BackBuffer();
  IDirect3DTexture9* depthTexture = nullptr;
  EXPECT_EQ(D3DERR_INVALIDCALL, device->CreateTexture(16, 16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_INTZ, D3DPOOL_DEFAULT,
                                                      &depthTexture, nullptr))
      << "the plain adapter has no readable depth";
  EXPECT_EQ(D3DERR_INVALIDCALL, device->SetRenderTarget(0, nullptr));
  // Four render targets have indices 0 to 3, so 4 is out of range.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->SetRenderTarget(4, back));
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(D3D_OK, device->GetDepthStencilSurface(&depth));
  EXPECT_EQ(D3DERR_INVALIDCALL, device->SetRenderTarget(1, depth)) << "not a render target";
  EXPECT_EQ(D3DERR_INVALIDCALL, device->SetDepthStencilSurface(back)) << "not a depth surface";
  depth->Release();

  IDirect3DCubeTexture9* cube = nullptr;
  // With a full mip chain on a 32-pixel cube, level 1 of a face is 16 by 16, which gives the
  // viewport width checked below.
  ASSERT_EQ(D3D_OK, device->CreateCubeTexture(32, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A16B16G16R16F, D3DPOOL_DEFAULT,
                                              &cube, nullptr));
  IDirect3DSurface9* face = nullptr;
  ASSERT_EQ(D3D_OK, cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 1, &face));
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(1, face));
  EXPECT_EQ(64u, ctl::ViewportOf(device).Width) << "only target 0 sets the viewport";
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(0, face));
  EXPECT_EQ(16u, ctl::ViewportOf(device).Width);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(D3D_OK, face->GetDesc(&desc));
  EXPECT_EQ(D3DFMT_A16B16G16R16F, desc.Format);
  EXPECT_EQ(DWORD(D3DUSAGE_RENDERTARGET), desc.Usage);
  face->Release();
  EXPECT_EQ(0u, cube->Release());
  // Both slots are taken off the cube face. Slot 0 cannot be set to null, so it gets the back
  // buffer, while slot 1 can simply be emptied.
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(0, back));
  ASSERT_EQ(D3D_OK, device->SetRenderTarget(1, nullptr));

  IDirect3DVolumeTexture9* volume = nullptr;
  // The chain length follows the largest side: 8, 4, 2, 1 make four levels although the depth is
  // 4. Level 1 is 4 by 4 by 2, so a row takes 4 * 4 = 16 bytes and a slice 4 * 16 = 64.
  ASSERT_EQ(D3D_OK, device->CreateVolumeTexture(8, 8, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr));
  EXPECT_EQ(4u, volume->GetLevelCount());
  D3DLOCKED_BOX box{};
  ASSERT_EQ(D3D_OK, volume->LockBox(1, &box, nullptr, 0));
  EXPECT_EQ(16, box.RowPitch);
  EXPECT_EQ(64, box.SlicePitch);
  ASSERT_EQ(D3D_OK, volume->UnlockBox(1));
  volume->Release();

  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(256, 64, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &dxt, nullptr));
  D3DLOCKED_RECT lr{};
  // Level 2 of a 256 by 64 texture is 64 by 16. DXT5 stores 4 by 4 blocks, so the pitch counts a
  // row of 64 / 4 = 16 blocks, not a row of pixels.
  ASSERT_EQ(D3D_OK, dxt->LockRect(2, &lr, nullptr, 0));
  EXPECT_EQ(256, lr.Pitch) << "16 blocks of 16 bytes";
  ASSERT_EQ(D3D_OK, dxt->UnlockRect(2));
  dxt->Release();

  // With these last two arguments the first creation goes through and the second fails, which lets
  // a test break a later step of a sequence.
  ctl::ScriptFailure("CreateTexture", D3DERR_OUTOFVIDEOMEMORY, 1, 1);
  IDirect3DTexture9* a = nullptr;
  IDirect3DTexture9* b = nullptr;
  EXPECT_EQ(D3D_OK, device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &a, nullptr));
  EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY, device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &b, nullptr));
  EXPECT_EQ(nullptr, b);
  a->Release();
  back->Release();
}

TEST_F(DeviceTest, DeclarationsConstantsAndStreams) {
  // Three floats and then two make a 20-byte vertex, the stride given to SetStreamSource; the
  // 80-byte buffer below holds four of them.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateVertexDeclaration(elements, &decl));
  ASSERT_EQ(D3D_OK, device->SetVertexDeclaration(decl));
  decl->Release();

  const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Writes registers 254 and 255, the last two of 256, so register 255 receives the second group
  // of four values. Starting at 255 would run one past the end and is refused.
  ASSERT_EQ(D3D_OK, device->SetVertexShaderConstantF(254, values, 2));
  EXPECT_EQ((std::array<float, 4>{5, 6, 7, 8}), ctl::VertexConstantOf(device, 255));
  EXPECT_EQ(D3DERR_INVALIDCALL, device->SetVertexShaderConstantF(255, values, 2));
  // Pixel shaders have 224 float registers: 223 + 2 passes the end, while 222 + 2 just fits.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->SetPixelShaderConstantF(223, values, 2));
  ASSERT_EQ(D3D_OK, device->SetPixelShaderConstantF(222, values, 2));
  EXPECT_EQ((std::array<float, 4>{1, 2, 3, 4}), ctl::PixelConstantOf(device, 222));
  const BOOL flags[2] = {TRUE, FALSE};
  // There are 16 boolean registers, so 14 + 2 fits and 15 + 2 does not.
  EXPECT_EQ(D3D_OK, device->SetPixelShaderConstantB(14, flags, 2));
  EXPECT_EQ(D3DERR_INVALIDCALL, device->SetVertexShaderConstantB(15, flags, 2));
  const int ints[4] = {3, 0, 1, 0};
  EXPECT_EQ(D3D_OK, device->SetVertexShaderConstantI(0, ints, 1));

  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateVertexBuffer(80, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb,
                                               nullptr));
  ASSERT_EQ(D3D_OK, device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr));
  // Drawn before SetIndices on purpose. The same call succeeds once stream and indices are bound;
  // its two triangles need 6 indices of 2 bytes, exactly the 12-byte buffer.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2)) << "no indices";
  ASSERT_EQ(D3D_OK, device->SetStreamSource(0, vb, 0, 20));
  ASSERT_EQ(D3D_OK, device->SetIndices(ib));
  EXPECT_EQ(D3D_OK, device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
  EXPECT_EQ(D3DERR_INVALIDCALL, device->DrawPrimitive(D3DPRIMITIVETYPE(0), 0, 2));
  const float quad[16] = {};
  // Two strip triangles use 4 vertices of 16 bytes, which is the whole 64-byte array. Fewer floats
  // would let the draw read past its end.
  EXPECT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 16));
  vb->Release();
  ib->Release();
}

// Releases in the reverse of the usual order, parent first, to check that lifetimes do not depend
// on the application's order.
TEST(DeviceLifetime, ResourcesOutliveTheirDevice) {
  ctl::ResetControls();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = Windowed(16, 16);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), kBehaviour, &p, &device));
  EXPECT_EQ(0u, d3d->Release()) << "the device keeps its Direct3D object alive";
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr));
  ASSERT_EQ(D3D_OK, device->SetTexture(0, tex));
  // The texture still exists and was bound, yet the device's count reaches zero. Locking it
  // afterwards shows that it stays usable.
  EXPECT_EQ(0u, device->Release());
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(D3D_OK, tex->LockRect(0, &lr, nullptr, 0));
  EXPECT_EQ(D3D_OK, tex->UnlockRect(0));
  EXPECT_EQ(0u, tex->Release());

  D3DPRESENT_PARAMETERS bad = Windowed(16, 16);
  bad.BackBufferFormat = D3DFMT_DXT1;
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // The device pointer still holds the address of the released device at this point, so the null
  // check below shows that a failed CreateDevice clears its output.
  EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), kBehaviour, &bad, &device));
  EXPECT_EQ(nullptr, device);
  // These parameters worked earlier in the test, so the first failure is due to the script and the
  // second to the missing behaviour flag.
  ctl::ScriptFailure("CreateDevice", D3DERR_NOTAVAILABLE);
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), kBehaviour, &p, &device));
  EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), 0, &p, &device))
      << "a vertex-processing flag is required";
  d3d->Release();
  ctl::ResetControls();
}

}  // namespace

namespace {

TEST_F(DeviceTest, PresentLogsItsRectanglesAndWindowAndObjectsAreCounted) {
  const RECT area = {0, 0, 32, 24};
  ctl::ClearCallLog();
  // The log lists the source rectangle, the destination rectangle and the window. Null rectangles
  // appear as -1 in all four places, which keeps them distinct from an empty rectangle at 0.
  ASSERT_EQ(D3D_OK, device->Present(&area, &area, FakeWindow(), nullptr));
  ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ctl::CallLogText(), (std::vector<std::string>{"Present(0, 0, 32, 24, 0, 0, 32, 24, 0x1000)",
                                                          "Present(-1, -1, -1, -1, -1, -1, -1, -1, 0x0)"}));
  // The fixture already owns live objects, so the test compares against this starting count and
  // not against zero.
  const std::size_t live = ctl::LiveObjectCount();
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query));
  EXPECT_EQ(ctl::LiveObjectCount(), live + 1);
  query->Release();
  EXPECT_EQ(ctl::LiveObjectCount(), live);
}

}  // namespace
