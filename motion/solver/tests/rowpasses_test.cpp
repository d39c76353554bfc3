/*
 * Checks which row lists the solver passes touch, and in what order, in the velocity mode and in
 * the contact-only mode. The order is read by giving RowPasses::VisitLists a callback that records
 * each list index. The effect is read by filling a frame with rows, calling RowPasses::Run and
 * comparing the row storage before and after it.
 */
#include "motion/solver/rowpasses.h"

#include <gtest/gtest.h>

#include <vector>

#include "motion/solver/tests/testframe.h"

namespace {

using namespace Motion;
using namespace Motion::SolverTest;

TEST(RowPasses, ListsAreVisitedInTheirFixedOrder) {
  TestFrame frame(Counts({}), 1);
  std::vector<u32> visits;
  RowPasses::VisitLists(frame.Frame(), [&](u32 list) { visits.push_back(list); });
  // Each of the 25 lists appears once. After list 24, each odd list comes right before the even
  // one below it, such as 13 then 12, and the friction lists 5, 4, 7, 6 close the sequence.
  EXPECT_EQ(
      (std::vector<u32>{24, 13, 12, 9, 8, 11, 10, 17, 16, 19, 18, 21, 20, 15, 14, 23, 22, 3, 2, 1, 0, 5, 4, 7, 6}),
      visits);

  frame.SetContactOnly();
  // The callback only appends, so the 25 earlier entries would otherwise still precede the two
  // expected here.
  visits.clear();
  RowPasses::VisitLists(frame.Frame(), [&](u32 list) { visits.push_back(list); });
  EXPECT_EQ((std::vector<u32>{1, 0}), visits);
}

// A frame with one row in every list, all acting on one moving body against a second
// one: in the contact-only mode only the contact normal rows are prepared and iterated.
TEST(RowPasses, ContactOnlyModeLeavesEveryOtherListAlone) {
  std::array<u32, kRowListCount> counts{};
  counts.fill(1);
  for (bool contactOnly : {false, true}) {
    SCOPED_TRACE(contactOnly ? "contact-only pass" : "velocity pass");
    // A new frame for each mode keeps prepared rows and the contact-only switch from carrying
    // over.
    TestFrame frame(counts, 2);
    frame.SetBody(0, 1.0f, Diagonal(1, 1, 1), V(0, 0, -1));
    frame.SetBody(1, 1.0f, Diagonal(1, 1, 1));
    const Vector4 up = V(0, 0, 1);
    for (u32 list : {0u, 2u, 8u}) {
      auto& row = frame.Add<UnilateralRow<kOneBodyRow>>(list, 0);
      row.direction = up;
    }
    // Odd lists hold the two-body form of the row in the even list below, hence the second body
    // index.
    for (u32 list : {1u, 3u, 9u}) {
      auto& row = frame.Add<UnilateralRow<kTwoBodyRow>>(list, 0, 1);
      row.direction = up;
    }
    frame.Add<ManifoldFrictionRow<kOneBodyRow>>(4, 0).tangents = Diagonal(1, 1, 0);
    frame.Add<ManifoldFrictionRow<kTwoBodyRow>>(5, 0, 1).tangents = Diagonal(1, 1, 0);
    frame.Add<PointFrictionRow<kOneBodyRow>>(6, 0).direction = V(1, 0, 0);
    frame.Add<PointFrictionRow<kTwoBodyRow>>(7, 0, 1).direction = V(1, 0, 0);
    frame.Add<PointRow<kOneBodyRow>>(10, 0).leverA = LeverRows(V(1, 0, 0));
    frame.Add<PointRow<kTwoBodyRow>>(11, 0, 1).leverA = LeverRows(V(1, 0, 0));
    frame.Add<PointRow<kOneBodyRow>>(12, 0).leverA = Diagonal(1, 1, 1);
    frame.Add<PointRow<kTwoBodyRow>>(13, 0, 1).leverA = Diagonal(1, 1, 1);
    frame.Add<LinearRow<kOneBodyRow, kRigidRow>>(14, 0).direction = up;
    frame.Add<LinearRow<kTwoBodyRow, kRigidRow>>(15, 0, 1).direction = up;
    frame.Add<LinearRow<kOneBodyRow, kSoftRow>>(16, 0).direction = up;
    frame.Add<LinearRow<kTwoBodyRow, kSoftRow>>(17, 0, 1).direction = up;
    frame.Add<AngularRow<kOneBodyRow, kRigidRow>>(18, 0).angularA = up;
    frame.Add<AngularRow<kTwoBodyRow, kRigidRow>>(19, 0, 1).angularA = up;
    frame.Add<AngularRow<kOneBodyRow, kSoftRow>>(20, 0).angularA = up;
    frame.Add<AngularRow<kTwoBodyRow, kSoftRow>>(21, 0, 1).angularA = up;
    frame.Add<HingeRow<kOneBodyRow>>(22, 0).leverA = LeverRows(V(1, 0, 0));
    frame.Add<HingeRow<kTwoBodyRow>>(23, 0, 1).leverA = LeverRows(V(1, 0, 0));
    auto& custom = frame.Add<CustomRowBlock>(24, 0, 1);
    custom.rowCount = 1;
    custom.rows[0].linearA = up;
    custom.rows[0].upperLimit = Splat(1e30f);

    if (contactOnly) frame.SetContactOnly();
    // Copied after all setup, so any later difference comes from Run alone.
    const std::vector<Vector4> before = frame.RowStorage();
    RowPasses::Run(frame.Frame(), frame.State(), 2);
    const std::vector<Vector4> after = frame.RowStorage();

    // A prepared row has written its effective mass; compare every list's slots.
    SolverFrame& header = frame.Frame();
    for (u32 list = 0; list < kRowListCount; ++list) {
      // With one row per list, RowSlotCounts[list] slots from the list's start cover the whole
      // list.
      const u32 start = header.listStart[list];
      const std::vector<Vector4> rowBefore(before.begin() + start, before.begin() + start + RowSlotCounts[list]);
      const std::vector<Vector4> rowAfter(after.begin() + start, after.begin() + start + RowSlotCounts[list]);
      const bool visited = !contactOnly || list == 0 || list == 1;
      // Checks both directions: in contact-only mode list 1 must change, while list 2 must keep
      // its exact bytes.
      EXPECT_EQ(visited, !SameBytes(rowBefore, rowAfter)) << "list " << list;
    }
  }
}

}  // namespace
