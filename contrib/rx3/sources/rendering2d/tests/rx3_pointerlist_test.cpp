/*
 * Tests a pointer list that stores a pointer once, closes gaps with its last entry, and steps
 * scene objects through their visuals. The first test uses plain integer addresses to check
 * membership and order. The second gives three visuals one shared log, so the order of simulation
 * across objects can be compared with the order left in the list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"

namespace {

// A visual that records the objects it simulates and clears its dirty byte when told to.
class PointerListVisual : public RX3_Visual {
 public:
  RX3_VisualTemplate* GetTemplate() const override { return nullptr; }
  u32 ComputeVertexFormat() override { return 0; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return 0; }
  void Simulate(RX3_SceneObject* object, f32 step) override {
    simulated->push_back(object);
    steps.push_back(step);
    if (stop) SetDirtyByte(0);
  }
  // Borrowed, and Simulate dereferences it without a check, so a test must set it before the first
  // step.
  std::vector<RX3_SceneObject*>* simulated = nullptr;
  std::vector<f32> steps;
  bool stop = false;
};

TEST(RX3PointerList, FindOrAppendKeepsOneEntryAndRemoveMovesTheLast) {
  RX3_PointerList list;
  int a = 0, b = 0, c = 0;
  list.FindOrAppend(&a);
  list.FindOrAppend(&a);
  list.FindOrAppend(&b);
  list.FindOrAppend(&c);
  ASSERT_EQ(list.Count(), 3u);
  list.Remove(&a);
  ASSERT_EQ(list.Count(), 2u);
  // Removing slot 0 of (a, b, c) moves c into it, which leaves (c, b); order is not kept.
  EXPECT_EQ(list[0], &c);
  EXPECT_EQ(list[1], &b);
  list.Remove(&a);  // absent
  EXPECT_EQ(list.Count(), 2u);
}

TEST(RX3PointerList, SimulateDropsFinishedObjectsAndSimulatesTheOneMovedIntoTheGap) {
  std::vector<RX3_SceneObject*> simulated;
  PointerListVisual visuals[3];
  RX3_SceneObject objects[3];
  RX3_PointerList list;
  for (u32 i = 0; i < 3; ++i) {
    visuals[i].simulated = &simulated;
    objects[i].SetVisual(&visuals[i]);
    list.FindOrAppend(&objects[i]);
  }
  visuals[0].stop = true;  // the first leaves; the last moves into its place
  // Slot 0 is looked at again after the removal, so the order is 0, 2, 1; moving on at once would
  // skip object 2.
  list.SimulateObjects(0.25f);
  EXPECT_EQ(simulated, (std::vector<RX3_SceneObject*>{&objects[0], &objects[2], &objects[1]}));
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0], &objects[2]);
  EXPECT_EQ(visuals[2].steps, std::vector<f32>{0.25f});
  for (RX3_SceneObject& object : objects) object.SetVisual(nullptr);
}

}  // namespace
