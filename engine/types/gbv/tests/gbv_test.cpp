/*
 * Tests the GBV modifier and its script library against a test renderer, a fake file store and a
 * visibility manager owned by the fixture. Time is injected through a global that the tests move
 * by hand, so visibility results are exact. Natives are called both directly and through the
 * script stack, where a test pushes the arguments, runs the adapter and pops the result. Loader
 * tests compile a text description with the pack tool, store the bytes under one key and load them
 * back. The fixture changes global state, and TearDown puts it back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldview.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kGbvFileKey = 0x00300091;
// Repeats the library's constant, which is hidden in an unnamed namespace; the two must change
// together.
constexpr u32 kGbvNoDistance = 0x7F7FFFF8u;

// A global, because GbvTimeSource is a plain function pointer and cannot carry state.
f32 g_GbvTestTime = 0.0f;
f32 GbvTestTime() { return g_GbvTestTime; }

class GbvFixture : public scripttest::ScriptAdapterTest<WorldObjectsFixture> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    ScriptAdapterTest::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    // The previous manager is kept so that TearDown can make it current again.
    m_PreviousVisibility = RX3_VisibilityManager::SetCurrent(&visibility);
    // The factory is set before the script libraries are registered, since registration is a
    // virtual call on a modifier and needs a GBV prototype.
    EngineTypeTable::SetPrototypeFactory(GbvModifier::kType, &GbvModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
    // Game time and injected renderer time start equal, so a new modifier begins with an invisible
    // time of 0.
    FrameTimer::SetGameTime(10.0f);
    g_GbvTestTime = 10.0f;
    SetGbvTimeSource(&GbvTestTime);
  }
  void TearDown() override {
    // The source is global, so it must not stay set for tests outside this fixture.
    SetGbvTimeSource(nullptr);
    // Runs while the fixture's visibility manager is still current, because Destroy takes the
    // object out of it. Flag 0 leaves the memory to m_Modifiers, which owns it.
    for (auto& m : m_Modifiers)
      if (m && m->IsType(GbvModifier::kType)) static_cast<GbvModifier*>(m.get())->Destroy(0);
    ScriptAdapterTest::TearDown();
    RX3_VisibilityManager::SetCurrent(m_PreviousVisibility);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
    FrameTimer::SetGameTime(0.0f);
    rx3test::StopRenderer();
  }
  // A new modifier for owner (kept by the test).
  GbvModifier* Make(GameObject* owner) {
    auto* gbv = static_cast<GbvModifier*>(EngineTypeTable::GetPrototype(GbvModifier::kType)->Create(owner, nullptr));
    EXPECT_NE(gbv, nullptr);
    // From here the list owns the modifier, so a test must not delete it.
    if (gbv) m_Modifiers.emplace_back(gbv);
    return gbv;
  }
  // Compiles a pack-tool description into the file of kGbvFileKey; the loaded modifier or
  // null.
  GbvModifier* LoadDescription(const std::string& description, GameObject* owner = nullptr,
                               size_t cutBytes = 0) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x00300091_g.wtx", kGbvFileKey, out, &error)) << error;
    if (out.empty()) return nullptr;
    EXPECT_EQ(out[0].name, "0x00300091_g.gbv");
    std::vector<u8> bytes = out[0].data;
    // A cut file keeps its header's declared payload size: the payload ends early.
    bytes.resize(bytes.size() - cutBytes);
    // Replaces the file of an earlier call, so the key holds the description compiled last.
    files.files[kGbvFileKey] = bytes;
    // The owner travels as a 32-bit reference, which LoadGbvObject turns back into a pointer.
    loa::RequestSlot slot = {kGbvFileKey, Keel::ToRef32(owner), nullptr, &LoadGbvObject};
    auto* gbv = static_cast<GbvModifier*>(LoadGbvObject(&slot));
    if (gbv) m_Modifiers.emplace_back(gbv);
    return gbv;
  }

  static void Push32(u32 v) { ScriptStack::Push(&v, 4); }
  static void PushF(f32 v) { ScriptStack::Push(&v, 4); }
  // A vector takes 12 bytes on the script stack, three floats of 4.
  static void PushVec(const mth::Vector3& v) { ScriptStack::Push(&v, 12); }
  // Evaluates function number through its stack adapter with me as the current modifier;
  // answers what the adapter returned relative to the node (8: the next node, 0: none).
  Keel::uptr Call(u32 number, Modifier* me) { return CallAdapter(number, GbvModifier::kType, me); }
  // Integer results take 4 bytes on the stack although the natives return s64.
  u32 Pop32() { return ScriptStack::Read<u32>(ScriptStack::Pop(4)); }
  f32 PopF() { return ScriptStack::Read<f32>(ScriptStack::Pop(4)); }
  mth::Vector3 PopVec() { return ScriptStack::Read<mth::Vector3>(ScriptStack::Pop(12)); }

  int m_Window = 0;
  FakeBigFiles files;
  RX3_VisibilityManager visibility;
  RX3_VisibilityManager* m_PreviousVisibility = nullptr;
};

}  // namespace

TEST_F(GbvFixture, RegistersTwelvePairsUnderItsTypeAndAnswersZeroWithoutModifier) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = GbvLibraryFunctions(&count);
  ASSERT_EQ(count, 12u);
  for (u32 i = 0; i < count; ++i) {
    // The low 16 bits of an id hold the type and the high bits the function number: (40 << 16) |
    // 53 is function 40 of type 53.
    EXPECT_EQ(functions[i].id & 0xFFFFu, GbvModifier::kType);
    const ScriptFunctionRecord* record = ScriptRegistry::Find(functions[i].id);
    ASSERT_NE(record, nullptr) << functions[i].name;
    EXPECT_EQ(record->kind, kScriptKindFunction);
    EXPECT_NE(record->native, nullptr);
    EXPECT_NE(record->evaluate, nullptr);
  }
  EXPECT_STREQ(ScriptRegistry::Find((1u << 16) | 53)->name, "GBV_TimeThresholdSet");
  EXPECT_STREQ(ScriptRegistry::Find((40u << 16) | 53)->name, "GBV_IsPointInside");
  EXPECT_STREQ(ScriptRegistry::Find((51u << 16) | 53)->name, "GBV_MaxSet");

  // No graphic bounding volume addressed: getters answer 0 or (0, 0, 0), setters nothing.
  EXPECT_EQ(Call(2, nullptr), 8u);  // GBV_TimeThresholdGet
  EXPECT_EQ(PopF(), 0.0f);
  EXPECT_EQ(Call(31, nullptr), 8u);  // GBV_MinGet
  // The native leaves its out vector alone without a modifier, so these zeros must come from the
  // adapter.
  const mth::Vector3 corner = PopVec();
  EXPECT_EQ(corner.x, 0.0f);
  EXPECT_EQ(corner.z, 0.0f);
  // The viewport argument. Without a modifier the answer is 0 and not the no-distance pattern.
  Push32(0);
  EXPECT_EQ(Call(21, nullptr), 8u);  // GBV_DistanceInViewportGet
  EXPECT_EQ(PopF(), 0.0f);
  PushVec({1, 2, 3});
  EXPECT_EQ(Call(50, nullptr), 8u);  // GBV_MinSet pops its vector
  // An empty stack shows that the vector was taken off although there was nothing to set, and that
  // the calls before it were balanced too.
  EXPECT_EQ(ScriptStack::Count(), 0u);
  EXPECT_EQ(GBV_IsVisible(nullptr), 0);
}

TEST_F(GbvFixture, ThresholdAndVisibilityFollowTheRendererTime) {
  GbvModifier* gbv = Make(MakeObject());
  ASSERT_NE(gbv, nullptr);
  // A new volume was last "seen" at its creation: visible for the threshold after it.
  EXPECT_FLOAT_EQ(GBV_TimeThresholdGet(gbv), 0.1f);
  EXPECT_EQ(gbv->Object().GetLastDrawnTime(), 10.0f);
  // 0.05 after the stamp is within the threshold of 0.1; the 0.5 further down is not.
  g_GbvTestTime = 10.05f;
  EXPECT_EQ(GBV_IsVisible(gbv), 1);
  g_GbvTestTime = 10.5f;
  EXPECT_EQ(GBV_IsVisible(gbv), 0);
  EXPECT_FLOAT_EQ(GBV_TimeInvisibleGet(gbv), 0.5f);

  // Through the adapter: a negative threshold stores 0.
  PushF(-2.0f);
  EXPECT_EQ(Call(1, gbv), 8u);
  EXPECT_EQ(Call(2, gbv), 8u);
  EXPECT_EQ(PopF(), 0.0f);

  // The render-list collector stamps the object with the renderer's clock; with a
  // zero threshold it is visible only in the frame it was seen in.
  RX3_Renderer* renderer = RX3_Renderer::Get();
  ASSERT_NE(renderer, nullptr);
  // The collector stamps from this clock and not from the injected time, so both are set to 11
  // before visibility is read.
  renderer->SetClock(11.0);
  RX3_RenderListCollector collector;
  collector.Reset();
  collector.AddObject(&gbv->Object());
  EXPECT_EQ(gbv->Object().GetLastDrawnTime(), 11.0f);
  EXPECT_EQ(collector.GetAccumulatedPassMask(), RX3_Object::kPassStoresDrawnTime) << "drawn by no pass";
  g_GbvTestTime = 11.0f;
  EXPECT_EQ(Call(11, gbv), 8u);  // GBV_IsVisible
  EXPECT_EQ(Pop32(), 1u);
  EXPECT_EQ(Call(10, gbv), 8u);  // GBV_TimeInvisibleGet
  EXPECT_EQ(PopF(), 0.0f);
  // The threshold is 0 since the negative value was pushed, so 0.02 is already too long.
  g_GbvTestTime = 11.02f;
  EXPECT_EQ(GBV_IsVisible(gbv), 0);
  // Without an injected source the renderer's clock is the renderer time, not the frame's
  // length.
  SetGbvTimeSource(nullptr);
  renderer->SetFrameTime(0.016f);
  EXPECT_EQ(GBV_IsVisible(gbv), 1);
  // The stamp is still 11, so the clock gives 12 - 11 = 1. Taking the frame length of 0.016 as the
  // time would give a negative result instead.
  renderer->SetClock(12.0);
  EXPECT_FLOAT_EQ(GBV_TimeInvisibleGet(gbv), 1.0f);
}

TEST_F(GbvFixture, TakesPartInVisibilityWhileDrawnAndInSectors) {
  GameObject* owner = MakeObject({1, 2, 3});
  // The owner gets a visible flag and one sector, so that its modifier has a place to be filed in.
  owner->statusFlags |= GameObject::kStVisibleKind0;
  owner->sectors[0] = 0;
  owner->sectorCount = 1;
  GbvModifier* gbv = Make(owner);
  ASSERT_NE(gbv, nullptr);
  ASSERT_TRUE(owner->InsertModifier(gbv));
  EXPECT_EQ(gbv->GetRenderObject(), &gbv->Object());
  EXPECT_EQ(gbv->GetCullingData(), gbv->Volume());
  gbv->flags |= Modifier::kActiveRender;
  gbv->SyncRender(Modifier::kSyncRegister | Modifier::kSyncTransform | Modifier::kSyncRefresh);
  EXPECT_GT(gbv->Object().GetVolumeCount(), 0u);
  // Row 3 of the matrix holds the translation, here the owner's x of 1.
  EXPECT_EQ(gbv->Object().GetWorldMatrix().GetRow(3).x, 1.0f);
  EXPECT_EQ(gbv->Object().GetPassMask(), RX3_Object::kPassStoresDrawnTime);
  // A material refresh may recompute the pass mask; the override has to keep it at the drawn-time
  // bit.
  gbv->Object().RefreshMaterials();
  EXPECT_EQ(gbv->Object().GetPassMask(), RX3_Object::kPassStoresDrawnTime);
  gbv->flags &= ~Modifier::kActiveRender;
  // The same register request takes the object out again once the active flag is cleared.
  gbv->SyncRender(Modifier::kSyncRegister);
  EXPECT_EQ(gbv->Object().GetVolumeCount(), 0u);
}

TEST_F(GbvFixture, BoxReadsWritesAndPointTestsUseTheOwnersMatrix) {
  GameObject* owner = MakeObject({10, 0, 0});
  GbvModifier* gbv = Make(owner);
  ASSERT_NE(gbv, nullptr);
  ASSERT_NE(gbv->Volume(), nullptr);
  EXPECT_EQ(gbv->Volume()->GetKind(), BoundingVolume::kOOBox);
  EXPECT_EQ(gbv->Volume()->RefCount(), 1) << "the object's reference only";
  mth::Vector3 v{};
  GBV_MinGet(gbv, &v);
  EXPECT_EQ(v.x, -1.0f);
  GBV_MaxGet(gbv, &v);
  EXPECT_EQ(v.z, 1.0f);

  PushVec({-2, -3, -4});
  EXPECT_EQ(Call(50, gbv), 8u);  // GBV_MinSet
  PushVec({4, 3, 2});
  EXPECT_EQ(Call(51, gbv), 8u);  // GBV_MaxSet
  EXPECT_EQ(Call(32, gbv), 8u);  // GBV_CenterGet
  // The middle of (-2, -3, -4) and (4, 3, 2): x is (-2 + 4) / 2 = 1 and z is (-4 + 2) / 2 = -1.
  const mth::Vector3 centre = PopVec();
  EXPECT_FLOAT_EQ(centre.x, 1.0f);
  EXPECT_FLOAT_EQ(centre.z, -1.0f);
  mth::Bounds local{};
  ASSERT_TRUE(gbv->GetLocalBoundingVolume(local));
  EXPECT_FLOAT_EQ(local.min.y, -3.0f);
  EXPECT_FLOAT_EQ(local.max.x, 4.0f);

  // The point test places the box at the owner: (10, 0, 0) + local.
  const mth::Vector3 inside{13.5f, 0, 0}, outside{3.5f, 0, 0};
  // In the owner's frame the points are at x = 3.5 and x = -6.5, against a box from -2 to 4.
  // Without the owner's matrix both answers would be reversed.
  EXPECT_EQ(GBV_IsPointInside(gbv, &inside), 1);
  EXPECT_EQ(GBV_IsPointInside(gbv, &outside), 0);
  PushVec(inside);
  EXPECT_EQ(Call(40, gbv), 8u);
  EXPECT_EQ(Pop32(), 1u);

  mth::Bounds world{};
  EXPECT_FALSE(gbv->GetGlobalBoundingBox(world, 1)) << "a matrix given";
  ASSERT_TRUE(gbv->GetGlobalBoundingBox(world, 0));
  // The owner's x of 10 plus the local range of -2 to 4 gives 8 to 14.
  EXPECT_FLOAT_EQ(world.min.x, 8.0f);
  EXPECT_FLOAT_EQ(world.max.x, 14.0f);

  // A duplicate has a volume of its own with the same box.
  GbvModifier* copy = static_cast<GbvModifier*>(gbv->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(copy, nullptr);
  m_Modifiers.emplace_back(copy);
  ASSERT_NE(copy->Volume(), nullptr);
  EXPECT_NE(copy->Volume(), gbv->Volume());
  EXPECT_EQ(copy->Volume()->RefCount(), 1);
  EXPECT_EQ(gbv->Volume()->RefCount(), 1);
  EXPECT_FLOAT_EQ(copy->Box().min.z, -4.0f);
  // Writes 13.5 into the copy's max.x; a shared volume would show it in the first modifier, which
  // must still read 4.
  GBV_MaxSet(copy, &inside);
  EXPECT_FLOAT_EQ(gbv->Box().max.x, 4.0f) << "the original's box is its own";
}

TEST_F(GbvFixture, RatioAndDistanceInViewport) {
  GameObject* owner = MakeObject({0, 0, 0});
  GbvModifier* gbv = Make(owner);
  ASSERT_NE(gbv, nullptr);
  WorldManager& manager = WorldManager::Get();
  mth::Matrix44 eye;
  eye.SetIdentity();
  // The camera stands 20 units from the box's centre, the distance used in both expected results.
  eye.SetRow(3, {0, 0, 20}, 1.0f);
  manager.GetView(1)->camera.SetMatrix(eye);
  manager.GetView(1)->fieldOfView = 1.0f;
  // The default box has sides of 2, so its diagonal is sqrt(4 + 4 + 4), about 3.46.
  const f32 diagonal = std::sqrt(12.0f);  // the default box's
  Push32(11);  // view 1 by its second index
  EXPECT_EQ(Call(20, gbv), 8u);
  // The diagonal over the distance, scaled by the tangent of half the field of view and by 255:
  // about 80.85, which rounds to 81.
  const u32 expected = static_cast<u32>(std::lround(255.0f * diagonal / 20.0f / std::tan(0.5f)));
  EXPECT_EQ(Pop32(), expected);
  Push32(1);
  EXPECT_EQ(Call(21, gbv), 8u);
  // The expected distance is the centre's less the whole diagonal: 20 - 3.46, about 16.54.
  EXPECT_FLOAT_EQ(PopF(), (20.0f - diagonal) * 1.0f);
  // A negative index: ratio 0 and the no-distance pattern.
  EXPECT_EQ(GBV_RatioInViewportGet(gbv, -1), 0);
  // Compared as bits, since the pattern itself is what the library promises.
  EXPECT_EQ(std::bit_cast<u32>(GBV_DistanceInViewportGet(gbv, -1)), kGbvNoDistance);
}

TEST_F(GbvFixture, LoadsVolumesFromPackToolFilesInBothByteOrders) {
  // Each description is loaded twice, the second time with the bigendian line, and must give the
  // same values.
  for (const char* order : {"", "bigendian\n"}) {
    const std::string head = std::string("gbv\n") + order + "flags 0x3\nid 2\n";
    GbvModifier* sphere = LoadDescription(head + "threshold 0.25\nsphere 1 2 3 4\n");
    ASSERT_NE(sphere, nullptr) << order;
    EXPECT_EQ(sphere->dataVersion, 1u);
    EXPECT_FLOAT_EQ(sphere->m_TimeThreshold, 0.25f);
    ASSERT_EQ(sphere->Volume()->GetKind(), BoundingVolume::kSphere);
    // The first three numbers of the sphere line are the centre and the fourth is the radius.
    EXPECT_EQ(static_cast<Sphere*>(sphere->Volume())->Radius(), 4.0f);
    EXPECT_EQ(static_cast<Sphere*>(sphere->Volume())->Center().y, 2.0f);
    EXPECT_EQ(sphere->Volume()->RefCount(), 1);

    GbvModifier* box = LoadDescription(head + "box 1 1 1 2 3 4\n");
    ASSERT_NE(box, nullptr) << order;
    EXPECT_FLOAT_EQ(box->m_TimeThreshold, 0.1f);
    ASSERT_EQ(box->Volume()->GetKind(), BoundingVolume::kOOBox);
    // The box line gives centre (1, 1, 1) and half extents (2, 3, 4), so min.x is 1 - 2 = -1 and
    // max.z is 1 + 4 = 5.
    EXPECT_FLOAT_EQ(box->Box().min.x, -1.0f);
    EXPECT_FLOAT_EQ(box->Box().max.z, 5.0f);

    // Kind 7 keeps the default box; a negative threshold is stored as 0.
    GbvModifier* other = LoadDescription(head + "threshold -1\nvolumekind 7\n");
    ASSERT_NE(other, nullptr) << order;
    EXPECT_EQ(other->m_TimeThreshold, 0.0f);
    ASSERT_EQ(other->Volume()->GetKind(), BoundingVolume::kOOBox);
    EXPECT_EQ(other->Box().min.y, -1.0f);
    EXPECT_EQ(other->Box().max.y, 1.0f);
  }
  // A file that ends inside the volume's stored form, or before the kind, is refused.
  EXPECT_EQ(LoadDescription("gbv\nbox 1 1 1 2 3 4\n", nullptr, 4), nullptr);
  // Four bytes short leaves 24 of the sphere's 28, so the loader never starts to read the volume.
  EXPECT_EQ(LoadDescription("gbv\nsphere 0 0 0 1\n", nullptr, 4), nullptr);
  // Two bytes short, the kind word cannot be read whole, which must not pass for an unknown kind.
  EXPECT_EQ(LoadDescription("gbv\nvolumekind 9\n", nullptr, 2), nullptr);
  // Through the modifier's request: the slot gets the instance.
  ASSERT_NE(LoadDescription("gbv\n"), nullptr);
  GameObject* owner = MakeObject();
  // Starts as its own address, so a null afterwards proves that the failed request wrote the slot.
  void* slot = &slot;
  EXPECT_FALSE(EngineTypeTable::GetPrototype(GbvModifier::kType)->RequestLoad(owner, 0x00300092, &slot, nullptr));
  EXPECT_EQ(slot, nullptr);
  // Reads the plain description that the last LoadDescription call left under this key.
  ASSERT_TRUE(EngineTypeTable::GetPrototype(GbvModifier::kType)->RequestLoad(owner, kGbvFileKey, &slot, nullptr));
  auto* loaded = static_cast<GbvModifier*>(slot);
  m_Modifiers.emplace_back(loaded);
  EXPECT_EQ(loaded->OwnerObject(), owner);

  std::vector<pack::PackFile> out;
  std::string error;
  // A sphere needs four numbers; the error has to name the source and its second line.
  EXPECT_FALSE(pack::CompileWorldSource("gbv\nsphere 1 2 3\n", "x.wtx", 1, out, &error));
  EXPECT_NE(error.find("x.wtx:2"), std::string::npos) << error;
  // Kind 1 is the oriented box, whose fields this line does not supply, so the tool refuses it,
  // unlike kinds 7 and 9 above.
  EXPECT_FALSE(pack::CompileWorldSource("gbv\nvolumekind 1\n", "x.wtx", 1, out, &error));
}
