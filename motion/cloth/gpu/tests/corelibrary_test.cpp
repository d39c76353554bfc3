// The core library runs for the whole test program, as it does in the engine: the
// worker pool's threads register with its thread registry.
#include <gtest/gtest.h>

#include "keel/core/initializer.h"

namespace {

class CoreLibrary : public ::testing::Environment {
 public:
  void SetUp() override { KeelStartUp(); }
  void TearDown() override { KeelShutdown(); }
};

const ::testing::Environment* const s_CoreLibrary = ::testing::AddGlobalTestEnvironment(new CoreLibrary);

}  // namespace
