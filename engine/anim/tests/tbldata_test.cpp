/*
 * Checks how shape tables and object lists are read from files and how their records are turned
 * into ids. A test builds a file in memory with a pack writer, stores it in a fake big-file set
 * under a key, loads it through the engine's own loader and compares the result. A recording load
 * service answers requests from a map that the test fills, so a key left out of the map plays an
 * object that fails to load. Both fakes are installed in SetUp and taken out in TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/anim/skeletondata.h"
#include "engine/anim/tbldata.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/quaternion.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldfiles.h"
#include "keel/memory/ref32.h"
#include "tools/pack/tablewriter.h"

namespace {

constexpr u32 kShapesKey = 0x00410001;
constexpr u32 kListKey = 0x00410002;

// Requests are recorded; keys the test registered answer their objects.
class TableLoadService : public NullPreloader {
 public:
  struct Call {
    u32 key;
    u32 userValue;
    loa::Loader loader;
  };
  // Answers at once instead of queueing. An unregistered key still returns 0 and writes the
  // reference of a null pointer, so a caller learns of the failure from the output and not from
  // the return value.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 userValue, u32) override {
    calls.push_back({key, userValue, loader});
    if (output) *output = Keel::ToRef32(ObjectOf(key));
    return 0;
  }
  void* ObjectOf(u32 key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  std::vector<Call> calls;
  std::map<u32, void*> objects;
};

void ExpectTblNear(const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-6f) << "row " << r << " column " << c;
}

class TableFiles : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    big::SetInterface(&files);
    loa::SetInterface(&service);
  }
  void TearDown() override {
    // Both services point at members of this fixture, so they are taken out before the base
    // teardown and before those members die.
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    WorldObjectsFixture::TearDown();
  }
  // Replaces whatever the key held, so one test can load many files in turn. The result is null
  // when the reader refuses the file; otherwise the caller releases it.
  TblShapeTable* LoadShapes(const std::vector<u8>& file) {
    files.files[kShapesKey] = file;
    return TblShapeTable::Load(kShapesKey);
  }
  // Bones of ids 0x100, 0x200 and 0x300.
  static SkeletonData* ThreeBones() {
    const u32 ids[3] = {0x100, 0x200, 0x300};
    // A father is an index into the same arrays and -1 marks the root, so the bones form a chain
    // 0x100, 0x200, 0x300.
    const s32 fathers[3] = {-1, 0, 1};
    mth::Matrix44 local[3];
    for (auto& m : local) m.SetIdentity();
    auto* data = new SkeletonData;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(data->Build(3, ids, fathers, local));
    return data;
  }
  FakeBigFiles files;
  TableLoadService service;
};

// Six pairs of versions in two byte orders make twelve files with the same two shapes, the second
// one empty. The cases say what survives: versions 1 and 4 give neither link word nor offset, 6
// gives the rotation and position, 7 adds the link word, and 9 gives the full offset matrix.
TEST_F(TableFiles, ShapeTablesOfEveryVersionReadInBothByteOrders) {
  pack::TblLinkSource first;
  first.bone = 2;
  first.linkWord = 0x1234;
  first.object = 7;
  // As the z and w parts of a unit quaternion these give a turn of 0.6 about z, twice the 0.3 used
  // here.
  const f32 s = std::sin(0.3f), c = std::cos(0.3f);
  first.rotation[2] = s;
  first.rotation[3] = c;
  first.position = {1.0f, 2.0f, 3.0f};
  first.offset.SetIdentity();
  // Differs from the position (1, 2, 3) above, so the comparison shows which of the two the reader
  // took.
  first.offset.SetRow(3, {4.0f, 5.0f, 6.0f}, 1.0f);
  pack::TblLinkSource second;
  second.bone = 0x300;
  second.object = -1;

  mth::Matrix44 turned;
  mth::Quaternion{0.0f, 0.0f, s, c}.ToMatrix(turned);
  turned.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
  mth::Matrix44 identity;
  identity.SetIdentity();

  struct Case {
    u32 version, headerVersion;
    u32 linkWord;  // what the reader keeps of 0x1234
    const mth::Matrix44* offset;
  };
  const Case cases[] = {
      {1, 1, 0, &identity},     {6, 6, 0, &turned},  {7, 7, 0x1234, &turned},
      {9, 9, 0x1234, &first.offset},
      {9, 5, 0x1234, &first.offset},  // a version-5 file whose count word is the mark: its records are version 9
      {4, 5, 0, &identity},
  };
  for (const Case& k : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << k.version << " in header " << k.headerVersion
                                      << (big ? ", big-endian" : ", little-endian"));
      pack::TblShapeTableWriter writer(k.version, k.headerVersion);
      writer.AddShape({first, second});
      writer.AddShape({});
      TblShapeTable* table = LoadShapes(writer.Write(big));
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->version, k.version);
      EXPECT_EQ(table->flags & TblShapeTable::kResolved, 0u);
      ASSERT_EQ(table->shapeCount, 2u);
      ASSERT_EQ(table->shapes[0].linkCount, 2u);
      EXPECT_EQ(table->shapes[1].linkCount, 0u);
      const TblLinkRecord& r = table->shapes[0].links[0];
      EXPECT_EQ(r.boneId, 2u);
      EXPECT_EQ(r.linkWord, k.linkWord);
      // The raw 7 is expected from every version: whether it is a key, an index or an id matters
      // only when the table is resolved.
      EXPECT_EQ(r.objectId, 7);
      ExpectTblNear(r.m_offset, *k.offset);
      EXPECT_EQ(table->shapes[0].links[1].objectId, -1);
      table->Release();
    }
  }
}

TEST_F(TableFiles, CountsPastTheEndRefuseTheFile) {
  pack::TblLinkSource link;
  pack::TblShapeTableWriter many(9);
  many.AddShape({link});
  // One shape is stored but the count says 400, so the reader has to hold the count against the
  // bytes it really has.
  many.SetStoredCount(400);
  EXPECT_EQ(LoadShapes(many.Write()), nullptr);
  // A link count beyond the bytes left: the last shape is cut short.
  pack::TblShapeTableWriter cut(9);
  cut.AddShape({link, link});
  std::vector<u8> file = cut.Write(true);
  file.resize(file.size() - 70);
  // The stored payload size is brought in line with the shortened file, which leaves the link
  // count as the value that no longer fits.
  u32 payload = static_cast<u32>(file.size() - 32);
  std::memcpy(&file[4], &payload, 4);
  EXPECT_EQ(LoadShapes(file), nullptr);
  EXPECT_EQ(TblShapeTable::Load(0x00410999), nullptr) << "a missing file";
}

TEST_F(TableFiles, ResolutionTurnsKeysIndicesAndBoneIndicesIntoIds) {
  GameObject* a = MakeObject();
  GameObject* b = MakeObject();
  GameObject* outside = MakeObject();
  // All three keys answer an object, but the third object is never added to the list. That
  // separates an object the list does not know from a key that has no object.
  service.objects = {{0x00200011, a}, {0x00200012, b}, {0x00200013, outside}};
  ObjectRefList list;
  // The ids 40 and 41 differ from the list positions 0 and 1, so a position passed on as an id
  // would show.
  ASSERT_TRUE(list.Add(a, 40));
  ASSERT_TRUE(list.Add(b, 41));
  SkeletonData* skeleton = ThreeBones();

  auto link = [](u32 bone, s32 object) {
    pack::TblLinkSource l;
    l.bone = bone;
    l.object = object;
    return l;
  };
  // Version 1: object keys; bone indices.
  pack::TblShapeTableWriter v1(1);
  // The first record's key answers b, whose id in the list is 41, and its bone index 1 is id
  // 0x200. Index 3 is one past the last of the three bones.
  v1.AddShape({link(1, 0x00200012), link(2, 0x00200013), link(0, 0), link(3, 0x00200011)});
  TblShapeTable* table = LoadShapes(v1.Write());
  ASSERT_NE(table, nullptr);
  Array<TblLinkIds> ids;
  ASSERT_TRUE(table->Resolve(&list, skeleton, ids));
  ASSERT_EQ(ids.Count(), 4u);
  EXPECT_EQ(ids[0].objectId, 41);
  EXPECT_EQ(ids[0].boneId, 0x200u);
  EXPECT_EQ(ids[1].objectId, -1) << "an object outside the list";
  EXPECT_EQ(ids[2].objectId, -1) << "the null key";
  EXPECT_EQ(ids[3].boneId, TblLinkRecord::kNoBone) << "a bone index outside the skeleton names no bone";
  // The shared records keep the file's values: another table resolves them its own way.
  EXPECT_EQ(table->shapes[0].links[0].boneId, 1u);
  EXPECT_EQ(table->shapes[0].links[0].objectId, 0x00200012);
  // Rewrites only the bone half of the ids; the object ids found by Resolve stay as they were.
  table->ResolveBones(nullptr, ids);
  EXPECT_EQ(ids[0].boneId, TblLinkRecord::kNoBone) << "no skeleton, no bone";
  EXPECT_EQ(ids[0].objectId, 41);
  table->Release();

  // Version 2: list indices; version 9: ids and bone ids stay.
  pack::TblShapeTableWriter v2(2);
  // List index 1 is b with id 41 and bone index 2 is id 0x300. Index 5 lies past the two entries.
  v2.AddShape({link(2, 1), link(0, -1)});
  v2.AddShape({link(0, 5)});
  table = LoadShapes(v2.Write(true));
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->Resolve(&list, skeleton, ids));
  // The array held four entries from the version 1 table, so Resolve replaces its contents and
  // does not append.
  ASSERT_EQ(ids.Count(), 3u);
  // The ids of all shapes lie in one flat array: shape 0 has two records, so shape 1 starts at
  // entry 2.
  EXPECT_EQ(table->FirstRecordOf(1), 2u);
  EXPECT_EQ(ids[0].objectId, 41);
  EXPECT_EQ(ids[0].boneId, 0x300u);
  EXPECT_EQ(ids[1].objectId, -1);
  EXPECT_EQ(ids[2].objectId, -1) << "an index past the list";
  table->Release();
  pack::TblShapeTableWriter v9(9);
  // Taken as indices, 0x200 and 41 would both be out of range, so getting them back unchanged
  // proves they were read as ids.
  v9.AddShape({link(0x200, 41)});
  table = LoadShapes(v9.Write());
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->Resolve(&list, skeleton, ids));
  EXPECT_EQ(ids[0].objectId, 41);
  EXPECT_EQ(ids[0].boneId, 0x200u);
  table->Release();
  skeleton->Release();
}

TEST_F(TableFiles, ObjectListRequestsItsObjectsAndDropsTheFailedOnes) {
  GameObject* a = MakeObject();
  GameObject* c = MakeObject();
  // Key 0x00200022 is left out on purpose, so its request answers null.
  service.objects = {{0x00200021, a}, {0x00200023, c}};
  files.files[kListKey] = pack::WriteTblObjectList({{0x00200021, 5}, {0x00200022, 6}, {0x00200023, 7}});
  World* world = reinterpret_cast<World*>(a);  // any arena address serves as the context
  // The world travels in the slot as a 32-bit reference and comes back as the user value of each
  // object request.
  loa::RequestSlot slot = {kListKey, Keel::ToRef32(world), nullptr, &ObjectRefList::Loader};
  auto* list = static_cast<ObjectRefList*>(ObjectRefList::Loader(&slot));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(service.calls.size(), 3u);
  EXPECT_EQ(service.calls[0].key, 0x00200021u);
  EXPECT_EQ(service.calls[2].key, 0x00200023u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(service.calls[i].loader, &LoadObjectFile);
    EXPECT_EQ(service.calls[i].userValue, Keel::ToRef32(world));
  }
  ASSERT_EQ(list->Count(), 3u);
  EXPECT_EQ(list->ObjectAt(1), nullptr) << "the second object failed to load";
  // Drops the null entry and closes the gap, so c moves from index 2 to 1 and its id 7 moves with
  // it.
  list->Resolve(false);
  ASSERT_EQ(list->Count(), 2u);
  EXPECT_EQ(list->ObjectAt(0), a);
  EXPECT_EQ(list->IdAt(0), 5u);
  EXPECT_EQ(list->ObjectAt(1), c);
  EXPECT_EQ(list->IdAt(1), 7u);
  EXPECT_TRUE(list->IsResolved());
  delete list;
  slot.key = 0x00410998;
  EXPECT_EQ(ObjectRefList::Loader(&slot), nullptr) << "a missing file";
}

TEST_F(TableFiles, AGroupListKeepsTheKeysUntilItResolvesThem) {
  GameObject* a = MakeObject();
  GameObject* c = MakeObject();
  service.objects = {{0x00200021, a}, {0x00200023, c}};
  files.files[kListKey] = pack::WriteTblObjectList({{0x00200021, 5}, {0x00410077, 6}, {0x00200023, 7}});
  loa::RequestSlot slot = {kListKey, 0, nullptr, &ObjectRefList::LoadGroupObjectTable};
  auto* list = static_cast<ObjectRefList*>(ObjectRefList::LoadGroupObjectTable(&slot));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(service.calls.empty()) << "a group requests nothing itself";
  ASSERT_EQ(list->Count(), 3u);
  // Unlike Resolve in the test above, this keeps the entry without an object, so the indices still
  // follow the file's order.
  list->ResolveKeys();
  ASSERT_EQ(list->Count(), 3u) << "the entry of a key without an object stays";
  EXPECT_EQ(list->ObjectAt(0), a);
  EXPECT_EQ(list->ObjectAt(1), nullptr);
  EXPECT_EQ(list->ObjectAt(2), c);
  EXPECT_EQ(list->IdAt(1), 6u);
  EXPECT_EQ(list->IdAt(2), 7u);
  EXPECT_TRUE(list->IsResolved());
  list->ReleaseGroup();
  slot.key = 0x00410998;
  EXPECT_EQ(ObjectRefList::LoadGroupObjectTable(&slot), nullptr) << "a missing file";
}

}  // namespace
