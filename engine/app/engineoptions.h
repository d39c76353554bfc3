// The engine options: a small language of switches ("/fullscreen", "/res1280x720", "/vsync:2" and a
// bare word naming the big file) parsed once at start-up into the process-wide values below. Unknown
// switches and malformed values are skipped silently. Parsing ends by publishing the big-file service
// and the preloader and switching the file system to the linear compressed packs.
#pragma once

#include "keel/core/types.h"

// Capacities of the text values, terminator excluded.
constexpr u32 kBigFileNameMax = 255;
constexpr u32 kConfigListMax = 511;

// The values the parser writes; defaults are the values at load (see ResetEngineOptions).
extern char BigFileName[kBigFileNameMax + 1];
extern char ConfigDefineList[kConfigListMax + 1];    // names, each followed by ";"
extern char ConfigUndefineList[kConfigListMax + 1];  // names, each followed by ";"
extern char ConfigTargetList[kConfigListMax + 1];    // names joined with "+"
extern u32 FullScreenMode;
extern s32 ScreenWidth;   // -1: not set
extern s32 ScreenHeight;  // -1: not set
extern u32 VSyncMode;
extern u32 MsaaSamples;
extern u32 NoHardwareDevice;
extern u32 TextureCaptureFlag;
extern f32 MaxFrameTime;     // seconds
extern f32 ForcedFrameTime;  // seconds; 0: none
extern s32 FrameLimit;       // -1: none
extern u32 WorldKeyOption;   // 0: the null key
extern u8 UniverseFlag;
extern u32 NativeScriptsFlag;
extern u32 NoSectorRender;
extern u32 NoSectorApply;
extern s32 RenderPath;  // -1: none; 0 deferred, 1 forward, 2 light pre-pass
extern s32 RegionCode;  // -1: none; 112 EU, 1 US, 2 JP, 64 GER
extern u32 AiLibraryBuild;  // 0 debug, 1 release, 2 optimized, 3 final
extern u32 SkipMipLevels;
extern u32 ShaderLogLevel;
extern u32 ShowTouchPadInputs;
extern s32 RagdollMaxCount;
extern u32 ShareableSaveGame;
extern u32 FileSystemKind;  // 8 at load, 5 (linear compressed packs) after parsing

// Values that only diagnostics of the original build read; kept so the switches stay recognised.
struct EngineOptionDiagnostics {
  u32 frameMemoryMode;   // 2 checkfpsmem, 1 fpsmem
  u32 memoryPools;
  u32 cpuProfiler;
  u32 gpuProfiler;
  u32 crashReporterOff;
  s32 jobThreads;
  u32 hiResShadowBuffer;
  u32 gobs;
  s32 socketSendBufferSize;
  s32 socketRecvBufferSize;
  u32 popups;  // 1 at load; /nopopup clears it
};
extern EngineOptionDiagnostics g_EngineOptionDiagnostics;

// Parses the whole text (null: empty), sets the values above, then runs the parse end. Main thread,
// once at start-up, after the base services exist.
void ParseEngineOptions(const char* text);

// Puts every value back to its value at load (tests and repeated start-ups).
void ResetEngineOptions();

// Fills the graphics device's settings from the options and the window. Size: ScreenWidth
// and ScreenHeight (as unsigned numbers, so an unset -1 never fits) when the adapter's
// largest mode holds both, else that mode. Back-buffer code 16, depth code 8, refresh 0.
// Present mode: full screen VSyncMode 1 or 2, else 0; windowed 1 when VSyncMode is set.
// Samples: MsaaSamples 1, 2 or 4, else 0. Flags: windowed unless FullScreenMode, 4 for
// NoHardwareDevice, 8 for TextureCaptureFlag.
struct GRD_DeviceSettings;
void FillDeviceSettings(GRD_DeviceSettings* settings, void* window, u32 largestWidth, u32 largestHeight);

// Selects the current project by the text after "/projectid:" and answers the length of the selected
// project's name (0: none matched). Installed by the engine settings; unset, nothing is selected.
using ProjectSelector = u32 (*)(const char* text);
void SetProjectSelector(ProjectSelector selector);

// Creates the big-file service of the linear compressed packs and publishes it as "big::Interface".
// The file-system library installs it; unset, the parse end publishes no big-file service.
using BigInterfaceCreator = void (*)();
void SetBigInterfaceCreator(BigInterfaceCreator creator);
