#include "engine/types/sound/soundobjecttypes.h"

namespace {
bool s_Registered = false;
u32 s_AreaUpdates = 0;
}  // namespace

void SoundObjectTypes::Register() { s_Registered = true; }
void SoundObjectTypes::ReleaseTables() { s_Registered = false; }
bool SoundObjectTypes::IsRegistered() { return s_Registered; }

void SoundAreas::Update() { ++s_AreaUpdates; }
u32 SoundAreas::UpdateCount() { return s_AreaUpdates; }
