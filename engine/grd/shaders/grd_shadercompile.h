// Compilation of one shader permutation: the technique's entry function of the key's stage,
// compiled from the effect's source for "vs_3_0" or "ps_3_0" with the defines the key's mask
// selects as macros of value "1" (the effect's active defines by their bits, the stage's
// global defines whose masks meet the key's) and the platform macros. The new object (an
// empty one when compilation fails, so that the permutation is not tried again in this run)
// is mapped in the technique's table of that stage, and a compiled program is appended as a
// cache record to the cache buffer.
// Threads: the thread that called the shader cache (inside its mutex when locked).
#pragma once

#include <string>

#include "engine/grd/grd_shaderkey.h"
#include "keel/core/types.h"

struct GRD_TechniqueShaders;
struct GRD_ShaderMacro;
struct GRD_EffectEntry;
struct GRD_GlobalDefineTable;
class GRD_FileBuffer;
class GRD_ShaderObject;

namespace pd3d9 {
class ID3DXBuffer;
}

enum class GRD_ShaderStage : u8 { kVertex, kPixel };

inline constexpr u32 GRD_kShaderCompileFlags = 0x8010;  // column-major matrices, optimisation level 3
// Macros a key may select: the list's 64 pairs keep room for the two platform macros and the
// terminator.
inline constexpr u32 GRD_kMaxKeyMacros = 61;

// The object now mapped for the key's stage; null only when no object could be made. A pixel
// key is taken with extra field 0; an object the pixel table already maps is returned as it is.
GRD_ShaderObject* GRD_CompileShader(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key,
                                    GRD_FileBuffer* cacheBuffer);

// Fills the 64-pair list with {name, "1"} for each active define of the effect (may be null)
// whose bit is set in the mask and each entry of the stage's global table whose mask meets
// it, then the terminator; an empty mask gives the terminator alone. False (the list holding
// the terminator alone) when the mask selects more than GRD_kMaxKeyMacros.
bool GRD_BuildShaderMacros(u32 maskLow, u32 maskHigh, const GRD_EffectEntry* effect, GRD_ShaderMacro* macros,
                           const GRD_GlobalDefineTable& globals);
// Appends "GRD_DX9" (every kind but 3) and "_PC_" (kinds 1 and 5) at the list's terminator;
// false when the `capacity` pairs cannot hold them and a terminator.
bool GRD_AddPlatformMacros(GRD_ShaderMacro* macros, u32 capacity, u32 kind);
// Compiles the effect's source text (from the source list, includes unexpanded) for the
// stage's profile with the macros (the platform macros are added to the 64-pair list) and the
// entry function. The code buffer, or null when the compilation fails; the caller releases it.
pd3d9::ID3DXBuffer* GRD_CompileHLSL(const char* effectName, GRD_ShaderStage stage, GRD_ShaderMacro* macros,
                                    const char* entry);

// The file an include of that name opens: the shaders folder, '/' and the name with '\'
// turned into '/'. False for an empty or absolute name (leading separator or drive) and for a
// name with a ".." component: includes stay inside the shaders folder.
bool GRD_ShaderIncludePath(const char* folder, const char* name, std::string* path);

// The shader log (the engine's "shaderlog" option; 0 at start). At level 1 the compilations
// are counted and their count shows as the console's status line; from level 2 on each
// compilation is reported to the engine's log, with the techniques and effects that shader
// keys cannot hold.
constexpr u32 GRD_kShaderLogDetail = 2;
void GRD_SetShaderLogLevel(u32 level);
u32 GRD_GetShaderLogLevel();
// The compilations counted at level 1 since the last take, and the seconds from the start of
// the first to the end of the last; the status line ends and the count starts again.
u32 GRD_TakeShaderProgress(double* seconds);
