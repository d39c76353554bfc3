#include "engine/grd/grd_resources.h"

#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"

namespace {

constexpr u32 kMaxEffects = 255;
constexpr u32 kMaxTechniques = 15;
constexpr u32 kNameSize = 64;

struct EffectEntry {
  char name[kNameSize];
  char techniques[kMaxTechniques][kNameSize];
  u32 techniqueCount;
};
EffectEntry* g_Effects = nullptr;
u32 g_EffectCount = 0;

// Lowered, '/' as '\', cut to the name size; false for a null or empty name.
bool Normalise(const char* name, char out[kNameSize]) {
  if (!name || !name[0]) return false;
  u32 i = 0;
  for (; name[i] && i < kNameSize - 1; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
    out[i] = c;
  }
  out[i] = 0;
  return true;
}

}  // namespace

GRD_EffectID GRD_FindEffect(const char* name) {
  char key[kNameSize];
  if (!Normalise(name, key)) return GRD_kNoEffect;
  for (u32 i = 0; i < g_EffectCount; ++i)
    if (std::strcmp(g_Effects[i].name, key) == 0) return static_cast<GRD_EffectID>(i);
  return GRD_kNoEffect;
}

GRD_EffectID GRD_RegisterEffect(const char* name) {
  const GRD_EffectID found = GRD_FindEffect(name);
  if (found != GRD_kNoEffect) return found;
  char key[kNameSize];
  if (!Normalise(name, key) || g_EffectCount >= kMaxEffects) return GRD_kNoEffect;
  if (!g_Effects) {
    g_Effects = static_cast<EffectEntry*>(mem::AllocatorAlloc(sizeof(EffectEntry) * kMaxEffects, 16));
    if (!g_Effects) return GRD_kNoEffect;
  }
  EffectEntry& entry = g_Effects[g_EffectCount];
  std::memcpy(entry.name, key, kNameSize);
  entry.techniqueCount = 0;
  return static_cast<GRD_EffectID>(g_EffectCount++);
}

GRD_TechniqueID GRD_FindTechnique(GRD_EffectID effect, const char* name) {
  char key[kNameSize];
  if (effect >= g_EffectCount || !Normalise(name, key)) return GRD_kNoTechnique;
  const EffectEntry& entry = g_Effects[effect];
  for (u32 i = 0; i < entry.techniqueCount; ++i)
    if (std::strcmp(entry.techniques[i], key) == 0) return static_cast<GRD_TechniqueID>(i);
  return GRD_kNoTechnique;
}

GRD_TechniqueID GRD_RegisterTechnique(GRD_EffectID effect, const char* name) {
  const GRD_TechniqueID found = GRD_FindTechnique(effect, name);
  if (found != GRD_kNoTechnique) return found;
  char key[kNameSize];
  if (effect >= g_EffectCount || !Normalise(name, key)) return GRD_kNoTechnique;
  EffectEntry& entry = g_Effects[effect];
  if (entry.techniqueCount >= kMaxTechniques) return GRD_kNoTechnique;
  std::memcpy(entry.techniques[entry.techniqueCount], key, kNameSize);
  return static_cast<GRD_TechniqueID>(entry.techniqueCount++);
}

void GRD_ClearEffects() {
  if (g_Effects) mem::AllocatorFree(g_Effects);
  g_Effects = nullptr;
  g_EffectCount = 0;
}

void GRD_DrawPacket::Release() {
  if (blend) blend->Release();
  if (sampler) sampler->Release();
  if (texture) texture->Release();
  blend = nullptr;
  sampler = nullptr;
  texture = nullptr;
}
