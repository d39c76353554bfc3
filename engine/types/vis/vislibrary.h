// The visual type's script library (VIS_, MAT_, MATANIM_, and the inert PAINT_ and BRUSH_
// families): the natives that compiled scripts and engine code call directly. Functions
// taking a Modifier* act on it as the current visual modifier (none: getters answer 0,
// setters do nothing). Multi-materials and material sets are the scripts' 32-bit references.
#pragma once

#include "engine/base/math/vector.h"

class Modifier;
class RX3_Material;
class RX3_GeometryModifier;
class RX3_MaterialSet;
class RX3_MultiMaterial;
struct RX3_ProjDesc;
struct ScriptFunctionRecord;

// An array of material sets as scripts hold it: 64-bit entries, each the set's reference
// (0: no set).
struct VisSetList {
  u64 entries[1];
};

// Registers the eleven field keywords and the 64 function pairs (ids (n << 16) + 3).
void RegisterVisLibrary();
// The 64 function records in registration order.
const ScriptFunctionRecord* VisLibraryFunctions(u32* count);

void VIS_DrawMaskSet(Modifier* me, s64 set, s64 clear);
s64 VIS_DrawMaskGet(Modifier* me);
RX3_MultiMaterial* VIS_MaterialGet(Modifier* me);
RX3_GeometryModifier* VIS_GOMIdGet(Modifier* me, s64 kind, s64 n);
void VIS_BVMaxGet(Modifier* me, mth::Vector3* out);
void VIS_BVMinGet(Modifier* me, mth::Vector3* out);
void VIS_MaterialSet(Modifier* me, RX3_MultiMaterial* multiMaterial);
s64 VIS_BVView3Dto2DRect(Modifier* me, s64 viewport, mth::Vector3* cornerMin, mth::Vector3* cornerMax);
s64 VIS_RatioInViewportGet(Modifier* me, s64 viewport);
f32 VIS_DistanceInViewportGet(Modifier* me, s64 viewport);
void VIS_ZListOrderSet(Modifier* me, s64 order);
s64 VIS_ZListOrderGet(Modifier* me);
void VIS_ShadowColorSet(Modifier* me, s64 colour);
RX3_GeometryModifier* VIS_GOMGetIdLOD(Modifier* me, s64 kind, s64 n, s64 level);
f32 VIS_NoRenderingTimeGet(Modifier* me);
void VIS_BVCenterGet(Modifier* me, mth::Vector3* out);
u32 VIS_GeoGetKey(Modifier* me);
void VIS_InstanceColorSet(Modifier* me, s64 colour);
s64 VIS_InstanceColorGet(Modifier* me);
void VIS_InstanceExtraSet(Modifier* me, f32 x, f32 y, f32 z);
f32 VIS_InstanceExtraGetX(Modifier* me);
f32 VIS_InstanceExtraGetY(Modifier* me);
f32 VIS_InstanceExtraGetZ(Modifier* me);
void VIS_SetViewportVisibility(Modifier* me, s64 value, s64 mask);
RX3_MaterialSet* VIS_SubMaterialGet(Modifier* me, s64 element);
s64 VIS_GetOcclusionVisibility(s64 unused);
void VIS_SkinningBufferGet(s64, s64, s64);

s64 MAT_SubCountGet(RX3_MultiMaterial* multiMaterial);
s64 MAT_SoundTypeIdGet(RX3_MultiMaterial* multiMaterial, s64 index);
void MAT_ActivateMaterialMask(RX3_MaterialSet* set, s64 index, s64 mask);

// Materials of a set followed by those of its materials' sub-sets (the sets of each
// material's levels), in order: their number, and the n-th (null past the end).
u32 VisLevelCount(const RX3_MaterialSet* set);
const RX3_Material* VisLevelMaterial(const RX3_MaterialSet* set, u32 n);

RX3_MaterialSet* MATANIM_CreateGlobalAnim(u32 key, s64 index);
RX3_MaterialSet* MATANIM_CreateInstanceAnim(Modifier* me, s64 index);
void MATANIM_ReflectSource(RX3_MaterialSet* set);
void MATANIM_ProcessChanges(RX3_MaterialSet* set);
void MATANIM_SetFloat(RX3_MaterialSet* set, s64 index, s64 id, f32 value);
void MATANIM_SetFloat2(RX3_MaterialSet* set, s64 index, s64 id, f32 x, f32 y);
void MATANIM_SetFloat4(RX3_MaterialSet* set, s64 index, s64 id, f32 x, f32 y, f32 z, f32 w);
void MATANIM_SetInt(RX3_MaterialSet* set, s64 index, s64 id, s64 value);
s64 MATANIM_GetInt(RX3_MaterialSet* set, s64 index, s64 id);
f32 MATANIM_GetFloat(RX3_MaterialSet* set, s64 index, s64 id);
void MATANIM_OutlinesSetInt(const VisSetList* list, s64 count, s64 id, s64 value);
void MATANIM_OutlinesSetFloat(const VisSetList* list, s64 count, s64 id, f32 value);
s64 MATANIM_MatAnimSubIsValidGet(Modifier* me, s64 setIndex);
s64 MATANIM_CustomBitsGet(Modifier* me, s64 setIndex, s64 n);
s64 MATANIM_TestType(RX3_MaterialSet* set, s64 index, const char* name);
void MATANIM_MergeMatTo(RX3_MaterialSet* set, u32 key, s64 element);
s64 MATANIM_NbrLevelGet(Modifier* me, s64 setIndex);
RX3_MaterialSet* MATANIM_CreateInstanceAnimSpec(Modifier* me, s64 index, RX3_MaterialSet* source);
s64 MATANIM_CustomBitsGetInst(RX3_MaterialSet* set, s64 index);
void MATANIM_DeclareNeededMaterial(RX3_MaterialSet* set, s64 flag);
void MATANIM_AddProjDesc(RX3_MaterialSet* set, s64 index, const RX3_ProjDesc* descriptor, s64 value, s64 flag);
void MATANIM_AddHole(RX3_MaterialSet*, s64, const mth::Vector3*, const mth::Vector3*, f32, f32, f32, f32, s64);

void PAINT_GetUV();
s64 PAINT_AddItem();
void PAINT_UpdateItem();
void PAINT_UpdateTile();
void PAINT_UpdateColor();
void PAINT_RemoveAllItems();
void PAINT_RemoveItem();
s64 PAINT_GetClosestItem();
void BRUSH_DrawItem();
s64 BRUSH_AddItem();
void BRUSH_Reset();
void BRUSH_GenerateMipMapLevels();
