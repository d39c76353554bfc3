// The automatic player of a sound bank: a small state machine run in the modifier's Apply that
// starts the bank's sounds when the play condition holds (the listener in an event zone, a
// script's answer, at start, always, a switch, a mix group playing), stops them on the stop
// condition, limits how often and how many times they play (counts shared by file when asked)
// and places every playing instance each frame: on the owner, at a random point of an event
// zone, on a bone of another object, or mixed from localizer objects. Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class GameObject;
class SnkModifier;
class SnkPlayerData;
struct PlayingInstanceNode;
namespace SLib {
class SoundObject;
}

// The event-zone questions the player asks of its owner's zone modifiers (the n-th zone
// modifier of the owner). Until event zones exist the seam's own answers say "not inside" and
// "no such zone"; the zone type installs its own.
struct SnkZoneQueries {
  // Whether the point lies inside the owner's zone number zone.
  bool (*containsPoint)(GameObject* owner, u32 zone, const mth::Vector3& point);
  // Turns three random values in 0..1 into a point inside the owner's zone number zone; false
  // when the owner has no such zone.
  bool (*pointInZone)(GameObject* owner, u32 zone, const f32 random[3], mth::Vector3& out);
};
void SetSnkZoneQueries(const SnkZoneQueries* queries);
const SnkZoneQueries& GetSnkZoneQueries();

class SnkPlayer {
 public:
  static constexpr u32 kCreateFlags = 32;
  static constexpr s32 kSilenced = -10000;

  // The state machine's frame, then the positioning pass.
  static void Apply(SnkModifier& snk);
  // State 0's and state 5's repeat check: an exhausted player goes to state 7.
  static void RepeatCheck(SnkPlayerData& player);
  // Adds the player's count to its file's shared count; true while the total stays within the
  // player's max play count.
  static bool CheckSharedPlayCount(SnkPlayerData& player);
  // The play (or stop) condition of the player's activation kind, inverted when asked.
  static bool Condition(SnkModifier& snk, bool play);
  static void StartAll(SnkModifier& snk);
  static void StopAll(SnkModifier& snk);
  // The engine's end callback of the player's instances (modifier: the SnkModifier).
  static void OnInstanceEnded(SLib::SoundObject* instance, void* modifier);
  // A point mixed from localizer objects (32-bit references; 0, -1 and values up to 200 are no
  // objects) weighted by inverse squared distance to the listener and their levels; with
  // clamp (and more than one localizer) pulled onto the ray from the listener at the nearest
  // localizer's distance. False when no localizer counts.
  static bool WeightedLocalizerPosition(const SnkPlayerData& player, const u32* objects, const s32* levels, u32 count,
                                        const mth::Vector3& listener, bool clamp, mth::Vector3& point);
  // Frees the process-wide shared play counts (shutdown).
  static void ReleaseSharedPlayCounts();
  // The shared count of a file key (0 when absent).
  static u32 SharedPlayCount(u32 fileKey);
  // For the program's report: how many sounds the players started, and the last one (check it
  // with the engine's IsValidObject before use).
  static u32 StartedCount();
  static SLib::SoundObject* LastStarted();

 private:
  static void StartOne(SnkModifier& snk, void* sound);
  static void Place(SnkModifier& snk, PlayingInstanceNode& node, bool starting);
  static void PlaceByLocalizers(SnkModifier& snk, PlayingInstanceNode& node, bool clamp);
  static void PlaceChannelsOnLocalizers(SnkModifier& snk, PlayingInstanceNode& node);
  static void PlaceByChannelLocalizers(SnkModifier& snk, PlayingInstanceNode& node);
  static void PositioningPass(SnkModifier& snk);
  static bool AnyActive(const SnkPlayerData& player);
};
