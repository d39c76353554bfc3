/*
 * Checks that render state reaches the host only when needed and in the right order. Value setters
 * on the draw state mark dirty bits; a flush then sends what changed through the device and movie
 * host to a renderer that logs the calls as text, and the tests compare that log. A batch still
 * pending in the movie host has to be drawn before the state it was queued under changes, so
 * several tests queue one first. The same setup drives mask chains and the fills of a small
 * display tree, while a separate fixture covers memory eviction and the host matrix.
 */
#include "wisp/render/drawstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/renderdevice.h"
#include "wisp/port/tests/renderhosttestkit.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {
namespace {

// Logs every state call the device makes, in order.
class LoggingRenderHost : public Testing::RecordingRenderHost {
 public:
  // The count is in vertices, so one quad logs 6. The call is also forwarded, so the recording
  // base still sees the batch.
  void DrawBatch(s32& result, const void* vertices, u32 count) override {
    log.push_back("DrawBatch " + std::to_string(count));
    RecordingRenderHost::DrawBatch(result, vertices, count);
  }
  void SetConstantColor(s32& result, const Color& c) override {
    log.push_back("Color " + std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
                  std::to_string(c.a));
    result = kOk;
  }
  void SetFillTexture(s32& result, const Fill*) override {
    log.push_back("FillTexture");
    result = kOk;
  }
  void SetBitmapTexture(s32& result, const Bitmap*, bool) override {
    log.push_back("TextureList");
    result = kOk;
  }
  void SetStateFlag(s32& result, u32 value) override {
    log.push_back("Smoothing " + std::to_string(value));
    result = kOk;
  }
  void SetBlendMode(s32& result, u32 u, u32 v) override {
    log.push_back("Filtering " + std::to_string(u) + " " + std::to_string(v));
    result = kOk;
  }
  // Only the first multiplier is logged, cut to four characters: 1.0 reads "1.00" and -1.0 reads
  // "-1.0". The base call must stay, because tests read lastTransform and nothing in this class
  // fills it.
  void SetMatrix(s32& result, const HostColorTransform& t, u32 index) override {
    log.push_back("Transform " + std::to_string(t.multiplier[0]).substr(0, 4));
    RecordingRenderHost::SetMatrix(result, t, index);
  }
  void BeginMask(s32& result) override {
    log.push_back("BeginMask");
    result = kOk;
  }
  void EndMask(s32& result) override {
    log.push_back("EndMask");
    result = kOk;
  }
  void NextMaskLevel(s32& result) override {
    log.push_back("NextMaskLevel");
    result = kOk;
  }
  // The engine's renderer turns its mask test off here.
  void ReapplyMask() override { log.push_back("MaskStateOff"); }
  void ClearMaskState(s32& result) override {
    log.push_back("MaskPop");
    result = kOk;
  }
};

class DrawStateFlush : public Testing::MovieHostFixture {
 protected:
  // The logging renderer goes into the player before the host and device are built on it. The log
  // is emptied after BeginFrame so that a test sees only its own calls.
  void SetUp() override {
    MovieHostFixture::SetUp();
    player.renderer = &logging;
    host = std::make_unique<MovieHost>(&player);
    device = std::make_unique<RenderDevice>(host.get());
    ASSERT_EQ(HostApi::BeginFrame(host.get()), 0);
    logging.log.clear();
  }
  // The frame ends while the movie host still exists. The device then goes before the host it was
  // built on, and both go before the base fixture's own teardown.
  void TearDown() override {
    HostApi::EndFrame(host.get());
    device.reset();
    host.reset();
    MovieHostFixture::TearDown();
  }
  // One batched quad pending in the movie host.
  void PendQuad() {
    // DrawVertices leaves the six vertices batched, so a later state change that affects them logs
    // "DrawBatch 6" first. The positions can all be zero because only the count is checked.
    // ASSERT_NE returns from the function it stands in, so this helper has to stay void.
    bool inResource, created, heap;
    VertexSet* set = HostApi::CreateVertexSet(host.get(), 6, false, inResource, created, heap);
    ASSERT_NE(set, nullptr);
    const f32 xy[12] = {};
    HostApi::UploadVertices(host.get(), set, xy, 6);
    HostApi::SetBitmapTexture(host.get(), &bitmap, 1, false, false);
    HostApi::DrawVertices(host.get(), set, 6, false, 0, false);
    HostApi::DestroyVertexSet(host.get(), set);
    logging.log.clear();
  }

  // Declared ahead of the host and device so that it outlives them, as they reach it through the
  // player.
  LoggingRenderHost logging;
  std::unique_ptr<MovieHost> host;
  std::unique_ptr<RenderDevice> device;
  Bitmap bitmap = {nullptr};
  DrawState state;
};

// A new DrawState starts out dirty, so the first flush sends all six kinds of state, the constant
// colour last. That flush clears the bits, which is why the second one finds nothing to send.
TEST_F(DrawStateFlush, SendsEverythingOnceInOrderAndNothingTheSecondTime) {
  state.Flush(*device);
  EXPECT_EQ(logging.log, (std::vector<std::string>{"FillTexture", "Smoothing 0", "TextureList", "Transform 1.00",
                                                   "Filtering 1 1", "Color 255 255 255 255"}));
  logging.log.clear();
  state.Flush(*device);
  EXPECT_TRUE(logging.log.empty());
  EXPECT_EQ(state.dirty, 0u);
}

TEST_F(DrawStateFlush, SimpleMultipliersScaleTheConstantColourAndTheHostGetsIdentity) {
  state.Flush(*device);
  logging.log.clear();
  ColorTransform half;
  for (ColorChannel& c : half.channels) c.multiplier = 128;
  state.SetColorTransform(half);
  EXPECT_EQ(state.dirty, DrawState::kDirtyTransformValues);
  state.Flush(*device);
  // 255 * 128 / 256 is 127.5, truncated to 127, and alpha is scaled like the rest. The host
  // already holds an identity transform, so no Transform call appears.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"Color 127 127 127 127"}));
  // With an add term changed too, the host gets the add terms under identity multipliers.
  logging.log.clear();
  ColorTransform added = half;
  added.channels[3].add = -51;
  state.SetColorTransform(added);
  state.Flush(*device);
  EXPECT_EQ(logging.log, (std::vector<std::string>{"Transform 1.00"}));
  for (f32 m : logging.lastTransform.multiplier) EXPECT_FLOAT_EQ(m, 1.0f);
  // Add terms go out as fractions of 255: -51 / 255 = -0.2. The 0.5 multiplier stays in the
  // constant colour, whose bytes are unchanged, so no Color call was logged.
  EXPECT_FLOAT_EQ(logging.lastTransform.offset[3], -0.2f);

  // A negative multiplier makes the transform whole: it goes to the host, after the batch.
  PendQuad();
  ColorTransform negative = added;
  negative.channels[0].multiplier = -256;
  state.SetColorTransform(negative);
  EXPECT_EQ(state.dirty, DrawState::kDirtyTransformValues | DrawState::kDirtyTransformSign);
  state.Flush(*device);
  // The pending quad is drawn under the old transform first. Once the host applies the multipliers
  // itself, the constant colour must return to 255, or the 0.5 of the other channels would be
  // applied twice.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"DrawBatch 6", "Transform -1.0", "Color 255 255 255 255"}));
  EXPECT_FLOAT_EQ(logging.lastTransform.multiplier[1], 0.5f);
}

TEST_F(DrawStateFlush, ConstantColourGoesOnlyWhenItsBytesChangeUnlessForced) {
  state.Flush(*device);
  logging.log.clear();
  state.SetBaseColor(0xFFFFFFFF);
  // Set by hand, since SetBaseColor marks nothing when the value is the one already held. This
  // gets the flush as far as comparing bytes.
  state.dirty |= DrawState::kDirtyConstantColor;
  state.Flush(*device);
  EXPECT_TRUE(logging.log.empty()) << "same bytes as last sent";
  state.dirty |= DrawState::kDirtyConstantColor | DrawState::kDirtyForceColor;
  state.Flush(*device);
  EXPECT_EQ(logging.log, (std::vector<std::string>{"Color 255 255 255 255"}));
  logging.log.clear();
  state.SetBaseColor(0x80402010);
  state.Flush(*device);
  // Red is the low byte and alpha the high one: 0x80402010 gives 0x10, 0x20, 0x40, 0x80.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"Color 16 32 64 128"}));
}

TEST_F(DrawStateFlush, ATargetChangeEndsAnActiveMaskBeforeTheNextBatch) {
  // Only the addresses matter: they stand for two distinct targets.
  int target1 = 0, target2 = 0;
  state.SetRenderTarget(*device, &target1);
  state.maskWanted = 1;
  state.Flush(*device);
  EXPECT_EQ(state.maskActive, 1);
  EXPECT_TRUE(logging.log.empty() || logging.log.front() != "MaskStateOff")
      << "the host's mask test is in force from the end of the definition";
  logging.log.clear();
  PendQuad();
  state.SetRenderTarget(*device, &target1);
  EXPECT_TRUE(logging.log.empty()) << "the same target changes nothing";
  state.SetRenderTarget(*device, &target2);
  // SetRenderTarget acts at once, without waiting for a flush. The quad was queued under the mask,
  // so it is drawn before the mask is popped.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"DrawBatch 6", "MaskPop", "MaskStateOff"}));
  EXPECT_EQ(state.maskActive, 0);
  logging.log.clear();
  state.Flush(*device);
  EXPECT_TRUE(logging.log.empty()) << "the mask stays off";

  // Unwanting an active mask ends it at the flush and forgets the target.
  state.maskWanted = 1;
  state.Flush(*device);
  state.maskWanted = 0;
  state.Flush(*device);
  // The log spans both flushes: turning the mask on added nothing, and ending it added these two
  // calls. No batch comes first because the quad was already drawn.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"MaskPop", "MaskStateOff"}));
  EXPECT_EQ(state.renderTarget, nullptr);
}

TEST_F(DrawStateFlush, FilteringAndOptionGatesDecideWhetherTheyDrawAndSend) {
  state.Flush(*device);
  PendQuad();
  state.filteringUpdates = false;
  // Assigned, not or-ed, so that this is the only bit the flush sees. With the gate shut the quad
  // is not even drawn, and it is still pending for the option case below.
  state.dirty = DrawState::kDirtyFiltering;
  state.Flush(*device);
  EXPECT_TRUE(logging.log.empty());
  state.dirty = DrawState::kDirtyOption;
  state.Flush(*device);
  // The option bit forces the batch out although no state call follows it.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"DrawBatch 6"}));
}

TEST(DrawStateInit, SettersMarkOnlyWhatChanged) {
  DrawState state;
  state.dirty = 0;
  state.SetSmoothing(0);
  state.SetBaseColor(0xFFFFFFFF);
  EXPECT_EQ(state.dirty, 0u);
  state.SetSmoothing(1);
  EXPECT_EQ(state.dirty, 0xA00u);
  // This bit is pending before the fill is set, and the exact comparison below shows that
  // SetFillTexture withdraws it as well as marking its own.
  state.dirty = DrawState::kDirtyTextureList;
  Fill fill = {nullptr, nullptr};
  state.SetFillTexture(&fill);
  EXPECT_EQ(state.dirty, DrawState::kDirtyFillTexture);
  state.filteringUpdates = false;
  state.Init();
  EXPECT_EQ(state.dirty, 0xFFFFFFFFu);
  EXPECT_FALSE(state.filteringUpdates) << "the gates keep their values";
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// A cached object whose release gives back bytes of the host's two memory classes.
class BytesEntry : public RenderCacheEntry {
 public:
  BytesEntry(RenderCache* cache, PlayerHost& owner, u8 kinds, u64 resourceBytes, u64 heapBytes)
      : RenderCacheEntry(cache, 1), m_Owner(owner), m_Resource(resourceBytes), m_Heap(heapBytes) {
    memoryKinds = kinds;
  }
  // Lowers the player's counters, as a real release would, so that the eviction walk can see how
  // much it has gained.
  void ReleaseResource() override {
    m_Owner.resourceBytesInUse -= m_Resource;
    m_Owner.heapVertexBytesInUse -= m_Heap;
    released = true;
  }
  bool released = false;

 private:
  PlayerHost& m_Owner;
  u64 m_Resource, m_Heap;
};

class RenderNodeEviction : public Testing::MovieHostFixture {
 protected:
  // The entry stays locked until the test calls Release on it. The raw pointer is kept in entries
  // because the test, not the cache, deletes it.
  BytesEntry* Add(u8 kinds, u64 resource, u64 heap) {
    auto* e = new (nullptr) BytesEntry(&renderer.nodes.cache, player, kinds, resource, heap);
    renderer.nodes.cache.Add(e);
    entries.push_back(e);
    return e;
  }
  // Precedes renderer, which is constructed with its address and must be destroyed before it.
  SpanOps ops;
  SpanRenderer renderer{nullptr, nullptr, &ops};
  std::vector<BytesEntry*> entries;
};

TEST_F(RenderNodeEviction, ShortClassesEvictTheirOwnEntriesThenSharedOnes) {
  MovieHost host(&player);
  RenderDevice device(&host);
  player.resourceByteLimit = 100;
  // 200 bytes over the limit. Releasing the resource-only entry leaves 200 in use, still too many,
  // so the entry of both classes goes as well and leaves 50. The heap class is not short, so its
  // entry stays.
  player.resourceBytesInUse = 300;
  BytesEntry* resourceOnly = Add(RenderCacheEntry::kHostResource, 100, 0);
  BytesEntry* heapOnly = Add(RenderCacheEntry::kHeapVertices, 0, 0);
  BytesEntry* both = Add(RenderCacheEntry::kHostResource | RenderCacheEntry::kHeapVertices, 150, 0);

  renderer.nodes.EvictForMemory(device, true);
  EXPECT_FALSE(resourceOnly->released) << "a locked entry stops the walk";

  for (BytesEntry* e : entries) e->Release();
  renderer.nodes.EvictForMemory(device, false);
  EXPECT_FALSE(resourceOnly->released) << "entries released this frame stay unless all";

  renderer.nodes.EvictForMemory(device, true);
  EXPECT_TRUE(resourceOnly->released);
  EXPECT_TRUE(both->released) << "the second pass takes entries of both classes";
  EXPECT_FALSE(heapOnly->released);
  EXPECT_EQ(renderer.nodes.evictions, 2u);
  EXPECT_EQ(player.resourceBytesInUse, 50u);
  // The cache has to let go of the entries before they are deleted.
  renderer.nodes.cache.Clear();
  for (BytesEntry* e : entries) delete e;
}

TEST_F(RenderNodeEviction, TheHostMatrixIsTheTransformTopTransposed) {
  MovieHost host(&player);
  RenderDevice device(&host);
  EXPECT_EQ(device.GetHostMatrix().m[3][0], 0.0f) << "identity without stacks";
  EXPECT_EQ(device.GetHostMatrix().m[0][0], 1.0f);
  MatrixStacks stacks;
  // Row 0, column 3 here must turn up as row 3, column 0 in the host's matrix.
  stacks.transform.Top().m[0][3] = 7.0f;
  player.renderer->SetMatrixStacks(&stacks);
  EXPECT_EQ(device.GetHostMatrix().m[3][0], 7.0f);
  // The stacks are local to this test, so the renderer must drop its pointer before they go out of
  // scope.
  player.renderer->SetMatrixStacks(nullptr);
}

}  // namespace
}  // namespace Wisp

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/render/shapefills.h"

namespace Wisp {
namespace {

using ShapeFillFrame = DrawStateFlush;

TEST_F(ShapeFillFrame, EachShapesFirstFillReachesTheHostAsItsColour) {
  // Style arrays of tag 2 shapes (then the style bit widths and an end record): one solid
  // fill (R, G, B) and no lines; a two-stop gradient with an empty matrix.
  const u8 panel[] = {1, 0x00, 32, 48, 80, 0, 0x11, 0};
  const u8 badge[] = {1, 0x10, 0, 2, 0, 255, 200, 0, 255, 255, 80, 0, 0, 0x11, 0};
  Character panelShape, badgeShape, text;
  panelShape.kind = badgeShape.kind = Character::kShape;
  panelShape.tagCode = badgeShape.tagCode = 2;
  panelShape.data = panel;
  panelShape.length = sizeof(panel);
  badgeShape.data = badge;
  badgeShape.length = sizeof(badge);
  text.kind = Character::kText;
  DisplayObject root, a, b, c;
  // The root holds a panel shape followed by a text, and the badge shape hangs below that text.
  // The walk therefore has to follow siblings and also descend through a character that is not a
  // shape to count two shapes.
  root.firstChild = &a;
  a.parent = b.parent = &root;
  a.next = &b;
  a.character = &panelShape;
  b.character = &text;
  b.firstChild = &c;
  c.parent = &b;
  c.character = &badgeShape;

  SpanOps ops;
  ops.Install();
  SpanRenderer renderer(nullptr, nullptr, &ops);
  ShapeFillCounts counts;
  DrawShapeFills(renderer, *device, root, counts);
  EXPECT_EQ(counts.frames, 1u);
  EXPECT_EQ(counts.shapes, 2u);
  EXPECT_EQ(counts.solids, 1u);
  EXPECT_EQ(counts.textured, 1u) << "two stops need a ramp texture";
  EXPECT_EQ(counts.flushes, 1u);
  EXPECT_EQ(counts.colorsSent, 1u);
  // The solid fill carries no alpha of its own, so 255 is sent. Being the last entry, it also
  // shows that the textured fill logged nothing after it.
  EXPECT_EQ(logging.log.back(), "Color 32 48 80 255");
  EXPECT_EQ(renderer.FillById(1), nullptr) << "the frame's fills gave their ids back";
  EXPECT_EQ(renderer.layerCounter, 0u) << "the frame ended";
  // The display objects and characters are all locals, so the child and character links are cut
  // before the destructors run.
  root.firstChild = nullptr;
  a.character = b.character = c.character = nullptr;
  b.firstChild = nullptr;
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

TEST_F(DrawStateFlush, AMaskChainIsDefinedLevelByLevelAndTurnedOnAtTheNextFlush) {
  SpanOps ops;
  ops.Install();
  SpanRenderer renderer(nullptr, nullptr, &ops);
  RenderNodeManager& nodes = renderer.nodes;
  SpanFill outer, inner;
  // The chain runs from the innermost clip outwards and stops at the ClipEnd marker, which is not
  // a level itself.
  inner.clipParent = &outer;
  outer.clipParent = SpanFill::ClipEnd();
  // The manager has its own draw state, separate from the fixture's. Flushing it here uses up its
  // initial dirty bits, which would otherwise fill the logs checked below.
  nodes.drawState.Flush(*device);
  logging.log.clear();
  EXPECT_FALSE(nodes.DrawMaskChain(*device, &inner, false)) << "a chain without geometry";
  EXPECT_TRUE(logging.log.empty());
  ASSERT_TRUE(nodes.DrawMaskChain(*device, &inner, true));
  // Two levels need one NextMaskLevel between them. The definition only sets maskWanted;
  // maskActive follows at the next flush.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"BeginMask", "NextMaskLevel", "EndMask"}));
  EXPECT_EQ(nodes.drawState.maskWanted, 1);
  logging.log.clear();
  ASSERT_TRUE(nodes.DrawMaskChain(*device, &inner, true));
  EXPECT_TRUE(logging.log.empty()) << "already the target";
  nodes.drawState.Flush(*device);
  EXPECT_TRUE(logging.log.empty()) << "masking on sends nothing past the definition's end";
  EXPECT_EQ(nodes.drawState.maskActive, 1);
  nodes.EndHostFrame(*device);
  // One pop ends the whole chain, however many levels it had: here two.
  EXPECT_EQ(logging.log, (std::vector<std::string>{"MaskPop", "MaskStateOff"}))
      << "the frame's end clears the target";
}

}  // namespace
}  // namespace Wisp
