/*
 * Files renderer objects into a collector, finishes it, and compares the lists with expected
 * contents, then does the same for the sorted lists that order objects by view depth, draw order
 * and sorting planes. The fixture creates a renderer with identity view matrices before each test,
 * and modes, clock and default flags set by a test act on that renderer. Test objects write "key"
 * and "stamp" entries to the fixture's log, so the order of calls can be checked as well as the
 * result. Objects from Make stay owned by the fixture, while the lists are compared by object
 * address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "keel/memory/ref32.h"

namespace {

// A renderer object whose key, sorting plane and stamp calls the test decides and records.
class ListTestObject : public RX3_Object {
 public:
  // A null log switches recording off. The log must outlive the object, which writes through the
  // bare pointer at every key or stamp call.
  explicit ListTestObject(u32 passMask = 0, std::vector<std::string>* log = nullptr, std::string name = "")
      : RX3_Object(passMask), m_Log(log), m_Name(std::move(name)) {}

  // Places the object at a point (its key then comes from its view depth).
  void Place(const mth::Vector3& point) {
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, point, 1.0f);
    SetMatrix(m);
  }
  // A sorting plane through the point (object space) with that normal and priority.
  void GivePlane(const mth::Vector3& position, const mth::Vector3& normal, u8 priority = 0) {
    // A second call frees the earlier plane, and GetSortDepth hands out the address as a 32-bit
    // reference. Give the plane before sorting, and keep the object alive while the sorted list is
    // in use.
    m_Plane = std::make_unique<RX3_SortingPlane>();
    m_Plane->position = position;
    m_Plane->normal = normal;
    m_Plane->flag = priority;
  }

  // The base key is computed first and then replaced if m_FixedKey is set. The secondary value is
  // overwritten after the base call, so the plane given here, or 0 for none, is what the sort
  // receives.
  u32 GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary) override {
    if (m_Log) m_Log->push_back("key " + m_Name);
    u32 key = RX3_Object::GetSortDepth(position, direction, far, secondary);
    if (m_FixedKey) key = *m_FixedKey;
    secondary = m_Plane ? Keel::ToRef32(m_Plane.get()) : 0;
    return key;
  }
  // The base call comes first, so the object is already stamped when the entry is written. Only
  // the context goes into the text, as in "stamp opaque 1".
  void SetFrameStamp(u32 stamp, u32 context) override {
    RX3_Object::SetFrameStamp(stamp, context);
    if (m_Log) m_Log->push_back("stamp " + m_Name + " " + std::to_string(context));
  }

  // Null leaves the key to the view depth; a value makes the key independent of the object's
  // position and of the list's direction.
  std::unique_ptr<u32> m_FixedKey;

 private:
  std::vector<std::string>* m_Log;
  std::string m_Name;
  std::unique_ptr<RX3_SortingPlane> m_Plane;
};

// Records each hook call as a letter and a digit, the digit being 1 when an object was passed.
// "B1" therefore means hook B with a non-null object.
class ListTestVisual : public RX3_Visual {
 public:
  RX3_VisualTemplate* GetTemplate() const override { return nullptr; }
  u32 ComputeVertexFormat() override { return 0; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return 0; }
  void ReservedHookB(RX3_SceneObject* object) override { calls.push_back("B" + std::to_string(object != nullptr)); }
  void ReservedHookC(RX3_SceneObject* object) override { calls.push_back("C" + std::to_string(object != nullptr)); }
  std::vector<std::string> calls;
};

// A renderer whose camera sits at the origin looking down +Z.
class RX3RenderLists : public ::testing::Test {
 protected:
  // ASSERT_NE leaves SetUp on failure, so the matrix update below never runs through a null
  // renderer.
  void SetUp() override {
    m_Renderer = RX3_CreateRenderer();
    ASSERT_NE(m_Renderer, nullptr);
    mth::Matrix44 identity;
    identity.SetIdentity();
    m_Renderer->UpdateViewMatrices(identity, identity);
  }
  // TearDown runs before the fixture's members are destroyed, so the objects in m_Objects outlive
  // the renderer.
  void TearDown() override { RX3_DestroyRenderer(); }

  // The returned pointer stays valid while m_Objects grows, because the vector moves the owning
  // pointers and not the objects themselves.
  ListTestObject* Make(u32 passMask = 0, const std::string& name = "") {
    m_Objects.push_back(std::make_unique<ListTestObject>(passMask, &m_Log, name));
    return m_Objects.back().get();
  }
  ListTestObject* MakeAt(f32 z, const std::string& name) {
    ListTestObject* o = Make(0, name);
    o->Place({0.0f, 0.0f, z});
    return o;
  }
  static std::vector<RX3_Object*> Contents(const RX3_RenderList& list) {
    return std::vector<RX3_Object*>(list.Items(), list.Items() + list.Count());
  }
  // How often the object lies in each of the collector's lists.
  static std::vector<int> Placement(RX3_RenderListCollector& collector, const RX3_Object* object) {
    // Counts rather than yes or no, so an object filed twice in one list is told apart from one
    // filed once.
    std::vector<int> counts(RX3_RenderListCollector::kListCount, 0);
    for (u32 i = 0; i < counts.size(); ++i) {
      const RX3_RenderList& list = collector.GetList(i);
      counts[i] = static_cast<int>(std::count(list.Items(), list.Items() + list.Count(), object));
    }
    return counts;
  }
  // A repeated index adds up: Expect({kCrackDirt, kCrackDirt, kCrackDirt}) gives 3 at index 6 and
  // 0 elsewhere.
  static std::vector<int> Expect(std::initializer_list<u32> lists) {
    std::vector<int> counts(RX3_RenderListCollector::kListCount, 0);
    for (u32 i : lists) ++counts[i];
    return counts;
  }

  RX3_Renderer* m_Renderer = nullptr;
  std::vector<std::string> m_Log;
  std::vector<std::unique_ptr<ListTestObject>> m_Objects;
};

// List indices in the collector's order.
enum : u32 {
  // The values must follow the order of GetList, since Placement and Expect share these indices.
  // They run from 0 for kOpaque to 23 for kWisp, and the name table in the Finish test repeats the
  // same order.
  kOpaque, kFlare, kGBuffer, kFinalShading, kDecalWrite, kDecalRead, kCrackDirt, kEarlyTransparency,
  kTransparency, kRefraction, kReflection, kZColor2, kPassBit22, kLight, kPassBit15, kCallback, kBloom,
  kPostProcessMask, kProjector, kSmog, kSpare, kPassBit30, kVolumeLight, kWisp
};

TEST_F(RX3RenderLists, AddObjectFilesByPassMask) {
  struct Case {
    u32 pass;
    u32 flags;
    bool forward;
    std::vector<int> lists;
  };
  // Each row is one pass mask with its flags, the shading mode and the lists it must reach. The
  // decal row appears twice: deferred mode spreads its three bits over three lists, while forward
  // mode files all three in the crack and dirt list, giving three entries for one object.
  const Case cases[] = {
      {0x20, 0, false, Expect({kOpaque})},
      {0x8, 0, false, Expect({kTransparency})},
      {0x800, 0, false, Expect({kEarlyTransparency})},
      {0x200 | 0x400 | 0x1000, 0, false, Expect({kDecalRead, kDecalWrite, kCrackDirt})},
      {0x200 | 0x400 | 0x1000, 0, true, Expect({kCrackDirt, kCrackDirt, kCrackDirt})},
      {0, RX3_Object::kFlagExtraList, false, Expect({kWisp})},
      {0x1000, 0, false, Expect({kCrackDirt})},
      {0x10, 0, false, Expect({kRefraction})},
      {0x10000, 0, false, Expect({kReflection})},
      {0x20000, 0, false, Expect({kZColor2})},
      {0x400000, 0, false, Expect({kPassBit22})},
      {0x100000, 0, false, Expect({kBloom})},
      {0x80000, 0, false, Expect({kPostProcessMask})},
      {0x8000000, 0, false, Expect({kProjector})},
      {0x2000, 0, false, Expect({kSmog})},
      {0x40000000, 0, false, Expect({kPassBit30})},
      {0x01000000, 0, false, Expect({})},
      {0, 0, false, Expect({})},
  };
  for (const Case& c : cases) {
    // The renderer is shared by all rows, so the mode has to be set for each one, or the forward
    // row would carry over into those after it.
    m_Renderer->SetForwardMode(c.forward);
    m_Renderer->SetClock(0.75);
    RX3_RenderListCollector collector;
    collector.Reset();
    ListTestObject* object = Make(c.pass);
    object->SetFlags(c.flags, 0);
    // Starting from 0 makes a written time visible. Only the 0x01000000 row expects the clock's
    // 0.75, and that row reaches no list; 0.75 is exact in binary, so comparing for equality is
    // sound.
    object->SetLastDrawnTime(0.0f);
    collector.AddObject(object);
    EXPECT_EQ(Placement(collector, object), c.lists) << std::hex << c.pass << " forward " << c.forward;
    EXPECT_EQ(object->GetLastDrawnTime(), c.pass == 0x01000000 ? 0.75f : 0.0f) << std::hex << c.pass;
    // The accumulated mask takes the object's bits even when the object lands in no list, as with
    // 0x01000000.
    EXPECT_EQ(collector.GetAccumulatedPassMask(), c.pass);
  }
}

TEST_F(RX3RenderLists, ChainMembersAreFiledWithFreshMasks) {
  // An uneven bit pattern, set before the collector runs, so that effective masks worked out from
  // other default flags would be unlikely to match.
  m_Renderer->SetDefaultObjectFlags(0x00F0F00Fu);
  RX3_RenderListCollector collector;
  ListTestObject* head = Make(0);  // lands nowhere, still leads to its chain
  RX3_SceneObject second, third;
  second.SetPassMask(0x20);
  third.SetPassMask(0x8);
  third.SetFlags(0x1, 0);  // a mirror bit: bit 0x8 of the merged mask flips
  head->AddChild(&third);
  head->AddChild(&second);
  collector.AddObject(head);
  EXPECT_EQ(Contents(collector.OpaqueList), std::vector<RX3_Object*>{&second});
  EXPECT_EQ(Contents(collector.TransparencyList), std::vector<RX3_Object*>{&third});
  EXPECT_EQ(second.GetEffectiveMask(), second.ComputeEffectiveRenderMask(0x00F0F00Fu));
  EXPECT_EQ(third.GetEffectiveMask(), third.ComputeEffectiveRenderMask(0x00F0F00Fu));
  EXPECT_NE(third.GetEffectiveMask() & 0x8, second.GetEffectiveMask() & 0x8);
  // The head belongs to the fixture and outlives the two local children. Unlinking them here keeps
  // it from holding links to objects destroyed at the end of this test.
  head->RemoveChild(&second);
  head->RemoveChild(&third);
}

TEST_F(RX3RenderLists, LightsAreFiledByTypeAndLuminance) {
  RX3_RenderListCollector collector;
  RX3_Light volume, black, dark, lit;
  volume.SetType(RX3_Light::kTypeProbeVolume);
  // Black and dark reach zero luminance by different factors: the first has no colour under a full
  // alpha byte, the second has the default white colour with zero intensity.
  black.SetColor(0xFF000000u);
  dark.SetIntensity(0.0f);
  for (RX3_Light* light : {&volume, &black, &dark, &lit}) {
    // Both pass bits are set on each light, so the checks also show that a light without luminance
    // is kept out of the 0x8000 list and not just out of the light list.
    light->SetPassMask(0x4000 | 0x8000);
    collector.AddObject(light);
  }
  EXPECT_EQ(Placement(collector, &volume), Expect({kVolumeLight, kPassBit15}));
  EXPECT_EQ(Placement(collector, &black), Expect({}));
  EXPECT_EQ(Placement(collector, &dark), Expect({}));
  EXPECT_EQ(Placement(collector, &lit), Expect({kLight, kPassBit15}));
  // A dim light just above and just below 1/255.
  RX3_Light dim;
  // Each channel is 1, so the weights sum to 1/255, about 0.00392. Intensity -1 keeps that value
  // because its magnitude counts, while 0.99 lowers it to about 0.00388, under the limit.
  dim.SetColor(0xFF010101u);
  dim.SetIntensity(-1.0f);
  EXPECT_GE(dim.GetLuminance(), RX3_RenderListCollector::kMinLuminance);
  dim.SetIntensity(0.99f);
  EXPECT_LT(dim.GetLuminance(), RX3_RenderListCollector::kMinLuminance);
  // An object that is not a light is not read as one.
  ListTestObject* notLight = Make(0x4000 | 0x8000);
  collector.AddObject(notLight);
  EXPECT_EQ(Placement(collector, notLight), Expect({}));
}

TEST_F(RX3RenderLists, LightOrder) {
  RX3_LightOrderList list;
  RX3_Light plain, shadowed, negative;
  plain.SetType(2);
  shadowed.SetType(2);
  shadowed.SetLightFlags(RX3_Light::kLightFlagShadows);  // key 102
  negative.SetType(0);
  negative.SetIntensity(-0.5f);
  // Added in exactly the reverse of the expected order, so a Sort that did nothing would fail. The
  // negative light must come first although its type is the lowest.
  list.Add(&plain);
  list.Add(&shadowed);
  list.Add(&negative);
  list.Sort();
  EXPECT_EQ(Contents(list), (std::vector<RX3_Object*>{&negative, &shadowed, &plain}));
}

TEST_F(RX3RenderLists, FinishOrdersVolumesAndSplitsOpaque) {
  for (bool forward : {false, true}) {
    m_Renderer->SetForwardMode(forward);
    RX3_RenderListCollector collector;
    RX3_Light small, big, middle;
    // The extents multiply to 1, 24 and 8 and are collected in that order, which is neither
    // ascending nor descending. The expected order is 24, 8, 1, largest first.
    small.SetShapeExtents({1, 1, 1});
    big.SetShapeExtents({2, 3, 4});
    middle.SetShapeExtents({2, 2, 2});
    for (RX3_Light* light : {&small, &big, &middle}) {
      light->SetType(RX3_Light::kTypeProbeVolume);
      light->SetPassMask(0x4000);
      collector.AddObject(light);
    }
    // After Finish the object is still in the opaque list and has further entries beside it, so
    // the split adds entries rather than moving them. Forward mode leaves the G-buffer list
    // without it.
    ListTestObject* opaque = Make(0x20 | 0x40 | 0x100);
    collector.AddObject(opaque);
    collector.Finish();
    EXPECT_EQ(Contents(collector.VolumeLightList), (std::vector<RX3_Object*>{&big, &middle, &small}));
    EXPECT_EQ(Placement(collector, opaque),
              forward ? Expect({kOpaque, kFinalShading}) : Expect({kOpaque, kGBuffer, kFinalShading}));
  }
}

TEST_F(RX3RenderLists, FinishRefreshesStampsThenSortsInListOrder) {
  RX3_RenderListCollector collector;
  // One name per list, in index order. Should kListCount grow, the added entries would be null and
  // could not be turned into a std::string, so extend this table along with it.
  const char* names[RX3_RenderListCollector::kListCount] = {
      "opaque", "flare",  "gbuffer", "final",  "dwrite", "dread",  "crack", "early",
      "transp", "refr",   "refl",    "zc2",    "pb22",   "light",  "pb15",  "callback",
      "bloom",  "ppmask", "proj",    "smog",   "spare",  "pb30",   "vlight", "wisp"};
  // Filed straight into the lists, past AddObject, so the pass masks play no part. With one object
  // per list, the log shows the order in which Finish visits the lists.
  for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i) collector.GetList(i).Add(Make(0, names[i]));
  collector.Finish();
  // Nineteen lists are stamped, and all stamps precede the first key. The gbuffer, final, spare,
  // pb30 and vlight lists have no entry at all, and only six lists ask their object for a key.
  const std::vector<std::string> expected = {
      "stamp light 1", "stamp pb15 1",     "stamp early 1", "stamp transp 1", "stamp wisp 1",  "stamp opaque 1",
      "stamp flare 1", "stamp dwrite 1",   "stamp dread 1", "stamp crack 1",  "stamp refr 1",  "stamp refl 1",
      "stamp zc2 1",   "stamp pb22 1",     "stamp callback 1", "stamp bloom 1", "stamp ppmask 1", "stamp proj 1",
      "stamp smog 1",  "key opaque",       "key early",     "key transp",     "key crack",     "key flare",
      "key wisp"};
  EXPECT_EQ(m_Log, expected);
}

TEST_F(RX3RenderLists, CollectorsResetAndFilter) {
  RX3_RenderListCollector collector;
  // Fills three different lists so that Reset has something to empty.
  for (u32 pass : {0x20u, 0x8u, 0x2000u}) collector.AddObject(Make(pass));
  std::vector<u32> capacities;
  // Taken before Reset, so the comparison below proves that the storage is kept for the next frame
  // and only the counts go back to 0.
  for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i) capacities.push_back(collector.GetList(i).Capacity());
  collector.Reset();
  for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i) {
    EXPECT_EQ(collector.GetList(i).Count(), 0u) << i;
    EXPECT_EQ(collector.GetList(i).Capacity(), capacities[i]) << i;
  }
  EXPECT_EQ(collector.GetAccumulatedPassMask(), 0u);
  EXPECT_EQ(collector.OpaqueList.Capacity(), 128u);
  EXPECT_EQ(collector.ZColor2List.Capacity(), 8u);

  RX3_ShadowCasterCollector shadows;
  ListTestObject* a = Make(0x2);
  ListTestObject* b = Make(0x20);
  ListTestObject* c = Make(0x2 | 0x20);
  a->AddChild(c);
  a->AddChild(b);
  shadows.Reset();
  // Only the head is added; c arrives through the chain. Bit 0x2 decides for each member
  // separately, so b, with 0x20 alone, is left out without ending the walk or excluding the
  // others.
  shadows.Add(a);
  EXPECT_EQ(Contents(shadows.List), (std::vector<RX3_Object*>{a, c}));
  a->RemoveChild(b);
  a->RemoveChild(c);

  RX3_ProximityCollector near;
  RX3_SceneObject scene;
  RX3_Light light;
  // Of the three candidates only the plain scene object is accepted; the light and the bare
  // renderer object are dropped.
  near.Add(&scene);
  near.Add(&light);
  near.Add(Make(0x20));
  EXPECT_EQ(Contents(near.List), std::vector<RX3_Object*>{&scene});
}

TEST_F(RX3RenderLists, CallObjectHooks) {
  ListTestVisual visual;
  RX3_SceneObject object;
  *object.GetVisualSlot() = &visual;
  // Stamping must happen while the slot still holds the visual. The slot is cleared right after,
  // so the hook calls below can only come from the visual taken here.
  object.SetFrameStamp(1, 0);  // the drawn visual is taken at stamping
  *object.GetVisualSlot() = nullptr;
  RX3_RenderList list;
  list.Add(&object);
  list.Add(Make(0x20));  // not a scene object: no visual to call
  // Four values give just two calls, B before C, so at least two of them must call nothing.
  for (u32 when : {0u, 1u, 2u, 0xFFFFFFFFu}) RX3_Renderer::CallObjectHooks(list, when);
  EXPECT_EQ(visual.calls, (std::vector<std::string>{"B1", "C1"}));
}

// ---- sorted lists ----

TEST_F(RX3RenderLists, SortRecordsMatchesStableSortAndOrdersSmallRanges) {
  // A fixed seed repeats the same keys on every run. The counts 59 and 60 sit on either side of
  // the size from which equal keys must keep their order.
  std::mt19937 random(7);
  for (u32 count : {2u, 10u, 59u, 60u, 500u}) {
    std::vector<RX3_SortRecord> records(count);
    for (u32 i = 0; i < count; ++i) {
      // few distinct keys in every byte, so equal keys are common
      const u32 key = (random() % 4) << 24 | (random() % 4) << 16 | (random() % 4) << 8 | (random() % 4);
      // The object pointers are labels from 1 to count, not real objects. They identify records
      // with equal keys, and nothing may dereference them.
      records[i] = {{0, 0, 0}, key, reinterpret_cast<RX3_Object*>(static_cast<uintptr_t>(i + 1))};
    }
    std::vector<RX3_SortRecord> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const RX3_SortRecord& a, const RX3_SortRecord& b) { return a.key < b.key; });
    RX3_SortRecords(records.data(), count);
    for (u32 i = 0; i < count; ++i) {
      EXPECT_EQ(records[i].key, expected[i].key) << count << " " << i;
      // Below 60 records only the key order is promised, and equal keys may change places. From 60
      // on, the object must match the stable sort too.
      if (count >= 60) {
        EXPECT_EQ(records[i].object, expected[i].object) << count << " " << i;
      }
    }
  }
}

TEST_F(RX3RenderLists, SortByDepthAndDrawOrder) {
  RX3_SortedRenderList empty(-1.0f);
  // Sorting an empty list must be harmless and leave no plane tree.
  empty.Sort();
  EXPECT_EQ(empty.GetRoot(), RX3_SortPlaneNode::kNone);

  RX3_SortedRenderList backToFront(-1.0f), frontToBack(1.0f);
  ListTestObject* near = MakeAt(5.0f, "near");
  ListTestObject* far = MakeAt(10.0f, "far");
  // Both lists get the same objects in the same order, so the direction alone explains the
  // opposite results.
  for (RX3_SortedRenderList* list : {&backToFront, &frontToBack}) {
    list->Add(near);
    list->Add(far);
    list->Sort();
  }
  EXPECT_EQ(Contents(backToFront), (std::vector<RX3_Object*>{far, near}));
  EXPECT_EQ(Contents(frontToBack), (std::vector<RX3_Object*>{near, far}));

  // Draw-order byte 2 before 3, whatever the depths.
  RX3_SceneObject objects[4];
  // By depth alone the order would be objects 3, 0, 2, 1. The draw-order byte comes first, giving
  // the group of 2 (depths 60 and 2) and then the group of 3 (depths 50 and 1), each back to
  // front: 3, 2, 0, 1.
  const f32 depths[4] = {50.0f, 1.0f, 2.0f, 60.0f};
  const u8 orders[4] = {3, 3, 2, 2};
  RX3_SortedRenderList byOrder(-1.0f);
  for (int i = 0; i < 4; ++i) {
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, {0.0f, 0.0f, depths[i]}, 1.0f);
    objects[i].SetMatrix(m);
    objects[i].SetDrawOrder(orders[i]);
    byOrder.Add(&objects[i]);
  }
  byOrder.Sort();
  EXPECT_EQ(Contents(byOrder), (std::vector<RX3_Object*>{&objects[3], &objects[2], &objects[0], &objects[1]}));
}

TEST_F(RX3RenderLists, PlanesSplitTheOrder) {
  // A pane of glass whose centre lies far behind (z 30) but whose plane is at z 10.
  RX3_SortedRenderList list(-1.0f);
  ListTestObject* pane = MakeAt(30.0f, "pane");
  // The position is in object space: the pane's centre at z 30 plus -20 puts the plane at z 10.
  // Sorting by centres would draw the pane first, before the objects at 20 and 15 that lie behind
  // its plane.
  pane->GivePlane({0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, 1.0f});
  ListTestObject* behind1 = MakeAt(15.0f, "b1");
  ListTestObject* behind2 = MakeAt(20.0f, "b2");
  ListTestObject* front1 = MakeAt(5.0f, "f1");
  ListTestObject* front2 = MakeAt(8.0f, "f2");
  for (RX3_Object* o : std::initializer_list<RX3_Object*>{front1, behind1, pane, front2, behind2}) list.Add(o);
  list.Sort();
  EXPECT_EQ(Contents(list), (std::vector<RX3_Object*>{behind2, behind1, pane, front2, front1}));
  EXPECT_EQ(list.GetNodeCount(), 1u);
  // The emitted value is the pane's index in the finished list: two objects come before it.
  EXPECT_EQ(list.GetNode(0).emitted, 2u);

  // Two panes without other objects: the farther one (on the near pane's far side) first.
  RX3_SortedRenderList panes(-1.0f);
  ListTestObject* nearPane = MakeAt(10.0f, "np");
  nearPane->GivePlane({0, 0, 0}, {0, 0, 1});
  ListTestObject* farPane = MakeAt(20.0f, "fp");
  farPane->GivePlane({0, 0, 0}, {0, 0, 1});
  panes.Add(nearPane);
  panes.Add(farPane);
  panes.Sort();
  EXPECT_EQ(Contents(panes), (std::vector<RX3_Object*>{farPane, nearPane}));
}

TEST_F(RX3RenderLists, PlaneTreeLimitsAndPriority) {
  RX3_SortedRenderList list(-1.0f);
  // One pane more than the tree holds. The last one gets no node but must still come out in the
  // list.
  for (int i = 0; i < 21; ++i) {
    ListTestObject* o = MakeAt(static_cast<f32>(i + 1), "p");
    o->GivePlane({0, 0, 0}, {1, 0, 0});
    list.Add(o);
  }
  list.Sort();
  EXPECT_EQ(list.GetNodeCount(), 20u);
  EXPECT_EQ(list.Count(), 21u);
  // Sorting by address brings duplicates together, so unique reaching the end, with a count of 21,
  // shows that no pane was lost or emitted twice.
  std::vector<RX3_Object*> sorted = Contents(list);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());

  // A higher-priority plane becomes the root; the old root keeps its subtree.
  RX3_SortedRenderList tree(-1.0f);
  ListTestObject* a = MakeAt(10.0f, "a");
  a->GivePlane({0, 0, 0}, {0, 0, 1});
  ListTestObject* b = MakeAt(20.0f, "b");
  b->GivePlane({0, 0, 0}, {0, 0, 1});
  ListTestObject* top = MakeAt(5.0f, "top");
  // Nodes are numbered in the order added: a is 0, b is 1 and top is 2. Priority 5 beats the
  // default 0, so top takes the root although it came last.
  top->GivePlane({0, 0, 0}, {0, 0, 1}, 5);
  tree.Add(a);
  tree.Add(b);
  tree.Add(top);
  tree.Sort();
  EXPECT_EQ(tree.GetRoot(), 2u);
  EXPECT_EQ(tree.GetNode(2).front, 0u);  // a lies on top's far side
  EXPECT_EQ(tree.GetNode(0).front, 1u);  // and keeps b under it
  EXPECT_EQ(Contents(tree), (std::vector<RX3_Object*>{b, a, top}));
}

TEST_F(RX3RenderLists, InsertBisectsKeys) {
  RX3_SortedRenderList list(1.0f);
  for (u32 key : {10u, 20u, 30u}) {
    ListTestObject* o = Make();
    // Fixed keys make the positions depend on the numbers alone; the objects are never placed.
    o->m_FixedKey = std::make_unique<u32>(key);
    list.Add(o);
  }
  list.Sort();
  const std::vector<RX3_Object*> base = Contents(list);
  // Equal keys have no fixed side: 20 lands before the existing 20, but 30 lands after the
  // existing 30. Key 25 falls between 20 and 30, at index 2.
  for (auto [key, position] : {std::pair{5u, 0u}, {30u, 3u}, {20u, 1u}, {25u, 2u}}) {
    // A fresh list for each key keeps an earlier insertion from shifting the expected positions.
    // It is sorted before Insert, which bisects an ordered list.
    RX3_SortedRenderList copy(1.0f);
    for (RX3_Object* o : base) copy.Add(o);
    copy.Sort();
    ListTestObject* added = Make();
    added->m_FixedKey = std::make_unique<u32>(key);
    copy.Insert(added);
    EXPECT_EQ(copy.Get(position), added) << key;
  }
}

TEST_F(RX3RenderLists, LateInsertionMatchesFullSort) {
  // The pane of glass again: an object inserted after the Sort lands where a full Sort
  // of all the objects puts it, on its own side of the plane.
  auto build = [&](RX3_SortedRenderList& list, bool withLate, ListTestObject*& late) {
    ListTestObject* pane = MakeAt(30.0f, "pane");
    pane->GivePlane({0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, 1.0f});
    for (RX3_Object* o : std::initializer_list<RX3_Object*>{MakeAt(5.0f, "f1"), MakeAt(15.0f, "b1"), pane,
                                                            MakeAt(8.0f, "f2"), MakeAt(20.0f, "b2")})
      list.Add(o);
    // At z 12 it lies beyond the plane at 10 but nearer than the centre at 30. Sorted depths run
    // 20, 15, 30, 8, 5, which is not monotone, so comparing depth across the pane could put it on
    // the wrong side.
    late = MakeAt(12.0f, "late");  // far side of the plane, nearer than the pane's centre
    if (withLate) list.Add(late);
  };
  ListTestObject* late = nullptr;
  RX3_SortedRenderList full(-1.0f), inserted(-1.0f);
  build(full, true, late);
  full.Sort();
  build(inserted, false, late);
  inserted.Sort();
  EXPECT_EQ(inserted.GetNode(0).emitted, 2u);
  inserted.Insert(late);
  auto names = [](const RX3_SortedRenderList& list) {
    // Row 3 of the world matrix holds the translation, so element [3][2] is the z given to MakeAt.
    std::vector<f32> z;
    for (u32 i = 0; i < list.Count(); ++i) z.push_back(list.Get(i)->GetWorldMatrix().m[3][2]);
    return z;
  };
  EXPECT_EQ(names(inserted), names(full));
  EXPECT_EQ(names(inserted), (std::vector<f32>{20.0f, 15.0f, 12.0f, 30.0f, 8.0f, 5.0f}));
  // The plane node's position moved with the insertion before it.
  EXPECT_EQ(inserted.GetNode(0).emitted, 3u);
  // A stale index of 2 would now name the inserted object instead of the pane, and later
  // insertions would then split the list at the wrong place.
  EXPECT_EQ(inserted.Get(inserted.GetNode(0).emitted), inserted.GetNode(0).object);
}

}  // namespace
