// Tests that run with the library started and capture every report.
#pragma once

#include <gtest/gtest.h>

#include "../../core/tests/capture.h"
#include "keel/core/initializer.h"

namespace KeelTest {

class Started : public ::testing::Test {
 protected:
  void SetUp() override {
    KeelStartUp();
    capture = new AssertCapture();
  }
  void TearDown() override {
    delete capture;
    KeelShutdown();
  }
  const std::vector<Report>& reports() const { return AssertCapture::Reports(); }
  AssertCapture* capture = nullptr;
};

}  // namespace KeelTest
