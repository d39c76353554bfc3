// The pack tool's particle step: text descriptions (".wtx") of a particle animation model
// (".pam", tag PAM_) and of a particle-type object (".par", tag PAR, engine type 10). One
// statement a line, '#' starts a comment, numbers in C notation.
//
//   particlemodel   the first statement of a model (written little-endian, body version 19)
//   rate R  emitterlife L  speed MIN MAX  renderfamily N  drawmask M  material KEY  texture KEY
//   burst SIZE COUNT PERIOD   (burst emission; continuous emission by default)
//   record LIFEMIN LIFEMAX    one particle record (phase); one of 1 s by default
//   transfer SLOT MODIFIERID SUBEFFECTID
//   bounds MINX MINY MINZ MAXX MAXY MAXZ   the model's box (-1 to 1 by default)
//
//   particle        the first statement of a particle object (version 53 by default)
//   version N  flags F  id I  bigendian  draworder N  drawmask M  tint C  sizescale S
//   subeffect MODELKEY [ID [INITIALFLAGS [RECORDVERSION]]]   a sub-effect record (version 51 on),
//                   or the one sub-effect of version 50
//   empty           a slot without a sub-effect
#pragma once

#include <string>
#include <vector>

#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct ParticleModelDescription {
  f32 rate = 20.0f;
  f32 emitterLife = 0.0f;
  u32 emissionMode = 1;  // 1 continuous, 0 bursts
  u32 burstSize = 1, burstCount = 1;
  f32 burstPeriod = 1.0f;
  f32 speedMin = 1.0f, speedMax = 1.0f;
  u32 renderFamily = 0;
  u32 drawMask = 0x014E4231;
  u32 multiMaterial = 0, texture = 0;
  mth::Vector3 boundsMin = {-1, -1, -1}, boundsMax = {1, 1, 1};
  std::vector<std::pair<f32, f32>> records = {{1.0f, 1.0f}};  // life minimum and maximum
  u32 transferModifierIds[4] = {};
  u8 transferSubEffectIds[4] = {};
  // The emitter's shape: 0 a point, 9 a cylinder of the radius and height around the emitter.
  u32 shapeCode = 0;
  f32 cylinderRadius = 1.0f, cylinderHeight = 1.0f;
  // Trail particles (render family 1): the positions each keeps and the seconds between them.
  u32 trailPoints = 2;
  f32 trailInterval = 0.0f;
  // The behaviour slots in use (each sets its enable bit 24 + slot of the flags word): a
  // modifier kind and its sixteen words (numbers written as float bits).
  struct Modifier {
    u32 kind = 0;
    std::vector<f32> words;
  };
  std::vector<Modifier> modifiers;
  // The spin each particle draws about its first axis (radians a second) and the frame rate
  // its texture sheet runs at (frames a minute of particle age; 60 is one a second).
  f32 spinMin = 0.0f, spinMax = 0.0f;
  f32 frameRate = 30.0f;
  // A texture sheet of frames X by Y (render family 4) run in its loop mode (0 loop, 1 ping-pong,
  // 2 once) with its UV orientation; 0 frames: no sheet.
  u32 framesX = 0, framesY = 0, frameLoop = 0, frameOrientation = 0;
  // The mesh visuals a mesh particle (render family 2) is drawn as, one chosen at random for
  // each particle, and whether the particles are sorted far to near each update.
  std::vector<u32> meshVisuals;
  bool depthSort = false;
  // How a particle's first velocity is chosen: 14 orbits the emitter by the model's axial,
  // radial and tangential speeds, 6 heads in a random direction at the speed range.
  u32 directionMode = 14;
};

struct ParticleSubEffectDescription {
  bool present = true;
  u32 version = 6;
  u32 initialFlags = 0x107;  // as stored (records before version 5 store bit 0x100 inverted)
  u8 id = 1;
  f32 multipliers[7] = {1, 1, 1, 1, 1, 1, 1};
  mth::Vector3 position = {0, 0, 0};
  u8 drawOrder = 3, rawByte = 1;  // records before version 3
  u32 drawMask = 0x014E4231;
  u32 rayCastKey = 0;
  u32 modelKey = 0;
};

struct ParticleEffectDescription {
  bool big = false;
  u32 version = 53;
  u32 flags = 0x200F, id = 0;
  std::vector<ParticleSubEffectDescription> subEffects;
  u32 countOverride = 0;  // a count other than the records written (0: their number)
  u8 drawOrder = 3, rawByte = 1;
  u32 drawMask = 0x014E4231;
  u32 tint = 0xFFFFFFFFu;
  f32 sizeScale = 1.0f;
};

// The whole ".pam" file (data-file header and body).
std::vector<u8> WriteParticleModelFile(const ParticleModelDescription& d);
// The whole ".par" file of a version from 42 up; versions 42 to 49 are refused (their
// embedded model has no writer here): empty.
std::vector<u8> WriteParticleEffectFile(const ParticleEffectDescription& d);

bool IsParticleSource(const std::string& source);
// Compiles a model or object description into its file under key. False with a message
// naming the line when the description has an error.
bool CompileParticleSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                           std::string* error);

}  // namespace pack
