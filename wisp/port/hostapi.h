// The porting layer's calls that the player makes of its host side: named pools for
// subsystems that allocate many blocks of one size, and the host textures of gradient
// fills. The texture calls answer as a host that keeps no gradient textures does (no
// texture; nothing to give back) until the host side fills them in.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class FixedPool;
class HandlePoolSet;

// A gradient as the host builds its texture from it.
struct GradientDescription {
  u8 ratios[16];
  u8 colors[16][4];  // in the fill style's byte order
  u8 stopCount;
  u8 kind;  // 0 linear, 1 radial, 2 focal radial, 3 any other fill type
  u8 pad[2];
};
static_assert(sizeof(GradientDescription) == 84, "ratios, colours, count and kind in 84 bytes");

namespace HostApi {

// The pool of this name pointer in the pool set (the text is not compared: equal texts at
// two addresses give two pools), else a new one of the size rounded up to the alignment.
// Null while the player system is not initialised, for a null set, an alignment that is
// not a power of two, a block that does not fit a page beside its header, or no memory.
FixedPool* CreateNamedPool(HandlePoolSet* pools, const char* name, u32 size, u32 alignment);

// The host texture of a gradient for a render context, or null.
void* GetGradientTexture(void* renderContext, const GradientDescription& description);
// Queues a host texture for release at the end of the frame.
void ReleaseBitmapResource(void* renderContext, void* texture);

}  // namespace HostApi

}  // namespace Wisp
