// The pack tool's world step: a small text description (".wtx") becomes one world data
// file: a load set, a world, an object, a world-level modifier list, a modifier data file,
// a stand-alone sector table or a key-remapping (SwapRef) file. One statement a line, '#'
// starts a comment, numbers in C notation (0x..., 1.5). The first statement names the
// kind; "version N" sets the header's version (the table's version for a sector table)
// and "bigendian" writes the payload big-endian (header short 0 = 1).
//
//   loadset       entry KEY FLAGS [WORD]       offset KEY X Y Z   (version 2 on)
//   world         subversion S | word W        (versions 0 and 1: the word after the header)
//                 view I FOV [X Y Z]           renderparams V      records N
//                 (renderparams: default render settings stored at version V, 0 by default)
//                 modlist KEY   extra N        object KEY [skip]   + the sector statements
//   object        control X  custom X  renderclass N  querymask N  exceptions S...
//                 listbits N  ranks APPLY RENDER  sectors S0..S7  position X Y Z
//                 father KEY [FLAGS]  count N  modifier KEY TYPE [skip]
//   modlist       modifier KEY TYPE
//   sectortable   sector N [flags F] [aux A] [scalar S]   count N (declared count)
//                 extra1 A B C | extra4 W   lista W...   listb W...
//                 box MIN MAX CENTRE (9 numbers) | points (24) | obox MIN MAX CENTRE M (25)
//                 portal V0 V1 V2 V3 (12 numbers) [W0 W1 LAST]
//   swapref       pair FROM TO
//   modifier      type T  id I  flags F  headerversion H  (the common modifier header), then
//                 geometry K  materials K  secondmaterials K  maptype N  crossable N
//                 (a collision map's fields, laid out by the data version: tag COB, type 20)
//                 navzone BYTES  navcell ZONE OFFSET VALUE  navlink LIST FIRST SECOND WORD
//                 (a collision map's navigation block, versions 4 to 26: zones of that many
//                 zero bytes, cells in order, link records of the last cell's list 0 or 1)
//                 word W | float F | byte B   (any type's own data, in order, after those fields)
//   flexi         kind snake|rope|blend|snap|aim|lag  flags F  id I  node KEY (in order), then
//                 the kind's fields, laid out by the version (".tsr", tag Flex, type 11):
//                 rates POS AXIS LENGTH  ratesteps POS AXIS  lengthscale S  bend FIRST SECOND GROWTH
//                 gravity X Y Z  segment L  stiffness FALLOFF S  damping D  limits X Y Z
//                 friction X Y Z  axis N  iterations N  freeorient X Y Z  offset X Y Z  aim MODE AXIS
//                 lookat NODE AXIS  entry MASK PW RW SW (blend) | entry FLAGS REF LX UX LY UY LZ UZ
//                 LENGTHRATE RX RY RZ (lag); the kind comes first and takes only the fields its
//                 record holds, blends and lags give one entry per node, a snap's offset needs
//                 the flag 0x80000, and the axes, modes, passes and masks are whole numbers in
//                 their ranges
//   rdp           flags F  id I  priority P  viewmask M  layer L  groups G  fadein S  fadeout S
//                 ambient C  backcolor C  effects E (bit n runs post effect n)  blockversion V
//                 boxnear X Y Z  boxfar X Y Z: a render-parameter set, default values
//                 otherwise (".rdp", tag RDP, type 40;
//                 the boxes from version 2 on)
//   occluder      flags F  id I  vertex X Y Z (in order): a convex polygon in the object's
//                 space (".occ", tag OCC, type 35; before version 2 an empty box, no vertices)
//   zone          flags F  id I  shape sphere|capsule|rectangle|box  radius R  halflength H
//                 mask M  corner I X Y Z  index N  offset X Y Z  zoneflags F  mode M  speed S
//                 amplitude MIN MAX  period MIN MAX: a global zone, laid out by the version
//                 (".gzn", tag GZ, type 36)
//   gbv           flags F  id I  threshold T  sphere X Y Z R | box X Y Z HX HY HZ (centre and
//                 half extents of an oriented box) | volumekind K (K > 1: no volume, the
//                 default box): a graphic bounding volume (".gbv", tag GBV, type 53)
//   vif           flags F (0x10000: instanced)  id I  row VISUAL MATERIAL [MASK [OBJECTFLAGS [WORD]]]
//                 instance X Y Z [SX SY SZ] (a slot of the last row: identity rotation, scaled
//                 when a scale is given): a visual farm, laid out by the version (".vif", tag
//                 VIF, type 42)
//   lens          flags F  id I  mask M  flareflags W  fades IN0 IN1 OUT0 OUT1  smoothing S
//                 intensity I  curve KEY  box MIN MAX (6 numbers)  element TEXTURE DIRT FLAGS
//                 BLEND then 13 numbers (words 4 to 16; word 9, the colour, as a number): a
//                 lens flare laid out by the version (".lns", tag LNS, type 83, version 6)
//   projector     flags F  id I  far F  parama A  attenuation T  roll R  size W H  bytes L F
//                 texture KEY: a texture projector (".prj", tag PRJ, type 84, version 1)
//   texture       flags F: a texture description of the oldest form, without an image
//                 (".tex", tag TEX_, version 0) | viewpoint W H: a W x H render target
//                 drawn by a viewpoint (a dynamic source of the viewpoint kind; version 19) |
//                 size W H  font KEY  image KEY: a W x H texture of the newest form that names
//                 its font and its image (either may be left out; with an image the texture is
//                 static, its levels uploaded from the image; version 19) |
//                 size W H  video KEY  rect0 X Y W H  rect1 X Y W H  image KEY: a W x H texture
//                 that a video player draws the video of that key into (a dynamic source of the
//                 video-player kind, its data of version 3: the video's key, then the player's
//                 two rectangles in frame pixels, zero when left out); its image, when named,
//                 fills the texture until the first frame
//   image         size W H  fill 0xAARRGGBB  checker CELL 0xAARRGGBB  levels N: a texture
//                 image of A8R8G8B8 levels of one face (".tex", tag TEX_, image version 2): the
//                 fill colour with square cells of the checker's colour where the cell's column
//                 and row add up odd, and N levels, each averaging the one above (N from 1 to
//                 the smaller side's halvings; 1 for a side that is not a power of two)
//   light         omni | spot | sun | envsphere  flags F  id I  color C  intensity I  mask M
//                 lightflags W  radii NEAR FAR  angles INNER OUTER (spot)  capture HEIGHT FAR
//                 FILTER (envsphere: no cube of its own, captured by the renderer): a light in
//                 the light payload's newest form (".lig", tag LIG, type 9)
//   ssg           flags F  id I  mask M  material KEY  rate R  radius R  lifetime MIN MAX
//                 scale MIN MAX  colour C  square H: a shape-sprite generator of one generator
//                 over a square of half side H around its object (".ssg", tag SSG, type 86)
//   lightmap      flags F  id I  entry OBJECT A B, then layer VALUE TEXTURE (at most 3 per
//                 entry): a lightmap layer giving the visual of modifier OBJECT its layers
//                 (".lml", tag LML, type 85, version 0)
//   probe         flags F  id I: a static lighting probe, the common header alone (".slp",
//                 tag SLP, type 82, version 0 only)
//   camera        flags F  id I  viewflags W  focal F  ratio R  extra W: a camera (".cam",
//                 tag CAM, type 52)
//   viewpoint     flags F  id I  size W H  focal F  vpid I  vpflags F  texture KEY
//                 viewtype T  listmode M  params A B C D  listobject KEY (in order)
//                 listword W: a viewpoint laid out by the version (".vp", tag VP, type 24,
//                 version 8)
//   skeleton      flags F  id I  data KEY: a skeleton naming its skeleton data (".skl", tag SKL,
//                 type 6, version 5)
//   lookat        flags F  id I  state S  method M  axis A  spare B  target KEY: a look-at
//                 turning its object so that an axis points at the target object (".loo", tag
//                 LOO, type 16; state 1, method 0, axis 0 (+X) by default)
//   events        flags F  id I  headerversion H  set KEY  label TIME KEY NAME  object KEY
//                 (header version 3: the target of the next index)  target INDEX KIND [VALUE]
//                 (header version 4 on; kind 1 an object key, kind 2 a world id, other kinds
//                 no value): an event object playing the track set of KEY on its object
//                 (".eve", tag EVE, type 13, version 4; below header version 3 no target list)
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

// Compiles the description into one file under key, named after the source with the
// kind's extension. False with a message naming the line when the description has an
// error.
bool CompileWorldSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error);

}  // namespace pack
