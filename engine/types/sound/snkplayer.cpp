/*
 * Runs one step of a numbered state machine per Apply call and keeps the list of sound instances
 * that this player started. StartOne pushes a node for each new instance, and nodes leave the list
 * through StopAll, ReleaseInstances, the end callback or the positioning pass that closes every
 * Apply. Condition answers both the play and the stop question from the player's activation words,
 * its counters and the switch flags that OnApplyStateChanged raises. The play count table and the
 * zone query pointer are shared by all players in the process. The property getters read the
 * newest instance, while the setters walk the whole list.
 */
#include "engine/types/sound/snkplayer.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "engine/base/containers/dynarray.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/types/sound/soundbank.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/inserts/insertsupport.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/soundobject.h"
#include "slib/services/engineinterface.h"

namespace {

// --- The event-zone seam ------------------------------------------------------------------------

bool SnkNoZoneContains(GameObject*, u32, const mth::Vector3&) { return false; }
bool SnkNoZonePoint(GameObject*, u32, const f32*, mth::Vector3&) { return false; }
const SnkZoneQueries kSnkNoZones = {&SnkNoZoneContains, &SnkNoZonePoint};
// Never null, since SetSnkZoneQueries puts the default table back for a null argument. Condition
// and Place therefore call through it without a test.
const SnkZoneQueries* s_ZoneQueries = &kSnkNoZones;

// --- Shared play counts ---------------------------------------------------------------------------

KeyedArray* s_SharedPlayCounts = nullptr;
u32 s_Started = 0;
SLib::SoundObject* s_LastStarted = nullptr;

// Creates the table on first use. A failed allocation or Init leaves the pointer null, so the next
// call tries again.
KeyedArray* SnkSharedPlayCounts() {
  if (s_SharedPlayCounts) return s_SharedPlayCounts;
  auto* table = new (std::nothrow) KeyedArray;
  if (!table || !table->Init(4, 10, true)) {
    delete table;
    return nullptr;
  }
  s_SharedPlayCounts = table;
  return table;
}

// --- Helpers --------------------------------------------------------------------------------------

bool SnkIsFinished(SLib::SoundObject* object) {
  // A paused instance, one still waiting out its delay and one whose play request is outstanding
  // all report false, although they may have no activity yet. Without these tests the positioning
  // pass would release a sound before it was heard.
  return object->pauseMask == 0 && !object->IsDelayPending() && object->request != SLib::SoundObject::kRequestPlay &&
         object->GetActivity() == 0;
}

mth::Vector3 SnkOwnerPosition(GameObject* owner) {
  if (!owner) return {0.0f, 0.0f, 0.0f};
  return owner->GetWorldTransform()->position;
}

// The position of the first active micro of the mix and micro state.
bool SnkListener(mth::Vector3& out) {
  SLib::EngineBase* engine = SLib::GetEngine();
  const SLib::MixState* mix = engine ? engine->GetMixState() : nullptr;
  u32 running = 0;
  u32 micro = 0;
  const SLib::MicroRecord* record = SLib::NextActiveMicro(mix, running, micro);
  if (!record) return false;
  out = {record->current.position[0], record->current.position[1], record->current.position[2]};
  return true;
}

// A localizer entry that names an object: 0, -1 and the values up to 200 do not.
GameObject* SnkLocalizerObject(u32 ref) {
  // As an unsigned value -1 is the largest one, so it passes the upper test and needs its own
  // comparison.
  if (ref == 0 || ref == 0xFFFFFFFFu || ref <= SnkPlayerData::kObjectKeyAbove) return nullptr;
  return static_cast<GameObject*>(Keel::FromRef32(ref));
}

// The localizer's object when the skip rules keep it, with its world position.
GameObject* SnkKeptLocalizer(const SnkPlayerData& player, u32 ref, mth::Vector3& position) {
  GameObject* object = SnkLocalizerObject(ref);
  if (!object) return nullptr;
  // With bit 0 of localizerFlags set, an object without kCtlApply is left out as if it were not in
  // the list. The position is written only when the object is kept.
  if ((player.localizerFlags & 0x1) && !(object->controlFlags & GameObject::kCtlApply)) return nullptr;
  const ObjectTransform* world = object->GetWorldTransform();
  if (!world) return nullptr;
  position = world->position;
  return object;
}

void SnkUnlink(SnkPlayerData& player, PlayingInstanceNode* node) {
  // Walks the links rather than the nodes, so removing the head needs no special case. The node is
  // found by address, and one that is no longer in the list is left alone along with the count.
  // The instance itself is not released here.
  for (PlayingInstanceNode** link = &player.playing; *link; link = &(*link)->next) {
    if (*link != node) continue;
    *link = node->next;
    delete node;
    if (player.playingCount) --player.playingCount;
    return;
  }
}

f32 SnkLength(const mth::Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

// Only the pointer is kept, so the table passed in must live as long as it stays installed.
void SetSnkZoneQueries(const SnkZoneQueries* queries) { s_ZoneQueries = queries ? queries : &kSnkNoZones; }
const SnkZoneQueries& GetSnkZoneQueries() { return *s_ZoneQueries; }

// --- SnkPlayerData's instance list -----------------------------------------------------------------

void SnkPlayerData::ReleaseInstances() {
  SLib::EngineBase* engine = SLib::GetEngine();
  while (PlayingInstanceNode* node = playing) {
    // The node leaves the list before its instance is released. If the release runs
    // OnInstanceEnded, that callback finds no node for it and cannot delete it a second time.
    playing = node->next;
    if (engine && node->instance && engine->IsValidObject(node->instance)) engine->ReleaseInstance(node->instance);
    delete node;
  }
  playingCount = 0;
}

// --- Shared play counts ----------------------------------------------------------------------------

bool SnkPlayer::CheckSharedPlayCount(SnkPlayerData& player) {
  // This is a write as well as a test: each call adds the player's whole playCount to the stored
  // total, not just the plays since the last call. A lone player checked at counts 0, 1, 2 and 3
  // stores 0, 1, 3 and 6. Without a table the player's own count decides.
  KeyedArray* table = SnkSharedPlayCounts();
  u32 total = player.playCount;
  if (table) {
    if (const void* entry = table->Get(player.fileKey, nullptr)) total += *static_cast<const u32*>(entry);
    table->Insert(player.fileKey, &total);
  }
  // A total equal to the maximum still passes, unlike modes 1 and 3 in RepeatCheck, which end the
  // player as soon as its count reaches the maximum.
  return total <= player.maxPlayCount;
}

u32 SnkPlayer::StartedCount() { return s_Started; }
SLib::SoundObject* SnkPlayer::LastStarted() { return s_LastStarted; }

u32 SnkPlayer::SharedPlayCount(u32 fileKey) {
  const void* entry = s_SharedPlayCounts ? s_SharedPlayCounts->Get(fileKey, nullptr) : nullptr;
  return entry ? *static_cast<const u32*>(entry) : 0;
}

// Resetting the pointer lets a later check build a new table, in which the counts start again from
// nothing.
void SnkPlayer::ReleaseSharedPlayCounts() {
  if (s_SharedPlayCounts) s_SharedPlayCounts->Free();
  delete s_SharedPlayCounts;
  s_SharedPlayCounts = nullptr;
}

void SnkPlayer::RepeatCheck(SnkPlayerData& player) {
  // Apply sets state 1 or 6 just before this call, and an exhausted player has that overwritten
  // with 7. Modes other than 1 to 3 have no limit. With a maximum of 0, modes 1 and 3 end the
  // player before its first start.
  switch (player.RepeatMode()) {
    case 1:
    case 3:
      if (player.playCount >= player.maxPlayCount) player.state = 7;
      break;
    case 2:
      if (!CheckSharedPlayCount(player)) player.state = 7;
      break;
    default:
      break;
  }
}

// --- Conditions -------------------------------------------------------------------------------------

bool SnkPlayer::Condition(SnkModifier& snk, bool play) {
  SnkPlayerData& p = *snk.m_player;
  // The low byte holds the kind and the next byte the inversion: 0x0102 means kind 2, inverted.
  const u32 word = play ? p.playActivation : p.stopActivation;
  const u32 kind = word & 0xFF;
  bool result = false;
  switch (kind) {
    case SnkPlayerData::kKindZone: {
      mth::Vector3 where;
      GameObject* owner = snk.OwnerObject();
      const SoundAnchor& anchor = play ? p.playAnchor : p.stopAnchor;
      result = owner && anchor.GetPosition(where) &&
               s_ZoneQueries->containsPoint(owner, play ? p.playZoneOrGroup : p.stopZoneOrGroup, where);
      break;
    }
    case SnkPlayerData::kKindScript:
      if (ai::Trigger* trigger = play ? p.playCondition : p.stopCondition) {
        const s32 answer = trigger->Execute();
        // The two special answers mean that no script ran, so they count as false rather than as a
        // nonzero yes.
        result = answer != ai::Trigger::kUnbound && answer != ai::Trigger::kNotCallable && answer != 0;
      }
      break;
    case SnkPlayerData::kKindAtStart:
      // Holds only until the first counted start or stop. Starts made by a retrigger do not raise
      // playCount.
      result = (play ? p.playCount : p.stopCount) == 0;
      break;
    case SnkPlayerData::kKindAlways:
      result = true;
      break;
    case SnkPlayerData::kKindSwitchedObject:
      result = (p.applyFlags & (play ? SnkPlayerData::kOnObjectLevel : SnkPlayerData::kOffObjectLevel)) != 0;
      break;
    case SnkPlayerData::kKindSwitched:
      result = (p.applyFlags & (play ? SnkPlayerData::kOn : SnkPlayerData::kOff)) != 0;
      break;
    case SnkPlayerData::kKindGroup: {
      const SLib::EngineBase* engine = SLib::GetEngine();
      const SLib::MixState* mix = engine ? engine->GetMixState() : nullptr;
      const u32 group = play ? p.playZoneOrGroup : p.stopZoneOrGroup;
      // The range test comes before PlayingCount, so a group number beyond kGroups counts as not
      // playing.
      result = mix && group < SLib::MixState::kGroups && mix->PlayingCount(group) != 0;
      break;
    }
    default:
      return false;
  }
  const bool invertible = kind == SnkPlayerData::kKindZone || kind == SnkPlayerData::kKindScript ||
                          kind == SnkPlayerData::kKindGroup;
  // Inversion comes after every failure has become false. An inverted zone condition without an
  // owner, or an inverted script condition without a trigger, therefore holds. An unknown kind has
  // already returned false and is never inverted.
  if (invertible && ((word >> 8) & 0xFF) == 1) result = !result;
  return result;
}

// --- Starting and stopping -----------------------------------------------------------------------------

void SnkPlayer::StartAll(SnkModifier& snk) {
  SnkPlayerData& p = *snk.m_player;
  // The limit is tested once per start, not per bank item: with a maximum of 4, 3 playing and a
  // bank of 3 items, the list grows to 6. At the limit the play event does not run either.
  if (p.playingCount >= p.maxInstance) return;
  if (p.playEvent) p.playEvent->Execute();
  if (!snk.m_useBank && snk.Sound()) {
    StartOne(snk, snk.Sound());
    return;
  }
  // Without a single sound to play, or with m_useBank set, all items of the first bank start
  // together.
  SLib::SoundBankResource* bank = snk.m_bankCount ? snk.Bank(0) : nullptr;
  for (u32 i = 0; bank && i < bank->itemCount; ++i)
    if (SLib::SoundData* item = bank->Item(i)) StartOne(snk, item);
}

void SnkPlayer::StartOne(SnkModifier& snk, void* soundData) {
  SnkPlayerData& p = *snk.m_player;
  SLib::EngineBase* engine = SLib::GetEngine();
  auto* sound = static_cast<SLib::SoundData*>(soundData);
  if (!engine || !sound) return;
  // OnInstanceEnded casts its second argument back to SnkModifier, which is why the modifier's own
  // address goes along with the callback.
  SLib::SoundObject* instance = engine->CreateInstance(sound, kCreateFlags, static_cast<u32>(sound->GetPriority()),
                                                       &SnkPlayer::OnInstanceEnded, &snk, &snk);
  if (!instance) return;
  auto* node = new (std::nothrow) PlayingInstanceNode;
  // An instance without a node would never be placed, counted or stopped by this player, so it is
  // given back at once.
  if (!node) {
    engine->ReleaseInstance(instance);
    return;
  }
  ++s_Started;
  s_LastStarted = instance;
  node->instance = instance;
  // New nodes go to the head, so the list runs from newest to oldest. GetFloatProperty and
  // GetVectorProperty depend on this when they take the head as the newest instance.
  node->next = p.playing;
  p.playing = node;
  ++p.playingCount;
  GameObject* owner = snk.OwnerObject();
  // Every instance is first attached to the owner. Place then overrides this for the modes that
  // need it, and modes without a case there simply stay on the owner.
  instance->Attach(owner, owner, SLib::SoundObject::kOwnMatrix, owner, SLib::SoundObject::kOwnMatrix);
  Place(snk, *node, true);
}

void SnkPlayer::StopAll(SnkModifier& snk) {
  SnkPlayerData& p = *snk.m_player;
  if (p.stopEvent) p.stopEvent->Execute();
  SLib::EngineBase* engine = SLib::GetEngine();
  // A stop with a fade: the instance is released once it has stopped.
  void* const fade = reinterpret_cast<void*>(std::uintptr_t{1});
  // Nodes go at once, even though their sounds may still be fading. Those sounds no longer count
  // against maxInstance and are no longer moved by the positioning pass.
  while (PlayingInstanceNode* node = p.playing) {
    p.playing = node->next;
    if (engine && node->instance) engine->StopInstance(node->instance, fade, 1);
    delete node;
  }
  p.playingCount = 0;
}

void SnkPlayer::OnInstanceEnded(SLib::SoundObject* instance, void* modifier) {
  auto* snk = static_cast<SnkModifier*>(modifier);
  if (!snk || !snk->m_player || !instance) return;
  SnkPlayerData& p = *snk->m_player;
  PlayingInstanceNode* node = p.playing;
  while (node) {
    // The next pointer is read first because SnkUnlink deletes the node.
    PlayingInstanceNode* following = node->next;
    if (node->instance == instance) SnkUnlink(p, node);
    node = following;
  }
}

// --- Placement ----------------------------------------------------------------------------------------

bool SnkPlayer::WeightedLocalizerPosition(const SnkPlayerData& player, const u32* objects, const s32* levels,
                                          u32 count, const mth::Vector3& listener, bool clamp, mth::Vector3& point) {
  point = {0.0f, 0.0f, 0.0f};
  mth::Vector3 sum = {0.0f, 0.0f, 0.0f};
  f32 weights = 0.0f;
  // Also the upper limit of the clamped distance when every localizer is farther away than this.
  f32 nearest = 1000000.0f;
  u32 counted = 0;
  for (u32 j = 0; objects && j < count; ++j) {
    mth::Vector3 at;
    if (!SnkKeptLocalizer(player, objects[j], at)) continue;
    const mth::Vector3 d = {at.x - listener.x, at.y - listener.y, at.z - listener.z};
    const f32 distance = SnkLength(d);
    if (distance < nearest) nearest = distance;
    // Below 0.00001 the inverse is held at 100000, which is 1 / 0.00001, so a localizer at the
    // listener dominates the mix without a division by zero.
    const f32 inverse = distance < 0.00001f ? 100000.0f : 1.0f / distance;
    // With the listener at 0 and two localizers of equal level at x = 1 and x = 2, the weights
    // stand as 1 to 0.25. The mixed point is (1 + 0.5) / 1.25 = 1.2, and clamping then pulls it
    // back to 1, the nearest distance.
    const f32 w = inverse * inverse * SLib::MillibelsToGain(levels ? levels[j] : 0);
    sum = {sum.x + w * at.x, sum.y + w * at.y, sum.z + w * at.z};
    weights += w;
    ++counted;
  }
  // Localizers that all weigh nothing (silent levels) give no point either.
  if (!counted || !(weights > 0.0f)) return false;
  point = {sum.x / weights, sum.y / weights, sum.z / weights};
  // The test uses the length of the list, not the number of localizers that were kept.
  if (clamp && count > 1) {
    if (nearest < 0.00001f) nearest = 0.00001f;
    const mth::Vector3 dir = {point.x - listener.x, point.y - listener.y, point.z - listener.z};
    const f32 g = SnkLength(dir);
    // The mixed point can fall exactly on the listener, for example between two equal localizers
    // on opposite sides. There is no direction to follow then, and dividing by g would fail.
    point = g == 0.0f ? listener
                      : mth::Vector3{listener.x + dir.x / g * nearest, listener.y + dir.y / g * nearest,
                                     listener.z + dir.z / g * nearest};
  }
  return true;
}

void SnkPlayer::PlaceByLocalizers(SnkModifier& snk, PlayingInstanceNode& node, bool clamp) {
  const SnkPlayerData& p = *snk.m_player;
  const mth::Vector3 owner = SnkOwnerPosition(snk.OwnerObject());
  mth::Vector3 listener;
  mth::Vector3 point;
  // In this mode family localizerValues holds signed levels. PlaceChannelsOnLocalizers and
  // PlaceByChannelLocalizers read the same array as channel numbers.
  if (SnkListener(listener) &&
      WeightedLocalizerPosition(p, p.localizerObjects, reinterpret_cast<const s32*>(p.localizerValues),
                                p.localizerCount, listener, clamp, point)) {
    node.offset = {point.x - owner.x, point.y - owner.y, point.z - owner.z};
    node.instance->SetPosition(point);
    return;
  }
  node.offset = owner;
  node.instance->SetPosition(owner);
  node.instance->volumeOffset += kSilenced;
}

void SnkPlayer::PlaceChannelsOnLocalizers(SnkModifier& snk, PlayingInstanceNode& node) {
  const SnkPlayerData& p = *snk.m_player;
  const mth::Vector3 owner = SnkOwnerPosition(snk.OwnerObject());
  node.offset = owner;
  node.instance->SetPosition(owner);
  slib::EngineInterface* service = slib::EngineInterface::Get();
  for (u32 i = 0; service && p.localizerObjects && i < p.localizerCount; ++i) {
    mth::Vector3 at;
    // A localizer that the skip rules drop sends no position, so its channel keeps the one it had.
    if (SnkKeptLocalizer(p, p.localizerObjects[i], at)) service->SetChannelPosition(node.instance, p.localizerValues[i], at);
  }
}

void SnkPlayer::PlaceByChannelLocalizers(SnkModifier& snk, PlayingInstanceNode& node) {
  const SnkPlayerData& p = *snk.m_player;
  const mth::Vector3 owner = SnkOwnerPosition(snk.OwnerObject());
  slib::EngineInterface* service = slib::EngineInterface::Get();
  mth::Vector3 listener;
  // Looked up once, so that all channels are weighed against the same listener position.
  const bool heard = SnkListener(listener);
  for (u32 i = 0; service && p.channels && i < p.localizerCount; ++i) {
    const SnkChannelLocalizer& channel = p.channels[i];
    // Without a value array the channels are numbered by their place in the list.
    const u32 index = p.localizerValues ? p.localizerValues[i] : i;
    mth::Vector3 point;
    if (!heard || !WeightedLocalizerPosition(p, channel.objects, channel.levels, channel.count, listener, true, point)) {
      // A channel with no usable point is lowered by kSilenced and put on the owner, while the
      // other channels go on as usual.
      service->AddChannelVolume(node.instance, index, kSilenced);
      point = owner;
    }
    service->SetChannelPosition(node.instance, index, point);
  }
  node.offset = owner;
  node.instance->SetPosition(owner);
}

void SnkPlayer::Place(SnkModifier& snk, PlayingInstanceNode& node, bool starting) {
  SnkPlayerData& p = *snk.m_player;
  GameObject* owner = snk.OwnerObject();
  switch (p.localizerMode) {
    case 1:
      if (starting) {
        f32 random[3];
        for (f32& value : random) value = mth::QuickRandom::TableNext();
        mth::Vector3 point = {0.0f, 0.0f, 0.0f};
        // The query may have written to point before it failed, so the point is set back to the
        // origin.
        if (!owner || !s_ZoneQueries->pointInZone(owner, p.localizerTarget, random, point)) point = {0.0f, 0.0f, 0.0f};
        node.instance->SetPosition(point);
        const mth::Vector3 at = SnkOwnerPosition(owner);
        // The offset fixed at the start makes the instance follow its owner in later frames. An
        // owner at x = 10 with a point at 13 gives 3, and once the owner has moved to 20 the
        // instance stands at 23. The owner's rotation plays no part.
        node.offset = {point.x - at.x, point.y - at.y, point.z - at.z};
      } else {
        const mth::Vector3 at = SnkOwnerPosition(owner);
        node.instance->SetPosition({at.x + node.offset.x, at.y + node.offset.y, at.z + node.offset.z});
      }
      break;
    // The attachment is made only at the start, and later frames leave the instance to it.
    case 2:
      // A target up to 200 names no object: the instance stays on its owner.
      if (starting)
        if (GameObject* target = SnkLocalizerObject(p.localizerTarget))
          node.instance->Attach(owner, target, p.localizerBone, owner, SLib::SoundObject::kOwnMatrix);
      break;
    case 3:
      PlaceByLocalizers(snk, node, false);
      break;
    case 4:
    case 7:
      PlaceByLocalizers(snk, node, true);
      break;
    case 5:
      PlaceChannelsOnLocalizers(snk, node);
      break;
    case 6:
      PlaceByChannelLocalizers(snk, node);
      break;
    default:
      break;
  }
}

void SnkPlayer::PositioningPass(SnkModifier& snk) {
  SnkPlayerData& p = *snk.m_player;
  SLib::EngineBase* engine = SLib::GetEngine();
  PlayingInstanceNode* node = p.playing;
  while (node) {
    // Read before SnkUnlink deletes the node. Should the release already have removed the node
    // through OnInstanceEnded, SnkUnlink just does not find it.
    PlayingInstanceNode* following = node->next;
    if (!node->instance || SnkIsFinished(node->instance)) {
      if (engine && node->instance) engine->ReleaseInstance(node->instance);
      SnkUnlink(p, node);
    } else {
      Place(snk, *node, false);
    }
    node = following;
  }
}

// Paused and delayed instances count as active, so a pause does not end the run.
bool SnkPlayer::AnyActive(const SnkPlayerData& player) {
  for (const PlayingInstanceNode* node = player.playing; node; node = node->next)
    if (node->instance && !SnkIsFinished(node->instance)) return true;
  return false;
}

// --- The state machine --------------------------------------------------------------------------------

void SnkPlayer::Apply(SnkModifier& snk) {
  SnkPlayerData* player = snk.m_player;
  SLib::EngineBase* engine = SLib::GetEngine();
  if (!player || !engine) return;
  SnkPlayerData& p = *player;
  // Kept because the switch below may change p.state, while the flag clearing near the end depends
  // on the state at entry.
  const u32 entered = p.state;
  const f32 dt = engine->GetFrameTimeStep();
  // The retrigger step of states 2 and 3: true when the condition held (nothing else then in
  // state 2).
  auto retrigger = [&]() {
    if (!Condition(snk, true)) {
      p.playTimer = 0.0f;
      return false;
    }
    // The condition must hold without a break for the whole delay, as one failed frame resets the
    // timer. With a delay of 0.5 and steps of 0.2 the start comes in the third frame, at 0.6. A
    // delay of 0 starts sounds in every frame until maxInstance is reached.
    p.playTimer += dt;
    if (p.playTimer >= p.playDelay) {
      StartAll(snk);
      // Another start waits for another play delay.
      p.playTimer = 0.0f;
    }
    return true;
  };
  // The stop delay follows the same unbroken rule. State 5 then decides whether the player may run
  // again.
  auto stopStep = [&]() {
    if (!Condition(snk, false)) {
      p.stopTimer = 0.0f;
      return;
    }
    p.stopTimer += dt;
    if (p.stopTimer >= p.stopDelay) {
      StopAll(snk);
      ++p.stopCount;
      p.state = 5;
    }
  };
  // State 0 prepares, 1 waits for the play condition, 2 plays with no stop condition and 3 plays
  // with one. State 5 closes a run, and 6 waits for the play condition to drop before returning to
  // 1. Nothing in this switch leaves 4 or 7. Each call handles one state, so a change takes effect
  // in the next call.
  switch (p.state) {
    case 0:
      if (p.PlayKind() == SnkPlayerData::kKindNone) {
        p.state = 4;
      } else {
        p.state = 1;
        RepeatCheck(p);
      }
      break;
    case 1:
      if (Condition(snk, true)) {
        p.playTimer += dt;
        if (p.playTimer >= p.playDelay) {
          StartAll(snk);
          p.playTimer = 0.0f;
          // Counted once per run, even when StartAll started nothing because of the limit or an
          // empty bank.
          ++p.playCount;
          p.state = p.StopKind() ? 3 : 2;
          p.stopTimer = 0.0f;
        }
      } else {
        p.playTimer = 0.0f;
      }
      break;
    case 2:
      if (p.Retrigger() && retrigger()) break;
      if (!AnyActive(p)) p.state = 5;
      break;
    case 3:
      // With retrigger set, silence does not end the run, because a later start may follow. Only
      // the stop condition leads out of state 3 then.
      if (p.Retrigger()) {
        retrigger();
        stopStep();
      } else if (!AnyActive(p)) {
        p.state = 5;
      } else {
        stopStep();
      }
      break;
    case 5: {
      const u32 kind = p.PlayKind();
      // An at-start player has had its one run, and a kind outside 1 to 7 can never hold, so both
      // finish here.
      if (kind == SnkPlayerData::kKindAtStart || kind < 1 || kind > 7) {
        p.state = 4;
      } else {
        p.state = 6;
        RepeatCheck(p);
      }
      break;
    }
    case 6:
      // Waiting for the condition to fail keeps one long yes from counting as several runs. An
      // always condition never fails, so it passes straight on.
      if (p.PlayKind() == SnkPlayerData::kKindAlways || !Condition(snk, true)) p.state = 1;
      break;
    case 4:
    case 7:
      p.ReleaseInstances();
      break;
    default:
      break;
  }
  // A switch-on is seen for one frame after the frame that starts the player.
  if (entered != 0) p.applyFlags &= ~(SnkPlayerData::kOnObjectLevel | SnkPlayerData::kOn);
  // Comes after the state step, so finished instances are released in the same frame in which
  // AnyActive ignored them.
  PositioningPass(snk);
}

// --- The modifier's operations that drive the player ----------------------------------------------------

void SnkModifier::Apply() {
  if (m_player) SnkPlayer::Apply(*this);
}

void SnkModifier::OnApplyStateChanged(bool on, bool objectLevel) {
  if (!m_player) return;
  GameObject* ownerObject = OwnerObject();
  if (objectLevel) {
    if (!ownerObject || !(ownerObject->controlFlags & GameObject::kCtlApplyState)) return;
  } else if (ownerObject && (ownerObject->statusFlags & GameObject::kStSuspended)) {
    return;
  }
  SnkPlayerData& p = *m_player;
  if (on) {
    // An object-level switch raises both flags, so kKindSwitched reacts to either sort of switch
    // and kKindSwitchedObject only to this one.
    if (objectLevel) p.applyFlags |= SnkPlayerData::kOnObjectLevel;
    p.applyFlags |= SnkPlayerData::kOn;
    return;
  }
  if (objectLevel) p.applyFlags |= SnkPlayerData::kOffObjectLevel;
  p.applyFlags |= SnkPlayerData::kOff;
  const u32 stopKind = p.StopKind();
  // The off flags are cleared at the end of this call, so a stop condition that depends on them
  // has to be worked through here. With no stop delay a player in state 3 goes to 5, then 6, then
  // to 1 once the play condition fails. Each run adds a full frame step to the timers.
  if (stopKind == SnkPlayerData::kKindSwitchedObject || stopKind == SnkPlayerData::kKindSwitched) {
    u32 runs = 0;
    while (runs < 10) {
      Apply();
      ++runs;
      // Apply runs events and script triggers, so the pointer is read anew each time and the
      // reference p is not used from here on.
      if (!m_player) return;
      const u32 state = m_player->state;
      if (state == 0 || state == 1 || state == 4 || state == 7) break;
    }
    if (runs == 10) Reinit();
  }
  if (m_player) m_player->applyFlags &= ~(SnkPlayerData::kOffObjectLevel | SnkPlayerData::kOff);
}

namespace {
// Returned for an unknown parameter or when nothing plays, so callers can tell it from a real 0.
constexpr f32 kSnkNoValue = 2147483648.0f;
// Ids 150 to 181 map to global parameters 0 to 31, and the variable ids 110 to 125 to an
// instance's variables 0 to 15.
bool SnkIsGlobal(u32 id) { return id >= 150 && id <= 181; }
bool SnkIsVariable(u32 id) { return id >= 110 && id <= 125; }
}  // namespace

void SnkModifier::SetFloatProperty(u64 id, f32 value) {
  const u32 parameter = static_cast<u32>(id & 0xFFFF);
  SLib::EngineBase* engine = SLib::GetEngine();
  // The list drives the loop, so with no instance playing nothing is set, not even a global
  // parameter.
  for (PlayingInstanceNode* node = m_player ? m_player->playing : nullptr; node; node = node->next) {
    if (SnkIsGlobal(parameter)) {
      if (engine) engine->SetGlobalParameter(parameter - 150, value);
    } else if (SnkIsVariable(parameter)) {
      node->instance->SetVariable(parameter - 110, value);
    }
  }
}

void SnkModifier::SetVectorProperty(u64 id, const mth::Vector3* value) {
  const u32 parameter = static_cast<u32>(id & 0xFFFF);
  if (!value) return;
  for (PlayingInstanceNode* node = m_player ? m_player->playing : nullptr; node; node = node->next) {
    SLib::SoundObject* instance = node->instance;
    if (parameter == 50) {
      // In localizer modes 1 and 3 to 7 the next positioning pass sets the position again.
      instance->SetPosition(*value);
    } else if (parameter >= 60 && parameter <= 62) {
      // SetOrientation takes all nine values, so the current ones are copied and one row is
      // replaced: id 61 writes elements 3 to 5. Turning an instance fully takes three calls, with
      // mixed rows in between.
      f32 rows[9];
      for (u32 i = 0; i < 9; ++i) rows[i] = instance->worldOrientation[i];
      const u32 row = parameter - 60;
      rows[row * 3] = value->x;
      rows[row * 3 + 1] = value->y;
      rows[row * 3 + 2] = value->z;
      instance->SetOrientation(rows);
    }
  }
}

f32 SnkModifier::GetFloatProperty(u64 id) {
  const u32 parameter = static_cast<u32>(id & 0xFFFF);
  if (SnkIsGlobal(parameter)) {
    const SLib::EngineBase* engine = SLib::GetEngine();
    return engine ? engine->GetGlobalParameter(parameter - 150) : 0.0f;
  }
  PlayingInstanceNode* newest = m_player ? m_player->playing : nullptr;
  if (!newest || !newest->instance) return kSnkNoValue;
  SLib::SoundObject* instance = newest->instance;
  if (parameter == 45) return instance->GetDuration();
  if (SnkIsVariable(parameter)) return instance->variables[parameter - 110];
  if (parameter == 20) return instance->basePitch;
  if (parameter == 46) {
    const SLib::WaveData* wave = instance->GetWaveData();
    // Guards the division below. Half of the samples played gives 0.5.
    if (!wave || !wave->mu32_SampleCount) return 0.0f;
    return static_cast<f32>(instance->GetPlayedSamples(true)) / static_cast<f32>(wave->mu32_SampleCount);
  }
  return kSnkNoValue;
}

const mth::Vector3* SnkModifier::GetVectorProperty(u64 id) {
  // One static value serves every caller and modifier, so the result must be copied before the
  // next call overwrites it.
  static mth::Vector3 s_Value = {0.0f, 0.0f, 0.0f};
  PlayingInstanceNode* newest = m_player ? m_player->playing : nullptr;
  if (!newest || !newest->instance) return nullptr;
  const u32 parameter = static_cast<u32>(id & 0xFFFF);
  const SLib::SoundObject* instance = newest->instance;
  if (parameter == 50) {
    s_Value = instance->worldPosition;
  } else if (parameter >= 60 && parameter <= 62) {
    const u32 row = parameter - 60;
    s_Value = {instance->worldOrientation[row * 3], instance->worldOrientation[row * 3 + 1],
               instance->worldOrientation[row * 3 + 2]};
  }
  return &s_Value;
}
