/*
 * Drives the HostApi calls on a movie host and checks what the recording renderer received,
 * together with the host's own counters and stacks. Vertices go from an upload into a vertex set,
 * and a draw then either copies them into the pending batch or hands them to the renderer
 * directly. The batch, the matrix stacks and the bound texture live on between calls, so the order
 * of calls in a test decides what is recorded. The byte counts sit in the player, where creating
 * and destroying sets moves them. The last test replaces the fixture with a running player system
 * and a real handle.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wisp/api/playerhandle.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/colortransform.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/system.h"
#include "wisp/port/tests/renderhosttestkit.h"

namespace Wisp {
namespace {

using Testing::MovieHostFixture;

class RenderState : public MovieHostFixture {
 protected:
  // A heap-only {x, y, u, v} set of n vertices, positions (i, 2i).
  VertexSet* TexturedSet(MovieHost& host, u32 n) {
    bool inResource, created, heap;
    VertexSet* set = HostApi::CreateVertexSet(&host, n, false, inResource, created, heap);
    EXPECT_NE(set, nullptr);
    // The upload source has two floats per vertex, while the stored vertex has four; u and v are
    // not supplied here.
    std::vector<f32> source;
    for (u32 i = 0; i < n; ++i) {
      source.push_back(static_cast<f32>(i));
      source.push_back(static_cast<f32>(2 * i));
    }
    EXPECT_TRUE(HostApi::UploadVertices(&host, set, source.data(), n));
    return set;
  }
  // Gives each recorded call as name and vertex count, such as DrawBatch:12, so a whole sequence
  // compares in one expectation.
  std::vector<std::string> DrawCalls() const {
    std::vector<std::string> out;
    for (const auto& d : renderer.draws) out.push_back(d.call + ":" + std::to_string(d.count));
    return out;
  }
  Bitmap bitmap = {nullptr};
};

TEST_F(RenderState, QuadsBatchOnlyWithABitmapAndSixVerticesAndFlushBeforeOtherDraws) {
  MovieHost host(&player);
  ASSERT_EQ(HostApi::BeginFrame(&host), 0);
  VertexSet* quad = TexturedSet(host, 6);
  VertexSet* five = TexturedSet(host, 5);
  VertexSet* seven = TexturedSet(host, 7);
  HostApi::SetBitmapTexture(&host, &bitmap, 1, false, false);
  EXPECT_EQ(HostApi::DrawVertices(&host, quad, 6, false, 0, false), 6) << "a batched quad answers the batch count";
  EXPECT_EQ(HostApi::DrawVertices(&host, quad, 6, false, 0, false), 12);
  // Two quads are pending, 12 vertices, and the renderer has seen neither.
  EXPECT_TRUE(renderer.draws.empty());
  // Five vertices cannot join the batch, so the 12 pending ones must be drawn first to keep the
  // drawing order. The set of seven then finds nothing pending and goes straight through.
  HostApi::DrawVertices(&host, five, 5, false, 0, false);
  HostApi::DrawVertices(&host, seven, 7, true, 0, false);
  HostApi::DrawVertices(&host, quad, 6, false, 0, false);
  HostApi::SetBitmapTexture(&host, nullptr, 1, false, false);
  // Without a bitmap even six vertices are drawn directly, after the quad batched under the old
  // texture.
  HostApi::DrawVertices(&host, quad, 6, false, 0, false);
  HostApi::EndFrame(&host);
  EXPECT_EQ(DrawCalls(), (std::vector<std::string>{"DrawBatch:12", "DrawVertices:5", "DrawVertices:7",
                                                   "DrawBatch:6", "DrawVertices:6"}));
  EXPECT_EQ(renderer.draws[2].primitive, 2u) << "the primitive flag passes as 2";
  EXPECT_EQ(renderer.log, (std::vector<std::string>{"BeginMovie", "EndMovie"}));
  for (VertexSet* set : {quad, five, seven}) HostApi::DestroyVertexSet(&host, set);
}

TEST_F(RenderState, AFullBatchFlushesAndRefillsAndAShortRefillDrawsTheQuadDirectly) {
  MovieHost host(&player);
  HostApi::BeginFrame(&host);
  VertexSet* quad = TexturedSet(host, 6);
  HostApi::SetBitmapTexture(&host, &bitmap, 0, false, false);
  // Ten quads fill 60 of the 64 vertices the renderer offers, all from one memory request. Four
  // are left, too few for an eleventh.
  for (u32 i = 0; i < 10; ++i) HostApi::DrawVertices(&host, quad, 6, false, 0, false);
  EXPECT_EQ(host.pending, 60u);
  EXPECT_EQ(renderer.memoryRequests, 1u);
  EXPECT_EQ(HostApi::DrawVertices(&host, quad, 6, false, 0, false), 6) << "64 < 66: flush and refill first";
  EXPECT_EQ(DrawCalls(), (std::vector<std::string>{"DrawBatch:60"}));
  EXPECT_EQ(renderer.memoryRequests, 2u);

  // Renderer memory for four vertices only: the quad may not be written into it.
  renderer.memoryCapacity = 4;
  // Ending the frame gets the pending quad out of the way, and the clear drops what was recorded
  // so far, so only the next draw is compared.
  HostApi::EndFrame(&host);
  HostApi::BeginFrame(&host);
  renderer.draws.clear();
  // The answer 0 means nothing was batched: six vertices do not fit in four, so the quad goes out
  // by itself.
  EXPECT_EQ(HostApi::DrawVertices(&host, quad, 6, false, 0, false), 0);
  EXPECT_EQ(DrawCalls(), (std::vector<std::string>{"DrawVertices:6"}));
  HostApi::EndFrame(&host);
  HostApi::DestroyVertexSet(&host, quad);
}

TEST_F(RenderState, HeapBatchBlocksAreKeptWhileTheCapacityStays) {
  // The renderer still reports a capacity but returns no memory, which makes the host allocate a
  // block of its own.
  renderer.giveMemory = false;
  renderer.memoryCapacity = 180;
  MovieHost host(&player);
  ASSERT_TRUE(host.RefillBatch());
  u8* block = host.block;
  EXPECT_EQ(host.batchKind, 0);
  EXPECT_EQ(host.remaining, 180u);
  ASSERT_TRUE(host.RefillBatch());
  EXPECT_EQ(host.block, block) << "same capacity: the heap block is reused";
  // The block from before must not be offered again here, since a capacity of 0 leaves no room for
  // vertices.
  renderer.memoryCapacity = 0;
  EXPECT_FALSE(host.RefillBatch()) << "no capacity: no block, no room";
  EXPECT_EQ(host.remaining, 0u);
}

TEST_F(RenderState, BatchedVerticesAreTransformedAndColouredAndAFlushOutsideAMovieDrawsNothing) {
  player.viewportX = 8;
  player.viewportY = -4;
  MovieHost host(&player);
  VertexSet* quad = TexturedSet(host, 6);
  HostApi::SetBitmapTexture(&host, &bitmap, 0, false, false);
  HostApi::SetConstantColor(&host, 1, 2, 3, 4);
  // Outside a movie the quad is batched but the flush draws nothing.
  HostApi::DrawVertices(&host, quad, 6, false, 0, false);
  HostApi::EndFrame(&host);
  EXPECT_TRUE(renderer.draws.empty());
  // The count is dropped even though nothing was drawn, so this quad cannot turn up in the next
  // movie's batch.
  EXPECT_EQ(host.pending, 0u);

  HostApi::BeginFrame(&host);
  // This changes the matrix that begin frame pushed, so the pop at end frame discards the
  // translation.
  HostApi::Translate(&host, 100.0f, 0.0f, 0.0f);
  HostApi::DrawVertices(&host, quad, 6, false, 0, false);
  HostApi::FlushBatch(&host);
  // Six vertices of 20 bytes each: four floats, then four colour bytes.
  ASSERT_EQ(renderer.lastBatch.size(), 120u);
  // Vertex 3 starts at byte 60. Its position should come out as 33.75 and -2.5, with the viewport
  // offset added after the division by 4.
  f32 v[4];
  std::memcpy(v, renderer.lastBatch.data() + 20 * 3, sizeof(v));
  // Vertex 3 is (3, 6): (3 + 100) / 4 + 8 and 6 / 4 - 4.
  EXPECT_FLOAT_EQ(v[0], 103.0f / 4.0f + 8.0f);
  EXPECT_FLOAT_EQ(v[1], 6.0f / 4.0f - 4.0f);
  // The constant colour follows the floats at byte 16, in the order its components were passed.
  EXPECT_EQ(std::memcmp(renderer.lastBatch.data() + 20 * 3 + 16, "\x01\x02\x03\x04", 4), 0);
  HostApi::EndFrame(&host);
  EXPECT_EQ(host.stacks.transform.Depth(), 1u) << "end frame pops what begin frame pushed";
  EXPECT_EQ(renderer.GetMatrixStacks(), nullptr);
  HostApi::DestroyVertexSet(&host, quad);
}

TEST_F(RenderState, MatrixCallsWorkOnTheSelectedStackAndKeepItsBottom) {
  MovieHost host(&player);
  // Popping the only entry answers 0 and leaves the identity matrix in place, so there is always a
  // top to read.
  EXPECT_EQ(HostApi::PopMatrix(&host), 0u);
  EXPECT_EQ(host.stacks.transform.Depth(), 1u);
  EXPECT_EQ(host.stacks.transform.Top().m[0][0], 1.0f);
  EXPECT_EQ(host.stacks.transform.Top().m[3][0], 0.0f);

  HostApi::SelectMatrixStack(&host, 2);
  EXPECT_EQ(host.current, &host.stacks.textureMatrix);
  HostApi::PushMatrix(&host);
  HostApi::LoadMatrix(&host, 2.0f, 0.0f, 0.0f, 3.0f, 5.0f, 7.0f);
  // A turn by zero must leave the loaded values as they are.
  HostApi::Rotate(&host, 0.0f);
  // The renderer reads the transpose: translation in row 3.
  EXPECT_EQ(host.stacks.textureMatrix.Top().m[3][0], 5.0f);
  EXPECT_EQ(host.stacks.textureMatrix.Top().m[3][1], 7.0f);
  EXPECT_EQ(host.stacks.textureMatrix.Top().m[1][1], 3.0f);
  EXPECT_EQ(HostApi::PopMatrix(&host), 1u);
  EXPECT_EQ(host.stacks.textureMatrix.Top().m[3][0], 0.0f);
  // The depth is 1 again after the pop, so the first kDepth - 1 pushes succeed and the last four
  // are refused.
  for (u32 i = 0; i < MatrixStack::kDepth + 3; ++i) HostApi::PushMatrix(&host);
  EXPECT_EQ(host.stacks.textureMatrix.Depth(), MatrixStack::kDepth) << "a full stack refuses the push";
  HostApi::SelectMatrixStack(&host, 0);
  EXPECT_EQ(host.current, &host.stacks.transform);
}

TEST_F(RenderState, GeneratedCoordinatesComeFromTheTextureStack) {
  MovieHost host(&player);
  VertexSet* set = TexturedSet(host, 3);
  HostApi::SelectMatrixStack(&host, 1);
  // For vertex 2 at (2, 4) this gives u = 0.5 * 2 + 1 = 2 and v = 0.25 * 4 + 2 = 3.
  HostApi::LoadMatrix(&host, 0.5f, 0.0f, 0.0f, 0.25f, 1.0f, 2.0f);
  HostApi::SetBitmapTexture(&host, nullptr, 0, false, true);
  HostApi::DrawVertices(&host, set, 3, false, 0, true);
  f32 v[4];
  // The coordinates are written into the set's own heap data, 16 bytes per vertex, so they can be
  // read back there after the draw.
  std::memcpy(v, static_cast<u8*>(set->heapData) + 16 * 2, sizeof(v));  // (2, 4)
  EXPECT_FLOAT_EQ(v[2], 2.0f);
  EXPECT_FLOAT_EQ(v[3], 3.0f);
  HostApi::DestroyVertexSet(&host, set);
}

TEST_F(RenderState, VertexSetsTakeTheirKindAndStorageAndRefuseCountsPastTheirSize) {
  MovieHost host(&player);
  // The byte columns follow from the kind: 8 bytes a vertex for kind 0, 16 for 1, 12 for 2 and 20
  // for 3. In these rows inResource goes with large, even where no resource is created, and heap
  // data is left out only when a large set gets a resource.
  struct Case {
    bool large, hostBuffers, colour;
    u32 count, kind;
    bool inResource, created, heap;
    u64 heapBytes, resourceBytes;
  } cases[] = {
      {false, false, true, 10, 3, false, false, true, 200, 0},
      {false, false, false, 10, 1, false, false, true, 160, 0},
      {true, false, true, 10, 2, true, false, true, 120, 0},
      {true, true, false, 20, 0, true, true, false, 0, 160},
      {false, true, false, 20, 1, false, true, true, 320, 320},
      {false, true, false, 5, 1, false, false, true, 80, 0},  // under the threshold of 12
  };
  for (const Case& c : cases) {
    // The settings must be in place before the set is created, as they decide its kind and
    // storage.
    player.largeSets = c.large;
    player.largeSetThreshold = 4;
    player.hostBuffers = c.hostBuffers;
    // Starting from true shows that an expected false was really written by the call.
    bool inResource = true, created = true, heap = true;
    VertexSet* set = HostApi::CreateVertexSet(&host, c.count, c.colour, inResource, created, heap);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->kind, c.kind) << c.count;
    EXPECT_EQ(inResource, c.inResource) << c.count;
    EXPECT_EQ(created, c.created) << c.count;
    EXPECT_EQ(heap, c.heap) << c.count;
    // memoryOnly is the opposite of created: 1 when the set has no renderer resource.
    EXPECT_EQ(set->memoryOnly, c.created ? 0 : 1);
    EXPECT_EQ(player.heapVertexBytesInUse, c.heapBytes) << c.count;
    EXPECT_EQ(player.resourceBytesInUse, c.resourceBytes) << c.count;
    // The source has room for one vertex more than the set, so the oversized upload still points
    // at valid memory and is refused for its count alone.
    std::vector<u8> source(u64(c.count + 1) * 12);
    EXPECT_FALSE(HostApi::UploadVertices(&host, set, source.data(), c.count + 1));
    EXPECT_EQ(HostApi::DrawVertices(&host, set, c.count + 1, false, 0, false), RenderHost::kFailed);
    EXPECT_TRUE(HostApi::UploadVertices(&host, set, source.data(), c.count));
    // Without this the resource would wait on the deferred list and its bytes would still be
    // counted below.
    host.releaseAtOnce = true;
    HostApi::DestroyVertexSet(&host, set);
    EXPECT_EQ(player.heapVertexBytesInUse, 0u);
    EXPECT_EQ(player.resourceBytesInUse, 0u);
  }
  EXPECT_EQ(renderer.liveResources, 0);
  bool a, b, c;
  // 0x8000000 vertices of 20 bytes are 2,684,354,560 bytes, past the 2,147,483,648 where a signed
  // 32-bit size ends.
  EXPECT_EQ(HostApi::CreateVertexSet(&host, 0x8000000, true, a, b, c), nullptr) << "2^31 bytes and more";
}

TEST_F(RenderState, ARecordThatCannotBeMadeGivesBackTheDataAndTheResource) {
  MovieHost host(&player);
  player.hostBuffers = true;
  bool a, b, c;
  // Set right before the call, so that no earlier allocation uses up the count.
  Testing::g_RefuseAfter = 1;  // the heap data, then not the record
  EXPECT_EQ(HostApi::CreateVertexSet(&host, 20, false, a, b, c), nullptr);
  EXPECT_EQ(renderer.liveResources, 0);
  EXPECT_EQ(player.heapVertexBytesInUse, 0u);
  EXPECT_EQ(player.resourceBytesInUse, 0u);
  // The heap data that was served must have been freed again, so both logs have the same length.
  EXPECT_EQ(Testing::g_Log.allocated.size(), Testing::g_Log.freed.size());
}

TEST_F(RenderState, BlendIndexesAndColourTransformsReachTheRendererConverted) {
  MovieHost host(&player);
  ColorTransform transform;
  // The pair is multiplier, then offset. The multiplier is divided by 256 and the offset by 255:
  // 128 becomes 0.5 and 51 becomes 0.2, while the alpha values 512 and -255 become 2 and -1.
  transform.channels[ColorTransform::kRed] = {128, 51};
  transform.channels[ColorTransform::kAlpha] = {512, -255};
  struct Case {
    s32 player;
    // The index the renderer should receive for the player's index. The negative index arrives as
    // 14, the same as 14 itself.
    u32 renderer;
  } cases[] = {{0, 0}, {2, 3}, {5, 2}, {12, 6}, {13, 7}, {14, 14}, {-1, 14}};
  for (const Case& c : cases) HostApi::SetColorTransform(&host, transform, c.player);
  for (u32 i = 0; i < std::size(cases); ++i) EXPECT_EQ(renderer.shaderIndexes[i], cases[i].renderer) << cases[i].player;
  EXPECT_FLOAT_EQ(renderer.lastTransform.offset[0], 51.0f / 255.0f);
  EXPECT_FLOAT_EQ(renderer.lastTransform.multiplier[0], 0.5f);
  EXPECT_FLOAT_EQ(renderer.lastTransform.offset[3], -1.0f);
  EXPECT_FLOAT_EQ(renderer.lastTransform.multiplier[3], 2.0f);
  // With a first argument of 1, the 5 is converted to 2 as in the table. With 0, the 2 arrives
  // unchanged, although the table turns 2 into 3.
  HostApi::SetBlendMode(&host, 1, 5);
  HostApi::SetBlendMode(&host, 0, 2);
  EXPECT_EQ(renderer.blendModes, (std::vector<std::pair<u32, u32>>{{1, 2}, {0, 2}}));
}

TEST_F(RenderState, MemoryPressureFollowsCreationsAndReleasesAndARefusedReleaseKeepsItsBytes) {
  MovieHost host(&player);
  player.hostBuffers = true;
  // One set of 20 vertices takes 320 bytes on each side. Two make 640, over both limits; a single
  // one is over the resource limit of 300 but under the heap limit of 600.
  player.resourceByteLimit = 300;
  player.heapVertexByteLimit = 600;
  bool a, b, c, resources, heap;
  VertexSet* first = HostApi::CreateVertexSet(&host, 20, false, a, b, c);  // 320 + 320
  VertexSet* second = HostApi::CreateVertexSet(&host, 20, false, a, b, c);
  HostApi::GetMemoryPressure(&host, resources, heap);
  EXPECT_TRUE(resources);
  EXPECT_TRUE(heap);
  EXPECT_EQ(player.resourceBytesInUse, 640u);
  HostApi::DestroyVertexSet(&host, first);  // deferred: the resource bytes stay until released
  HostApi::GetMemoryPressure(&host, resources, heap);
  EXPECT_TRUE(resources);
  // The heap data is freed at once, which leaves 320 of the 600 allowed, while the resource side
  // still counts both sets.
  EXPECT_FALSE(heap);
  EXPECT_EQ(player.resourceBytesInUse, 640u);
  EXPECT_EQ(host.DeferredCount(), 1u);
  host.ReleaseDeferred();
  EXPECT_EQ(player.resourceBytesInUse, 320u);
  // From here the renderer answers a release with kFailed, so the bytes of the second resource
  // must stay on the books.
  renderer.refuseRelease = true;
  host.releaseAtOnce = true;
  HostApi::DestroyVertexSet(&host, second);
  EXPECT_EQ(player.resourceBytesInUse, 320u) << "the renderer kept the resource";
  EXPECT_EQ(player.heapVertexBytesInUse, 0u);
}

// A player host bound to a handle of the running player system draws through the handle's
// renderer, allocates for its owner and follows its host-buffer settings as they change.
TEST(PlayerHostBinding, TheHandlesRendererBudgetsAndHostBufferSettingsAreUsed) {
  // This test has no fixture, so it saves the global hooks and puts them back itself.
  const HostHooks saved = g_HostHooks;
  ResultCode r;
  ASSERT_EQ(System::SetMemoryHooks(&Testing::LoggedAllocate, &Testing::LoggedFree, r), kResultOk);
  ASSERT_EQ(System::SetPageHooks(0x10000, &Testing::LoggedPageAllocate, &Testing::LoggedPageFree, r), kResultOk);
  ASSERT_EQ(System::Initialize(r), kResultOk);
  {
    // The inner block ends the movie host, player and handle before the system is shut down. The
    // renderer is declared first and so outlives them.
    Testing::RecordingRenderHost renderer;
    PlayerHandle handle;
    ASSERT_NE(handle.Impl(), nullptr);
    handle.SetRenderHost(r, &renderer);
    // Buffer 0 sets the resource limit; the heap vertex limit is expected to keep its default.
    handle.SetBufferSize(r, 0, 1000);
    handle.SetViewport(3, 4, 100, 100);
    PlayerHost player;
    player.Bind(&handle);
    EXPECT_EQ(&player.Renderer(), &renderer);
    EXPECT_EQ(player.heap, handle.Impl()->Owner());
    EXPECT_EQ(player.resourceByteLimit, 1000u);
    EXPECT_EQ(player.heapVertexByteLimit, PlayerHandleImpl::kDefaultBufferSize);
    EXPECT_EQ(player.viewportX, 3);
    EXPECT_EQ(player.viewportY, 4);
    MovieHost host(&player);
    bool inResource, created, heap;
    VertexSet* set = HostApi::CreateVertexSet(&host, 20, false, inResource, created, heap);
    EXPECT_FALSE(created) << "host buffers are off by default";
    HostApi::DestroyVertexSet(&host, set);
    // Changed after Bind, yet the next creation must see it. The threshold equals the vertex
    // count, which shows that a set of exactly that size gets a resource.
    handle.SetHostBuffers(r, true);
    handle.SetHostBufferThreshold(r, 20);
    set = HostApi::CreateVertexSet(&host, 20, false, inResource, created, heap);
    EXPECT_TRUE(created) << "the handle's later settings count";
    // Releasing at once lets the live count be checked before the movie host is gone.
    host.releaseAtOnce = true;
    HostApi::DestroyVertexSet(&host, set);
    EXPECT_EQ(renderer.liveResources, 0);
  }
  while (System::IsInitialized()) System::Shutdown();
  // Put back only after the shutdown loop, so the hooks set above stay in place until the system
  // is down.
  g_HostHooks = saved;
}

}  // namespace
}  // namespace Wisp
