// Feeds arbitrary bytes to the physics library's joint records: up to eight joints read
// one after the other by a reader whose object table already holds two bodies (a moving
// and a fixed one, entries 0 and 1), as a scene's reader has them when its joints come.
// Each joint read answers its kind and descriptor and is cloned between its own bodies
// and between the two in both orders; a hinge clamps its motor target; a custom joint's
// row count never passes its six rows. The links the stream gave (not linked into any
// body) are cleared and every joint destroyed again. With QEX_FUZZ_SEEDS=<folder> set,
// one record of every kind, written by the joint writer (a reversed one among them, and
// one with ring links), goes there first.
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "keel/core/initializer.h"
#include "motion/interface/bodycalls.h"
#include "motion/joints/customjoint.h"
#include "motion/joints/joints.h"
#include "motion/joints/jointwriter.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"

namespace {

using Motion::Body;
using Motion::ChunkWriter;
using Motion::Constraint;

struct FuzzBodies {
  Motion::BodyGroup* group = nullptr;
  Body* moving = nullptr;
  Body* fixed = nullptr;
};

FuzzBodies StartMotion() {
  {
    // The core library keeps its input devices through its own arena, which the leak checker
    // does not scan: what its start-up allocates lives as long as the process.
    __lsan::ScopedDisabler keptForTheProcess;
    KeelStartUp();
  }
  Motion::SetWorkerThreads(0, nullptr);
  if (Motion::Initialize() != 0) std::abort();
  FuzzBodies bodies;
  Motion::CreateBodyGroup(&bodies.group, nullptr);
  Motion::CreateRigidBody(&bodies.moving, nullptr, bodies.group);
  Motion::CreateStaticBody(&bodies.fixed, nullptr, bodies.group);
  if (!bodies.moving || !bodies.fixed) std::abort();
  return bodies;
}

FuzzBodies g_Bodies;

void WriteSeed(const std::string& path, const ChunkWriter& w) {
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(w.Data(), 1, w.Size(), file);
    std::fclose(file);
  }
}

void RowCallback(Body*, Body*, Motion::CustomJointRow* rows, u32* rowCount, f32, s32, u32) {
  rows[0].targetSpeed = 1.0f;
  rows[1].upperLimit = 2.0f;
  *rowCount = 2;
}

void WriteSeeds(const std::string& folder, const FuzzBodies& bodies) {
  Motion::HingeDesc hinge = Motion::HingeDesc::Defaults();
  hinge.motorMode = 1;
  hinge.motorTarget = 0.5f;
  hinge.anchorA = Motion::Vector4{1, 0, 0, 0};
  Motion::SixDofDesc sixDof = Motion::SixDofDesc::Defaults();
  sixDof.axes[3].freedom = Motion::SixDofFreedom::kLimited;
  sixDof.axes[3].limitMax = 0.3f;
  Motion::SphericalDesc spherical = Motion::SphericalDesc::Defaults();
  spherical.motorEnabled = 1;
  // Named fixed body first: stored reversed.
  Constraint* joints[] = {
      new Motion::PointToPointJoint(bodies.fixed, bodies.moving, Motion::Vector4{1, 2, 3, 0}, Motion::Vector4{}),
      new Motion::SixDofJoint(bodies.moving, bodies.fixed, sixDof),
      new Motion::HingeJoint(bodies.fixed, bodies.moving, hinge),
      new Motion::CustomJoint(bodies.moving, bodies.fixed, &RowCallback, 7),
      new Motion::SphericalJoint(bodies.moving, nullptr, spherical),
  };
  const char* names[] = {"pointtopoint", "sixdof", "hinge", "custom", "spherical"};
  ChunkWriter all;
  for (u32 i = 0; i < 5; ++i) {
    Motion::JointStreamReferences refs;
    refs.bodyA = 0;
    refs.bodyB = joints[i]->key.second ? 1 : Motion::kNullReference;
    ChunkWriter one;
    Motion::WriteJoint(one, *joints[i], refs);
    WriteSeed(folder + "/" + names[i], one);
    // In the run of all five, each joint's links name its neighbours (entries 2 to 6).
    refs.withLinks = true;
    for (u32& link : refs.links) link = 2 + (i + 1) % 5;
    Motion::WriteJoint(all, *joints[i], refs);
  }
  WriteSeed(folder + "/all", all);
  for (Constraint* joint : joints) delete joint;
}

void Exercise(Constraint* joint, const FuzzBodies& bodies) {
  const u32 kind = joint->GetKind();
  if (kind < 1 || kind > 5 || !joint->GetDescriptor()) __builtin_trap();
  if (kind == Motion::HingeJoint::kKind) {
    const auto* hinge = static_cast<const Motion::HingeJoint*>(joint);
    const f32 clamped = hinge->GetClampedMotorTarget();
    if (clamped > hinge->descriptor.maxAngle) __builtin_trap();
  }
  if (kind == Motion::CustomJoint::kKind && static_cast<Motion::CustomJoint*>(joint)->rowCount > 6) __builtin_trap();
  if (kind == Motion::SixDofJoint::kKind)
    for (const Motion::SixDofAxis& axis : static_cast<Motion::SixDofJoint*>(joint)->descriptor.axes)
      if (axis.freedom > Motion::SixDofFreedom::kLimited) __builtin_trap();
  Body* pairs[3][2] = {{joint->key.first, joint->key.second},
                       {bodies.moving, bodies.fixed},
                       {bodies.fixed, bodies.moving}};
  for (auto& pair : pairs) {
    if (Constraint* copy = joint->Clone(pair[0], pair[1])) {
      if (copy->GetKind() != kind) __builtin_trap();
      delete copy;
    }
  }
}

}  // namespace

// The library starts once, before the first input, so that what it keeps for the process is
// not counted against an input by the leak checker.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Bodies = StartMotion();
  if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder, g_Bodies);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzBodies& bodies = g_Bodies;
  if (size > (64u << 10)) return 0;

  std::vector<Constraint*> joints;
  {
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    reader.Register(bodies.moving, Motion::TypeCode::kBody);
    reader.Register(bodies.fixed, Motion::TypeCode::kBody);
    for (u32 i = 0; i < 8 && reader.failed == 0; ++i) {
      Constraint* joint = Motion::ReadJoint(reader);
      if (!joint) break;
      joints.push_back(joint);
    }
    reader.ResolveFixups();
  }
  for (Constraint* joint : joints) {
    // The stream's links join no body's ring here: the joint must not unlink itself
    // through them.
    joint->nextFirst = joint->nextSecond = joint->previousFirst = joint->previousSecond = nullptr;
    joint->island = nullptr;
  }
  for (Constraint* joint : joints) {
    Exercise(joint, bodies);
    delete joint;
  }
  return 0;
}
