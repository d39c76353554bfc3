// Compilation of one shader permutation: the technique's entry function of the key's stage,
// with the defines the key's mask selects. The new object (an empty one when compilation
// fails) is mapped in the technique's table of that stage, and a compiled program is
// appended as a cache record to the cache buffer.
// Threads: the thread that called the shader cache (inside its mutex when locked).
#pragma once

#include "engine/grd/grd_shaderkey.h"

struct GRD_TechniqueShaders;
class GRD_FileBuffer;
class GRD_ShaderObject;

// The object now mapped for the key's stage; null only when no object could be made. A pixel
// key is taken with extra field 0; an object the pixel table already maps is returned as it is.
GRD_ShaderObject* GRD_CompileShader(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key,
                                    GRD_FileBuffer* cacheBuffer);
