// Light shafts: the visible beams of spot and box lights. During the deferred lighting each
// shaft light draws a fixed mesh of noisy blades and cross-sections (built once) through its
// volume into a quarter-size target, depth-tested against a quarter-size copy of the scene
// depth; the final shading pass then blurs that target and files one composite object into
// the transparency list, whose visual lays the target over the scene when the transparency
// pass reaches it.
//
// The two meshes, the shaft visual and the composite object are made with the deferred
// pipeline and released with it. Drawing thread only, under the renderer lock; the
// library-wide clock, position sum and declaration are not locked.
#pragma once

#include "engine/base/math/matrix.h"

class RX3_Light;
class RX3_Texture;
class RX3_geometric;
class RX3_SceneObject;
class RX3_ShaftVisual;
struct RX3_ShadowRecord;

// Releases any previous set, then builds both meshes, the shaft visual and the composite
// object. When a step fails, what was built is released, no shafts are drawn until the next
// successful build, and the failure is reported once. Answers whether the set is complete.
bool RX3_CreateShaftResources();
// Releases the meshes, the visual and the composite object and forgets the shaft
// declaration; each step is skipped when there is nothing to release.
void RX3_ReleaseShaftResources();

// Draws the light's shaft (spot or box lights with the shaft switch; others are ignored)
// with its volume matrix (unit cone or unit box to world) and its shadow record.
void RX3_DrawLightShaft(RX3_Light& light, const mth::Matrix44& volume, const RX3_ShadowRecord& shadow);
// Builds the reduced depth target at the shaft target's size from the G-buffer; nothing
// when the pipeline already holds one.
void RX3_MakeShaftReducedDepth(RX3_Texture* shaftTarget);
// The two one-dimensional blur passes over the shaft target.
void RX3_BlurShaftTarget(RX3_Texture* shaftTarget);
// The vertex c0 of the two blur passes over a target of that size (a size of 0 counts as 1):
// (1.5 / w, 0, 0.5 / w, 0.5 / h), then (0, 1.5 / w, 0.5 / w, 0.5 / h).
void RX3_GetShaftBlurSteps(u32 width, u32 height, f32 out[2][4]);
// At the end of the final shading pass: blurs the frame's shafts and files the composite
// object, placed at their average position, into the transparency list.
void RX3_FinishLightShafts();
// Lays the shaft target over the current targets and gives it back to the pool.
void RX3_CompositeLightShafts();

// ---- the library-wide state, for inspection ----
// The spot mesh (360 points, 200 triangles) and the box mesh (400 points, 240 triangles).
RX3_geometric* RX3_GetSpotShaftMesh();
RX3_geometric* RX3_GetBoxShaftMesh();
RX3_ShaftVisual* RX3_GetShaftVisual();
RX3_SceneObject* RX3_GetShaftCompositeObject();
// The noise clock: advanced by a tenth of the frame time once per frame with shafts,
// wrapped below 100.
f32 RX3_GetShaftClock();
void RX3_SetShaftClock(f32 clock);
// The shafts drawn in the current frame and the sum of their positions.
f32 RX3_GetShaftCount();
mth::Vector3 RX3_GetShaftPositionSum();
// Test seam: the build step (1 = spot mesh, 2 = box mesh, 3 = visual, 4 = composite
// object) that fails as an allocation would; 0 (the default) fails none.
void RX3_SetShaftBuildFailureStep(u32 step);
