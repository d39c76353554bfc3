// The database is built from the define files and the source scan alone: every effect gets
// the position the scan gives it.
#include "engine/grd/shaders/grd_effectload.h"

#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shadersources.h"

void GRD_LoadEffects() {
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (!manager || !manager->GetCache()) return;
  manager->LoadDefineFiles();
  GRD_EffectDatabase scan = {};
  // Without a shaders folder there is nothing to scan (an empty name would be the root).
  const char* folder = manager->GetShadersFolder();
  if (folder && folder[0]) {
    GRD_ScanShaderSources(folder);
    GRD_ParseShaderSources(&scan, nullptr);
  }
  manager->GetCache()->SetDatabase(&scan);
  GRD_FreeEffectDatabase(&scan);
}
