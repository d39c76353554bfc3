// The logging tests run inside a started library.
#include <gtest/gtest.h>

#include "keel/core/initializer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  KeelStartUp();
  const int result = RUN_ALL_TESTS();
  KeelShutdown();
  return result;
}
