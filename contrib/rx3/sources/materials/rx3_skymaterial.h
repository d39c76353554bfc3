// "RX3_material_SkyMat", the sky material of the deferred pipeline: its sky record and four
// layers, each a value, a switch word and a texture slot. The material holds one resource
// reference to each texture in its slots, given up only by Destroy with a non-zero flag.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_skymatparams.h"

class RX3_material_SkyMat : public RX3_Material {
 public:
  static constexpr u32 kLayers = 4;

  struct Layer {
    f32 value = 1.0f;
    u32 on = 1;
    RX3_Texture* texture = nullptr;
  };

  RX3_material_SkyMat();
  // Releases none of the layer textures.
  ~RX3_material_SkyMat() override;
  // With a non-zero flag releases each layer texture on the texture table and empties its
  // slot; then frees the packets and deletes the material.
  void Destroy(u32 releaseFlag) override;
  // Registers each layer texture with the texture table.
  void Prepare() override;
  // Appends each layer texture, layer 0 first; one the array has no room for is left out.
  void CollectResources(PointerArray& resources) override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SkyMat); }

  RX3_SkyMatParams m_Sky;
  Layer m_Layers[kLayers];

 protected:
  // The sky record and the layers; texture references are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;
};
