// The engine frame's process-wide values besides the frame timer's: the one-shot
// skip-hand-over byte; the UI player's advance. The frame itself is WorldManager::RunFrame. Main thread.
#pragma once

// The next threaded frame does not hand a frame to the render thread (once).
void SkipNextHandOver();
bool IsHandOverSkipped();
// Advances the UI player by the time in seconds; nothing without one.
void AdvanceUiPlayer(float seconds);
