// Writes body groups as a scene stream that Root::LoadScene reads back: the materials
// their shapes use, the groups, their bodies (static and rigid) with their entries, the
// shapes (sphere, box, capsule, convex hull, heightfield) and the joints the groups hold.
// The scene names no world: the host adds the groups it reads to its own worlds. The pack
// tool builds a scene through the library's calls and stores it with this writer.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Body;
class BodyGroup;
class ChunkWriter;

// False, with nothing written, when a group holds something a scene cannot carry (a mesh
// shape, a body of another kind, a joint to a body outside its group, a cast-contact joint).
bool WriteScene(ChunkWriter& writer, const BodyGroup* const* groups, u32 count);

// The base chunks of one body that is read alone from its own stream (CreateBodyFromData):
// its kind, state, flags and transform; the body's own chunks follow them.
void WriteBodyBase(ChunkWriter& writer, const Body& body, u16 kind);

}  // namespace Motion
