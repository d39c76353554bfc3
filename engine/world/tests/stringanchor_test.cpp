/*
 * Checks that a displayed string can be anchored to a game object and survives the object's
 * deletion. The fixture shows one string per test, StringDisplayAttach ties it to an object's
 * handle, and the tests read the result back from the string's entry.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "engine/world/gameobject.h"
#include "engine/world/stringanchor.h"
#include "engine/world/worldmanager.h"

namespace {

class StringAnchorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    StringDisplay::Init();
    const f32 p[3] = {0, 0, 0};
    m_Index = StringDisplay::Get()->DisplayString(-1, u"anchored", p, -1, -1.0f, 0, 255, 0);
    ASSERT_GE(m_Index, 0);
  }
  void TearDown() override { StringDisplay::Shutdown(); }
  const StringDisplay::StringEntry* Entry() { return StringDisplay::Get()->GetString(m_Index); }

  s32 m_Index = -1;
};

TEST_F(StringAnchorTest, AStringFollowsItsObjectUntilTheObjectIsGone) {
  auto* object = new GameObject;
  ASSERT_TRUE(object->ReallocTransforms(nullptr));
  object->SetGlobalPosition({1.0f, 2.0f, 3.0f}, true, true);
  ObjectHandle* handle = nullptr;
  object->GetHandle(&handle);
  ASSERT_NE(handle, nullptr);

  ASSERT_TRUE(StringDisplayAttach(m_Index, object, StringDisplay::kAnchorTransformPosition));
  EXPECT_TRUE(Entry()->anchored);
  EXPECT_EQ(Entry()->anchorMode, StringDisplay::kAnchorTransformPosition);
  // GetHandle and the attachment each added a weak reference to the object's own.
  EXPECT_EQ(handle->weak.load(), 3);  // the object, this test and the string
  ObjectTransform t;
  ASSERT_TRUE(Entry()->anchor->GetTransform(t));
  EXPECT_EQ(t.position.y, 2.0f);

  delete object;
  // The handle outlives the object through its weak references, so the anchor can still be asked
  // and answers false.
  EXPECT_FALSE(Entry()->anchor->GetTransform(t));
  // Deleting the string lets the handle go; the test's reference is the last.
  StringDisplay::Get()->DeleteString(m_Index);
  EXPECT_EQ(handle->weak.load(), 1);
  handle->ReleaseWeak();
}

TEST_F(StringAnchorTest, NoObjectAnchorsAtTheIdentityAndBadIndicesFail) {
  // Without an object the string still counts as anchored, only with a null anchor.
  ASSERT_TRUE(StringDisplayAttach(m_Index, nullptr, 0));
  EXPECT_TRUE(Entry()->anchored);
  EXPECT_EQ(Entry()->anchor, nullptr);
  EXPECT_FALSE(StringDisplayAttach(5000, nullptr, 0));
  // TearDown shuts down again, so a second Shutdown has to be harmless.
  StringDisplay::Shutdown();
  EXPECT_FALSE(StringDisplayAttach(0, nullptr, 0));
}

}  // namespace
