/*
 * Tests how render elements, geometry bindings and draw packets are laid out, reused, linked to
 * each other and torn down. Elements and bindings are single blocks whose regions are sized by the
 * counts in the request, so the tests compare offsets and sizes and try appends past capacity. A
 * packet or binding keeps lists of its users, built from nodes of shared link pools, and uses them
 * to clear the users' pointers and stamps when it goes away. The last tests run a pool out of
 * nodes, where attaching has to fail and change nothing.
 */
#include <cstring>
#include <vector>

#include "engine/base/math/matrix.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/tests/grd_recordfixture.h"

namespace {

using GRDRenderElement = GRDRecordTest;
using GRDGeometryBinding = GRDRecordTest;

TEST_F(GRDRenderElement, ReuseKeepsAnElementWithTheSameValuesAndReplacesOnASwitch) {
  const GRD_RenderElement::Request request = {4, 2, 3, 8, 1, 2, true, false, true};
  GRD_RenderElement* element = GRD_RenderElement::Create(request);
  ASSERT_NE(element, nullptr);
  // 8 constants of 16 bytes, the 704-byte light list, 12 bytes for each of 2 groups, 3 packets and
  // 2 textures, 32 for the stream and 80 for the large light: 128 + 704 + 84 + 32 + 80 = 1028
  // bytes after the fixed part.
  const u32 size = GRD_RenderElement::kFixedSize + 16 * 8 + 704 + 12 * (2 + 3 + 2) + 32 * 1 + 80;
  EXPECT_EQ(GRD_RenderElement::SizeFor(request), size);
  EXPECT_EQ(element->allocationSize, size);
  // Inline instances have no region of their own; they share the start of the constant region,
  // which is why both offsets are equal.
  EXPECT_EQ(element->offsets[GRD_RenderElement::kInstances], GRD_RenderElement::kFixedSize);
  EXPECT_EQ(element->offsets[GRD_RenderElement::kConstants], GRD_RenderElement::kFixedSize);
  EXPECT_EQ(element->offsets[GRD_RenderElement::kLightListRegion], GRD_RenderElement::kFixedSize + 128);
  EXPECT_EQ(element->offsets[GRD_RenderElement::kSmallLightRegion], GRD_RenderElement::kNoOffset);
  // The texture region closes the block: 2 entries of 12 bytes are the last 24.
  EXPECT_EQ(element->offsets[GRD_RenderElement::kTextures] + 24u, size);
  EXPECT_EQ(element->flags, GRD_RenderElement::kLightList | GRD_RenderElement::kLargeLight |
                                GRD_RenderElement::kDepthIndices);
  // Index 18 is byte 72 of the 80-byte large light region, and it starts at -1, not 0.
  EXPECT_EQ(reinterpret_cast<const s32*>(element->LargeLight())[18], -1);

  // Reset values.
  EXPECT_EQ(element->occlusionQuery, GRD_RenderElement::kNoQuery);
  EXPECT_EQ(element->rangeMask, ~0u);
  EXPECT_EQ(element->colours[2], 0xFF000000u);
  EXPECT_EQ(element->andWords[0], ~0u);
  EXPECT_EQ(element->shadowValue, 1.0f);
  EXPECT_EQ(element->maxDepth, 1.0f);
  EXPECT_EQ(element->lightScale, 1.0f);

  // Change the header, a group and the light list, so the checks after Reuse prove that a kept
  // block is reset and not merely returned.
  element->stamp = 9;
  element->flags &= static_cast<u8>(~GRD_RenderElement::kDepthIndices);
  element->renderFlags = 0x4000;
  element->AddPacketGroup(1, 1, 0.0f);
  element->LightList()[688] = 3;
  EXPECT_EQ(GRD_RenderElement::Reuse(element, request), element);
  EXPECT_EQ(element->stamp, 0u);
  EXPECT_EQ(element->groupCount, 0);
  EXPECT_EQ(element->renderFlags, 0u);
  EXPECT_TRUE(element->flags & GRD_RenderElement::kDepthIndices);
  EXPECT_EQ(element->LightList()[688], 0);
  EXPECT_EQ(element->vertexConstantCount, 8) << "fixed at creation";

  // Each request differs from the first in one switch: light list off, small light on, large light
  // off. The counts stay equal, so the switch alone must make Fits fail.
  const GRD_RenderElement::Request switched[] = {
      {4, 2, 3, 8, 1, 2, false, false, true}, {4, 2, 3, 8, 1, 2, true, true, true}, {4, 2, 3, 8, 1, 2, true, false, false}};
  for (const GRD_RenderElement::Request& r : switched) {
    EXPECT_FALSE(element->Fits(r));
    // The block may be replaced, so the old pointer must not be used after Reuse; take the
    // returned one.
    element = GRD_RenderElement::Reuse(element, r);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->allocationSize, GRD_RenderElement::SizeFor(r));
    EXPECT_EQ((element->flags & 7) == (GRD_RenderElement::kLightList | GRD_RenderElement::kLargeLight), false);
    element->Delete();
    // Start the next round from the first request again, so that each switch is tried against the
    // same element. The last one made here is deleted after the loop.
    element = GRD_RenderElement::Create(request);
  }
  element->Delete();
  // A count of 256 is refused with null, so callers must check the result.
  EXPECT_EQ(GRD_RenderElement::Create({256, 0, 0, 0, 0, 0, false, false, false}), nullptr);
}

// A group's firstPacket is the sum of the packet counts before it: counts 2, 1 and 3 give 0, 2 and
// 3. The fourth group exceeds the capacity of 3 and leaves groupCount alone.
TEST_F(GRDRenderElement, GroupsCountTheirFirstPacketsAndAppendsStopAtCapacity) {
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  ASSERT_TRUE(element->AddPacketGroup(2, 0x1, 0.5f));
  ASSERT_TRUE(element->AddPacketGroup(1, 0x2, 0.0f));
  ASSERT_TRUE(element->AddPacketGroup(3, 0x4, 0.0f));
  EXPECT_FALSE(element->AddPacketGroup(1, 0x8, 0.0f));
  EXPECT_EQ(element->Groups()[0].firstPacket, 0);
  EXPECT_EQ(element->Groups()[1].firstPacket, 2);
  EXPECT_EQ(element->Groups()[2].firstPacket, 3);
  EXPECT_EQ(element->groupCount, 3);

  EXPECT_TRUE(element->AddTexture(1, nullptr, nullptr));
  EXPECT_TRUE(element->AddTexture(2, nullptr, nullptr));
  EXPECT_FALSE(element->AddTexture(3, nullptr, nullptr));
  EXPECT_TRUE(element->AddStream(nullptr, 12, 0, 1, 0, 0));
  EXPECT_TRUE(element->AddStream(nullptr, 12, 0, 1, 0, 0));
  EXPECT_FALSE(element->AddStream(nullptr, 12, 0, 1, 0, 0));

  // Per-element constants stop at the element's count and switch the alternative input off.
  auto* input = reinterpret_cast<GRD_VertexBuffer*>(element->Streams());  // only stored
  element->SetVertexBufferInput(input, 20, 64);
  EXPECT_EQ(element->GetInputBuffer(), input);
  EXPECT_EQ(element->GetInputTexture(), nullptr);
  EXPECT_EQ(element->altStride, 20);
  EXPECT_EQ(element->altSamplerOrOffset, 64u);
  // Ten constants are offered to an element that holds 8, so just 32 floats may be copied and
  // index 31 is the last one written.
  std::vector<f32> values(4 * 10, 2.0f);
  element->SetVertexConstants(10, values.data());
  EXPECT_EQ(element->altMode, 0);
  EXPECT_EQ(element->GetInputBuffer(), nullptr);
  EXPECT_EQ(element->VertexConstants()[4 * 8 - 1], 2.0f);
  // Without a light list the groups follow the constants directly. A copy of all ten would
  // overwrite group 0, whose packetCount of 2 therefore serves as the guard value.
  EXPECT_EQ(reinterpret_cast<u8*>(element->VertexConstants() + 32), reinterpret_cast<u8*>(element->Groups()));
  EXPECT_EQ(element->Groups()[0].packetCount, 2) << "the next region is untouched";
  element->Delete();
}

TEST_F(GRDRenderElement, TransformsAndInstances) {
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());  // 2 instances, 8 constants
  mth::Matrix44 m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = f32(10 * i + j);
  // With m[i][j] = 10 * i + j, world[1][3] must be m[3][1] = 31: the matrix is stored transposed,
  // so the translation ends up in the fourth column.
  const f32 params[3] = {1, 2, 3};
  element->SetTransform(m, 0x11223344u, params);
  EXPECT_EQ(element->world[1][0], 1.0f);
  EXPECT_EQ(element->world[1][3], 31.0f);
  EXPECT_EQ(element->params[2], 3.0f);
  EXPECT_EQ(element->colour, 0x11223344u);

  // Inline: four float4 per instance in the constant region.
  ASSERT_TRUE(element->AddInstance(m, 0x11223344u, params, nullptr));
  ASSERT_TRUE(element->AddInstance(m, 0x1u, params, nullptr));
  EXPECT_FALSE(element->AddInstance(m, 0x1u, params, nullptr)) << "capacity 2";
  // A null destination puts the records in the constant region. Two instances of four constants
  // fill all 8, so here the instance capacity and the region end together.
  const auto* inline0 = reinterpret_cast<const GRD_RenderElement::InstanceRecord*>(element->VertexConstants());
  EXPECT_EQ(inline0[0].rows[2][1], 12.0f);
  EXPECT_EQ(inline0[0].colour, 0x11223344u);
  EXPECT_EQ(inline0[1].colour, 0x1u);
  // Holds because SetTransform was given the same matrix, colour and params as the first instance.
  EXPECT_EQ(std::memcmp(inline0, element, 64), 0) << "the element's first 64 bytes have the same layout";

  // With a destination: records at destination + 64 x count.
  element->Reset();
  // One slot more than the element's capacity of 2, so a write by the refused SetInstance below
  // would land in this array and show up as a colour other than 0.
  GRD_RenderElement::InstanceRecord buffer[3] = {};
  ASSERT_TRUE(element->AddInstanceRows(element->world, 5, params, buffer));
  // SetInstance writes to the slot it is given and does not raise the count, so instanceCount
  // stays at 1 from AddInstanceRows.
  ASSERT_TRUE(element->SetInstance(1, element->world, 6, params, buffer));
  EXPECT_EQ(element->instanceCount, 1);
  EXPECT_EQ(buffer[0].colour, 5u);
  EXPECT_EQ(buffer[1].colour, 6u);
  EXPECT_FALSE(element->SetInstance(2, element->world, 7, params, buffer));
  EXPECT_EQ(buffer[2].colour, 0u);
  element->Delete();

  // Inline instances stop where the constant region ends.
  GRD_RenderElement* narrow = GRD_RenderElement::Create({4, 0, 0, 4, 0, 0, false, false, false});
  EXPECT_TRUE(narrow->AddInstance(m, 1, params, nullptr));
  EXPECT_FALSE(narrow->AddInstance(m, 1, params, nullptr));
  narrow->Delete();
}

TEST_F(GRDRenderElement, InstanceConstantsLockNoOverwrite) {
  ASSERT_NE(StartDevice(), nullptr);
  // Direct3D 9 accepts a no-overwrite lock only on a dynamic buffer, so kDynamic is needed for the
  // lock below.
  auto* buffer = new GRD_VertexBuffer(4096, GRD_Buffer::kDynamic | GRD_Buffer::kWriteOnly);
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  element->SetInstanceBuffer(buffer, 256);
  // Drop the calls logged while the buffer was created, so the log shows only what the lock
  // functions do.
  TakeCalls();
  EXPECT_EQ(element->LockConstants(0), nullptr);
  element->UnlockConstants();
  EXPECT_TRUE(TakeCalls().empty()) << "no lock for 0, no unlock without instances";

  void* data = element->LockConstants(3);
  ASSERT_NE(data, nullptr);
  const std::vector<pd3d9::control::LoggedCall> calls = pd3d9::control::CallLog();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "Lock");
  // The lock begins at the offset given to SetInstanceBuffer and covers 3 records of 64 bytes, 192
  // in all.
  EXPECT_EQ(calls[0].args[0], 256);
  EXPECT_EQ(calls[0].args[1], 3 * 64);
  EXPECT_EQ(calls[0].args[2] & pd3d9::D3DLOCK_NOOVERWRITE, pd3d9::D3DLOCK_NOOVERWRITE);
  mth::Matrix44 m;
  m.SetIdentity();
  const f32 params[3] = {};
  // UnlockConstants does nothing while the element has no instances, so one has to be added before
  // the unlock can reach the buffer.
  ASSERT_TRUE(element->AddInstance(m, 1, params, data));
  TakeCalls();
  element->UnlockConstants();
  EXPECT_EQ(TakeCalls().size(), 1u);
  EXPECT_FALSE(buffer->IsLocked());
  element->Delete();
  delete buffer;
}

// The block is a 96-byte header, 2 entries of 16 bytes, 3 ranges of 20 and 4 packets of 12: 236
// bytes, with ranges at 128 and packets at 188.
TEST_F(GRDGeometryBinding, LayoutRangesAndTheMergedCall) {
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(2, 3, 4);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->allocationSize, 96 + 16 * 2 + 20 * 3 + 12 * 4);
  EXPECT_EQ(binding->rangesOffset, 96 + 32);
  EXPECT_EQ(binding->packetsOffset, 96 + 32 + 60);
  EXPECT_EQ(binding->geometryConstant[3], 1.0f);
  EXPECT_EQ(binding->elementList, GRD_LinkPool::kEnd);

  ASSERT_TRUE(binding->AddRange(0, 10, 0, 1, 0x1, true, false, 1.0f));
  ASSERT_TRUE(binding->AddRange(30, 5, 4, 3, 0x1, true, true, 1.0f));
  ASSERT_TRUE(binding->AddRange(50, 5, 4, 2, 0x1, false, false, 1.0f));
  EXPECT_FALSE(binding->AddRange(60, 5, 4, 2, 0x1, false, false, 1.0f));
  // As with packet groups, firstPacket is a running sum: packet counts 1, 3 and 2 give 0, 1 and 4.
  EXPECT_EQ(binding->Ranges()[1].firstPacket, 1);
  EXPECT_EQ(binding->Ranges()[2].firstPacket, 4);
  EXPECT_EQ(binding->Ranges()[1].flags, GRD_GeometryBinding::kRangeIndexed | GRD_GeometryBinding::kRangeNoCulling);

  // The merged draw spans the first 2 ranges. StampFrame derives its packet count from them, 1 + 3
  // = 4, so it must run after SetMergedDraw; with 0 ranges the count returns to 0.
  binding->SetMergedDraw(2, 0, 15, 0);
  binding->StampFrame();
  EXPECT_EQ(binding->mergedPacketCount, 4);
  EXPECT_EQ(binding->stamp, RX3_FrameCounter);
  binding->SetMergedDraw(0, 0, 0, 0);
  binding->StampFrame();
  EXPECT_EQ(binding->mergedPacketCount, 0);

  binding->SetRangeDraw(1, 33, 6);
  EXPECT_EQ(binding->Ranges()[1].start, 33u);
  EXPECT_EQ(binding->Ranges()[1].primitiveCount, 6u);
  binding->SetRangeDraw(7, 1, 1);  // no such range: nothing

  // Reuse keeps a binding whose capacities cover the counts.
  EXPECT_EQ(GRD_GeometryBinding::Reuse(binding, 2, 3, 4), binding);
  EXPECT_EQ(binding->rangeCount, 0);
  // Five packets exceed the capacity of 4, so this time the binding is replaced and the returned
  // pointer must be used.
  binding = GRD_GeometryBinding::Reuse(binding, 2, 3, 5);
  EXPECT_EQ(binding->packetCapacity, 5);
  binding->Delete();
}

TEST_F(GRDGeometryBinding, AnElementIsListedOnce) {
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(0, 1, 1);
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  GRD_LinkPool& pool = GRD_GetElementLinkPool();
  EXPECT_TRUE(element->SetGeometry(binding));
  // SetGeometry has already linked the element. Linking it again succeeds without adding a node,
  // so the count stays at 1.
  EXPECT_TRUE(binding->LinkElement(element));
  EXPECT_EQ(pool.Count(binding->elementList), 1u);
  EXPECT_EQ(element->geometry.Get(), binding);
  EXPECT_EQ(element->geometrySize, binding->allocationSize);

  // Moving to another binding leaves the first one's list; a reset leaves the second.
  GRD_GeometryBinding* other = GRD_GeometryBinding::Create(0, 1, 1);
  EXPECT_TRUE(element->SetGeometry(other));
  EXPECT_EQ(pool.Count(binding->elementList), 0u);
  EXPECT_EQ(pool.Count(other->elementList), 1u);
  element->Reset();
  EXPECT_EQ(pool.Count(other->elementList), 0u);
  EXPECT_EQ(element->geometry.Get(), nullptr);

  // A deleted binding leaves its elements without binding and stamp.
  element->SetGeometry(other);
  element->StampFrame();
  other->Delete();
  EXPECT_EQ(element->geometry.Get(), nullptr);
  EXPECT_EQ(element->stamp, 0u);
  element->Delete();
  binding->Delete();
}

// Create gives a packet one reference, and the bindings and elements that store it add none. Its
// last Release must therefore clear their pointers through the packet's own lists. Both rounds
// check this, since a stamped binding is also detached from its elements while an unstamped one
// stays attached.
TEST_F(GRDGeometryBinding, ReleasingAPacketClearsEveryReferenceToIt) {
  for (const bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "stamped binding" : "unstamped binding");
    GRD_DrawPacket* packet = GRD_DrawPacket::Create(Plain());
    GRD_DrawPacket* kept = GRD_DrawPacket::Create(Plain());
    GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(0, 1, 2);
    ASSERT_TRUE(binding->AddPacket(0x1, packet));
    ASSERT_TRUE(binding->AddPacket(0x2, kept));
    EXPECT_EQ(binding->Packets()[0].packetSize, packet->allocationSize);
    if (stamped) binding->StampFrame();
    GRD_RenderElement* elements[2];
    for (GRD_RenderElement*& element : elements) {
      element = GRD_RenderElement::Create(Element());
      ASSERT_TRUE(element->SetGeometry(binding));
      ASSERT_TRUE(element->AddPacket(0x1, packet));
      // The element now has two entries for the packet but only one node in its list, so the
      // release has to search all of the element's entries and clear both.
      ASSERT_TRUE(element->AddPacket(0x1, packet));  // listed once in the packet
      element->StampFrame();
    }
    EXPECT_EQ(GRD_GetElementLinkPool().Count(packet->elementList), 2u);
    EXPECT_EQ(GRD_GetGeometryLinkPool().Count(packet->geometryList), 1u);

    packet->AddRef();
    packet->Release();  // not the last reference: nothing happens
    EXPECT_EQ(binding->Packets()[0].packet.Get(), packet);
    // This drops the last reference, so packet must not be dereferenced from here on.
    packet->Release();

    EXPECT_EQ(binding->Packets()[0].packet.Get(), nullptr);
    EXPECT_EQ(binding->Packets()[1].packet.Get(), kept);
    EXPECT_EQ(binding->stamp, 0u);
    for (GRD_RenderElement* element : elements) {
      EXPECT_EQ(element->Packets()[0].packet.Get(), nullptr);
      EXPECT_EQ(element->Packets()[1].packet.Get(), nullptr);
      EXPECT_EQ(element->stamp, 0u);
      // Losing a packet invalidates a stamped binding, which makes its elements let go of it. An
      // unstamped binding only loses the packet entry.
      EXPECT_EQ(element->geometry.Get(), stamped ? nullptr : binding);
    }
    EXPECT_EQ(GRD_GetElementLinkPool().Count(binding->elementList), stamped ? 0u : 2u);

    // Tear-down leaves no list pointing at a freed block.
    for (GRD_RenderElement* element : elements) element->Delete();
    EXPECT_EQ(binding->elementList, GRD_LinkPool::kEnd);
    binding->Delete();
    EXPECT_EQ(kept->geometryList, GRD_LinkPool::kEnd);
    kept->Release();
  }
}

// Invalidate acts only on a stamped object. It then clears the users' pointers and its own stamp,
// but the object itself lives on and still needs its Delete or Release.
TEST_F(GRDGeometryBinding, InvalidatedPacketsAndBindingsDropTheirUsers) {
  GRD_DrawPacket* packet = GRD_DrawPacket::Create(Plain());
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(0, 1, 1);
  GRD_RenderElement* element = GRD_RenderElement::Create(Element());
  binding->AddPacket(1, packet);
  element->SetGeometry(binding);
  element->AddPacket(1, packet);
  element->StampFrame();
  binding->Invalidate();  // not stamped: nothing
  EXPECT_EQ(element->geometry.Get(), binding);
  binding->StampFrame();
  binding->Invalidate();
  EXPECT_EQ(element->geometry.Get(), nullptr);
  EXPECT_EQ(binding->stamp, 0u);

  packet->Invalidate();  // not stamped: the links stay
  EXPECT_EQ(element->Packets()[0].packet.Get(), packet);
  // Finish gives the packet its stamp, without which the next Invalidate would again do nothing.
  packet->Finish();
  packet->Invalidate();
  EXPECT_EQ(packet->stamp, 0u);
  EXPECT_EQ(element->Packets()[0].packet.Get(), nullptr);
  EXPECT_EQ(binding->Packets()[0].packet.Get(), nullptr);
  EXPECT_EQ(packet->elementList, GRD_LinkPool::kEnd);
  element->Delete();
  binding->Delete();
  packet->Release();
}

TEST(GRDLinkPool, GrowsTo65534NodesAndThenLinksNothing) {
  GRD_LinkPool pool;
  // One head per possible node and one more for the attempt that must fail. Since every list is
  // separate, the same element can take a node in each.
  std::vector<u16> heads(GRD_LinkPool::kMaxNodes + 1, GRD_LinkPool::kEnd);
  GRD_RenderElement* element = GRD_RenderElement::Create({0, 0, 0, 0, 0, 0, false, false, false});
  for (u32 i = 0; i < 49152; ++i) ASSERT_TRUE(pool.AddUnique(heads[i], element));
  EXPECT_EQ(pool.GetCapacity(), 49152u);
  EXPECT_EQ(pool.GetFreeCount(), 0u);
  // Node 49153 forces the last growth, which is cut off at 65534 and so adds only 16382 nodes.
  ASSERT_TRUE(pool.AddUnique(heads[49152], element));
  EXPECT_EQ(pool.GetCapacity(), 65534u);
  for (u32 i = 49153; i < GRD_LinkPool::kMaxNodes; ++i) ASSERT_TRUE(pool.AddUnique(heads[i], element));
  EXPECT_EQ(pool.GetFreeCount(), 0u);
  // With no free node and no room to grow, Alloc returns kEnd, and AddUnique then fails and leaves
  // the list head as it was.
  EXPECT_EQ(pool.Alloc(), GRD_LinkPool::kEnd);
  EXPECT_FALSE(pool.AddUnique(heads[GRD_LinkPool::kMaxNodes], element));
  EXPECT_EQ(heads[GRD_LinkPool::kMaxNodes], GRD_LinkPool::kEnd);

  // Lists, removal and the free list.
  pool.FreeList(heads[0]);
  EXPECT_EQ(pool.GetFreeCount(), 1u);
  u16 list = GRD_LinkPool::kEnd;
  // Just an address different from the element's; no object lives there.
  auto* second = reinterpret_cast<u8*>(element) + 16;
  // Takes the single node that freeing heads[0] gave back, so the next add finds the pool empty.
  ASSERT_TRUE(pool.AddUnique(list, element));
  EXPECT_FALSE(pool.AddUnique(list, second)) << "exhausted again";
  pool.Remove(list, second);  // absent: nothing
  EXPECT_EQ(pool.Count(list), 1u);
  // Removing the only node sets the head back to kEnd and returns the node to the free list.
  pool.Remove(list, element);
  EXPECT_EQ(list, GRD_LinkPool::kEnd);
  EXPECT_EQ(pool.GetFreeCount(), 1u);
  pool.Release();
  element->Delete();
}

TEST(GRDLinkPool, AnExhaustedPoolAttachesNothing) {
  // Fill the global element pool, then try to attach.
  GRD_LinkPool& pool = GRD_GetElementLinkPool();
  GRD_DrawPacket* packet = GRD_DrawPacket::Create(GRDRecordTest::Plain());
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(0, 1, 1);
  GRD_RenderElement* element = GRD_RenderElement::Create(GRDRecordTest::Element());
  std::vector<u16> heads;
  u16 head = GRD_LinkPool::kEnd;
  // Each call gets an empty list, so each takes a new node. With one shared list the element would
  // already be in it, and the pool would not fill up.
  while (pool.AddUnique(head, element)) {
    heads.push_back(head);
    head = GRD_LinkPool::kEnd;
  }
  // The element must not keep a packet or binding that could not list it, because that object
  // could not clear the pointer later. Both calls fail and leave the element unchanged.
  EXPECT_FALSE(element->AddPacket(1, packet));
  EXPECT_EQ(element->packetCount, 0);
  EXPECT_FALSE(element->SetGeometry(binding));
  EXPECT_EQ(element->geometry.Get(), nullptr);
  // The pool is global, so its nodes must go back before the attach calls below and for later
  // tests. The same calls then succeed, which shows that the failed ones left nothing behind.
  for (u16& h : heads) pool.FreeList(h);

  ASSERT_TRUE(element->AddPacket(1, packet));
  ASSERT_TRUE(element->SetGeometry(binding));
  element->Delete();
  binding->Delete();
  packet->Release();
}

}  // namespace
