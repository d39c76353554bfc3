// The records GPU sprites travel in between the shape sprite generator, the sprite batch
// registry and the sprite packs, and the clock their ages count on.
#pragma once

#include "keel/core/types.h"

// One GPU sprite as the shape sprite generator writes it and the packs store it (each of
// its four vertices is a copy).
struct RX3_GpuSpriteRecord {
  f32 position[3];  // world
  u32 colour;       // its alpha scaled by distance
  f32 velocity[3];
  f32 lifetime;  // seconds; the pack stores 1 / lifetime
  f32 scale[2];  // horizontal, vertical
  f32 rotation;  // -1 to 1, 0 when not random
  f32 phase;     // 0 to 1, 0 when not random
  s16 sign[2];   // +1 or -1
  u16 atlas[2];  // column, row
  f32 axisX[3];  // first row of the carrying object's world matrix
  u32 birth;     // left free by the generator; the pack's birth time (f32 bits)
  f32 axisY[3];  // second row of the carrying object's world matrix
};
static_assert(sizeof(RX3_GpuSpriteRecord) == 84, "a GPU sprite record is 84 bytes");

// The GPU sprite clock: seconds, advanced every frame by the frame time.
struct RX3_GpuSpriteClock {
  f64 time = 0.0;
};
