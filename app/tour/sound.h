// What the sound tour shares with its mixes and players (soundmix.cpp).
#pragma once

namespace SLib {
class SoundObject;
}

namespace tour {

// The kind of a container's child in words.
const char* ChildKindName(SLib::SoundObject* child);

// The moving sound (soundinserts.cpp): requested before the world load, played at the load,
// moved after every frame from then on, reported in the sound section and released after it.
void RequestMovingSound();
void PlayMovingSound();
void MoveMovingSound();
void ReportMovingSound();
void ReleaseMovingSound();

// The sound tour at rest (soundend.cpp): one step each frame after the world report; true once
// its section "sound at the end" is made (at the latest on the last frame).
bool StepSoundEnd(bool lastFrame);

// The sound room moved into its sound area's doorway (soundprobe.cpp): in the first step at
// rest; a frame later its channel's bind and the targets its probes found; their lines.
void MoveSoundRoomIntoDoorway();
void NoteTargetProbes();
void ReportTargetProbes();

// The streamed loop played out of hearing with emulation on, then brought back
// (soundemulation.cpp): started in the first step at rest, stepped in every step after it.
void StartStreamEmulation();
void StepStreamEmulation();
bool StreamEmulationRunning();
void ReleaseStreamEmulation();
void ReportStreamEmulation();

}  // namespace tour
