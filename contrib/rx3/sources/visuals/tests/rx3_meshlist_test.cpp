#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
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
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.world.m[r][c] = static_cast<f32>(1 + 3 * r + c);
  t.position = {10.0f, 20.0f, 30.0f};
  return t;
}

void MeshListExpectNewRecord(const RX3_MeshList::InstanceRecord& r) {
  const f32 rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  EXPECT_EQ(std::memcmp(r.rows, rows, sizeof(rows)), 0);
  EXPECT_EQ(r.params[0], 1.0f);
  EXPECT_EQ(r.params[1], 0.0f);
  EXPECT_EQ(r.params[2], 0.0f);
  EXPECT_EQ(r.colour, 0xFFFFFFFFu);
}

}  // namespace

TEST(RX3MeshList, InstanceTableTransformsAndCapacity) {
  MeshListTestHolder h;
  RX3_MeshList* list = h.list;
  EXPECT_EQ(list->GetKind(), RX3_Visual::kKindMeshList);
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
  list->SetActiveCount(2);
  list->SetState(0);

  const ObjectTransform t = MeshListTestTransform();
  list->SetInstanceTransform(2, t);  // equal to the active count
  EXPECT_EQ(list->GetState(), 0u);
  MeshListExpectNewRecord(list->GetRecords()[2]);
  list->SetInstanceTransform(1, t);
  EXPECT_EQ(list->GetState(), 0x1u);
  const RX3_MeshList::InstanceRecord& r = list->GetRecords()[1];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.rows[j][i], t.world.m[i][j]) << j << i;
    EXPECT_EQ(r.rows[j][3], (&t.position.x)[j]);
  }

  // The queued record applied: the same transform through Execute.
  struct {
    RX3_Renderer::CommandHeader header;
    u32 index;
    ObjectTransform transform;
  } record = {{list, 0, RX3_Renderer::kRecordSet, 12, 160}, 0, t};
  static_assert(sizeof(record) == 160, "the queued record");
  EXPECT_EQ(list->Execute(reinterpret_cast<CommandRecord*>(&record)), 1u);
  EXPECT_EQ(std::memcmp(&list->GetRecords()[0], &r, 48), 0);
  record.header.id = 1;
  EXPECT_EQ(list->Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);

  // Equal to the capacity: reallocated, records kept, rebuild asked for.
  list->SetState(0);
  list->EnsureCapacity(3);
  EXPECT_EQ(list->GetState(), 0u);
  list->EnsureCapacity(4);
  EXPECT_EQ(list->GetState(), 0x2u);
  list->EnsureCapacity(7);
  EXPECT_EQ(list->GetCapacity(), 7u);
  EXPECT_EQ(list->GetRecords()[1].rows[0][3], 10.0f);
  for (u32 i = 4; i < 7; ++i) MeshListExpectNewRecord(list->GetRecords()[i]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list->GetRecords()) % 16, 0u);
}

TEST(RX3MeshList, PayloadCutToCapacityAndStream) {
  for (u32 stored : {5u, 2u}) {
    GeomWriter w;
    w.big = true;
    w.U32(1).U32(3).U32(5);
    for (u32 i = 0; i < stored; ++i) {
      for (u32 k = 0; k < 12; ++k) w.F32(static_cast<f32>(100 * i + k));
      w.U32(0xAABBCC00u + i).F32(1.0f).F32(2.0f).F32(3.0f);
    }
    MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
    StreamReader reader(&stream, true);
    MeshListTestHolder h;
    EXPECT_TRUE(h.list->Load(reader, DataFileHeader(true)));
    EXPECT_EQ(h.list->GetCapacity(), 3u);
    EXPECT_EQ(h.list->GetActiveCount(), stored < 3 ? stored : 3u) << stored;
    const RX3_MeshList::InstanceRecord& r = h.list->GetRecords()[1];
    EXPECT_EQ(r.rows[2][3], 111.0f);
    EXPECT_EQ(r.colour, 0xAABBCC01u);
    EXPECT_EQ(r.params[2], 3.0f);
    if (stored < 3) MeshListExpectNewRecord(h.list->GetRecords()[2]);
  }
}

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
    EXPECT_FLOAT_EQ(out.min.x, -1.0f);
    EXPECT_FLOAT_EQ(out.max.x, 12.0f);
    EXPECT_FLOAT_EQ(out.min.y, 4.0f);
    EXPECT_FLOAT_EQ(out.max.y, 6.0f);
    delete object;
  }
  // The mesh list forgot the mesh without freeing it.
  mesh->Release();
}
