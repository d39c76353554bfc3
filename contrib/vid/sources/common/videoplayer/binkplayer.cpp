#include "contrib/vid/sources/common/videoplayer/binkplayer.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/com/classrecord.h"

com::ClassRecord BinkPlayer::s_ClassRecord = {"BinkPlayer", &BinkPlayer::Create, sizeof(BinkPlayer),
                                              nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_BinkPlayerLink(BinkPlayer::s_ClassRecord);
}

com::Interface* BinkPlayer::Create(void* memory) { return memory ? new (memory) BinkPlayer() : new BinkPlayer(); }

com::ClassRecord* BinkPlayer::GetClassRecord() const { return &s_ClassRecord; }

bool BinkPlayer::AddTexture(RX3_Texture* texture) {
  if (!texture) return false;
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Textures[i] == texture) return true;
  if (m_Count >= kMaxTextures) return false;
  m_Textures[m_Count++] = texture;
  return true;
}

void BinkPlayer::RemoveTexture(RX3_Texture* texture) {
  for (u32 i = 0; i < m_Count; ++i) {
    if (m_Textures[i] != texture) continue;
    m_Textures[i] = m_Textures[--m_Count];
    return;
  }
}

u32 BinkPlayer::UpdateTextures() {
  u32 videos = 0;
  for (u32 i = 0; i < m_Count; ++i) {
    const RX3_Texture* texture = m_Textures[i];
    if (texture->HasDynamicSource() && std::strcmp(texture->GetSource()->GetKindName(), "VideoPlayer") == 0) ++videos;
  }
  return videos;
}
