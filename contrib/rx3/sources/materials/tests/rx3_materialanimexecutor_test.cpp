/*
 * Exercises the deferred installation of material sets on scene objects against a plain test
 * device. The fixture brings up the device first and the renderer on top of it, and takes them
 * down in reverse. A posted set reaches its object only when a frame runs the queued records, so
 * the checks alternate between posting, cancelling and running frames.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialanimexecutor.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

class RX3MaterialAnimExecutor : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    RX3_Renderer::CreateSharedData();
    ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
  }
  void TearDown() override {
    RX3_Renderer::Shutdown();
    grdtest::EndDeviceTest();
  }
  int m_Window = 0;
};

TEST_F(RX3MaterialAnimExecutor, InstallsAtTheNextExecutionAndCancelsAnObjectsRecords) {
  RX3_MaterialAnimExecutor& executor = RX3_MaterialAnimExecutor::Get();
  EXPECT_EQ(&executor, &RX3_MaterialAnimExecutor::Get());
  RX3_Renderer* renderer = RX3_Renderer::Get();
  auto* object = new RX3_SceneObject();
  auto* other = new RX3_SceneObject();
  auto* set = new RX3_MaterialSet();
  ASSERT_TRUE(executor.PostInstall(set, 2, object));
  EXPECT_EQ(object->GetMaterialInstances(), nullptr);  // not before the lists run
  renderer->RunFrame(0, 0);
  ASSERT_NE(object->GetMaterialInstances(), nullptr);
  EXPECT_EQ(object->GetMaterialInstances()->Find(2), set);

  // Cancelled records never run and give their sets back; others still run.
  ASSERT_TRUE(executor.PostInstall(new RX3_MaterialSet(), 0, object));
  ASSERT_TRUE(executor.PostInstall(new RX3_MaterialSet(), 1, object));
  auto* kept = new RX3_MaterialSet();
  ASSERT_TRUE(executor.PostInstall(kept, 1, other));
  EXPECT_EQ(executor.PendingCount(), 3);
  // Drops both records posted for this object and leaves the one for the other object, so the
  // count falls from 3 to 1.
  executor.CancelObject(object);
  EXPECT_EQ(executor.PendingCount(), 1);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(executor.PendingCount(), 0);
  // The single entry is the set installed in slot 2 earlier; slots 0 and 1 stayed empty because
  // their records were cancelled.
  EXPECT_EQ(object->GetMaterialInstances()->GetEntryCount(), 1u);
  EXPECT_EQ(other->GetMaterialInstances()->Find(1), kept);

  // A record of another kind is not run.
  RX3_MaterialAnimExecutor::InstallRecord record = {};
  // The id and length are valid, so the result of 0 can come only from the kind.
  record.header.id = RX3_MaterialAnimExecutor::kInstallInstanceSet;
  record.header.kind = 0;
  record.header.length = sizeof(record);
  EXPECT_EQ(executor.Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
  delete object;
  delete other;
}

}  // namespace
