// The keys of data/sample that the tour reads, each with what it is. The pack tool writes
// them into the sample data folder (build/Data); the tour opens them by key.
#pragma once

#include <vector>

#include "keel/core/types.h"

namespace tour {

// The world.
constexpr u32 kRopeFather = 0x00200001;        // the sample world's father, which a rope hangs from
constexpr u32 kReportedChild = 0x00200003;     // its grandchild, which its script turns every frame
constexpr u32 kDamagedObject = 0x00200008;     // the world's object file of another type, refused
constexpr u32 kLastRopeNode = 0x00200010;      // the last of the rope's three nodes

// Animation and navigation.
constexpr u32 kAnimatedObject = 0x00200012;    // the walker, moved by its clip's root motion
constexpr u32 kCharacterObject = 0x00200013;   // the character, moved by its actions along its path
constexpr u32 kDancerObject = 0x00200014;      // the dancer, whose actions fade a step into a stored tree
constexpr u32 kEventMover = 0x002000A0;        // the object its event track moves there and back
constexpr u32 kSampleNavigationMeshes = 0x00300130;  // the navigation mesh list
constexpr u32 kSampleNavigation = 0x00A00006;  // the world's navigation data (world-level)
constexpr u32 kSampleObstacle = 0x003001C0;    // the walker's mobile obstacle

// Logic.
constexpr u32 kLogicObject = 0x00200090;       // the object that runs the sample logic graph
constexpr u32 kSampleGraph = 0x00300140;       // the logic graph
constexpr u32 kSampleStock = 0x00300150;       // its design stock
constexpr u32 kSampleMailbox = 0x00300151;     // its mailbox
constexpr u32 kSampleReplication = 0x00300152; // its replication settings
constexpr u32 kSampleGroup = 0x00300170;       // its group
constexpr u32 kSampleNetwork = 0x00300190;     // its network
constexpr u32 kSampleGrid = 0x003001A0;        // the world's grid

// Physics.
constexpr u32 kCrateObject = 0x00200020;       // the physics-object crate, falling onto its ground
constexpr u32 kCrateGroundObject = 0x00200021; // the crate's ground, a static box
constexpr u32 kFirstZoneObject = 0x00200030;   // the first of the event zones
constexpr u32 kDynamicsObject = 0x00200060;    // the dynamics object, falling freely
constexpr u32 kPoolObject = 0x00200070;        // the fluid pool
constexpr u32 kFloaterObject = 0x00200071;     // the body that falls into the pool and floats
constexpr u32 kHungBoxObject = 0x00200080;     // a post and a box joined by a hinge
constexpr u32 kGroundMesh = 0x00300070;        // the physics ground, a triangle mesh stream
constexpr u32 kSampleMaterials = 0x00300090;   // the game materials library
constexpr u32 kPhysicsScene = 0x00300120;      // the physics scene of built body groups
constexpr u32 kSampleCloth = 0x00300121;       // the cloth body's stream (8 x 8 particles)
constexpr u32 kTearCloth = 0x00300122;         // a tearable 6 x 6 grid cloth pinned at both ends
constexpr u32 kRampCloth = 0x00300123;         // a level 5 x 5 grid cloth with friction 0.8
constexpr u32 kSweptCloth = 0x00300124;        // a hanging 6 x 6 grid cloth a box passes through
constexpr u32 kMappedCloth = 0x00300125;       // a triangle-list cloth with a mapped render mesh
constexpr u32 kFrameCloth = 0x00300126;        // a hanging 4 x 4 grid cloth with a frame attachment
constexpr u32 kFreeCloth = 0x00300127;         // the same sheet without the frame attachment
constexpr u32 kColliderMesh = 0x00300128;      // a collider-mesh body, a floor of 2 triangles
constexpr u32 kFallingCloth = 0x00300129;      // a level 4 x 4 sheet of priority 0 let go 0.15 up
constexpr u32 kFixedCloth = 0x0030012A;        // a pinned level 6 x 6 sheet of priority 1
constexpr u32 kRockScene = 0x0030012B;         // a scene of a box floor and two stacked hull rocks

// Sound.
constexpr u32 kZonePlayerObject = 0x00200038;  // the object whose sound bank plays in its zone
constexpr u32 kLinkerObject = 0x00200040;      // the object of the sound linker
constexpr u32 kSampleWaves[] = {0x00500001, 0x00500002};  // the ADPCM and the Vorbis wave
constexpr u32 kSampleSound = 0x00510002;       // the sample sound descriptor
// The sounds of the play modes 2 to 7 and 9.
constexpr u32 kModeSounds[] = {0x00510003, 0x00510004, 0x00510005, 0x00510006, 0x00510007, 0x00510008,
                               0x0051000F};
constexpr u32 kSampleBank = 0x00510009;        // the sound bank whose one item is the descriptor
constexpr u32 kSampleSwitchList = 0x005100A1;  // the switch list over the sound variables
constexpr u32 kSampleRandomList = 0x005100A2;  // the random list without immediate repeats
constexpr u32 kSampleCluster = 0x005100B0;     // the clustered sound
constexpr u32 kPropagationSound = 0x005100C0;  // the sound heard around the crate
constexpr u32 kSourcesSound = 0x005100F0;      // the sound placed by its sources insert
constexpr u32 kOccludedSound = 0x005100F1;     // the sound in the sound room's other floor area
constexpr u32 kSampleMusic = 0x005100F2;       // the music paused and resumed
constexpr u32 kPlayedMix = 0x00520020;         // the mix played from start-up

// UI.
constexpr u32 kSampleMenuMovie = 0x00600001;   // the UI movie the world's movie list shows
constexpr u32 kSampleHostFont = 0x00600002;    // the host font file
constexpr u32 kSampleAtlasIndex = 0x00600003;  // the host image atlas index

// The whole sample file of a key that the tour reads itself (not through an engine loader); a
// file that is missing, empty or cannot be read whole answers no bytes and is said in one
// loader line with what it was to be and why ("[Loading] physics scene $k00300120 refused: it
// is empty"). A file the tour then cannot use is refused by SayRefusedFile in the same form.
std::vector<u8> ReadSampleFile(const char* what, u32 key);

}  // namespace tour
