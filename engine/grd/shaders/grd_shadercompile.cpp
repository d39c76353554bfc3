// The permutation step of the shader cache. The compiler does not run here yet: every
// missing permutation is mapped to an empty object, as a failed compilation is, so that it
// draws with the default shaders and is not tried again in this run.
#include "engine/grd/shaders/grd_shadercompile.h"

#include "engine/grd/shaders/grd_shadercache.h"

GRD_ShaderObject* GRD_CompileShader(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key, GRD_FileBuffer*) {
  if (!shaders) return nullptr;
  if (!key.IsPixelStage()) {
    GRD_VertexShader* object = GRD_NewVertexShader();
    if (!object) return nullptr;
    if (shaders->vertexTable.Insert(key.words[0], key.words[1], object) < 0) {
      object->Release();
      return nullptr;
    }
    return object;
  }
  GRD_ShaderKey pixelKey;
  pixelKey.Set(key.GetEffect(), key.GetTechnique(), 0, 0, key.words[2], key.words[3] & 0xFFFFF, 0);
  pixelKey.words[0] |= GRD_ShaderKey::kStageBit;
  const s32 found = shaders->pixelTable.Find(pixelKey.words[2], pixelKey.words[3]);
  if (found >= 0) return shaders->pixelTable.GetObject(u32(found));
  GRD_PixelShader* object = GRD_NewPixelShader();
  if (!object) return nullptr;
  if (shaders->pixelTable.Insert(pixelKey.words[2], pixelKey.words[3], object) < 0) {
    object->Release();
    return nullptr;
  }
  return object;
}
