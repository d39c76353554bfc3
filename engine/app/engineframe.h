// The engine frame's process-wide values besides the frame timer's: the one-shot
// skip-hand-over byte; the UI player's advance; the program's frame hook. The frame itself is WorldManager::RunFrame. Main thread.
#pragma once

// The next threaded frame does not hand a frame to the render thread (once).
void SkipNextHandOver();
bool IsHandOverSkipped();
// Advances the UI player by the time in seconds; nothing without one.
void AdvanceUiPlayer(float seconds);

// The program's hook into the engine frame: called every frame on the main thread just before
// the UI players advance (after the UI integration looked for its movie's player); none until
// the program installs one (null removes it).
using FrameHook = void (*)();
void SetFrameHook(FrameHook hook);
