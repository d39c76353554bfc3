// The graphic bounding-volume type's script library (GBV_): the natives that compiled
// scripts and engine code call directly. Functions taking a Modifier* act on it as the
// current graphic bounding-volume modifier (none: getters answer 0, setters do nothing).
// "The box" is the volume's local axis-aligned box in the owner's frame; "renderer time"
// is the time of the renderer's current frame, which tests inject.
#pragma once

#include "engine/base/math/vector.h"

class Modifier;
struct ScriptFunctionRecord;

// Registers the twelve function pairs (ids (n << 16) | 53).
void RegisterGbvLibrary();
// The twelve function records in registration order.
const ScriptFunctionRecord* GbvLibraryFunctions(u32* count);

// The renderer time the library reads: by default the renderer's clock, the engine time
// the current frame was handed over at (0 without a renderer); a source replaces it, null
// restores the default.
using GbvTimeSource = f32 (*)();
void SetGbvTimeSource(GbvTimeSource source);
f32 GbvRendererTime();

void GBV_TimeThresholdSet(Modifier* me, f32 seconds);
f32 GBV_TimeThresholdGet(Modifier* me);
f32 GBV_TimeInvisibleGet(Modifier* me);
s64 GBV_IsVisible(Modifier* me);
s64 GBV_RatioInViewportGet(Modifier* me, s64 viewport);
f32 GBV_DistanceInViewportGet(Modifier* me, s64 viewport);
void GBV_MaxGet(Modifier* me, mth::Vector3* out);
void GBV_MinGet(Modifier* me, mth::Vector3* out);
void GBV_CenterGet(Modifier* me, mth::Vector3* out);
s64 GBV_IsPointInside(Modifier* me, const mth::Vector3* point);
void GBV_MinSet(Modifier* me, const mth::Vector3* corner);
void GBV_MaxSet(Modifier* me, const mth::Vector3* corner);
