// The collision maps' physics side: the resource loaders a map's data file names (the
// geometric visual and the game-material libraries, with their look-up and release) and
// the COB_ script library. Function ids are (entry << 16) | 20; every function but
// COB_RayCastTypeSet acts on the collision map the VM's target instance designates (null,
// or a modifier of another type, changes nothing and answers 0).
// Triangle ids are (triangle index << 8) | element index. The geometry functions answer 0
// and write nothing for an element, triangle or point outside the geometry, or without one.
// Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class CobModifier;

// Installs the geometric-visual loader, the game-material library loader, its release and
// look-up as the collision maps' resource loaders.
void InstallCobResourceLoaders();
// Registers the COB_ functions, the game-material value type SCR_eval_TYPE_gmat (44 bytes)
// and its five field identifiers (CobModifier::SetScriptLibraryRegistrar installs it).
void RegisterCobLibrary();

s64 COB_GMATGetCrossable(CobModifier* me, s64 id);
s64 COB_GMATGetParam1(CobModifier* me, s64 id);
s64 COB_GMATGetParam2(CobModifier* me, s64 id);
s64 COB_GMATGetSound(CobModifier* me, s64 id);
s64 COB_TypeGet(CobModifier* me);
void COB_RayCastTypeSet(s64 type);
s64 COB_CrossableGet(CobModifier* me);
void COB_CrossableSet(CobModifier* me, s64 set, s64 clear);
void COB_FlagsSet(CobModifier* me, s64 set, s64 clear);
void COB_TriGetVertices(CobModifier* me, s64 triangleId, mth::Vector3* a, mth::Vector3* b, mth::Vector3* c);
void COB_TriGetGlobalVertices(CobModifier* me, s64 triangleId, mth::Vector3* a, mth::Vector3* b, mth::Vector3* c);
// The ids of the triangles across the triangle's three edges (-1 for none); how many exist.
s64 COB_TriProximityGet(CobModifier* me, s64 triangleId, s32* first, s32* second, s32* third);
s64 COB_GeomElemNbGet(CobModifier* me);
s64 COB_GeomElemTriangleNbGet(CobModifier* me, s64 element);
s64 COB_GeomVertexNbGet(CobModifier* me);
void COB_GeomVertexGet(CobModifier* me, s64 index, mth::Vector3* out);
void COB_GeomTriangleVertexIndexGet(CobModifier* me, s64 element, s64 triangle, s32* first, s32* second, s32* third);
