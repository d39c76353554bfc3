#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

namespace {

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct GRDShaderSystem : ::testing::Test {
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("grdshaders_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "data" / "Cache");
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::create_directories(root / "home");
    Save("TMPDIR", savedTmp);
    Save("XDG_CACHE_HOME", savedCache);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "home").c_str(), 1);
    GRD_SetDataFolder((root / "data").c_str());
    userCache = root / "tmp" / "Tarro" / "Cache";
  }
  void TearDown() override {
    GRD_Shutdown();
    GRD_SetDataFolder(nullptr);
    Restore("TMPDIR", savedTmp);
    Restore("XDG_CACHE_HOME", savedCache);
    std::filesystem::remove_all(root);
  }
  static void Save(const char* name, std::string& saved) {
    const char* value = std::getenv(name);
    saved = value ? value : std::string("\x01");
  }
  static void Restore(const char* name, const std::string& saved) {
    if (saved == "\x01") ::unsetenv(name);
    else ::setenv(name, saved.c_str(), 1);
  }
  std::filesystem::path root, userCache;
  std::string savedTmp, savedCache;
};

TEST_F(GRDShaderSystem, CacheFilesAreCopiedIntoThePrivateUserFolder) {
  for (const char* name : {"fxlist_PC.fxl", "keyList_PC.kl", "FxDescription_PC.fxd"})
    Write(root / "data" / "Cache" / name, std::string("data ") + name);
  EXPECT_EQ(GRD_InitShaderSystem(), 0) << "no device: the shaders are not ready";
  EXPECT_EQ(std::string(GRD_GetShaderFolder()), (root / "data" / "Shaders").string());
  EXPECT_EQ(std::string(GRD_GetShaderCacheFolder()), userCache.string());
  EXPECT_EQ(Read(userCache / "keyList_PC.kl"), "data keyList_PC.kl");

  pd3d9::control::ResetControls();
  const GRD_DeviceSettings settings = {1280, 720, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x5150)};
  ASSERT_EQ(GRD_Create(settings), 1);
  EXPECT_EQ(GRD_InitShaderSystem(), 1);
  EXPECT_TRUE(GRD_GetDevice()->AreShadersReady());
}

TEST_F(GRDShaderSystem, AMissingDataCopyKeepsTheUserFileAndUsesTheDataFolder) {
  Write(root / "data" / "Cache" / "fxlist_PC.fxl", "new list");
  Write(root / "data" / "Cache" / "keyList_PC.kl", "new keys");
  std::filesystem::create_directories(userCache);
  Write(userCache / "FxDescription_PC.fxd", "user description");
  Write(userCache / "fxlist_PC.fxl", "old list");
  GRD_InitShaderSystem();
  EXPECT_EQ(std::string(GRD_GetShaderCacheFolder()), (root / "data" / "Cache").string());
  EXPECT_EQ(Read(userCache / "FxDescription_PC.fxd"), "user description");
  EXPECT_EQ(Read(userCache / "fxlist_PC.fxl"), "new list");
  EXPECT_EQ(Read(root / "data" / "Cache" / "keyList_PC.kl"), "new keys") << "the data is only read";
}

}  // namespace
