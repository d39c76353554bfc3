/*
 * Keeps playing sounds as records in a fixed table, where handle 0 marks a free slot. Play fills
 * the first free slot under the next handle; later calls find the record by that handle, or by
 * sound and owner. Stopping resets a record to its defaults, which frees its slot for the next
 * Play.
 */
#include "slib/script/soundscript.h"

namespace SLib {

namespace {

ScriptSoundInstance s_Instances[SoundScriptInterface::kMaxInstances];
u32 s_NextHandle = 1;
u32 s_Started = 0;

}  // namespace

ScriptSoundInstance* SoundScriptInterface::FindInstance(u32 handle) {
  // Free slots hold handle 0, so without this test 0 would match one.
  if (handle == 0) return nullptr;
  for (ScriptSoundInstance& instance : s_Instances)
    if (instance.handle == handle) return &instance;
  return nullptr;
}

Sound* SoundScriptInterface::GetSubSound(const ScriptSoundDescriptor* descriptor, u32 index) {
  if (!descriptor || index >= descriptor->subSoundCount || !descriptor->subSounds) return nullptr;
  return descriptor->subSounds[index];
}

u32 SoundScriptInterface::Play(Sound* sound, u32 flags, void* owner) {
  if (!sound) return 0;
  for (ScriptSoundInstance& instance : s_Instances) {
    if (instance.handle != 0) continue;
    instance.handle = s_NextHandle;
    // After 0xFFFFFFFF comes 1, because a slot given handle 0 would still count as free.
    s_NextHandle = s_NextHandle == 0xFFFFFFFFu ? 1 : s_NextHandle + 1;
    instance.sound = sound;
    instance.flags = flags;
    instance.owner = owner;
    instance.attachment = 0;
    ++s_Started;
    return instance.handle;
  }
  return 0;
}

void SoundScriptInterface::SetInstanceOwner(u32 handle, void* owner, u32 attachment) {
  if (ScriptSoundInstance* instance = FindInstance(handle)) instance->Attach(owner, attachment);
}

u32 SoundScriptInterface::StopForOwner(Sound* sound, void* owner) {
  u32 stopped = 0;
  for (ScriptSoundInstance& instance : s_Instances) {
    // Without the handle test, a null sound and null owner would match free slots and count them
    // as stopped.
    if (instance.handle == 0 || instance.sound != sound || instance.owner != owner) continue;
    instance = ScriptSoundInstance{};
    ++stopped;
  }
  return stopped;
}

void SoundScriptInterface::StopAll() {
  for (ScriptSoundInstance& instance : s_Instances) instance = ScriptSoundInstance{};
}

u32 SoundScriptInterface::PlayingCount() {
  u32 count = 0;
  for (const ScriptSoundInstance& instance : s_Instances)
    if (instance.handle != 0) ++count;
  return count;
}

u32 SoundScriptInterface::StartedCount() { return s_Started; }

}  // namespace SLib
