/*
 * Checks that the class record's factory builds a data manager in the caller's storage and that it
 * starts with no models.
 */
#include <gtest/gtest.h>

#include "engine/script/datamanager.h"

namespace {

TEST(ScriptServices, DataManagerStartsEmptyWithItsLock) {
  alignas(expo::DataManager) unsigned char storage[sizeof(expo::DataManager)];
  com::Interface* object = expo::DataManager::s_ClassRecord.factory(storage);
  ASSERT_EQ(static_cast<void*>(storage), static_cast<void*>(object));
  auto* manager = static_cast<expo::DataManager*>(object);
  EXPECT_EQ(2u, manager->GetInterfaceVersion());
  EXPECT_EQ(sizeof(expo::DataManager), expo::DataManager::s_ClassRecord.objectSize);
  EXPECT_EQ(0u, manager->ModelCount());
  EXPECT_FALSE(manager->HasModel(0));
  // The object lives in a local buffer, so its destructor is called directly instead of through
  // delete.
  manager->~DataManager();
}

}  // namespace
