/*
 * Checks how a pass turns draw items into submitted elements. Execute brackets the work with Begin
 * and End, passes an item's elements to SubmitElement and calls DrawWithVisual on an item that has
 * none; a recording subclass keeps the submissions so the tests can inspect them. The fixture owns
 * the elements it creates and deletes them before the device test ends. Occlusion queries and
 * target changes are judged by counting Direct3D calls, so the call log is cleared just before the
 * step under test. The last test needs no elements and looks up real sample shaders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// A pass that records what it submits instead of drawing it.
class RecordingPass : public RX3_Pass {
 public:
  RecordingPass() : RX3_Pass(0x20) {}
  u32 Init() override { return 1; }
  void Begin() override {
    ++begins;
    RX3_Pass::Begin();
  }
  void End() override {
    ++ends;
    RX3_Pass::End();
  }
  struct Submitted {
    GRD_RenderElement* element;
    bool queried;
  };
  std::vector<Submitted> submitted;
  u32 begins = 0, ends = 0;

 protected:
  // Keeps the bare pointer, so an element must outlive the list of submissions; the fixture's
  // elements do, as they are deleted in TearDown.
  void SubmitElement(GRD_RenderElement& element, bool queried, bool) override {
    submitted.push_back({&element, queried});
  }
};

class TestItem : public RX3_DrawItem {
 public:
  std::vector<GRD_RenderElement*> elements;
  u32 visualDraws = 0;
  u32 GetRenderElementCount() const override { return static_cast<u32>(elements.size()); }
  GRD_RenderElement* GetRenderElement(u32 i) const override { return elements[i]; }
  void DrawWithVisual() override { ++visualDraws; }
};

class RX3Pass : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    m_Device = grdtest::StartPlainDevice();
    ASSERT_NE(m_Device, nullptr);
  }
  void TearDown() override {
    for (GRD_RenderElement* element : m_Elements) element->Delete();
    grdtest::EndDeviceTest();
  }
  GRD_RenderElement* Element(u8 flags) {
    GRD_RenderElement* element = GRD_RenderElement::Create({0, 0, 0, 0, 0, 0, false, false, false});
    element->flags = flags;
    // A leftover query number: a test that later reads kNoQuery here knows that Execute wrote it.
    element->occlusionQuery = 7;
    m_Elements.push_back(element);
    return element;
  }
  GRD_Device* m_Device = nullptr;
  std::vector<GRD_RenderElement*> m_Elements;
};

TEST_F(RX3Pass, ExecuteDrawsElementsOrTheVisualAndNothingForAnEmptyList) {
  RecordingPass pass;
  pass.Execute({nullptr, 0});
  EXPECT_EQ(pass.begins, 0u);
  EXPECT_EQ(pass.ends, 0u);

  TestItem withElements, withoutElements;
  withElements.elements = {Element(0), nullptr, Element(0)};
  RX3_DrawItem* items[] = {&withElements, &withoutElements};
  EXPECT_TRUE(pass.HasWork({items, 2}));
  // HasWork counts elements, not items: the second item alone gives false, although Execute below
  // still calls DrawWithVisual for it.
  EXPECT_FALSE(pass.HasWork({items + 1, 1}));
  pass.Execute({items, 2});
  EXPECT_EQ(pass.begins, 1u);
  EXPECT_EQ(pass.ends, 1u);
  ASSERT_EQ(pass.submitted.size(), 2u);  // the null entry is passed over
  EXPECT_EQ(pass.submitted[1].element, withElements.elements[2]);
  EXPECT_FALSE(pass.submitted[0].queried);
  EXPECT_EQ(withoutElements.visualDraws, 1u);
}

TEST_F(RX3Pass, QueriedDrawsTakeQueriesAndElementsWithoutOneAreNotDrawn) {
  RecordingPass pass;
  // The flag belongs to the pass and has to be set before Execute; the element's own
  // kOcclusionQuery flag then decides whether it takes a query.
  pass.GetPassState()->passFlags |= GRD_PassContext::kQueried;
  TestItem item;
  GRD_RenderElement* asks = Element(GRD_RenderElement::kOcclusionQuery);
  GRD_RenderElement* none = Element(0);
  item.elements = {asks, none};
  RX3_DrawItem* items[] = {&item};
  control::ClearCallLog();
  pass.Execute({items, 1});
  ASSERT_EQ(pass.submitted.size(), 1u);
  EXPECT_EQ(pass.submitted[0].element, asks);
  EXPECT_TRUE(pass.submitted[0].queried);
  EXPECT_NE(asks->occlusionQuery, GRD_RenderElement::kNoQuery);
  // The 7 set by the fixture is gone: an element that did not ask has its query number reset as
  // well as being left out of the draw.
  EXPECT_EQ(none->occlusionQuery, GRD_RenderElement::kNoQuery);
  EXPECT_EQ(control::CallCount("Issue"), 2u);  // begin and end
}

TEST_F(RX3Pass, WithNoQueryLeftTheElementIsDrawnWithoutBeginOrEnd) {
  // With creation failing, AllocQuery runs out and answers a negative number, which ends the loop
  // and leaves Execute without a query to take.
  control::ScriptFailure("CreateQuery", pd3d9::D3DERR_NOTAVAILABLE, 100000);
  while (m_Device->AllocQuery() >= 0) {
  }
  RecordingPass pass;
  pass.GetPassState()->passFlags |= GRD_PassContext::kQueried;
  TestItem item;
  item.elements = {Element(GRD_RenderElement::kOcclusionQuery)};
  RX3_DrawItem* items[] = {&item};
  control::ClearCallLog();
  pass.Execute({items, 1});
  EXPECT_EQ(pass.submitted.size(), 1u);
  EXPECT_EQ(item.elements[0]->occlusionQuery, GRD_RenderElement::kNoQuery);
  EXPECT_EQ(control::CallCount("Issue"), 0u);
}

TEST_F(RX3Pass, EndPutsTheKeptTargetsBackOnlyWhenMarkedChanged) {
  RecordingPass pass;
  GRD_PassContext* state = pass.GetPassState();
  // targetsChanged is still 0 here, so the first End must leave the device's targets alone even
  // though a kept set is present.
  state->keptTargets = m_Device->GetDefaultTargetSet();
  control::ClearCallLog();
  pass.End();
  EXPECT_EQ(control::CallCount("SetRenderTarget"), 0u);
  m_Device->BindBackBufferOnly();  // something else bound meanwhile
  state->targetsChanged = 1;
  control::ClearCallLog();
  pass.End();
  EXPECT_EQ(state->targetsChanged, 0);
  EXPECT_GT(control::CallCount("SetDepthStencilSurface") + control::CallCount("SetRenderTarget"), 0u);
}

TEST_F(RX3Pass, FogColourIsBytesOver255WithAlphaOne) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  RX3_FogParams record;
  // The lowest byte becomes the first component: 0x99 is 153 / 255 = 0.6, 0x66 gives 0.4 and 0x33
  // gives 0.2. The top byte is 0, yet the fourth component is 1.
  record.color = 0x00336699u;
  renderer->SetFog(record);
  RecordingPass pass;
  // Begin copies the renderer's fog into the pass state, so SetFog has to come first.
  pass.Begin();
  const f32* fog = pass.GetPassState()->fogColour;
  EXPECT_FLOAT_EQ(fog[0], 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(fog[1], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(fog[2], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(fog[3], 1.0f);
  RX3_DestroyRenderer();
}

// The basic pass over the sample effects: its effect and three techniques are found once.
class RX3BasicPassShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3BasicPassShaders, LooksItsShadersUpOnce) {
  const std::filesystem::path sample = rx3test::SampleShadersFolder(__FILE__);
  ASSERT_TRUE(std::filesystem::exists(sample / "material" / "G0" / "basic_Rendering.fx")) << sample;
  rx3test::CopySampleShaders(sample, shaders);
  ASSERT_NE(Start(), nullptr);
  RX3_BasicPass pass;
  EXPECT_EQ(pass.GetWord(0), 0u);
  EXPECT_EQ(pass.InitShaders(), 1u);
  ASSERT_NE(pass.GetEffect(), RX3_Pass::kNoEffect);
  for (u32 i = 0; i < RX3_BasicPass::kTechniques; ++i) EXPECT_NE(pass.GetTechnique(i), 0x8F) << i;
  EXPECT_NE(pass.GetTechnique(0), pass.GetTechnique(1));
  EXPECT_NE(pass.GetTechnique(1), pass.GetTechnique(2));
  EXPECT_EQ(pass.GetWord(0), 0x100000u);
  EXPECT_EQ(pass.GetWord(1), 0x10000u);
  // Copied because the second InitShaders must answer 0 and leave the same three numbers in place.
  const u8 techniques[3] = {pass.GetTechnique(0), pass.GetTechnique(1), pass.GetTechnique(2)};
  EXPECT_EQ(pass.InitShaders(), 0u);
  for (u32 i = 0; i < RX3_BasicPass::kTechniques; ++i) EXPECT_EQ(pass.GetTechnique(i), techniques[i]) << i;
}

}  // namespace
