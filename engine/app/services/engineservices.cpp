/*
 * Holds the thin services through which other code reaches the world manager, network messages and
 * sound objects. The world services act on the single WorldManager, while the sound services
 * forward to the object the caller passes in and keep nothing themselves. Serialize is the
 * exception, with work of its own: it checks bounds, copies bytes and moves the message position.
 * Unless a method tests its pointer, the caller must pass a valid object.
 */
#include "engine/app/services/engineservices.h"

#include <cstring>

#include "engine/base/big/interface.h"
#include "engine/base/math/vector.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/world/worldmanager.h"

COM_CLASS_RECORD(loading::wogLoader, "loading::wogLoader");
COM_CLASS_RECORD(worldquery::objCounter, "worldquery::objCounter");
COM_CLASS_RECORD(gamenet::PrivateImplementation, "gamenet::PrivateImplementation");
COM_CLASS_RECORD(snk::Implementation, "snk::Implementation");
COM_CLASS_RECORD(snf::Implementation, "snf::Implementation");
COM_CLASS_RECORD(snl::Implementation, "snl::Implementation");

void DoNothing3Args(void*, void*, void*) {}

namespace loading {
void wogLoader::RequestListFlush() { WorldManager::Get().listFlushRequest = 1; }

// Starts a world load from a list of keys and answers what RequestWorldLoad answers. The reset and
// the two field changes come first and stay in effect even when that answer is false.
bool wogLoader::Load(const u32* keys, u32 count) {
  WorldManager& world = WorldManager::Get();
  world.ResetStreaming();
  world.restartCount = count;
  // Drops a flush asked for earlier through RequestListFlush, so it does not carry over to the new
  // list.
  world.listFlushRequest = 0;
  return world.RequestWorldLoad(keys, count, 1, 1, big::NullKey);
}

void wogLoader::Cancel(bool force) {
  if (force) WorldManager::Get().ForceCancelLoad();
  else WorldManager::Get().CancelLoad();
}

u32 wogLoader::GetLoadState() { return WorldManager::Get().GetLoadState(); }
u32 wogLoader::GetWorldKeyCount() { return WorldManager::Get().requestKeys.Count(); }
u32 wogLoader::GetWorldKey(u32 index) { return WorldManager::Get().GetRequestKey(index); }
}  // namespace loading

namespace worldquery {
u32 objCounter::GetObjectCount() { return WorldManager::Get().objects.Count(); }
// The index is not checked here; keep it below GetObjectCount.
void* objCounter::GetObject(u32 index) { return WorldManager::Get().objects[index]; }
}  // namespace worldquery

namespace gamenet {
bool PrivateImplementation::Serialize(Message* message, void* value, u32 size) {
  // The position is compared with the size before the subtraction, because the unsigned difference
  // would otherwise wrap to a huge number and let the copy through. With size 16 and position 12,
  // a request for 4 bytes fits and one for 8 is refused.
  if (!message->buffer || message->position > message->size || size > message->size - message->position)
    return false;
  u8* at = message->buffer + message->position;
  // Any mode other than kMessageWrite reads from the message into value.
  if (message->mode == kMessageWrite) std::memcpy(at, value, size);
  else std::memcpy(value, at, size);
  // Only a completed copy moves the position; a refused one leaves both the message and the value
  // untouched.
  message->position += size;
  return true;
}
}  // namespace gamenet

namespace snk {
u32 Implementation::GetBankCount(snd::BankListOperations* holder) { return holder->GetBankCount(); }
void* Implementation::GetBank(snd::BankListOperations* holder, u32 index) {
  // An index at or past the count gives null without asking the holder for a bank.
  return index < holder->GetBankCount() ? holder->GetBankAt(index) : nullptr;
}
}  // namespace snk

namespace snf {
s32 Implementation::AreaGet(snd::AreaOperations* area, u32 channel) { return area->AreaGet(channel); }
s32 Implementation::BindGet(snd::AreaOperations* area, u32 channel) { return area->BindGet(channel); }
u32 Implementation::TargetGet(snd::AreaOperations* area, u32 channel, s32* targets) {
  return area->TargetGet(channel, targets);
}
f32 Implementation::ProgressionGet(snd::AreaOperations* area, u32 channel) { return area->ProgressionGet(channel); }
void Implementation::BindApertureSet(snd::AreaOperations* area, u32 channel, u32 bindId, f32 value) {
  // The two aperture calls accept a null area: setting does nothing and getting answers 0. The
  // other area calls here use the pointer unchecked.
  if (area) area->BindApertureSet(channel, bindId, value);
}
f32 Implementation::BindApertureGet(snd::AreaOperations* area, u32 channel, u32 bindId) {
  return area ? area->BindApertureGet(channel, bindId) : 0.0f;
}
s32 Implementation::FloorAreaBelow(snd::AreaOperations* area, u32 channel, const mth::Vector3& point) {
  return area->FloorAreaBelow(channel, point);
}
s32 Implementation::BindAtPoint(snd::AreaOperations* area, u32 channel, const mth::Vector3& point, f32 tolerance) {
  return area->BindAtPoint(channel, point, tolerance);
}
// The occlusion settings take no area because they go to static functions of SoundAreas, so they
// are shared rather than set per area.
void Implementation::OcclusionFrequencySet(f32 frequency) { SoundAreas::SetOcclusionFrequency(frequency); }
f32 Implementation::OcclusionFrequencyGet() { return SoundAreas::GetOcclusionFrequency(); }
void Implementation::OcclusionUpdatePeriodSet(s32 frames) { SoundAreas::SetOcclusionUpdatePeriod(frames); }
s32 Implementation::OcclusionUpdatePeriodGet() { return SoundAreas::GetOcclusionUpdatePeriod(); }
// The bank is written through out, which must not be null, and the same pointer is returned.
u32* Implementation::GetBank(u32* out, snd::AreaOperations* area, u32 channel) {
  *out = area->GetBank(channel);
  return out;
}
}  // namespace snf

namespace snl {
u32 Implementation::Start(snd::LinkerOperations* linker, u32 entry) { return linker->Start(entry) ? 1 : 0; }
u32 Implementation::Stop(snd::LinkerOperations* linker) {
  linker->Stop();
  // The answer is 0 whatever the linker was doing, so it says nothing about whether something was
  // stopped.
  return 0;
}
u32 Implementation::GetStatus(snd::LinkerOperations* linker) {
  // Entries that are only queued count as active too: no current entry and 2 next ones still give
  // 1.
  return (linker->CurrentCount() || linker->NextCount()) ? 1 : 0;
}
void Implementation::SetPosition(snd::LinkerOperations* linker, const mth::Vector3& position) {
  linker->SetPosition(position);
}
}  // namespace snl
