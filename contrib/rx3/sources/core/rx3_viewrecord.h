// The records the draw stage hands to the renderer: one per view of a frame, and the
// camera data of an extra view (a viewpoint's camera, a mirror).
#pragma once

#include "contrib/rx3/sources/core/rx3_viewport.h"

struct ExtraViewRecord {
  static constexpr u32 kKindFixedFieldOfView = 3;  // field of view pi/2
  static constexpr u32 kKindMirror = 4;
  // The words of a viewpoint's description: flags, a word cleared when the viewpoint goes,
  // a reserved word, four free parameters, then the object list (reference), its length,
  // the list word, the second list (reference), the registration word (reference) and the
  // target texture (reference), copied in before each request.
  static constexpr u32 kWordFlags = 0, kWordCleared = 1, kWordReserved = 2, kWordParam1 = 3, kWordObjectList = 7,
                       kWordListLength = 8, kWordListWord = 9, kWordSecondList = 10, kWordRegistration = 11,
                       kWordTexture = 12;

  u32 word0;
  u32 kind;
  u32 word2;
  mth::Matrix44 cameraMatrix;  // the extra camera's world matrix
  mth::Matrix44 matrices[2];
  f32 mirrorPlane[4];  // normal x, y, z and d
  u32 width;           // pixels
  u32 height;          // pixels
  f32 fieldOfView;     // radians
  u32 words[13];
};
static_assert(sizeof(ExtraViewRecord) == 284, "extra view records are copied whole");

struct RenderViewRecord {
  static constexpr u8 kExtraView = 0x1;
  static constexpr u8 kSectorRendering = 0x2;
  static constexpr u8 kPerspective = 0x10;

  u8 flags;
  u32 renderFlags;
  u32 renderFlags2;  // the second render-flags word
  u32 listIndex;  // command list 0-3
  u32 viewIndex;
  u32 reserved1;
  mth::Matrix44 mainCameraMatrix;
  RX3_Viewport viewport;
  ExtraViewRecord extraView;
  // An offscreen view's own texture: it shares the viewpoint target's device texture and
  // receives the view's picture (none: the target itself does).
  class RX3_Texture* userTexture;
  u32 tail[2];
};
