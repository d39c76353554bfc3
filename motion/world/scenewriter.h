// Writes body groups as a scene stream that Root::LoadScene reads back: the materials
// their shapes use, the groups, their bodies (static and rigid) with their entries, the
// shapes (sphere, box, capsule, convex hull, heightfield) and the joints the groups hold.
// The scene names no world: the host adds the groups it reads to its own worlds. The pack
// tool builds a scene through the library's calls and stores it with this writer.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class BodyGroup;
class ChunkWriter;

// False, with nothing written, when a group holds something a scene cannot carry (a mesh
// shape, a body of another kind, a joint to a body outside its group, a cast-contact joint).
bool WriteScene(ChunkWriter& writer, const BodyGroup* const* groups, u32 count);

}  // namespace Motion
