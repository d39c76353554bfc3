// The permutation step of the shader cache. The compiler does not run here yet: every
// missing permutation is mapped to an empty object, as a failed compilation is, so that it
// draws with the default shaders and is not tried again in this run.
#include "engine/grd/shaders/grd_shadercompile.h"

#include "engine/grd/shaders/grd_shadercache.h"

namespace {

// Maps the key to the new object; the object is dropped when the table refuses it.
template <class Shader>
Shader* MapNew(GRD_ShaderTable<Shader>& table, u32 low, u32 high, Shader* object) {
  if (!object) return nullptr;
  if (table.Insert(low, high, object) >= 0) return object;
  object->Release();
  return nullptr;
}

}  // namespace

GRD_ShaderObject* GRD_CompileShader(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key, GRD_FileBuffer*) {
  if (!shaders) return nullptr;
  if (!key.IsPixelStage()) return MapNew(shaders->vertexTable, key.words[0], key.words[1], GRD_NewVertexShader());
  GRD_ShaderKey pixelKey;
  pixelKey.Set(key.GetEffect(), key.GetTechnique(), 0, 0, key.words[2], key.words[3] & 0xFFFFF, 0);
  pixelKey.words[0] |= GRD_ShaderKey::kStageBit;
  const s32 found = shaders->pixelTable.Find(pixelKey.words[2], pixelKey.words[3]);
  if (found >= 0) return shaders->pixelTable.GetObject(u32(found));
  return MapNew(shaders->pixelTable, pixelKey.words[2], pixelKey.words[3], GRD_NewPixelShader());
}
