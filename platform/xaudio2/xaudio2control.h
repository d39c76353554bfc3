// Controls of the XAudio2 stand-in: failures to script, a forced device channel count, a
// raised critical error, the pull gate that lets tests mix a counted number of quanta, the
// meter of what was mixed, and a record of the calls made. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxaudio2::control {

// While set, GetDeviceCount answers 0 devices.
void SetDeviceDiscoveryFails(bool fails);
// While set, CoCreateInstance of either XAudio2 class fails (the class is not there).
void SetCreationFails(bool fails);
// While set, CreateMasteringVoice fails.
void SetMasteringVoiceFails(bool fails);
// While set, GetDeviceDetails fails.
void SetDeviceDetailsFails(bool fails);
// While set, CreateSourceVoice fails.
void SetSourceVoiceFails(bool fails);
// A channel count the device reports and opens with (0: the device's own).
void ForceDeviceChannels(std::uint32_t channels);
// Clears every scripted failure, the forced channel count and the gate.
void Reset();

// Calls OnCriticalError(error) of every engine callback registered now, on the calling thread.
// Answers the number of callbacks called.
std::uint32_t RaiseCriticalError(std::int32_t error);

// The pull gate. While it is set, the mixing thread waits before each quantum until a quantum
// is let through; a stopped engine or a closing device passes its quanta silent and unmetered.
void SetPullGate(bool on);
// Lets n quanta through and waits until they are mixed; false when mixing stopped first (no
// running device) or after 10 s without progress.
bool MixQuanta(std::uint32_t n);

// The meter: sample frames mixed into devices since the start or the last reset, and the
// peak magnitude of the mixed samples.
std::uint64_t MixedFrames();
float MixPeak();
// The time the mixing thread spent mixing those frames (nanoseconds, since the start).
std::uint64_t MixNanoseconds();
void ResetMeter();
// While capturing, the first channel of every frame mixed into a device is kept (at most ten
// seconds of 48000 Hz); TakeCapture answers the samples kept so far and clears them.
void CaptureMix(bool on);
std::vector<float> TakeCapture();

// The stand-in's objects alive now: engine objects and voices of every kind.
std::uint32_t LiveObjects();
// The effects made by CreateFX or as the reverb alive now.
std::uint32_t LiveEffects();

// While recording, each call appends a line ("Initialize 1", "CreateMasteringVoice 0 48000 0 0",
// ...); TakeCalls answers the lines so far and clears them.
void RecordCalls(bool on);
std::string TakeCalls();

}  // namespace pxaudio2::control
