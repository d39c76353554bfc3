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
// The MDF_ library's thirty entries (with OBJ_MDFGet, OBJ_MDFGetByID, WOR_MDFGet,
// WOR_MDFGetByIndex, WOR_MDFGetByID and WOR_GetMdfWorScript): engine creation installs it
// as the registrar RegisterMdfLibrary runs.
void RegisterMdf();

// The routines in their order: IO_ (with RAY_), then WOR_, then OBJ_.
void RegisterAll();

}  // namespace WorldScriptLibraries
