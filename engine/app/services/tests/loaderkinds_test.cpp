// The preloader over the loaders the program itself names: a key loaded as one kind of resource never
// answers a request for another.
#include <gtest/gtest.h>

#include <cstdio>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/anim/clipresource.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/scriptloader.h"
#include "engine/types/graphic/gfxsceneobjects.h"
#include "engine/types/graphic/ligmodifier.h"
#include "engine/types/par/parmodifier.h"
#include "engine/types/vif/vifmodifier.h"
#include "engine/types/vis/vismodifier.h"
#include "engine/types/zones/occmodifier.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/worldfiles.h"
#include "keel/memory/ref32.h"

namespace {

// The loader's function pointer is what identifies a kind; the name only labels failure messages.
struct KindCase {
  const char* name;
  loa::Loader loader;
};

// Each entry is paired with every entry, itself included, so 26 loaders give 676 cases. A loader
// added here joins all the pairings with no other change.
const KindCase kProgramKinds[] = {
    {"texture", &RX3_TextureLoader},
    {"texture image", &RX3_TextureImageLoader},
    {"font", &RX3_FontLoader},
    {"visual", &RX3_LoadVisualSlot},
    {"multi-material", &RX3_LoadMultiMaterialSlot},
    {"curve", &LoadCurveReference},
    {"particle model", &LoadParticleAnimationModel},
    {"video", &vip::Manager::CreateInstanceForSlot},
    {"world", &LoadWorldFile},
    {"object", &LoadObjectFile},
    {"load set", &LoadLoadSetFile},
    {"load set with children", &LoadLoadSetFileWithChildren},
    {"script model", &ScriptLoader::LoadModel},
    {"script track", &ScriptLoader::LoadTrack},
    {"script functions", &ScriptLoader::LoadFunctionTable},
    {"script rules", &ScriptLoader::LoadRuleSet},
    {"script data set", &ScriptLoader::LoadDataSet},
    {"script instance data", &ScriptLoader::LoadInstanceData},
    {"light", &LoadLigObject},
    {"lens flare", &LoadLnsObject},
    {"particle effect", &LoadParObject},
    {"visual object", &LoadVisObject},
    {"visual farm", &LoadVifObject},
    {"occluder", &LoadOccObject},
    {"collision object", &LoadCobObject},
    {"animation clip", &LoadTrlResource},
};

TEST(LoaderKinds, EveryPairOfTheProgramsKindsIsTold) {
  ASSERT_TRUE(loa::Init());
  loa::Implementation service;
  loa::SetInterface(&service);
  // One block plays every resource in turn. Its contents are left unset, because only its address
  // is compared.
  void* object = mem::AllocatorAlloc(64, 16);
  ASSERT_NE(nullptr, object);
  u32 key = 0x0F000000;
  for (const KindCase& made : kProgramKinds) {
    for (const KindCase& asked : kProgramKinds) {
      // A fresh key for each pair keeps an earlier registration or request from answering this
      // one. The keys run from 0x0F000001 to 0x0F0002A4.
      ++key;
      // Registered as made by one loader; requested with another, no loader runs (there are no files).
      service.RegisterAs(key, object, made.loader);
      // A marker value, so the 0 expected for a mismatch can be told from an output that was not
      // written at all.
      u32 out = 0xDEADBEEF;
      service.Request(key, &out, asked.loader, 0, 0);
      service.Flush();
      const bool same = made.loader == asked.loader;
      EXPECT_EQ(same ? Keel::ToRef32(object) : 0u, out) << made.name << " asked as " << asked.name;
      // Registering counts as one use. A matching request adds a second, while a refused one must
      // leave the count at 1.
      EXPECT_EQ(same ? 2 : 1, service.UseCountOfKey(key)) << made.name << " asked as " << asked.name;
      // Brings both outcomes to a count of 1, so a single Release ends the registration and the
      // same block can be registered under the next key.
      service.SetUseCount(object, 1);
      EXPECT_TRUE(service.Release(object));
    }
  }
  // Release ended the registrations but left the memory alone, which is why the block could be
  // reused throughout and is freed here.
  mem::AllocatorFree(object);
  loa::SetInterface(nullptr);
  loa::Shutdown();
}

}  // namespace
