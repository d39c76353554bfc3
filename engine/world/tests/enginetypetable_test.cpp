/*
 * Compares the engine type table with a literal copy of its 48 records, then checks how lookups
 * behave for gaps in the numbering and for a record without a prototype. The fixture builds the
 * table before a test and destroys it afterwards. The last two tests follow the records into game
 * objects: a modifier carries a type index, and the object looks up the record to rank the
 * modifier or to decide which extra transforms to keep.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/stream/datafile.h"
#include "engine/world/enginetypes.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

struct Expected {
  // The type index, not the position in the table: index 13 sits at position 12, because 12 is
  // unassigned.
  u32 index;
  const char* longName;
  const char* code;
  const char* displayName;
  const char* category;
  u32 recordFlags;
  s32 marker;
  u32 dataFileType;
  const char* tag;  // the resource tag the data-file type names; null for none
};

// Rows are in ascending index order and are compared by position with RecordAt, so a new type goes
// in at its sorted place and the counts of 48 change with it. The code and the tag are separate
// columns because they can differ: type 15 has code ACT but tag ACI, and type 68 has PHY_Object
// but MOTI.
const Expected kExpected[] = {
    {0, "ViD_ENGTYPE_SCRipt", "SCR", "Script", "!!!", 0xD, -1, 62, "SCR"},
    {1, "ViD_ENGTYPE_DesignStrucT", "DST", "Design Struct", "Data", 0x9, -1, 22, "DST"},
    {2, "ViD_ENGTYPE_MeSSaGe", "MSSG", "Message", "Data", 0x8, -1, 80, "MSSG"},
    {3, "ViD_ENGTYPE_VISual", "VIS", "Visual", "Graphic", 0x9, -1, 132, "VIS"},
    {4, "ViD_ENGTYPE_GRouP", "GRP", "Group", "Data", 0x9, -1, 59, "GRP"},
    {5, "ViD_ENGTYPE_NETwork", "NET", "Network", "Data", 0x8, -1, 83, "NET"},
    {6, "ViD_ENGTYPE_SKeLeton", "SKL", "Skeleton", "Animation", 0xD, -1, 102, "SKL"},
    {7, "ViD_ENGTYPE_TBL", "TBL", "Object Table", "Animation", 0x9, -1, 118, "TBL"},
    {8, "ViD_ENGTYPE_TeXTs", "TXT", "Text List", "Data", 0x1, -1, 129, "TXT"},
    {9, "ViD_ENGTYPE_LIGht", "LIG", "Light", "Gfx", 0x9, -1, 67, "LIG"},
    {10, "ViD_ENGTYPE_PARticule", "PAR", "Particles", "Gfx", 0x9, -1, 88, "PAR"},
    {11, "ViD_ENGTYPE_Flexi", "Flexi", "Flexi", "Physic", 0x9, -1, 125, "Flex"},
    {13, "ViD_ENGTYPE_EVEnts", "EVE", "Events", "Animation", 0x9, -1, 30, "EVE"},
    {14, "ViD_ENGTYPE_ANImation", "ANI", "Animation", "Animation", 0x9, -1, 5, "ANI"},
    {15, "ViD_ENGTYPE_ACTions", "ACT", "Actions", "Animation", 0x9, -1, 0, "ACI"},
    {16, "ViD_ENGTYPE_LOOkat", "LOO", "LookAt", "Graphic", 0x9, -1, 72, "LOO"},
    {17, "ViD_ENGTYPE_DUMMY", "MDF", "---", "---", 0x800, -1, 162, nullptr},
    {18, "ViD_ENGTYPE_EFFects", "EFF", "Gfx Misc", "Gfx", 0x9, -1, 45, "EFF"},
    {19, "ViD_ENGTYPE_ZDE", "ZDE", "Event Zone", "Data", 0x9, -1, 138, "ZDE"},
    {20, "ViD_ENGTYPE_COB", "COB", "Colmap", "Data", 0x9, -1, 16, "COB"},
    {21, "ViD_ENGTYPE_DYNamic", "DYN", "Dynamic", "Physic", 0x1009, -1, 23, "DYN"},
    {22, "ViD_ENGTYPE_SoundBank", "SNK", "Sound", "Sound", 0x9, -1, 103, "SNK"},
    {23, "ViD_ENGTYPE_SoundFx", "SNF", "Sound Area", "Sound", 0x8, -1, 110, "SNF"},
    {24, "ViD_ENGTYPE_ViewPoint", "VP", "ViewPoint", "Graphic", 0x9, -1, 133, "VP"},
    {28, "ViD_ENGTYPE_GlobalGizmo", "GG", "Global Gizmo", "Graphic", 0x9, -1, 46, "GG"},
    {35, "ViD_ENGTYPE_OCCluder", "OCC", "Occluder", "Graphic", 0x9, -1, 85, "OCC"},
    {36, "ViD_ENGTYPE_GZone", "GZ", "Global Zone", "Graphic", 0x9, -1, 51, "GZ"},
    {39, "ViD_ENGTYPE_TRailGenerator", "TRG", "Trail Generator", "Gfx", 0x9, -1, 123, "TRG"},
    {40, "ViD_ENGTYPE_RenDerParams", "RDP", "Render Parameters", "Gfx", 0x8, -1, 90, "RDP"},
    {41, "ViD_ENGTYPE_SoundLinker", "SNL", "Sound Linker", "Sound", 0x8, -1, 112, "SNL"},
    {42, "ViD_ENGTYPE_VIsualFarm", "VIF", "Visual Farm", "Graphic", 0x9, -1, 131, "VIF"},
    {44, "ViD_ENGTYPE_GRId", "GRI", "Grid", "Data", 0x200A, -1, 49, "GRI"},
    {45, "ViD_ENGTYPE_REPlication", "REP", "Online replication", "Data", 0x9, 1, 94, "REP"},
    {52, "ViD_ENGTYPE_CAMera", "CAM", "Camera", "Graphic", 0x9, -1, 8, "CAM"},
    {53, "ViD_ENGTYPE_GraphicBV", "GBV", "Graphic BV", "Graphic", 0x9, -1, 43, "GBV"},
    {56, "ViD_ENGTYPE_WIsp", "WSP", "Wisp", "Graphic", 0x8, -1, 37, "WSP"},
    {57, "ViD_ENGTYPE_SoundPrefetch", "SDP", "Sound Prefetch", "Sound", 0x9, -1, 98, "SDP"},
    {68, "ViD_ENGTYPE_PHYsics", "PHY_Object", "Physics", "Physic", 0x9, -1, 82, "MOTI"},
    {69, "ViD_ENGTYPE_AINATIVE", "AI", "AInative", "AI", 0x8, -1, 4, "AI"},
    {79, "ViD_ENGTYPE_State", "StateMdf", "State", "Animation", 0x9, -1, 144, "STM"},
    {80, "ViD_ENGTYPE_NAVigation", "NAV", "Navmesh by Tovar", "Data", 0xA, 1, 147, "NAV_"},
    {81, "ViD_ENGTYPE_NavmeshMOB", "NMOB", "Navmesh Mobile Obstacle", "Data", 0x9, 1, 148, "NMOB"},
    {82, "ViD_ENGTYPE_StaticLightingProbe", "SLP", "Static Lighting Probe", "Graphic", 0x9, 1, 149, "SLP"},
    {83, "ViD_ENGTYPE_LensFlare", "LNS", "Lens Flare", "Graphic", 0x9, 1, 150, "LNS"},
    {84, "ViD_ENGTYPE_Projector", "PRJ", "Projector", "Graphic", 0x9, 1, 154, "PRJ"},
    {85, "ViD_ENGTYPE_LightmapLayer", "LML", "Lightmap layer", "Graphic", 0xA, 1, 155, "LML"},
    {86, "ViD_ENGTYPE_ShapeSpriteGen", "SSG", "Shape Sprite Generator", "Graphic", 0x9, 1, 156, "SSG"},
    {87, "ViD_ENGTYPE_TRellis", "TRE", "Trellis Graph", "Data", 0xA, 1, 157, "TRE"},
};

class EngineTypeTableTest : public ::testing::Test {
 protected:
  void SetUp() override { EngineTypeTable::Build(); }
  void TearDown() override { EngineTypeTable::Destroy(); }
};

TEST_F(EngineTypeTableTest, HoldsEveryTypeInIndexOrderWithoutGrowing) {
  // Both sizes are asserted, not just expected, because the loop indexes the table and the array
  // up to 47.
  ASSERT_EQ(EngineTypeTable::Count(), 48u);
  EXPECT_EQ(EngineTypeTable::Capacity(), 100u);
  ASSERT_EQ(std::size(kExpected), 48u);
  for (u32 i = 0; i < 48; ++i) {
    const Expected& e = kExpected[i];
    const EngineTypeRecord* r = EngineTypeTable::RecordAt(i);
    SCOPED_TRACE(e.longName);
    EXPECT_EQ(r->index, e.index);
    EXPECT_STREQ(r->longName, e.longName);
    EXPECT_STREQ(r->code, e.code);
    EXPECT_STREQ(r->displayName, e.displayName);
    EXPECT_STREQ(r->category, e.category);
    EXPECT_EQ(r->recordFlags, e.recordFlags);
    EXPECT_EQ(r->marker, e.marker);
    EXPECT_EQ(r->dataFileType, e.dataFileType);
    // The rank is 255 in all 48 records, which is why the insertion-order test further down sees
    // no sorting.
    EXPECT_EQ(r->sortRank, 255u);
    EXPECT_EQ(r->reserved, 0u);
    // The data-file type is the resource type whose tag the type's files carry.
    if (e.tag) {
      // Searching by tag has to lead back to the number in the record; for type 15, "ACI" must
      // give 0.
      EXPECT_EQ(ResourceTypeTable::FindTag(ResourceTag(e.tag)), e.dataFileType);
    } else {
      // Only type 17 has no tag. Its 162 must lie at or beyond the resource type count, so that it
      // cannot be mistaken for a real resource type.
      EXPECT_GE(e.dataFileType, ResourceTypeTable::kCount);
    }
    // Each prototype is constructed and carries its type's index; the plain base keeps
    // the constructor's placeholder, which the lookups also send to type 17.
    ASSERT_NE(r->prototype, nullptr);
    EXPECT_EQ(r->prototype->typeIndex, e.index == 17 ? Modifier::kPlaceholderType : e.index);
    EXPECT_EQ(r->prototype->owner, nullptr);
  }
}

TEST_F(EngineTypeTableTest, UnassignedIndicesFallBackToTheBaseType) {
  const EngineTypeRecord* base = EngineTypeTable::Find(17);
  ASSERT_NE(base, nullptr);
  // Covers gaps inside the numbering, the first index past the last type (88), and 0x10000, which
  // would turn into 0, the script type, if it were cut to 16 bits.
  for (u32 index : {12u, 25u, 43u, 78u, 88u, 0x10000u}) EXPECT_EQ(EngineTypeTable::Get(index), base) << index;
  EXPECT_EQ(EngineTypeTable::GetPrototype(12), base->prototype);
  // The base type's data-file type matches no resource type.
  Modifier m;
  // The index is set by hand and the data-file type is looked up through it, so unassigned 12 ends
  // at type 17's record and its 162.
  m.typeIndex = 12;
  EXPECT_EQ(m.GetDataFileType(), 162u);
}

// Prototypes have no owner and no content, so queries on them must give the empty answer instead
// of reading data that is not there. The dynamic_casts also prove which class the table
// constructed for the type.
TEST_F(EngineTypeTableTest, PrototypesOfTheBoundaryClassesAnswerTheirLeastResults) {
  auto* group = dynamic_cast<GrpModifier*>(EngineTypeTable::Find(4)->prototype);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->MemberCount(), 0u);
  EXPECT_EQ(group->referenceWord, 0u);
  EXPECT_EQ(EngineTypeTable::Find(69)->prototype->typeIndex, 69u);
  Modifier* table = EngineTypeTable::Find(7)->prototype;
  ASSERT_NE(dynamic_cast<TblModifier*>(table), nullptr);
  EXPECT_EQ(SklModifierBase::GetAttachedBone(table, nullptr), SklModifierBase::kNoBone);
  EXPECT_EQ(TblModifier::FindLink(table, nullptr), -1);
  // There is no expectation here: the call just has to return when given -1, the value FindLink
  // uses for no link.
  TblModifier::DestroyLink(table, -1);
  auto* dyn = dynamic_cast<DynModifierBase*>(EngineTypeTable::Find(21)->prototype);
  ASSERT_NE(dyn, nullptr);
  // The largest possible index on a prototype without contacts must give null, not an element.
  EXPECT_EQ(dyn->GetContact(0, 0xFFFFFFFF), nullptr);
  // Find hands out the table's own prototype, so these writes change the shared instance and not a
  // copy.
  dyn->state |= DynModifierBase::kStateCut;
  dyn->velocity = {1, 2, 3};
  EXPECT_EQ(dyn->velocity.y, 2.0f);
  auto* phy = dynamic_cast<PhyModifierBase*>(EngineTypeTable::Find(68)->prototype);
  ASSERT_NE(phy, nullptr);
  EXPECT_EQ(phy->GetShapeCount(), 0u);
  EXPECT_EQ(phy->GetShape(0), nullptr);
  ASSERT_NE(dynamic_cast<SklModifierBase*>(EngineTypeTable::Find(6)->prototype), nullptr);
}

TEST_F(EngineTypeTableTest, NullPrototypesAreSkippedAndLookupsUseTheBaseType) {
  // As if the type's allocation had failed.
  EngineTypeRecord* record = EngineTypeTable::Find(3);
  delete record->prototype;
  // The pointer must be nulled after the delete, or Destroy would free the same prototype a second
  // time.
  record->prototype = nullptr;
  // Goes over the records while one prototype is null and has to pass it by.
  EngineTypeTable::RegisterScriptLibraries();
  // Index 3 still has its record, so the fallback to type 17 is triggered by the null prototype
  // and not by an unknown index.
  EXPECT_EQ(EngineTypeTable::GetPrototype(3), EngineTypeTable::Find(17)->prototype);
  // Destroy (in TearDown) skips it.
}

TEST_F(EngineTypeTableTest, ModifiersOfEqualRankKeepTheirInsertionOrder) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* o = new GameObject;
  Modifier b, a, c;
  b.typeIndex = 9;
  a.typeIndex = 3;
  c.typeIndex = 12;  // no record: ranked as type 17
  // Type 9 goes in before type 3. Sorting by type index would give a, b, c, while equal ranks of
  // 255 must leave b, a, c.
  o->InsertModifier(&b);
  o->InsertModifier(&a);
  o->InsertModifier(&c);
  ASSERT_EQ(o->ModifierCount(), 3u);
  EXPECT_EQ(o->ModifierAt(0), &b);
  EXPECT_EQ(o->ModifierAt(1), &a);
  EXPECT_EQ(o->ModifierAt(2), &c);
  EXPECT_EQ(b.owner, o);
  // The modifiers live on the stack, so they are taken out before the object that points to them
  // is deleted.
  for (Modifier* m : {&b, &a, &c}) o->RemoveModifier(m);
  delete o;
}

TEST_F(EngineTypeTableTest, RecordFlagsMakeTheObjectKeepItsTransforms) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  GameObject* o = new GameObject;
  ASSERT_TRUE(o->ReallocTransforms(nullptr));
  Modifier dyn, grid;
  dyn.typeIndex = 21;   // record flag 0x1000: old transform
  grid.typeIndex = 44;  // record flag 0x2000: initial transform
  o->InsertModifier(&dyn);
  // Clears whatever insertion may have set, so the bits checked below can come only from
  // OnObjectInit reading the records.
  o->controlFlags &= ~(GameObject::kCtlKeepOld | GameObject::kCtlKeepInitial);
  o->OnObjectInit();
  EXPECT_TRUE(o->controlFlags & GameObject::kCtlKeepOld);
  // Type 21's flags are 0x1009, which contain 0x1000 but not 0x2000, so the initial transform is
  // not requested yet.
  EXPECT_FALSE(o->controlFlags & GameObject::kCtlKeepInitial);
  o->InsertModifier(&grid);
  // Type 44's flags are 0x200A; running the init again picks up the 0x2000 of the modifier added
  // since.
  o->OnObjectInit();
  EXPECT_TRUE(o->controlFlags & GameObject::kCtlKeepInitial);
  o->RemoveModifier(&dyn);
  o->RemoveModifier(&grid);
  o->SetKeepOldTransform(false);
  delete o;
}

}  // namespace
