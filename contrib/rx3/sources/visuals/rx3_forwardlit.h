// The forward-lit rule of the visuals drawn like effects (effect visuals, trails, particle
// systems): an object's draw item is lit in the forward pass when its pass mask carries bit
// 0x40 while the renderer lights forward, or bit 0x20000000 at any time.
// Threads: the thread that draws, under the renderer lock.
#pragma once

class RX3_SceneObject;

bool RX3_EffectForwardLit(const RX3_SceneObject* object);
