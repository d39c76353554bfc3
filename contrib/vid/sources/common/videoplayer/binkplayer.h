// The video-texture service ("bink::BinkPlayerInterface"): keeps the textures that show
// videos and updates them once per frame. Nothing is decoded here: the update walks the
// textures and counts those whose dynamic source is a video player. Main thread only.
#pragma once

#include "engine/base/com/interface.h"

namespace com {
struct ClassRecord;
}
class RX3_Texture;

class BinkPlayer : public com::Interface {
 public:
  static constexpr u32 kVersion = 1;
  static constexpr u32 kMaxTextures = 32;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override;

  // Once each; false when the list is full.
  bool AddTexture(RX3_Texture* texture);
  void RemoveTexture(RX3_Texture* texture);
  u32 GetTextureCount() const { return m_Count; }
  // The per-frame update; answers how many textures have a video source.
  u32 UpdateTextures();

 private:
  RX3_Texture* m_Textures[kMaxTextures] = {};
  u32 m_Count = 0;
};
