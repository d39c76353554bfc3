// A test fixture over the navigation library: started with no worker threads, its mesh
// manager set up around the origin (half extent 1500), and every log line kept in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace tovartest {

inline std::vector<std::pair<u32, std::string>>& LogLines() {
  static std::vector<std::pair<u32, std::string>> lines;
  return lines;
}

struct LibraryFixture : ::testing::Test {
  void SetUp() override {
    LogLines().clear();
    Tovar::SetLogCallback([](u32 code, const char* text) { LogLines().emplace_back(code, text); });
    Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
    manager = Tovar::GetNavMeshManager();
    const Tovar::Vector4 centre;
    manager->Init(&centre, 1500.0f);
  }
  void TearDown() override {
    manager->Clear();
    Tovar::Shutdown();
    Tovar::SetLogCallback(nullptr);
  }

  Tovar::NavMeshManager* manager = nullptr;
};

}  // namespace tovartest
