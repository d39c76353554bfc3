/*
 * Keeps the rotation factor, its flag and a pointer to the frame-time option as file-level state
 * behind static accessors.
 */
#include "engine/types/logic/logictypes.h"

namespace {
bool s_RotationActive = false;
f32 s_RotationFactor = 1.0f;
const f32* s_ForcedFrameTime = nullptr;
}  // namespace

void RotationAngleFactor::Set(bool active, f32 factor) {
  s_RotationActive = active;
  s_RotationFactor = factor;
}

void RotationAngleFactor::SetActive(bool active) { s_RotationActive = active; }
bool RotationAngleFactor::IsActive() { return s_RotationActive; }
f32 RotationAngleFactor::Get() { return s_RotationActive ? s_RotationFactor : 1.0f; }

namespace logic {

void SetForcedFrameTimeOption(const f32* option) { s_ForcedFrameTime = option; }
// Read through the pointer at each call, so the installed variable must outlive its use.
f32 ForcedFrameTime() { return s_ForcedFrameTime ? *s_ForcedFrameTime : 0.0f; }

}  // namespace logic
