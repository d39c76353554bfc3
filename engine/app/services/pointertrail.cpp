/*
 * The update and draw hooks do nothing here; release deletes the overlay.
 */
#include "engine/app/services/pointertrail.h"

void PointerTrailOverlay::Update(void*) {}
void PointerTrailOverlay::Draw(void*, u32) {}
void PointerTrailOverlay::Release(void* overlay) { delete static_cast<PointerTrailOverlay*>(overlay); }
