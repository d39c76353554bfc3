#include "contrib/rx3/sources/materials/rx3_skymaterial.h"

#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/containers/pointerarray.h"

RX3_material_SkyMat::RX3_material_SkyMat() : RX3_Material("RX3_material_SkyMat") { m_Sky.SetDefaults(); }

RX3_material_SkyMat::~RX3_material_SkyMat() = default;

void RX3_material_SkyMat::Destroy(u32 releaseFlag) {
  if (releaseFlag != 0) {
    for (Layer& layer : m_Layers) {
      if (!layer.texture) continue;
      RX3_TextureTable::Release(layer.texture);
      layer.texture = nullptr;
    }
  }
  RX3_Material::Destroy(releaseFlag);
}

void RX3_material_SkyMat::Prepare() {
  for (Layer& layer : m_Layers)
    if (layer.texture) RX3_TextureTable::Register(layer.texture);
}

void RX3_material_SkyMat::CollectResources(PointerArray& resources) {
  for (Layer& layer : m_Layers)
    if (layer.texture) resources.Append(layer.texture);
}

void RX3_material_SkyMat::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_SkyMat&>(source);
  m_Sky = other.m_Sky;
  for (u32 i = 0; i < kLayers; ++i) m_Layers[i] = other.m_Layers[i];
}
