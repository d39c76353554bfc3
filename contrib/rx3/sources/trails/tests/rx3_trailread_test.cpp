/*
 * Checks how the trail reader turns a stored block into rectangle, skid, profile or bone data, one
 * file version at a time. A test writes its block with TrailWriter, and the fixture's ReadBoth
 * reads it back in both byte orders and hands the resulting trail to the test's check lambda. The
 * write and check lambdas branch on the same version number, so a field that a version lacks is
 * expected to hold its default. Curve requests land in the fixture's CountingLoader, whose lists
 * the skid tests inspect. Blocks with impossible counts must fail and leave the counts and
 * pointers in agreement.
 */
#include <gtest/gtest.h>

#include <functional>

#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/trails/tests/rx3_trailtestsupport.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

using rx3trailtest::CountingLoader;
using rx3trailtest::TrailWriter;

// Follows the block in the stream, so a reader that takes one word too many still finds data and
// shows up as a wrong stream position instead of a failed read.
constexpr u32 kReadTrailer = 0xDEADBEEFu;

class RX3TrailRead : public ::testing::Test {
 protected:
  // The interface points at a member of this fixture, so TearDown has to clear it before the
  // fixture is destroyed; otherwise it would go on pointing at a dead loader.
  void SetUp() override { loa::SetInterface(&m_Loader); }
  void TearDown() override { loa::SetInterface(nullptr); }

  // Writes the block with `write` in both byte orders (a trailer word after it), reads it into a
  // fresh trail of the kind and hands the trail to `check` with whether the reader succeeded and how
  // many bytes it read.
  void ReadBoth(u32 kind, u32 version, const std::function<void(TrailWriter&)>& write,
                const std::function<void(RX3_TRG&, bool, u32)>& check) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << (big ? " big-endian" : " little-endian"));
      TrailWriter w;
      w.big = big;
      write(w);
      // Taken before the trailer goes in, so it is the position at which a correct read stops: 12
      // for a version 2 rectangle, although the stream holds 16 bytes. The stream is made after
      // the last append because it is given the writer's buffer pointer, which a growing buffer
      // could move.
      const u32 size = static_cast<u32>(w.data.size());
      w.U32(kReadTrailer);
      MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
      StreamReader reader(&stream, big);
      RX3_TRG trail;
      ASSERT_TRUE(RX3_TrailSetKind(trail, kind));
      // The loader outlives a single pass, so its list is emptied here; without this the second
      // byte order would also count the curve requests of the first.
      m_Loader.requests.clear();
      const bool ok = RX3_TrailReadKind(trail, reader, version);
      // A refused block may stop anywhere, so the position is compared on success alone. An ASSERT
      // inside the check lambda leaves just that lambda, and the other byte order still runs.
      if (ok) {
        EXPECT_EQ(stream.Tell(), size) << "the block is read to its end";
      }
      check(trail, ok, stream.Tell());
    }
  }
  CountingLoader m_Loader;
};

TEST_F(RX3TrailRead, RectangleBlocksByVersion) {
  // The versions sit on both sides of each change: 2 and 3 around the reserved word, 5 and 6
  // around fade time, life and colour. The blocks are 12, 16 and 28 bytes long in turn.
  for (u32 version : {1u, 2u, 3u, 5u, 6u, 14u}) {
    ReadBoth(
        kTrailRect, version,
        [&](TrailWriter& w) {
          w.U32(12).F32(0.5f).F32(0.75f);
          if (version >= 3) w.U32(77);
          if (version >= 6) w.F32(2.0f).F32(9.0f).U32(0xFF112233u);
        },
        [&](RX3_TRG& trail, bool ok, u32) {
          ASSERT_TRUE(ok);
          const TrailRectData& rect = *trail.RectData();
          EXPECT_EQ(rect.capacity, 12u);
          EXPECT_EQ(rect.halfWidth, 0.5f);
          EXPECT_EQ(rect.halfLength, 0.75f);
          EXPECT_EQ(rect.reserved, version >= 3 ? 77u : 0u);
          EXPECT_EQ(rect.fadeTime, version >= 6 ? 2.0f : 0.5f);
          EXPECT_EQ(rect.life, version >= 6 ? 9.0f : 60.0f);
          EXPECT_EQ(rect.color, version >= 6 ? 0xFF112233u : 0x80808080u);
          EXPECT_EQ(rect.pool, nullptr) << "made on the first update";
        });
  }
  // A capacity past the 16-bit index range is refused; a short block fails.
  ReadBoth(
      kTrailRect, 6, [](TrailWriter& w) { w.U32(0x4001).F32(1).F32(1).U32(0).F32(1).F32(1).U32(0); },
      [](RX3_TRG& trail, bool ok, u32) {
        // 0x4001 is 16385 rectangles, which at four vertices each need 65540, four more than
        // 16-bit indices reach. The capacity must go back to 0 so that a later update does not
        // size a pool from the refused number.
        EXPECT_FALSE(ok);
        EXPECT_EQ(trail.RectData()->capacity, 0u);
      });
  // The two words written and the trailer make 12 of the 28 bytes that version 6 needs, so the
  // stream ends after the third field.
  ReadBoth(kTrailRect, 6, [](TrailWriter& w) { w.U32(4).F32(1); }, [](RX3_TRG&, bool ok, u32) { EXPECT_FALSE(ok); });
}

TEST_F(RX3TrailRead, ASkidBlockReleasedBeforeItsCurvesArriveHasThemDeliveredFirst) {
  // The file is refused after its curve requests were queued: the trail goes before the
  // loading service carries them out.
  TrailWriter w;
  // Nine words make a full version 11 block. The seventh and the last are the alpha and width
  // curve keys, hence the two pending requests below.
  w.U32(5).F32(2.0f).F32(0.25f).F32(0.3f).U32(5).U32(2).U32(0xA1FA).U32(0xFF00FF00u).U32(0xB1DE);
  MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
  StreamReader reader(&stream, false);
  auto* trail = new RX3_TRG();
  ASSERT_TRUE(RX3_TrailSetKind(*trail, kTrailSkid));
  ASSERT_TRUE(RX3_TrailReadKind(*trail, reader, 11));
  ASSERT_EQ(m_Loader.pending.size(), 2u);
  // A queued request holds the address of a curve pointer inside the skid block, so a request
  // still open after the delete would write into freed memory.
  delete trail;
  EXPECT_TRUE(m_Loader.pending.empty()) << "carried out while the block existed";
  m_Loader.Flush();  // the engine's flush after the load writes nowhere
}

TEST_F(RX3TrailRead, SkidBlocksAllocateThePoolAndRequestTheirCurves) {
  for (u32 version : {2u, 3u, 4u, 5u, 6u, 10u, 11u}) {
    ReadBoth(
        kTrailSkid, version,
        [&](TrailWriter& w) {
          w.U32(5).F32(2.0f).F32(0.25f).F32(0.3f);
          if (version >= 3) w.U32(5);
          if (version >= 4) w.U32(2);
          if (version >= 5) w.U32(0xA1FA);
          if (version >= 6) w.U32(0xFF00FF00u);
          if (version >= 11) w.U32(0xB1DE);
        },
        [&](RX3_TRG& trail, bool ok, u32) {
          ASSERT_TRUE(ok);
          TrailSkidData& skid = *trail.SkidData();
          EXPECT_EQ(skid.capacity, 5u);
          EXPECT_NE(skid.pool, nullptr) << "the pool comes with the capacity";
          EXPECT_EQ(skid.tileLength, 2.0f);
          EXPECT_EQ(skid.minimumStep, 0.25f);
          EXPECT_EQ(skid.width, 0.3f);
          EXPECT_EQ(skid.flags, version >= 3 ? 5u : 0u);
          EXPECT_EQ(skid.texCoordMode, version >= 4 ? 2u : 0u);
          EXPECT_EQ(skid.color, version >= 6 ? 0xFF00FF00u : 0x80808080u);
          // Versions 2 to 4 ask for no curve, 5 to 10 for the alpha curve and 11 for both, with
          // alpha as request 0 because its key comes first in the block.
          const size_t curves = (version >= 5 ? 1 : 0) + (version >= 11 ? 1 : 0);
          ASSERT_EQ(m_Loader.requests.size(), curves);
          if (curves >= 1) {
            EXPECT_EQ(m_Loader.requests[0].key, 0xA1FAu);
            EXPECT_EQ(m_Loader.requests[0].output, &skid.alphaCurve);
          }
          if (curves == 2) {
            EXPECT_EQ(m_Loader.requests[1].key, 0xB1DEu);
            EXPECT_EQ(m_Loader.requests[1].output, &skid.widthCurve);
          }
        });
  }
  // A capacity of 0 makes no pool; a refused one none either.
  ReadBoth(
      kTrailSkid, 2, [](TrailWriter& w) { w.U32(0).F32(1).F32(1).F32(1); },
      [](RX3_TRG& trail, bool ok, u32) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(trail.SkidData()->pool, nullptr);
      });
  ReadBoth(
      kTrailSkid, 2, [](TrailWriter& w) { w.U32(0xFFFFFFFFu).F32(1).F32(1).F32(1); },
      [](RX3_TRG& trail, bool ok, u32) {
        // The refused count must not stay behind: capacity 0 with a null pool is the same state
        // that an accepted capacity of 0 gives.
        EXPECT_FALSE(ok);
        EXPECT_EQ(trail.SkidData()->pool, nullptr);
        EXPECT_EQ(trail.SkidData()->capacity, 0u);
      });
}

// A profile block: header fields, then `points` points and `segments` segments as given.
void ReadWriteProfile(TrailWriter& w, u32 preset, u32 ring, u32 points, u32 segments, u32 writtenPoints) {
  // The announced count `points` and the number really written are separate, so a block can claim
  // more points than it holds.
  w.U32(1).U32(preset);
  w.Vec(0.1f, 0.2f, 0.3f).F32(-50.0f).F32(3.0f);
  w.Vec(0, 1, 0).F32(1).F32(0).F32(0).F32(1);
  w.Vec(1, 0, 0).Vec(0, 1, 0).Vec(0, 0, 1).Vec(4, 5, 6);
  w.U16(6).U32(1).U32(1).U32(0);
  w.U32(ring).U32(segments).U32(points);
  for (u32 i = 0; i < writtenPoints; ++i) {
    const f32 f = static_cast<f32>(i);
    // Each vector carries the point's index in a different set of components, so fields read in
    // the wrong order show up: for point 2 the random speed is (0, 0, 2) and the random position
    // (2, 2, 0), and a swap would put 0 where the check wants 2.
    w.Vec(f, 0, 0).Vec(0, f, 0).Vec(0, 0, f).Vec(f, f, 0).Vec(0, f, f).F32(-f).U32(0x100u + i).U32(0x200u + i);
  }
  // The second segment ends at point 7, past the end of the three-point profile, which is what the
  // clamp check relies on. With a single segment the ends stay 0 and 1.
  for (u32 i = 0; i < segments; ++i) w.U32(i).U32(i == 1 ? 7 : i + 1).F32(0.5f * i).F32(0.5f * i + 0.5f);
}

TEST_F(RX3TrailRead, ProfileBlocksFromVersionTen) {
  ReadBoth(kTrailProfiler, 9, [](TrailWriter&) {}, [](RX3_TRG& trail, bool ok, u32 read) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(trail.mpt_Profiler()->gravity, -95.0f);
  });
  // A has-profile word of 0 ends the block; the ring stays unbuilt without points.
  ReadBoth(kTrailProfiler, 10, [](TrailWriter& w) { w.U32(0); }, [](RX3_TRG& trail, bool ok, u32 read) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(trail.mpt_Profiler()->ringReady, 0u);
    EXPECT_EQ(trail.mpt_Profiler()->ringSize, 10u);
  });
  ReadBoth(
      kTrailProfiler, 14, [](TrailWriter& w) { ReadWriteProfile(w, 0, 5, 3, 2, 3); },
      [](RX3_TRG& trail, bool ok, u32) {
        ASSERT_TRUE(ok);
        const TrailProfilerData& p = *trail.mpt_Profiler();
        EXPECT_EQ(p.hasProfile, 1u);
        EXPECT_EQ(p.t_vFrictionXYZ.y, 0.2f);
        EXPECT_EQ(p.gravity, -50.0f);
        EXPECT_EQ(p.minimumDistance, 3.0f);
        EXPECT_EQ(p.t_vNormal.y, 1.0f);
        EXPECT_EQ(p.t_vTangent[3], 1.0f);
        EXPECT_EQ(p.t_vGT.z, 6.0f);
        EXPECT_EQ(p.textureTiling, 6u);
        EXPECT_EQ(p.localSpace, 1u);
        EXPECT_EQ(p.neighbourNormals, 1u);
        EXPECT_EQ(p.separateSegments, 0u);
        const ProfileModel& m = p.t_ProfilModel;
        ASSERT_EQ(m.pointCount, 3u);
        ASSERT_EQ(m.segmentCount, 2u);
        EXPECT_EQ(m.ringSize, 5u);
        const ProfilePoint& two = m.pt_PrfPoints[2];
        EXPECT_EQ(two.t_vPos.x, 2.0f);
        EXPECT_EQ(two.t_vInitialSpeed.y, 2.0f);
        EXPECT_EQ(two.t_vRandominitialSpeed.z, 2.0f) << "the random speed comes before the random position";
        EXPECT_EQ(two.t_vRandomPos.y, 2.0f);
        EXPECT_EQ(two.t_vForce.z, 2.0f);
        EXPECT_EQ(two.floorHeight, -2.0f);
        EXPECT_EQ(two.color, 0x102u);
        EXPECT_EQ(two.color2, 0x202u);
        EXPECT_EQ(m.segments[1].second, 2u) << "clamped to the last point";
        EXPECT_EQ(m.segments[1].u1, 1.0f);
        // The ring is built from the profile and the working copies refreshed.
        EXPECT_EQ(p.ringReady, 1u);
        EXPECT_EQ(p.ringSize, 5u);
        EXPECT_EQ(p.workingPointCount, 3u);
        EXPECT_EQ(p.workingPoints[2].color, 0x102u);
        EXPECT_EQ(p.sectionFlags[0], 1u);
      });
  // The preset applies at once (preset 2 brings its block); the file's profile replaces the preset's.
  ReadBoth(
      kTrailProfiler, 10, [](TrailWriter& w) { ReadWriteProfile(w, 2, 4, 2, 1, 2); },
      [](RX3_TRG& trail, bool ok, u32) {
        ASSERT_TRUE(ok);
        EXPECT_NE(trail.mpt_Profiler()->procedural, nullptr);
        EXPECT_EQ(trail.mpt_Profiler()->preset, 2);
        EXPECT_EQ(trail.mpt_Profiler()->t_ProfilModel.pointCount, 2u);
      });
  ReadBoth(
      kTrailProfiler, 10, [](TrailWriter& w) { ReadWriteProfile(w, 5, 4, 2, 1, 2); },
      [](RX3_TRG& trail, bool ok, u32) {
        ASSERT_TRUE(ok);
        EXPECT_EQ(trail.mpt_Profiler()->t_ProfilModel.pointCount, 2u) << "the file's points, not the preset's ten";
        EXPECT_EQ(trail.mpt_Profiler()->ringSize, 4u);
      });
  // Counts the rest of the file cannot hold, or a ring past the index range, are refused.
  ReadBoth(
      kTrailProfiler, 10, [](TrailWriter& w) { ReadWriteProfile(w, 0, 5, 1000, 2, 3); },
      [](RX3_TRG& trail, bool ok, u32) {
        // The block announces 1000 points, 72000 bytes at 72 each, but holds three. The refusal
        // must leave neither a point count nor a ring built on it.
        EXPECT_FALSE(ok);
        EXPECT_EQ(trail.mpt_Profiler()->t_ProfilModel.pointCount, 0u);
        EXPECT_EQ(trail.mpt_Profiler()->ringReady, 0u);
      });
  ReadBoth(
      kTrailProfiler, 10, [](TrailWriter& w) { ReadWriteProfile(w, 0, 0x10000, 2, 1, 2); },
      [](RX3_TRG& trail, bool ok, u32) {
        // 0x10000 sections of two points make 131072 vertices, twice what a 16-bit index can
        // address.
        EXPECT_FALSE(ok);
        EXPECT_EQ(trail.mpt_Profiler()->t_ProfilModel.pointCount, 0u);
      });
}

TEST_F(RX3TrailRead, BoneBlocksFromVersionEight) {
  ReadBoth(kTrailXMen, 7, [](TrailWriter&) {}, [](RX3_TRG& trail, bool ok, u32 read) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(trail.mpt_XMen()->boneCount, 1u);
  });
  for (u32 version : {8u, 9u, 12u, 13u, 14u}) {
    ReadBoth(
        kTrailXMen, version,
        [&](TrailWriter& w) {
          // The history exponent is out of range on purpose, 0 for version 8 and 20 for the
          // others, so both ends of the clamp are reached: 1 and 8.
          w.U32(0x11).F32(0.05f).U32(version == 8 ? 0 : 20).U32(2).U32(4).U32(0xFF0000FFu);
          if (version >= 12) w.F32(2.0f).F32(3.0f).F32(4.0f);
          if (version >= 13) w.U32(2);
          if (version >= 14) w.F32(0.5f);
          for (u32 b = 0; b < 2; ++b) {
            w.U32(10 + b).F32(1.5f + b);
            if (version >= 9) w.Vec(1, 2, 3 + b).Vec(0, 0, 1);
          }
        },
        [&](RX3_TRG& trail, bool ok, u32) {
          ASSERT_TRUE(ok);
          const TrailXMenData& bones = *trail.mpt_XMen();
          EXPECT_EQ(bones.flags, 0x11u);
          EXPECT_EQ(bones.sampleInterval, 0.05f);
          EXPECT_EQ(bones.historyExponent, version == 8 ? 1u : 8u) << "clamped to 1 to 8";
          EXPECT_EQ(bones.directionMode, 4u);
          EXPECT_EQ(bones.color, 0xFF0000FFu);
          EXPECT_EQ(bones.fadeTime, version >= 12 ? 2.0f : 1.0f);
          EXPECT_EQ(bones.decayTime, version >= 12 ? 3.0f : 1.0f);
          EXPECT_EQ(bones.textureScale, version >= 12 ? 4.0f : 1.0f);
          EXPECT_EQ(bones.textureMode, version >= 13 ? 2u : 0u);
          EXPECT_EQ(bones.smoothing, version >= 14 ? 0.5f : 1.0f);
          ASSERT_EQ(bones.boneCount, 2u);
          // The second bone is the one checked because a wrong record length would shift it: a
          // record takes 8 bytes in version 8 and 32 once offset and direction are stored.
          EXPECT_EQ(bones.pt_Trail[1].boneIndex, 11u);
          EXPECT_EQ(bones.pt_Trail[1].length, 2.5f);
          EXPECT_EQ(bones.pt_Trail[1].t_vBoneOffset.z, version >= 9 ? 4.0f : 0.0f);
          EXPECT_EQ(bones.pt_Trail[1].t_vBoneDir.x, version >= 9 ? 0.0f : 1.0f);
        });
  }
  // A bone count the file cannot hold is refused and the one bone stays.
  ReadBoth(
      kTrailXMen, 9, [](TrailWriter& w) { w.U32(0).F32(0.1f).U32(3).U32(100000).U32(0).U32(0).U32(1).F32(1); },
      [](RX3_TRG& trail, bool ok, u32) {
        // A single 8-byte piece of a bone follows the count of 100000. The trail keeps the bone it
        // had from the start, so count and array still match.
        EXPECT_FALSE(ok);
        EXPECT_EQ(trail.mpt_XMen()->boneCount, 1u);
        EXPECT_NE(trail.mpt_XMen()->pt_Trail, nullptr);
      });
}

}  // namespace
