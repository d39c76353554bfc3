// The sample effects of data/shaders as the shader-cache fixture's tests read them: the
// folder found from a test file, copied over the fixture's shaders folder, the database
// shader start-up parses from them, and the check that an effect holds the techniques and
// defines the renderer looks up in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/grd/grd_shaderkey.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadersources.h"

namespace rx3test {

// data/shaders of the tree that holds the file named (a test's __FILE__); empty when none
// of the file's folders holds one.
inline std::filesystem::path SampleShadersFolder(const char* testFile) {
  namespace fs = std::filesystem;
  for (fs::path at = fs::path(testFile).parent_path(); !at.empty(); at = at.parent_path()) {
    const fs::path shaders = at / "data" / "shaders";
    if (fs::is_directory(shaders)) return shaders;
    if (at == at.parent_path()) break;
  }
  return {};
}

// Replaces the fixture's shaders folder with a copy of the sample effects.
inline void CopySampleShaders(const std::filesystem::path& sample, const std::filesystem::path& shaders) {
  namespace fs = std::filesystem;
  fs::remove_all(shaders);
  fs::copy(sample, shaders, fs::copy_options::recursive);
}

// Scans the sample effects of the tree that holds the test file and parses them into the
// (empty) database as shader start-up does (every effect with its techniques and defines, in
// the scan's order), then makes it the current one. The scan's source list stays until
// ReleaseSampleEffectDatabase.
inline void UseSampleEffectDatabase(const char* testFile, GRD_EffectDatabase* database) {
  const std::filesystem::path sample = SampleShadersFolder(testFile);
  ASSERT_FALSE(sample.empty()) << "no data/shaders above " << testFile;
  GRD_ScanShaderSources(sample.string().c_str());
  GRD_ParseShaderSources(database, nullptr);
  ASSERT_GT(database->count, 0u);
  GRD_SetEffectDatabase(database);
}

inline void ReleaseSampleEffectDatabase(GRD_EffectDatabase* database) {
  GRD_SetEffectDatabase(nullptr);
  GRD_FreeEffectDatabase(database);
  *database = {};
  GRD_FreeShaderSources();
}

// The effect is in the started database with every technique and define named.
inline void ExpectEffectInterface(const char* file, const std::vector<const char*>& techniques,
                                  const std::vector<const char*>& defines = {}) {
  SCOPED_TRACE(file);
  const GRD_EffectID effect(file);
  ASSERT_NE(static_cast<u32>(effect), static_cast<u32>(GRD_kNoEffect));
  for (const char* name : techniques)
    EXPECT_NE(static_cast<u32>(GRD_TechniqueID(effect, name)), static_cast<u32>(GRD_kNoTechnique)) << name;
  for (const char* name : defines) EXPECT_FALSE(GRD_DefineMask(effect, name).IsEmpty()) << name;
}

}  // namespace rx3test
