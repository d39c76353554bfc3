// The visual kinds, one registrar each, in registration order.
#include "contrib/rx3/sources/rx3_templates.h"

namespace {

// These tables are constant-initialised, so their names are in place before the first registrar
// below is constructed.
constexpr RX3_KindTable kShaftVisual = {"RX3_ShaftVisual", "Shaft visual"};
constexpr RX3_KindTable kGeometric = {"RX3_geometric", "Geometric visual"};
constexpr RX3_KindTable kEFFects = {"RX3_EFFects", "Effect visual"};
constexpr RX3_KindTable kOcean = {"RX3_Ocean", "Ocean visual"};
constexpr RX3_KindTable kLod = {"RX3_lod", "Lod visual"};
constexpr RX3_KindTable kMeshList = {"RX3_MeshList", "Mesh list visual"};
constexpr RX3_KindTable kPARticule = {"RX3_PARticule", "Particule visual"};
constexpr RX3_KindTable kTRG = {"RX3_TRG", "Trail visual"};
constexpr RX3_KindTable kSpritePack = {"RX3_SpritePack", "Sprite pack visual"};
constexpr RX3_KindTable kSHProbe = {"RX3_SHProbe", "SHProbe"};
constexpr RX3_KindTable kLensFlare = {"RX3_LensFlare", "LensFlare"};
constexpr RX3_KindTable kShapeSpriteGen = {"RX3_ShapeSpriteGen", "Shape sprite generator visual"};

// Objects in one unit are constructed in the order of their definitions, so moving one of these
// lines changes the registration order.
RX3_VisualKindRegistrar s_ShaftVisual(kShaftVisual);
RX3_VisualKindRegistrar s_Geometric(kGeometric);
RX3_VisualKindRegistrar s_EFFects(kEFFects);
RX3_VisualKindRegistrar s_Ocean(kOcean);
RX3_VisualKindRegistrar s_Lod(kLod);
RX3_VisualKindRegistrar s_MeshList(kMeshList);
RX3_VisualKindRegistrar s_PARticule(kPARticule);
RX3_VisualKindRegistrar s_TRG(kTRG);
RX3_VisualKindRegistrar s_SpritePack(kSpritePack);
RX3_VisualKindRegistrar s_SHProbe(kSHProbe);
RX3_VisualKindRegistrar s_LensFlare(kLensFlare);
RX3_VisualKindRegistrar s_ShapeSpriteGen(kShapeSpriteGen);

}  // namespace

// Empty on purpose: a call from another unit gives the linker a reference to this one. Without
// such a reference, a linker may leave this object out of a static library's program, and the
// registrars above would not be constructed.
void RX3_LinkVisualKinds() {}
