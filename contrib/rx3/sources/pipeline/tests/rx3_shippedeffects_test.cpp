#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_effectload.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

namespace {

namespace fs = std::filesystem;

// The effect files and technique names the engine's sources name (tests aside), read from
// the tree that holds data/shaders: effects as "folder/name.fx" literals, techniques as
// "tech_..." literals and the names given to GRD_TechniqueID.
struct NamedShaders {
  std::set<std::string> effects, techniques;
};

NamedShaders ScanSources(const fs::path& root) {
  NamedShaders named;
  // Names are given with '/' or an escaped '\\' between folder and file.
  const std::regex effect(R"re("([A-Za-z0-9_]+(?:/|\\\\)[A-Za-z0-9_/]+\.fx)")re");
  const std::regex technique(R"re("(tech_[A-Za-z0-9_]+)"|GRD_TechniqueID\([^,()]+,\s*"([A-Za-z0-9_]+)"\))re");
  for (const char* top : {"contrib", "engine", "wisp", "platform", "app"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string path = entry.path().generic_string();
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos ||
          (extension != ".cpp" && extension != ".h"))
        continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::sregex_iterator m(text.begin(), text.end(), effect), end; m != end; ++m)
        named.effects.insert(std::regex_replace((*m)[1].str(), std::regex(R"(\\\\)"), "/"));
      for (std::sregex_iterator m(text.begin(), text.end(), technique), end; m != end; ++m)
        named.techniques.insert((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    }
  }
  return named;
}

class RX3ShippedEffects : public grdcachetest::CacheFixture {
 protected:
  // Compiles both programs of the permutation; true when each is a compiled program of its
  // own (not the stand-in the cache gives a failed or unknown permutation).
  bool Compiles(u32 effect, u32 technique, GRD_DefineMask vertex, GRD_DefineMask pixel) {
    GRD_ShaderKey key;
    key.Set(effect, technique, vertex.low, vertex.high, pixel.low, pixel.high, 0);
    GRD_VertexShader* v = nullptr;
    GRD_PixelShader* p = nullptr;
    Cache().FindShaderPair(key, &v, &p);
    GRD_ShaderManager* manager = GRD_GetShaderManager();
    return v && p && v->HasDeviceShader() && p->HasDeviceShader() && v != manager->GetDefaultVertexShader() &&
           p != manager->GetDefaultPixelShader();
  }
};

// Every effect the engine names is shipped in data/shaders; every technique of it compiles
// through the compiler stand-in, plainly and with all its defines; every technique name
// the engine looks up is found in one of them.
TEST_F(RX3ShippedEffects, EveryNamedEffectAndTechniqueCompilesFromTheShippedSources) {
  const fs::path sample = rx3test::SampleShadersFolder(__FILE__);
  ASSERT_FALSE(sample.empty());
  const NamedShaders named = ScanSources(sample.parent_path().parent_path());
  ASSERT_GE(named.effects.size(), 30u) << "the scan found the engine's sources";
  ASSERT_TRUE(named.effects.count("postprocess/postprocess_main.fx"));
  rx3test::CopySampleShaders(sample, shaders);
  ASSERT_NE(Start(), nullptr);
  const GRD_EffectDatabase& database = Cache().GetDatabase();
  std::set<std::string> found;
  for (const std::string& name : named.effects) {
    SCOPED_TRACE(name);
    const GRD_EffectID effect(name.c_str());
    ASSERT_NE(static_cast<u32>(effect), static_cast<u32>(GRD_kNoEffect)) << "not shipped";
    const GRD_EffectEntry& entry = database.entries[effect];
    EXPECT_GT(entry.techniqueCount, 0u);
    // Keys hold techniques 0 to 14 (15 is the none value's).
    for (u32 t = 0; t < entry.techniqueCount; ++t) {
      found.insert(entry.techniques[t].name);
      if (t >= 15) continue;
      SCOPED_TRACE(entry.techniques[t].name);
      EXPECT_TRUE(Compiles(effect, t, {}, {}));
      GRD_DefineMask all;
      for (u32 d = 0; d < entry.defineCount; ++d)
        if (!entry.defines[d].state) all |= GRD_DefineMask(effect, entry.defines[d].name);
      EXPECT_TRUE(Compiles(effect, t, all, all)) << "with every define";
    }
  }
  for (const std::string& technique : named.techniques) EXPECT_TRUE(found.count(technique)) << technique;
}

// The shipped define files give the renderer's lightmap define a global pixel bit above every
// effect's own defines, and the self-illuminated material compiles with it set.
TEST_F(RX3ShippedEffects, TheShippedGlobalDefinesLieAboveTheEffectsOwnAndCompile) {
  const fs::path sample = rx3test::SampleShadersFolder(__FILE__);
  ASSERT_FALSE(sample.empty());
  rx3test::CopySampleShaders(sample, shaders);
  ASSERT_NE(Start(), nullptr);
  const GRD_DefineMask lightmap(GRD_EffectID(GRD_EffectID::kGlobalOnly), RX3_GlobalDefineNames[RX3_kUseLightmap]);
  ASSERT_FALSE(lightmap.IsEmpty());
  const u32 lowest = GRD_LowestGlobalDefineBit();
  const GRD_EffectDatabase& database = Cache().GetDatabase();
  for (u32 e = 0; e < database.count; ++e)
    for (u32 d = 0; d < database.entries[e].defineCount; ++d) {
      if (database.entries[e].defines[d].state) continue;
      const GRD_DefineMask own(GRD_EffectID(e), database.entries[e].defines[d].name);
      if (own.IsEmpty()) continue;
      const u64 bits = (static_cast<u64>(own.high) << 32) | own.low;
      EXPECT_LT(static_cast<u32>(__builtin_ctzll(bits)), lowest) << database.entries[e].name;
    }
  const GRD_EffectID selfIllum("material/selfIllumOpaque.fx");
  ASSERT_NE(static_cast<u32>(selfIllum), static_cast<u32>(GRD_kNoEffect));
  const GRD_TechniqueID technique(selfIllum, "tech_RenderSelfIllum");
  EXPECT_TRUE(Compiles(selfIllum, technique, {}, lightmap));
}

}  // namespace
