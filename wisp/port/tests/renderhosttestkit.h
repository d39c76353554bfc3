// A render host that records what the porting layer's rendering calls hand it, and the
// movie and player host records the tests drive it through.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wisp/port/moviehost.h"
#include "wisp/runtime/tests/hostfixture.h"
#include "wisp/wisprenderhost.h"

namespace Wisp::Testing {

// Answers rendering calls without drawing, keeping arguments in public vectors that a test
// compares afterwards, while public flags make resource creation, resource release or vertex
// memory fail on demand. The fixture hangs this renderer on a player record, so what a movie host
// sends through that player ends up in these vectors. Its setup also puts a counter in front of
// the heap's allocate hook that can refuse one chosen allocation. The font builder stands apart
// and turns glyph records into the bytes of a font file.
class RecordingRenderHost : public RenderHost {
 public:
  // UploadResource shares this list with the draw calls, with primitive 0, so uploads and draws
  // can be compared in one order.
  struct Draw {
    std::string call;
    u32 count;
    u32 kind;
    u32 primitive;
  };
  struct FakeResource : Resource {};

  void BeginMovie(s32& result, PlayerHandle*) override {
    log.push_back("BeginMovie");
    result = kOk;
  }
  void EndMovie(s32& result) override {
    log.push_back("EndMovie");
    result = kOk;
  }
  // The vector owns the resource, so the pointer stays valid until the renderer goes, even after a
  // release; only liveResources tells which are still held.
  Resource* CreateResource(u32, u32, u32& shortfall) override {
    shortfall = 0;
    if (refuseResources) return nullptr;
    ++liveResources;
    resources.push_back(std::make_unique<FakeResource>());
    return resources.back().get();
  }
  // The log entry comes before the refusal, so a refused release is logged too but leaves
  // liveResources unchanged.
  void ReleaseResource(s32& result, Resource* resource) override {
    log.push_back("ReleaseResource");
    if (refuseRelease) {
      result = kFailed;
      return;
    }
    (void)resource;
    --liveResources;
    result = kOk;
  }
  void UploadResource(s32& result, Resource*, const void*, u32, u32 count, u32 kind) override {
    draws.push_back({"UploadResource", count, kind, 0});
    result = kOk;
  }
  void DrawResource(s32& result, Resource*, u32, u32 count, u32 kind, u32 primitive) override {
    draws.push_back({"DrawResource", count, kind, primitive});
    result = kOk;
  }
  void DrawVertices(s32& result, const void* vertices, u32 count, u32 kind, u32 primitive) override {
    draws.push_back({"DrawVertices", count, kind, primitive});
    // Textured vertices (four floats each) as they were drawn.
    if (kind == 1 && vertices) {
      const auto* v = static_cast<const f32*>(vertices);
      drawnVertices.assign(v, v + u64(count) * 4);
    }
    result = kOk;
  }
  // Capacity counts vertices of 20 bytes and is reported even when no memory is given. The extra
  // byte keeps the pointer non-null at capacity 0. Earlier blocks stay in the list, so a caller
  // may still read one after asking for the next.
  void* GetVertexMemory(u32& capacity) override {
    ++memoryRequests;
    capacity = memoryCapacity;
    if (!giveMemory) return nullptr;
    memory.emplace_back(std::vector<u8>(u64(memoryCapacity) * 20 + 1));
    return memory.back().data();
  }
  void DrawBatch(s32& result, const void* vertices, u32 count) override {
    draws.push_back({"DrawBatch", count, 3, 0});
    const auto* bytes = static_cast<const u8*>(vertices);
    lastBatch.assign(bytes, bytes + u64(count) * 20);
    result = kOk;
  }
  void SetConstantColor(s32& result, const Color& colour) override {
    colours.push_back(colour);
    result = kOk;
  }
  void SetBitmapTexture(s32& result, const Bitmap* bitmap, bool smoothing) override {
    textures.push_back({bitmap, smoothing});
    result = kOk;
  }
  void SetBlendMode(s32& result, u32 first, u32 second) override {
    blendModes.push_back({first, second});
    result = kOk;
  }
  void SetMatrix(s32& result, const HostColorTransform& transform, u32 index) override {
    lastTransform = transform;
    shaderIndexes.push_back(index);
    result = kOk;
  }
  bool IsFormatSupported(u32 kind) override { return kind < 4; }

  std::vector<std::unique_ptr<FakeResource>> resources;
  std::vector<std::string> log;
  std::vector<Draw> draws;
  std::vector<std::vector<u8>> memory;
  std::vector<u8> lastBatch;
  std::vector<f32> drawnVertices;  // the last textured DrawVertices: x, y, u, v per vertex
  std::vector<std::pair<u32, u32>> blendModes;
  std::vector<u32> shaderIndexes;
  std::vector<Color> colours;
  std::vector<std::pair<const Bitmap*, bool>> textures;  // bound textures with their smoothing flag
  HostColorTransform lastTransform = {};
  u32 memoryCapacity = 64;
  bool giveMemory = true;
  bool refuseResources = false;
  bool refuseRelease = false;
  u32 memoryRequests = 0;
  s32 liveResources = 0;
};

// Player-heap hooks that refuse the allocation after `skip` more have been served.
inline s32 g_RefuseAfter = -1;
// At -1 the counter is off. With 1, the first call is served and takes it to 0, the second gets
// null and switches it back to -1, so exactly one allocation fails.
inline void* CountingAllocate(u32 size, u32 alignment, HeapOwner* owner, const u32* tags) {
  if (g_RefuseAfter == 0) {
    g_RefuseAfter = -1;
    return nullptr;
  }
  if (g_RefuseAfter > 0) --g_RefuseAfter;
  return LoggedAllocate(size, alignment, owner, tags);
}

class MovieHostFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    g_HostHooks.allocate = &CountingAllocate;
    g_RefuseAfter = -1;
    player.renderer = &renderer;
  }
  void TearDown() override {
    // The counter is global, so a count the test did not use up would otherwise reach the next
    // one.
    g_RefuseAfter = -1;
    HostFixture::TearDown();
  }

  // Declared before the player that points to it, so it is destroyed after it.
  RecordingRenderHost renderer;
  PlayerHost player;
};

struct RunGlyphSpec {
  u16 code;
  u8 page;
  f32 ua, va, ub, vb;
  s16 x, y, width, height;
};

// A version 7 font file (flag byte 1): an atlas font of the nominal size over the pages, or a
// scalable one for nominal 0.
inline std::string RunFontFile(u16 nominal, u8 pages, const std::vector<RunGlyphSpec>& glyphs) {
  std::string b;
  auto u8_ = [&](u32 v) { b += static_cast<char>(v); };
  // The low byte goes first: 0x1234 is written as 34 12.
  auto u16_ = [&](u32 v) { u8_(v & 0xFF), u8_(v >> 8 & 0xFF); };
  auto u32_ = [&](u32 v) { u16_(v & 0xFFFF), u16_(v >> 16); };
  auto f32_ = [&](f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    u32_(v);
  };
  // The header comes to 12 bytes: version, nominal size, page count, glyph count, then six zero
  // bytes.
  u8_(7), u16_(nominal), u8_(pages), u16_(static_cast<u32>(glyphs.size()));
  u16_(0), u32_(0);
  if (nominal) {
    for (u8 p = 0; p < pages; ++p) b += std::string("page") + char('0' + p) + '\0';
    for (const RunGlyphSpec& g : glyphs) {
      u16_(g.code), u8_(g.page), f32_(g.ua), f32_(g.va), f32_(g.ub), f32_(g.vb);
      // The file holds x and y raised by 2, so -2 is written as 0 and -3 wraps to 0xFFFF. A glyph
      // record takes 27 bytes.
      u16_(static_cast<u16>(g.x + 2)), u16_(static_cast<u16>(g.y + 2)), u16_(static_cast<u16>(g.width));
      u16_(static_cast<u16>(g.height));
    }
  } else {
    b += std::string("Sans") + '\0';
    u32_(0);
  }
  u8_(1);
  return b;
}

}  // namespace Wisp::Testing
