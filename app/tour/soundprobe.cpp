// The sound room's doorway entered, for the sound tour at rest: the room, its own sound area's
// position source, is moved into the doorway bind between its two floor areas. Its next local
// update finds the listening point in the bind, and entering it probes the bind's target points
// (the middles of the doorway's two bulged faces): a floor ray from each onto the area map names
// the area whose bank sound the slot plays, so the hum of the area the room stood in keeps
// playing in its new slot and the other area's sound starts.
#include <cstdio>

#include "app/tour/report.h"
#include "app/tour/sound.h"
#include "app/tour/world.h"
#include "engine/types/sound/snfbind.h"
#include "engine/types/sound/snfdata.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"

namespace tour {

namespace {

constexpr u32 kSoundRoom = 0x00200050;
// The middle of the doorway in the room's data: between the faces at x = 9 and x = 11.
constexpr mth::Vector3 kDoorway = {10.0f, 5.0f, 0.0f};

struct TargetProbes {
  bool moved = false;
  bool noted = false;
  mth::Vector3 roomAt = {};  // the room's new world position
  s32 modeBefore = -1, areaBefore = -1;
  s32 mode = -1, bindId = -1;
  u32 points = 0;
  mth::Vector3 dataPoints[4] = {};
  mth::Vector3 worldPoints[4] = {};
  s32 floorAreas[4] = {-1, -1, -1, -1};  // what a floor ray from each point hits now
  s32 slotAreas[4] = {-1, -1, -1, -1};   // the slots' targets
  u32 slotSounds[4] = {};                // the bank sound each slot plays (0 none)
  f32 progression = -1.0f;
  const SLib::SoundObject* held = nullptr;  // slot 0's sound before the move
  s32 keptIn = -1;                          // the slot that sound plays in after it
};
TargetProbes g_Probes;

SnfModifier* RoomArea() {
  GameObject* room = FindWorldObject(WorldManager::Get(), kSoundRoom);
  return room ? SnfModifier::AsArea(room->GetModifierUncached(SnfModifier::kType, 0)) : nullptr;
}

}  // namespace

void MoveSoundRoomIntoDoorway() {
  GameObject* room = FindWorldObject(WorldManager::Get(), kSoundRoom);
  SnfModifier* area = RoomArea();
  if (!room || !area || !area->data) return;
  g_Probes.modeBefore = area->channels[0].mode;
  g_Probes.areaBefore = area->channels[0].areaId;
  g_Probes.held = area->channels[0].instances[0];
  // The listening point is the anchor's position raised by the height offset: the room goes
  // to the doorway's middle of the data, at its own height.
  mth::Vector3 at;
  area->data->placement.TransformPoint(at, kDoorway);
  at.z = room->GetWorldTransform()->position.z;
  room->SetPosition(at);
  g_Probes.roomAt = at;
  g_Probes.moved = true;
}

void NoteTargetProbes() {
  SnfModifier* area = RoomArea();
  if (!g_Probes.moved || g_Probes.noted || !area || !area->data) return;
  g_Probes.noted = true;
  const SnfChannel& channel = area->channels[0];
  g_Probes.mode = channel.mode;
  g_Probes.bindId = channel.mode == SnfChannel::kModeBind ? channel.areaId : -1;
  g_Probes.progression = channel.evaluationA.progression;
  if (channel.bind && channel.bind->bind) {
    g_Probes.points = channel.bind->bind->GetPoints(g_Probes.dataPoints);
    for (u32 k = 0; k < g_Probes.points && k < 4; ++k) {
      area->data->placement.TransformPoint(g_Probes.worldPoints[k], g_Probes.dataPoints[k]);
      f32 hitZ = 0.0f;
      s32 floors[2] = {-1, -1};
      if (area->CastFloorRay(g_Probes.worldPoints[k], &hitZ, floors)) g_Probes.floorAreas[k] = floors[0];
    }
  }
  for (u32 k = 0; k < 4; ++k) {
    if (channel.slots[k].area) g_Probes.slotAreas[k] = static_cast<s32>(*channel.slots[k].area);
    if (const SLib::SoundObject* sound = channel.instances[k]; sound && sound->data)
      g_Probes.slotSounds[k] = sound->data->key;
    if (g_Probes.held && channel.instances[k] == g_Probes.held) g_Probes.keptIn = static_cast<s32>(k);
  }
}

void ReportTargetProbes() {
  if (!g_Probes.moved) {
    ReportLine("target probes: the sound room $k%08X has no sound area to move", kSoundRoom);
    return;
  }
  if (g_Probes.mode != SnfChannel::kModeBind || g_Probes.points < 2) {
    ReportLine("target probes: the sound room $k%08X moved to (%.2f, %.2f), channel 0 in mode %d: no bind entered",
               kSoundRoom, static_cast<double>(g_Probes.roomAt.x), static_cast<double>(g_Probes.roomAt.y),
               g_Probes.mode);
    return;
  }
  ReportLine("target probes: the sound room $k%08X moved from area %d (mode %d) to (%.2f, %.2f), the doorway's "
             "middle: channel 0 in mode %d, bind %d, progression %.2f",
             kSoundRoom, g_Probes.areaBefore, g_Probes.modeBefore, static_cast<double>(g_Probes.roomAt.x),
             static_cast<double>(g_Probes.roomAt.y), g_Probes.mode, g_Probes.bindId,
             static_cast<double>(g_Probes.progression));
  const char* kept = " (the room's sound before the move, kept playing)";
  for (u32 k = 0; k < 2; ++k) {
    char sound[32] = "nothing";
    if (g_Probes.slotSounds[k]) std::snprintf(sound, sizeof(sound), "$k%08X", g_Probes.slotSounds[k]);
    ReportLine("target probe %u: bind %d's point (%.2f, %.2f) of the data, (%.2f, %.2f) of the world: its floor ray "
               "meets area %d; slot %u targets area %d and plays %s%s",
               k, g_Probes.bindId, static_cast<double>(g_Probes.dataPoints[k].x),
               static_cast<double>(g_Probes.dataPoints[k].y), static_cast<double>(g_Probes.worldPoints[k].x),
               static_cast<double>(g_Probes.worldPoints[k].y), g_Probes.floorAreas[k], k, g_Probes.slotAreas[k],
               sound, g_Probes.keptIn == static_cast<s32>(k) ? kept : "");
  }
}

}  // namespace tour
