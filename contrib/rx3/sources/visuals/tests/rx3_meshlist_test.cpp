/*
 * Checks RX3_MeshList, which draws one visual many times from a table of 64-byte instance records.
 * The first tests need no device and cover the table, the payload and the bounds. The fixture then
 * starts a recording renderer, draws a cube through the list and reads the instance data back from
 * the buffer. Two state bits link the parts: 0x1 asks for the records to be uploaded and 0x2 for
 * the element to be rebuilt, and a successful draw clears both. Tests set the state to 0 first to
 * see which call raises which bit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

using namespace rx3geomtest;

namespace {

// A mesh list freed at the end without the resource loader.
struct MeshListTestHolder {
  MeshListTestHolder() { list = new (mem::AllocatorAlloc(sizeof(RX3_MeshList), 16)) RX3_MeshList(); }
  ~MeshListTestHolder() {
    loa::Interface* saved = loa::GetInterface();
    loa::SetInterface(nullptr);
    list->Release();
    loa::SetInterface(saved);
  }
  MeshListTestHolder(const MeshListTestHolder&) = delete;
  MeshListTestHolder& operator=(const MeshListTestHolder&) = delete;
  RX3_MeshList* list = nullptr;
};

// Scale-rotation with distinct entries and a translation.
ObjectTransform MeshListTestTransform() {
  ObjectTransform t = {};
  t.world.SetIdentity();
  // The entries run from 1 to 9, for example m[1][2] = 1 + 3 + 2 = 6, so swapped rows and columns
  // cannot go unnoticed.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.world.m[r][c] = static_cast<f32>(1 + 3 * r + c);
  t.position = {10.0f, 20.0f, 30.0f};
  return t;
}

// Describes a record that has not been written yet: identity without translation, params 1, 0, 0
// and a colour with all bits set. The rows are compared as bytes, so even a negative zero would
// fail.
void MeshListExpectNewRecord(const RX3_MeshList::InstanceRecord& r) {
  const f32 rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  EXPECT_EQ(std::memcmp(r.rows, rows, sizeof(rows)), 0);
  EXPECT_EQ(r.params[0], 1.0f);
  EXPECT_EQ(r.params[1], 0.0f);
  EXPECT_EQ(r.params[2], 0.0f);
  EXPECT_EQ(r.colour, 0xFFFFFFFFu);
}

}  // namespace

// Walks through the life of the table: creation, writing transforms directly and by queued
// command, then growing.
TEST(RX3MeshList, InstanceTableTransformsAndCapacity) {
  MeshListTestHolder h;
  RX3_MeshList* list = h.list;
  EXPECT_EQ(list->GetKind(), RX3_Visual::kKindMeshList);
  // A new list starts with both bits set, so its first draw builds and uploads.
  EXPECT_EQ(list->GetState(), 0x3u);
  ASSERT_NE(list->GetBoundingVolume(), nullptr);
  EXPECT_EQ(list->GetBoundingVolume()->GetKind(), BoundingVolume::kAABox);
  EXPECT_EQ(list->GetElementCount(), 0u);
  EXPECT_EQ(list->GetElement(0), nullptr);
  EXPECT_EQ(list->GetMaterialFlags(nullptr, nullptr), 0x60u);

  list->SetInstanceCount(4, true, 1);
  EXPECT_EQ(list->GetCapacity(), 4u);
  EXPECT_EQ(list->GetState() & 0x5u, 0x5u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list->GetRecords()) % 16, 0u);
  for (u32 i = 0; i < 4; ++i) MeshListExpectNewRecord(list->GetRecords()[i]);
  // Two of four records are active, and the cleared state makes any bit set from here on visible.
  list->SetActiveCount(2);
  list->SetState(0);

  const ObjectTransform t = MeshListTestTransform();
  // Valid indices end below the active count, not the capacity. Record 2 exists but is left alone,
  // and no upload is asked for.
  list->SetInstanceTransform(2, t);  // equal to the active count
  EXPECT_EQ(list->GetState(), 0u);
  MeshListExpectNewRecord(list->GetRecords()[2]);
  list->SetInstanceTransform(1, t);
  EXPECT_EQ(list->GetState(), 0x1u);
  const RX3_MeshList::InstanceRecord& r = list->GetRecords()[1];
  for (int j = 0; j < 3; ++j) {
    // The record holds the matrix transposed, with the translation as fourth column. For this
    // transform rows[0] is 1, 4, 7, 10.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.rows[j][i], t.world.m[i][j]) << j << i;
    EXPECT_EQ(r.rows[j][3], (&t.position.x)[j]);
  }

  // The queued record applied: the same transform through Execute.
  struct {
    RX3_Renderer::CommandHeader header;
    u32 index;
    ObjectTransform transform;
  } record = {{list, 0, RX3_Renderer::kRecordSet, 12, 160}, 0, t};
  // The record is cast to CommandRecord below, so its layout must match what Execute reads; the
  // header gives the same 160.
  static_assert(sizeof(record) == 160, "the queued record");
  EXPECT_EQ(list->Execute(reinterpret_cast<CommandRecord*>(&record)), 1u);
  // 48 bytes are the three rows of four floats. The params and colour behind them are not part of
  // a transform.
  EXPECT_EQ(std::memcmp(&list->GetRecords()[0], &r, 48), 0);
  // An id other than 0 is not a transform command here, and Execute answers 0 for it.
  record.header.id = 1;
  EXPECT_EQ(list->Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);

  // Equal to the capacity: reallocated, records kept, rebuild asked for.
  list->SetState(0);
  // A request below the capacity of 4 changes nothing, whereas 4 itself already sets the rebuild
  // bit.
  list->EnsureCapacity(3);
  EXPECT_EQ(list->GetState(), 0u);
  list->EnsureCapacity(4);
  EXPECT_EQ(list->GetState(), 0x2u);
  // Growing moves the table, so pointers and references into the old records, such as r above,
  // must not be used after this.
  list->EnsureCapacity(7);
  EXPECT_EQ(list->GetCapacity(), 7u);
  EXPECT_EQ(list->GetRecords()[1].rows[0][3], 10.0f);
  for (u32 i = 4; i < 7; ++i) MeshListExpectNewRecord(list->GetRecords()[i]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list->GetRecords()) % 16, 0u);
}

// Loads a payload that announces five records for a capacity of three, once with all five present
// and once with the data ending after two.
TEST(RX3MeshList, PayloadCutToCapacityAndStream) {
  for (u32 stored : {5u, 2u}) {
    GeomWriter w;
    w.big = true;
    w.U32(1).U32(3).U32(5);
    for (u32 i = 0; i < stored; ++i) {
      // Float k of record i is 100 * i + k. Row 2, column 3 is float 2 * 4 + 3 = 11, so record 1
      // must show 111 there.
      for (u32 k = 0; k < 12; ++k) w.F32(static_cast<f32>(100 * i + k));
      w.U32(0xAABBCC00u + i).F32(1.0f).F32(2.0f).F32(3.0f);
    }
    MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
    StreamReader reader(&stream, true);
    MeshListTestHolder h;
    // Loading succeeds even when the records run out early; the active count then drops to the
    // number actually read.
    EXPECT_TRUE(h.list->Load(reader, DataFileHeader(true)));
    EXPECT_EQ(h.list->GetCapacity(), 3u);
    EXPECT_EQ(h.list->GetActiveCount(), stored < 3 ? stored : 3u) << stored;
    const RX3_MeshList::InstanceRecord& r = h.list->GetRecords()[1];
    EXPECT_EQ(r.rows[2][3], 111.0f);
    EXPECT_EQ(r.colour, 0xAABBCC01u);
    EXPECT_EQ(r.params[2], 3.0f);
    // Record 2 lies within the capacity but was not in the data, so it keeps its starting values.
    if (stored < 3) MeshListExpectNewRecord(h.list->GetRecords()[2]);
  }
}

// Computes the list's box from the mesh's box, the active instances and the object's matrix.
TEST(RX3MeshList, BoundsFollowEveryActiveInstanceAndTheObject) {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  auto* mesh = new (block) RX3_geometric();
  AABox* box = NewPooledVolume<AABox>();
  ASSERT_NE(box, nullptr);
  mth::Bounds unit;
  unit.min = {-1.0f, -1.0f, -1.0f};
  unit.max = {1.0f, 1.0f, 1.0f};
  box->SetFromBounds(unit);
  mesh->SetBoundingVolume(box);
  box->Release();
  {
    MeshListTestHolder h;
    h.list->SetInstanceCount(3, false, 0);
    h.list->SetInstancedVisual(mesh);
    EXPECT_EQ(h.list->GetInstancedVisual(), mesh);
    // Choosing the mesh also marks it: bit 0x20 is set in its own flags, and the list's vertex
    // format carries 0x40000.
    EXPECT_NE(mesh->GetVisualFlags() & 0x20u, 0u);
    EXPECT_NE(h.list->GetVertexFormat() & 0x40000u, 0u);
    h.list->SetActiveCount(2);
    ObjectTransform t = {};
    t.world.SetIdentity();
    t.world.m[0][0] = 2.0f;  // doubled along x
    t.position = {10.0f, 0.0f, 0.0f};
    h.list->SetInstanceTransform(1, t);
    // A third, inactive instance far away is not counted.
    t.position = {1000.0f, 0.0f, 0.0f};
    // The count is raised for a moment because a transform for index 2 is refused while only two
    // instances are active. Lowering it again leaves the far record in the table but inactive.
    h.list->SetActiveCount(3);
    h.list->SetInstanceTransform(2, t);
    h.list->SetActiveCount(2);
    auto* object = new RX3_SceneObject();
    mth::Matrix44 moved;
    moved.SetIdentity();
    moved.SetRow(3, {0.0f, 5.0f, 0.0f}, 1.0f);
    object->SetMatrix(moved);
    h.list->ComputeBounds(object);
    mth::Bounds out;
    h.list->GetBoundingVolume()->GetLocalBounds(out);
    // Instance 0 spans -1 to 1 in x. Instance 1 is doubled to -2 to 2 and moved by 10, giving 8 to
    // 12, so the union is -1 to 12. In y both span -1 to 1, and the object's shift of 5 makes that
    // 4 to 6.
    EXPECT_FLOAT_EQ(out.min.x, -1.0f);
    EXPECT_FLOAT_EQ(out.max.x, 12.0f);
    EXPECT_FLOAT_EQ(out.min.y, 4.0f);
    EXPECT_FLOAT_EQ(out.max.y, 6.0f);
    delete object;
  }
  // The mesh list forgot the mesh without freeing it.
  mesh->Release();
}

namespace {

// A built cube drawn by a mesh list on the recording device; the object is deleted before
// the list and the cube.
class RX3MeshListDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    // The global mask is replaced by known bits, 0x10 in the low word and 0x20 in the high one, so
    // the tests can look for them in the element.
    m_SavedInstancing = RX3_GlobalDefineMasks[RX3_kUseInstancing];
    RX3_GlobalDefineMasks[RX3_kUseInstancing] = GRD_DefineMask(0x10, 0x20);
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    m_Cube = new (block) RX3_geometric();
    ASSERT_TRUE(m_Cube->MakeCube(2.0f, static_cast<u32>(-25)));
    // The device form, including the vertex chunk checked next, has to exist before a list can
    // draw the cube.
    m_Cube->Rebuild();
    ASSERT_NE(m_Cube->GetVertexChunk(), nullptr);
    // Held by pointer so that a test can delete the list early and TearDown can fix the order.
    m_Holder = new MeshListTestHolder();
    m_Object = new RX3_SceneObject();
  }
  // Runs from user to used: object, list, cube, then the renderer. A test that deletes something
  // early sets the pointer to null, which makes the delete here harmless.
  void TearDown() override {
    delete m_Object;
    delete m_Holder;
    if (m_Cube) m_Cube->Release();
    RX3_GlobalDefineMasks[RX3_kUseInstancing] = m_SavedInstancing;
    rx3test::StopRenderer();
  }
  // Capacity 4, three active instances with distinct colours and x translations.
  RX3_MeshList* Fill(bool perFrame, u32 mode) {
    RX3_MeshList* list = m_Holder->list;
    list->SetInstanceCount(4, perFrame, mode);
    list->SetInstancedVisual(m_Cube);
    list->SetActiveCount(3);
    for (u32 i = 0; i < 4; ++i) {
      list->GetRecords()[i].rows[0][3] = static_cast<f32>(10 * i);
      list->GetRecords()[i].colour = 0xA0000000u + i;
    }
    return list;
  }
  // The first n records of the element's instance data, read back from the device buffer.
  static std::vector<RX3_MeshList::InstanceRecord> ReadBack(const GRD_RenderElement* element, u32 n) {
    std::vector<RX3_MeshList::InstanceRecord> out(n);
    GRD_VertexBuffer* buffer = element->instanceBuffer;
    void* data = nullptr;
    if (!buffer || !buffer->Lock(&data, element->instanceOffset, 64 * n, GRD_Buffer::kLockReadOnly)) return {};
    std::memcpy(out.data(), data, 64 * n);
    buffer->Unlock();
    return out;
  }
  int m_Window = 0;
  GRD_DefineMask m_SavedInstancing;
  RX3_geometric* m_Cube = nullptr;
  MeshListTestHolder* m_Holder = nullptr;
  RX3_SceneObject* m_Object = nullptr;
};

}  // namespace

// Covers a list that owns its buffer: first upload, change with and without the upload bit,
// growth, and giving up the buffer.
TEST_F(RX3MeshListDraw, OwnBufferUploadsTheActiveRecordsOnlyWhenChanged) {
  RX3_MeshList* list = Fill(false, 0);
  mth::Matrix44 at;
  at.SetIdentity();
  at.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
  m_Object->SetMatrix(at);
  list->PrepareDraw(m_Object, 0);
  GRD_RenderElement* element = m_Object->GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(list->GetState() & 0x3u, 0u);
  // The stamp records the frame in which the element was filled.
  EXPECT_EQ(element->stamp, RX3_FrameCounter);
  EXPECT_EQ(element->instanceCount, 3u);
  EXPECT_EQ(element->instanceCapacity, 4u);
  EXPECT_EQ(element->world[0][3], 1.0f);
  EXPECT_EQ(static_cast<GRD_GeometryBinding*>(element->geometry), m_Cube->GetBinding());
  EXPECT_EQ(list->GetBinding(), m_Cube->GetBinding());
  const GRD_DefineMask instancing = RX3_GlobalDefineMasks[RX3_kUseInstancing];
  // With an empty mask the two checks below would pass without proving anything.
  ASSERT_NE(instancing.low | instancing.high, 0u);
  EXPECT_EQ(element->orWords[0] & instancing.low, instancing.low);
  EXPECT_EQ(element->orWords[1] & instancing.high, instancing.high);
  // Mode 0 carries the per-instance colour table: its own declaration, no extra stream.
  EXPECT_EQ(element->formatFlags, list->GetVertexFormat());
  EXPECT_NE(element->formatFlags & 0x40000u, 0u);
  EXPECT_EQ(element->declarationWord & 0x100u, 0u);
  EXPECT_EQ(element->declaration.Get(), list->GetDeclarationFormat()->GetDeclaration(0));

  GRD_VertexBuffer* buffer = list->GetInstanceBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(element->instanceBuffer.Get(), buffer);
  EXPECT_EQ(element->instanceOffset, 0u);
  // The buffer is sized by capacity, 4 * 64 bytes, so changing the active count within it needs no
  // new buffer.
  EXPECT_EQ(buffer->m_Size, 4u * 64u);
  EXPECT_EQ(buffer->m_RefCount, 1u);
  std::vector<RX3_MeshList::InstanceRecord> back = ReadBack(element, 4);
  ASSERT_EQ(back.size(), 4u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&back[i], &list->GetRecords()[i], 64), 0) << i;
  EXPECT_NE(back[3].colour, list->GetRecords()[3].colour) << "only the active records are written";

  // A change without bit 0x1 stays in memory; with it the next draw uploads it.
  list->GetRecords()[1].colour = 0x12345678u;
  list->PrepareDraw(m_Object, 0);
  // The device still holds the colour from Fill, 0xA0000000 + 1.
  EXPECT_EQ(ReadBack(element, 2)[1].colour, 0xA0000001u);
  list->SetState(list->GetState() | 0x1u);
  list->PrepareDraw(m_Object, 0);
  EXPECT_EQ(m_Object->GetRenderElement(0), element) << "the element of this frame is kept";
  EXPECT_EQ(ReadBack(element, 2)[1].colour, 0x12345678u);
  EXPECT_EQ(list->GetState() & 0x1u, 0u);
  EXPECT_EQ(list->GetInstanceBuffer(), buffer) << "same capacity, same buffer";

  // A grown table rebuilds the element over a buffer of the new size.
  list->EnsureCapacity(6);
  list->PrepareDraw(m_Object, 0);
  EXPECT_EQ(list->GetState() & 0x2u, 0u);
  buffer = list->GetInstanceBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->m_Size, 6u * 64u);
  EXPECT_EQ(m_Object->GetRenderElement(0)->instanceCapacity, 6u);
  EXPECT_EQ(m_Object->GetRenderElement(0)->instanceBuffer.Get(), buffer);

  // A shared buffer loses one use when the list goes.
  ++buffer->m_RefCount;
  delete m_Object;
  m_Object = nullptr;
  delete m_Holder;
  m_Holder = nullptr;
  EXPECT_EQ(buffer->m_RefCount, 1u);
  delete buffer;
}

// Covers a list whose records are uploaded per frame into the renderer's shared dynamic buffer.
TEST_F(RX3MeshListDraw, PerFrameDataGoesToTheDynamicBufferThroughASecondStream) {
  RX3_MeshList* list = Fill(true, 1);
  list->PrepareDraw(m_Object, 0);
  GRD_RenderElement* element = m_Object->GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(list->GetInstanceBuffer(), nullptr);
  GRD_VertexBuffer* dynamic = nullptr;
  // Reserving 0 here serves to learn which vertex buffer is the dynamic one, for comparison with
  // the element's.
  RX3_Renderer::Get()->GetDynamicBuffer().ReserveVertices(0, &dynamic, 16);
  EXPECT_EQ(element->instanceBuffer.Get(), dynamic);
  EXPECT_EQ(element->instanceOffset % 16, 0u);
  EXPECT_EQ(element->instanceCount, 3u);
  std::vector<RX3_MeshList::InstanceRecord> back = ReadBack(element, 3);
  ASSERT_EQ(back.size(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&back[i], &list->GetRecords()[i], 64), 0) << i;
  // Mode 1 lacks 0x40000: the declaration of format | 0x80000 and the stream bit.
  EXPECT_EQ(element->formatFlags & 0xC0000u, 0x80000u);
  // This bit was clear in mode 0, where the instance colour table used the list's own declaration.
  EXPECT_NE(element->declarationWord & 0x100u, 0u);

  // A new frame rebuilds the element and uploads again into this frame's slice.
  RX3_AdvanceFrameCounter();
  list->PrepareDraw(m_Object, 0);
  // Fetched again, because the rebuild may have put another element in the slot.
  element = m_Object->GetRenderElement(0);
  EXPECT_EQ(element->stamp, RX3_FrameCounter);
  EXPECT_EQ(element->instanceCount, 3u);
  EXPECT_EQ(ReadBack(element, 3).size(), 3u);
}

// Separates two cases without a normal draw: a visual that has no device form, and a list with no
// active instance.
TEST_F(RX3MeshListDraw, NothingActiveReleasesAndUnbuiltInvalidates) {
  RX3_MeshList* list = Fill(false, 0);
  list->PrepareDraw(m_Object, 0);
  ASSERT_NE(m_Object->GetRenderElement(0), nullptr);
  // An instanced visual without its device form: the element must be filled again.
  m_Cube->ReleaseGeometry();
  list->PrepareDraw(m_Object, 0);
  ASSERT_NE(m_Object->GetRenderElement(0), nullptr);
  // The element stays in its slot but loses its frame stamp, so it does not count as filled.
  EXPECT_EQ(m_Object->GetRenderElement(0)->stamp, 0u);
  // With nothing active the element is removed from the object altogether, not just marked.
  list->SetActiveCount(0);
  list->PrepareDraw(m_Object, 0);
  EXPECT_EQ(m_Object->GetRenderElement(0), nullptr);
}
