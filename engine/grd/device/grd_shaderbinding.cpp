/*
 * Ties a binding to the vertex and pixel shader pair its key selects in the shader cache. SetKey
 * looks the pair up and enters the binding with its key words in the cache's binding table.
 * EnsureResolved reads those words back to run SetKey again, and Forget takes the entry out.
 */
#include "engine/grd/grd_shaderbinding.h"

#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shadermanager.h"

namespace {

GRD_ShaderCache* BindingCache() {
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  return manager ? manager->GetCache() : nullptr;
}

}  // namespace

s32 GRD_ShaderBinding::SetKey(u32 effect, u32 technique, u32 vertexLow, u32 vertexHigh, u32 pixelLow,
                              u32 pixelHigh) {
  GRD_ShaderKey key;
  key.Set(effect, technique, vertexLow, vertexHigh, pixelLow, pixelHigh & 0xFFFFF, 0);
  const GRD_DefineMask compressed = GRD_GetCompressedPositionMask();
  if ((vertexLow & compressed.low) | (vertexHigh & compressed.high)) m_Flags |= kFlagCompressedPosition;

  GRD_ShaderCache* cache = BindingCache();
  // Without a cache the old pair is dropped and the registered flag is left as it was, as the key
  // was entered in no table.
  if (!cache) {
    m_VertexShader = nullptr;
    m_PixelShader = nullptr;
    return 0;
  }
  GRD_VertexShader* vertex = nullptr;
  GRD_PixelShader* pixel = nullptr;
  cache->FindShaderPair(key, &vertex, &pixel);
  if (cache->GetTechniqueInfo(key.GetEffect(), key.GetTechnique(), nullptr, nullptr)) m_Flags &= ~kFlagNoTechnique;
  else m_Flags |= kFlagNoTechnique;
  m_VertexShader = vertex;
  m_PixelShader = pixel;
  GRD_BindingTable& table = cache->GetBindings();
  if (table.NeedsGrow()) table.Rehash(table.GetBits() + 1);
  const s32 entered = table.Insert(this, key.words);
  m_Flags |= kFlagRegistered;
  return entered == 1 ? 1 : 0;
}

void GRD_ShaderBinding::Forget() {
  if (!(m_Flags & kFlagRegistered)) return;
  if (GRD_ShaderCache* cache = BindingCache()) cache->GetBindings().Remove(this);
}

void GRD_ShaderBinding::EnsureResolved(GRD_Device*, GRD_ShaderBinding* binding) {
  if (!binding || (binding->m_Flags & kFlagRegistered)) return;
  GRD_ShaderCache* cache = BindingCache();
  if (!cache) return;
  const s32 slot = cache->GetBindings().Find(binding);
  if (slot < 0) return;
  const GRD_BindingSlot entry = cache->GetBindings().GetSlot(u32(slot));
  // Word 0 holds the effect in bits 0-6, the technique in bits 7-10 and the start of the vertex
  // mask from bit 12; word 1 completes its 52 bits. A word 0 of 0x1085 gives effect 5, technique 1
  // and vertex bit 0.
  const u64 vertexMask = ((u64(entry.shaderKey[1]) << 32) | entry.shaderKey[0]) >> 12;
  binding->SetKey(entry.shaderKey[0] & 0x7F, (entry.shaderKey[0] >> 7) & 0xF, u32(vertexMask),
                  u32(vertexMask >> 32) & 0xFFFFF, entry.shaderKey[2], entry.shaderKey[3] & 0xFFFFF);
}
