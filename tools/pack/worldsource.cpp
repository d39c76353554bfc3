#include "tools/pack/worldsource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "contrib/rx3/sources/core/rx3_renderparamswriter.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/cobdatafile.h"
#include "engine/world/worldformat.h"
#include "tools/pack/sourcetext.h"

namespace pack {
namespace {

// Payload bytes in the file's byte order.
struct Payload {
  bool big = false;
  std::vector<u8> bytes;

  void U8(u32 v) { bytes.push_back(static_cast<u8>(v)); }
  void U16(u32 v) {
    const u16 h = static_cast<u16>(v);
    if (big) {
      U8(h >> 8);
      U8(h);
    } else {
      U8(h);
      U8(h >> 8);
    }
  }
  void U32(u32 v) {
    for (int i = 0; i < 4; ++i) U8(big ? v >> (24 - 8 * i) : v >> (8 * i));
  }
  void F32(f32 f) {
    u32 bits;
    std::memcpy(&bits, &f, 4);
    U32(bits);
  }
  void Zeros(u32 n) { bytes.insert(bytes.end(), n, 0); }
  void Raw(const char* text, u32 size) {
    for (u32 i = 0; i < size; ++i) U8(i < std::strlen(text) ? static_cast<u8>(text[i]) : 0);
  }
  void Floats(const std::vector<f32>& v) {
    for (f32 f : v) F32(f);
  }
};

struct Ref {
  u32 key, state, word;
};

struct Sector {
  u32 number = 0, flags = 0, aux = 0, extraKind = 0, boundsKind = 0;
  f32 scalar = worldfile::kDefaultSectorScalar;
  u32 extra[4] = {};
  std::vector<u32> listA, listB;
  std::vector<f32> bounds = std::vector<f32>(9, 0.0f);  // by kind: 9, 24 or 25 numbers
  std::vector<std::vector<f32>> portals;                // 12 vertex numbers, 3 words
};

struct View {
  f32 fov = 1.0f;
  f32 position[3] = {};
};

// Everything a description can say; each kind writes the part it uses.
struct Description {
  std::string kind;
  bool big = false;
  bool versionGiven = false;
  u32 version = 0;
  std::vector<Ref> refs;
  // load sets
  std::vector<std::pair<u32, std::vector<f32>>> offsets;
  // worlds
  bool magic = false;
  u32 subVersion = 0, word = 0, renderParams = 0, records = 0, modifierList = 0, extra = 0;
  View views[worldfile::kWorldViewCount];
  // sector tables (also in worlds with render settings)
  std::vector<Sector> sectors;
  u32 sectorVersion = 0;  // a world's sector table version; 0: the world's own version
  bool countGiven = false;
  u32 count = 0;
  // objects
  u32 control = 0, custom = 0, renderClass = 0, queryMask = 255, listBits = 0, applyRank = 32, renderRank = 32;
  std::vector<u32> exceptions;
  u32 objectSectors[worldfile::kObjectSectorCount] = {};
  f32 position[3] = {};
  bool hasFather = false;
  u32 fatherKey = 0, fatherFlags = 0;
  // modifiers, swap pairs
  std::string tag = "MDF_";
  u32 typeIndex = 17, id = 0, modifierFlags = 0, headerVersion = 4;
  std::vector<u32> data;
  std::vector<bool> dataIsByte;  // modifier data: which entries of data are single bytes
  bool cob = false;  // collision-map fields instead of plain words
  cobfile::Fields cobFields;
  struct NavCell {
    u32 zone = 0, offset = 0, value = 0;
    std::vector<u32> links[2];  // three words per record
  };
  bool cobNavigation = false;  // the map has a navigation block
  std::vector<u32> navZones;   // their byte counts
  std::vector<NavCell> navCells;
  // render-parameter sets: the block (default values unless a statement sets them), the
  // block's stored version and the two boxes
  RX3_RenderParams rdpBlock;
  u32 rdpBlockVersion = RX3_RenderParams::kLastVersion;
  RX3_RecordVersions rdpRecords;  // the records' versions and the keys of their references
  u32 rdpVignetteTexture = 0;  // the key of the vignetting's texture, 0 for none
  f32 rdpBoxes[6] = {1.0f, 1.0f, 0.67f, 3.0f, 3.0f, 2.0f};
  // flexible objects: the kind, its named fields, its entries and the node keys
  u32 flexiKind = 1;
  std::map<std::string, std::vector<f32>> flexiFields;
  std::vector<std::vector<f32>> flexiEntries;
  // occluders: the vertices in the object's space
  std::vector<f32> occVertices;
  // global zones: kind, radius, half length, mask, the four corners, index, offset,
  // flags, mode, speed, amplitudes and periods in file order
  u32 zoneKind = 0, zoneMask = 0xFFFFFFFFu, zoneIndex = 0, zoneFlags = 0, zoneMode = 0;
  f32 zoneRadius = 1.0f, zoneHalfLength = 2.0f, zoneSpeed = 1.0f;
  f32 zoneCorners[12] = {};
  f32 zoneOffset[3] = {};
  f32 zoneAmplitudes[2] = {-0.1f, 0.1f};
  f32 zonePeriods[2] = {0.5f, 1.0f};
  // graphic bounding volumes: the time threshold, the volume kind and its numbers (a
  // sphere's centre and radius, a box's centre and half extents)
  f32 gbvThreshold = 0.1f;
  u32 gbvKind = 2;  // no volume: the default box
  std::vector<f32> gbvVolume;
  // visual farms: each row's visual and multi-material keys, draw mask, object flags and
  // word, and its slots (translation, scale)
  struct VifRowSource {
    u32 visual = 0, material = 0, mask = 0x014E4235u, objectFlags = 0, word = 0;  // a visual's default mask
    std::vector<std::vector<f32>> slots;
  };
  std::vector<VifRowSource> vifRows;
  // lens flares: mask word, flare flags, fade distances, smoothing, intensity, curve key,
  // box corners and the elements' seventeen words each
  u32 lnsMask = 0xFFFF, lnsFlags = 0, lnsCurve = 0;
  f32 lnsFades[4] = {1.0f, 5.0f, 100.0f, 200.0f};
  f32 lnsSmoothing = 0.1f, lnsIntensity = 1.0f;
  f32 lnsBox[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<std::vector<u32>> lnsElements;
  // projectors: far, parameter A, attenuation, roll, width and height, the two bytes and
  // the texture key
  f32 prjFloats[6] = {1.0f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f};
  u32 prjBytes[2] = {0, 0};
  // lightmap layers: per entry the object key, the two values its layers share, and its
  // layers (value, texture key)
  struct LightmapEntrySource {
    u32 object = 0, a = 0, b = 0;
    std::vector<std::pair<u32, u32>> layers;
  };
  std::vector<LightmapEntrySource> lmlEntries;
  u32 prjTexture = 0;
  // lights: the type, usage, mask, light flags, colour, intensity, the radii and the spot's
  // angles
  u32 ligType = 0, ligMask = 1, ligFlags = 0x800001, ligColor = 0xFFFFFF;
  f32 ligIntensity = 1.0f, ligRadii[2] = {1.0f, 10.0f}, ligAngles[2] = {0.3f, 0.6f};
  // An environment light's capture: the height of its capture point above the light, its far
  // distance and its filter width.
  f32 ligCapture[3] = {0.0f, 50.0f, 1.0f};
  f32 ligBox[6] = {1.0f, 1.0f, 1.0f, 10.0f, 10.0f, 10.0f};  // box kinds: the near and far half sizes
  f32 ligShaft[3] = {};  // spot and box lights: the shaft's scale, speed and intensity
  u32 ligCascadeMode = 0;  // the sun: 0 cascades by distance, 1 bounding spheres
  // The light's probe record: written in its current form (version 9) once a probe statement
  // gives its radius, half size and shape, with the weighted points given; else an empty one.
  bool ligProbe = false;
  f32 ligProbeRadius = 1.0f, ligProbeHalf[3] = {1.0f, 1.0f, 1.0f};
  u32 ligProbeShape = 0;
  std::vector<std::array<f32, 4>> ligProbePoints;  // weight, then the position
  // A probe-volume light's probes (the position, then the sixteen coefficients) and its
  // tetrahedra (four probe indices each); the pack tool works out each tetrahedron's
  // determinant and the search grid over the probes' x-y extent.
  std::vector<std::array<f32, 19>> ligShProbes;
  std::vector<std::array<u16, 4>> ligTetrahedra;
  u32 ligShadowMode = 2;   // 0 static and dynamic maps, 1 static only, 2 dynamic only
  // shape-sprite generators: draw mask, multi-material key, the generator's rate, focus
  // radius, lifetime factors, scales and colour, and the half side of its square shape
  u32 ssgMask = 0x014E4235u, ssgMaterial = 0, ssgColour = 0xFFFFFFFFu;
  f32 ssgRate = 1.0f, ssgRadius = 10.0f, ssgLifetime[2] = {1.0f, 1.0f}, ssgScale[2] = {1.0f, 1.0f};
  f32 ssgHalf = 1.0f;
  // cameras: view flags, focal angle, ratio and extra word
  u32 camViewFlags = 1, camExtra = 0;
  f32 camFocal = 1.2f, camRatio = 1.0f;
  // viewpoints: size, focal angle, id, flags, texture key, type, list mode, parameters,
  // listed object keys and the list word
  u32 vpSize[2] = {128, 128}, vpId = 1, vpFlags = 0, vpTexture = 0, vpType = 0, vpListMode = 0, vpParams[4] = {};
  f32 vpFocal = 1.2f;
  std::vector<u32> vpObjects;
  u32 vpListWord = 0xFFFFFFFFu;
  // textures: a render target with a viewpoint source of this size (0: the oldest form)
  u32 texViewpoint[2] = {0, 0};
  // textures of the newest form without a source: the size and the key of the font they show
  u32 texSize[2] = {0, 0};
  u32 texFont = 0;
  // textures of the newest form whose levels come from an image: the image's key (0: none)
  u32 texImage = 0;
  // video textures: the key of the video a player draws into the texture (0: none), and the
  // player's two rectangles in frame pixels (x, y, width, height each)
  u32 texVideo = 0;
  u32 texVideoRects[2][4] = {};
  // images: the top level's size, the fill colour and a checker of cells of a second colour
  // (colours as 0xAARRGGBB; cell 0: no checker), and the level count, each level half the
  // one above it
  u32 imgSize[2] = {0, 0};
  u32 imgFill = 0xFFFFFFFFu, imgCell = 0, imgChecker = 0, imgLevels = 1;
  // fonts: the two scales and the grid of cells the codes fill, row by row (0: no grid, every
  // letter empty)
  f32 fontScales[2] = {1.0f, 1.0f};
  u32 fontGrid[2] = {0, 0};
  // look-ats: the state, method, axis and spare bytes and the target object's key
  u32 looBytes[4] = {1, 0, 0, 0};
  u32 looTarget = 0;
  // event objects: the set key, the labels (time, key and the name stored with it) and the
  // target list's words as the header version lays them out
  struct EveLabel {
    f32 time = 0.0f;
    u32 key = 0;
    std::string name;
  };
  u32 eveSet = 0;
  std::vector<EveLabel> eveLabels;
  u32 eveTargets = 0;
  std::vector<u32> eveTargetWords;
};

// The named fields of a flexible object's description and their number counts.
const std::map<std::string, size_t> kFlexiFieldCounts = {
    {"rates", 3},   {"ratesteps", 2}, {"lengthscale", 1}, {"axis", 1},   {"bend", 3},   {"freeorient", 3},
    {"gravity", 3}, {"segment", 1},   {"stiffness", 2},   {"damping", 1}, {"limits", 3}, {"friction", 3},
    {"iterations", 1}, {"offset", 3}, {"aim", 2},         {"lookat", 2}};
constexpr u32 kFlexiType = 11;
constexpr u32 kRdpType = 40;
constexpr u32 kOccluderType = 35;
constexpr u32 kZoneType = 36;
constexpr u32 kGbvType = 53;
constexpr u32 kSklType = 6;
constexpr u32 kLooType = 16;
constexpr u32 kEveType = 13;
// An event object's label: time, key, its name in 32 bytes and a word.
constexpr size_t kEveLabelNameBytes = 32;
constexpr u32 kVifType = 42;
constexpr u32 kLnsType = 83;
constexpr u32 kPrjType = 84;
constexpr u32 kSsgType = 86;
constexpr u32 kSlpType = 82;
constexpr u32 kLmlType = 85;
// The layers an entry holds at most; the type drops any past them.
constexpr size_t kLmlMaxLayers = 3;
constexpr u32 kSsgGeneratorVersion = 7;
constexpr u32 kLigType = 9;
constexpr u32 kCamType = 52;
constexpr u32 kVpType = 24;
// The light payload's newest version and its head marker.
constexpr u32 kLigPayloadVersion = 35;
constexpr u32 kLigProbeVersion = 9;     // the probe record's current form
constexpr u32 kLigTypeProbeVolume = 12;  // the box of probes that lights what it holds
constexpr u32 kLigHeadMarker = 0x56000000u;
// The texture description version with a dynamic source, and its viewpoint kind.
constexpr u32 kTexDescriptionVersion = 19;
constexpr u32 kTexDynamic = 0x8;
constexpr u32 kTexViewpointSource = 2;
constexpr u32 kTexVideoSource = 1;
constexpr u32 kTexVideoSourceVersion = 3;  // the first that names its video by key
constexpr u32 kTexStatic = 0x1;
// The texture image form written: a version with a face count, A8R8G8B8 levels of one face.
constexpr u32 kImageVersion = 2;
constexpr u32 kImageFormatArgb = 0;
constexpr u32 kImageMaxSide = 4096;
// A font payload's marker and format word.
constexpr u32 kFontMarker = 0xC0DE;
constexpr u32 kFontFormat = 1;
constexpr u32 kFontCodes = 256;
const char* const kZoneKinds[] = {"sphere", "capsule", "rectangle", "box"};

// An occluder: from version 2 the vertex count and the vertices; before it the box and the
// word that the engine reads and drops.
void WriteOccluder(Payload& p, const Description& d, u32 v) {
  if (v >= 2) {
    p.U8(static_cast<u8>(d.occVertices.size() / 3));
    p.Floats(d.occVertices);
    return;
  }
  p.Floats(std::vector<f32>(9, 0.0f));
  p.U32(0);
}

// A graphic bounding volume: the threshold, the volume kind, then for a sphere or an
// oriented box its stored form (an ignored word, the flags, another word, the numbers).
void WriteGbv(Payload& p, const Description& d) {
  p.F32(d.gbvThreshold);
  p.U32(d.gbvKind);
  if (d.gbvKind > 1) return;
  p.U32(0);
  p.U32(d.gbvKind == 0 ? 1 : 0);  // a sphere is isotropic
  p.U32(0);
  p.Floats(d.gbvVolume);
}

// A visual farm: the rows' settings (laid out by the version), then each row's word and
// slots (scaled-rotation matrix, rotation matrix, translation, flags).
void WriteVif(Payload& p, const Description& d, u32 v) {
  p.U32(0);
  p.U32(static_cast<u32>(d.vifRows.size()));
  for (const Description::VifRowSource& row : d.vifRows) {
    p.U32(row.mask);
    p.U32(row.visual);
    p.U32(row.material);
    p.U8(3);  // draw order
    p.U8(1);
    p.F32(1.0f);
    p.F32(1.0f);
    if (v < 3) p.Floats(std::vector<f32>(2, 0.0f));
    if (v < 4) p.Floats(std::vector<f32>(5, 0.0f));
    p.U32(row.objectFlags);
    p.U32(0);
  }
  for (const Description::VifRowSource& row : d.vifRows) {
    p.U32(row.word);
    p.U32(static_cast<u32>(row.slots.size()));
    for (const std::vector<f32>& slot : row.slots) {
      const bool scaled = slot.size() == 6;
      for (u32 m = 0; m < 2; ++m)
        for (u32 r = 0; r < 4; ++r)
          for (u32 c = 0; c < 4; ++c) p.F32(r == c ? (m == 0 && scaled && r < 3 ? slot[3 + r] : 1.0f) : 0.0f);
      p.F32(slot[0]);
      p.F32(slot[1]);
      p.F32(slot[2]);
      p.U32(scaled ? 1 : 0);
    }
  }
}

// A lens flare, laid out by the version: the older forms drop what they did not have.
void WriteLens(Payload& p, const Description& d, u32 v) {
  if (v >= 6) p.U32(d.lnsMask);
  p.U32(d.lnsFlags);
  if (v >= 2) p.Floats(std::vector<f32>(d.lnsFades, d.lnsFades + 4));
  if (v >= 3) p.F32(d.lnsSmoothing);
  if (v >= 4) {
    p.F32(d.lnsIntensity);
    p.U32(d.lnsCurve);
  }
  if (v >= 5) p.Floats(std::vector<f32>(d.lnsBox, d.lnsBox + 6));
  p.U32(static_cast<u32>(d.lnsElements.size()));
  for (const std::vector<u32>& e : d.lnsElements) {
    p.U32(e[0]);
    if (v >= 4) p.U32(e[1]);
    for (u32 w : {2, 3, 4}) p.U32(e[w]);
    if (v >= 1) p.U32(e[5]);
    p.U32(e[6]);
    p.U32(e[8]);
    if (v >= 1) p.U32(e[9]);
    p.U32(e[10]);
    if (v >= 1) p.U32(e[11]);
    p.U32(e[7]);
    if (v >= 1)
      for (u32 w : {12, 13, 14, 15}) p.U32(e[w]);
    if (v >= 2) p.U32(e[16]);
  }
}

// A shape-sprite generator: (version 1 on) its object's draw mask, word, draw order, light mask
// and flags, then the generator's own version 7 data: the multi-material key, one generator
// (material index 0, no offsets or speeds, enabled and active) and one shape, a square of
// two triangles around the origin in the object's XY plane.
// An event object's body: the set key, the labels and, from header version 3 on, the target
// count and words, then a closing word.
void WriteEventObject(Payload& p, const Description& d) {
  p.U32(d.eveSet);
  p.U32(static_cast<u32>(d.eveLabels.size()));
  for (const Description::EveLabel& label : d.eveLabels) {
    p.F32(label.time);
    p.U32(label.key);
    char name[kEveLabelNameBytes] = {};
    std::memcpy(name, label.name.data(), label.name.size());
    for (char c : name) p.U8(static_cast<u8>(c));
    p.U32(0);
  }
  if (d.headerVersion >= 3) {
    p.U32(d.eveTargets);
    for (u32 word : d.eveTargetWords) p.U32(word);
  }
  p.U32(0);
}

void WriteSsg(Payload& p, const Description& d, u32 v) {
  if (v >= 1) {
    p.U32(d.ssgMask);
    p.U32(0);
    p.U8(3);
    p.U8(1);
    p.U32(0);
  }
  p.U32(kSsgGeneratorVersion);
  p.U32(d.ssgMaterial);
  p.U32(1);
  p.U8(0);
  p.F32(d.ssgRate);
  p.F32(d.ssgRadius);
  p.F32(0.0f);  // focus distance: the spheres sit at the cameras
  p.F32(0.1f);  // fade band
  p.U32(0x18);  // enabled and active
  p.Zeros(4 * 12);  // position offsets and starting speeds
  p.F32(d.ssgLifetime[0]);
  p.F32(d.ssgLifetime[1]);
  p.Floats({d.ssgScale[0], d.ssgScale[0], d.ssgScale[1], d.ssgScale[1]});
  p.U32(d.ssgColour);
  p.F32(0.0f);  // no exclusion sphere
  p.U32(0);     // user word
  const f32 h = d.ssgHalf, area = 2.0f * h * h;
  p.U32(0);  // reference
  p.U32(1);  // one shape
  p.U32(2);
  p.Floats({-h, -h, 0, h, -h, 0, h, h, 0, area, 0});
  p.Floats({-h, -h, 0, h, h, 0, -h, h, 0, area, area});
  p.Floats({2.0f * area, -h, -h, 0, h, h, 0});
  p.Floats({-h, -h, 0, h, h, 0});
}

// A projector: parameter A, attenuation, roll, far, width and height, then (version 1 on)
// the two bytes, then the texture key.
void WriteProjector(Payload& p, const Description& d, u32 v) {
  for (u32 i : {1, 2, 3, 0, 4, 5}) p.F32(d.prjFloats[i]);
  if (v >= 1) {
    p.U8(static_cast<u8>(d.prjBytes[0]));
    p.U8(static_cast<u8>(d.prjBytes[1]));
  }
  p.U32(d.prjTexture);
}

// A lightmap layer: the entry count, then each entry's object key, layer count and shared
// values, then its layers (value, texture key).
void WriteLightmapLayer(Payload& p, const Description& d) {
  p.U32(static_cast<u32>(d.lmlEntries.size()));
  for (const Description::LightmapEntrySource& e : d.lmlEntries) {
    p.U32(e.object);
    p.U16(static_cast<u16>(e.layers.size()));
    p.U16(static_cast<u16>(e.a));
    p.U16(static_cast<u16>(e.b));
    for (const auto& [value, texture] : e.layers) {
      p.U16(static_cast<u16>(value));
      p.U32(texture);
    }
  }
}

// The signed volume the renderer compares a point's sub-volumes with: (b - a) . ((d - a) x (c - a)).
f32 TetrahedronDeterminant(const Description& d, const std::array<u16, 4>& t) {
  f32 e[3][3];
  for (u32 k = 0; k < 3; ++k)
    for (u32 a = 0; a < 3; ++a) e[k][a] = d.ligShProbes[t[k + 1]][a] - d.ligShProbes[t[0]][a];
  // e[0] = b - a, e[1] = c - a, e[2] = d - a.
  const f32 cross[3] = {e[2][1] * e[1][2] - e[2][2] * e[1][1], e[2][2] * e[1][0] - e[2][0] * e[1][2],
                        e[2][0] * e[1][1] - e[2][1] * e[1][0]};
  return e[0][0] * cross[0] + e[0][1] * cross[1] + e[0][2] * cross[2];
}

// A probe-volume light's probe block in its current form: the probes (position, an unused
// word, sixteen coefficients), the tetrahedra's determinants and corners, and a 64 x 64 grid
// over the probes' x-y extent whose cells list every tetrahedron whose x-y bounds touch them.
void WriteProbeBlock(Payload& p, const Description& d) {
  p.U32(static_cast<u32>(d.ligShProbes.size()));
  for (const auto& probe : d.ligShProbes) {
    p.Floats(std::vector<f32>(probe.begin(), probe.begin() + 3));
    p.U32(0);
    p.Floats(std::vector<f32>(probe.begin() + 3, probe.end()));
  }
  p.U32(static_cast<u32>(d.ligTetrahedra.size()));
  for (const auto& t : d.ligTetrahedra) p.F32(TetrahedronDeterminant(d, t));
  for (const auto& t : d.ligTetrahedra)
    for (u16 corner : t) p.U16(corner);
  constexpr u32 kCells = 64;
  f32 lo[2] = {0.0f, 0.0f}, hi[2] = {0.0f, 0.0f};
  for (size_t i = 0; i < d.ligShProbes.size(); ++i)
    for (u32 a = 0; a < 2; ++a) {
      lo[a] = i ? std::min(lo[a], d.ligShProbes[i][a]) : d.ligShProbes[i][a];
      hi[a] = i ? std::max(hi[a], d.ligShProbes[i][a]) : d.ligShProbes[i][a];
    }
  // The cell range a tetrahedron's x-y bounds cover, on one axis.
  auto cellRange = [&](const std::array<u16, 4>& t, u32 a, u32* first, u32* last) {
    f32 tlo = d.ligShProbes[t[0]][a], thi = tlo;
    for (u16 corner : t) {
      tlo = std::min(tlo, d.ligShProbes[corner][a]);
      thi = std::max(thi, d.ligShProbes[corner][a]);
    }
    const f32 size = (hi[a] - lo[a]) / kCells;
    auto cell = [&](f32 v) {
      const f32 c = size > 0.0f ? (v - lo[a]) / size : 0.0f;
      return std::min(kCells - 1, static_cast<u32>(std::max(0.0f, c)));
    };
    *first = cell(tlo);
    *last = cell(thi);
  };
  std::vector<std::vector<u16>> cells(kCells * kCells);
  for (size_t i = 0; i < d.ligTetrahedra.size(); ++i) {
    u32 c0, c1, r0, r1;
    cellRange(d.ligTetrahedra[i], 0, &c0, &c1);
    cellRange(d.ligTetrahedra[i], 1, &r0, &r1);
    for (u32 r = r0; r <= r1; ++r)
      for (u32 c = c0; c <= c1; ++c) cells[r * kCells + c].push_back(static_cast<u16>(i));
  }
  u32 listCount = 0;
  for (const auto& cell : cells) listCount += static_cast<u32>(cell.size());
  p.U32(listCount);
  for (const auto& cell : cells)
    for (u16 t : cell) p.U16(t);
  p.U16(kCells);  // columns, rows
  p.U16(kCells);
  p.F32(lo[0]);
  p.F32(lo[1]);
  p.F32(hi[0]);
  p.F32(hi[1]);
  for (const auto& cell : cells) p.U16(static_cast<u32>(cell.size()));
}

// A light in the payload's newest form: the head, the shadow settings at their defaults,
// the editable render mask, the viewport visibility, no projected textures, the type's
// record (omni and spheric environment: the radii; spot: radii, angles and its shaft; box
// and box environment: the near and far half sizes, the box light's shaft; sun: a 40-unit
// shadow reach in four cascades of the cascade mode, a volume of 20 around it and unit
// biases; the environment kinds then their capture), the shadow shades of a shadowed light
// (flag 0x40) and an empty probe part.
void WriteLight(Payload& p, const Description& d) {
  p.U32(kLigHeadMarker | kLigPayloadVersion);
  p.U8(d.ligType);
  p.U8(0);  // usage
  p.U8(d.ligMask);
  p.U32(d.ligFlags);
  p.U32(d.ligColor);
  p.F32(d.ligIntensity);
  p.U8(64);  // shadow blur, level and mode
  p.U8(0);
  p.U8(static_cast<u8>(d.ligShadowMode));
  p.F32(1.0f);     // normal attenuation factor
  p.F32(25.0f);    // shadow level-of-detail distance
  p.U32(0x4000);   // editable render mask: drawn by the lighting
  p.U32(0xFFFF);   // viewport visibility
  p.U32(0);        // projected textures
  p.U32(0);
  if (d.ligType == 9) {
    p.F32(40.0f);  // shadow reach
    p.F32(0.5f);   // cascade factor
    p.U8(255);     // shadow opacity
    p.U8(4);       // cascades, and as many a frame
    p.U8(4);
    p.U8(static_cast<u8>(d.ligCascadeMode));
    for (f32 v : {-20.0f, -20.0f, -20.0f, 20.0f, 20.0f, 20.0f}) p.F32(v);
    p.F32(7.0f);   // far culling threshold (the usual one)
    for (u32 i = 0; i < 16; ++i) p.F32(1.0f);  // biases and cascade splits
  } else if (d.ligType == 5 || d.ligType == 6) {
    p.Floats(std::vector<f32>(d.ligBox, d.ligBox + 6));
  } else if (d.ligType != 8 && d.ligType != kLigTypeProbeVolume) {
    p.F32(d.ligRadii[0]);
    p.F32(d.ligRadii[1]);
  }
  if (d.ligType == 4) {
    p.F32(d.ligAngles[0]);
    p.F32(d.ligAngles[1]);
  }
  if (d.ligType == 4 || d.ligType == 5) p.Floats(std::vector<f32>(d.ligShaft, d.ligShaft + 3));
  if (d.ligType >= 6 && d.ligType <= 8) {
    // No cube of its own (the null key): the renderer captures one into its environment
    // cache. Then the shaders' value, the capture point's offset, far distance and ambient
    // colour, the filter width and the colour curve.
    p.U32(0);
    p.F32(1.0f);
    p.F32(0.0f);
    p.F32(0.0f);
    p.F32(d.ligCapture[0]);
    p.F32(d.ligCapture[1]);
    p.U32(0xFF404040u);
    p.F32(d.ligCapture[2]);
    p.Zeros(12);
  }
  if (d.ligFlags & 0x40) {
    p.F32(0.0f);  // shadow shades
    p.F32(1.0f);
  }
  if (!d.ligProbe && d.ligShProbes.empty()) {
    p.U32(0);     // probe part version
    p.Zeros(24);  // its record: no points
    return;
  }
  p.U32(kLigProbeVersion);
  p.U32(0);     // flags
  p.Zeros(24);  // the six words its users give meaning to
  p.U32(static_cast<u32>(d.ligProbePoints.size()));
  for (const auto& point : d.ligProbePoints) p.Floats(std::vector<f32>(point.begin(), point.end()));
  p.F32(d.ligProbeRadius);
  p.Floats(std::vector<f32>(d.ligProbeHalf, d.ligProbeHalf + 3));
  if (d.ligType == kLigTypeProbeVolume) WriteProbeBlock(p, d);
  p.F32(0.0f);  // q0
  p.U32(d.ligProbeShape);
  p.U32(0);     // no texture (the null key)
}

// A viewpoint laid out by the version (0 to 8; a version of 0 is followed by the version
// word), then the object list and the list word.
void WriteViewpoint(Payload& p, const Description& d, u32 v) {
  if (v == 0) p.U32(0);
  auto size = [&] {
    p.U32(d.vpSize[0]);
    p.U32(d.vpSize[1]);
  };
  auto head = [&] {
    p.F32(d.vpFocal);
    p.U32(d.vpId);
    p.U32(d.vpFlags);
    p.U32(d.vpTexture);
  };
  if (v <= 3) {
    size();
    head();
    if (v == 1) p.U32(0);
    p.U32(d.vpType);
    if (v == 3) p.U32(d.vpListMode);
  } else if (v <= 6) {
    size();
    p.Zeros(8);
    head();
    if (v == 5) p.U32(0);
    p.U32(d.vpType);
    p.U32(d.vpListMode);
  } else if (v <= 8) {
    head();
    p.U32(d.vpType);
    p.U32(d.vpListMode);
  }
  if (v <= 8)
    for (u32 w : d.vpParams) p.U32(w);
  if (v == 7 || v == 8) p.Zeros(4);
  p.U32(static_cast<u32>(d.vpObjects.size()));
  for (u32 key : d.vpObjects) p.U32(key);
  p.U32(d.vpListWord);
}

// A texture description of the newest version: a render target with a viewpoint source, a
// texture of a size that a video player draws into (its image, when named, fills it until the
// first frame), or a plain texture of a size that names its font, its image (a static texture)
// or neither.
void WriteTextureDescription(Payload& p, const Description& d) {
  const bool viewpoint = d.texViewpoint[0] != 0;
  const bool video = d.texVideo != 0;
  const bool image = d.texImage != 0;
  p.U32(viewpoint || video ? kTexDynamic : image ? kTexStatic : 0);
  p.U8(0);  // filter bits and dimension kind
  p.U8(0);
  p.U16(viewpoint ? d.texViewpoint[0] : d.texSize[0]);
  p.U16(viewpoint ? d.texViewpoint[1] : d.texSize[1]);
  p.U8(0);  // format, file byte and two spare bytes
  p.U8(0);
  p.U8(0);
  p.U8(0);
  p.U8(0);  // addressing
  p.U8(0);
  p.U32(d.texFont);  // the font's key (0: none)
  p.U32(0);
  p.U16(0);  // level settings
  p.Zeros(12);
  if (image && !video) p.Zeros(9);  // a static texture's spare fields
  if (viewpoint) {
    p.U32(kTexViewpointSource);
    p.U32(0);
    p.U32(1);  // the source's value
  }
  if (video) {
    p.U32(kTexVideoSource);
    p.U32(kTexVideoSourceVersion);
    p.U32(d.texVideo);
    for (const auto& rect : d.texVideoRects)
      for (u32 v : rect) p.U32(v);
  }
  p.F32(1.0f);  // colour scale and offset
  p.F32(1.0f);
  p.F32(1.0f);
  p.F32(1.0f);
  p.Zeros(16);
  p.U32(d.texImage);  // the image's key (0: none)
}

// The level counts an image of this size can hold: each level halves both sides, down to the
// smaller side's single pixel; a side that is not a power of two allows the top level only
// (the texture's own rule for its levels).
u32 ImageLevelLimit(u32 width, u32 height) {
  auto powerOfTwo = [](u32 v) { return v && !(v & (v - 1)); };
  if (!powerOfTwo(width) || !powerOfTwo(height)) return 1;
  u32 levels = 1;
  for (u32 side = std::min(width, height); side > 1; side >>= 1) ++levels;
  return levels;
}

// A texture image: the image version, the format (A8R8G8B8), the level count, no image flags,
// class 0, the spare byte and one face; then each level's width, height and pixels. The top
// level is the fill colour with the checker's cells over it; each level below averages the
// 2 x 2 pixels above it. A pixel's bytes are blue, green, red and alpha, the format's layout,
// whatever the file's byte order.
void WriteImage(Payload& p, const Description& d) {
  p.U32(kImageVersion);
  p.U8(kImageFormatArgb);
  p.U8(d.imgLevels);
  p.U8(0);  // image flags and class
  p.U8(0);
  p.U8(0);  // spare
  p.U8(1);  // faces
  u32 width = d.imgSize[0], height = d.imgSize[1];
  std::vector<u32> pixels(static_cast<size_t>(width) * height);
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      const bool checked = d.imgCell && ((x / d.imgCell + y / d.imgCell) & 1);
      pixels[static_cast<size_t>(y) * width + x] = checked ? d.imgChecker : d.imgFill;
    }
  for (u32 level = 0; level < d.imgLevels; ++level) {
    p.U16(width);
    p.U16(height);
    for (u32 pixel : pixels)
      for (int shift : {0, 8, 16, 24}) p.bytes.push_back(static_cast<u8>(pixel >> shift));
    if (level + 1 == d.imgLevels) break;
    const u32 w = std::max(1u, width / 2), h = std::max(1u, height / 2);
    std::vector<u32> below(static_cast<size_t>(w) * h);
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) {
        u32 value = 0;
        for (int shift : {0, 8, 16, 24}) {
          u32 sum = 0;
          for (u32 dy = 0; dy < 2; ++dy)
            for (u32 dx = 0; dx < 2; ++dx)
              sum += (pixels[static_cast<size_t>(std::min(2 * y + dy, height - 1)) * width +
                             std::min(2 * x + dx, width - 1)] >> shift) & 0xFF;
          value |= ((sum + 2) / 4) << shift;
        }
        below[static_cast<size_t>(y) * w + x] = value;
      }
    pixels.swap(below);
    width = w;
    height = h;
  }
}

// A font: the marker, the format word and the two scales, then a letter record for each
// code of the grid (its cell of the texture: left, right, top, bottom), row by row.
void WriteFont(Payload& p, const Description& d) {
  p.U16(kFontMarker);
  p.U16(kFontFormat);
  p.F32(d.fontScales[0]);
  p.F32(d.fontScales[1]);
  const u32 columns = d.fontGrid[0], rows = d.fontGrid[1];
  for (u32 code = 0; columns && code < kFontCodes; ++code) {
    const u32 column = code % columns, row = code / columns;
    p.U16(code);
    p.F32(static_cast<f32>(column) / static_cast<f32>(columns));
    p.F32(static_cast<f32>(column + 1) / static_cast<f32>(columns));
    p.F32(static_cast<f32>(row) / static_cast<f32>(rows));
    p.F32(static_cast<f32>(row + 1) / static_cast<f32>(rows));
  }
}

// A global zone, laid out by the version.
void WriteZone(Payload& p, const Description& d, u32 v) {
  p.U32(d.zoneKind);
  p.F32(d.zoneRadius);
  p.F32(d.zoneHalfLength);
  p.U32(d.zoneMask);
  if (v > 1) p.Floats(std::vector<f32>(std::begin(d.zoneCorners), std::end(d.zoneCorners)));
  if (v > 2) p.U32(d.zoneIndex);
  if (v > 4) p.Floats(std::vector<f32>(std::begin(d.zoneOffset), std::end(d.zoneOffset)));
  if (v > 3) {
    p.U32(d.zoneFlags);
    p.U32(d.zoneMode);
    p.F32(d.zoneSpeed);
    p.F32(d.zoneAmplitudes[0]);
    p.F32(d.zoneAmplitudes[1]);
    p.F32(d.zonePeriods[0]);
    p.F32(d.zonePeriods[1]);
  }
  if (v == 6) p.Floats(std::vector<f32>(3, 0.0f));
}
const char* const kFlexiKinds[] = {"snake", "rope", "blend", "snap", "aim", "lag"};
constexpr size_t kFlexiBlendEntryNumbers = 4;  // mask, position, rotation and scale weights
constexpr size_t kFlexiLagEntryNumbers = 12;   // flags, reference, six limits, four rates
constexpr u32 kFlexiSnapOffsetFlag = 0x80000;  // the snap's record holds its offset

// The named fields each kind's record holds, by kind.
const std::set<std::string> kFlexiKindFields[] = {
    {"rates", "ratesteps", "lengthscale", "axis", "bend", "freeorient"},
    {"gravity", "segment", "stiffness", "damping", "limits", "friction", "axis", "iterations", "freeorient"},
    {"lookat"},
    {"offset"},
    {"aim"},
    {}};

// The fields stored as bytes or words, the largest value each takes: the snake's and rope's
// axes (3 free orientation), the rope's passes, the aim's mode and axis (3 to 5 the negative
// axes), and the blend's look-at node and axis.
bool FlexiWholeNumbersFit(const std::string& field, const std::vector<f32>& f, std::string* what) {
  struct Limit {
    const char* field;
    size_t index;
    f32 most;
    const char* name;
  };
  static const Limit kLimits[] = {{"axis", 0, 3, "axis"},   {"iterations", 0, 255, "iterations"},
                                  {"aim", 0, 1, "aim mode"}, {"aim", 1, 5, "aim axis"},
                                  {"lookat", 0, 65535, "look-at node"}, {"lookat", 1, 2, "look-at axis"}};
  for (const Limit& l : kLimits) {
    if (field != l.field) continue;
    const f32 v = f[l.index];
    if (v < 0.0f || v > l.most || v != std::floor(v)) {
      *what = std::string("the ") + l.name + " is a whole number from 0 to " + std::to_string(static_cast<u64>(l.most));
      return false;
    }
  }
  return true;
}

// A flexible object's record, laid out by the file version (fields not given are 0, the
// iterations 10 and the free orientation (0, 0, 1)), then the node keys.
void WriteFlexiRecord(Payload& p, const Description& d, u32 v) {
  auto field = [&](const char* name, size_t i, f32 fallback = 0.0f) {
    auto it = d.flexiFields.find(name);
    return it == d.flexiFields.end() ? fallback : it->second[i];
  };
  auto floats = [&](const char* name, size_t count, f32 fallback = 0.0f) {
    for (size_t i = 0; i < count; ++i) p.F32(field(name, i, fallback));
  };
  auto integer = [](f32 f) { return static_cast<u32>(static_cast<s64>(f)); };
  p.U32(d.flexiKind);
  switch (d.flexiKind) {
    case 0: {
      p.F32(field("rates", 0));
      if (v >= 3) p.F32(field("rates", 1));
      p.F32(field("rates", 2));
      p.F32(field("ratesteps", 0));
      if (v >= 3) p.F32(field("ratesteps", 1));
      p.F32(field("lengthscale", 0, 1.0f));
      const u32 axis = integer(field("axis", 0));
      p.U8(axis);
      if (v >= 4) floats("bend", 3);
      if (v >= 8 && axis == 3) p.Floats({field("freeorient", 0), field("freeorient", 1), field("freeorient", 2, 1.0f)});
      break;
    }
    case 1:
      floats("gravity", 3);
      p.F32(field("segment", 0));
      floats("stiffness", 2);
      if (v >= 5) p.F32(field("damping", 0));
      floats("limits", 3);
      floats("friction", 3);
      p.U8(integer(field("axis", 0)));
      if (v >= 2) p.U8(integer(field("iterations", 0, 10.0f)));
      if (v >= 6) p.Floats({field("freeorient", 0), field("freeorient", 1), field("freeorient", 2, 1.0f)});
      break;
    case 2:
      p.U32(static_cast<u32>(d.flexiEntries.size()));
      for (const std::vector<f32>& e : d.flexiEntries) {
        p.U8(integer(e[0]));
        p.Floats({e[1], e[2], e[3]});
      }
      p.U32(integer(field("lookat", 0)));
      p.U8(integer(field("lookat", 1)));
      break;
    case 3:
      if (d.modifierFlags & 0x80000) floats("offset", 3);
      break;
    case 4:
      p.U8(integer(field("aim", 0)));
      p.U8(integer(field("aim", 1)));
      p.U16(0);
      break;
    default:
      p.U32(static_cast<u32>(d.flexiEntries.size()));
      for (const std::vector<f32>& e : d.flexiEntries) {
        if (v >= 7) {
          p.U32(integer(e[0]));
          p.U32(integer(e[1]));
          p.Floats({e[2], e[3], e[4], e[5], e[6], e[7]});
        }
        p.Floats({e[8], e[9], e[10], e[11]});
      }
      break;
  }
  p.U32(static_cast<u32>(d.data.size()));
  for (u32 key : d.data) p.U32(key);
}

// The collision-map fields by the data version (reserved fields zero), and the navigation
// block when the description has one and the version carries it: the zones, then the cells
// in the form of the version (below 8 two empty old blocks, at 21 nothing, else two lists).
void WriteCobFields(Payload& p, const Description& d, u32 version) {
  const cobfile::Fields& f = d.cobFields;
  if (cobfile::HasLeadingReserved(version)) p.U32(0);
  p.U32(f.geometryKey);
  p.U32(f.materialKey);
  if (cobfile::HasSecondMaterials(version)) p.U32(f.secondMaterialKey);
  if (cobfile::HasMapType(version)) p.U16(f.mapType);
  if (cobfile::HasTypeReserved(version)) p.U16(0);
  if (cobfile::HasCrossable(version)) p.U32(f.crossable);
  if (!d.cobNavigation || !cobfile::HasLegacyNavigation(version)) return;
  p.U32(static_cast<u32>(d.navZones.size()));
  for (u32 bytes : d.navZones) {
    p.U32(bytes);
    for (u32 i = 0; i < bytes; ++i) p.U8(0);
  }
  p.U16(static_cast<u16>(d.navCells.size()));
  for (const Description::NavCell& cell : d.navCells) {
    p.U16(static_cast<u16>(cell.zone));
    p.U16(static_cast<u16>(cell.offset));
    p.U32(cell.value);
    if (version < 8) {
      p.U16(0);
      p.U16(0);
    } else if (version != 21) {
      for (const std::vector<u32>& list : cell.links) {
        p.U16(static_cast<u16>(list.size() / 3));
        for (size_t i = 0; i < list.size(); i += 3) {
          p.U16(static_cast<u16>(list[i]));
          p.U16(static_cast<u16>(list[i + 1]));
          p.U32(list[i + 2]);
        }
      }
    }
  }
}

void WriteSector(Payload& p, const Sector& s, u32 t, bool numbered) {
  if (numbered) p.U16(s.number);
  std::string name = "sector" + std::to_string(s.number);
  p.Raw(name.c_str(), worldfile::kSectorNameSize);
  p.U32(s.flags);
  if (numbered || t >= 7) {
    p.U8(s.aux);
    p.U8(s.extraKind);
  }
  if (numbered || t >= 8) p.U8(s.boundsKind);
  if (numbered || t >= 11) p.F32(s.scalar);
  if ((numbered || t >= 9) && s.extraKind == worldfile::kExtraThree)
    for (int i = 0; i < 3; ++i) p.U32(s.extra[i]);
  if ((numbered || t >= 10) && s.extraKind == worldfile::kExtraFourth) p.U32(s.extra[3]);
  for (const std::vector<u32>* list : {&s.listA, &s.listB}) {
    p.U32(static_cast<u32>(list->size()));
    for (u32 w : *list) p.U32(w);
  }
  if (!numbered) {
    if (t > 1) p.U32(0);
    p.U32(0);
  }
  if (!numbered && t <= 4) return;
  const u32 kind = numbered || t >= 8 ? s.boundsKind : 0;
  if (kind == worldfile::kBoundsPoints) {
    p.Floats(s.bounds);
  } else {
    p.Floats(std::vector<f32>(s.bounds.begin(), s.bounds.begin() + 9));
    p.U32(0);
    if (kind == worldfile::kBoundsOrientedBox) p.Floats(std::vector<f32>(s.bounds.begin() + 9, s.bounds.end()));
  }
}

void WritePortal(Payload& p, const std::vector<f32>& portal) {
  p.Raw("portal", worldfile::kPortalRawSize);
  for (int i = 12; i < 15; ++i) p.U32(static_cast<u32>(portal[i]));
  p.Floats(std::vector<f32>(portal.begin(), portal.begin() + 12));
}

void WriteSectorTable(Payload& p, const Description& d, u32 t) {
  p.U32(t);
  if (t >= worldfile::kNumberedSectorsVersion) {
    p.U32(d.countGiven ? d.count : static_cast<u32>(d.sectors.size()));
    std::vector<std::vector<f32>> portals;
    for (const Sector& s : d.sectors) {
      WriteSector(p, s, t, true);
      portals.insert(portals.end(), s.portals.begin(), s.portals.end());
    }
    p.U32(static_cast<u32>(portals.size()));
    for (const auto& portal : portals) WritePortal(p, portal);
    return;
  }
  if (t == 3) p.U32(0);
  p.U32(d.countGiven ? d.count : static_cast<u32>(d.sectors.size()));
  for (const Sector& s : d.sectors) {
    WriteSector(p, s, t, false);
    if (t > 5) {
      p.U32(static_cast<u32>(s.portals.size()));
      for (const auto& portal : s.portals) WritePortal(p, portal);
    }
  }
}

void WriteView(Payload& p, const View& v) {
  p.U32(7);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) p.F32(r == 3 && c < 3 ? v.position[c] : (r == c ? 1.0f : 0.0f));
  p.F32(1.0f);  // zoom
  p.F32(v.fov);
  p.U32(0);  // view flags
  p.U32(0);  // render flags
}

void WriteTransform(Payload& p, const f32* position) {
  for (int m = 0; m < 2; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) p.F32(r == c ? 1.0f : 0.0f);
  for (int i = 0; i < 3; ++i) p.F32(position[i]);
  p.U32(0);
}

void WriteObject(Payload& p, const Description& d, u32 v) {
  if (v < 10) {
    p.U32(v);
    if (v < 10) p.U32(0);
  }
  p.U32(d.control);
  p.U32(d.custom);
  p.Zeros(4 + 1);
  if (v < 6) {
    p.Zeros(4);
  } else {
    p.U8(d.renderClass);
    if (v >= 7) p.U8(d.queryMask);
    if (v >= 8) {
      p.U8(static_cast<u32>(d.exceptions.size()));
      for (u32 s : d.exceptions) p.U16(s);
    }
    if (v >= 9) p.U16(d.listBits);
  }
  p.Zeros(v >= 1 ? 12 : 8);
  p.U8(d.applyRank);
  p.U8(d.renderRank);
  if (v <= 10) p.Zeros(2);
  if (v > 2) p.Zeros(8);
  if (v > 3) p.Zeros(4);
  if (v >= 12) p.Zeros(1);
  if (v > 1)
    for (u32 s : d.objectSectors) p.U16(s);
  p.Zeros(worldfile::kObjectSkippedBlock);
  WriteTransform(p, d.position);
  p.U32(d.hasFather ? 1 : 0);
  if (d.hasFather) {
    p.U32(d.fatherKey);
    p.U32(d.fatherFlags);
  }
  p.U32(d.countGiven ? d.count : static_cast<u32>(d.refs.size()));
}

void WriteWorld(Payload& p, const Description& d, u32 v) {
  if (v <= 1) {
    p.U32(d.magic ? worldfile::kSubVersionMagic : d.word);
    if (d.magic) {
      p.U32(d.subVersion);
      p.U32(0);  // a reference, not used
    }
  }
  for (const View& view : d.views) WriteView(p, view);
  // The render settings: a default block at the version given (version 0: the shortest
  // legacy block), then the sector table when the block has a version.
  RX3_RenderParams settings;
  RX3_RecordWriter writer(p.bytes, p.big);
  RX3_WriteRenderParams(writer, settings, d.renderParams);
  if (d.renderParams) WriteSectorTable(p, d, d.sectorVersion ? d.sectorVersion : d.version);
  const u32 s = v >= 2 ? 2 : (d.magic ? d.subVersion : 0);
  if (s == 1) {
    p.U32(d.records);
    p.Zeros(d.records * worldfile::kSubVersion1RecordSize);
  } else if (s >= 2) {
    p.U32(0);
    p.U32(d.records);
    for (u32 i = 0; i < d.records; ++i) {
      p.U32(1);
      p.Zeros(worldfile::kSubVersion2BlockSize + worldfile::kSubVersion2RecordTail);
    }
  }
  p.U32(d.modifierList);
  p.Zeros(worldfile::kAfterModifierListSkip);
  p.U16(d.extra);
  p.Zeros((d.extra + 1) * worldfile::kExtraRecordSize);
  if (v >= worldfile::kTailVersion) p.Zeros(worldfile::kVersion3Tail);
}

std::vector<u8> WithHeader(const char* tag, u32 version, const Payload& p, const std::vector<Ref>& refs) {
  std::vector<u8> file = WithDataFileHeader(ResourceTag(tag), version, p.bytes, p.big);
  std::vector<std::array<u32, 3>> entries;
  for (const Ref& r : refs) entries.push_back({r.key, r.state, r.word});
  AppendReferenceTable(file, entries);
  return file;
}

u32 DefaultVersion(const std::string& kind) {
  if (kind == "loadset") return worldfile::kLoadSetOffsetsVersion;
  if (kind == "world") return 3;
  if (kind == "object") return worldfile::kObjectVersion;
  if (kind == "sectortable") return worldfile::kNumberedSectorsVersion;
  return 1;
}

}  // namespace

bool CompileWorldSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error) {
  Description d;
  SourceStatements in(source, name, error);
  auto fail = [&in](const std::string& what) { return in.Fail(what); };
  static const std::map<std::string, std::string> kExtensions = {
      {"loadset", ".wog"}, {"world", ".wor"}, {"object", ".obj"}, {"modlist", ".wol"},
      {"sectortable", ".sec"}, {"swapref", ".swp"}, {"modifier", ".mdf"}, {"flexi", ".tsr"},
      {"rdp", ".rdp"}, {"occluder", ".occ"}, {"zone", ".gzn"}, {"gbv", ".gbv"}, {"vif", ".vif"},
      {"lens", ".lns"}, {"projector", ".prj"}, {"texture", ".tex"}, {"image", ".tex"}, {"font", ".fnt"}, {"light", ".lig"}, {"camera", ".cam"},
      {"viewpoint", ".vp"}, {"skeleton", ".skl"}, {"lookat", ".loo"}, {"ssg", ".ssg"},
      {"events", ".eve"}, {"probe", ".slp"}, {"lightmap", ".lml"}};
  std::vector<std::string> w;
  while (in.Next(w)) {
    const std::string& op = w[0];
    // Numbers after the statement's name, from position first on.
    std::vector<u32> u;
    std::vector<f32> f;
    auto ints = [&](size_t first, size_t least, size_t most) { return SourceParseU32s(w, first, least, most, &u); };
    auto floats = [&](size_t count) {
      f.clear();
      if (w.size() != count + 1) return false;
      for (size_t i = 1; i < w.size(); ++i) {
        f32 v;
        if (!SourceParseF32(w[i], &v)) return false;
        f.push_back(v);
      }
      return true;
    };
    if (d.kind.empty()) {
      if (w.size() != 1 || !kExtensions.count(op)) return fail("the first statement names the kind, not " + op);
      d.kind = op;
      continue;
    }
    Sector* sector = d.sectors.empty() ? nullptr : &d.sectors.back();
    const bool sectors = d.kind == "sectortable" || d.kind == "world";
    if (op == "bigendian" && w.size() == 1) {
      d.big = true;
    } else if (op == "version" && ints(1, 1, 1)) {
      // The engine refuses a probe file newer than the one form it reads.
      if (d.kind == "probe" && u[0] != 0) return fail("a probe's file is of version 0");
      d.version = u[0];
      d.versionGiven = true;
    } else if (op == "ref" && ints(1, 3, 3)) {
      d.refs.push_back({u[0], u[1], u[2]});
    } else if (d.kind == "loadset" && op == "entry" && ints(1, 2, 3)) {
      d.refs.push_back({u[0], u.size() > 2 ? u[2] : 0, u[1]});
    } else if (d.kind == "loadset" && op == "offset" && w.size() == 5 && SourceParseU32(w[1], &d.count)) {
      std::vector<f32> v(3);
      for (int i = 0; i < 3; ++i)
        if (!SourceParseF32(w[2 + i], &v[i])) return fail("offset takes a key and three numbers");
      d.offsets.push_back({d.count, v});
      d.count = 0;
    } else if (d.kind == "world" && op == "subversion" && ints(1, 1, 1)) {
      d.magic = true;
      d.subVersion = u[0];
    } else if (d.kind == "world" && op == "word" && ints(1, 1, 1)) {
      d.word = u[0];
    } else if (d.kind == "world" && op == "view" && (w.size() == 3 || w.size() == 6)) {
      u32 index;
      if (!SourceParseU32(w[1], &index) || index >= worldfile::kWorldViewCount || !SourceParseF32(w[2], &d.views[index].fov))
        return fail("view takes an index below 4 and a field of view");
      for (size_t i = 3; i < w.size(); ++i)
        if (!SourceParseF32(w[i], &d.views[index].position[i - 3])) return fail("bad view position");
    } else if (d.kind == "world" && op == "sectorversion" && ints(1, 1, 1)) {
      if (u[0] == 0) return fail("sectorversion takes a version from 1 on");
      d.sectorVersion = u[0];
    } else if (d.kind == "world" && op == "renderparams" && ints(1, 1, 1)) {
      d.renderParams = u[0];
    } else if (d.kind == "world" && op == "records" && ints(1, 1, 1)) {
      d.records = u[0];
    } else if (d.kind == "world" && op == "modlist" && ints(1, 1, 1)) {
      d.modifierList = u[0];
    } else if (d.kind == "world" && op == "extra" && ints(1, 1, 1) && u[0] < 0x10000) {
      d.extra = u[0];
    } else if (d.kind == "world" && op == "object" && (w.size() == 2 || (w.size() == 3 && w[2] == "skip"))) {
      u32 objectKey;
      if (!SourceParseU32(w[1], &objectKey)) return fail("object takes a key");
      d.refs.push_back({objectKey, w.size() == 3 ? DataFileHeader::kNewRefState : 1u, 0});
    } else if ((d.kind == "object" || d.kind == "modlist") && op == "modifier" &&
               (w.size() == 3 || (w.size() == 4 && w[3] == "skip"))) {
      u32 modifierKey, type;
      if (!SourceParseU32(w[1], &modifierKey) || !SourceParseU32(w[2], &type)) return fail("modifier takes a key and a type");
      d.refs.push_back({modifierKey, w.size() == 4 ? DataFileHeader::kNewRefState : 1u, type});
    } else if (d.kind == "object" && op == "control" && ints(1, 1, 1)) {
      d.control = u[0];
    } else if (d.kind == "object" && op == "custom" && ints(1, 1, 1)) {
      d.custom = u[0];
    } else if (d.kind == "object" && op == "renderclass" && ints(1, 1, 1)) {
      d.renderClass = u[0];
    } else if (d.kind == "object" && op == "querymask" && ints(1, 1, 1)) {
      d.queryMask = u[0];
    } else if (d.kind == "object" && op == "exceptions" && ints(1, 1, 255)) {
      d.exceptions = u;
    } else if (d.kind == "object" && op == "listbits" && ints(1, 1, 1)) {
      d.listBits = u[0];
    } else if (d.kind == "object" && op == "ranks" && ints(1, 2, 2)) {
      d.applyRank = u[0];
      d.renderRank = u[1];
    } else if (d.kind == "object" && op == "sectors" && ints(1, 8, 8)) {
      std::copy(u.begin(), u.end(), d.objectSectors);
    } else if (d.kind == "object" && op == "position" && floats(3)) {
      std::copy(f.begin(), f.end(), d.position);
    } else if (d.kind == "object" && op == "father" && ints(1, 1, 2)) {
      d.hasFather = true;
      d.fatherKey = u[0];
      d.fatherFlags = u.size() > 1 ? u[1] : 0;
    } else if ((d.kind == "object" || sectors) && op == "count" && ints(1, 1, 1)) {
      d.countGiven = true;
      d.count = u[0];
    } else if (sectors && op == "sector" && w.size() >= 2 && w.size() % 2 == 0) {
      Sector s;
      if (!SourceParseU32(w[1], &s.number)) return fail("sector takes a number");
      for (size_t i = 2; i < w.size(); i += 2) {
        u32 v = 0;
        if (w[i] == "scalar") {
          if (!SourceParseF32(w[i + 1], &s.scalar)) return fail("bad scalar");
        } else if (!SourceParseU32(w[i + 1], &v)) {
          return fail("bad number " + w[i + 1]);
        } else if (w[i] == "flags") {
          s.flags = v;
        } else if (w[i] == "aux") {
          s.aux = v;
        } else {
          return fail("unknown sector field " + w[i]);
        }
      }
      d.sectors.push_back(std::move(s));
    } else if (sector && op == "extra1" && ints(1, 3, 3)) {
      sector->extraKind = worldfile::kExtraThree;
      std::copy(u.begin(), u.end(), sector->extra);
    } else if (sector && op == "extra4" && ints(1, 1, 1)) {
      sector->extraKind = worldfile::kExtraFourth;
      sector->extra[3] = u[0];
    } else if (sector && (op == "lista" || op == "listb") && ints(1, 0, 1000)) {
      (op == "lista" ? sector->listA : sector->listB) = u;
    } else if (sector && op == "box" && floats(9)) {
      sector->boundsKind = worldfile::kBoundsBox;
      sector->bounds = f;
    } else if (sector && op == "points" && floats(24)) {
      sector->boundsKind = worldfile::kBoundsPoints;
      sector->bounds = f;
    } else if (sector && op == "obox" && floats(25)) {
      sector->boundsKind = worldfile::kBoundsOrientedBox;
      sector->bounds = f;
    } else if (sector && op == "portal" && (w.size() == 13 || w.size() == 16)) {
      std::vector<f32> portal(15, 0.0f);
      for (size_t i = 1; i < w.size(); ++i) {
        u32 v;
        if (i <= 12 ? !SourceParseF32(w[i], &portal[i - 1]) : !SourceParseU32(w[i], &v)) return fail("bad portal");
        if (i > 12) portal[i - 1] = static_cast<f32>(v);
      }
      sector->portals.push_back(std::move(portal));
    } else if (d.kind == "swapref" && op == "pair" && ints(1, 2, 2)) {
      d.data.push_back(u[0]);
      d.data.push_back(u[1]);
    } else if (d.kind == "modifier" && op == "tag" && w.size() == 2 && w[1].size() <= 4) {
      d.tag = w[1];
    } else if (d.kind == "flexi" && op == "kind" && w.size() == 2) {
      const auto* found = std::find(std::begin(kFlexiKinds), std::end(kFlexiKinds), w[1]);
      if (found == std::end(kFlexiKinds)) return fail("unknown flexible-object kind " + w[1]);
      // The kind decides which fields its record holds: it comes before them.
      if (!d.flexiFields.empty() || !d.flexiEntries.empty()) return fail("the kind comes before its fields");
      d.flexiKind = static_cast<u32>(found - std::begin(kFlexiKinds));
    } else if (d.kind == "flexi" && op == "node" && ints(1, 1, 1)) {
      d.data.push_back(u[0]);
    } else if (d.kind == "flexi" && op == "entry" &&
               (floats(kFlexiBlendEntryNumbers) || floats(kFlexiLagEntryNumbers))) {
      const size_t wanted = d.flexiKind == 2 ? kFlexiBlendEntryNumbers : kFlexiLagEntryNumbers;
      if ((d.flexiKind != 2 && d.flexiKind != 5) || f.size() != wanted)
        return fail("entries belong to blends (4 numbers) and lags (12 numbers)");
      if (d.flexiKind == 2 && (f[0] < 0.0f || f[0] > 7.0f || f[0] != std::floor(f[0])))
        return fail("a blend entry's mask is a whole number from 0 to 7 (1 position, 2 rotation, 4 scale)");
      d.flexiEntries.push_back(f);
    } else if (d.kind == "flexi" && kFlexiFieldCounts.count(op) && floats(kFlexiFieldCounts.at(op))) {
      if (!kFlexiKindFields[d.flexiKind].count(op))
        return fail(std::string("a ") + kFlexiKinds[d.flexiKind] + "'s record holds no " + op);
      std::string what;
      if (!FlexiWholeNumbersFit(op, f, &what)) return fail(what);
      d.flexiFields[op] = f;
    } else if (d.kind == "rdp" && (op == "boxnear" || op == "boxfar") && floats(3)) {
      std::copy(f.begin(), f.end(), d.rdpBoxes + (op == "boxnear" ? 0 : 3));
    } else if (d.kind == "rdp" && op == "occlusion" && floats(2)) {
      // The ambient-occlusion group: its switch and intensity.
      d.rdpBlock.lighting.word = f[0] != 0.0f ? 1u : 0u;
      d.rdpBlock.lighting.value = f[1];
    } else if (d.kind == "rdp" && (op == "post" || op == "postword") && w.size() == 3) {
      // One post-process value P1 to P97: a float, or a 32-bit word (flags, colours).
      u32 n = 0, word = 0;
      f32 value = 0.0f;
      if (!SourceParseU32(w[1], &n) || n < 1 || n > 97) return fail(op + " takes a value number from 1 to 97");
      if (op == "post" ? !SourceParseF32(w[2], &value) : !SourceParseU32(w[2], &word)) return fail("bad " + op + " value");
      if (op == "post")
        d.rdpBlock.postProcess.SetF(n, value);
      else
        d.rdpBlock.postProcess.P(n) = word;
    } else if (d.kind == "rdp" && op == "desaturation" && floats(1)) {
      // The colour curves' desaturation: 1.0 leaves the colours, 0.0 takes them all away.
      d.rdpBlock.postProcess.curves.desaturation = f[0];
    } else if (d.kind == "rdp" && op == "curveset") {
      // One curve of the colour remap's set A: 0 red, 1 green, 2 blue, 3 master.
      if (!ints(1, 2, 2) || u[0] > 3 || !u[1]) return fail("curveset takes a channel from 0 to 3 and a curve's key");
      d.rdpRecords.keys.curveSet[u[0]] = u[1];
    } else if (d.kind == "rdp" && op == "vignette") {
      // The vignetting: its texture and the three values the stored record keeps (the
      // strength, the centre and the width of the edge).
      const char* usage = "vignette takes the key of a texture, a strength, a centre and a width";
      if (w.size() != 5 || !SourceParseU32(w[1], &d.rdpVignetteTexture) || !d.rdpVignetteTexture) return fail(usage);
      f32 v[3];
      for (u32 i = 0; i < 3; ++i)
        if (!SourceParseF32(w[2 + i], &v[i])) return fail(usage);
      if (v[2] < 0.0f) return fail("a vignette's width is not negative");
      d.rdpBlock.postProcess.vignette.vignetteParam1 = v[0];
      d.rdpBlock.postProcess.vignette.vignetteCenter = v[1];
      d.rdpBlock.postProcess.vignette.vignetteWidth = v[2];
    } else if (d.kind == "rdp" && (op == "fadein" || op == "fadeout") && floats(1)) {
      d.rdpBlock.scales2[op == "fadein" ? 0 : 1] = f[0];
    } else if (d.kind == "rdp" && ints(1, 1, 1) &&
               (op == "priority" || op == "viewmask" || op == "layer" || op == "groups" || op == "ambient" ||
                op == "backcolor" || op == "blockversion" || op == "effects" || op == "antialiasing")) {
      RX3_RenderParams& b = d.rdpBlock;
      if (op == "priority") b.switches[1] = static_cast<u8>(u[0]);
      if (op == "viewmask") b.switches[2] = static_cast<u8>(u[0]);
      if (op == "layer") b.wordA = u[0] & 0xFF;
      if (op == "groups") b.flags = u[0];
      if (op == "antialiasing") b.tone[0] = u[0];  // the "AntiAliasing" group's enable word
      if (op == "ambient") b.ambientColor = u[0];
      if (op == "backcolor") b.backgroundColor = u[0];
      if (op == "blockversion") d.rdpBlockVersion = u[0];
      if (op == "effects") b.postProcess.enableMask = u[0];
    } else if (d.kind == "occluder" && op == "vertex" && floats(3)) {
      if (d.occVertices.size() / 3 == 255) return fail("an occluder has at most 255 vertices");
      d.occVertices.insert(d.occVertices.end(), f.begin(), f.end());
    } else if (d.kind == "gbv" && op == "threshold" && floats(1)) {
      d.gbvThreshold = f[0];
    } else if (d.kind == "gbv" && ((op == "sphere" && floats(4)) || (op == "box" && floats(6)))) {
      d.gbvKind = op == "sphere" ? 0 : 1;
      d.gbvVolume = f;
    } else if (d.kind == "gbv" && op == "volumekind" && ints(1, 1, 1) && u[0] > 1) {
      d.gbvKind = u[0];
      d.gbvVolume.clear();
    } else if (d.kind == "vif" && op == "row" && ints(1, 2, 5)) {
      Description::VifRowSource row;
      row.visual = u[0];
      row.material = u[1];
      if (u.size() > 2) row.mask = u[2];
      if (u.size() > 3) row.objectFlags = u[3];
      if (u.size() > 4) row.word = u[4];
      d.vifRows.push_back(std::move(row));
    } else if (d.kind == "vif" && op == "instance" && (floats(3) || floats(6))) {
      if (d.vifRows.empty()) return fail("an instance needs a row before it");
      d.vifRows.back().slots.push_back(f);
    } else if (d.kind == "lens" && ints(1, 1, 1) && (op == "mask" || op == "flareflags" || op == "curve")) {
      (op == "mask" ? d.lnsMask : op == "curve" ? d.lnsCurve : d.lnsFlags) = u[0];
    } else if (d.kind == "lens" && op == "fades" && floats(4)) {
      std::copy(f.begin(), f.end(), d.lnsFades);
    } else if (d.kind == "lens" && (op == "smoothing" || op == "intensity") && floats(1)) {
      (op == "smoothing" ? d.lnsSmoothing : d.lnsIntensity) = f[0];
    } else if (d.kind == "lens" && op == "box" && floats(6)) {
      std::copy(f.begin(), f.end(), d.lnsBox);
    } else if (d.kind == "lens" && op == "element" && w.size() == 18) {
      // Words 0 to 3 and 9 are numbers as written, the others floats.
      std::vector<u32> e(17);
      for (size_t i = 0; i < 17; ++i) {
        f32 v;
        const bool word = i <= 3 || i == 9;
        if (word ? !SourceParseU32(w[i + 1], &e[i]) : !SourceParseF32(w[i + 1], &v)) return fail("bad element word");
        if (!word) std::memcpy(&e[i], &v, 4);
      }
      d.lnsElements.push_back(std::move(e));
    } else if (d.kind == "ssg" && (op == "mask" || op == "material" || op == "colour") && ints(1, 1, 1)) {
      (op == "mask" ? d.ssgMask : op == "material" ? d.ssgMaterial : d.ssgColour) = u[0];
    } else if (d.kind == "ssg" && (op == "rate" || op == "radius" || op == "square") && floats(1)) {
      (op == "rate" ? d.ssgRate : op == "radius" ? d.ssgRadius : d.ssgHalf) = f[0];
    } else if (d.kind == "ssg" && (op == "lifetime" || op == "scale") && floats(2)) {
      std::copy(f.begin(), f.end(), op == "lifetime" ? d.ssgLifetime : d.ssgScale);
    } else if (d.kind == "projector" && (op == "far" || op == "parama" || op == "attenuation" || op == "roll") &&
               floats(1)) {
      d.prjFloats[op == "far" ? 0 : op == "parama" ? 1 : op == "attenuation" ? 2 : 3] = f[0];
    } else if (d.kind == "projector" && op == "size" && floats(2)) {
      d.prjFloats[4] = f[0];
      d.prjFloats[5] = f[1];
    } else if (d.kind == "projector" && op == "bytes" && ints(1, 2, 2) && u[0] < 256 && u[1] < 256) {
      d.prjBytes[0] = u[0];
      d.prjBytes[1] = u[1];
    } else if (d.kind == "lightmap" && op == "entry") {
      if (!ints(1, 3, 3) || u[1] > 0xFFFF || u[2] > 0xFFFF)
        return fail("entry takes an object key and two values below 65536");
      d.lmlEntries.push_back({u[0], u[1], u[2], {}});
    } else if (d.kind == "lightmap" && op == "layer") {
      if (d.lmlEntries.empty()) return fail("a layer belongs to an entry");
      if (!ints(1, 2, 2) || u[0] > 0xFFFF) return fail("layer takes a value below 65536 and a texture key");
      if (d.lmlEntries.back().layers.size() == kLmlMaxLayers) return fail("an entry holds at most 3 layers");
      d.lmlEntries.back().layers.push_back({u[0], u[1]});
    } else if (d.kind == "projector" && op == "texture" && ints(1, 1, 1)) {
      d.prjTexture = u[0];
    } else if (d.kind == "texture" && op == "flags" && ints(1, 1, 1)) {
      d.data.push_back(u[0]);
    } else if (d.kind == "texture" && op == "video") {
      if (d.texViewpoint[0]) return fail("a viewpoint target takes no video");
      if (d.texFont) return fail("a video texture takes no font");
      if (!ints(1, 1, 1) || !u[0]) return fail("video takes the key of a video");
      d.texVideo = u[0];
    } else if (d.kind == "texture" && (op == "rect0" || op == "rect1")) {
      if (!d.texVideo) return fail(op + " belongs to a video texture, after its video");
      if (!ints(1, 4, 4) || std::any_of(u.begin(), u.end(), [](u32 v) { return v > 0xFFFF; }))
        return fail(op + " takes an x, a y, a width and a height from 0 to 65535");
      std::copy(u.begin(), u.begin() + 4, d.texVideoRects[op == "rect1"]);
    } else if (d.kind == "texture" && op == "viewpoint" && d.texVideo) {
      return fail("a viewpoint target takes no video");
    } else if (d.kind == "texture" && op == "font" && d.texVideo) {
      return fail("a video texture takes no font");
    } else if (d.kind == "texture" && op == "viewpoint" && (d.texSize[0] || d.texFont || d.texImage)) {
      return fail(d.texImage ? "a viewpoint target takes no image" : "a viewpoint target takes no size and no font");
    } else if (d.kind == "texture" && op == "viewpoint" && ints(1, 2, 2) && u[0] && u[1] && u[0] < 65536 &&
               u[1] < 65536) {
      d.texViewpoint[0] = u[0];
      d.texViewpoint[1] = u[1];
    } else if (d.kind == "texture" && (op == "size" || op == "font") && d.texViewpoint[0]) {
      return fail("a viewpoint target takes no size and no font");
    } else if (d.kind == "texture" && op == "size") {
      if (!ints(1, 2, 2) || !u[0] || !u[1] || u[0] > 0xFFFF || u[1] > 0xFFFF)
        return fail("size takes a width and a height from 1 to 65535");
      d.texSize[0] = u[0];
      d.texSize[1] = u[1];
    } else if (d.kind == "texture" && op == "font") {
      if (!ints(1, 1, 1) || !u[0]) return fail("font takes the key of a font");
      d.texFont = u[0];
    } else if (d.kind == "texture" && op == "image") {
      if (d.texViewpoint[0]) return fail("a viewpoint target takes no image");
      if (!ints(1, 1, 1) || !u[0]) return fail("image takes the key of an image");
      d.texImage = u[0];
    } else if (d.kind == "image" && op == "size") {
      if (!ints(1, 2, 2) || !u[0] || !u[1] || u[0] > kImageMaxSide || u[1] > kImageMaxSide)
        return fail("size takes a width and a height from 1 to 4096");
      d.imgSize[0] = u[0];
      d.imgSize[1] = u[1];
    } else if (d.kind == "image" && op == "fill") {
      if (!ints(1, 1, 1)) return fail("fill takes a colour 0xAARRGGBB");
      d.imgFill = u[0];
    } else if (d.kind == "image" && op == "checker") {
      if (!ints(1, 2, 2) || !u[0]) return fail("checker takes a cell side from 1 and a colour 0xAARRGGBB");
      d.imgCell = u[0];
      d.imgChecker = u[1];
    } else if (d.kind == "image" && op == "levels") {
      if (!d.imgSize[0]) return fail("levels follows the size");
      if (!ints(1, 1, 1) || !u[0] || u[0] > ImageLevelLimit(d.imgSize[0], d.imgSize[1]))
        return fail("levels takes a count from 1 to " + std::to_string(ImageLevelLimit(d.imgSize[0], d.imgSize[1])) +
                    " for this size");
      d.imgLevels = u[0];
    } else if (d.kind == "font" && op == "grid") {
      if (!ints(1, 2, 2) || !u[0] || !u[1] || u[0] > kFontCodes || u[1] > kFontCodes ||
          u[0] * u[1] < kFontCodes)
        return fail("grid takes columns and rows whose cells hold the 256 codes");
      d.fontGrid[0] = u[0];
      d.fontGrid[1] = u[1];
    } else if (d.kind == "font" && op == "scales") {
      if (!floats(2)) return fail("scales takes two numbers");
      d.fontScales[0] = f[0];
      d.fontScales[1] = f[1];
    } else if (d.kind == "light" && w.size() == 1 &&
               (op == "omni" || op == "spot" || op == "box" || op == "sun" || op == "envsphere" || op == "envbox" ||
                op == "envinfinite" || op == "probevolume")) {
      d.ligType = op == "omni"          ? 0
                  : op == "spot"        ? 4
                  : op == "box"         ? 5
                  : op == "sun"         ? 9
                  : op == "envbox"      ? 6
                  : op == "envsphere"   ? 7
                  : op == "probevolume" ? kLigTypeProbeVolume
                                        : 8;
    } else if (d.kind == "light" && op == "probe" && w.size() == 6 && SourceParseU32(w[5], &d.ligProbeShape)) {
      if (d.ligProbeShape > 2) return fail("a probe shape is 0 (unbounded), 1 (box) or 2 (sphere)");
      f32 v[4];
      for (size_t i = 0; i < 4; ++i)
        if (!SourceParseF32(w[1 + i], &v[i])) return fail("probe takes a radius, three half sizes and a shape");
      d.ligProbe = true;
      d.ligProbeRadius = v[0];
      std::copy(v + 1, v + 4, d.ligProbeHalf);
    } else if (d.kind == "light" && op == "shprobe") {
      if (d.ligType != kLigTypeProbeVolume) return fail("shprobe belongs to a probevolume light");
      if (!floats(19)) return fail("shprobe takes a position and sixteen coefficients");
      if (d.ligShProbes.size() >= 0xFFFF) return fail("a probe volume holds at most 65535 probes");
      // The engine drops a probe farther out than this, which would shift the corners' numbers.
      for (u32 a = 0; a < 3; ++a)
        if (!(std::fabs(f[a]) <= 1000000.0f)) return fail("a probe lies within a million units of the origin");
      std::array<f32, 19> probe;
      std::copy(f.begin(), f.end(), probe.begin());
      d.ligShProbes.push_back(probe);
    } else if (d.kind == "light" && op == "tetra") {
      if (d.ligType != kLigTypeProbeVolume) return fail("tetra belongs to a probevolume light");
      if (!ints(1, 4, 4)) return fail("tetra takes four probe numbers");
      std::array<u16, 4> t;
      for (u32 k = 0; k < 4; ++k) {
        if (u[k] >= d.ligShProbes.size()) return fail("a tetrahedron's corners name probes given before it");
        t[k] = static_cast<u16>(u[k]);
      }
      if (!(std::fabs(TetrahedronDeterminant(d, t)) > 0.0f)) return fail("a tetrahedron of no volume");
      d.ligTetrahedra.push_back(t);
    } else if (d.kind == "light" && op == "probepoint" && floats(4)) {
      if (f[0] < 0.0f || f[0] > 1.0f) return fail("a probe point's weight lies in 0 to 1");
      d.ligProbePoints.push_back({f[0], f[1], f[2], f[3]});
    } else if (d.kind == "light" && op == "halfsizes" && floats(6)) {
      std::copy(f.begin(), f.end(), d.ligBox);
    } else if (d.kind == "light" && op == "shaft" && floats(3)) {
      std::copy(f.begin(), f.end(), d.ligShaft);
    } else if (d.kind == "light" && op == "shadowmode" && ints(1, 1, 1)) {
      if (u[0] > 2) return fail("a shadow mode is 0 (static and dynamic), 1 (static only) or 2 (dynamic only)");
      d.ligShadowMode = u[0];
    } else if (d.kind == "light" && op == "cascademode" && ints(1, 1, 1)) {
      if (u[0] > 1) return fail("a sun's cascade mode is 0 (by distance) or 1 (bounding spheres)");
      d.ligCascadeMode = u[0];
    } else if (d.kind == "light" && op == "capture" && floats(3)) {
      std::copy(f.begin(), f.end(), d.ligCapture);
    } else if (d.kind == "light" && (op == "color" || op == "mask" || op == "lightflags") && ints(1, 1, 1)) {
      if (op == "mask" && u[0] > 255) return fail("a light mask is one byte");
      (op == "color" ? d.ligColor : op == "mask" ? d.ligMask : d.ligFlags) = u[0];
    } else if (d.kind == "light" && op == "intensity" && floats(1)) {
      d.ligIntensity = f[0];
    } else if (d.kind == "light" && (op == "radii" || op == "angles") && floats(2)) {
      std::copy(f.begin(), f.end(), op == "radii" ? d.ligRadii : d.ligAngles);
    } else if (d.kind == "camera" && (op == "viewflags" || op == "extra") && ints(1, 1, 1)) {
      (op == "viewflags" ? d.camViewFlags : d.camExtra) = u[0];
    } else if (d.kind == "camera" && (op == "focal" || op == "ratio") && floats(1)) {
      (op == "focal" ? d.camFocal : d.camRatio) = f[0];
    } else if (d.kind == "viewpoint" && op == "size" && ints(1, 2, 2)) {
      d.vpSize[0] = u[0];
      d.vpSize[1] = u[1];
    } else if (d.kind == "viewpoint" && op == "focal" && floats(1)) {
      d.vpFocal = f[0];
    } else if (d.kind == "viewpoint" && op == "params" && ints(1, 4, 4)) {
      std::copy(u.begin(), u.end(), d.vpParams);
    } else if (d.kind == "viewpoint" && op == "listobject" && ints(1, 1, 1)) {
      d.vpObjects.push_back(u[0]);
    } else if (d.kind == "viewpoint" && ints(1, 1, 1) &&
               (op == "vpid" || op == "vpflags" || op == "texture" || op == "viewtype" || op == "listmode" ||
                op == "listword")) {
      (op == "vpid" ? d.vpId : op == "vpflags" ? d.vpFlags : op == "texture" ? d.vpTexture
                                                 : op == "viewtype" ? d.vpType : op == "listmode" ? d.vpListMode
                                                                                                   : d.vpListWord) = u[0];
    } else if (d.kind == "zone" && op == "shape" && w.size() == 2) {
      const auto* found = std::find(std::begin(kZoneKinds), std::end(kZoneKinds), w[1]);
      if (found == std::end(kZoneKinds)) return fail("unknown zone shape " + w[1]);
      d.zoneKind = static_cast<u32>(found - std::begin(kZoneKinds));
    } else if (d.kind == "zone" && ints(1, 1, 1) &&
               (op == "mask" || op == "index" || op == "zoneflags" || op == "mode")) {
      if (op == "mask") d.zoneMask = u[0];
      if (op == "index") d.zoneIndex = u[0];
      if (op == "zoneflags") d.zoneFlags = u[0];
      if (op == "mode") d.zoneMode = u[0];
    } else if (d.kind == "zone" && (op == "radius" || op == "halflength" || op == "speed") && floats(1)) {
      (op == "radius" ? d.zoneRadius : op == "halflength" ? d.zoneHalfLength : d.zoneSpeed) = f[0];
    } else if (d.kind == "zone" && (op == "amplitude" || op == "period") && floats(2)) {
      std::copy(f.begin(), f.end(), op == "amplitude" ? d.zoneAmplitudes : d.zonePeriods);
    } else if (d.kind == "zone" && op == "offset" && floats(3)) {
      std::copy(f.begin(), f.end(), d.zoneOffset);
    } else if (d.kind == "zone" && op == "corner" && w.size() == 5) {
      u32 index;
      if (!SourceParseU32(w[1], &index) || index > 3) return fail("corner takes an index below 4 and three numbers");
      for (u32 i = 0; i < 3; ++i)
        if (!SourceParseF32(w[2 + i], &d.zoneCorners[index * 3 + i])) return fail("bad corner");
    } else if ((d.kind == "modifier" || d.kind == "flexi" || d.kind == "rdp" || d.kind == "occluder" ||
                d.kind == "zone" || d.kind == "gbv" || d.kind == "vif" ||
                d.kind == "lens" || d.kind == "projector" || d.kind == "light" || d.kind == "camera" ||
                d.kind == "viewpoint" || d.kind == "skeleton" || d.kind == "lookat" || d.kind == "ssg" ||
                d.kind == "events" || d.kind == "probe" || d.kind == "lightmap") &&
               op == "id" && ints(1, 1, 1)) {
      d.id = u[0];
    } else if ((d.kind == "modifier" || d.kind == "flexi" || d.kind == "rdp" || d.kind == "occluder" ||
                d.kind == "zone" || d.kind == "gbv" || d.kind == "vif" ||
                d.kind == "lens" || d.kind == "projector" || d.kind == "light" || d.kind == "camera" ||
                d.kind == "viewpoint" || d.kind == "skeleton" || d.kind == "lookat" || d.kind == "ssg" ||
                d.kind == "events" || d.kind == "probe" || d.kind == "lightmap") &&
               op == "flags" && ints(1, 1, 1)) {
      d.modifierFlags = u[0];
    } else if (d.kind == "modifier" && op == "type" && ints(1, 1, 1)) {
      d.typeIndex = u[0];
    } else if ((d.kind == "modifier" || d.kind == "events") && op == "headerversion" && ints(1, 1, 1) &&
               u[0] >= 2 && u[0] <= 0xFFFF) {
      d.headerVersion = u[0];
    } else if (d.kind == "modifier" && ints(1, 1, 1) &&
               (op == "geometry" || op == "materials" || op == "secondmaterials" || op == "maptype" ||
                op == "crossable")) {
      d.cob = true;
      cobfile::Fields& c = d.cobFields;
      if (op == "maptype" && u[0] > 0xFFFF) return fail("maptype is 16-bit");
      if (op == "geometry") c.geometryKey = u[0];
      if (op == "materials") c.materialKey = u[0];
      if (op == "secondmaterials") c.secondMaterialKey = u[0];
      if (op == "maptype") c.mapType = static_cast<u16>(u[0]);
      if (op == "crossable") c.crossable = u[0];
    } else if (d.kind == "modifier" && op == "navzone" && ints(1, 1, 1)) {
      d.cob = d.cobNavigation = true;
      d.navZones.push_back(u[0]);
    } else if (d.kind == "modifier" && op == "navcell" && ints(1, 3, 3)) {
      if (u[0] > 0xFFFF || u[1] > 0xFFFF) return fail("navcell zone and offset are 16-bit");
      d.cob = d.cobNavigation = true;
      d.navCells.push_back({u[0], u[1], u[2], {}});
    } else if (d.kind == "modifier" && op == "navlink" && ints(1, 4, 4)) {
      if (d.navCells.empty() || u[0] > 1 || u[1] > 0xFFFF || u[2] > 0xFFFF)
        return fail("navlink follows a navcell and takes list 0 or 1 and two 16-bit words");
      d.navCells.back().links[u[0]].insert(d.navCells.back().links[u[0]].end(), {u[1], u[2], u[3]});
    } else if (d.kind == "skeleton" && op == "data" && ints(1, 1, 1)) {
      d.data.assign(1, u[0]);
    } else if (d.kind == "lookat" && ints(1, 1, 1) &&
               (op == "state" || op == "method" || op == "axis" || op == "spare" || op == "target")) {
      if (op != "target" && u[0] > 0xFF) return fail(op + " is a byte");
      (op == "state" ? d.looBytes[0] : op == "method" ? d.looBytes[1] : op == "axis" ? d.looBytes[2]
                                      : op == "spare" ? d.looBytes[3] : d.looTarget) = u[0];
    } else if (d.kind == "events" && op == "set" && ints(1, 1, 1)) {
      d.eveSet = u[0];
    } else if (d.kind == "events" && op == "label") {
      Description::EveLabel label;
      if (w.size() < 3 || !SourceParseF32(w[1], &label.time) || !SourceParseU32(w[2], &label.key))
        return fail("label takes a time, a key and a name");
      for (size_t i = 3; i < w.size(); ++i) label.name += (i > 3 ? " " : "") + w[i];
      if (label.name.size() >= kEveLabelNameBytes) return fail("a label's name holds at most 31 characters");
      d.eveLabels.push_back(label);
    } else if (d.kind == "events" && op == "object" && ints(1, 1, 1)) {
      ++d.eveTargets;
      d.eveTargetWords.push_back(u[0]);
    } else if (d.kind == "events" && op == "target" && ints(1, 2, 3)) {
      ++d.eveTargets;
      d.eveTargetWords.insert(d.eveTargetWords.end(), u.begin(), u.end());
    } else if (d.kind == "modifier" && op == "word" && ints(1, 1, 1)) {
      d.data.push_back(u[0]);
    } else if (d.kind == "modifier" && op == "byte" && ints(1, 1, 1) && u[0] < 256) {
      d.dataIsByte.resize(d.data.size(), false);
      d.dataIsByte.push_back(true);
      d.data.push_back(u[0]);
    } else if (d.kind == "modifier" && op == "float" && floats(1)) {
      u32 bits;
      std::memcpy(&bits, &f[0], 4);
      d.data.push_back(bits);
    } else {
      return fail("unknown or malformed statement for a " + d.kind + ": " + op);
    }
  }
  if (d.kind.empty()) return fail("empty description");
  if (!d.versionGiven) d.version = DefaultVersion(d.kind);

  Payload p;
  p.big = d.big;
  std::vector<u8> file;
  if (d.kind == "loadset") {
    if (d.version >= worldfile::kLoadSetOffsetsVersion) {
      p.U32(static_cast<u32>(d.offsets.size()));
      for (const auto& [offsetKey, v] : d.offsets) {
        p.U32(offsetKey);
        p.Floats(v);
      }
    }
    file = WithHeader("WOG_", d.version, p, d.refs);
  } else if (d.kind == "world") {
    WriteWorld(p, d, d.version);
    file = WithHeader("WOR_", d.version, p, d.refs);
  } else if (d.kind == "object") {
    WriteObject(p, d, d.version);
    file = WithHeader("OBJ_", d.version, p, d.refs);
  } else if (d.kind == "modlist") {
    file = WithHeader("WOL_", d.version, p, d.refs);
  } else if (d.kind == "sectortable") {
    WriteSectorTable(p, d, d.version);
    file = p.bytes;  // the table alone, as a world file carries it
  } else if (d.kind == "swapref") {
    for (u32 v : d.data) p.U32(v);
    file = WithHeader("SWP_", d.version, p, d.refs);
  } else if (d.kind == "texture" && d.texVideo && !d.texSize[0]) {
    return fail("a video texture gives its size");
  } else if (d.kind == "texture" && (d.texViewpoint[0] || d.texSize[0])) {
    WriteTextureDescription(p, d);
    file = WithHeader("TEX_", kTexDescriptionVersion, p, d.refs);
  } else if (d.kind == "texture" && d.texFont) {
    return fail("a texture that names a font gives its size");
  } else if (d.kind == "texture" && d.texImage) {
    return fail("a texture with an image gives its size");
  } else if (d.kind == "image") {
    if (!d.imgSize[0]) return fail("an image gives its size");
    if (d.imgLevels > ImageLevelLimit(d.imgSize[0], d.imgSize[1]))
      return fail("levels takes a count from 1 to " + std::to_string(ImageLevelLimit(d.imgSize[0], d.imgSize[1])) +
                  " for this size");
    WriteImage(p, d);
    file = WithHeader("TEX_", kImageVersion, p, d.refs);
  } else if (d.kind == "font") {
    WriteFont(p, d);
    file = WithHeader("FNT_", d.versionGiven ? d.version : 1, p, d.refs);
  } else if (d.kind == "texture") {
    // The oldest description form: a flags word the renderer does not read, no image.
    p.U32(d.data.empty() ? 0 : d.data[0]);
    file = WithHeader("TEX_", d.versionGiven ? d.version : 0, p, d.refs);
  } else {
    if (d.kind == "rdp") {
      d.tag = "RDP";
      d.typeIndex = kRdpType;
    }
    if (d.kind == "occluder") {
      d.tag = "OCC";
      d.typeIndex = kOccluderType;
    }
    if (d.kind == "zone") {
      d.tag = "GZ";
      d.typeIndex = kZoneType;
    }
    if (d.kind == "skeleton") {
      // The skeleton's file: the key of its skeleton data (none: the null key).
      d.tag = "SKL";
      d.typeIndex = kSklType;
      d.data.resize(1);
    }
    if (d.kind == "lookat") {
      d.tag = "LOO";
      d.typeIndex = kLooType;
    }
    if (d.kind == "events") {
      d.tag = "EVE";
      d.typeIndex = kEveType;
    }
    if (d.kind == "gbv") {
      d.tag = "GBV";
      d.typeIndex = kGbvType;
    }
    if (d.kind == "vif") {
      d.tag = "VIF";
      d.typeIndex = kVifType;
    }
    if (d.kind == "light" || d.kind == "camera" || d.kind == "viewpoint") {
      d.tag = d.kind == "light" ? "LIG" : d.kind == "camera" ? "CAM" : "VP";
      d.typeIndex = d.kind == "light" ? kLigType : d.kind == "camera" ? kCamType : kVpType;
    }
    if (d.kind == "ssg") {
      d.tag = "SSG";
      d.typeIndex = kSsgType;
    }
    if (d.kind == "probe") {
      // A static lighting probe stores nothing past the common header.
      d.tag = "SLP";
      d.typeIndex = kSlpType;
    }
    if (d.kind == "lightmap") {
      d.tag = "LML";
      d.typeIndex = kLmlType;
    }
    if (d.kind == "lens" || d.kind == "projector") {
      d.tag = d.kind == "lens" ? "LNS" : "PRJ";
      d.typeIndex = d.kind == "lens" ? kLnsType : kPrjType;
    }
    if (d.kind == "flexi") {
      d.tag = "Flex";
      d.typeIndex = kFlexiType;
      // The loader sizes the entries to the nodes: any past the node count would be dropped,
      // and nodes past the entries would take the defaults.
      if ((d.flexiKind == 2 || d.flexiKind == 5) && d.flexiEntries.size() != d.data.size())
        return fail(std::string("a ") + kFlexiKinds[d.flexiKind] + " gives one entry per node: " +
                    std::to_string(d.flexiEntries.size()) + " entries for " + std::to_string(d.data.size()) + " nodes");
      if (d.flexiKind == 3 && d.flexiFields.count("offset") && !(d.modifierFlags & kFlexiSnapOffsetFlag))
        return fail("a snap's offset is stored only with the modifier flag 0x80000");
    }
    // The common modifier header, current form, then the type's data.
    p.U32(worldfile::kModifierHeaderMagic);
    p.U16(d.headerVersion);
    if (d.headerVersion == 3) p.U16(0);
    p.U32(d.modifierFlags);
    p.U16(d.typeIndex);
    p.U16(d.id);
    p.U32(0);
    const u32 version =
        d.versionGiven ? d.version : GetResourceTypeVersion(ResourceTypeTable::FindTag(ResourceTag(d.tag.c_str())));
    if (d.cob) WriteCobFields(p, d, version);
    if (d.kind == "flexi") {
      WriteFlexiRecord(p, d, version);
    } else if (d.kind == "occluder") {
      WriteOccluder(p, d, version);
    } else if (d.kind == "zone") {
      WriteZone(p, d, version);
    } else if (d.kind == "gbv") {
      WriteGbv(p, d);
    } else if (d.kind == "vif") {
      WriteVif(p, d, version);
    } else if (d.kind == "lens") {
      WriteLens(p, d, version);
    } else if (d.kind == "projector") {
      WriteProjector(p, d, version);
    } else if (d.kind == "lightmap") {
      WriteLightmapLayer(p, d);
    } else if (d.kind == "ssg") {
      WriteSsg(p, d, version);
    } else if (d.kind == "light") {
      WriteLight(p, d);
    } else if (d.kind == "camera") {
      p.U32(d.camViewFlags);
      p.F32(d.camFocal);
      p.F32(d.camRatio);
      p.U32(d.camExtra);
    } else if (d.kind == "viewpoint") {
      WriteViewpoint(p, d, version);
    } else if (d.kind == "lookat") {
      for (u32 b : d.looBytes) p.U8(b);
      p.U32(d.looTarget);
    } else if (d.kind == "events") {
      WriteEventObject(p, d);
    } else if (d.kind == "rdp") {
      RX3_RecordWriter writer(p.bytes, p.big);
      RX3_RecordVersions records = d.rdpRecords;
      records.keys.maskTexture = d.rdpVignetteTexture;
      RX3_WriteRenderParams(writer, d.rdpBlock, d.rdpBlockVersion, records);
      if (version > 1)
        for (f32 v : d.rdpBoxes) p.F32(v);
    } else
      for (size_t i = 0; i < d.data.size(); ++i) {
        if (i < d.dataIsByte.size() && d.dataIsByte[i])
          p.U8(d.data[i]);
        else
          p.U32(d.data[i]);
      }
    file = WithHeader(d.tag.c_str(), version, p, d.refs);
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, kExtensions.at(d.kind));
  packed.key = key;
  packed.data = std::move(file);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
