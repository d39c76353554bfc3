// "RX3_material_SkyMat", the sky material of the deferred pipeline: a vertical gradient
// from the horizon colour to the zenith colour, a sun disc and halo around the direction of
// the scene's main directional light, a tint towards a back colour and up to four scrolling
// texture layers. Its parameters live in its sky record; a viewport whose render settings
// carry a sky override draws with the viewport's record instead. The material holds one
// resource reference to each texture in its layers, given up only by Destroy with a
// non-zero flag.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/rx3_skymatparams.h"

class RX3_material_SkyMat : public RX3_Material {
 public:
  static constexpr u32 kLayers = 4;
  static constexpr u32 kComputeFlags = 0x20000;
  static constexpr u32 kFlagsToClear = 10;
  // Define indices of the kind's registrar.
  enum Define : u32 { kDefineSun, kDefineHalo, kDefineColourBack, kDefineLayer0 };
  // The render-settings flag and the override bit that put the viewport's record in use.
  static constexpr u32 kViewportSkyOverride = 0x200000;

  struct Layer {
    f32 value = 1.0f;
    u32 on = 1;  // the layer's enable word
    RX3_Texture* texture = nullptr;
  };

  RX3_material_SkyMat();
  // Releases none of the layer textures.
  ~RX3_material_SkyMat() override;
  // Every field back to its default (layers enabled, no textures), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With a non-zero flag releases each layer texture on the texture table and empties its
  // slot; then frees the packets and deletes the material.
  void Destroy(u32 releaseFlag) override;
  // Rebuilds a stale packet, then rewrites its sixteen pixel constants from the sky record
  // in use on every call, so colour and layer changes show without a rebuild. 1 when it
  // rebuilt.
  u32 UpdateDrawPackets() override;
  u32 ComputeFlags() override { return m_Flags = kComputeFlags; }
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  // Registers each layer texture with the texture table.
  void Prepare() override;
  // Appends each layer texture, layer 0 first; one the array has no room for is left out.
  void CollectResources(PointerArray& resources) override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SkyMat); }
  // The version word, the sky record read with it, from version 6 each layer's texture key
  // (requested through the resource loader) and enable word. Before version 9 layer 0's
  // colour component 3 is 0.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  u32 SetFloat(u32 id, f32 value) override;
  // The sky takes no pairs: 1, nothing stored.
  u32 SetFloat2(u32 id, f32 x, f32 y) override;
  // The five sky colours take (x, y, z) into components 2, 1, 0 and keep component 3; the
  // layer colours take all four in order.
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;

  // The record the packet draws with now: the current viewport's when its render settings
  // carry the sky override with its bit 0 set, else the material's own.
  const RX3_SkyMatParams& GetEffectiveSky() const;
  // Towards the sun: the negated, normalised direction of the renderer's main directional
  // light; (0, 0, 1) without one, (0, 0, 0) for a zero-length direction.
  static void GetSunDirection(f32 out[3]);

  RX3_SkyMatParams m_Sky;
  Layer m_Layers[kLayers];

 protected:
  void BuildDrawPackets() override;
  // The sky record and the layers; texture references are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  // Moves textures the resource loader delivered into their layers.
  void TakeLoadedTextures();
  void WriteConstants(GRD_DrawPacket* packet) const;

  // The words the resource loader writes a requested layer texture's reference into.
  u32 m_LoadedTextures[kLayers] = {};
};
