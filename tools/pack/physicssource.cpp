/*
 * Compiles line-based text descriptions of physics data into packed files. CompilePhysicsSource
 * picks a compiler by the first statement; the compilers here gather the statements into plain
 * structures, report errors through in.Fail and append one PackFile on success. Material libraries
 * and physics objects are written field by field, whereas scenes, cloths, collider meshes and
 * triangle meshes are first built as live Motion objects and then serialised through a
 * ChunkWriter. Those objects need a PhysicsLibrarySession that outlives them, so the text is read
 * in full and checked before the library is started.
 */
#include "tools/pack/physicssource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "engine/base/stream/datafile.h"
#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/clothbody.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/frameattachment.h"
#include "motion/cloth/gpu/clothgpuhost.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/mappedmesh.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/interface/bodycalls.h"
#include "motion/joints/customjoint.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/trianglemeshcalls.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/scene/scenewriter.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/shapes/trianglemeshwriter.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"
#include "motion/world/staticbody.h"
#include "tools/pack/clothwriter.h"
#include "tools/pack/dynwriter.h"
#include "tools/pack/physhapewriter.h"
#include "tools/pack/sourcetext.h"
#include "tools/pack/zdewriter.h"

namespace pack {

namespace {

// The physics library for the time of one build: started (without worker threads) when
// it is not running yet, stopped again by whoever started it.
class PhysicsLibrarySession {
 public:
  // A nonzero module count means somebody else has the library running: it is borrowed, with
  // m_Started left false so that the destructor does not stop it under its owner. Otherwise the
  // thread count is set to 0 first and Initialize, which answers 0 on success, decides both flags.
  PhysicsLibrarySession() {
    if (Motion::ModuleCount() != 0) {
      m_Running = true;
      return;
    }
    Motion::SetWorkerThreads(0, nullptr);
    m_Running = m_Started = Motion::Initialize() == 0;
  }
  ~PhysicsLibrarySession() {
    if (m_Started) Motion::Shutdown();
  }
  // A copy would carry m_Started along and shut the library down a second time.
  PhysicsLibrarySession(const PhysicsLibrarySession&) = delete;
  PhysicsLibrarySession& operator=(const PhysicsLibrarySession&) = delete;
  bool Running() const { return m_Running; }

 private:
  // Whether the library can be used, borrowed or started here. Callers must ask Running() before
  // they create any Motion object.
  bool m_Running = false;
  // Whether this session did the starting and therefore owes the Shutdown. It implies m_Running,
  // but not the other way round.
  bool m_Started = false;
};

}  // namespace

namespace {

// The game material library's type tag and newest version.
constexpr char kGmatTag[] = "GML_";
constexpr u32 kGmatNewestVersion = 2;
// The size of the name field in the file, its closing zero included, which is why the parser stops
// at 63 characters and the writer copies one byte less than this.
constexpr size_t kGmatNameBytes = 64;

// Compiles a game material library without the physics library. Version and byte order may stand
// anywhere after the first statement, even between materials, because they take effect when the
// records are written at the end; a repeated version statement replaces the earlier one.
bool CompileGmatSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                       std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "gmat") return in.Fail("the first statement is gmat");
  u32 version = kGmatNewestVersion;
  bool big = false;
  std::vector<GmatSourceRecord> records;
  while (in.Next(w)) {
    if (w[0] == "version" && w.size() == 2) {
      if (!SourceParseU32(w[1], &version) || version > kGmatNewestVersion) return in.Fail("a version is 0, 1 or 2");
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "material" && (w.size() == 11 || w.size() == 12)) {
      GmatSourceRecord r;
      // The words are read in the order of the statement: id, speed factor, restitution, sound
      // value, two parameters, crossable mask, then the physics friction, restitution and flags.
      // The twelfth word, the name, is optional and stays empty without one.
      if (!SourceParseU32(w[1], &r.id) || !SourceParseF32(w[2], &r.tangentialSpeedFactor) ||
          !SourceParseF32(w[3], &r.restitution) || !SourceParseU32(w[4], &r.soundValue) ||
          !SourceParseU32(w[5], &r.parameter1) || !SourceParseU32(w[6], &r.parameter2) ||
          !SourceParseU32(w[7], &r.crossableMask) || !SourceParseF32(w[8], &r.physicsFriction) ||
          !SourceParseF32(w[9], &r.physicsRestitution) || !SourceParseU32(w[10], &r.physicsFlags))
        return in.Fail("a material is an id, two numbers, four words, two numbers and a word");
      if (w.size() == 12) {
        if (w[11].size() >= kGmatNameBytes) return in.Fail("a material name has at most 63 characters");
        r.name = w[11];
      }
      // Comparing with the last record alone is enough to keep the ids both sorted and unique: 3
      // then 7 passes, 7 then 7 and 7 then 5 are refused.
      if (!records.empty() && r.id <= records.back().id) return in.Fail("material ids must rise");
      records.push_back(std::move(r));
    } else {
      return in.Fail("unknown or malformed statement for a game material library: " + w[0]);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".gml");
  packed.key = key;
  packed.data = WriteGmatFile(records, version, big);
  out.push_back(std::move(packed));
  return true;
}

constexpr u32 kPhyNewestVersion = 56;

// Reads n numbers starting at w[1], since w[0] is the statement's name. The caller must have
// checked that w holds at least n + 1 words. On failure the numbers before the bad one have
// already been stored in out.
bool ParseFloats(const std::vector<std::string>& w, f32* out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!SourceParseF32(w[i + 1], &out[i])) return false;
  return true;
}

// Compiles a physics object description. The statements form a hierarchy by order alone: a shape
// belongs to the body before it, an entry to the action before it, and detail statements change
// the newest item of their kind. Everything collects in one PhyObjectSource that
// WritePhyObjectFile lays out at the end, so version and bigendian may come late. Fields without a
// statement keep the defaults of the record types.
bool CompilePhyObjectSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                            std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "phy") return in.Fail("the first statement is phy");
  PhyObjectSource object;
  // These helpers look up the newest item at each call and answer null when there is none. A
  // pointer kept across statements would dangle, because the vectors move their elements when they
  // grow.
  auto body = [&]() -> PhyBodySourceRecord* { return object.bodies.empty() ? nullptr : &object.bodies.back(); };
  auto shape = [&]() -> PhyShapeSourceRecord* {
    return body() && !body()->shapes.empty() ? &body()->shapes.back() : nullptr;
  };
  auto joint = [&]() -> PhyConstraintSourceRecord* {
    return object.constraints.empty() ? nullptr : &object.constraints.back();
  };
  auto action = [&]() -> PhyActionSourceRecord* { return object.actions.empty() ? nullptr : &object.actions.back(); };
  auto entry = [&]() -> PhyActionEntrySourceRecord* {
    return action() && !action()->entries.empty() ? &action()->entries.back() : nullptr;
  };
  // Appends the words from index from onwards. It stops at the first bad word with the earlier
  // ones already added, which does no harm as the callers then give up the whole description.
  auto words = [&](size_t from, std::vector<u32>* out) {
    for (size_t i = from; i < w.size(); ++i) {
      u32 value = 0;
      if (!SourceParseU32(w[i], &value)) return false;
      out->push_back(value);
    }
    return true;
  };
  while (in.Next(w)) {
    const std::string& op = w[0];
    // Scratch values that the conditions below fill while they are being tested. They start at
    // zero for each statement, and the shape branch relies on that for the numbers a shape does
    // not give.
    f32 f[3] = {};
    u32 word = 0;
    if (op == "version" && w.size() == 2) {
      if (!SourceParseU32(w[1], &object.version) || object.version < 2 || object.version > kPhyNewestVersion)
        return in.Fail("a version is 2 to 56");
    } else if (op == "bigendian" && w.size() == 1) {
      object.bigEndian = true;
    } else if (op == "library" && w.size() == 2) {
      if (!SourceParseU32(w[1], &object.libraryKey)) return in.Fail("a library is a key");
    } else if (op == "option" && w.size() == 2) {
      if (!SourceParseU32(w[1], &object.optionWord)) return in.Fail("an option is a word");
    } else if (op == "constraint" && (w.size() == 5 || w.size() == 6)) {
      PhyConstraintSourceRecord r;
      if (!SourceParseU32(w[1], &r.kind) || !SourceParseU32(w[2], &r.attachedKey) ||
          !SourceParseU32(w[3], &r.attachedBody) || !SourceParseU32(w[4], &r.baseBody) ||
          (w.size() == 6 && !SourceParseU32(w[5], &r.attachedModifier)))
        return in.Fail("a constraint is a kind, an object key, two body indices and a modifier index");
      object.constraints.push_back(r);
    } else if (joint() && op == "anchor" && w.size() == 5 && (w[1] == "base" || w[1] == "attached") &&
               ParseFloats({w.begin() + 1, w.end()}, f, 3)) {
      // ParseFloats skips the first word it is given, so the condition passes a copy of the words
      // that begins at the side name: for "anchor base 1 2 3" it sees base 1 2 3 and reads the
      // three numbers.
      auto& anchor = w[1] == "base" ? joint()->anchorOnBase : joint()->anchorOnAttached;
      for (u32 i = 0; i < 3; ++i) anchor[i] = f[i];
    } else if (joint() && op == "axis" && w.size() == 6 && (w[1] == "base" || w[1] == "attached") &&
               SourceParseU32(w[2], &word) && word < 3 && ParseFloats({w.begin() + 2, w.end()}, f, 3)) {
      // The same trick, one word further on: in "axis base 2 0 0 1" the copy begins at the axis
      // number 2, which is skipped, and 0 0 1 becomes the axis at index 2.
      auto& axis = (w[1] == "base" ? joint()->axesOnBase : joint()->axesOnAttached)[word];
      for (u32 i = 0; i < 3; ++i) axis[i] = f[i];
    } else if (joint() && op == "limits" && w.size() == 4 && ParseFloats(w, f, 2) && SourceParseU32(w[3], &word)) {
      joint()->minLimit = f[0];
      joint()->maxLimit = f[1];
      joint()->useLimits = word;
    } else if (joint() && op == "cone" && w.size() == 5 && ParseFloats(w, f, 3) && SourceParseU32(w[4], &word)) {
      joint()->coneLimit1 = f[0];
      joint()->coneLimit2 = f[1];
      joint()->twistLimit = f[2];
      joint()->useTwistLimit = word;
    } else if (joint() && op == "dof" && w.size() == 7 && SourceParseU32(w[1], &word) && word < 6) {
      // Indices 0 to 2 are the linear axes and 3 to 5 the angular ones. The statement wants four
      // numbers for all six, although the file keeps stiffness and damping for the linear axes
      // alone.
      auto& axis = joint()->dof[word];
      f32 more[3] = {};
      if (!SourceParseU32(w[2], &axis.freedom) || !SourceParseF32(w[3], &axis.min) || !SourceParseF32(w[4], &axis.max) ||
          !SourceParseF32(w[5], &more[0]) || !SourceParseF32(w[6], &more[1]))
        return in.Fail("a dof is an axis, a freedom and four numbers");
      axis.stiffness = more[0];
      axis.damping = more[1];
    } else if (op == "action" && w.size() == 2) {
      PhyActionSourceRecord r;
      if (!SourceParseU32(w[1], &word)) return in.Fail("an action is an id");
      r.id = static_cast<s32>(word);
      object.actions.push_back(r);
    } else if (action() && op == "actionflags" && w.size() == 6) {
      // The pointers stand in the order of the statement's words, so flags[i] receives w[i + 1].
      // They point into the newest action and are used up before anything can move it.
      u32* const flags[] = {&action()->randomPick, &action()->notifyGroup, &action()->delayed, &action()->randomDelay,
                            &action()->waitForBodies};
      for (u32 i = 0; i < 5; ++i)
        if (!SourceParseU32(w[i + 1], flags[i])) return in.Fail("actionflags are five words");
    } else if (action() && op == "watch" && w.size() >= 2) {
      if (!words(1, &action()->watchedBodies)) return in.Fail("watch names body indices");
    } else if (action() && op == "entry" && w.size() >= 2) {
      // The entry is added first, so that entry() in the next line answers the new one and not the
      // entry before it.
      action()->entries.emplace_back();
      if (!words(1, &entry()->bodies)) return in.Fail("an entry names body indices");
    } else if (entry() && op == "motionmode" && w.size() == 2 && SourceParseU32(w[1], &word)) {
      entry()->motionMode = static_cast<s32>(word);
    } else if (entry() && op == "motor" && w.size() == 2 && ParseFloats(w, f, 1)) {
      entry()->jointMotorValue = f[0];
    } else if (entry() && op == "setmass" && w.size() == 2 && ParseFloats(w, f, 1)) {
      entry()->mass = f[0];
    } else if (entry() && op == "setdamping" && w.size() == 3 && ParseFloats(w, f, 2)) {
      entry()->linearDamping = f[0];
      entry()->angularDamping = f[1];
    } else if (entry() && op == "setgroup" && w.size() == 2 && SourceParseU32(w[1], &word)) {
      // Naming a group also turns its switch on. The group word by itself cannot show that one was
      // wanted, as it has a default of 5 and is stored either way.
      entry()->setGroup = 1;
      entry()->group = static_cast<s32>(word);
    } else if (entry() && op == "blend" && w.size() == 4 && SourceParseU32(w[1], &word) &&
               ParseFloats({w.begin() + 1, w.end()}, f, 2)) {
      entry()->blendKind = static_cast<s32>(word);
      entry()->motorTarget = f[0];
      entry()->blendDuration = f[1];
    } else if (op == "body" && w.size() == 2) {
      if (!SourceParseU32(w[1], &word) || word > 5) return in.Fail("a body kind is 0 to 5");
      object.bodies.emplace_back();
      object.bodies.back().kind = word;
    } else if (!body()) {
      // The branches above either need no body or test for their own parent. Past this point
      // body() is not null, so the branches below use it without a test. A misspelt statement also
      // ends here as long as there is no body.
      return in.Fail("unknown statement, or one that needs a body first: " + op);
    } else if (op == "mass" && w.size() == 2 && ParseFloats(w, f, 1)) {
      body()->mass = f[0];
      // A mass sets bit 0 of the body's flags along with the value, whereas bodyflags replaces the
      // whole word, so their order counts: "mass 5" then "bodyflags 4" leaves 4, the other way
      // round gives 5.
      body()->flags |= 0x1;
    } else if (op == "density" && w.size() == 2 && ParseFloats(w, f, 1)) {
      body()->density = f[0];
    } else if (op == "bodyflags" && w.size() == 2 && SourceParseU32(w[1], &word)) {
      body()->flags = word;
    } else if (op == "damping" && w.size() == 3 && ParseFloats(w, f, 2)) {
      body()->linearDamping = f[0];
      body()->angularDamping = f[1];
    } else if (op == "touch" || op == "touchbones") {
      // A touch body's push strength, reach, lateral push and velocity correction, or the
      // four bones its capsule is placed between.
      if (body()->kind != 4) return in.Fail(op + " needs a touch body (body 4)");
      // A wrong word count takes the same way out as a bad number: the loop is skipped and the
      // message below names what the statement takes.
      bool read = w.size() == 5;
      for (u32 i = 0; read && i < 4; ++i) {
        if (op == "touch") {
          read = SourceParseF32(w[i + 1], &body()->touch[i]);
        } else {
          read = SourceParseU32(w[i + 1], &word);
          body()->touchBones[i] = static_cast<s32>(word);
        }
      }
      if (!read) return in.Fail(op == "touch" ? "touch is four numbers" : "touchbones are four bone ids");
    } else if (op == "contact") {
      // A contact body's drag factor and forward push.
      if (body()->kind != 5) return in.Fail("contact needs a contact body (body 5)");
      if (w.size() != 3 || !ParseFloats(w, f, 2)) return in.Fail("contact is two numbers");
      body()->contact[0] = f[0];
      body()->contact[1] = f[1];
    } else if ((op == "sphere" && w.size() == 2 && ParseFloats(w, f, 1)) ||
               (op == "box" && w.size() == 4 && ParseFloats(w, f, 3)) ||
               (op == "capsule" && w.size() == 3 && ParseFloats(w, f, 2)) ||
               ((op == "mesh" || op == "hull") && w.size() == 2 && SourceParseU32(w[1], &word))) {
      PhyShapeSourceRecord r;
      // The fields of all kinds are filled from the same scratch values, whatever the kind:
      // "sphere 2" also leaves half extents of 2, 0, 0. That has no effect on the file, because
      // WritePhyShapeRecord writes just the fields its kind uses.
      r.kind = op == "sphere" ? 0 : op == "box" ? 1 : op == "capsule" ? 2 : op == "mesh" ? 3 : 4;
      r.radius = f[0];
      r.halfHeight = f[1];
      for (u32 i = 0; i < 3; ++i) r.halfExtents[i] = f[i];
      r.geometryKey = word;
      body()->shapes.push_back(r);
    } else if (!shape()) {
      // Beyond this test shape() is the last shape of the last body. A new body starts without
      // shapes, so a material directly after a body statement is refused here and does not reach
      // the previous body's shape.
      return in.Fail("unknown or malformed statement for a body, or one that needs a shape first: " + op);
    } else if (op == "at" && w.size() == 4 && ParseFloats(w, f, 3)) {
      // Elements 12 to 14 of the sixteen are the translation; the rest keeps its identity default,
      // so a shape can be moved but not turned: "at 1 2 3" sets [12] = 1, [13] = 2, [14] = 3.
      for (u32 i = 0; i < 3; ++i) shape()->transformInBody[12 + i] = f[i];
    } else if (op == "material" && w.size() == 2 && SourceParseU32(w[1], &word)) {
      shape()->materialId = word;
    } else if (op == "group" && w.size() == 2 && SourceParseU32(w[1], &word)) {
      shape()->collisionGroup = word;
    } else if (op == "shapeflags" && w.size() == 2 && SourceParseU32(w[1], &word)) {
      shape()->flags = word;
    } else {
      return in.Fail("unknown or malformed statement for a physics object: " + op);
    }
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".mtn");
  packed.key = key;
  packed.data = WritePhyObjectFile(object);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace

// Versions 0 and 1 share the old layout, in which zeros stand between the same fields. With its 64
// name bytes and the 8 zeros after them a record takes 156 bytes there and 112 in version 2, and
// the old payload has four more bytes behind the count. The order of the stored fields is the same
// in both.
std::vector<u8> WriteGmatFile(const std::vector<GmatSourceRecord>& records, u32 version, bool bigEndian) {
  OrderedBytes p;
  p.big = bigEndian;
  p.U32(static_cast<u32>(records.size()));
  const bool old = version <= 1;
  if (old) p.Zeros(4);
  for (const GmatSourceRecord& r : records) {
    p.U32(r.id);
    p.F32(r.tangentialSpeedFactor);
    p.F32(r.restitution);
    if (old) p.Zeros(8);
    p.U32(r.soundValue);
    p.U32(r.parameter1);
    p.U32(r.parameter2);
    p.U32(r.crossableMask);
    if (old) {
      p.Zeros(8);
      p.F32(r.physicsFriction);
      p.F32(r.physicsRestitution);
      p.Zeros(8 + 12);
      p.U32(r.physicsFlags);
      p.Zeros(8);
    } else {
      p.F32(r.physicsFriction);
      p.F32(r.physicsRestitution);
      p.U32(r.physicsFlags);
    }
    char text[kGmatNameBytes] = {};
    // At most 63 bytes are copied into a zeroed array, so the field ends in a zero and its unused
    // bytes are zero too. A longer name from a caller that did not go through the parser is cut.
    std::copy_n(r.name.data(), std::min(r.name.size(), kGmatNameBytes - 1), text);
    p.Raw(text, sizeof(text));
    p.Zeros(8);
  }
  return WithDataFileHeader(ResourceTag(kGmatTag), version, p.data, bigEndian);
}

namespace {

// A physics scene as its description gives it, built through the library's calls once the
// whole description is read.
struct SceneShapeSource {
  std::string kind;  // sphere, box, capsule, hull, heightfield
  std::vector<f32> values;  // the statement's numbers (a heightfield's sizes, then its heights)
  // Set for a heightfield alone. Their product is the number of heights that must follow in values
  // behind its first two entries.
  u32 columns = 0;
  u32 rows = 0;
};
struct SceneBodySource {
  bool rigid = false;
  f32 at[3] = {};
  // Used for a rigid body when above 0; at 0 the body keeps whatever mass the library gives it.
  f32 mass = 0.0f;
  std::vector<SceneShapeSource> shapes;
};
struct SceneJointSource {
  std::string kind;  // spherical, sixdof, custom
  // Positions in the group's body list, counted from 0 in the order of the body statements. They
  // are checked when the group is built, not when the joint is read.
  u32 bodies[2] = {};
  // The first point belongs to the first body named, the second to the second.
  f32 anchors[2][3] = {};
  f32 cone[2] = {0.5f, 0.5f};
  std::vector<std::pair<u32, std::pair<f32, f32>>> limits;  // six-dof axis, its range
  std::vector<Motion::CustomJointRow> rows;                  // a custom joint's fixed rows
};
// One body group of the scene. Joints can reach just the bodies of their own group, since their
// numbers count within it.
struct SceneGroupSource {
  std::vector<SceneBodySource> bodies;
  std::vector<SceneJointSource> joints;
};

// Nine values of an identity rotation, then a zero translation: the shapes made with it sit
// unturned at their body's origin.
constexpr f32 kSceneIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Reads the words from index from to the end. It answers true with nothing added when there are
// none, so callers still have to check the word count; on false, out holds the numbers before the
// bad word.
bool ParseSceneNumbers(const std::vector<std::string>& w, size_t from, std::vector<f32>* out) {
  for (size_t i = from; i < w.size(); ++i) {
    f32 v = 0.0f;
    if (!SourceParseF32(w[i], &v)) return false;
    out->push_back(v);
  }
  return true;
}

// Builds the group's bodies, shapes and joints; null when the library refuses one of them.
Motion::BodyGroup* BuildSceneGroup(const SceneGroupSource& source, std::string* what) {
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  if (!group) return nullptr;
  std::vector<Motion::Body*> bodies;
  // Records the reason for the caller and takes the half-built group down before answering null,
  // so a failure in the middle leaves nothing to clean up outside.
  auto fail = [&](const std::string& message) -> Motion::BodyGroup* {
    *what = message;
    Motion::DestroyBodyGroup(&group);
    return nullptr;
  };
  for (const SceneBodySource& b : source.bodies) {
    Motion::Body* body = nullptr;
    if (b.rigid)
      Motion::CreateRigidBody(&body, nullptr, group);
    else
      Motion::CreateStaticBody(&body, nullptr, group);
    if (!body) return fail("a body cannot be made");
    Motion::BodySetPosition(body, b.at);
    for (const SceneShapeSource& s : b.shapes) {
      Motion::ShapeHandle shape{};
      const std::vector<f32>& v = s.values;
      if (s.kind == "sphere") {
        Motion::BodyAddSphereShape(&shape, nullptr, v[0], body, kSceneIdentity);
      } else if (s.kind == "box") {
        Motion::BodyAddBoxShape(&shape, nullptr, v.data(), body, kSceneIdentity);
      } else if (s.kind == "capsule") {
        // The call takes the statement's two numbers in the opposite order, second before first;
        // swapping them back would exchange the capsule's two dimensions.
        Motion::BodyAddCapsuleShape(&shape, nullptr, v[1], v[0], body, kSceneIdentity);
      } else if (s.kind == "hull") {
        Motion::BodyAddConvexHullShape(&shape, nullptr, v.data(), static_cast<u32>(v.size() / 3), body, kSceneIdentity,
                                       1e-4f);
      } else {
        // The first two values are the field's sizes and the heights start behind them, hence
        // data() + 2. The compiler has already made sure that exactly columns x rows heights
        // follow.
        auto* field = new Motion::HeightField(static_cast<u16>(s.columns), static_cast<u16>(s.rows), v.data() + 2,
                                              Motion::HeightField::Sizes{v[0], v[1], 1.0f}, 0);
        // This path has no creation call to fill the handle. An index of 0 or more means that the
        // body took the shape, and the handle's body is then set by hand so that the common test
        // below passes; a field that is empty or was refused still belongs to this function and is
        // deleted.
        if (field && field->TriangleCount() &&
            static_cast<Motion::StaticBody*>(body)->AddShape(field, *Motion::g_IdentityTransform) >= 0)
          shape.body = body;
        else
          delete field;
      }
      // A body in the handle is the sign of success for all five kinds, so one test covers them.
      if (!shape.body) return fail("a " + s.kind + " cannot be made");
    }
    if (b.rigid && b.mass > 0.0f) Motion::BodySetMass(body, b.mass);
    bodies.push_back(body);
  }
  for (const SceneJointSource& j : source.joints) {
    // The numbers can be checked only now, because a joint statement may come before the bodies it
    // names. Joining a body to itself is refused as well.
    if (j.bodies[0] >= bodies.size() || j.bodies[1] >= bodies.size() || j.bodies[0] == j.bodies[1])
      return fail("a joint names two bodies of its group");
    Motion::Body* a = bodies[j.bodies[0]];
    Motion::Body* b = bodies[j.bodies[1]];
    Motion::Constraint* joint = nullptr;
    if (j.kind == "custom") {
      // Its rows are fixed: the stream carries no callback, the rows as they are here.
      auto* custom = new Motion::CustomJoint(a, b, nullptr, 0);
      // The parser has held the rows to CustomJoint::kMaxRows, and this copy relies on it, having
      // no check of its own.
      custom->rowCount = static_cast<u32>(j.rows.size());
      std::copy(j.rows.begin(), j.rows.end(), custom->rows);
      // Once AddJoint accepts it the joint belongs to the group. A refused one has to be destroyed
      // here with its memory, and joint stays null so that the test at the end of the loop reports
      // it.
      if (group->AddJoint(custom))
        joint = custom;
      else
        custom->Destroy(Motion::Constraint::kReleaseMemory);
    } else if (j.kind == "spherical") {
      Motion::SphericalDescriptor d;
      Motion::SphericalDescriptorInit(&d);
      for (u32 k = 0; k < 3; ++k) {
        // The first body is the attached one and the second the base, matching the order a, b in
        // the call below; the anchors have to follow the same order.
        d.anchorPointOnAttached[k] = j.anchors[0][k];
        d.anchorPointOnBase[k] = j.anchors[1][k];
      }
      d.coneLimit1 = j.cone[0];
      d.coneLimit2 = j.cone[1];
      Motion::CreateSphericalJoint(&joint, nullptr, a, b, &d);
    } else {
      Motion::SixDofDesc d;
      Motion::SixDofDescriptorInit(&d);
      d.anchorA = Motion::Vector4{j.anchors[0][0], j.anchors[0][1], j.anchors[0][2], 0.0f};
      d.anchorB = Motion::Vector4{j.anchors[1][0], j.anchors[1][1], j.anchors[1][2], 0.0f};
      // Axes without a limit statement keep the freedom that the descriptor's initialiser gave
      // them. The limits are applied in the order read, so a second one for the same axis replaces
      // the first.
      for (const auto& [axis, range] : j.limits) {
        d.axes[axis].freedom = Motion::SixDofFreedom::kLimited;
        d.axes[axis].limitMin = range.first;
        d.axes[axis].limitMax = range.second;
      }
      Motion::SixDofDescriptor packed;
      d.ToPacked(&packed);
      Motion::CreateSixDofJoint(&joint, nullptr, a, b, &packed);
    }
    if (!joint) return fail("a " + j.kind + " joint cannot be made");
  }
  return group;
}

// Compiles a scene of body groups. Bodies and joints go to the latest group, shapes to the latest
// body, and row, cone and limit to the latest joint, which must be of the right kind. Nothing is
// built until the text has been read and checked to its end.
bool CompilePhysicsSceneSource(const std::string& source, const std::string& name, u32 key,
                               std::vector<PackFile>& out, std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "physicsscene") return in.Fail("the first statement is physicsscene");
  std::vector<SceneGroupSource> groups;
  // Points into a shape vector, so it would dangle once that vector, or one that holds it, grew.
  // The statements that add a group, body or shape therefore clear it or point it at the new
  // shape. Joint statements leave those vectors alone and may stand between a heightfield and its
  // heights.
  SceneShapeSource* field = nullptr;  // the heightfield whose heights come next
  while (in.Next(w)) {
    std::vector<f32> v;
    // All words after the name are read as numbers once, for any statement. The branches take
    // their values from v, and parse body and axis numbers again as integers where a fraction must
    // not pass.
    const bool numbers = ParseSceneNumbers(w, 1, &v);
    if (w[0] == "group" && w.size() == 1) {
      groups.emplace_back();
      field = nullptr;
      continue;
    }
    if (groups.empty()) return in.Fail("a body or joint comes after a group statement");
    SceneGroupSource& group = groups.back();
    if ((w[0] == "static" && w.size() == 4) || (w[0] == "rigid" && w.size() == 5)) {
      if (!numbers) return in.Fail("a body's place (and a rigid body's mass) are numbers");
      SceneBodySource body;
      body.rigid = w[0] == "rigid";
      std::copy_n(v.begin(), 3, body.at);
      if (body.rigid) body.mass = v[3];
      group.bodies.push_back(body);
      field = nullptr;
    } else if (w[0] == "sphere" || w[0] == "box" || w[0] == "capsule" || w[0] == "hull" || w[0] == "heightfield") {
      // 0 stands for the hull, whose length is open: it needs at least 12 numbers, which is four
      // points, and a multiple of three. The other kinds need their exact count.
      const size_t wanted = w[0] == "sphere" ? 1 : w[0] == "box" ? 3 : w[0] == "capsule" ? 2 : w[0] == "heightfield" ? 4 : 0;
      if (!numbers || (wanted ? v.size() != wanted : (v.size() < 12 || v.size() % 3 != 0)))
        return in.Fail("malformed " + w[0] + " statement");
      if (group.bodies.empty()) return in.Fail("a shape comes after its body");
      SceneShapeSource shape;
      shape.kind = w[0];
      if (w[0] == "heightfield") {
        if (v[0] < 2 || v[1] < 2 || v[0] > 256 || v[1] > 256) return in.Fail("a heightfield has 2 to 256 columns and rows");
        shape.columns = static_cast<u32>(v[0]);
        shape.rows = static_cast<u32>(v[1]);
        // The first two statement numbers become columns and rows, and the two sizes open the
        // value list. That is why the later counts subtract 2: a field of 3 by 2 is complete with
        // 8 values.
        shape.values = {v[2], v[3]};
      } else {
        shape.values = v;
      }
      group.bodies.back().shapes.push_back(shape);
      field = w[0] == "heightfield" ? &group.bodies.back().shapes.back() : nullptr;
    } else if (w[0] == "heights" && w.size() > 1) {
      if (!field || !numbers) return in.Fail("heights are numbers after a heightfield statement");
      field->values.insert(field->values.end(), v.begin(), v.end());
      // The heights may be spread over several statements. Too many are noticed at once, while too
      // few can be known only after the last statement, in the check that follows the loop.
      if (field->values.size() - 2 > static_cast<size_t>(field->columns) * field->rows)
        return in.Fail("more heights than the heightfield's columns x rows");
    } else if ((w[0] == "spherical" || w[0] == "sixdof") && w.size() == 9) {
      if (!numbers) return in.Fail("a joint's bodies and anchors are numbers");
      SceneJointSource joint;
      joint.kind = w[0];
      for (u32 i = 0; i < 2; ++i) {
        if (!SourceParseU32(w[1 + i], &joint.bodies[i])) return in.Fail("a joint names its bodies by number");
        // v[0] and v[1] are the body numbers, so the first anchor is v[2] to v[4] and the second
        // v[5] to v[7].
        std::copy_n(v.begin() + 2 + 3 * i, 3, joint.anchors[i]);
      }
      group.joints.push_back(joint);
    } else if (w[0] == "custom" && w.size() == 3) {
      SceneJointSource joint;
      joint.kind = w[0];
      for (u32 i = 0; i < 2; ++i)
        if (!SourceParseU32(w[1 + i], &joint.bodies[i])) return in.Fail("a joint names its bodies by number");
      group.joints.push_back(joint);
    } else if (w[0] == "row" && w.size() == 14 && numbers) {
      if (group.joints.empty() || group.joints.back().kind != "custom") return in.Fail("a row follows a custom joint");
      if (group.joints.back().rows.size() == Motion::CustomJoint::kMaxRows)
        return in.Fail("a custom joint has at most 6 rows");
      // The statement gives thirteen of the row's numbers: linear and angular parts for the first
      // body, the same for the second, then the target speed. What else a row holds comes from
      // Defaults().
      Motion::CustomJointRow row = Motion::CustomJointRow::Defaults();
      std::copy_n(v.begin(), 3, row.linearA);
      std::copy_n(v.begin() + 3, 3, row.angularA);
      std::copy_n(v.begin() + 6, 3, row.linearB);
      std::copy_n(v.begin() + 9, 3, row.angularB);
      row.targetSpeed = v[12];
      group.joints.back().rows.push_back(row);
    } else if (w[0] == "cone" && w.size() == 3 && numbers) {
      if (group.joints.empty() || group.joints.back().kind != "spherical") return in.Fail("a cone follows a spherical joint");
      std::copy_n(v.begin(), 2, group.joints.back().cone);
    } else if (w[0] == "limit" && w.size() == 4 && numbers) {
      u32 axis = 0;
      if (!SourceParseU32(w[1], &axis) || axis > 5) return in.Fail("a limit names an axis 0 to 5");
      if (group.joints.empty() || group.joints.back().kind != "sixdof") return in.Fail("a limit follows a six-dof joint");
      // v[0] is the axis itself, so the range is v[1] to v[2]. It is added to a list and not
      // merged, which leaves the last word to the building step.
      group.joints.back().limits.push_back({axis, {v[1], v[2]}});
    } else {
      return in.Fail("unknown or malformed statement for a physics scene: " + w[0]);
    }
  }
  // A heightfield may have got too few heights, or none. The building step reads columns x rows of
  // them straight from the list, so a shortage must be caught before it.
  for (const SceneGroupSource& group : groups)
    for (const SceneBodySource& body : group.bodies)
      for (const SceneShapeSource& shape : body.shapes)
        if (shape.kind == "heightfield" && shape.values.size() - 2 != static_cast<size_t>(shape.columns) * shape.rows)
          return in.Fail("a heightfield needs columns x rows heights");
  PhysicsLibrarySession library;
  if (!library.Running()) return in.Fail("the physics library cannot start");
  std::vector<Motion::BodyGroup*> built;
  std::string what;
  // The groups are built one by one and kept until the scene is written, as WriteScene takes all
  // of them together. The loop ends at the first that cannot be made; BuildSceneGroup has already
  // destroyed that one, so built holds complete groups.
  for (const SceneGroupSource& group : groups) {
    Motion::BodyGroup* made = BuildSceneGroup(group, &what);
    if (!made) break;
    built.push_back(made);
  }
  Motion::ChunkWriter writer;
  const bool written = what.empty() && Motion::WriteScene(writer, built.data(), static_cast<u32>(built.size()));
  // The groups go before the results are looked at, so the failure returns below leave none
  // behind. The scene's bytes are in the writer by then and do not depend on them.
  for (Motion::BodyGroup* group : built) Motion::DestroyBodyGroup(&group);
  if (!what.empty()) return in.Fail(what);
  if (!written) return in.Fail("the scene cannot be written");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".phs");
  packed.key = key;
  packed.data = std::move(writer.bytes);
  out.push_back(std::move(packed));
  return true;
}

// The rest lengths of a grid cloth's binary groups that have a table: each constraint's
// length in the sheet as made, quantized to a byte of the group's scale (the longest
// length over 250; offset 0, magic value 255 x scale); a pair that would cross the seam
// of a grid that does not wrap there, and a column past the width in a row's last block,
// is 255.
void SetGridRestLengths(Motion::GridCloth& cloth) {
  // A block covers eight columns of a row, and a partly filled one at the end counts in full: a
  // width of 10 needs (10 + 7) / 8 = 2 blocks.
  const u32 w = cloth.Width(), h = cloth.Height(), blocks = (w + 7) / 8;
  const Motion::Vector4* x = cloth.m_Vertices.data;
  auto length = [x](u32 a, u32 b) {
    const f32 dx = x[b].x - x[a].x, dy = x[b].y - x[a].y, dz = x[b].z - x[a].z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  for (u32 group = 0; group < 3; ++group) {
    Motion::QuantizedTable& table = cloth.m_Tables.m_Tables[Motion::ClothConstraintTables::kBinary0 + group];
    // A unit is 16 bytes, and the loops below write 16 for each block of each row. A group that is
    // switched off has no bytes, and a table too small for the grid is left untouched.
    if (!table.bytes || 16ull * table.units < 16ull * blocks * h) continue;
    // Group 0 joins direct neighbours, group 2 particles two apart, and group 1 the two diagonals
    // of a cell.
    const u32 step = group == 2 ? 2 : 1;
    // Per entry: the pair, or none.
    std::vector<std::pair<u32, u32>> pairs(16u * blocks * h, {0u, 0u});
    std::vector<bool> present(pairs.size(), false);
    for (u32 r = 0; r < h; ++r)
      for (u32 c = 0; c < w; ++c) {
        // A pair that runs off the edge exists only where the grid wraps on that side; the
        // remainders in the next line then bring it back to the first columns or rows. Without
        // wrapping they still give a valid index, but present stays false and the pair is ignored.
        const bool across = c + step < w || cloth.WrapX(), down = r + step < h || cloth.WrapY();
        const u32 right = (c + step) % w, below = (r + step) % h;
        // Two bytes per column, 16 per block, the blocks of a row one after another. With a width
        // of 10, row 1 and column 9 lie in block 1 x 2 + 1 = 3 at its second column: 16 x 3 + 2 x
        // 1 = 50.
        const u32 at = 16u * (r * blocks + c / 8) + 2u * (c % 8);
        if (group == 1) {
          // Both diagonals of a cell need the next column and the next row, so they exist or fail
          // together.
          present[at] = present[at + 1] = across && down;
          pairs[at] = {r * w + c, below * w + right};
          pairs[at + 1] = {r * w + right, below * w + c};
        } else {
          // The first byte is the pair along the row, the second the pair down the column. At the
          // last row of a grid that does not wrap, the first can exist without the second.
          present[at] = across;
          present[at + 1] = down;
          pairs[at] = {r * w + c, r * w + right};
          pairs[at + 1] = {r * w + c, below * w + c};
        }
      }
    f32 longest = 0.0f;
    for (size_t i = 0; i < pairs.size(); ++i)
      if (present[i]) longest = std::max(longest, length(pairs[i].first, pairs[i].second));
    const f32 scale = longest > 0.0f ? longest / 250.0f : 1.0f;
    table.scale = scale;
    table.offset = 0.0f;
    table.magic = 255.0f * scale;
    // The whole table is filled with the mark first, units beyond the grid included; the loop
    // after it overwrites just the entries that have a pair. With the longest length on byte 250,
    // rounding cannot turn a real length into the mark.
    std::memset(table.bytes, Motion::ClothConstraintTables::kTorn, 16u * table.units);
    for (size_t i = 0; i < pairs.size(); ++i)
      if (present[i])
        table.bytes[i] = static_cast<u8>(std::lround(length(pairs[i].first, pairs[i].second) / scale));
  }
}

// A cloth description's statements, gathered before anything is built.
struct ClothFrameSource {
  f32 weight = 0.0f;
  std::vector<u32> particles;
};
// Particle numbers in here are not checked while reading, as a grid statement may follow the pin,
// fix or frame that refers to it; the compiler checks them after the last statement. A width of 0
// means no grid, which works because the parser refuses a grid narrower than 2.
struct ClothSource {
  u32 width = 0, height = 0, wrap[2] = {};
  f32 spacing = 0.0f;
  std::vector<f32> vertices;   // a triangle-list cloth's particles, x y z each
  std::vector<u16> triangles;  // its triangles, three particle numbers each
  f32 at[3] = {};
  std::vector<u32> pinnedRows;
  std::vector<u32> fixed;  // particles pinned by number
  bool level = false;
  // A tear of 0 means that the cloth does not tear; a value from a statement is above 1.
  f32 damping = 0.0f, thickness = 0.0f, friction = 0.0f, tear = 0.0f;
  u32 priority = 128;  // the settings' default
  f32 stiffness[3] = {1.0f, 1.0f, 1.0f};
  // Set by the stiffness statement whatever its value, so a group with stiffness 0 is still
  // switched on and gets its pairs and rest lengths.
  bool stiff[3] = {};
  std::vector<std::pair<u32, std::pair<f32, f32>>> ranges;
  std::vector<ClothFrameSource> frames;
  std::vector<f32> mapped;  // the mapped mesh's render vertices, x y z each
  bool Grid() const { return width != 0; }
  u32 ParticleCount() const { return Grid() ? width * height : static_cast<u32>(vertices.size() / 3); }
};

struct Point3 {
  f32 x, y, z;
};
Point3 operator-(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 operator+(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 operator*(f32 s, Point3 a) { return {s * a.x, s * a.y, s * a.z}; }
f32 Dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 Cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
f32 Length(Point3 a) { return std::sqrt(Dot(a, a)); }
// Leaves out w, where a cloth's vertices carry the pinned mark, so that it cannot enter a length
// or a centroid.
Point3 At(const Motion::Vector4* x, u32 i) { return {x[i].x, x[i].y, x[i].z}; }

// The table's scale for values up to longest (the longest over 250; offset 0, magic value
// 255 x scale), so that every value has a byte below the magic value.
void SetLengthScale(Motion::QuantizedTable& table, f32 longest) {
  // With a longest length of 5 the scale is 0.02: 5 becomes byte 250, 1 becomes byte 50, and the
  // magic value is 5.1. The scale of 1 for a longest length of 0 keeps the callers from dividing
  // by zero.
  table.scale = longest > 0.0f ? longest / 250.0f : 1.0f;
  table.offset = 0.0f;
  table.magic = 255.0f * table.scale;
}

// A triangle-list cloth's pairs: group 0 the triangles' edges, group 1 the two corners
// opposite each edge that two triangles share (first particle in the low 16 bits).
void ListPairs(const std::vector<u16>& triangles, std::vector<u32> pairs[2]) {
  // The key holds the smaller particle first, so two triangles that run along an edge in opposite
  // directions still meet in one entry. The sorted map also makes the order of the pairs depend on
  // the particle numbers alone. Triangles 0 1 2 and 2 1 3 give five edges, and edge 1-2 collects
  // the corners 0 and 3, which become one pair of group 1.
  std::map<std::pair<u32, u32>, std::vector<u32>> opposite;
  for (size_t t = 0; t < triangles.size(); t += 3)
    for (u32 e = 0; e < 3; ++e) {
      const u32 a = triangles[t + e], b = triangles[t + (e + 1) % 3], c = triangles[t + (e + 2) % 3];
      opposite[{std::min(a, b), std::max(a, b)}].push_back(c);
    }
  for (const auto& [edge, corners] : opposite) {
    pairs[0].push_back(edge.first | edge.second << 16);
    // An edge on the rim has one corner and adds no pair. Where more than two triangles share an
    // edge the corners are chained: three corners give two pairs. Equal neighbours, as from a
    // triangle given twice, are left out, since they would tie a particle to itself.
    for (size_t i = 0; i + 1 < corners.size(); ++i)
      if (corners[i] != corners[i + 1]) pairs[1].push_back(corners[i] | corners[i + 1] << 16);
  }
}

// Puts the pairs in blocks of eight in which no particle occurs twice, as many such
// blocks as can be filled, the rest after them: answers how many pairs the blocks hold
// (the pair kernel's solver count).
u32 ArrangeInBlocks(std::vector<u32>& pairs) {
  // Greedy: each pass takes, in order, the first eight pairs of the rest that share no particle.
  // The count returned is a multiple of eight, and 0 for fewer than eight pairs or for a fan whose
  // pairs all contain one particle. The pairs are reordered in place, so anything indexed by pair
  // has to be made afterwards.
  std::vector<u32> rest = pairs, arranged;
  for (;;) {
    std::vector<u32> block, left;
    std::set<u32> used;
    for (u32 pair : rest) {
      const u32 a = pair & 0xFFFF, b = pair >> 16;
      if (block.size() < 8 && !used.count(a) && !used.count(b)) {
        block.push_back(pair);
        used.insert(a);
        used.insert(b);
      } else {
        left.push_back(pair);
      }
    }
    // The pass that cannot fill its block is thrown away as a whole. rest has not been replaced
    // yet, so the pairs of that block are still in it and go to the end of the list.
    if (block.size() < 8) break;
    arranged.insert(arranged.end(), block.begin(), block.end());
    rest = std::move(left);
  }
  const u32 grouped = static_cast<u32>(arranged.size());
  arranged.insert(arranged.end(), rest.begin(), rest.end());
  pairs = std::move(arranged);
  return grouped;
}

// The rest lengths of a triangle-list cloth's pair groups, each pair's length as made.
void SetListRestLengths(Motion::TriangleListCloth& cloth) {
  const Motion::Vector4* x = cloth.m_Vertices.data;
  // Reads the particles' places and the cloth's own pair lists, so both must be filled in before.
  // A byte has the same index as its pair, and a group without pairs, as group 2 is here, is
  // passed over.
  for (u32 group = 0; group < 3; ++group) {
    const Motion::ClothPairList& list = cloth.m_Tables.m_PairLists[group];
    Motion::QuantizedTable& table = cloth.m_Tables.m_Tables[Motion::ClothConstraintTables::kBinary0 + group];
    if (!table.bytes || list.count == 0) continue;
    auto length = [&](u32 i) { return Length(At(x, list.pairs[i] >> 16) - At(x, list.pairs[i] & 0xFFFF)); };
    f32 longest = 0.0f;
    for (u32 i = 0; i < list.count; ++i) longest = std::max(longest, length(i));
    SetLengthScale(table, longest);
    std::memset(table.bytes, Motion::ClothConstraintTables::kTorn, 16u * table.units);
    for (u32 i = 0; i < list.count; ++i) table.bytes[i] = static_cast<u8>(std::lround(length(i) / table.scale));
  }
}

// A frame attachment over the listed particles at their places as made: their own
// positions are the local space (the rest centroid their mean), and its directions run
// between four of them chosen to span the group (the first, the one farthest from it,
// the one farthest from the line of those two, the one farthest from their plane), one
// term each; every particle is pulled with the weight. An empty reason when built.
std::string BuildFrameAttachment(const ClothFrameSource& source, const Motion::Vector4* x,
                                 Motion::ClothFrameAttachment& out) {
  const std::vector<u32>& p = source.particles;
  const u32 n = static_cast<u32>(p.size());
  if (!out.m_Points.Resize(n, 16)) return "the frame attachment cannot be made";
  Point3 centroid{0.0f, 0.0f, 0.0f};
  // Maps (0, 1] to 16 bits: 1 becomes 65535 and 0.5 becomes 32768.
  const u16 weight = static_cast<u16>(std::lround(source.weight * 65535.0f));
  for (u32 i = 0; i < n; ++i) {
    const Point3 r = At(x, p[i]);
    // The point remembers the cloth's particle number, but the directions below name points by
    // their place in this list. The two numberings must not be mixed up.
    out.m_Points[i] = {r.x, r.y, r.z, static_cast<u16>(p[i]), weight};
    centroid = centroid + (1.0f / static_cast<f32>(n)) * r;
  }
  out.m_RestCentroid = {centroid.x, centroid.y, centroid.z, 0.0f};
  // The point farthest by the measure (after the first) and its measure.
  auto farthest = [&](auto measure) {
    std::pair<u32, f32> best{0, -1.0f};
    for (u32 i = 1; i < n; ++i)
      if (measure(At(x, p[i])) > best.second) best = {i, measure(At(x, p[i]))};
    return best;
  };
  const Point3 origin = At(x, p[0]);
  const std::pair<u32, f32> far = farthest([&](Point3 r) { return Length(r - origin); });
  const u32 a = far.first;
  const f32 reach = far.second;
  const Point3 along = At(x, p[a]) - origin;
  // The length of the cross product is the base line times the height above it, so dividing by the
  // line's length leaves the distance from the line.
  const std::pair<u32, f32> offLine = farthest([&](Point3 r) { return Length(Cross(along, r - origin)) / reach; });
  const u32 b = offLine.first;
  // Points in one place or on one line fix no orientation. The limit is relative: for a reach of
  // 10 some particle must lie more than 0.01 off the line. Written with negations, the test also
  // refuses the NaN that a reach of 0 puts into the division above.
  if (!(reach > 1e-6f) || !(offLine.second > 1e-3f * reach)) return "a frame's particles must not lie on one line";
  const Point3 normal = Cross(along, At(x, p[b]) - origin);
  const std::pair<u32, f32> offPlane = farthest([&](Point3 r) { return std::fabs(Dot(normal, r - origin)); });
  const u32 c = offPlane.first;
  std::vector<std::pair<u32, u32>> directions = {{0, a}, {0, b}, {a, b}};
  // The normal is not of unit length, so the measure is a distance times that length, and the
  // limit is scaled by the same factor. A flat group, or one of three particles, stays with the
  // three directions in its plane; otherwise three more run to the fourth point.
  if (n > 3 && c != a && c != b && offPlane.second > 1e-3f * Length(normal) * reach)
    directions.insert(directions.end(), {{0, c}, {a, c}, {b, c}});
  for (u32 k = 0; k < directions.size(); ++k) {
    Motion::FrameDirection& d = out.m_Directions[k];
    const Point3 rest = At(x, p[directions[k].second]) - At(x, p[directions[k].first]);
    // The division is sound because the points of a direction differ: a and b lie away from the
    // first particle, b lies off the line through a, and c is used only when off their plane.
    const Point3 unit = (1.0f / Length(rest)) * rest;
    d.rest = {unit.x, unit.y, unit.z, 0.0f};
    d.terms[0] = {static_cast<u16>(directions[k].first), static_cast<u16>(directions[k].second), 1.0f};
  }
  return {};
}

// The triangles a mapped mesh can name, with their ids: a grid's cells (rows up to 127)
// by 512 row + 2 column + half, a triangle list's triangles by number.
struct MappedTriangle {
  u32 id;
  u32 corners[3];
};
std::vector<MappedTriangle> MappableTriangles(const Motion::ClothObject& cloth) {
  std::vector<MappedTriangle> out;
  if (cloth.m_Topology == Motion::ClothObject::kGrid) {
    const auto& grid = static_cast<const Motion::GridCloth&>(cloth);
    const u32 w = grid.Width();
    // Ids are stored in 16 bits, which sets the row limit. The parser allows 255 columns, so the
    // last cell of row 127 has the id 512 x 127 + 2 x 253 + 1 = 65531, while row 128 would start
    // at 65536.
    for (u32 r = 0; r + 1 < grid.Height() && r <= 127; ++r)
      for (u32 c = 0; c + 1 < w; ++c) {
        const u32 base = r * w + c;
        // A cell is cut along the diagonal from its right corner to the one below its left corner.
        // In a grid 4 wide, row 1 and column 2 give base 6: id 516 with corners 6, 7, 10 and id
        // 517 with 7, 11, 10. Cells across a wrapped seam are not offered.
        out.push_back({512 * r + 2 * c, {base, base + 1, base + w}});
        out.push_back({512 * r + 2 * c + 1, {base + 1, base + w + 1, base + w}});
      }
  } else {
    for (u32 t = 0; t < cloth.GetTriangleCount(); ++t) {
      MappedTriangle m{t, {}};
      cloth.GetTriangle(t, &m.corners[0], &m.corners[1], &m.corners[2]);
      out.push_back(m);
    }
  }
  return out;
}

// The barycentric weights (of a, b, c) of the point of triangle abc nearest p.
void NearestOnTriangle(Point3 p, Point3 a, Point3 b, Point3 c, f32 out[3]) {
  // Tries the regions around the triangle in turn, the three corners and three edges, and ends
  // with the inside. The dot products d1 to d6 place p along the two sides as seen from a, b and
  // c, and each early return gives weights that add up to 1.
  const Point3 ab = b - a, ac = c - a, ap = p - a;
  const f32 d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  auto set = [out](f32 u, f32 v, f32 w) { out[0] = u, out[1] = v, out[2] = w; };
  if (d1 <= 0.0f && d2 <= 0.0f) return set(1, 0, 0);
  const Point3 bp = p - b;
  const f32 d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return set(0, 1, 0);
  // vc is c's weight before scaling; when it is not positive, p lies on or beyond the side ab. For
  // a (0,0,0), b (1,0,0), c (0,1,0) and p (0.5,-1,0), d1 is 0.5, d3 is -0.5 and vc is -1, so v is
  // 0.5 / 1 and the weights are 0.5, 0.5, 0.
  const f32 vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    const f32 v = d1 / (d1 - d3);
    return set(1 - v, v, 0);
  }
  const Point3 cp = p - c;
  const f32 d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return set(0, 0, 1);
  const f32 vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    const f32 w = d2 / (d2 - d6);
    return set(1 - w, 0, w);
  }
  const f32 va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    const f32 w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return set(0, 1 - w, w);
  }
  // Reached when the point lies over the inside; the three unscaled weights are divided by their
  // sum.
  const f32 denominator = 1.0f / (va + vb + vc);
  const f32 v = vb * denominator, w = vc * denominator;
  set(1 - v - w, v, w);
}

// The byte of value in a table of the values' range [low, high] (scale 0 when they are
// all one value).
void SetRangeScale(Motion::QuantizedTable& table, f32 low, f32 high) {
  // Here the bytes from 0 to 255 are all values and none is kept as a mark. For a range of -1 to
  // 1.55 the scale is 0.01, and the value 0 becomes byte 100. With a scale of 0 any byte stands
  // for the offset.
  table.scale = high > low ? (high - low) / 255.0f : 0.0f;
  table.offset = low;
  table.magic = 0.0f;
}
u8 RangeByte(const Motion::QuantizedTable& table, f32 value) {
  if (!(table.scale > 0.0f)) return 0;
  // The clamp keeps a value that rounding has pushed just past the end of the range from wrapping
  // round in the narrow cast.
  return static_cast<u8>(std::clamp<long>(std::lround((value - table.offset) / table.scale), 0, 255));
}

// The cloth's one mapped mesh from its render vertices (in the cloth's frame, at the
// particles' places as made): each takes the triangle that puts it back nearest, where on
// it (the barycentric pair of the nearest point) and how far along the interpolated
// particle normal; its normal is that interpolated normal (pair 0, 0, distance 1). The
// cloth's normals must be computed.
void FitMappedMesh(const Motion::ClothObject& cloth, const std::vector<f32>& vertices, Motion::ClothMappedMesh& mesh) {
  const std::vector<MappedTriangle> triangles = MappableTriangles(cloth);
  const Motion::Vector4 *x = cloth.m_Vertices.data, *normals = cloth.m_Normals.data;
  const u32 n = mesh.VertexCount();
  struct Fit {
    u32 id;
    f32 u, v, d;
  };
  std::vector<Fit> fits(n);
  f32 low = 0.0f, high = 0.0f;
  for (u32 k = 0; k < n; ++k) {
    const Point3 p{vertices[3 * k], vertices[3 * k + 1], vertices[3 * k + 2]};
    f32 bestError = std::numeric_limits<f32>::max();
    // Every vertex is tried against every triangle, so the time grows with the product of the two
    // counts.
    for (const MappedTriangle& t : triangles) {
      f32 b[3];
      NearestOnTriangle(p, At(x, t.corners[0]), At(x, t.corners[1]), At(x, t.corners[2]), b);
      Point3 surface{0, 0, 0}, m{0, 0, 0};
      for (u32 i = 0; i < 3; ++i) {
        surface = surface + b[i] * At(x, t.corners[i]);
        m = m + b[i] * At(normals, t.corners[i]);
      }
      // The interpolated normal is usually shorter than 1, so d counts in multiples of it and not
      // in length units: with a normal of length 0.5 and a point 1 above the surface, d is 0.5 /
      // 0.25 = 2. Where the normals cancel out there is no direction to move in, and the point
      // stays on the surface.
      const f32 d = Dot(m, m) > 1e-12f ? Dot(p - surface, m) / Dot(m, m) : 0.0f;
      const f32 error = Length(surface + d * m - p);
      // Several triangles may put the vertex back equally well, for instance neighbours in a flat
      // sheet. Within 1e-6 the one with the smaller distance along its normal wins, which picks
      // the nearer part of a folded cloth.
      if (error < bestError - 1e-6f || (error <= bestError + 1e-6f && std::fabs(d) < std::fabs(fits[k].d))) {
        // Taking the minimum keeps a run of near ties from raising the limit a little each time.
        bestError = std::min(bestError, error);
        fits[k] = {t.id, b[0], b[1], d};
      }
    }
    // The first vertex sets both ends, so the range covers the distances that occur and is not
    // stretched to include 0. A tighter range means finer steps.
    low = k == 0 ? fits[k].d : std::min(low, fits[k].d);
    high = k == 0 ? fits[k].d : std::max(high, fits[k].d);
  }
  SetRangeScale(mesh.m_BarycentricCoordinates, 0.0f, 1.0f);
  SetRangeScale(mesh.m_VertexDistance, low, high);
  // Both normal tables hold one value, so their scale is 0 and the offset alone carries it: 0 for
  // the pair and 1 for the distance. No bytes need to be stored for them.
  SetRangeScale(mesh.m_NormalBarycentricCoordinates, 0.0f, 0.0f);
  SetRangeScale(mesh.m_NormalDistance, 1.0f, 1.0f);
  for (u32 k = 0; k < n; ++k) {
    const Fit& f = fits[k];
    // The weights of the first two corners are stored; the third is what is left to 1. The ids fit
    // 16 bits because of the row limit for grids and the triangle limit for lists.
    mesh.m_TriangleIds[k] = static_cast<u16>(f.id);
    mesh.m_BarycentricCoordinates.bytes[Motion::PairTableFirstIndex(k)] = RangeByte(mesh.m_BarycentricCoordinates, f.u);
    mesh.m_BarycentricCoordinates.bytes[Motion::PairTableSecondIndex(k)] =
        RangeByte(mesh.m_BarycentricCoordinates, f.v);
    mesh.m_VertexDistance.bytes[k] = RangeByte(mesh.m_VertexDistance, f.d);
  }
}

// A cloth body as its description gives it. A grid: W x H particles SPACING apart, row 0
// on top, hanging down the body's -z in its x-z plane, or, with "level", lying flat in its
// x-y plane with the rows running along -y; its binary groups follow from the grid. A
// triangle list: its vertices and triangles, group 0 its edges, group 1 the corners
// opposite each shared edge. The pinned particles have w -1. Every cloth keeps its
// particle and triangle hierarchies (its bounds and ray casts); a binary group is switched
// on by its stiffness statement and gets the rest lengths of the cloth as made.
bool CompilePhysicsClothSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                               std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "physicscloth") return in.Fail("the first statement is physicscloth");
  ClothSource c;
  // The switches decide what the cloth's constructor sets up, so they must be complete before it
  // runs. Some are turned on by statements, others follow from the checks after the loop.
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kAttachedPointsPerParticle] = 1;
  flags[Motion::ClothFeature::kParticleHierarchy0] = 1;
  flags[Motion::ClothFeature::kTriangleHierarchy] = 1;
  while (in.Next(w)) {
    std::vector<f32> v;
    // Stricter than in the scene compiler: infinities and NaN also make a statement malformed, so
    // the range tests below meet finite numbers only.
    const bool numbers =
        ParseSceneNumbers(w, 1, &v) && std::all_of(v.begin(), v.end(), [](f32 f) { return std::isfinite(f); });
    u32 group = 0;
    if (w[0] == "grid" && w.size() == 4) {
      if (!SourceParseU32(w[1], &c.width) || !SourceParseU32(w[2], &c.height) || !SourceParseF32(w[3], &c.spacing) ||
          c.width < 2 || c.height < 2 || c.width > 255 || c.height > 255 || !(c.spacing > 0.0f))
        return in.Fail("a grid is 2 to 255 particles wide and high, a positive spacing apart");
    } else if (w[0] == "vertex" && w.size() == 4 && numbers) {
      // At 65535 vertices the highest number is 65534, so particle numbers fit the 16 bits they
      // get in the triangles and in the packed pairs.
      if (c.vertices.size() / 3 >= 0xFFFF) return in.Fail("a triangle-list cloth has at most 65535 vertices");
      c.vertices.insert(c.vertices.end(), v.begin(), v.end());
    } else if (w[0] == "triangle" && w.size() == 4) {
      u32 corners[3] = {};
      for (u32 i = 0; i < 3; ++i)
        if (!SourceParseU32(w[1 + i], &corners[i]) || corners[i] >= c.vertices.size() / 3)
          return in.Fail("a triangle names three vertices given before it");
      if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2])
        return in.Fail("a triangle names three different vertices");
      if (c.triangles.size() / 3 >= Motion::ClothBoundingHierarchy::kMaxItems)
        return in.Fail("a triangle-list cloth has at most 65536 triangles");
      for (u32 corner : corners) c.triangles.push_back(static_cast<u16>(corner));
    } else if (w[0] == "at" && w.size() == 4 && numbers) {
      std::copy_n(v.begin(), 3, c.at);
    } else if (w[0] == "wrap" && w.size() == 3) {
      if (!SourceParseU32(w[1], &c.wrap[0]) || !SourceParseU32(w[2], &c.wrap[1]) || c.wrap[0] > 1 || c.wrap[1] > 1)
        return in.Fail("a wrap is two switches, 0 or 1");
    } else if (w[0] == "pin" && w.size() == 2) {
      u32 row = 0;
      if (!SourceParseU32(w[1], &row)) return in.Fail("a pin names a row");
      c.pinnedRows.push_back(row);
    } else if (w[0] == "fix" && w.size() == 2) {
      u32 particle = 0;
      if (!SourceParseU32(w[1], &particle)) return in.Fail("a fix names a particle");
      c.fixed.push_back(particle);
    } else if (w[0] == "level" && w.size() == 1) {
      c.level = true;
    } else if (w[0] == "damping" && w.size() == 2 && numbers) {
      if (!(v[0] >= 0.0f && v[0] < 1.0f)) return in.Fail("a damping lies in [0, 1)");
      c.damping = v[0];
    } else if (w[0] == "thickness" && w.size() == 2 && numbers) {
      if (!(v[0] >= 0.0f && v[0] < 1.0f)) return in.Fail("a thickness lies in [0, 1)");
      c.thickness = v[0];
    } else if (w[0] == "friction" && w.size() == 2 && numbers) {
      if (!(v[0] >= 0.0f)) return in.Fail("a friction is 0 or more");
      c.friction = v[0];
    } else if (w[0] == "priority" && w.size() == 2) {
      if (!SourceParseU32(w[1], &c.priority) || c.priority > 255) return in.Fail("a priority is 0 to 255");
    } else if (w[0] == "tear" && w.size() == 2 && numbers) {
      if (!(v[0] > 1.0f)) return in.Fail("a tear factor is above 1 (the stretch, over the rest length, that tears)");
      c.tear = v[0];
    } else if (w[0] == "frame") {
      if (w.size() < 5 || !numbers) return in.Fail("a frame is a weight and at least three particles");
      ClothFrameSource frame;
      frame.weight = v[0];
      if (!(frame.weight > 0.0f && frame.weight <= 1.0f)) return in.Fail("a frame's weight lies in (0, 1]");
      for (size_t i = 2; i < w.size(); ++i) {
        u32 particle = 0;
        if (!SourceParseU32(w[i], &particle)) return in.Fail("a frame names its particles by number");
        // A repeated particle would count twice in the rest centroid and be pulled twice.
        if (std::find(frame.particles.begin(), frame.particles.end(), particle) != frame.particles.end())
          return in.Fail("a frame names each particle once");
        frame.particles.push_back(particle);
      }
      c.frames.push_back(std::move(frame));
    } else if (w[0] == "mapped" && w.size() == 4 && numbers) {
      if (c.mapped.size() / 3 >= 0xFFFF) return in.Fail("a mapped mesh has at most 65535 vertices");
      c.mapped.insert(c.mapped.end(), v.begin(), v.end());
    } else if (w[0] == "normals" && w.size() == 1) {
      flags[Motion::ClothFeature::kNormals] = 1;
    } else if (w[0] == "gpu" && w.size() == 1) {
      flags[Motion::ClothFeature::kGpu] = 1;
    } else if (w[0] == "stiffness" && w.size() == 3 && numbers) {
      if (!SourceParseU32(w[1], &group) || group > 2) return in.Fail("a stiffness names a group 0 to 2");
      // v[0] is the group number read as a float, so the stiffness is v[1]; the ranges below are
      // shifted in the same way.
      c.stiffness[group] = v[1];
      c.stiff[group] = true;
    } else if (w[0] == "range" && w.size() == 4 && numbers) {
      if (!SourceParseU32(w[1], &group) || group > 2) return in.Fail("a range names a group 0 to 2");
      c.ranges.push_back({group, {v[1], v[2]}});
    } else {
      return in.Fail("unknown or malformed statement for a physics cloth: " + w[0]);
    }
  }
  // The checks of the whole description.
  if (c.Grid() && !c.vertices.empty()) return in.Fail("a cloth is a grid or a triangle list, not both");
  if (!c.Grid() && c.triangles.empty()) return in.Fail("a cloth needs a grid statement, or vertices and triangles");
  if (!c.Grid() && (!c.pinnedRows.empty() || c.level || c.wrap[0] || c.wrap[1]))
    return in.Fail("pin, level and wrap are for a grid cloth (fix pins a particle of a triangle list)");
  if (!c.Grid() && flags[Motion::ClothFeature::kGpu]) return in.Fail("the GPU data record is for a grid cloth");
  // The list cloth is created with no pairs for its third group, so a stiffness for it would have
  // nothing to act on.
  if (!c.Grid() && c.stiff[2]) return in.Fail("a triangle-list cloth has binary groups 0 and 1");
  if (c.tear > 0.0f && (!c.Grid() || !c.stiff[0] || !c.stiff[1]))
    return in.Fail("a tearable cloth is a grid with binary groups 0 and 1 switched on (stiffness 0 and 1)");
  for (u32 row : c.pinnedRows)
    if (row >= c.height) return in.Fail("a pinned row lies in the grid");
  const u32 particles = c.ParticleCount();
  for (u32 particle : c.fixed)
    if (particle >= particles) return in.Fail("a fixed particle lies in the cloth");
  for (const ClothFrameSource& frame : c.frames)
    for (u32 particle : frame.particles)
      if (particle >= particles) return in.Fail("a frame's particles lie in the cloth");
  for (u32 g = 0; g < 3; ++g) flags[Motion::ClothFeature::kBinaryGroup0 + g] = c.stiff[g] ? 1 : 0;
  if (c.tear > 0.0f) flags[Motion::ClothFeature::kTearable] = 1;
  // The mapped-mesh update reads the particle normals.
  if (!c.mapped.empty()) {
    // Set even without a normals statement, since FitMappedMesh measures along the particle
    // normals.
    flags[Motion::ClothFeature::kNormals] = 1;
    flags[Motion::ClothFeature::kMappedMeshCount] = 1;
  }
  Motion::ClothMappedMeshDescriptor mesh{};
  mesh.countWord = static_cast<u32>(c.mapped.size() / 3);

  // Declared before the cloth's owner on purpose. Locals go in reverse order, so on an early
  // return the cloth is deleted while the library is still running.
  PhysicsLibrarySession library;
  if (!library.Running()) return in.Fail("the physics library cannot start");
  Motion::ClothObject* cloth = nullptr;
  std::vector<u32> pairs[2];
  u32 solverCounts[2] = {};
  const Motion::ClothMappedMeshDescriptor* meshes = c.mapped.empty() ? nullptr : &mesh;
  if (c.Grid()) {
    cloth = new Motion::GridCloth(c.width, c.height, flags, c.wrap[0], c.wrap[1], meshes, 0);
  } else {
    ListPairs(c.triangles, pairs);
    for (u32 g = 0; g < 2; ++g) {
      // A group without a stiffness statement passes a count of 0 to the constructor. The order of
      // the pairs is settled here, before they are copied into the cloth and given rest lengths.
      if (!c.stiff[g]) pairs[g].clear();
      solverCounts[g] = ArrangeInBlocks(pairs[g]);
    }
    cloth = new Motion::TriangleListCloth(particles, static_cast<u32>(c.triangles.size() / 3),
                                          static_cast<u32>(pairs[0].size()), static_cast<u32>(pairs[1].size()), 0,
                                          flags, meshes, 0);
  }
  if (!cloth || !cloth->IsComplete()) {
    delete cloth;
    return in.Fail("the cloth cannot be made");
  }
  // From here to the release below, an early return deletes the cloth.
  std::unique_ptr<Motion::ClothObject> owned(cloth);
  for (u32 i = 0; i < particles; ++i) {
    bool pin = std::find(c.fixed.begin(), c.fixed.end(), i) != c.fixed.end();
    if (c.Grid()) {
      // Particles are numbered row by row, and rows run downwards. In a grid 4 wide with a spacing
      // of 0.5, particle 6 is x = 2, y = 1 and lies at (1, 0, -0.5), or at (1, -0.5, 0) when
      // level.
      const u32 x = i % c.width, y = i / c.width;
      pin = pin || std::find(c.pinnedRows.begin(), c.pinnedRows.end(), y) != c.pinnedRows.end();
      const f32 along = -c.spacing * static_cast<f32>(y);
      cloth->m_Vertices.data[i] = {c.spacing * static_cast<f32>(x), c.level ? along : 0.0f, c.level ? 0.0f : along,
                                   pin ? -1.0f : 0.0f};
    } else {
      cloth->m_Vertices.data[i] = {c.vertices[3 * i], c.vertices[3 * i + 1], c.vertices[3 * i + 2], pin ? -1.0f : 0.0f};
    }
  }
  // Previous and current places start out equal, w included, so the cloth begins without any
  // movement.
  std::memcpy(static_cast<void*>(cloth->m_PreviousVertices.data), cloth->m_Vertices.data, 16u * particles);
  if (c.Grid()) {
    // Rest lengths are measured between the particles, so this has to come after they are placed;
    // the list cloth also needs its pairs copied first.
    SetGridRestLengths(static_cast<Motion::GridCloth&>(*cloth));
  } else {
    auto& list = static_cast<Motion::TriangleListCloth&>(*cloth);
    std::memcpy(list.m_Triangles.data, c.triangles.data(), 2u * c.triangles.size());
    for (u32 g = 0; g < 2; ++g) {
      Motion::ClothPairList& pairList = list.m_Tables.m_PairLists[g];
      if (pairList.count > 0) std::memcpy(pairList.pairs, pairs[g].data(), 4u * pairList.count);
      pairList.solverCount = solverCounts[g];
    }
    SetListRestLengths(list);
  }
  if (cloth->m_GpuData && !Motion::BuildGridGpuData(static_cast<Motion::GridCloth&>(*cloth), 64, *cloth->m_GpuData))
    return in.Fail("the cloth's GPU data record cannot be built (at most 2,046 particles)");
  cloth->m_Settings.m_Damping = c.damping;
  cloth->m_Settings.m_Thickness = c.thickness;
  cloth->m_Settings.m_Friction = c.friction;
  cloth->m_Settings.m_CollisionPriority = static_cast<u8>(c.priority);
  // Without a tear statement the setting keeps the library's own value, where a plain copy would
  // overwrite it with 0.
  if (c.tear > 0.0f) cloth->m_Settings.m_TearFactor = c.tear;
  for (u32 g = 0; g < 3; ++g) cloth->m_Settings.m_Stiffness[g] = c.stiffness[g];
  for (const auto& [group, range] : c.ranges) {
    cloth->m_Settings.m_MinCorrection[group] = range.first;
    cloth->m_Settings.m_MaxCorrection[group] = range.second;
  }
  for (const ClothFrameSource& frame : c.frames) {
    auto* attachment = new Motion::ClothFrameAttachment();
    // A refused attachment is still ours and is deleted at once. After a successful Append it is
    // left to the cloth's list, so the failure return further down must not delete it.
    if (!attachment || !cloth->m_FrameAttachments.Append(attachment)) {
      delete attachment;
      return in.Fail("the frame attachment cannot be made");
    }
    const std::string what = BuildFrameAttachment(frame, cloth->m_Vertices.data, *attachment);
    if (!what.empty()) return in.Fail(what);
  }
  if (!c.mapped.empty()) {
    // Order matters: the fit reads the normals, and these follow from the particles placed above.
    Motion::ComputeInitialNormals(*cloth);
    FitMappedMesh(*cloth, c.mapped, *cloth->m_MappedMeshes[0]);
  }
  Motion::ClothBody* body = Motion::ClothBody::Create(cloth);
  if (!body) return in.Fail("the cloth body cannot be made");
  // Released only after the body exists, so a failed Create still deletes the cloth. From here the
  // cloth goes with the body, and the raw pointer may be used until the body is deleted.
  owned.release();
  body->SetTranslation(Motion::Vector4{c.at[0], c.at[1], c.at[2], 0.0f});
  Motion::ChunkWriter writer;
  // The part common to all bodies comes first in the stream, then the cloth's own data in the form
  // of its kind.
  Motion::WriteBodyBase(writer, *body, Motion::BodyKind::kCloth);
  if (c.Grid())
    ClothChunkWriter(writer).GridCloth(static_cast<Motion::GridCloth&>(*cloth));
  else
    ClothChunkWriter(writer).TriangleListCloth(static_cast<Motion::TriangleListCloth&>(*cloth));
  delete body;
  PackFile packed;
  packed.name = ReplaceExtension(name, ".phc");
  packed.key = key;
  packed.data = std::move(writer.bytes);
  out.push_back(std::move(packed));
  return true;
}

// A collider-mesh body (the triangle mesh that cloths collide with) as its description
// gives it: its vertices and triangles in the body's frame, and its position.
bool CompilePhysicsColliderMeshSource(const std::string& source, const std::string& name, u32 key,
                                      std::vector<PackFile>& out, std::string* error) {
  // Follows the cloth compiler's rules for vertices and triangles: numbers must be finite, and a
  // triangle may name just the vertices given before it, three different ones, so a 16-bit index
  // is enough.
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "physicscollidermesh")
    return in.Fail("the first statement is physicscollidermesh");
  std::vector<f32> vertices;
  std::vector<u16> triangles;
  f32 at[3] = {};
  while (in.Next(w)) {
    std::vector<f32> v;
    const bool numbers =
        ParseSceneNumbers(w, 1, &v) && std::all_of(v.begin(), v.end(), [](f32 f) { return std::isfinite(f); });
    if (w[0] == "vertex" && w.size() == 4 && numbers) {
      if (vertices.size() / 3 >= 0xFFFF) return in.Fail("a collider mesh has at most 65535 vertices");
      vertices.insert(vertices.end(), v.begin(), v.end());
    } else if (w[0] == "triangle" && w.size() == 4) {
      u32 corners[3] = {};
      for (u32 i = 0; i < 3; ++i)
        if (!SourceParseU32(w[1 + i], &corners[i]) || corners[i] >= vertices.size() / 3)
          return in.Fail("a triangle names three vertices given before it");
      if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2])
        return in.Fail("a triangle names three different vertices");
      if (triangles.size() / 3 >= Motion::ClothBoundingHierarchy::kMaxItems)
        return in.Fail("a collider mesh has at most 65536 triangles");
      for (u32 corner : corners) triangles.push_back(static_cast<u16>(corner));
    } else if (w[0] == "at" && w.size() == 4 && numbers) {
      std::copy_n(v.begin(), 3, at);
    } else {
      return in.Fail("unknown or malformed statement for a collider mesh: " + w[0]);
    }
  }
  // A triangle needs earlier vertices to be accepted, so this one test covers both.
  if (triangles.empty()) return in.Fail("a collider mesh needs vertices and triangles");
  PhysicsLibrarySession library;
  if (!library.Running()) return in.Fail("the physics library cannot start");
  const u32 n = static_cast<u32>(vertices.size() / 3), t = static_cast<u32>(triangles.size() / 3);
  auto* mesh = new Motion::ColliderMesh(n, t, false);
  if (!mesh || !mesh->IsComplete()) {
    delete mesh;
    return in.Fail("the collider mesh cannot be made");
  }
  for (u32 i = 0; i < n; ++i) mesh->m_Vertices[i] = {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2], 0.0f};
  std::memcpy(mesh->m_Triangles.data, triangles.data(), 2u * triangles.size());
  Motion::ColliderMeshBody* body = Motion::ColliderMeshBody::Create(mesh);
  if (!body) {
    // While there is no body the mesh must be deleted by hand. Once Create has succeeded it
    // belongs to the body, which is why it is written below before the body is deleted.
    delete mesh;
    return in.Fail("the collider mesh body cannot be made");
  }
  body->SetTranslation(Motion::Vector4{at[0], at[1], at[2], 0.0f});
  Motion::ChunkWriter writer;
  Motion::WriteBodyBase(writer, *body, Motion::BodyKind::kClothSecond);
  ClothChunkWriter(writer).ColliderMesh(*mesh);
  delete body;
  PackFile packed;
  packed.name = ReplaceExtension(name, ".phc");
  packed.key = key;
  packed.data = std::move(writer.bytes);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace

bool IsPhysicsSource(const std::string& source) {
  // This list and the dispatch in CompilePhysicsSource have to stay in step. A word added here
  // alone would be taken for a physics source and then fail there, as what the dispatch does not
  // know is read as a physicsmesh.
  const std::string first = SourceFirstStatement(source);
  return first == "physicsmesh" || first == "physicsscene" || first == "physicscloth" ||
         first == "physicscollidermesh" || first == "gmat" || first == "dyn" || first == "phy" || first == "zde";
}

// The physicsmesh form has no branch of its own: it is what remains after the others, and the test
// of the first statement turns away anything else.
bool CompilePhysicsSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                          std::string* error) {
  if (SourceFirstStatement(source) == "gmat") return CompileGmatSource(source, name, key, out, error);
  if (IsDynSource(source)) return CompileDynSource(source, name, key, out, error);
  if (SourceFirstStatement(source) == "phy") return CompilePhyObjectSource(source, name, key, out, error);
  if (IsZdeSource(source)) return CompileZdeSource(source, name, key, out, error);
  if (SourceFirstStatement(source) == "physicsscene") return CompilePhysicsSceneSource(source, name, key, out, error);
  if (SourceFirstStatement(source) == "physicscloth") return CompilePhysicsClothSource(source, name, key, out, error);
  if (SourceFirstStatement(source) == "physicscollidermesh")
    return CompilePhysicsColliderMeshSource(source, name, key, out, error);
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "physicsmesh") return in.Fail("the first statement is physicsmesh");
  std::vector<f32> vertices;
  std::vector<u16> indices;
  while (in.Next(w)) {
    if (w[0] == "vertex" && w.size() == 4) {
      f32 p[3];
      for (u32 i = 0; i < 3; ++i)
        if (!SourceParseF32(w[i + 1], &p[i])) return in.Fail("a vertex is three numbers");
      // Tested before adding, whereas the triangle limit below is tested after, which is why one
      // compares with >= and the other with >.
      if (vertices.size() / 3 >= Motion::TriangleMesh::kMostVertices) return in.Fail("more than 65535 vertices");
      vertices.insert(vertices.end(), p, p + 3);
    } else if (w[0] == "triangle" && w.size() == 4) {
      for (u32 i = 0; i < 3; ++i) {
        u32 v = 0;
        if (!SourceParseU32(w[i + 1], &v) || v >= vertices.size() / 3)
          return in.Fail("a triangle names three vertices given before it");
        // Unlike in the cloth and collider mesh compilers, a triangle that repeats a corner gets
        // through here.
        indices.push_back(static_cast<u16>(v));
      }
      if (indices.size() / 3 > Motion::TriangleMesh::kMostTriangles) return in.Fail("more than 65535 triangles");
    } else {
      return in.Fail("unknown or malformed statement for a physics mesh: " + w[0]);
    }
  }
  PhysicsLibrarySession library;
  if (!library.Running()) return in.Fail("the physics library cannot start");
  constexpr u8 kRemoveDegenerateWithEdges = 2;
  constexpr u8 kVolumeTree = 1;
  Motion::TriangleMesh* mesh = Motion::CreateTriangleMesh(
      name.c_str(), vertices.data(), static_cast<u32>(vertices.size() / 3), 12, indices.data(),
      static_cast<u32>(indices.size() / 3), kRemoveDegenerateWithEdges, kVolumeTree);
  if (!mesh) return in.Fail("the mesh cannot be built");
  Motion::ChunkWriter writer;
  Motion::WriteTriangleMesh(*mesh, writer);
  // A reference is taken so that the Release after it has one to give back. Both come after the
  // writing, which still needs the mesh.
  mesh->refCount.fetch_add(1);
  mesh->Release();
  PackFile packed;
  packed.name = ReplaceExtension(name, ".phm");
  packed.key = key;
  packed.data = std::move(writer.bytes);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
