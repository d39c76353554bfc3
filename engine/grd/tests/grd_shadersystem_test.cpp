/*
 * Starts the shader system over a throwaway folder tree and checks which folder becomes the shader
 * cache, what is copied or dropped there, and what a present writes. The fixture redirects TMPDIR
 * and XDG_CACHE_HOME into the tree before it sets the data folder, so the private cache is
 * expected at tmp/Tarro/Cache. The cases run the start without a device and then with one, with a
 * file lacking from the data folder, and with no place for a private folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "engine/grd/grd_debugtext.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/win32/tests/testfolders.h"

using namespace pwin32;

namespace {

struct GRDShaderSystem : ::testing::Test {
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's tree; a tree
    // left by an earlier process with the same id is removed first.
    root = std::filesystem::temp_directory_path() / ("grdshaders_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "data" / "Cache");
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::create_directories(root / "home");
    tmpEnv = std::make_unique<test::ScopedEnv>("TMPDIR", (root / "tmp").c_str());
    cacheEnv = std::make_unique<test::ScopedEnv>("XDG_CACHE_HOME", (root / "home").c_str());
    GRD_SetDataFolder((root / "data").c_str());
    userCache = root / "tmp" / "Tarro" / "Cache";
  }
  void TearDown() override {
    // The engine shuts down while its folders and variables still stand; the overrides end next,
    // and the tree is deleted last.
    GRD_Shutdown();
    GRD_SetDataFolder(nullptr);
    cacheEnv.reset();
    tmpEnv.reset();
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root, userCache;
  std::unique_ptr<test::ScopedEnv> tmpEnv, cacheEnv;
};

TEST_F(GRDShaderSystem, CacheFilesAreCopiedIntoThePrivateUserFolder) {
  for (const char* name : {"fxlist_PC.fxl", "keyList_PC.kl", "FxDescription_PC.fxd"})
    test::WriteWholeFile(root / "data" / "Cache" / name, std::string("data ") + name);
  // Without a device the call returns 0, yet it has already chosen both folders and copied the
  // files. It is called again after GRD_Create and then returns 1.
  EXPECT_EQ(GRD_InitShaderSystem(), 0) << "no device: the shaders are not ready";
  EXPECT_EQ(std::string(GRD_GetShaderFolder()), (root / "data" / "Shaders").string());
  EXPECT_EQ(std::string(GRD_GetShaderCacheFolder()), userCache.string());
  EXPECT_EQ(test::ReadWholeFile(userCache / "keyList_PC.kl"), "data keyList_PC.kl");

  pd3d9::control::ResetControls();
  const GRD_DeviceSettings settings = {1280, 720, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x5150)};
  ASSERT_EQ(GRD_Create(settings), 1);
  EXPECT_EQ(GRD_InitShaderSystem(), 1);
  EXPECT_TRUE(GRD_GetDevice()->AreShadersReady());
  EXPECT_NE(GRD_GetDebugText(), nullptr) << "the start makes the debug text overlay";

  // The shader manager runs over the two folders; each present flushes what it collected.
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(std::string(manager->GetShadersFolder()), (root / "data" / "Shaders").string());
  EXPECT_EQ(std::string(manager->GetCacheFolder()), userCache.string());
  EXPECT_EQ(manager->GetPlatformKind(), 0u);
  EXPECT_FALSE(std::filesystem::exists(userCache / "fxlist_PC.fxl")) << "not a cache file of this version";
  GRD_ShaderKey key;
  key.Set(0, 0, 1, 0, 0, 0, 0);
  // The key waits in the manager's buffer until Present writes it out and empties the buffer. The
  // key list then has 32 bytes, where the copied text had 18.
  ASSERT_TRUE(manager->AppendKey(key));
  GRD_GetDevice()->Present();
  EXPECT_TRUE(manager->GetKeyListBuffer().IsEmpty());
  EXPECT_EQ(std::filesystem::file_size(userCache / "keyList_PC.kl"), 32u) << "a fresh header and the key";
  GRD_Shutdown();
  EXPECT_EQ(GRD_GetShaderManager(), nullptr);
  EXPECT_EQ(GRD_GetDebugText(), nullptr);
}

TEST_F(GRDShaderSystem, AMissingDataCopyKeepsTheUserFileAndTheUserFolderStaysTheCache) {
  test::WriteWholeFile(root / "data" / "Cache" / "fxlist_PC.fxl", "new list");
  test::WriteWholeFile(root / "data" / "Cache" / "keyList_PC.kl", "new keys");
  std::filesystem::create_directories(userCache);
  test::WriteWholeFile(userCache / "FxDescription_PC.fxd", "user description");
  // Both folders hold a list, so the copy from the data folder has an older file to replace. The
  // description exists for the user alone, so no copy can account for its change.
  test::WriteWholeFile(userCache / "fxlist_PC.fxl", "old list");
  GRD_InitShaderSystem();
  // The user's folder is the cache and takes the start's writes (the copied list is not a
  // cache file of this version, the description is made again); the data is only read.
  EXPECT_EQ(std::string(GRD_GetShaderCacheFolder()), userCache.string());
  EXPECT_FALSE(std::filesystem::exists(userCache / "fxlist_PC.fxl"));
  EXPECT_NE(test::ReadWholeFile(userCache / "FxDescription_PC.fxd"), "user description");
  EXPECT_EQ(test::ReadWholeFile(root / "data" / "Cache" / "fxlist_PC.fxl"), "new list");
  EXPECT_EQ(test::ReadWholeFile(root / "data" / "Cache" / "keyList_PC.kl"), "new keys");
  EXPECT_FALSE(std::filesystem::exists(root / "data" / "Cache" / "FxDescription_PC.fxd"));
}

TEST_F(GRDShaderSystem, WithoutAPrivateFolderTheDataFolderIsTheCache) {
  // The temporary folder and the cache home are files: no private folder can be made.
  test::WriteWholeFile(root / "tmpfile", "");
  // These overrides lie on top of the fixture's and end with the test body, before TearDown, so
  // the variables are put back in reverse order.
  test::ScopedEnv tmp("TMPDIR", (root / "tmpfile").c_str());
  test::ScopedEnv home("XDG_CACHE_HOME", (root / "tmpfile").c_str());
  GRD_InitShaderSystem();
  EXPECT_EQ(std::string(GRD_GetShaderCacheFolder()), (root / "data" / "Cache").string());
}

}  // namespace
