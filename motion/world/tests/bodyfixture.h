// The world tests' fixture: the library running over a counting allocator, a body hook
// that records what it is called with, and writers of body chunk streams.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/world/body.h"

struct HookCall {
  Motion::Body* body;
  u32 event;
  u8 stateFlags;  // the body state's flags while the hook ran
};

class MotionBodyTest : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    s_Calls = &calls;
    Motion::AddBodyHook(&Record);
  }
  void TearDown() override {
    Motion::SetBodyGroupBodyCallback(nullptr);
    Motion::SetBodyGroupJointCallback(nullptr);
    // Every body, state and group went back to its pool.
    for (u32 pool : {0u, 8u, 9u, 10u, 11u, 12u}) EXPECT_EQ(0u, Motion::g_BlockPools[pool]->liveCount) << pool;
    s_Calls = nullptr;
    RunningMotionLibrary::TearDown();
  }
  std::vector<u32> Events() const {
    std::vector<u32> events;
    for (const HookCall& call : calls) events.push_back(call.event);
    return events;
  }

  std::vector<HookCall> calls;

 private:
  static void Record(Motion::Body* body, u32 event) {
    if (s_Calls) s_Calls->push_back({body, event, body->state->flags});
  }
  static inline std::vector<HookCall>* s_Calls = nullptr;
};

// One shape entry of a static body's chunk stream.
struct EntryChunk {
  u32 shapeIndex;  // into the reader's object table
  f32 transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  f32 mass = 0.0f;
  u8 a = 1, b = 1, c = 1;  // mass, collides, responds
  s32 d = -1, e = -1;      // the optional flagged and valid bytes (-1: absent)
  u32 filterWord = 0xFFFFFFFF;
};

// The body base chunks (state flags and motion state as given, bounds zero).
inline void WriteBodyBase(Motion::ChunkWriter& w, u8 stateFlags = 0) {
  w.BeginChunk(0x0C02);
  w.U16(0xFFFF);
  w.EndChunk();
  w.BeginChunk(0x0C05);
  for (u32 i = 0; i < 6; ++i) w.F32(0.0f);
  for (u32 i = 0; i < 8; ++i) w.U32(0xFFFFFFFF);
  w.U8(0);
  w.U8(stateFlags);
  w.EndChunk();
  w.BeginChunk(0x0C06);
  w.U8(0);
  w.EndChunk();
}

// A static body stream: the base chunks, the entry count and the entries (a null
// entry is an empty-slot marker).
inline void WriteStaticBody(Motion::ChunkWriter& w, const std::vector<const EntryChunk*>& entries, u8 stateFlags = 0) {
  WriteBodyBase(w, stateFlags);
  w.BeginChunk(0x0E02);
  w.U32(static_cast<u32>(entries.size()));
  w.EndChunk();
  for (const EntryChunk* entry : entries) {
    if (!entry) {
      w.BeginChunk(0x0E04);
      w.EndChunk();
      continue;
    }
    w.BeginChunk(0x0E03);
    w.Reference(Motion::TypeCode::kShape, entry->shapeIndex);
    for (f32 value : entry->transform) w.F32(value);
    for (u32 i = 0; i < 8; ++i) w.U32(entry->filterWord);
    w.F32(entry->mass);
    w.U8(entry->a);
    w.U8(entry->b);
    w.U8(entry->c);
    if (entry->d >= 0) w.U8(static_cast<u8>(entry->d));
    if (entry->e >= 0) w.U8(static_cast<u8>(entry->e));
    w.EndChunk();
  }
}

// A rigid body's own chunks after its static-body chunks: the mass and inertia records
// (inertia and its inverse the identity) and the velocities.
inline void WriteRigidChunks(Motion::ChunkWriter& w, f32 mass = 0.0f) {
  w.BeginChunk(0x1001);
  w.F32(mass);
  w.F32(mass != 0.0f ? 1.0f / mass : 0.0f);
  for (u32 i = 0; i < 3; ++i) w.F32(0.0f);
  for (u32 m = 0; m < 2; ++m)
    for (u32 i = 0; i < 9; ++i) w.F32(i % 4 == 0 ? 1.0f : 0.0f);
  w.EndChunk();
  w.BeginChunk(0x1002);
  for (u32 i = 0; i < 6; ++i) w.F32(0.0f);
  w.EndChunk();
}
