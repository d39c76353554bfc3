/*
 * Reads animation-switch keys in their several record layouts and, when a key is triggered, plays
 * its animation on the state's target modifier. Load first settles the record version, since the
 * later skips and reads depend on it. TriggerKey then works from the loaded keys and leaves a
 * target that already plays the animation untouched.
 */
#include "engine/types/events/animationkind.h"

#include <cmath>
#include <new>

#include "engine/anim/animationplayer.h"
#include "engine/world/modifier.h"
#include "engine/world/worldfilecursor.h"

namespace {

constexpr f32 kSwitchFrameTime = 1.0f / 60.0f;

}  // namespace

bool AnimationSwitchKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime,
                              u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  u32 version = 0;
  if (stream.U8() == kVersioned) {
    version = stream.U32();
    if (!stream.Ok()) return false;
    // A newer key stores nothing after its version that this reader knows: the key keeps
    // its defaults and the record ends there.
    if (version > kNewestVersion) {
      keyVersion = version;
      speed = 1.0f;
      startFrame = kNoStartFrame;
      return true;
    }
    // A record without a version has already used up this byte in the test above.
    if (version <= 3) stream.Skip(1);
  }
  keyVersion = version;
  animation = stream.U16();
  if (version >= 2) stream.Skip(4);
  if (version >= 3) {
    speed = stream.F32();
    if (speed < 0.0f) speed = 1.0f;
    startFrame = stream.U16();
  } else {
    speed = 1.0f;
    startFrame = kNoStartFrame;
  }
  if (version <= 3) {
    stream.Skip(1);
    stream.Skip(version >= 1 ? 4 : 1);
    stream.Skip(2);
    stream.Skip(4 * (setVersion >= kEightWordVersion ? 8 : 4));
  }
  return stream.Ok();
}

void AnimationSwitchTrack::TriggerKey(EventTrackPlayer*, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  auto* player = dynamic_cast<AnimationPlayer*>(state->targetModifier.Get());
  if (!player || !player->HasAnimations()) return;
  const AnimationSwitchKey& key = keys[state->keyIndex];
  // Returning here also keeps the running position: the start frame counts only on a real switch.
  if (player->CurrentAnimation() == static_cast<s32>(key.animation)) return;
  player->Play(key.animation, 0);
  if (key.startFrame == 0 || key.startFrame == AnimationSwitchKey::kNoStartFrame) return;
  const f32 duration = player->Duration();
  // Frame 30 is 0.5 s, so in a 2 s animation the position becomes 0.25; a zero or infinite
  // duration leaves the position as Play set it.
  if (duration > 0.0f && std::isfinite(duration))
    player->SetNormalizedPosition(static_cast<f32>(key.startFrame) * kSwitchFrameTime / duration);
}

void RegisterAnimationSwitchEventKind() {
  EventTrackKinds::Register(AnimationSwitchKey::kKind,
                            [] { return static_cast<EventTrack*>(new (std::nothrow) AnimationSwitchTrack); });
}
