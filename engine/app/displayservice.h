// Two small services through which the game's scripts and menus see the display:
// "qexutils::DisplayInterface" (screen modes, display values, view masks, the main
// window) and "qexutils::CommandLineInterface", whose construction reads the global
// settings file ("Tarrow_global", held by the savegame service) before the window
// exists, so that the player's saved display choice decides the window. Main thread.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "engine/app/services/displayinterface.h"
#include "platform/input/wintypes.h"

// The main window; null before it exists and after it is gone. The window layer sets it.
extern pinput::HWND MainWindow;

namespace qexutils {

// The language indices the global settings give (33: not set); start-up hands an index
// of 31 or less to the language module.
extern u32 SavedVoiceLanguage;
extern u32 SavedGameLanguage;

// The global settings record: eight little-endian words anywhere in the file.
constexpr u32 kGlobalSettingsRecordSize = 32;
constexpr u32 kGlobalSettingsBufferSize = 2048;
constexpr u32 kLanguageNotSet = 33;

// Loads "Tarrow_global" for player 0 into a 2048-byte buffer through the published
// savegame service and applies every version-2 "DMC_" record in file order; without the
// file (or the service) the defaults: full screen, 1280 x 720, no vertical sync, no
// languages.
void LoadGlobalSettings();
// Applies the records of a loaded buffer (size bytes); records that would reach past
// the buffer's end are not looked for.
void ApplyGlobalSettings(const u8* buffer, u32 size);

class CommandLineImplementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 1;

  // Reads the global settings.
  CommandLineImplementation();

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  virtual u32 Operation3() { return 0; }
  virtual u32 Operation4() { return 0; }
};

class DisplayImplementation : public DisplayInterface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 2;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // The graphics device's display values (0 without a device).
  f32 GetDisplayValueA() override;                                   // 3
  u8 SetDisplayState(s32 state) override;                            // 4
  // For views 0 to 3: mask = (mask & ~maskBits) | setBits; other indices are ignored.
  void SetRenderMaskLow(u32 view, u32 setBits, u32 mask) override;   // 6
  void SetRenderMaskHigh(u32 view, u32 setBits, u32 mask) override;  // 7
  f32 GetDisplayValueB() override;                                   // 11
  void SetDisplayValue(f32 value) override;                          // 12
  // Appends the renderer's modes of 60 Hz, 32 bits and at least 1280 x 720, leaving out
  // a mode of the same size as the last one kept.
  void ListDisplayModes(Array<DisplayModeEntry>* modes) override;  // 13
  // The default adapter's largest mode.
  u32 GetLargestModeWidth() override;                                // 14
  u32 GetLargestModeHeight() override;                               // 15
  // For views 0 to 3: enabled = 1 when the flag is non-zero, else 0.
  void SetViewEnabled(u32 view, u8 enabled) override;                // 16
  pinput::HWND GetMainWindow() override { return MainWindow; }     // 17
  // Asks the main window to close (posted: the window layer closes it on its thread).
  void CloseMainWindow() override;                                  // 18
};

}  // namespace qexutils
