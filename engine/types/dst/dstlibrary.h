// The design-structure type's script library (DST_): the natives that compiled scripts and
// engine code call directly. Each acts on the modifier given as the calling script's DST
// modifier (none, or another type: getters answer 0 or null, setters do nothing).
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class Modifier;
struct ScriptFunctionRecord;
struct ScriptStock;

// Registers the fifty-two function pairs (ids (entry << 16) | 1).
void RegisterDstLibrary();
// The function records in registration order.
const ScriptFunctionRecord* DstLibraryFunctions(u32* count);

void DST_GetStock(Modifier* me, ScriptStock* out);
void DST_SetStock(Modifier* me, const ScriptStock* stock);

#define QEX_DST_FIELD_NATIVES(N)                                      \
  void DST_SetInt##N(Modifier* me, s64 value);                        \
  void DST_SetFloat##N(Modifier* me, f32 value);                      \
  void DST_SetVec##N(Modifier* me, const mth::Vector3* value);        \
  void DST_SetMdf##N(Modifier* me, Modifier* value);                  \
  void DST_SetObj##N(Modifier* me, GameObject* value);                \
  s64 DST_GetInt##N(Modifier* me);                                    \
  f32 DST_GetFloat##N(Modifier* me);                                  \
  void DST_GetVec##N(Modifier* me, mth::Vector3* out);                \
  Modifier* DST_GetMdf##N(Modifier* me);                              \
  GameObject* DST_GetObj##N(Modifier* me);
QEX_DST_FIELD_NATIVES(1)
QEX_DST_FIELD_NATIVES(2)
QEX_DST_FIELD_NATIVES(3)
QEX_DST_FIELD_NATIVES(4)
QEX_DST_FIELD_NATIVES(5)
#undef QEX_DST_FIELD_NATIVES
