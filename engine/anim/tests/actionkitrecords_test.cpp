// The action-kit records: an action item in the kit's item format with its timing and
// transition lookup, value lists, parameters, index lists, and the weighting graph by version
// (own curves moved to the parents' pairs, child curves, the object table, copies).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/anim/actionkitrecords.h"
#include "engine/anim/control/actions.h"
#include "engine/anim/clipresource.h"
#include "engine/base/math/curve.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"
#include "tools/pack/packwriter.h"

namespace {

// Bytes read through a bounded cursor in the given byte order.
struct RecordBytes {
  explicit RecordBytes(const pack::OrderedBytes& out)
      : bytes(out.data), stream(bytes.data(), static_cast<u32>(bytes.size())), reader(&stream, out.big), in(reader, 0) {}
  std::vector<u8> bytes;
  MemoryStream stream;
  StreamReader reader;
  worldfile::Cursor in;
};

// A stored curve (version 5) of one key whose minimum value tells it apart.
void PutCurve(pack::OrderedBytes& out, f32 mark) {
  out.U32(5);
  out.F32(0.0f);  // min x
  out.F32(mark);  // min y
  out.F32(1.0f);
  out.F32(mark + 1.0f);
  out.U32(1);  // keys
  out.U32(0);  // flags
  out.U32(0);
  out.U32(0);
  out.F32(0.0f);
  out.F32(0.5f);
  out.F32(0.0f);
  out.F32(0.0f);
  out.U32(mth::Curve::kLinear);
}

void PutReserved(pack::OrderedBytes& out, u32 version) { out.Zeros(64 + (version != 0 ? 4 : 0)); }

TEST(ActionKitRecords, ItemTimingAndTransitionsInTheKitFormat) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    pack::OrderedBytes out;
    out.big = big;
    out.U32(0);  // no clip key: the test gives the item its clip
    out.U16(3);
    const u8 blends[3] = {3, 9, 12};
    const u16 targets[3] = {7, 7, 0xFFFE};
    for (int t = 0; t < 3; ++t) {
      out.U16(targets[t]);
      out.U16(0xFFFF);
      out.data.push_back(blends[t]);
      out.data.push_back(0x20);
    }
    out.U16(0x1234);
    out.data.push_back(ActionItem::kWholeClip);
    out.data.push_back(2);  // loop count
    out.data.push_back(6);  // cross-fade into the next item
    out.data.push_back(0);  // spare byte
    out.F32(0.5f);          // speed
    out.data.push_back(0);  // no stored tree
    RecordBytes in(out);
    ActionItem item;
    ASSERT_TRUE(item.Load(in.in, 60, 0));
    EXPECT_EQ(in.in.Remaining(), 0u);
    EXPECT_EQ(item.customBits, 0x1234u);
    EXPECT_EQ(item.blendFrames, 6u);

    auto* clip = new ResourceData();
    clip->duration = 1.0f;
    clip->frameTime = 1.0f / 30.0f;
    item.clip = Keel::ToRef32(clip);
    f32 start = -1.0f, end = -1.0f;
    item.GetSegment(&start, &end);
    EXPECT_EQ(start, 0.0f) << "sub-range 255 spans the whole animation";
    EXPECT_EQ(end, 1.0f);
    EXPECT_EQ(item.GetDuration(), 4.0f) << "twice over one second at half speed";
    EXPECT_EQ(item.GetFrameCount(), 30u);
    ASSERT_NE(item.FindTransition(7), nullptr);
    EXPECT_EQ(item.FindTransition(7), &item.transitions[0]) << "the first of two records for one target";
    EXPECT_EQ(item.FindTransition(ActionTransition::kAnyTarget)->blendFrames, 12u);
    EXPECT_EQ(item.FindTransition(8), nullptr);
    item.Clear();  // releases the clip (unknown to any service: freed)
  }
}

TEST(ActionKitRecords, ListsParametersAndIndexLists) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    pack::OrderedBytes out;
    out.big = big;
    out.U32(3);
    out.U32(0x01020304);
    out.U32(5);
    out.U32(0xFFFFFFFF);
    out.Zeros(24);
    out.U32(0);  // an empty list
    out.Zeros(24);
    out.U32(0xAABBCCDD);  // the parameter's second word
    out.Zeros(64);
    out.U16(0x0102);  // a version-2 index list: 16-bit id
    out.U32(2);
    out.U16(10);
    out.U16(0xFFFF);
    out.U32(0x00050006);  // a version-3 index list: 32-bit id
    out.U32(1);
    out.U16(4);
    RecordBytes in(out);
    ActionKitValueList list, empty;
    ASSERT_TRUE(list.Read(in.in));
    ASSERT_EQ(list.values.Count(), 3u);
    EXPECT_EQ(list.values[0], 0x01020304u);
    EXPECT_EQ(list.values[2], 0xFFFFFFFFu);
    ASSERT_TRUE(empty.Read(in.in));
    EXPECT_EQ(empty.values.Count(), 0u);
    ActionKitParameter parameter;
    ASSERT_TRUE(parameter.Read(in.in));
    EXPECT_EQ(parameter.second, 0xAABBCCDDu);
    ActionKitIndexList narrow, wide;
    ASSERT_TRUE(narrow.Read(in.in, 2));
    EXPECT_EQ(narrow.id, 0x0102u);
    ASSERT_EQ(narrow.values.Count(), 2u);
    EXPECT_EQ(narrow.values[1], 0xFFFFu);
    ASSERT_TRUE(wide.Read(in.in, 3));
    EXPECT_EQ(wide.id, 0x00050006u);
    ASSERT_EQ(wide.values.Count(), 1u);
    EXPECT_EQ(wide.values[0], 4u);
    EXPECT_EQ(in.in.Remaining(), 0u);
  }
  // Counts beyond the bytes left are refused before anything is allocated.
  pack::OrderedBytes beyond;
  beyond.U32(1000);
  beyond.Zeros(24);
  pack::OrderedBytes beyondIndex;
  beyondIndex.U32(7);  // id
  beyondIndex.U32(1000);
  beyondIndex.Zeros(24);
  RecordBytes a(beyond), b(beyondIndex);
  ActionKitValueList list;
  EXPECT_FALSE(list.Read(a.in));
  ActionKitIndexList index;
  EXPECT_FALSE(index.Read(b.in, 3));
}

// Version 1: a weighted group (object 0, own curve 1, table id 5) with children 1 (a leaf,
// own curve 2), 2 (a weighted group, own curve 3, out of the table with id -1) and 9 (no such
// object); group 2 holds object 3 (a plain group, own curve 4, kind-1 groups keep theirs) and
// object 4 (a weighted group with table id 512, without own curve). A child naming its own
// ancestor is left out.
pack::OrderedBytes VersionOneGraph(bool big) {
  pack::OrderedBytes out;
  out.big = big;
  PutReserved(out, 1);
  out.data.push_back(1);
  PutCurve(out, 1.0f);
  out.U32(3);
  out.U32(1);
  out.U32(2);
  out.U32(9);
  out.U32(5);  // table id
  // Object 1: the leaf.
  PutReserved(out, 1);
  out.U32(11);
  out.U32(12);
  out.U32(0xDEAD);  // ignored
  PutCurve(out, 2.0f);
  // Object 2.
  PutReserved(out, 1);
  out.data.push_back(1);
  PutCurve(out, 3.0f);
  out.U32(3);
  out.U32(3);
  out.U32(4);
  out.U32(0);  // its own ancestor: left out
  out.U32(0xFFFFFFFF);
  // Object 3: a plain group.
  PutReserved(out, 1);
  out.data.push_back(1);
  PutCurve(out, 4.0f);
  out.U32(0);
  // Object 4.
  PutReserved(out, 1);
  out.data.push_back(0);
  out.U32(0);
  out.U32(512);
  return out;
}

TEST(ActionKitRecords, OldGraphsMoveOwnCurvesIntoTheirParentsPairs) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    RecordBytes in(VersionOneGraph(big));
    ActionKitGraph graph(1);
    for (const u32 kind : {0u, 2u, 0u, 1u, 0u}) ASSERT_NE(graph.AddObject(kind), nullptr);
    EXPECT_EQ(graph.AddObject(3), nullptr) << "kinds beyond 2 make nothing";
    for (u32 i = 0; i < graph.Count(); ++i) ASSERT_TRUE(graph.LoadObject(in.in, i)) << i;
    EXPECT_EQ(in.in.Remaining(), 0u);

    auto* root = static_cast<ActionKitWeightedGroup*>(graph.Object(0));
    auto* leaf = static_cast<ActionKitLeaf*>(graph.Object(1));
    auto* inner = static_cast<ActionKitWeightedGroup*>(graph.Object(2));
    ActionKitGraphObject* plain = graph.Object(3);
    EXPECT_EQ(root->ownCurve->minY, 1.0f) << "a group's own curve is stored first";
    ASSERT_EQ(root->children.Count(), 2u) << "index 9 names no object";
    ASSERT_EQ(inner->children.Count(), 2u) << "its ancestor is left out";
    EXPECT_EQ(leaf->parent, root);
    EXPECT_EQ(inner->parent, root);
    EXPECT_EQ(plain->parent, inner);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(leaf->parameters[0], 11u);
    EXPECT_EQ(leaf->parameters[1], 12u);
    EXPECT_EQ(graph.TableEntry(5), root);
    for (u32 id = 0; id < ActionKitGraph::kTableSize; ++id) {
      if (id != 5) {
        EXPECT_EQ(graph.TableEntry(id), nullptr) << "ids -1 and 512 stay out of the table";
      }
    }

    mth::Curve* leafCurve = leaf->ownCurve;
    mth::Curve* innerCurve = inner->ownCurve;
    graph.FinishLoad();
    EXPECT_EQ(root->GetChildCurve(0), leafCurve);
    EXPECT_EQ(root->GetChildCurve(1), innerCurve);
    EXPECT_EQ(leaf->ownCurve, nullptr);
    EXPECT_EQ(inner->ownCurve, nullptr);
    EXPECT_EQ(root->ownCurve->minY, 1.0f) << "no parent: the curve stays";
    EXPECT_EQ(plain->ownCurve->minY, 4.0f) << "a plain group keeps its own curve";
    EXPECT_EQ(inner->GetChildCurve(0), nullptr);
  }
}

TEST(ActionKitRecords, NewGraphsReadChildCurvesAndCopy) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    pack::OrderedBytes out;
    out.big = big;
    // Object 0: a weighted group over the leaf (curve 5) and the plain group (no curve).
    PutReserved(out, 2);
    out.U32(2);
    out.U32(1);
    out.data.push_back(1);
    PutCurve(out, 5.0f);
    out.U32(2);
    out.data.push_back(0);
    out.U32(0);  // table id 0
    // Object 1: a leaf, no curve from version 2 on.
    PutReserved(out, 2);
    out.U32(21);
    out.U32(22);
    // Object 2: a plain group over object 1 with curve 6.
    PutReserved(out, 2);
    out.U32(1);
    out.U32(1);
    out.data.push_back(1);
    PutCurve(out, 6.0f);
    RecordBytes in(out);
    ActionKitGraph graph(2);
    for (const u32 kind : {0u, 2u, 1u}) ASSERT_NE(graph.AddObject(kind), nullptr);
    for (u32 i = 0; i < graph.Count(); ++i) ASSERT_TRUE(graph.LoadObject(in.in, i)) << i;
    EXPECT_EQ(in.in.Remaining(), 0u);
    graph.FinishLoad();  // nothing to move from version 2 on

    auto* root = static_cast<ActionKitWeightedGroup*>(graph.Object(0));
    auto* plain = static_cast<ActionKitPlainGroup*>(graph.Object(2));
    ActionKitGraphObject* leaf = graph.Object(1);
    ASSERT_EQ(root->children.Count(), 2u);
    EXPECT_EQ(root->GetChildCurve(0)->minY, 5.0f);
    EXPECT_EQ(root->GetChildCurve(1), nullptr);
    EXPECT_EQ(root->GetChildCurve(2), nullptr);
    EXPECT_EQ(graph.TableEntry(0), root);
    // Kind 1 keeps its pairs, but its curve accessors answer none and change nothing.
    ASSERT_EQ(plain->children.Count(), 1u);
    EXPECT_EQ(plain->children[0].curve->minY, 6.0f);
    EXPECT_EQ(plain->GetChildCurve(0), nullptr);
    mth::Curve* spare = mth::Curve::Clone(plain->children[0].curve);
    EXPECT_FALSE(plain->SetChildCurve(0, spare));
    EXPECT_EQ(leaf->parent, plain) << "the last group to name it";
    // A weighted group's pair takes a curve over.
    EXPECT_TRUE(root->SetChildCurve(1, spare));
    EXPECT_EQ(root->GetChildCurve(1), spare);
    EXPECT_FALSE(root->SetChildCurve(2, nullptr));

    // Copies: kind 0 copies owner, parent and each child (re-parented) with a copy of its curve,
    // never the own curve; kind 1 only owner and parent; kind 2 its parameters too.
    root->ownCurve = mth::Curve::Clone(spare);
    std::unique_ptr<ActionKitGraphObject> copy(root->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Kind(), ActionKitGraphObject::kWeightedGroup);
    EXPECT_EQ(copy->owner, &graph);
    EXPECT_EQ(copy->parent, root->parent);
    EXPECT_EQ(copy->ownCurve, nullptr);
    auto* group = static_cast<ActionKitWeightedGroup*>(copy.get());
    ASSERT_EQ(group->children.Count(), 2u);
    for (u32 i = 0; i < 2; ++i) {
      EXPECT_NE(group->children[i].child, root->children[i].child);
      EXPECT_EQ(group->children[i].child->Kind(), root->children[i].child->Kind());
      EXPECT_EQ(group->children[i].child->parent, group);
      ASSERT_NE(group->GetChildCurve(i), nullptr);
      EXPECT_NE(group->GetChildCurve(i), root->GetChildCurve(i)) << "a copy of the curve";
      EXPECT_EQ(group->GetChildCurve(i)->minY, root->GetChildCurve(i)->minY);
    }
    auto* leafCopy = static_cast<ActionKitLeaf*>(group->children[0].child);
    EXPECT_EQ(leafCopy->parameters[0], 21u);
    EXPECT_EQ(leafCopy->parameters[1], 22u);
    auto* plainCopy = static_cast<ActionKitPlainGroup*>(group->children[1].child);
    EXPECT_EQ(plainCopy->children.Count(), 0u) << "kind 1 copies no children";
    EXPECT_EQ(plainCopy->owner, &graph);
  }
}

TEST(ActionKitRecords, DamagedGraphObjectsAreRefused) {
  // A child count beyond the bytes left, and a leaf whose old-form curve is cut short.
  pack::OrderedBytes count;
  PutReserved(count, 2);
  count.U32(1000);
  count.U32(0);
  RecordBytes a(count);
  ActionKitGraph wide(2);
  wide.AddObject(ActionKitGraphObject::kPlainGroup);
  EXPECT_FALSE(wide.LoadObject(a.in, 0));
  EXPECT_FALSE(wide.LoadObject(a.in, 1)) << "no such object";

  pack::OrderedBytes cut;
  PutReserved(cut, 0);
  cut.U32(1);
  cut.U32(2);
  cut.U32(0);
  cut.U32(5);  // a curve's version, then nothing
  RecordBytes b(cut);
  ActionKitGraph old(0);
  old.AddObject(ActionKitGraphObject::kLeaf);
  EXPECT_FALSE(old.LoadObject(b.in, 0));
}

}  // namespace
