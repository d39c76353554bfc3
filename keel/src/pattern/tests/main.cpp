// The pattern tests run inside a started library. Classes registered here, before
// start-up, are the early registrations the class factory receives when it is built.
#include <gtest/gtest.h>

#include "early.h"
#include "keel/core/initializer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  KeelTest::RegisterEarlyClasses();
  KeelStartUp();
  const int result = RUN_ALL_TESTS();
  KeelShutdown();
  return result;
}
