// The network type's script library (NET_): the natives that compiled scripts and engine code
// call directly. Each acts on the network given as the calling script's NET modifier (none,
// or another type: queries answer -1, 0 or the zero vector, the rest do nothing). Node
// numbers, ranks, list positions and vector indices out of range answer the same and change
// nothing.
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class NetworkModifier;
struct ScriptFunctionRecord;

// Registers the network's value type (id 0x10000 | 5) and the twenty-six function pairs (ids
// (entry << 16) | 5).
void RegisterNetLibrary();
// The records in registration order: the value type, then the functions.
const ScriptFunctionRecord* NetLibraryFunctions(u32* count);

s64 NET_GetNodeCount(NetworkModifier* me);
s64 NET_NextRank(NetworkModifier* me, s64 node, s64 rank);
s64 NET_NextRandom(NetworkModifier* me, s64 node);
s64 NET_NextSight(NetworkModifier* me, s64 node, const mth::Vector3* direction);
s64 NET_NearestNodeOfPos(NetworkModifier* me, const mth::Vector3* position);
s64 NET_NodeByBoxPos(NetworkModifier* me, const mth::Vector3* position);
s64 NET_LinkCapaGet(NetworkModifier* me, s64 a, s64 b);
void NET_LinkCapaSet(NetworkModifier* me, s64 a, s64 b, s64 set, s64 clear);
s64 NET_NodeLinkGetCount(NetworkModifier* me, s64 node);
void NET_NodeGetPos(NetworkModifier* me, s64 node, mth::Vector3* out);
GameObject* NET_NodeGetObj(NetworkModifier* me, s64 node);
s64 NET_MergeIDGet(NetworkModifier* me);
s64 NET_ObjGetNode(NetworkModifier* me, GameObject* object);
void NET_NodeSetPound(NetworkModifier* me, s64 node, f32 weight);
f32 NET_NodeGetPound(NetworkModifier* me, s64 node);
void NET_LinkUserVectorSet(NetworkModifier* me, s64 a, s64 b, s64 index, const mth::Vector3* value);
void NET_LinkUserVectorGet(NetworkModifier* me, s64 a, s64 b, s64 index, mth::Vector3* out);
// The route into the script's array, goal first: at most capacity entries, at most what the
// script's array holds from out on (ScriptArgumentExtents), and never more than the network
// has nodes (a route visits each node once).
s64 NET_ShortPath(NetworkModifier* me, s32* out, s64 capacity, s64 start, s64 goal);
s64 NET_ShortPathDijkstra(NetworkModifier* me, s32* out, s64 capacity, s64 start, s64 goal);
void NET_ShortSetParams(NetworkModifier* me, s64 kind, s64 value);
f32 NET_ShortGetDist(NetworkModifier* me);
s64 NET_ShortGetFilteredCount(NetworkModifier* me);
s64 NET_ShortGetFilteredNode(NetworkModifier* me, s64 position);
void NET_CustomBitsSet(NetworkModifier* me, s64 set, s64 clear);
s64 NET_CustomBitsGet(NetworkModifier* me);
s64 NET_LinkFlagGet(NetworkModifier* me, s64 a, s64 b);
