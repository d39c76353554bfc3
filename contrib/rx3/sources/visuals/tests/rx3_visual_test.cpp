/*
 * Checks how visual kinds are registered, looked up, made, copied and released. Registrars enter a
 * static list when constructed; a manager holds them, finds one by name and has it make a visual.
 * Visuals share a multi-material through use counts kept by the loader, and a visual whose kind
 * asks the loader is freed at its last use. Test doubles count calls, refuse memory and record
 * alignments, and their scopes decide which calls they see.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_geometrybinding.h"

namespace {

// A registrar that counts the manager's calls.
class VisualTestRegistrar : public RX3_VisualTemplate {
 public:
  void OnRegistered() override { ++registered; }
  void OnUnregistered() override { ++unregistered; }
  int registered = 0;
  int unregistered = 0;
};

// Use counts kept by object: AddRef adds one, Release drops one and answers the last.
class VisualCountingLoader : public NullPreloader {
 public:
  // Installs itself for its own lifetime and puts the previous loader back at the end. The tests
  // declare it before they make visuals, so that uses are counted from the start.
  VisualCountingLoader() : m_Previous(loa::GetInterface()) { loa::SetInterface(this); }
  ~VisualCountingLoader() override { loa::SetInterface(m_Previous); }
  void AddRef(void* object) override { ++uses[object]; }
  // An object without an entry counts as being at its last use. With a count of 2, the first call
  // leaves 1 and answers false, the second leaves 0 and answers true. The entry stays in the map
  // at 0, which lets a test read the count after the object is gone.
  bool Release(void* object) override {
    releases.push_back(object);
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    return --it->second <= 0;
  }
  std::map<void*, int> uses;
  std::vector<void*> releases;

 private:
  loa::Interface* m_Previous;
};

// Records the alignment of every explicitly aligned allocation.
class VisualAlignmentRecorder : public memtest::RefusingAllocator {
 public:
  // Notes the request before passing it on, so one that is then refused is recorded as well.
  void* AllocateAligned(u32 size, u32 alignment, const char* file, s32 line, u32 extra) override {
    alignments.push_back(alignment);
    return RefusingAllocator::AllocateAligned(size, alignment, file, line, extra);
  }
  std::vector<u32> alignments;
};

TEST(RX3VisualManager, FindTemplateTakesTheKindNameWithOrWithoutPrefix) {
  RX3_VisualManager manager;
  RX3_VisualTemplate* lod = RX3_GetVisualKindTemplate(RX3_VisualKindId::kLod);
  // A name is tried as given and with the prefix added, ignoring case, so "lod" and "RX3_lod"
  // reach the same registrar. No prefix is taken away, which is why the doubled one finds nothing.
  for (const char* name : {"lod", "LOD", "RX3_lod", "rx3_lod", "Rx3_LoD"}) EXPECT_EQ(manager.FindTemplate(name), lod) << name;
  EXPECT_EQ(manager.FindTemplate("RX3_RX3_lod"), nullptr);
  EXPECT_EQ(manager.FindTemplate(""), nullptr);
  EXPECT_EQ(manager.FindTemplate(nullptr), nullptr);
  EXPECT_EQ(manager.FindTemplate("Unknown"), nullptr);
  // A name longer than the prefixed buffer is only compared as given.
  const std::string longName(300, 'x');
  EXPECT_EQ(manager.FindTemplate(longName.c_str()), nullptr);
  EXPECT_EQ(manager.CreateFromTemplate("Unknown"), nullptr);
}

TEST(RX3VisualManager, TheRendererMakesTheManagerWithEveryKindInTableOrder) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  RX3_VisualManager* manager = renderer->GetVisualManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(RX3_VisualManager::s_ClassRecord.singleton, manager);
  const char* expected[] = {"RX3_ShaftVisual", "RX3_geometric",  "RX3_EFFects",   "RX3_Ocean",
                            "RX3_lod",         "RX3_MeshList",   "RX3_PARticule", "RX3_TRG",
                            "RX3_SpritePack",  "RX3_SHProbe",    "RX3_LensFlare", "RX3_ShapeSpriteGen"};
  ASSERT_EQ(manager->GetTemplateCount(), 12u);
  for (u32 i = 0; i < 12; ++i) {
    RX3_VisualTemplate* registrar = manager->GetTemplate(i);
    ASSERT_NE(registrar, nullptr);
    EXPECT_STREQ(registrar->GetClassName(), expected[i]);
    EXPECT_EQ(registrar->GetIndex(), i);
    // The place in the manager's list, the registrar's own index and the kind enum value must
    // agree, so reordering one of them alone fails here.
    EXPECT_EQ(registrar, RX3_GetVisualKindTemplate(static_cast<RX3_VisualKindId>(i)));
  }
  EXPECT_STREQ(manager->GetTemplate(9)->GetDisplayName(), "SHProbe");
  EXPECT_EQ(manager->GetTemplate(12), nullptr);
  RX3_DestroyRenderer();
  EXPECT_EQ(RX3_VisualManager::s_ClassRecord.singleton, nullptr);
}

TEST(RX3VisualManager, ARegistrarTheListCannotHoldStillGetsItsIndex) {
  // Outlives the manager in the inner scope, whose destructor still calls the registrars it holds.
  std::vector<std::unique_ptr<VisualTestRegistrar>> extra;
  {
    RX3_VisualManager manager;
    // Fills the list to its first capacity, so that the next registration has to allocate.
    for (u32 i = manager.GetTemplateCount(); i < RX3_VisualManager::kInitialCapacity; ++i) {
      extra.push_back(std::make_unique<VisualTestRegistrar>());
      manager.RegisterTemplate(extra.back().get());
    }
    ASSERT_EQ(manager.GetTemplateCount(), 20u);
    EXPECT_EQ(extra.back()->GetIndex(), 19);
    VisualTestRegistrar refused;
    {
      memtest::RefusingAllocator refusing;
      refusing.RefuseAfter(0);
      manager.RegisterTemplate(&refused);
      refusing.Stop();
    }
    EXPECT_EQ(manager.GetTemplateCount(), 20u);
    // The refused registrar gets 19, the same index as the last one held, and is still told of its
    // registration; an index alone does not prove a place in the list.
    EXPECT_EQ(refused.GetIndex(), 19);
    EXPECT_EQ(refused.registered, 1);
    EXPECT_EQ(extra.front()->registered, 1);
  }
  // The manager's end tells every registrar it held.
  EXPECT_EQ(extra.front()->unregistered, 1);
}

TEST(RX3VisualManager, TheStaticListRefusesRegistrarsPastItsRoom) {
  std::vector<std::unique_ptr<VisualTestRegistrar>> extra;
  const u32 before = RX3_VisualTemplate::GetCount();
  // Constructing a registrar is enough to take a slot in the static list. At least one must be
  // free at the start, or extra.back() below has nothing to answer.
  while (RX3_VisualTemplate::GetCount() < RX3_VisualTemplate::kCapacity)
    extra.push_back(std::make_unique<VisualTestRegistrar>());
  const u32 refusedBefore = RX3_VisualTemplate::GetRefusedCount();
  VisualTestRegistrar past;
  EXPECT_EQ(RX3_VisualTemplate::GetCount(), RX3_VisualTemplate::kCapacity);
  EXPECT_EQ(RX3_VisualTemplate::GetRefusedCount(), refusedBefore + 1);
  EXPECT_EQ(RX3_VisualTemplate::GetAt(RX3_VisualTemplate::kCapacity - 1), extra.back().get());
  extra.clear();
  // The count is back although past is still alive, which shows that it took no slot.
  EXPECT_EQ(RX3_VisualTemplate::GetCount(), before);
}

TEST(RX3Visual, KindsAreMadeWithTheirKindByteAndAlignment) {
  RX3_VisualManager manager;
  struct Row {
    const char* name;
    u8 kind;
    u32 alignment;  // 0: the plain allocation
  };
  // Four kinds share kind byte 0, so that byte alone does not identify a visual's registrar.
  const Row rows[] = {{"ShaftVisual", 5, 0}, {"geometric", 1, 16}, {"EFFects", 0, 16},  {"Ocean", 0, 0},
                      {"lod", 2, 0},         {"MeshList", 4, 0},   {"PARticule", 0, 16}, {"TRG", 0, 16},
                      {"SpritePack", 18, 8}, {"SHProbe", 16, 0},   {"LensFlare", 17, 0}, {"ShapeSpriteGen", 15, 4}};
  for (const Row& row : rows) {
    RX3_Visual* visual = nullptr;
    std::vector<u32> alignments;
    {
      VisualAlignmentRecorder recorder;
      visual = manager.CreateFromTemplate(row.name);
      alignments = recorder.alignments;
    }
    ASSERT_NE(visual, nullptr) << row.name;
    EXPECT_EQ(visual->GetKind(), row.kind) << row.name;
    // A nonzero alignment expects exactly one aligned request and 0 expects none; a second request
    // would fail the comparison.
    EXPECT_EQ(alignments, row.alignment ? std::vector<u32>{row.alignment} : std::vector<u32>{}) << row.name;
    EXPECT_EQ(visual->GetTemplate(), manager.FindTemplate(row.name));
    visual->Release();
  }

  RX3_Visual* ocean = manager.CreateFromTemplate("Ocean");
  ASSERT_NE(ocean, nullptr);
  EXPECT_EQ(ocean->GetDirty(), 1);
  // The counter starts at 1, the base for the 2, 3 and 4 expected in the multi-material test.
  EXPECT_EQ(ocean->GetChangeCounter(), 1u);
  EXPECT_EQ(ocean->GetBoundingVolume(), nullptr);
  EXPECT_EQ(ocean->GetMultiMaterial(), nullptr);
  EXPECT_EQ(ocean->GetBinding(), nullptr);
  ocean->Release();

  // Nothing to make without memory.
  memtest::RefusingAllocator refusing;
  refusing.RefuseAfter(0);
  // One kind takes the aligned path and the other the plain path, so both kinds of failed
  // allocation are covered.
  EXPECT_EQ(manager.CreateFromTemplate("geometric"), nullptr);
  EXPECT_EQ(manager.CreateFromTemplate("Ocean"), nullptr);
  refusing.Stop();
}

TEST(RX3Visual, SetMultiMaterialCountsChangesAndDropsBindingLinks) {
  VisualCountingLoader loader;
  RX3_VisualManager manager;
  // A kind that keeps the base's steps (the geometric visual also rebuilds, a second change).
  RX3_Visual* visual = manager.CreateFromTemplate("Ocean");
  ASSERT_NE(visual, nullptr);
  auto* first = new RX3_MultiMaterial();
  visual->SetMultiMaterial(first);
  EXPECT_EQ(visual->GetChangeCounter(), 2u);
  EXPECT_EQ(loader.uses[first], 1);
  // The one held changes nothing.
  visual->SetMultiMaterial(first);
  EXPECT_EQ(visual->GetChangeCounter(), 2u);
  EXPECT_EQ(loader.uses[first], 1);

  // A new one makes the binding's draw packets link again.
  const GRD_DrawPacket::Request plain = {2, 2, 2, 1, 1, 0, nullptr, 64};
  GRD_DrawPacket* packet = GRD_DrawPacket::Create(plain);
  ASSERT_NE(packet, nullptr);
  GRD_GeometryBinding* binding = GRD_GeometryBinding::Create(1, 1, 1);
  ASSERT_NE(binding, nullptr);
  // The packet gives the binding something to drop; the test keeps its own reference and gives it
  // up at the end.
  ASSERT_TRUE(binding->AddPacket(1, packet));
  visual->SetBinding(binding);
  loader.uses[first] = 2;  // someone else holds it too
  auto* second = new RX3_MultiMaterial();
  visual->SetMultiMaterial(second);
  EXPECT_EQ(binding->packetCount, 0);
  // The count falls from 2 to 1, so the first multi-material survives and the test has to release
  // it itself at the end.
  EXPECT_EQ(loader.uses[first], 1);
  EXPECT_EQ(visual->GetChangeCounter(), 3u);

  // Null releases the held one.
  visual->SetMultiMaterial(nullptr);
  EXPECT_EQ(visual->GetMultiMaterial(), nullptr);
  EXPECT_EQ(visual->GetChangeCounter(), 4u);
  EXPECT_EQ(loader.releases.back(), second);  // its last use: freed
  visual->Release();
  packet->Release();
  RX3_MultiMaterial::Release(first);
}

TEST(RX3Visual, CopyFromKeepsTheKindAndClonesTheBounds) {
  VisualCountingLoader loader;
  RX3_VisualManager manager;
  RX3_Visual* source = manager.CreateFromTemplate("Ocean");
  RX3_Visual* copy = manager.CreateFromTemplate("geometric");
  ASSERT_TRUE(source && copy);
  Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{1.0f, 2.0f, 3.0f}, 4.0f);
  source->SetBoundingVolume(sphere);
  // The source holds the volume by now, so the test can drop the reference it got on creation.
  sphere->Release();
  source->SetKindWord(77);
  source->SetVisualFlags(0x3);
  source->SetDirtyByte(0);
  auto* multiMaterial = new RX3_MultiMaterial();
  source->SetMultiMaterial(multiMaterial);

  copy->CopyFrom(*source);
  // The kind byte stays that of the target, which is still a geometric object; the values checked
  // below come from the source.
  EXPECT_EQ(copy->GetKind(), RX3_Visual::kKindGeometric);
  EXPECT_EQ(copy->GetKindWord(), 77u);
  EXPECT_EQ(copy->GetVisualFlags(), 0x3);
  EXPECT_EQ(copy->GetDirty(), 0);
  EXPECT_EQ(copy->GetMultiMaterial(), multiMaterial);
  EXPECT_EQ(loader.uses[multiMaterial], 2);
  ASSERT_NE(copy->GetBoundingVolume(), nullptr);
  EXPECT_NE(copy->GetBoundingVolume(), source->GetBoundingVolume());
  mth::Vector3 centre;
  f32 radius = 0.0f;
  copy->GetBoundingVolume()->GetLocalSphere(centre, radius);
  EXPECT_EQ(radius, 4.0f);
  EXPECT_EQ(centre.z, 3.0f);

  // Each Release drops its own multi-material use; the last one frees it.
  source->Release();
  EXPECT_EQ(loader.uses[multiMaterial], 1);
  copy->Release();
  EXPECT_EQ(loader.uses[multiMaterial], 0);
}

TEST(RX3Visual, ReleaseOfASharedKindWaitsForItsLastUse) {
  VisualCountingLoader loader;
  RX3_VisualManager manager;
  RX3_Visual* visual = manager.CreateFromTemplate("lod");
  ASSERT_NE(visual, nullptr);
  loader.uses[visual] = 2;
  visual->Release();
  EXPECT_EQ(loader.uses[visual], 1);  // still alive: a second Release frees it
  visual->Release();
  // The light shafts never ask the loader.
  RX3_Visual* shafts = manager.CreateFromTemplate("ShaftVisual");
  ASSERT_NE(shafts, nullptr);
  // Cleared so that the lod visual's two releases above do not spoil the check for an empty list.
  loader.releases.clear();
  shafts->Release();
  EXPECT_TRUE(loader.releases.empty());
}

}  // namespace
