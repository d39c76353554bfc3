/*
 * Tests how a geometric visual turns scene objects into draw data: a geometry binding shared by
 * the visual's objects and a render element per object, both filled by PrepareDraw. The helpers
 * build quads, multi-materials with counting materials and scene objects; the fixture starts the
 * renderer and gives the global defines known bits. Tests commonly prepare an object, write marker
 * values or change an input, prepare again and see whether the data was kept or rebuilt. What
 * decides this is shared state, chiefly the frame counter, the scene counter and the dynamic
 * buffer's frame. A test must therefore advance the right counter before it expects fresh data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texture.h"
#include "platform/d3d9/d3d9control.h"

namespace {

// The visuals are built by placement new in a block from mem::AllocatorAlloc, so the smart pointer
// gives them up through Release instead of its default delete.
struct DrawVisualDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using DrawVisualPtr = std::unique_ptr<RX3_geometric, DrawVisualDeleter>;

// Counts the refreshes of its draw packets.
class DrawCountingMaterial : public RX3_material_BasicOpaque {
 public:
  // Counts and then runs the base version, so the packets are still built and a test can look at
  // both the count and the packets.
  u32 UpdateDrawPackets() override {
    ++updates;
    return RX3_material_BasicOpaque::UpdateDrawPackets();
  }
  int updates = 0;
};

// A deformer asking for vertex-format bits, with shader-key bits and matrices.
class DrawDeformer : public RX3_GeometryModifier {
 public:
  explicit DrawDeformer(u32 formatBits) : m_Bits(formatBits) { flags = kDeformer; }
  // The bits come from the test: 0 asks for nothing extra, while 0x40 is missing from the plain
  // quad's format and so makes Prepare rebuild the visual.
  u32 GetVertexFormatFlags() const override { return m_Bits; }
  // 0x5 sets bits 0 and 2 and leaves bit 1 clear, so a test can tell that the geometry defines are
  // picked bit by bit.
  u32 GetShaderKeyBits() const override { return 0x5; }
  void Prepare() override { ++prepared; }
  u32 m_Bits;
  int prepared = 0;
};

// One quad per element, element i drawing with material i, side by side along x.
DrawVisualPtr DrawMakeVisual(u32 elements, u32 uv1Count = 0) {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  DrawVisualPtr g(new (block) RX3_geometric());
  // Elements share no points: element e owns points 4e to 4e + 3. The indices are u16, so the
  // total must stay within 65536 points.
  const u32 points = 4 * elements;
  EXPECT_TRUE(g->CreateArrays(points, 1, 4, elements, 0, uv1Count, 0, 0, 0, false, true));
  const f32 uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // There are just four UV0 entries, used by every element, so the UV indices below stay 0 to 3
  // while the point indices grow with the element.
  std::memcpy(g->GetUV0(), uv, sizeof(uv));
  g->GetNormals()[0] = {0.0f, 0.0f, 1.0f};
  for (u32 e = 0; e < elements; ++e) {
    const f32 x = 2.0f * static_cast<f32>(e);
    g->GetPoints()[4 * e + 0] = {x, 0.0f, 0.0f};
    g->GetPoints()[4 * e + 1] = {x + 1.0f, 0.0f, 0.0f};
    g->GetPoints()[4 * e + 2] = {x + 1.0f, 1.0f, 0.0f};
    g->GetPoints()[4 * e + 3] = {x, 1.0f, 0.0f};
    RX3_GeometricElement* element = g->GetElement(e);
    element->triangleCount = 2;
    element->material = static_cast<u16>(e);
    element->secondMaterial = RX3_GeometricElement::kNoSecondMaterial;
    EXPECT_TRUE(g->AllocateElementArrays(*element, false, true, false));
    const u16 base = static_cast<u16>(4 * e);
    // The quad is split along its 0-2 diagonal. For element 1 the base is 4, giving point
    // triangles 4, 5, 6 and 4, 6, 7 with UV triangles 0, 1, 2 and 0, 2, 3.
    const u16 corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (u32 t = 0; t < 2; ++t)
      for (u32 c = 0; c < 3; ++c) {
        element->triangles[t].points[c] = static_cast<u16>(base + corners[t][c]);
        element->triangles[t].uv0[c] = corners[t][c];
      }
  }
  // Must come after the points and triangles are filled in, because the rebuild works from them;
  // the tests read the vertex chunk, the range list and the vertex format right after this helper
  // returns.
  g->Rebuild();
  return g;
}

// A multi-material of n sets holding one counting material each.
RX3_MultiMaterial* DrawMakeMaterials(u32 n) {
  // Tests that give the result to a scene object alone, or just pass it to a call, release it
  // themselves. Those that hand it to the visual do not.
  auto* multiMaterial = new RX3_MultiMaterial();
  EXPECT_TRUE(multiMaterial->SetCount(n, true));
  for (u32 i = 0; i < n; ++i) {
    multiMaterial->GetSet(i)->SetMaterialCount(1);
    multiMaterial->GetSet(i)->SetMaterial(0, new DrawCountingMaterial());
  }
  return multiMaterial;
}

// Sums the refreshes over all sets. The cast is unchecked, so this is for multi-materials from
// DrawMakeMaterials, where material 0 of each set is a DrawCountingMaterial.
int DrawUpdates(const RX3_MultiMaterial* multiMaterial) {
  int n = 0;
  for (u32 i = 0; i < multiMaterial->GetCount(); ++i)
    n += static_cast<DrawCountingMaterial*>(multiMaterial->GetSet(i)->GetMaterial(0))->updates;
  return n;
}

// Each define mask takes two words, so the low word of mask 0 is orWords[0] and that of mask 1 is
// orWords[2]. A define whose low bits are zero would match anything, hence the last condition.
bool DrawHas(const GRD_RenderElement* e, RX3_GlobalDefine define, u32 mask) {
  const GRD_DefineMask bits = RX3_GlobalDefineMasks[define];
  return (e->orWords[2 * mask] & bits.low) == bits.low && bits.low != 0;
}

// Scene objects of one test, deleted before the visuals declared ahead of the holder.
struct DrawObjects {
  DrawObjects() = default;
  DrawObjects(const DrawObjects&) = delete;
  DrawObjects& operator=(const DrawObjects&) = delete;
  ~DrawObjects() {
    for (RX3_SceneObject* object : list) {
      // The object lets go of its multi-material before it is deleted, whichever state the test
      // left it in.
      object->SetMultiMaterial(nullptr);
      // The slots may point at textures local to the test, which are declared after this holder
      // and so are already destroyed here. The pointers are overwritten without being read, so
      // that the object's deletion cannot follow them.
      for (u32 i = 0; i < object->GetLightmapSlotCount(); ++i) object->GetLightmapSlot(i)->texture = nullptr;
      delete object;
    }
  }
  // The holder owns the new object; callers get a borrowed pointer and must not delete it.
  RX3_SceneObject* Make(RX3_Visual* visual) {
    auto* object = new RX3_SceneObject();
    object->SetVisual(visual);
    list.push_back(object);
    return object;
  }
  std::vector<RX3_SceneObject*> list;
};

class RX3GeometricDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    // One bit of its own for every global define.
    std::memcpy(m_Saved, RX3_GlobalDefineMasks, sizeof(m_Saved));
    // With distinct bits, DrawHas can tell one define from another: define 3 gets 8, define 4 gets
    // 16. The shift needs at most 32 defines. The table is global, so TearDown puts the saved copy
    // back for later tests.
    for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i) RX3_GlobalDefineMasks[i] = GRD_DefineMask(1u << i, 0);
  }
  void TearDown() override {
    std::memcpy(RX3_GlobalDefineMasks, m_Saved, sizeof(m_Saved));
    rx3test::StopRenderer();
  }
  RX3_Renderer* m_Renderer = nullptr;
  int m_Window = 0;
  GRD_DefineMask m_Saved[RX3_kGlobalDefineCount];
};

// Each property is changed by itself and then restored, so every refusal comes from that one
// difference. A new check should restore its change too, or the checks after it prove nothing.
TEST_F(RX3GeometricDraw, CanBatchComparesTheObjectsAndNeedsAVertexChunk) {
  DrawVisualPtr visual = DrawMakeVisual(1);
  DrawObjects objects;
  ASSERT_NE(visual->GetVertexChunk(), nullptr);
  RX3_SceneObject* a = objects.Make(visual.get());
  RX3_SceneObject* b = objects.Make(visual.get());
  mth::Matrix44 moved;
  moved.SetIdentity();
  moved.SetRow(3, {4.0f, 5.0f, 6.0f}, 1.0f);
  b->SetMatrix(moved);
  EXPECT_TRUE(visual->CanBatch(a, b)) << "only the world matrices differ";

  b->SetInstanceScale(1.5f);
  EXPECT_FALSE(visual->CanBatch(a, b));
  b->SetInstanceScale(1.0f);
  b->SetPassMask(a->GetPassMask() | 0x4);
  EXPECT_FALSE(visual->CanBatch(a, b));
  b->SetPassMask(a->GetPassMask());
  b->SetDisplayCategory(static_cast<u8>(a->GetDisplayCategory() + 1));
  EXPECT_FALSE(visual->CanBatch(a, b));
  b->SetDisplayCategory(a->GetDisplayCategory());
  RX3_MultiMaterial* other = DrawMakeMaterials(1);
  b->SetMultiMaterial(other);
  EXPECT_FALSE(visual->CanBatch(a, b));
  // Detached first, so that b does not keep pointing at the multi-material after the test gives it
  // up.
  b->SetMultiMaterial(nullptr);
  RX3_MultiMaterial::Release(other);

  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  // This visual has no arrays and was never rebuilt. Objects a and b again differ just in their
  // matrices, which was accepted above, so the refusal rests on the missing chunk.
  DrawVisualPtr empty(new (block) RX3_geometric());
  EXPECT_FALSE(empty->CanBatch(a, b)) << "no vertex chunk";
}

TEST_F(RX3GeometricDraw, BindingOncePerFrameCounterElementWhenStale) {
  DrawVisualPtr visual = DrawMakeVisual(2);
  DrawObjects objects;
  RX3_MultiMaterial* materials = DrawMakeMaterials(2);
  visual->SetMultiMaterial(materials);
  RX3_SceneObject* a = objects.Make(visual.get());
  RX3_SceneObject* b = objects.Make(visual.get());

  // The second argument is the lighting context; 0 means that there is none.
  visual->PrepareDraw(a, 0);
  GRD_GeometryBinding* binding = visual->GetBinding();
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->stamp, RX3_FrameCounter);
  EXPECT_EQ(binding->rangeCount, 2u);
  GRD_RenderElement* element = a->GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->stamp, RX3_FrameCounter);
  EXPECT_EQ(static_cast<GRD_GeometryBinding*>(element->geometry), binding);
  // Two counters are in play: the element's stamp follows the frame counter, while the object's
  // draw preparation stamp follows the renderer's scene counter.
  EXPECT_EQ(a->GetDrawPrepStamp(), m_Renderer->GetSceneCounter());
  // Marks that a rebuild would clear.
  binding->geometryConstant[0] = 42.0f;
  element->resetWord = 7;

  // Object b needs an element of its own but shares the visual's binding. The surviving 42 shows
  // that the binding was reused and not filled a second time.
  visual->PrepareDraw(b, 0);
  EXPECT_EQ(visual->GetBinding(), binding);
  EXPECT_EQ(binding->geometryConstant[0], 42.0f) << "one binding per frame counter";
  ASSERT_NE(b->GetRenderElement(0), nullptr);

  // A fresh element: only the matrix and the stamps change.
  mth::Matrix44 moved;
  moved.SetIdentity();
  moved.SetRow(3, {5.0f, 6.0f, 7.0f}, 1.0f);
  a->SetMatrix(moved);
  const int updates = DrawUpdates(materials);
  visual->PrepareDraw(a, 0);
  EXPECT_EQ(a->GetRenderElement(0), element);
  EXPECT_EQ(element->resetWord, 7u);
  // The element holds the matrix transposed: the translation set in row 3 as 5, 6, 7 is read back
  // from column 3, with x in world[0][3] and z in world[2][3].
  EXPECT_EQ(element->world[0][3], 5.0f);
  EXPECT_EQ(element->world[2][3], 7.0f);
  EXPECT_EQ(element->preparedStamp, m_Renderer->GetSceneCounter());
  EXPECT_EQ(DrawUpdates(materials), updates) << "no material refresh without pass bit 23";

  // 0x800000 is bit 23. The refresh runs although the element is current, and the marker staying
  // at 7 shows that the element itself is not rebuilt by it.
  a->SetPassMask(a->GetPassMask() | 0x800000);
  visual->PrepareDraw(a, 0);
  EXPECT_GT(DrawUpdates(materials), updates) << "pass bit 23 refreshes the sets every time";
  EXPECT_EQ(element->resetWord, 7u);

  // A new frame counter rebuilds both once.
  RX3_AdvanceFrameCounter();
  // Both markers must be gone now: the 42 in the binding and the 7 in the element were written
  // under the old counter value.
  visual->PrepareDraw(a, 0);
  EXPECT_EQ(visual->GetBinding()->stamp, RX3_FrameCounter);
  EXPECT_NE(visual->GetBinding()->geometryConstant[0], 42.0f);
  EXPECT_EQ(a->GetRenderElement(0)->resetWord, 0u);
  EXPECT_EQ(a->GetRenderElement(0)->stamp, RX3_FrameCounter);
}

TEST_F(RX3GeometricDraw, RebuildUnlinksTheBindingFromItsDrawPackets) {
  DrawVisualPtr visual = DrawMakeVisual(2);
  DrawObjects objects;
  RX3_MultiMaterial* materials = DrawMakeMaterials(2);
  visual->SetMultiMaterial(materials);
  RX3_SceneObject* a = objects.Make(visual.get());
  visual->PrepareDraw(a, 0);
  GRD_GeometryBinding* binding = visual->GetBinding();
  ASSERT_NE(binding, nullptr);
  // Without packets to begin with, the zero expected after the rebuild would prove nothing.
  ASSERT_GT(binding->packetCount, 0u);
  // A rebuilt visual's binding holds none of the packets it was filled with.
  visual->Rebuild();
  // The rebuild keeps the same binding object and empties it, so the pointer taken earlier may
  // still be read.
  ASSERT_EQ(visual->GetBinding(), binding);
  EXPECT_EQ(binding->packetCount, 0u);
}

// Every packet entry the element draws from names a packet: its own groups' entries, or its
// binding's when it has no groups.
bool DrawEntriesFilled(RX3_SceneObject* object) {
  GRD_RenderElement* e = object->GetRenderElement(0);
  if (!e) return false;
  auto* binding = static_cast<GRD_GeometryBinding*>(e->geometry);
  // Groups take precedence over the binding. With neither groups nor a binding the count is 0, and
  // the function then returns false, so an element with nothing to draw does not pass as filled.
  const u32 count = e->groupCount ? e->packetCount : binding ? binding->packetCount : 0;
  GRD_PacketEntry* entries = e->groupCount ? e->Packets() : binding ? binding->Packets() : nullptr;
  for (u32 i = 0; i < count; ++i)
    if (!entries[i].packet.Get()) return false;
  return count > 0;
}

// A material set refreshed while the frame counter stays (a particle system taking the set
// into use, a script changing a parameter) detaches its draw packets from the binding and the
// elements built on them. The render lists prepare those objects again although their frame
// stamps are current, so that they draw with the rebuilt packets, both through the visual's
// binding and through an object's own packet groups.
TEST_F(RX3GeometricDraw, ElementsLeftWithoutPacketsArePreparedAgainByTheRenderLists) {
  DrawVisualPtr visual = DrawMakeVisual(2);
  DrawObjects objects;
  RX3_MultiMaterial* materials = DrawMakeMaterials(2);
  visual->SetMultiMaterial(materials);
  RX3_MultiMaterial* other = DrawMakeMaterials(2);
  RX3_SceneObject* plain = objects.Make(visual.get());
  RX3_SceneObject* own = objects.Make(visual.get());
  // The two objects cover both routes: plain has no multi-material of its own and draws through
  // the visual's binding, while own differs from the visual and gets packet groups.
  own->SetMultiMaterial(other);
  RX3_RenderList list;
  list.Add(plain);
  list.Add(own);
  RX3_RenderList::RefreshFrameStamps(list, 0);
  ASSERT_TRUE(DrawEntriesFilled(plain));
  ASSERT_TRUE(DrawEntriesFilled(own));
  const u32 counter = RX3_FrameCounter;
  // Both multi-materials are refreshed, since each feeds another route: this one the binding, the
  // other one the groups of own.
  materials->Refresh();
  other->Refresh();
  EXPECT_FALSE(DrawEntriesFilled(plain));
  EXPECT_FALSE(DrawEntriesFilled(own));
  RX3_RenderList::RefreshFrameStamps(list, 0);
  // An unchanged counter proves that the missing packets, not a new frame, caused the objects to
  // be prepared again.
  EXPECT_EQ(RX3_FrameCounter, counter);
  for (RX3_SceneObject* object : {plain, own}) {
    EXPECT_TRUE(DrawEntriesFilled(object));
    EXPECT_EQ(object->GetRenderElement(0)->stamp, counter);
  }
  own->SetMultiMaterial(nullptr);
  RX3_MultiMaterial::Release(other);
}

TEST_F(RX3GeometricDraw, OwnMaterialsOrInstanceSetsGiveOnePacketGroupPerRange) {
  DrawVisualPtr visual = DrawMakeVisual(2);
  DrawObjects objects;
  RX3_MultiMaterial* materials = DrawMakeMaterials(2);
  visual->SetMultiMaterial(materials);
  RX3_MultiMaterial* other = DrawMakeMaterials(2);

  RX3_SceneObject* same = objects.Make(visual.get());
  // Setting the very multi-material the visual already has does not count as an own one, so no
  // groups are expected.
  same->SetMultiMaterial(materials);
  RX3_SceneObject* own = objects.Make(visual.get());
  own->SetMultiMaterial(other);
  RX3_SceneObject* plain = objects.Make(visual.get());
  RX3_SceneObject* instances = objects.Make(visual.get());
  instances->SetPassMask(instances->GetPassMask() | RX3_SceneObject::kInstanceSetPassBit);

  const struct {
    // The visual has two ranges, so an object gets either no groups or exactly two. The instance
    // set bit is enough to ask for groups, even without an own multi-material.
    RX3_SceneObject* object;
    u32 groups;
  } cases[] = {{same, 0}, {own, 2}, {plain, 0}, {instances, 2}};
  for (const auto& c : cases) {
    visual->PrepareDraw(c.object, 0);
    const GRD_RenderElement* e = c.object->GetRenderElement(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->groupCount, c.groups);
    EXPECT_EQ(e->groupCapacity, c.groups);
  }
  // The packets of the own groups are the own sets' ones.
  const GRD_RenderElement* e = own->GetRenderElement(0);
  // The groups' packets lie in one run, so the element's count is the sum over both sets.
  EXPECT_EQ(e->packetCount, other->GetSet(0)->CountDrawPackets() + other->GetSet(1)->CountDrawPackets());
  own->SetMultiMaterial(nullptr);
  RX3_MultiMaterial::Release(other);
}

TEST_F(RX3GeometricDraw, LightmapsBySlotsAndDeviceTextures) {
  DrawVisualPtr visual = DrawMakeVisual(1);
  DrawObjects objects;
  RX3_Texture textures[4];
  // The colour differs in its low bits for each texture, and each has its own device texture, so
  // the pointer comparison below can detect a wrong order.
  for (u32 i = 0; i < 3; ++i) textures[i].SetDeviceTexture(GRD_CreateSolidTexture(0xFF000000u | i));
  // textures[3] has no device texture.
  struct Case {
    const char* name;
    u32 slotIds[3];
    u32 textureOf[3];
    u32 slots;
    u8 category;
    u32 expected;  // lightmaps bound
  };
  // Slot 0 alone gives one lightmap. Slots 1 to 3 count as a group: all three need a device
  // texture, or nothing is bound, as when slot 3 uses textures[3]. Display category 3 turns
  // lightmaps off even with a valid slot 0. Array entries beyond the slot count are not read.
  const Case cases[] = {
      {"slot 0", {0, 0, 0}, {0, 0, 0}, 1, 0, 1},
      {"slots 1 to 3", {1, 2, 3}, {0, 1, 2}, 3, 0, 3},
      {"slot 3 without device texture", {1, 2, 3}, {0, 1, 3}, 3, 0, 0},
      {"slots 1 and 2 only", {1, 2, 0}, {0, 1, 0}, 2, 0, 0},
      {"probe lit", {0, 0, 0}, {0, 0, 0}, 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RX3_SceneObject* object = objects.Make(visual.get());
    object->SetDisplayCategory(c.category);
    ASSERT_TRUE(object->SetLightmapSlotCount(c.slots));
    for (u32 i = 0; i < c.slots; ++i) {
      object->GetLightmapSlot(i)->texture = &textures[c.textureOf[i]];
      object->GetLightmapSlot(i)->slotId = c.slotIds[i];
    }
    visual->PrepareDraw(object, 0);
    GRD_RenderElement* e = object->GetRenderElement(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->textureCount, c.expected);
    // One bound lightmap selects kUseLightmap, three select kUseRnm, and none selects neither.
    EXPECT_EQ(DrawHas(e, RX3_kUseLightmap, 1), c.expected == 1);
    EXPECT_EQ(DrawHas(e, RX3_kUseRnm, 1), c.expected == 3);
    EXPECT_FALSE(DrawHas(e, RX3_kUseLightmap, 0)) << "the second mask only";
    for (u32 t = 0; t < e->textureCount; ++t) {
      // Lightmaps start at stage 9, so three of them take stages 9, 10 and 11. Comparing with
      // textures[t] works because the cases that bind anything list their textures in order from
      // 0.
      EXPECT_EQ(e->TextureEntries()[t].stage, 9 + t);
      EXPECT_EQ(static_cast<GRD_Texture*>(e->TextureEntries()[t].texture), textures[t].GetDeviceTexture());
    }
    if (c.expected) {
      ASSERT_NE(e->SmallLight(), nullptr);
      // The block holds 16 bytes of colour scale followed by the colour offset. Both come from the
      // first texture, even when three are bound.
      EXPECT_EQ(std::memcmp(e->SmallLight(), textures[0].GetColourScale(), 16), 0);
      EXPECT_EQ(std::memcmp(e->SmallLight() + 4, textures[0].GetColourOffset(), 16), 0);
    } else {
      EXPECT_EQ(e->SmallLight(), nullptr);
    }
    EXPECT_EQ(e->LargeLight() != nullptr, c.category >= 3) << "probe block for probe-lit objects";
  }
}

TEST_F(RX3GeometricDraw, ExtraRangeAndCompressedPositionsInTheBinding) {
  DrawVisualPtr visual = DrawMakeVisual(3);
  DrawObjects objects;
  ASSERT_EQ(visual->GetRangeList()->GetRangeCount(), 3u);
  // The checks of the compressed position define and of the decode constant below depend on this
  // format bit.
  ASSERT_TRUE(visual->GetVertexFormat() & RX3_VertexFlags::kShortPosition);
  RX3_SceneObject* object = objects.Make(visual.get());

  // Type 0: the extra range is not drawn; the draw ranges lose the last one.
  visual->SetExtraRange(1, 2, 0, 2);
  visual->PrepareDraw(object, 0);
  GRD_GeometryBinding* binding = visual->GetBinding();
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->rangeCount, 2u);
  const GRD_DefineMask compressed = RX3_GlobalDefineMasks[RX3_kUseCompressedPos];
  EXPECT_EQ(binding->orWords[0] & compressed.low, compressed.low);
  EXPECT_EQ(std::memcmp(binding->geometryConstant, visual->GetPositionDecode(), 16), 0);

  // Type 3 with indices: one more range over range 2, its type after the offset.
  visual->SetExtraRange(1, 2, 3, 2);
  // A binding is filled once per frame counter, so without this step the changed extra range would
  // not show up in it.
  RX3_AdvanceFrameCounter();
  visual->PrepareDraw(object, 0);
  binding = visual->GetBinding();
  // Two draw ranges are left after the last one is taken off, and the extra range is appended as
  // the third, at index 2.
  ASSERT_EQ(binding->rangeCount, 3u);
  EXPECT_EQ(binding->Ranges()[2].passMask, 5u);
  EXPECT_EQ(binding->Ranges()[2].start, visual->GetRangeList()->GetRange(2).start);

  // The same range without indices is not bound.
  visual->GetRangeList()->GetRanges()[2].count = 0;
  RX3_AdvanceFrameCounter();
  visual->PrepareDraw(object, 0);
  EXPECT_EQ(visual->GetBinding()->rangeCount, 2u);
}

TEST_F(RX3GeometricDraw, DeformerRequestBitsSelectTheGeomDefines) {
  DrawVisualPtr visual = DrawMakeVisual(1);
  DrawObjects objects;
  auto* deformer = new DrawDeformer(0);
  visual->AddModifier(deformer);
  visual->Prepare();
  EXPECT_EQ(deformer->prepared, 1);
  RX3_SceneObject* object = objects.Make(visual.get());
  visual->PrepareDraw(object, 0);
  const GRD_GeometryBinding* binding = visual->GetBinding();
  ASSERT_NE(binding, nullptr);
  // The comparison masks with all three geometry defines but expects just 0 and 2, so a wrongly
  // set kUseGeom1 would fail as well.
  const u32 geom = RX3_GlobalDefineMasks[RX3_kUseGeom0].low | RX3_GlobalDefineMasks[RX3_kUseGeom2].low;
  EXPECT_EQ(binding->orWords[0] & (geom | RX3_GlobalDefineMasks[RX3_kUseGeom1].low), geom) << "request bits 0 and 2";
}

TEST_F(RX3GeometricDraw, PrepareRebuildsOnceForMissingDeformerBitsAndFlagsUV1) {
  DrawVisualPtr visual = DrawMakeVisual(1);
  DrawObjects objects;
  ASSERT_FALSE(visual->GetVertexFormat() & 0x40u);
  auto* deformer = new DrawDeformer(0x40);
  visual->AddModifier(deformer);
  // The change counter goes up by one per rebuild. The first Prepare finds bit 0x40 missing and
  // rebuilds; the second finds it in the format and leaves the geometry alone, though the deformer
  // is prepared both times.
  const u32 changes = visual->GetChangeCounter();
  visual->Prepare();
  EXPECT_EQ(visual->GetChangeCounter(), changes + 1) << "rebuilt";
  EXPECT_TRUE(visual->GetVertexFormat() & 0x40u);
  visual->Prepare();
  EXPECT_EQ(visual->GetChangeCounter(), changes + 1) << "not again";
  EXPECT_EQ(deformer->prepared, 2);
  EXPECT_FALSE(visual->GetElement(0)->flags & RX3_GeometricElement::kUV1Triangles);

  // Four UV1 entries are enough for both elements to be flagged, while the visual above, made with
  // none, stays unflagged.
  DrawVisualPtr withUV1 = DrawMakeVisual(2, 4);
  withUV1->Prepare();
  for (u32 e = 0; e < 2; ++e) EXPECT_TRUE(withUV1->GetElement(e)->flags & RX3_GeometricElement::kUV1Triangles);
}

TEST_F(RX3GeometricDraw, MarkUsedMaterialsClampsToTheLastSet) {
  DrawVisualPtr visual = DrawMakeVisual(2);
  DrawObjects objects;
  // With three sets the highest index is 2, so material 9 ends up at set 2. Element 0 covers set 0
  // by its material and set 1 by its second one, so all three sets are marked.
  visual->GetElement(1)->material = 9;
  visual->GetElement(0)->secondMaterial = 1;
  RX3_MultiMaterial* materials = DrawMakeMaterials(3);
  // Cleared first, so that a 0x1000 seen afterwards can come from this call alone.
  for (u32 i = 0; i < 3; ++i) materials->GetSet(i)->m_Flags = 0;
  EXPECT_EQ(visual->MarkUsedMaterials(materials), 1u);
  EXPECT_EQ(materials->GetSet(0)->m_Flags & 0x1000, 0x1000);
  EXPECT_EQ(materials->GetSet(1)->m_Flags & 0x1000, 0x1000) << "second material";
  EXPECT_EQ(materials->GetSet(2)->m_Flags & 0x1000, 0x1000) << "9 clamped to the last";
  RX3_MultiMaterial::Release(materials);
}

TEST_F(RX3GeometricDraw, ForwardLightsAndProbesThroughPrepareDraw) {
  DrawVisualPtr visual = DrawMakeVisual(1);
  DrawObjects objects;
  RX3_RenderListCollector collector;
  m_Renderer->SetLightingCollector(&collector);
  auto omni = std::make_unique<RX3_Light>();
  omni->SetType(RX3_Light::kTypeOmni);
  // 0x8000 is pass bit 15, matching the collector list that the light is added to.
  omni->SetPassMask(0x8000);
  omni->SetRadii(1.0f, 5.0f);
  collector.PassBit15List.Add(omni.get());

  // Forward lit (pass bit 29): lights only with a lighting context.
  RX3_SceneObject* lit = objects.Make(visual.get());
  lit->SetPassMask(lit->GetPassMask() | 0x20000000u);
  visual->PrepareDraw(lit, 0);
  GRD_RenderElement* e = lit->GetRenderElement(0);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->LightList(), nullptr);
  EXPECT_EQ(e->LightList()[RX3_LightBlock::kCounts], 0);
  // Same object and same frame counter: the light list is filled again in the existing element, so
  // its count goes from 0 to 1 without a rebuild.
  visual->PrepareDraw(lit, 1);
  EXPECT_EQ(e->LightList()[RX3_LightBlock::kCounts], 1);
  RX3_SceneObject* unlit = objects.Make(visual.get());
  visual->PrepareDraw(unlit, 1);
  EXPECT_EQ(unlit->GetRenderElement(0)->LightList(), nullptr);

  // Probe lit (display category 3): one tetrahedron, every cell lists it.
  RX3_LightProbe probes[4] = {};
  const f32 corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  for (u32 i = 0; i < 4; ++i) {
    std::memcpy(probes[i].position, corners[i], sizeof(corners[i]));
    // All coefficients of probe i equal i, so any blended coefficient shows the weights used.
    for (f32& c : probes[i].coefficients) c = static_cast<f32>(i);
  }
  const RX3_ProbeTetrahedron tetrahedron = {{0, 1, 2, 3}, 1.0f};
  const u16 list[1] = {0};
  // Every grid cell refers to the single list entry, so the look-up reaches the tetrahedron from
  // any cell as long as the position lies inside the grid's -1 to 2.
  std::vector<RX3_ProbeGridCell> cells(64 * 64, RX3_ProbeGridCell{0, 1, 0});
  RX3_LightProbeSet set;
  set.index = 2;
  set.extent = {4.0f, 4.0f, 4.0f};
  set.probes = probes;
  set.probeCount = 4;
  set.tetrahedra = &tetrahedron;
  set.tetrahedronCount = 1;
  set.gridMin[0] = set.gridMin[1] = -1.0f;
  set.gridMax[0] = set.gridMax[1] = 2.0f;
  set.gridList = list;
  set.gridListCount = 1;
  set.cells = cells.data();
  auto volume = std::make_unique<RX3_Light>();
  volume->SetType(RX3_Light::kTypeProbeVolume);
  volume->SetProbeSet(&set);
  collector.VolumeLightList.Add(volume.get());
  // The set's index is 2, so the value goes into masks[2], from where the element's viewport word
  // is expected.
  m_Renderer->GetCurrentViewportRecord()->masks[2] = 0x1234u;

  RX3_SceneObject* probed = objects.Make(visual.get());
  probed->SetDisplayCategory(3);
  mth::Matrix44 place;
  place.SetIdentity();
  // At 0.25 on each axis the three corners one unit from the origin weigh 0.25 each, and the
  // origin gets the remaining 0.25. The blend is 0.25 * (0 + 1 + 2 + 3) = 1.5.
  place.SetRow(3, {0.25f, 0.25f, 0.25f}, 1.0f);
  probed->SetMatrix(place);
  visual->PrepareDraw(probed, 1);
  GRD_RenderElement* pe = probed->GetRenderElement(0);
  ASSERT_NE(pe, nullptr);
  auto* block = reinterpret_cast<RX3_ProbeBlock*>(pe->LargeLight());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->cached, 0);
  EXPECT_FLOAT_EQ(block->coefficients[0], 1.5f) << "weights 0.25 each";
  EXPECT_TRUE(DrawHas(pe, RX3_kUseSh, 1));
  EXPECT_EQ(pe->viewportWord, 0x1234u) << "the word of the set's index";
  EXPECT_FALSE(probed->GetFlags() & RX3_Object::kFlagMoved) << "found: no longer moved";

  // Not moved, same generation: no new look-up; moved: looked up again.
  block->coefficients[0] = 9.0f;
  visual->PrepareDraw(probed, 1);
  EXPECT_EQ(block->coefficients[0], 9.0f);
  // The look-up cleared the moved flag, so it is set by hand here; the position is unchanged and
  // the result is 1.5 again.
  probed->SetFlags(RX3_Object::kFlagMoved, 0);
  visual->PrepareDraw(probed, 1);
  EXPECT_FLOAT_EQ(block->coefficients[0], 1.5f);
  // The collector is local to this test, so the renderer must drop its pointer before the
  // collector is destroyed.
  m_Renderer->SetLightingCollector(nullptr);
}

// Adds the CPU position stream and moves every point 10 along x.
class DrawMover : public RX3_GeometryModifier {
 public:
  u32 GetVertexFormatFlags() const override { return RX3_VertexFlags::kStreamPosition; }
  void Deform(RX3_SceneObject*, RX3_DeformWorkspace& workspace, mth::Matrix44&) override {
    ++deformed;
    // Changes the workspace's output and not the visual's own points, which lets the test compare
    // the stream with the original points plus 10.
    for (u32 i = 0; i < workspace.pointCount; ++i) workspace.output[i].x += 10.0f;
  }
  int deformed = 0;
};

TEST_F(RX3GeometricDraw, DeformedPositionStreamOncePerDynamicFrame) {
  DrawVisualPtr visual = DrawMakeVisual(1);
  DrawObjects objects;
  auto* mover = new DrawMover();
  visual->AddModifier(mover);
  // The flag and the modifier are both in place before the rebuild, so that the new vertex format
  // takes in the position stream bit.
  visual->SetFlags(visual->GetFlags() | RX3_geometric::kDeformedPositions);
  visual->Rebuild();
  ASSERT_TRUE(visual->GetVertexFormat() & RX3_VertexFlags::kStreamPosition);
  RX3_SceneObject* object = objects.Make(visual.get());
  visual->PrepareDraw(object, 0);
  EXPECT_EQ(mover->deformed, 1);
  RX3_GeometryChunk* chunk = object->GetPooledChunk(1);
  ASSERT_NE(chunk, nullptr);
  ASSERT_NE(chunk->buffer, nullptr);
  GRD_RenderElement* e = object->GetRenderElement(0);
  ASSERT_EQ(e->streamCount, 1u);
  // 12 bytes per vertex, which is three floats of position.
  EXPECT_EQ(e->Streams()[0].value, 12u);
  EXPECT_EQ(static_cast<GRD_VertexBuffer*>(e->Streams()[0].buffer), chunk->buffer);
  EXPECT_EQ(e->Streams()[0].offset, chunk->offset);

  // Each vertex holds its point, deformed.
  const u32 vertices = visual->GetRangeList()->GetVertexCount();
  ASSERT_GT(vertices, 0u);
  void* data = nullptr;
  ASSERT_TRUE(chunk->buffer->Lock(&data, chunk->offset, vertices * 12, GRD_Buffer::kLockReadOnly));
  const auto* xyz = static_cast<const f32*>(data);
  for (u32 i = 0; i < vertices; ++i) {
    // Vertices and points are numbered separately, so the map gives the source point of vertex i.
    // The lock starts at the chunk's offset, hence vertex 0 is at xyz[0].
    const mth::Vector3& p = visual->GetPoints()[visual->GetVertexPointMap()[i]];
    EXPECT_EQ(xyz[3 * i], p.x + 10.0f) << i;
    EXPECT_EQ(xyz[3 * i + 1], p.y) << i;
  }
  chunk->buffer->Unlock();

  visual->PrepareDraw(object, 0);
  EXPECT_EQ(mover->deformed, 1) << "current for this dynamic frame";
  // The frame counter stays as it is here. Moving the dynamic buffer to its next frame is enough
  // to make the deformed stream stale, so the following call deforms again.
  m_Renderer->GetDynamicBuffer().NextFrame();
  visual->PrepareDraw(object, 0);
  EXPECT_EQ(mover->deformed, 2);
}

}  // namespace
