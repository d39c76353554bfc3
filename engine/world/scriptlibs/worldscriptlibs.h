#pragma once

// The world manager's script libraries. Engine creation registers them once, while the
// script registry is in deferred-sort mode, through RegisterAll.
namespace WorldScriptLibraries {

// IO_, ViD_, RX3_, EDITOR_, BIG_ and the SCR_ conversions; calls RegisterRay for its RAY_ entries.
void RegisterIo();
// The RAY_ entries of the IO_ routine.
void RegisterRay();
// WOR_ functions, the Fog and Hdr value types and their field entries.
void RegisterWor();
// OBJ_ and LST_ functions.
void RegisterObj();

// The routines in their order: IO_ (with RAY_), then WOR_, then OBJ_.
void RegisterAll();

}  // namespace WorldScriptLibraries
