// Effect loading at shader start-up: the global define files, the scan of the shaders folder
// and the parse of every effect, giving the effect database to the shader manager's cache.
// Threads: shader start-up.
#pragma once

// Needs a started manager's cache; does nothing without one.
void GRD_LoadEffects();
