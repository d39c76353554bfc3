// The sound engine: one engine object per process, created at start-up ("Creating
// SLib...") and started unless the sound options ask for no engine. Starting asks the
// audio layer whether an output device opens; without one the engine stays not ready
// and keeps the start-up error text that start-up shows. Main thread only.
#pragma once

#include "keel/core/types.h"

namespace SLib {

// The start-up error text of a machine without audio device.
constexpr char kErrorNoAudioDevice[] = "[Sound]ERR6017: XAudio2 failed to find audio device !\n";
constexpr u32 kInitErrorSize = 256;

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Asks the audio layer for a device; sets the ready flag or the error text.
  bool Start();
  bool IsStarted() const { return m_Started; }
  // The ready flag: started with a device.
  bool IfUsable() const { return m_Ready; }
  u32 ReadyFlag() const { return m_Ready ? 1 : 0; }
  // Copies the start-up error text ("" when none) into the buffer, bounded to its size;
  // answers 1.
  u32 GetInitError(char* buffer, u32 size = kInitErrorSize) const;

  // The calls of the shell and the world, kept and answered back.
  void ReadSettings() { ++m_SettingsReads; }
  void SyncGlobalParameters() { ++m_ParameterSyncs; }
  void SetPauseState(u32 state) { m_PauseState = state; ++m_FrameUpdates; }
  // The module's device update; restarting a lost device belongs to the mixer.
  void UpdateDevice(u32) { ++m_DeviceUpdates; }
  void ReleaseWorldSounds() { ++m_WorldReleases; }
  void UpdateRegisteredObjects() { ++m_RegisteredUpdates; }
  // Loads what the registered objects of the new worlds requested.
  void LoadPendingRequests() { ++m_PendingLoads; }

  u32 CreationValue() const { return m_CreationValue; }
  u32 PauseState() const { return m_PauseState; }
  u32 FrameUpdates() const { return m_FrameUpdates; }
  u32 SettingsReads() const { return m_SettingsReads; }
  u32 ParameterSyncs() const { return m_ParameterSyncs; }
  u32 WorldReleases() const { return m_WorldReleases; }
  u32 RegisteredUpdates() const { return m_RegisteredUpdates; }
  u32 DeviceUpdates() const { return m_DeviceUpdates; }
  u32 PendingLoads() const { return m_PendingLoads; }

  // The audio layer's XAudio2 engine object while sound plays through it; null when sound
  // is off. Nothing is mixed here, so the engine keeps none of its own: the mixer (or a
  // test) hands it over.
  void* GetXAudio2() const { return m_XAudio2; }
  void SetXAudio2(void* object) { m_XAudio2 = object; }
  // The play position of a sound instance in seconds: the last one the mixer reported for
  // the handle, 0 for a handle it never reported.
  double GetPlayPosition(u32 instance) const;
  void ReportPlayPosition(u32 instance, double seconds);

 private:
  friend Engine* CreateEngine(u32 value, u32 soundFlags);

  u32 m_CreationValue = 0;
  bool m_Started = false;
  bool m_Ready = false;
  char m_InitError[kInitErrorSize] = {};
  u32 m_PauseState = 0;
  u32 m_FrameUpdates = 0;
  u32 m_SettingsReads = 0;
  u32 m_ParameterSyncs = 0;
  u32 m_WorldReleases = 0;
  u32 m_RegisteredUpdates = 0;
  u32 m_DeviceUpdates = 0;
  u32 m_PendingLoads = 0;
  void* m_XAudio2 = nullptr;
  static constexpr u32 kPlayPositions = 16;
  struct PlayPosition {
    u32 instance;
    double seconds;
  };
  PlayPosition m_PlayPositions[kPlayPositions] = {};
  u32 m_PlayPositionCount = 0;
};

// Creates the engine (replacing one that exists) and starts it unless bit 0 of the
// sound option flags (no engine) is set. Start-up passes 6 and the option flags. Null
// only when no memory could be had.
Engine* CreateEngine(u32 value, u32 soundFlags);
void DestroyEngine();
// The engine, or null.
Engine* GetEngine();

}  // namespace SLib
