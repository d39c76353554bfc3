// The RX3_ library: the main viewport's size and ratio mode, the renderer's level-of-detail
// offset and clear-uncovered-screen setting, and the video players behind video textures.
#include <cstring>

#include "contrib/rx3/sources/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_settings.h"
#include "contrib/rx3/sources/rx3_texture.h"
#include "contrib/rx3/sources/rx3_texturetable.h"
#include "contrib/rx3/sources/rx3_visual.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/base/loa/interface.h"
#include "engine/world/scriptlibs/scriptlibio_parts.h"

namespace iolib {
namespace {

void Rx3LodOffsetSet(s64 offset) { RX3_VisualLodOffset = static_cast<u8>(offset); }
void Rx3RatioSet(s64 mode) { RX3_RatioSet(static_cast<s32>(mode)); }
s64 Rx3RatioGet() { return RX3_RatioGet(); }
s64 Rx3WidthGet() {
  s32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  return width;
}
s64 Rx3HeightGet() {
  s32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  return height;
}
void Rx3ClearUncoveredScreenSet(s64 enable, s64 value) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get())
    renderer->SetClearUncoveredScreen(enable != 0, static_cast<u32>(value));
}

// ---- video players

// The player instance of the video texture loaded under the key, or null. The loaded
// object is taken for a texture only when the renderer's texture table holds it, so that
// a key naming another kind of resource is never read as a texture.
VideoPlayerInstance* FindVideoPlayer(u32 key) {
  loa::Interface* loader = loa::GetInterface();
  void* object = loader && key ? loader->ObjectOf(key) : nullptr;
  if (!object) return nullptr;
  RX3_Texture* texture = nullptr;
  for (u32 slot = 0, count = RX3_TextureTable::GetSlotCount(); slot < count && !texture; ++slot)
    if (RX3_TextureTable::GetAt(slot) == object) texture = static_cast<RX3_Texture*>(object);
  if (!texture || !(texture->GetFlags() & RX3_Texture::kUsageDynamicSource) || !texture->GetSource()) return nullptr;
  const char* kind = texture->GetSource()->GetKindName();
  if (!kind || std::strcmp(kind, "VideoPlayer") != 0) return nullptr;
  return static_cast<VideoPlayerInstance*>(texture->GetSource()->GetInstance());
}
videoplayer::Player* FindPlayer(u32 key) {
  VideoPlayerInstance* instance = FindVideoPlayer(key);
  return instance ? &instance->GetPlayer() : nullptr;
}
// The timeline of the player's current video (an empty one while it plays none); null
// without a player.
const videoplayer::Timeline* FindTimeline(u32 key) {
  static const videoplayer::Timeline kEmpty;
  videoplayer::Player* player = FindPlayer(key);
  if (!player) return nullptr;
  return player->GetTimeline() ? player->GetTimeline() : &kEmpty;
}

// The instance keeps no sound of its own here: the call only checks the key.
void RX3_VideoPlayer_SetSoundInstance(u32 key, u32) { FindVideoPlayer(key); }
void RX3_VideoPlayer_SetSoundOffset(u32 key, f32 seconds) {
  if (videoplayer::Player* player = FindPlayer(key)) player->SetSoundOffset(seconds);
}
s64 RX3_VideoPlayer_SetQueueCapacity(u32 key, s64 capacity) {
  videoplayer::Player* player = FindPlayer(key);
  return player && player->SetQueueCapacity(static_cast<s32>(capacity));
}
void RX3_VideoPlayer_ClearQueue(u32 key) {
  if (videoplayer::Player* player = FindPlayer(key)) player->ClearQueue();
}
void RX3_VideoPlayer_FlushQueue(u32 key) {
  if (videoplayer::Player* player = FindPlayer(key)) player->FlushQueue();
}
s64 RX3_VideoPlayer_QueueExtractWithKey(u32 key, u32 video, s64 a, s64 b, s64 c, s64 d) {
  VideoPlayerInstance* instance = FindVideoPlayer(key);
  return instance ? instance->Queue(video, static_cast<s32>(a), static_cast<s32>(b), static_cast<s32>(c),
                                    static_cast<s32>(d))
                  : -1;
}
s64 RX3_VideoPlayer_GetExtractNb(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetExtractCount() : 0;
}
s64 RX3_VideoPlayer_GetFinishedExtractNb(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetFinishedExtractCount() : 0;
}
s64 RX3_VideoPlayer_GetRemainingExtractNb(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetRemainingExtractCount() : 0;
}
s64 RX3_VideoPlayer_GetExtractHandle(u32 key, s64 position) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetExtractHandle(static_cast<s32>(position)) : -1;
}
s64 RX3_VideoPlayer_GetCurrentExtractHandle(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetCurrentExtractHandle() : -1;
}
s64 RX3_VideoPlayer_GetExtractPosition(u32 key, s64 handle) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetExtractPosition(static_cast<s32>(handle)) : -1;
}
void RX3_VideoPlayer_Play(u32 key) {
  if (videoplayer::Player* player = FindPlayer(key)) player->Play();
}
void RX3_VideoPlayer_Stop(u32 key) {
  if (videoplayer::Player* player = FindPlayer(key)) player->Stop();
}
void RX3_VideoPlayer_Pause(u32 key, s64 pause) {
  if (videoplayer::Player* player = FindPlayer(key)) player->Pause(pause != 0);
}
s64 RX3_VideoPlayer_IsPlaying(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player && player->IsPlaying();
}
s64 RX3_VideoPlayer_IsPaused(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player && player->IsPaused();
}
s64 RX3_VideoPlayer_IsFinished(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return !player || player->IsFinished();
}
s64 RX3_VideoPlayer_Finish(u32 key, u32) {
  videoplayer::Player* player = FindPlayer(key);
  return !player || player->Finish();
}
s64 RX3_VideoPlayer_Seek(u32 key, f32 time) {
  videoplayer::Player* player = FindPlayer(key);
  return player && player->Seek(time);
}
f32 RX3_VideoPlayer_GetFrameRate(u32 key) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->frameRate : 0.0f;
}
s64 RX3_VideoPlayer_GetFrameNb(u32 key) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->frameCount : 0;
}
s64 RX3_VideoPlayer_GetCurrentFrame(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetCurrentFrame() : 0;
}
s64 RX3_VideoPlayer_CheckFrame(u32 key, s64 frame) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->CheckFrame(static_cast<s32>(frame)) : 0;
}
f32 RX3_VideoPlayer_GetDuration(u32 key) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->duration : 0.0f;
}
f32 RX3_VideoPlayer_GetCurrentTime(u32 key) {
  videoplayer::Player* player = FindPlayer(key);
  return player ? player->GetCurrentTime() : 0.0f;
}
f32 RX3_VideoPlayer_CheckTime(u32 key, f32 time) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->CheckTime(time) : 0.0f;
}
s64 RX3_VideoPlayer_ConvertTimeToFrame(u32 key, f32 time) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->ConvertTimeToFrame(time) : 0;
}
f32 RX3_VideoPlayer_ConvertFrameToTime(u32 key, s64 frame) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->ConvertFrameToTime(static_cast<s32>(frame)) : 0.0f;
}
s64 RX3_VideoPlayer_ConvertToFrame(u32 key, f32 x) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->ConvertToFrame(x) : 0;
}
f32 RX3_VideoPlayer_ConvertToTime(u32 key, f32 x) {
  const videoplayer::Timeline* timeline = FindTimeline(key);
  return timeline ? timeline->ConvertToTime(x) : 0.0f;
}

}  // namespace

void RegisterRx3() {
  Add<&Rx3LodOffsetSet>(304, "RX3_LodOffsetSet");
  Add<&Rx3RatioSet>(500, "RX3_RatioSet");
  Add<&Rx3RatioGet>(501, "RX3_RatioGet");
  Add<&Rx3WidthGet>(502, "RX3_WidthGet");
  Add<&Rx3HeightGet>(503, "RX3_HeightGet");
  Add<&Rx3ClearUncoveredScreenSet>(504, "RX3_ClearUncoveredScreenSet");

  Add<&RX3_VideoPlayer_SetSoundInstance>(1008, "RX3_VideoPlayer_SetSoundInstance");
  Add<&RX3_VideoPlayer_SetSoundOffset>(1009, "RX3_VideoPlayer_SetSoundOffset");
  Add<&RX3_VideoPlayer_SetQueueCapacity>(1010, "RX3_VideoPlayer_SetQueueCapacity");
  Add<&RX3_VideoPlayer_ClearQueue>(1011, "RX3_VideoPlayer_ClearQueue");
  Add<&RX3_VideoPlayer_FlushQueue>(1012, "RX3_VideoPlayer_FlushQueue");
  Add<&RX3_VideoPlayer_QueueExtractWithKey>(1013, "RX3_VideoPlayer_QueueExtractWithKey");
  Add<&RX3_VideoPlayer_GetExtractNb>(1015, "RX3_VideoPlayer_GetExtractNb");
  Add<&RX3_VideoPlayer_GetFinishedExtractNb>(1016, "RX3_VideoPlayer_GetFinishedExtractNb");
  Add<&RX3_VideoPlayer_GetRemainingExtractNb>(1017, "RX3_VideoPlayer_GetRemainingExtractNb");
  Add<&RX3_VideoPlayer_GetExtractHandle>(1018, "RX3_VideoPlayer_GetExtractHandle");
  Add<&RX3_VideoPlayer_GetCurrentExtractHandle>(1019, "RX3_VideoPlayer_GetCurrentExtractHandle");
  Add<&RX3_VideoPlayer_GetExtractPosition>(1020, "RX3_VideoPlayer_GetExtractPosition");
  Add<&RX3_VideoPlayer_Play>(1030, "RX3_VideoPlayer_Play");
  Add<&RX3_VideoPlayer_Stop>(1031, "RX3_VideoPlayer_Stop");
  Add<&RX3_VideoPlayer_Pause>(1032, "RX3_VideoPlayer_Pause");
  Add<&RX3_VideoPlayer_IsPlaying>(1033, "RX3_VideoPlayer_IsPlaying");
  Add<&RX3_VideoPlayer_IsPaused>(1034, "RX3_VideoPlayer_IsPaused");
  Add<&RX3_VideoPlayer_IsFinished>(1035, "RX3_VideoPlayer_IsFinished");
  Add<&RX3_VideoPlayer_Finish>(1040, "RX3_VideoPlayer_Finish");
  Add<&RX3_VideoPlayer_Seek>(1041, "RX3_VideoPlayer_Seek");
  Add<&RX3_VideoPlayer_GetFrameRate>(1042, "RX3_VideoPlayer_GetFrameRate");
  Add<&RX3_VideoPlayer_GetFrameNb>(1043, "RX3_VideoPlayer_GetFrameNb");
  Add<&RX3_VideoPlayer_GetCurrentFrame>(1044, "RX3_VideoPlayer_GetCurrentFrame");
  Add<&RX3_VideoPlayer_CheckFrame>(1045, "RX3_VideoPlayer_CheckFrame");
  Add<&RX3_VideoPlayer_GetDuration>(1046, "RX3_VideoPlayer_GetDuration");
  Add<&RX3_VideoPlayer_GetCurrentTime>(1047, "RX3_VideoPlayer_GetCurrentTime");
  Add<&RX3_VideoPlayer_CheckTime>(1048, "RX3_VideoPlayer_CheckTime");
  Add<&RX3_VideoPlayer_ConvertTimeToFrame>(1049, "RX3_VideoPlayer_ConvertTimeToFrame");
  Add<&RX3_VideoPlayer_ConvertFrameToTime>(1050, "RX3_VideoPlayer_ConvertFrameToTime");
  Add<&RX3_VideoPlayer_ConvertToFrame>(1051, "RX3_VideoPlayer_ConvertToFrame");
  Add<&RX3_VideoPlayer_ConvertToTime>(1052, "RX3_VideoPlayer_ConvertToTime");
}

}  // namespace iolib
