// The program's shell: the process entry with its single-instance rule, the start-up
// sequence that brings every engine service up in a fixed order, the one window, the
// main loop (messages, one engine frame per pass, the latched close request) and the
// ordered shutdown. Every start-up failure ends the process with exit code 1 after a
// message box. Main thread only.
#pragma once

#include <cstdint>

#include "keel/core/types.h"

// The process entry: another instance running raises that instance's window and
// returns; otherwise start-up, then the main loop until shutdown. The command line is
// not read: the options come from the built-in string (SetStartupOptions). Answers 0.
s32 WinMain(void* instance, void* previousInstance, const char* commandLine, s32 showState);

// The built-in option string the executable was built with (copied; at most 259
// characters are kept). Before WinMain.
void SetStartupOptions(const char* options);
// The option text start-up parsed (260 characters with the terminator).
constexpr u32 kStartupOptionBufferSize = 260;
const char* GetStartupOptionBuffer();

// What the sound engine asks of the layers above it: object and bone matrices, the output
// devices, line-of-sight casts and the navigation service's path queries (sounds heard
// around corners). Start-up installs it before it creates the sound engine.
void InstallSoundHost();

// The start-up sequence; 1 when the main loop may run (a failure does not return).
s32 AppStartup(s32 tokenCount, char** tokens, void* instance);
// Shows the formatted text (at most 1023 characters) in a "Startup error" box and ends
// the process with exit code 1.
[[noreturn]] void StartupFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The localised "no audio device" text of a game language index: indices without a
// translation, and 27 or more, give the English text.
constexpr u32 kAudioTextLanguageCount = 27;
const char16_t* NoAudioDeviceText(u32 language);

// The main window ("Qex"), null before it is created or when creation failed.
void* GetMainWindow();
// Registers the class "Qex" and creates the hidden main window: client size ScreenWidth
// by ScreenHeight (1280 by 720 where -1), centred on the screen, a pop-up in full-screen
// mode. Keeps it as the main window and answers it.
void* CreateMainWindow(void* instance);
// Fills the display record from the settings and the adapter's largest mode and creates
// the graphics device; 1 when it was created.
s32 CreateDisplayDevice();
// Titles the main window "Tarro".
void SetMainWindowTitle();

// The window procedure of the main window (message numbers and arguments as the window
// calls give them).
std::intptr_t AppWindowProc(void* window, u32 message, std::uintptr_t wParam, std::intptr_t lParam);
// Passes until a latched close request (and no save running), then AppShutdown.
void AppMainLoop();
// True once a close request has been latched at the end of a pass.
bool AppIsQuitting();
// The main loop's pass counter (1 on the first pass).
s32 AppFrameCounter();
// From this call on, an interrupt or a termination request (SIGINT, SIGTERM) ends the run
// as a close of the main window does, also during start-up (the first pass then closes).
// WinMain calls it; a program calls it earlier to cover its own first steps.
void CatchTerminationRequests();
// True once such a request arrived.
bool TerminationRequested();
// The ordered teardown (the main loop runs it).
void AppShutdown();

// Aspect ratio of a display setting index 1 to 7 (4/3, 2.4, 16/9, 1.6, 1.25, 1, 1.5);
// 0 for any other index.
f32 AspectRatioOfIndex(u32 index);

// For tests: what the main loop asks instead of the savegame service whether a save is
// still running, and what it runs instead of AppShutdown (null: the real ones). Also puts
// the quit state and the pass counter back to their start.
struct MainLoopSeams {
  bool (*isSaveRunning)() = nullptr;
  void (*shutdown)() = nullptr;
  // Called after each frame; false asks the program to close as the frame limit does.
  bool (*afterFrame)() = nullptr;
};
void SetMainLoopSeams(const MainLoopSeams& seams);
void ResetMainLoopState();
