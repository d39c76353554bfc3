// The porting layer's calls that the player's runtime makes of its host side: named
// pools for subsystems that allocate many blocks of one size.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class FixedPool;
class HandlePoolSet;

namespace HostApi {

// The pool of this name pointer in the pool set (the text is not compared: equal texts at
// two addresses give two pools), else a new one of the size rounded up to the alignment.
// Null while the player system is not initialised, for a null set, an alignment that is
// not a power of two, a block that does not fit a page beside its header, or no memory.
FixedPool* CreateNamedPool(HandlePoolSet* pools, const char* name, u32 size, u32 alignment);

}  // namespace HostApi

}  // namespace Wisp
