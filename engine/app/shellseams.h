// Operations the start-up and shutdown code calls in subsystems that are not part of
// this library yet. Each subsystem installs its operations when it is linked in; one
// left null is skipped (a result it should give takes the stated default). Where the
// subsystem is linked already, a seam set here replaces its operation (tests use this
// to record the order or to make a step fail). Main thread.
#pragma once

#include "keel/core/types.h"

struct ShellSeams {
  // Sound engine: read its settings from the configuration, then apply them.
  void (*readSoundSettings)() = nullptr;
  void (*applySoundSettings)() = nullptr;
  // Script runtime: release the global library's data; load the universe model with
  // that key (true when valid; default: the key is not the null key); release the
  // models and run the runtime's set-up step.
  void (*releaseScriptGlobals)() = nullptr;
  bool (*loadUniverse)(u32 key) = nullptr;
  void (*resetScriptModels)() = nullptr;
  // AI library manager: release its universe object and create it again from the
  // configuration; create the manager and start it (default: true); register the
  // engine-type script libraries.
  void (*recreateAiUniverse)() = nullptr;
  bool (*startAiManager)() = nullptr;
  // Preloader: initialise it (default: loa::Init); load the key-remapping table (default:
  // the published preloader's LoadSwapRef).
  bool (*initPreloader)() = nullptr;
  void (*loadSwapTable)(u32 key) = nullptr;
  // Script registry: build it (default: true).
  bool (*buildScriptRegistry)() = nullptr;
  // Physics module: operation 3 of "physics::Interface".
  void (*startPhysics)() = nullptr;
  // Sound object types join the script registry.
  void (*registerSoundTypes)() = nullptr;
  // UI integration: language set-up and registration.
  void (*setupLanguages)() = nullptr;
  void (*registerUiIntegration)() = nullptr;
  // The game language the online-services client starts with (default: 0).
  u32 (*gameLanguage)() = nullptr;
  // Script registry: deferred sorting on or off.
  void (*setScriptDeferredSort)(bool on) = nullptr;
  // Store platform object: made with region -1 in the base group, freed at release.
  void (*createStorePlatform)() = nullptr;
  void (*freeStorePlatform)() = nullptr;
  // Compressed big-file reader: the table its instances share.
  void (*freeBigFileTable)() = nullptr;
};

// The installed seams; all null at load.
ShellSeams& GetShellSeams();
