/*
 * Moves configuration values into the engine's variables and then has the subsystems load what
 * depends on them. ReadEngineSettings uses the lists that the option parser filled, so it runs
 * after the parse; ProcessConfiguration uses the texture budget and swap key it leaves in
 * g_EngineSettings, so it runs last. Many steps first look for a function in the shared ShellSeams
 * object and call the engine's own code only when none is installed.
 */
#include "engine/app/enginesettings.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/app/config.h"
#include "engine/app/enginecreation.h"
#include "engine/app/engineoptions.h"
#include "engine/app/shellseams.h"
#include "engine/base/loa/interface.h"
#include "engine/script/ai/aimanager.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptuniverse.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/worldmanager.h"
#include "slib/core/slibengine.h"

EngineSettings g_EngineSettings;

// The function-local static is built on first use, so a seam can be installed even from another
// file's static initialiser. Seams must be in place before the two functions below run.
ShellSeams& GetShellSeams() {
  static ShellSeams seams;
  return seams;
}

namespace {

// Calls apply with each non-empty name of a ";"-separated list, in order.
void ForEachName(const char* list, void (*apply)(const char*)) {
  // Large enough for a whole option list, which is capped at kConfigListMax, so a single name
  // always fits. The copy is needed because apply expects a terminated string. "A;;B" yields "A"
  // and "B".
  char name[kConfigListMax + 1];
  const char* p = list;
  while (*p) {
    const char* end = std::strchr(p, ';');
    const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length > 0) {
      std::memcpy(name, p, length);
      name[length] = '\0';
      apply(name);
    }
    if (!end) break;
    p = end + 1;
  }
}

// Tells a missing key from one whose value is 0: only a missing key gets the fallback.
s32 IntOr(const char* key, s32 fallback) {
  bool found = false;
  const s32 value = cfg::GetInt(key, &found);
  return found ? value : fallback;
}

}  // namespace

void ReadEngineSettings() {
  // The option lists go in before the first key is read. A name on both lists is defined first and
  // undefined afterwards.
  ForEachName(ConfigDefineList, cfg::Define);
  ForEachName(ConfigUndefineList, cfg::Undefine);
  if (ConfigTargetList[0] != '\0') cfg::SetTarget(ConfigTargetList);

  ShellSeams& seams = GetShellSeams();
  if (seams.readSoundSettings) seams.readSoundSettings();
  else if (SLib::Engine* sound = SLib::GetEngine()) sound->ReadSettings();

  EngineSettings& s = g_EngineSettings;
  WorldManager& world = WorldManager::Get();
  bool found = false;
  s.aiSeemsToLoopNodeNb = IntOr("SCR_AISeemsToLoopNodeNb", 500000);
  s.exportPrepass = IntOr("SCR_ExportPrepass", 0) != 0 ? 1 : 0;
  world.fixedStepTime = cfg::GetFloat("SCR_ApplyPassDT", nullptr);
  world.fixedStepMaxSteps = IntOr("SCR_ApplyPassMaxSteps", 4);
  s.textureMemorySize = static_cast<u32>(IntOr("RX3_TextureMemorySize", 0x40000));
  const f32 lodBias = cfg::GetFloat("RX3_TextureLodBias", &found);
  // Written only when the key was found, so the renderer otherwise keeps the value it had. The
  // screen ratio and field of view follow the same pattern.
  if (found) RX3_TextureQuality.lodBias = lodBias;
  RX3_RenderSettings.autoConvertDefault = static_cast<u8>(IntOr("RX3_AutoConvertTextureDefault", 1));
  RX3_RenderSettings.autoConvertDisable = static_cast<u8>(IntOr("RX3_AutoConvertTextureDisable", 0));
  const s32 ratio = cfg::GetInt("RX3_ScreenRatio", &found);
  if (found) RX3_RenderSettings.screenRatio = static_cast<u32>(ratio);
  s.verticalCentering = IntOr("RX3_VerticalCentering", 1) != 0 ? 1 : 0;
  // Wide screen is the opposite of vertical centering. The flag lives in three places, and they
  // agree because they are all set here from the one key.
  world.SetWideScreen(s.verticalCentering == 0);
  RX3_RenderSettings.verticalCentering = s.verticalCentering;
  const f32 radians = cfg::GetFloat("RX3_DefaultFoVRadian", &found);
  if (found) RX3_RenderSettings.defaultFieldOfView = radians;
  // Read after the radian key, so degrees win when both are present. The factors are 1/180 and pi:
  // 60 degrees become about 1.0472 radians.
  const f32 degrees = cfg::GetFloat("RX3_DefaultFoVDegree", &found);
  if (found) RX3_RenderSettings.defaultFieldOfView = degrees * 0.0055555557f * 3.1415927f;
  RX3_TextureQuality.anisotropy = static_cast<u32>(IntOr("RX3_core_AnisotropopyLevel", 7));
  s.swapKey = cfg::GetKeyValue("BIG_SwapKey", nullptr);
  s.wispLogVerbosity = IntOr("WSP_LogVerbosityLevel", 2);
  WispLogVerbosity = s.wispLogVerbosity;
  // The UI key map: the UI module data made before the configuration was read (its key map
  // then came from no file) reads it now; one made later takes the key from here.
  s.wispKeyMapKey = cfg::GetKeyValue("WSP_MapKeyFilename", nullptr);
  if (WispModuleData* data = WispModuleData::GetIfCreated()) data->LoadKeyMap(s.wispKeyMapKey);
}

void ProcessConfiguration(bool* universeValid) {
  ShellSeams& seams = GetShellSeams();
  // The script global library is loaded anew (released first).
  if (seams.releaseScriptGlobals) seams.releaseScriptGlobals();
  else ScriptLibrary::Reload();
  const u32 universeKey = cfg::GetKeyValue("SCR_Universe", nullptr);
  // An invalid universe is only reported through universeValid, which may be null; the steps below
  // run either way.
  const bool valid = seams.loadUniverse ? seams.loadUniverse(universeKey) : ScriptUniverse::Load();
  if (universeValid) *universeValid = valid;
  if (seams.resetScriptModels) seams.resetScriptModels();
  else ScriptModels::ReleaseAndSetUp();
  if (seams.recreateAiUniverse) {
    seams.recreateAiUniverse();
  } else if (ai::Manager* manager = GetAiManager()) {
    // The old AI universe goes before the new one is made, after the script universe and models
    // have been set up above. Without a manager the step is skipped.
    manager->DestroyUniverse();
    manager->CreateUniverse();
  }
  if (seams.applySoundSettings) seams.applySoundSettings();
  else if (SLib::Engine* sound = SLib::GetEngine()) sound->SyncGlobalParameters();
  // Takes the value ReadEngineSettings stored; had that not run, the default 0x40000 (262144)
  // would be used.
  RX3_TextureManager::SetMemoryBudget(g_EngineSettings.textureMemorySize, 0);
  if (seams.loadSwapTable) seams.loadSwapTable(g_EngineSettings.swapKey);
  else if (loa::Interface* preloader = loa::GetInterface()) preloader->LoadSwapRef(g_EngineSettings.swapKey);
  // One broadphase in this configuration; the other two sizes serve larger sets.
  const u32 sizes[SnpBroadphaseSet::kMaxBroadphases] = {
      static_cast<u32>(IntOr("SNP_SizeColmapZDM", 1024)), static_cast<u32>(IntOr("SNP_SizeZDE", 1024)),
      static_cast<u32>(IntOr("SNP_SizeMisc", 128))};
  SnpBroadphaseSet::Create(1, sizes);
}
