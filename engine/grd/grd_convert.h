// Engine codes to Direct3D 9 values, one table each: texture and surface formats, vertex
// element types, comparison functions and present intervals. Pure functions, except that
// format codes 23, 31 and 32 answer the formats the device chose at creation (before the
// device exists: D24S8, DXT1 and DXT5).
#pragma once

#include "keel/core/types.h"

// Direct3D format value for a texture format code (0 to 36); 0 (unknown) for other codes.
u32 GRD_ToD3DFormat(u32 code);
// Direct3D declaration type for a vertex element type code; 17 (unused) for unknown codes.
u32 GRD_ToD3DDeclType(u32 code);
// Direct3D comparison function; code 3 and unknown codes give less-or-equal.
u32 GRD_ToD3DCmpFunc(u32 code);
// Present interval: 0 immediate, 1 one, 2 two, other codes the default (0).
u32 GRD_ToD3DPresentInterval(u32 code);
