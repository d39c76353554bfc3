#include "engine/ui/wispsoundhost.h"

#include <new>
#include <string>

#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wisptextlookup.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/services/ai.h"

namespace {

// The kind of data a host sound is (a sound descriptor).
constexpr u32 kDescriptorKind = 3;

}  // namespace

WispSoundHost::~WispSoundHost() {
  SLib::Engine* engine = SLib::GetEngine();
  for (Sound* sound : m_Sounds) {
    // The use the request took goes back with the host.
    if (auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(sound->slot)); data && engine)
      engine->ReleaseResource(data);
    delete sound;
  }
}

u32 WispSoundHost::KeyOfName(const char* name) {
  if (!name || !*name) return 0;
  if (const WispModuleData* data = WispModuleData::GetIfCreated())
    if (const u32 mapped = data->FindKeyByName(name)) return mapped;
  std::u16string wide;
  for (const char* c = name; *c; ++c) wide += static_cast<char16_t>(static_cast<u8>(*c));
  return WispTextLookup::Hash(wide.c_str());
}

s32 WispSoundHost::CreateEventSound(const u8* data, u32 length, void** handle, Wisp::MovieClip*) {
  if (!handle) return -3;
  // The name is the sound's bytes, up to its first zero.
  std::string name;
  for (u32 i = 0; data && i < length && data[i]; ++i) name += static_cast<char>(data[i]);
  const u32 key = KeyOfName(name.c_str());
  if (!key) return -3;
  std::lock_guard<std::mutex> hold(m_Lock);
  for (Sound* sound : m_Sounds)
    if (sound->key == key) {
      *handle = sound;
      return 1;
    }
  auto* sound = new (std::nothrow) Sound;
  if (!sound) return -3;
  sound->key = key;
  m_Sounds.push_back(sound);
  *handle = sound;
  return 1;
}

s32 WispSoundHost::PlaySound(void* handle, s32, double) {
  if (!handle) return 0;
  std::lock_guard<std::mutex> hold(m_Lock);
  ++static_cast<Sound*>(handle)->waiting;
  ++m_Asked;
  return 1;
}

u32 WispSoundHost::RunPending() {
  slib::ai* service = slib::ai::Get();
  if (!service || !SLib::GetEngine()) return 0;
  std::lock_guard<std::mutex> hold(m_Lock);
  u32 started = 0;
  for (Sound* sound : m_Sounds) {
    if (!sound->waiting) continue;
    if (!sound->requested) {
      sound->requested = true;
      SLib::RequestSoundResource(&sound->key, &sound->slot, kDescriptorKind);
    }
    auto* data = static_cast<SLib::SoundData*>(Keel::FromRef32(sound->slot));
    if (!data) continue;  // still loading, or refused: the plays wait
    if (data->kind != kDescriptorKind) {
      // Not a sound the service plays: the plays asked for are dropped.
      sound->waiting = 0;
      continue;
    }
    // The movie asked in one frame: one instance plays, the later asks of the frame join it.
    sound->waiting = 0;
    u32 instance = 0;
    service->PlaySound(&instance, data, 0, nullptr, nullptr, nullptr);
    if (!instance) continue;
    sound->handle = instance;
    ++sound->started;
    ++m_Started;
    ++started;
    m_LastKey = sound->key;
    m_LastHandle = instance;
  }
  return started;
}

u32 WispSoundHost::PlaysAsked() const {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Asked;
}
u32 WispSoundHost::PlaysStarted() const {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Started;
}
u32 WispSoundHost::LastKey() const {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_LastKey;
}
u32 WispSoundHost::LastHandle() const {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_LastHandle;
}
