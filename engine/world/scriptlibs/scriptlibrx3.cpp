// The RX3_ library: the main viewport's size and ratio mode, the renderer's level-of-detail
// offset and clear-uncovered-screen setting, and the video players behind video textures.
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/base/loa/interface.h"
#include "engine/world/scriptlibs/scriptlibio_parts.h"

namespace iolib {
namespace {

// The lod offset is read by the render thread as it picks each lod's level.
void Rx3LodOffsetSet(s64 offset) {
  // The lock is scoped to the function body, so the store below completes before the destructor
  // lets the render thread go on.
  RX3_RendererLock lock;
  // The cast keeps only the low byte, so 3 stores 3, 256 stores 0 and -1 stores 255.
  RX3_VisualLodOffset = static_cast<u8>(offset);
}
// The screen layout the ratio sets is read by the render thread as it begins a scene.
// The screen layout is the render thread's while it draws (an offscreen view sets the main
// viewport's size for its pass): these natives read and write it under the renderer lock.
void Rx3RatioSet(s64 mode) {
  RX3_RendererLock lock;
  RX3_RatioSet(static_cast<s32>(mode));
}
s64 Rx3RatioGet() {
  RX3_RendererLock lock;
  // The return value is computed before the lock's destructor runs, so the read itself still
  // happens under the lock.
  return RX3_RatioGet();
}
s64 Rx3WidthGet() {
  RX3_RendererLock lock;
  // Both start at zero, so a call that leaves them unwritten makes the script read 0 rather than
  // stack garbage.
  s32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  return width;
}
s64 Rx3HeightGet() {
  RX3_RendererLock lock;
  s32 width = 0, height = 0;
  // The size comes as a pair, so the width is fetched here too and dropped. A script asking for
  // width and height takes the lock twice, and the size may change between the two calls.
  RX3_GetMainViewportSize(&width, &height);
  return height;
}
// Without a renderer the call does nothing and the setting is not remembered for later. Any
// nonzero enable counts as on, and value keeps its low 32 bits, so -1 arrives as 0xFFFFFFFF.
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
  // The condition groups as (loader && key), so a null loader is never dereferenced and key 0
  // answers null without a lookup.
  void* object = loader && key ? loader->ObjectOf(key) : nullptr;
  if (!object) return nullptr;
  RX3_Texture* texture = nullptr;
  // The scan compares addresses only and reads nothing through object, whose type is still unknown
  // here. The cast happens on a match, which also ends the loop through !texture. The cost grows
  // with the table's slot count, and every video player native pays it on each call that finds a
  // loaded object.
  for (u32 slot = 0, count = RX3_TextureTable::GetSlotCount(); slot < count && !texture; ++slot)
    if (RX3_TextureTable::GetAt(slot) == object) texture = static_cast<RX3_Texture*>(object);
  // The order matters: texture is tested before its flags are read, and the source must exist
  // before its kind name is asked for below.
  if (!texture || !(texture->GetFlags() & RX3_Texture::kUsageDynamicSource) || !texture->GetSource()) return nullptr;
  const char* kind = texture->GetSource()->GetKindName();
  // strcmp may not be given null, hence the test before it. The comparison is exact, including
  // case.
  if (!kind || std::strcmp(kind, "VideoPlayer") != 0) return nullptr;
  // The kind name is the only evidence for this cast, as nothing checks the instance's type at run
  // time. A new source kind must therefore not reuse the name "VideoPlayer" for another instance
  // type.
  return static_cast<VideoPlayerInstance*>(texture->GetSource()->GetInstance());
}
videoplayer::Player* FindPlayer(u32 key) {
  VideoPlayerInstance* instance = FindVideoPlayer(key);
  return instance ? instance->GetPlayer() : nullptr;
}
// The player's current extract (an empty one while there is none); null without a player.
const videoplayer::Extract* FindExtract(u32 key) {
  // Built once on the first call and shared by all later ones, so the returned pointer stays valid
  // after the function ends. It is const because every caller without a current extract sees the
  // same object.
  static const videoplayer::Extract kEmpty;
  videoplayer::Player* player = FindPlayer(key);
  // Null is kept for a missing player, which lets OnExtract tell that case from a player that has
  // no current extract.
  if (!player) return nullptr;
  return player->GetCurrentExtract() ? player->GetCurrentExtract() : &kEmpty;
}

// What the operation answers on the key's player (or current extract), or the neutral value
// without one.
template <class R, class F>
R OnPlayer(u32 key, R neutral, F operation) {
  // R is deduced from neutral unless the caller names it, and the operation's result is cast to
  // it. With R as s64, a bool true comes back as 1.
  videoplayer::Player* player = FindPlayer(key);
  return player ? static_cast<R>(operation(*player)) : neutral;
}
template <class R, class F>
R OnExtract(u32 key, R neutral, F operation) {
  // The neutral value is used only when there is no player. With a player but no current extract,
  // the operation runs on the empty extract and its answer is returned.
  const videoplayer::Extract* extract = FindExtract(key);
  return extract ? static_cast<R>(operation(*extract)) : neutral;
}
using Player = videoplayer::Player;
using Extract = videoplayer::Extract;

void RX3_VideoPlayer_SetSoundInstance(u32 key, u32 sound) {
  // This goes to the instance itself, not to its Player, so it does not depend on GetPlayer
  // answering one.
  if (VideoPlayerInstance* instance = FindVideoPlayer(key)) instance->SetSoundInstance(sound);
}
void RX3_VideoPlayer_SetSoundOffset(u32 key, f32 seconds) {
  // The lambda returns a dummy 0 because OnPlayer casts the operation's result to R, here int from
  // the neutral 0, and a void result could not be cast.
  OnPlayer(key, 0, [&](Player& p) { p.SetSoundOffset(seconds); return 0; });
}
s64 RX3_VideoPlayer_SetQueueCapacity(u32 key, s64 capacity) {
  return OnPlayer<s64>(key, 0, [&](Player& p) { return p.SetQueueCapacity(static_cast<s32>(capacity)); });
}
void RX3_VideoPlayer_ClearQueue(u32 key) {
  OnPlayer(key, 0, [](Player& p) { p.ClearQueue(); return 0; });
}
void RX3_VideoPlayer_FlushQueue(u32 key) {
  OnPlayer(key, 0, [](Player& p) { p.FlushQueue(); return 0; });
}
s64 RX3_VideoPlayer_QueueExtractWithKey(u32 key, u32 video, s64 a, s64 b, s64 c, s64 d) {
  VideoPlayerInstance* instance = FindVideoPlayer(key);
  // The address passed is that of the local parameter, valid only during this call. The four
  // numbers arrive as integers and become floats, which are exact up to 16777216; 16777217 would
  // become 16777216. Without an instance the answer is -1.
  return instance ? instance->QueueExtract(&video, static_cast<f32>(a), static_cast<f32>(b), static_cast<f32>(c),
                                           static_cast<f32>(d))
                  : -1;
}
s64 RX3_VideoPlayer_GetExtractNb(u32 key) {
  return OnPlayer<s64>(key, 0, [](Player& p) { return p.GetExtractNb(); });
}
s64 RX3_VideoPlayer_GetFinishedExtractNb(u32 key) {
  return OnPlayer<s64>(key, 0, [](Player& p) { return p.GetFinishedExtractNb(); });
}
s64 RX3_VideoPlayer_GetRemainingExtractNb(u32 key) {
  return OnPlayer<s64>(key, 0, [](Player& p) { return p.GetRemainingExtractNb(); });
}
s64 RX3_VideoPlayer_GetExtractHandle(u32 key, s64 position) {
  // The neutral value is -1 rather than 0, so a missing player does not read as handle 0.
  return OnPlayer<s64>(key, -1, [&](Player& p) { return p.GetExtractHandle(static_cast<s32>(position)); });
}
s64 RX3_VideoPlayer_GetCurrentExtractHandle(u32 key) {
  // The handle reported is the player's current index.
  return OnPlayer<s64>(key, -1, [](Player& p) { return p.GetCurrentIndex(); });
}
s64 RX3_VideoPlayer_GetExtractPosition(u32 key, s64 handle) {
  return OnPlayer<s64>(key, -1, [&](Player& p) { return p.GetExtractPosition(static_cast<s32>(handle)); });
}
void RX3_VideoPlayer_Play(u32 key) {
  OnPlayer(key, 0, [](Player& p) { p.Play(); return 0; });
}
void RX3_VideoPlayer_Stop(u32 key) {
  OnPlayer(key, 0, [](Player& p) { p.Stop(); return 0; });
}
void RX3_VideoPlayer_Pause(u32 key, s64 pause) {
  OnPlayer(key, 0, [&](Player& p) { p.Pause(pause != 0); return 0; });
}
s64 RX3_VideoPlayer_IsPlaying(u32 key) {
  return OnPlayer<s64>(key, 0, [](Player& p) { return p.IsPlaying(); });
}
s64 RX3_VideoPlayer_IsPaused(u32 key) {
  return OnPlayer<s64>(key, 0, [](Player& p) { return p.IsPaused(); });
}
s64 RX3_VideoPlayer_IsFinished(u32 key) {
  // A missing player answers 1, so a script that waits for the end of a video does not wait
  // forever on a key that has no player.
  return OnPlayer<s64>(key, 1, [](Player& p) { return p.IsFinished(); });
}
s64 RX3_VideoPlayer_Finish(u32 key, u32) {
  // The second argument is accepted and ignored. As with IsFinished, a missing player answers 1.
  return OnPlayer<s64>(key, 1, [](Player& p) { return p.Finish(); });
}
s64 RX3_VideoPlayer_Seek(u32 key, f32 time) {
  return OnPlayer<s64>(key, 0, [&](Player& p) { return p.Seek(time, false); });
}
s64 RX3_VideoPlayer_GetCurrentFrame(u32 key) {
  return OnPlayer<s64>(key, 0, [](Player& p) { return p.GetCurrentFrame(); });
}
f32 RX3_VideoPlayer_GetCurrentTime(u32 key) {
  return OnPlayer<f32>(key, 0.0f, [](Player& p) { return p.GetCurrentTime(); });
}
f32 RX3_VideoPlayer_GetFrameRate(u32 key) {
  // The value belongs to the current extract, looked up again on each call, so it can differ once
  // the player moves to another extract.
  return OnExtract<f32>(key, 0.0f, [](const Extract& e) { return e.info.frameRate; });
}
s64 RX3_VideoPlayer_GetFrameNb(u32 key) {
  return OnExtract<s64>(key, 0, [](const Extract& e) { return e.info.frameCount; });
}
s64 RX3_VideoPlayer_CheckFrame(u32 key, s64 frame) {
  return OnExtract<s64>(key, 0, [&](const Extract& e) { return e.CheckFrame(static_cast<s32>(frame)); });
}
f32 RX3_VideoPlayer_GetDuration(u32 key) {
  return OnExtract<f32>(key, 0.0f, [](const Extract& e) { return e.duration; });
}
f32 RX3_VideoPlayer_CheckTime(u32 key, f32 time) {
  return OnExtract<f32>(key, 0.0f, [&](const Extract& e) { return e.CheckTime(time); });
}
s64 RX3_VideoPlayer_ConvertTimeToFrame(u32 key, f32 time) {
  // The conversion uses the current extract's own data, so a frame number obtained here should not
  // be kept across a change of extract.
  return OnExtract<s64>(key, 0, [&](const Extract& e) { return e.ConvertTimeToFrame(time); });
}
f32 RX3_VideoPlayer_ConvertFrameToTime(u32 key, s64 frame) {
  return OnExtract<f32>(key, 0.0f, [&](const Extract& e) { return e.ConvertFrameToTime(static_cast<s32>(frame)); });
}
s64 RX3_VideoPlayer_ConvertToFrame(u32 key, f32 x) {
  return OnExtract<s64>(key, 0, [&](const Extract& e) { return e.ConvertToFrame(x); });
}
f32 RX3_VideoPlayer_ConvertToTime(u32 key, f32 x) {
  return OnExtract<f32>(key, 0.0f, [&](const Extract& e) { return e.ConvertToTime(x); });
}

}  // namespace

// The natives above have internal linkage, so this registration is what makes them reachable from
// outside. Each function is passed as a template argument, so its parameter and return types are
// part of what Add is instantiated with: changing an s64 to an f32 changes the registered native.
void RegisterRx3() {
  Add<&Rx3LodOffsetSet>(304, "RX3_LodOffsetSet");
  Add<&Rx3RatioSet>(500, "RX3_RatioSet");
  Add<&Rx3RatioGet>(501, "RX3_RatioGet");
  Add<&Rx3WidthGet>(502, "RX3_WidthGet");
  Add<&Rx3HeightGet>(503, "RX3_HeightGet");
  Add<&Rx3ClearUncoveredScreenSet>(504, "RX3_ClearUncoveredScreenSet");

  // The ids are written out by hand and have gaps, such as 1014 between 1013 and 1015, so they do
  // not follow from the order of the lines.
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
