/*
 * Tests the base render object, mostly through the command records that change or query it.
 * Records are pushed to the renderer's shared list and applied when that list runs, or handed
 * straight to Execute when the test needs the return value or the answer, which is written back
 * into the record's data. The fixture creates the renderer and makes a recording visibility
 * manager current, so tests can check which calls an object makes, in what order and in what
 * state. Further tests cover chains, sort keys, copying and destruction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"

namespace {

// A property record as the renderer lays it out: header, then up to 20 data words.
struct RX3ObjectTestRecord {
  // The header takes 12 bytes and the data follows directly, so data[0] is at byte 12 and data[1]
  // at byte 16.
  RX3_Renderer::CommandHeader header;
  u32 data[20];

  CommandRecord* Get() { return reinterpret_cast<CommandRecord*>(this); }
  f32 AnswerFloat() const {
    f32 f;
    // Copies the bits, since reading a u32 through a float pointer would break the aliasing rules.
    std::memcpy(&f, &data[0], 4);
    return f;
  }
};

RX3ObjectTestRecord RX3ObjectRecord(RX3_Object* target, u32 id, u8 kind, std::initializer_list<u32> words) {
  RX3ObjectTestRecord r = {};
  u32 n = 0;
  for (u32 w : words) r.data[n++] = w;
  // At least one data word is counted, so that a get has room for its answer.
  if (n == 0) n = 1;
  // Data begins at 12, and the length covers header and data: two words give 12 + 8 = 20.
  r.header = {target, id, kind, 12, static_cast<u16>(12 + 4 * n)};
  return r;
}

u32 RX3ObjectFloatBits(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Records the visibility calls an object makes and what it looked like at each.
class RX3ObjectRecordingManager : public RX3_VisibilityManager {
 public:
  std::vector<std::string> calls;
  // Volume whose reference count is noted on unlinking; while it is null, 0 is logged.
  const BoundingVolume* watched = nullptr;

 public:
  void SetObjectVolumes(RX3_Object* object, const u16* sectors, u16 count) override {
    std::string call = "volumes " + std::to_string(count);
    // A count of zero is the unlink call. The state is captured before the base class runs, so the
    // entry shows what the object still held when it made the call.
    if (count == 0) {
      call += " locked=" + std::to_string(RX3_Renderer::GetLockDepth() > 0);
      call += " refs=" + std::to_string(watched ? watched->RefCount() : 0);
      call += " pending=" + std::to_string(object->PendingCount());
    }
    calls.push_back(call);
    RX3_VisibilityManager::SetObjectVolumes(object, sectors, count);
  }
  // Only logged, not passed on, unlike the other two calls.
  void ObjectMoved(RX3_Object*) override { calls.push_back("moved"); }
  void CancelObjectRequests(RX3_Object* object) override {
    calls.push_back("cancel");
    RX3_VisibilityManager::CancelObjectRequests(object);
  }
};

// The renderer with its command lists (not threaded: the list being filled is the one
// executed) and the recording manager as the current one.
class RX3Object : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Renderer = RX3_CreateRenderer();
    ASSERT_NE(m_Renderer, nullptr);
    m_Renderer->CreateCommandLists();
    // Pushes go to the list that is current, so this must match the list that Run executes.
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
    m_Previous = RX3_VisibilityManager::SetCurrent(&m_Manager);
  }
  void TearDown() override {
    // m_Manager dies with the fixture, so the earlier manager becomes current again first, while
    // the renderer still exists.
    RX3_VisibilityManager::SetCurrent(m_Previous);
    RX3_DestroyRenderer();
  }
  void Push(RX3ObjectTestRecord record) { m_Renderer->PushCommand(record.Get()); }
  void Run() { m_Renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList); }
  CommandBuffer* SharedList() const {
    // The buffer index selects the one being filled, so callers look at records that have been
    // pushed but not yet run.
    return m_Renderer->GetCommandBuffer(RX3_Renderer::kSharedCommandList,
                                        static_cast<u32>(m_Renderer->GetCommandBufferIndex()));
  }

  RX3_Renderer* m_Renderer = nullptr;
  RX3ObjectRecordingManager m_Manager;
  RX3_VisibilityManager* m_Previous = nullptr;
};

constexpr u8 kSet = RX3_Renderer::kRecordSet;
constexpr u8 kGet = RX3_Renderer::kRecordGet;

TEST_F(RX3Object, SetRecordsThroughTheCommandList) {
  auto* object = new RX3_Object(0x60);
  EXPECT_EQ(object->GetRenderMask(), 0x014E4235u);

  // Ids 1-32 reach every render-mask bit, on and off.
  for (u32 id = 1; id <= 32; ++id) Push(RX3ObjectRecord(object, id, kSet, {1}));
  Run();
  EXPECT_EQ(object->GetRenderMask(), 0xFFFFFFFFu);
  // Id n drives bit n - 1. Clearing the odd ids clears the even bits, which turns 0xFFFFFFFF into
  // 0xAAAAAAAA.
  for (u32 id = 1; id <= 32; id += 2) Push(RX3ObjectRecord(object, id, kSet, {0}));
  Run();
  EXPECT_EQ(object->GetRenderMask(), 0xAAAAAAAAu);

  // The display category decides bit 6 whatever the written mask says.
  const struct {
    // Categories 0 and 4 force bit 6 on, as in 0x00 -> 0x40, while 2 and 3 force it off, as in
    // 0xFF -> 0xBF.
    u8 category;
    u32 mask, expected;
  } categories[] = {{2, 0xFF, 0xBF}, {0, 0x00, 0x40}, {4, 0x01, 0x41}, {3, 0x40, 0x00}};
  for (const auto& c : categories) {
    object->SetDisplayCategory(c.category);
    Push(RX3ObjectRecord(object, 33, kSet, {c.mask}));
    Run();
    EXPECT_EQ(object->GetRenderMask(), c.expected) << int(c.category);
  }

  // Flag bits 6-8 exclude each other when one is set; clearing one touches nothing else.
  object->SetFlags(0x40 | 0x3, ~0u);
  // Id 41 is bit 7. Setting it turns 0x43 into 0x83: bit 6 goes and the low bits stay.
  Push(RX3ObjectRecord(object, 41, kSet, {1}));
  Run();
  EXPECT_EQ(object->GetFlags(), 0x80u | 0x3u);
  // The first argument holds the bits to set and the second those to clear beforehand, so ~0u
  // replaces the whole word and 0 only adds.
  object->SetFlags(0x1C0 | 0x3, ~0u);
  Push(RX3ObjectRecord(object, 41, kSet, {0}));
  Run();
  EXPECT_EQ(object->GetFlags(), 0x140u | 0x3u);

  // The masked sets do not mask their value.
  object->SetFlags(0xF0, ~0u);
  object->SetVisibilityWord(0xFFFF);
  // The data is the value, then the mask of bits to clear. 0xF0 loses 0xF0 and gains 0x101,
  // although 0x101 lies outside the mask. For id 69, 0xFFFF becomes 0xFF00 and then 0x1FF00.
  Push(RX3ObjectRecord(object, 66, kSet, {0x101, 0x0F0}));
  Push(RX3ObjectRecord(object, 69, kSet, {0x10000, 0x0FF}));
  Push(RX3ObjectRecord(object, 67, kSet, {0x08000000}));
  Run();
  EXPECT_EQ(object->GetFlags(), 0x101u);
  EXPECT_EQ(object->GetVisibilityWord(), 0x1FF00u);
  EXPECT_EQ(object->GetPassMask(), 0x08000000u);

  // 70 takes a matrix (data at 16), 71 a transform; both mark the matrix changed.
  object->SetFlags(0, ~0u);
  RX3ObjectTestRecord matrix = RX3ObjectRecord(object, 70, kSet, {});
  // Byte 16 is data[1], so data[0] is skipped; the length is 16 plus the 64 bytes of the matrix.
  matrix.header.dataOffset = 16;
  matrix.header.length = 16 + 64;
  mth::Matrix44 m;
  m.SetIdentity();
  m.m[3][0] = 7.0f;
  std::memcpy(&matrix.data[1], &m, sizeof(m));
  Push(matrix);
  Run();
  EXPECT_EQ(object->GetWorldMatrix().m[3][0], 7.0f);
  EXPECT_EQ(object->GetFlags(), 0x1000u);
  // Cleared again so that the changed flag below can only come from the transform record.
  object->SetFlags(0, ~0u);
  ObjectTransform transform = {};
  transform.world.SetIdentity();
  transform.rotation.SetIdentity();
  transform.position = {1.0f, 2.0f, 3.0f};
  RX3_PushTransformCommand(object, transform);
  Run();
  // The world matrix in the transform is identity with a zero translation, so this row comes from
  // its position.
  EXPECT_EQ(object->GetWorldMatrix().GetRow(3), (mth::Vector3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(object->GetFlags(), 0x1000u);

  // A matrix record too short for its matrix is not applied.
  RX3ObjectTestRecord shortMatrix = RX3ObjectRecord(object, 70, kSet, {0, 0, 0});
  // Called directly to see the result: the length is 12 + 12 = 24 bytes, too few for a matrix, so
  // the answer is 0 and the previous matrix stays.
  EXPECT_EQ(object->Execute(shortMatrix.Get()), 0u);
  EXPECT_EQ(object->GetWorldMatrix().m[3][0], 1.0f);
  delete object;
}

TEST_F(RX3Object, GetRecordsAndUnhandledKinds) {
  auto* object = new RX3_Object(0);
  object->SetLastDrawnTime(2.5f);
  // The answers for ids 10 and 4 come from the default render mask 0x014E4235, where bit 9 is set
  // and bit 3 is clear. Kind 3 is refused even for ids that a get answers.
  const struct {
    u8 kind;
    u32 id;
    u32 handled;
    u32 answer;
  } cases[] = {
      {kGet, 72, 1, RX3ObjectFloatBits(10000.0f)},
      {kGet, 10, 1, 1},  // bit 9 of the default render mask
      {kGet, 4, 1, 0},
      {kSet, 73, 1, RX3ObjectFloatBits(2.5f)},  // a set of a read-only id answers as a get
      {kGet, 73, 1, RX3ObjectFloatBits(2.5f)},
      {kGet, 33, 0, 0xEEEE},
      {kGet, 66, 0, 0xEEEE},
      {3, 72, 0, 0xEEEE},
      {3, 10, 0, 0xEEEE},
  };
  for (const auto& c : cases) {
    // The 0xEEEE in the data shows whether an answer was written; an unhandled record must keep
    // it.
    RX3ObjectTestRecord r = RX3ObjectRecord(object, c.id, c.kind, {0xEEEE});
    EXPECT_EQ(object->Execute(r.Get()), c.handled) << int(c.kind) << " " << c.id;
    EXPECT_EQ(r.data[0], c.answer) << int(c.kind) << " " << c.id;
  }
  m_Renderer->SetClock(0.25);
  RX3ObjectTestRecord frame = RX3ObjectRecord(object, 74, kGet, {0});
  EXPECT_EQ(object->Execute(frame.Get()), 1u);
  // Id 74 answers the renderer's clock, narrowed to a float.
  EXPECT_EQ(frame.AnswerFloat(), 0.25f);
  delete object;
}

TEST_F(RX3Object, CommandHelpersBuildTheirRecords) {
  auto* object = new RX3_Object(0);
  ObjectTransform transform = {};
  RX3_PushDrawMaskCommand(object, 0x1234);
  RX3_PushObjectCommand(object, 5, 6);
  RX3_PushTransformCommand(object, transform);
  CommandBuffer* list = SharedList();
  ASSERT_EQ(list->Used(), 16u + 32u + 160u);
  const u8* bytes = list->Storage();
  const struct {
    // Each record starts where the previous length ends: 0 + 16, 16 + 32 = 48, and 48 + 160 gives
    // the 208 bytes used.
    u32 offset, id;
    u16 length;
  } records[] = {{0, 33, 16}, {16, 69, 32}, {48, 71, 0x00A0}};
  for (const auto& r : records) {
    RX3_Renderer::CommandHeader header;
    std::memcpy(&header, bytes + r.offset, sizeof(header));
    EXPECT_EQ(header.target.Get(), object);
    EXPECT_EQ(header.id, r.id);
    EXPECT_EQ(header.kind, kSet);
    EXPECT_EQ(header.dataOffset, 12);
    EXPECT_EQ(header.length, r.length);
  }
  EXPECT_EQ(object->PendingCount(), 3);
  delete object;  // its records are cancelled
  // Cancelling leaves the records in place, so the list keeps its size, and the run below has to
  // pass over entries that no longer have a target.
  EXPECT_EQ(SharedList()->Used(), 208u);
  Run();
}

TEST_F(RX3Object, EffectiveRenderMaskMergesTheGlobalMaskAndMirrorBits) {
  auto* object = new RX3_Object(0);
  const struct {
    // M is the bit set 0xFEB9BDCA, as the first two rows show. Bit 3 belongs to it, so a global
    // 0x8 enters through the OR and one mirror flag turns it off again. With flags 0x7 three
    // inversions leave it on, and with 0x3 two cancel out.
    u32 global, mask, flags, expected;
  } cases[] = {
      {0x00000000, 0xFFFFFFFF, 0, 0xFEB9BDCA},  // inside M: OR of both
      {0xFFFFFFFF, 0x00000000, 0, 0xFEB9BDCA},
      {0x00000001, 0x00000001, 0, 0x00000001},  // outside M: AND of both
      {0x00000000, 0x00000001, 0, 0x00000000},
      {0x00000000, 0x00000000, 0x1, 0x8},  // bit 3 inverted once per mirror bit
      {0x00000000, 0x00000000, 0x3, 0x0},
      {0x00000000, 0x00000000, 0x7, 0x8},
      {0x00000008, 0x00000000, 0x4, 0x0},
  };
  for (const auto& c : cases) {
    Push(RX3ObjectRecord(object, 33, kSet, {c.mask}));
    // The category is applied when the record runs, so setting it between push and run is early
    // enough. It is chosen to agree with bit 6 of the mask, which therefore arrives as written.
    object->SetDisplayCategory(c.mask & 0x40 ? 0 : 1);
    Run();
    object->SetFlags(c.flags, ~0u);
    EXPECT_EQ(object->ComputeEffectiveRenderMask(c.global), c.expected) << std::hex << c.global << " " << c.mask;
  }
  m_Renderer->SetDefaultObjectFlags(0);
  // The parameterless form takes the renderer's default object flags as the global mask.
  EXPECT_EQ(object->GetEffectiveRenderMask(), object->ComputeEffectiveRenderMask(0));
  delete object;
}

TEST_F(RX3Object, MatrixChangesReachTheManagerOnlyWhenAVolumeAsks) {
  auto* object = new RX3_Object(0);
  mth::Matrix44 m;
  m.SetIdentity();
  object->SetMatrix(m);
  EXPECT_TRUE(m_Manager.calls.empty());
  object->SetFlags(RX3_Object::kFlagWantsMoves, 0);
  // The matrix has the same values as before and the move is still reported, so no comparison
  // filters it out.
  object->SetMatrix(m);
  EXPECT_EQ(m_Manager.calls, std::vector<std::string>{"moved"});
  delete object;
}

TEST_F(RX3Object, ChainsTakeAChildOnce) {
  auto* a = new RX3_Object(0);
  auto* b = new RX3_Object(0);
  auto* c = new RX3_Object(0);
  auto* x = new RX3_Object(0);
  a->AddChild(b);
  a->AddChild(c);
  a->AddChild(nullptr);
  // A child is inserted directly behind the head, so adding b and then c gives a -> c -> b.
  EXPECT_EQ(a->GetNext(), c);
  EXPECT_EQ(c->GetNext(), b);
  EXPECT_TRUE(b->GetFlags() & RX3_Object::kFlagChained);

  x->AddChild(b);  // already chained: nothing
  EXPECT_EQ(x->GetNext(), nullptr);
  EXPECT_EQ(c->GetNext(), b);

  // The removal resets c itself even though x does not hold it. The link from a still leads to c,
  // but c no longer leads to b.
  x->RemoveChild(c);  // in another chain: still unmarked and unlinked
  EXPECT_FALSE(c->GetFlags() & RX3_Object::kFlagChained);
  EXPECT_EQ(c->GetNext(), nullptr);
  EXPECT_EQ(a->GetNext(), c);

  c->SetFlags(RX3_Object::kFlagChained, 0);
  c->AddChild(b);  // b is chained: nothing
  // The flag of b is cleared although the chain of a now ends at c.
  a->RemoveChild(b);
  EXPECT_EQ(b->GetFlags() & RX3_Object::kFlagChained, 0u);
  for (RX3_Object* o : {a, b, c, x}) delete o;
}

TEST_F(RX3Object, SortDepthFromTheViewMatrix) {
  mth::Matrix44 view, projection;
  view.SetIdentity();
  // The translation sits in row 3, so the view adds 20 to z.
  view.m[3][2] = 20.0f;
  projection.SetIdentity();
  m_Renderer->UpdateViewMatrices(view, projection);
  auto* object = new RX3_Object(0);
  mth::Matrix44 m;
  m.SetIdentity();
  m.m[3][2] = 10.0f;  // view depth 30
  object->SetMatrix(m);
  const struct {
    f32 direction;
    f32 depth;
  } cases[] = {{1.0f, 30.0f}, {0.0f, 30.0f}, {-1.0f, 70.0f}, {std::nanf(""), 70.0f}};
  for (const auto& c : cases) {
    mth::Vector3 position;
    u32 secondary = 9;
    // The key is the float's bit pattern shifted right by 3. For non-negative floats the bit
    // patterns sort like the values, so keys can be compared as integers.
    EXPECT_EQ(object->GetSortDepth(position, c.direction, 100.0f, secondary), RX3ObjectFloatBits(c.depth) >> 3)
        << c.direction;
    EXPECT_EQ(secondary, 0u);
    EXPECT_EQ(position.z, 10.0f);
  }
  // With bounds the volume's placed centre counts.
  Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{0.0f, 0.0f, 5.0f}, 1.0f);
  ASSERT_NE(sphere, nullptr);
  object->SetBoundingVolume(sphere);
  // The object holds its own reference, so the test can give up the one from creation.
  sphere->Release();
  mth::Vector3 position;
  u32 secondary;
  // The sphere centre at z = 5 is placed by the matrix at 15, and the view adds 20, which gives
  // 35.
  EXPECT_EQ(object->GetSortDepth(position, 1.0f, 100.0f, secondary), RX3ObjectFloatBits(35.0f) >> 3);
  delete object;
}

TEST_F(RX3Object, CopyDropsBoundsLinksAndQueryStamp) {
  Sphere* sphere = NewPooledVolume<Sphere>();
  ASSERT_NE(sphere, nullptr);
  auto* source = new RX3_Object(0x60);
  auto* copy = new RX3_Object(0);
  source->SetBoundingVolume(sphere);
  copy->SetBoundingVolume(sphere);
  // One reference each for the test, the source and the copy.
  EXPECT_EQ(sphere->RefCount(), 3);
  const u16 volumes[] = {4, 5};
  m_Manager.SetObjectVolumes(copy, volumes, 2);
  copy->SetQueryStamp(12);
  source->SetViewDistance(55.0f);
  source->SetFlags(0x44, 0);
  copy->CopyFrom(*source);
  EXPECT_EQ(copy->GetBoundingVolume(), nullptr);
  // The copy gave up its reference and did not take the source's, so the test and the source
  // remain.
  EXPECT_EQ(sphere->RefCount(), 2);
  EXPECT_FALSE(copy->HasVolumeLinks());
  EXPECT_EQ(copy->GetQueryStamp(), 0u);
  EXPECT_EQ(copy->GetPassMask(), 0x60u);
  EXPECT_EQ(copy->GetFlags(), 0x44u);
  EXPECT_EQ(copy->GetViewDistance(), 55.0f);
  delete copy;
  delete source;
  EXPECT_EQ(sphere->RefCount(), 1);
  sphere->Release();
}

TEST_F(RX3Object, DestructionUnlinksUnderTheLockBeforeReleasingBoundsAndRecords) {
  Sphere* sphere = NewPooledVolume<Sphere>();
  ASSERT_NE(sphere, nullptr);
  m_Manager.watched = sphere;
  auto* object = new RX3_Object(0);
  object->SetBoundingVolume(sphere);
  const u16 volumes[] = {3, 9};
  m_Manager.SetObjectVolumes(object, volumes, 2);
  // A request index of 4 gives the destructor something to cancel at the manager.
  object->SetRequestIndices(4, -1);
  RX3_PushDrawMaskCommand(object, 0);
  EXPECT_EQ(object->PendingCount(), 1);
  delete object;
  // The first entry is the test's own call. The destructor then cancels requests and unlinks with
  // the lock held. At that point refs=2 means the object still holds its bounds, and pending=1
  // that its record is still queued, so the manager never unlinks an object that is already half
  // taken apart.
  const std::vector<std::string> expected = {"volumes 2", "cancel", "volumes 0 locked=1 refs=2 pending=1"};
  EXPECT_EQ(m_Manager.calls, expected);
  EXPECT_EQ(sphere->RefCount(), 1);
  RX3_Renderer::CommandHeader header;
  // The record stays in the buffer and only its target is cleared, so it can still be read here.
  std::memcpy(&header, SharedList()->Storage(), sizeof(header));
  EXPECT_EQ(header.target.Get(), nullptr) << "the pending record is cancelled";
  EXPECT_EQ(RX3_Renderer::GetLockDepth(), 0u);

  // Without requests or links the manager hears nothing.
  m_Manager.calls.clear();
  delete new RX3_Object(0);
  EXPECT_TRUE(m_Manager.calls.empty());
  sphere->Release();
}

TEST_F(RX3Object, TheRendererMakesItsManagerCurrent) {
  // Undoes the fixture's replacement, so that the manager installed by the renderer can be seen.
  RX3_VisibilityManager::SetCurrent(m_Previous);
  EXPECT_EQ(RX3_VisibilityManager::Current(), m_Renderer->GetVisibilityManager());
  RX3_SceneObject scene;
  EXPECT_EQ(scene.GetPassMask(), 0x60u);
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  manager->InitVolumes(0, 8);
  manager->CreateVolume(0, 7);
  const u16 volumes[] = {7};
  manager->SetObjectVolumes(&scene, volumes, 1);
  EXPECT_EQ(scene.GetVolume(0), 7);
  // The scene object lives until the end of the test, when the recording manager is current again.
  // It is unlinked here, while the manager that holds the link is still the current one.
  manager->SetObjectVolumes(&scene, nullptr, 0);
  RX3_VisibilityManager::SetCurrent(&m_Manager);
}

}  // namespace
