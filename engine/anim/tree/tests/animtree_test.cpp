/*
 * Writes animation trees as byte streams in memory, loads them through AnimTree::Load and checks
 * the nodes, keys and variables that result. A stream has to be written in the order the loader
 * reads it: the top-level node count, the nodes depth first, the key table, then the variables.
 * The later tests build trees by calls instead and check parent links, copying, the interface
 * table and visiting. The last one plays a clip request through a fake file system and a real
 * loading service, so it has to set up those globals before loading and take them down afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/anim/clipresource.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/packwriter.h"

namespace {

// A stored tree written in code, in either byte order, for one format version.
struct TreeStream {
  TreeStream(u32 v, bool big) : version(v) { out.big = big; }

  // One node: kind, stream id, the kept word, the payload (after the byte versions 58 and 59 put
  // before most kinds), the child count.
  void Node(u32 kind, u32 id, u32 children, const std::function<void()>& payload = {}) {
    // Only the number of children is written here. The caller must follow with that many Node
    // calls, each with its own subtree, because the stream has no other mark of where a child list
    // ends.
    out.U32(kind);
    out.U32(id);
    out.U32(0xA5A5A5A5);
    // The filler is nonzero so that a loader which fails to skip it goes wrong visibly. For an
    // empty node in little-endian order, the child count 0 would then be read from EE 00 00 00,
    // which is 238 children.
    if ((version == 58 || version == 59) && kind != 5 && kind != 8) out.data.push_back(0xEE);
    if (payload) payload();
    else if (kind == 4) out.U32(0);  // the null clip key
    else if (kind == 5) Mix({}, 0, 0, 0, {});
    else if (kind == 8) {
      out.F32(0.5f);
      out.U32(0);
    }
    out.U32(children);
  }
  void Mix(const std::vector<f32>& weights, u32 lead, u32 word, u8 mode,
           const std::vector<std::pair<u32, u32>>& bindings) {
    // The lead is a stream id, while a binding names its child by index in the mix and its
    // variable by id. With no weights and no bindings the payload is 4 + 4 + 4 + 1 + 4 = 17 bytes,
    // and the single mode byte leaves what follows unaligned.
    out.U32(static_cast<u32>(weights.size()));
    for (f32 w : weights) out.F32(w);
    out.U32(lead);
    out.U32(word);
    out.data.push_back(mode);
    out.U32(static_cast<u32>(bindings.size()));
    for (const auto& [child, variable] : bindings) {
      out.U32(child);
      out.U32(variable);
    }
  }
  // The key table (from version 57) and the variables, written as the version stores them.
  void Keys(const std::vector<std::pair<u32, u32>>& keys) {
    // Older versions get nothing at all, not even a count of zero, so in versions 55 and 56 the
    // variables follow the last node directly.
    if (version < 57) return;
    out.U32(static_cast<u32>(keys.size()));
    for (const auto& [key, id] : keys) {
      out.U32(key);
      out.U32(id);
    }
  }
  // The value is held as raw words, so one struct serves every type; floats are passed in through
  // Bits.
  struct Variable {
    u32 id;
    u32 type;
    u32 words[3];
  };
  void Variables(const std::vector<Variable>& variables) {
    out.U32(static_cast<u32>(variables.size()));
    for (const Variable& v : variables) {
      out.U32(v.id);
      out.U32(v.type);
      // Before version 56 a variable always takes three value words, whatever its type. From 56
      // on, a vector (type 2) takes three, types 0 and 1 take one and other types none. A variable
      // of type 9 is therefore 20 bytes long in version 55 but 8 in version 60.
      const u32 words = version < 56 ? 3 : v.type == 2 ? 3 : v.type <= 1 ? 1 : 0;
      for (u32 i = 0; i < words; ++i) out.U32(v.words[i]);
    }
  }

  // Loads into tree; consumed gets the bytes read.
  bool LoadInto(AnimTree& tree, u32* consumed = nullptr) {
    MemoryStream stream(out.data.data(), static_cast<u32>(out.data.size()));
    // The reader gets the byte order the stream was written in, so a test picks it once, in the
    // constructor.
    StreamReader reader(&stream, out.big);
    const bool loaded = tree.Load(reader, version, 0);
    // Set on failure as well, when it tells how far the load came.
    if (consumed) *consumed = stream.Tell();
    return loaded;
  }
  u32 Size() const { return static_cast<u32>(out.data.size()); }

  u32 version;
  pack::OrderedBytes out;
};

// Runs check for both byte orders of each version from first to last, both included, so 55 to 60
// makes twelve runs. A failed ASSERT inside check leaves only that call, and the remaining
// combinations still run; the trace names the one that failed.
template <class Check>
void ForEachVersionAndOrder(u32 first, u32 last, Check check) {
  for (u32 version = first; version <= last; ++version) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? ", big-endian" : ", little-endian"));
      check(version, big);
    }
  }
}

// Copies the bit pattern without converting the value: Bits(1.0f) is 0x3F800000.
u32 Bits(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

TEST(AnimTreeLoad, TopLevelNodesAndTheRoot) {
  ForEachVersionAndOrder(55, 60, [](u32 version, bool big) {
    TreeStream one(version, big);
    one.out.U32(1);
    one.Node(7, 40, 0);
    one.Keys({});
    one.Variables({});
    AnimTree tree;
    u32 consumed = 0;
    ASSERT_TRUE(one.LoadInto(tree, &consumed));
    // Reading exactly to the end shows that the loader agrees with the writer on what this version
    // stores; a skipped or extra field would shift the position.
    EXPECT_EQ(consumed, one.Size());
    ASSERT_NE(tree.GetRoot(), nullptr);
    EXPECT_EQ(tree.GetRoot()->GetKind(), AnimTreeNode::kEmpty);
    EXPECT_EQ(tree.NodeCount(), 1u);
    EXPECT_EQ(tree.GetRoot()->GetFlags(), AnimTreeNode::kAllDirty | AnimTreeNode::kInitialFlags);

    // Two top-level nodes, the first with a child: the second stays detached.
    TreeStream two(version, big);
    two.out.U32(2);
    // The child count of 1 claims the next node written, the one of kind 7. The node of kind 2
    // after it is therefore the second top-level node, not a second child.
    two.Node(10, 1, 1);
    two.Node(7, 2, 0);
    two.Node(2, 3, 0);
    two.Keys({});
    two.Variables({});
    AnimTree other;
    ASSERT_TRUE(two.LoadInto(other));
    ASSERT_NE(other.GetRoot(), nullptr);
    EXPECT_EQ(other.GetRoot()->GetKind(), AnimTreeNode::kLayer);
    ASSERT_EQ(other.GetRoot()->ChildCount(), 1u);
    EXPECT_EQ(other.GetRoot()->GetChild(0)->GetKind(), AnimTreeNode::kEmpty);
    EXPECT_EQ(other.NodeCount(), 3u);
    // A top-level node after the first does not become part of the root's subtree, but the tree
    // still owns it: it is counted, can be found by id and goes away with Clear.
    AnimTreeNode* detached = other.FindNode(3);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->GetKind(), AnimTreeNode::kAction);
    EXPECT_EQ(detached->GetParent(), nullptr);
    other.Clear();
    EXPECT_EQ(other.NodeCount(), 0u);
    EXPECT_EQ(other.GetRoot(), nullptr);
    EXPECT_EQ(other.FindNode(3), nullptr);
    // Clear also restarts the numbering, so ids from before it may be given out again.
    EXPECT_EQ(other.GetNextNodeId(), 1);
  });
}

TEST(AnimTreeLoad, PayloadsKeysAndVariablesByVersion) {
  ForEachVersionAndOrder(55, 60, [](u32 version, bool big) {
    // A mix root over one node of every other kind, in kind order, then a second-level child.
    TreeStream s(version, big);
    s.out.U32(1);
    // Children get the stream ids 101 to 108 in order, so the lead 107 is child 6, of kind 9. Only
    // children 0 and 7 are bound, which leaves the ones between to show kNoBinding.
    s.Node(5, 100, 8, [&] { s.Mix({0.25f, 0.5f, 0, 0, 0, 0, 0, 0.25f}, 107, 0xCAFE, 1, {{0, 70}, {7, 71}}); });
    const u32 kinds[] = {2, 3, 4, 6, 7, 8, 9, 10};
    // Kind 10 comes last and is the only one with a child, so the node 200 written next becomes
    // the grandchild. That makes 1 + 8 + 1 = 10 nodes.
    for (u32 i = 0; i < 8; ++i) s.Node(kinds[i], 101 + i, kinds[i] == 10 ? 1 : 0);
    s.Node(7, 200, 0);
    // The keys name nodes by stream id: 102 is child 1 and 200 is the grandchild. The entry for
    // 999 is dropped without failing the load, so two of the three keys remain.
    s.Keys({{0x1234, 102}, {0x5678, 999}, {0x9ABC, 200}});
    // The words 0xDEAD and 0xBEEF reach the stream only before version 56, where the loader has to
    // step over them to find the next variable. Five entries with one repeated id leave four
    // variables.
    s.Variables({{1, 0, {77, 0xDEAD, 0xBEEF}},
                 {2, 1, {Bits(2.5f), 0, 0}},
                 {3, 2, {Bits(1.0f), Bits(2.0f), Bits(3.0f)}},
                 {1, 0, {55, 0, 0}},  // a repeated id keeps its first value
                 {4, 9, {1, 2, 3}}});
    AnimTree tree;
    u32 consumed = 0;
    ASSERT_TRUE(s.LoadInto(tree, &consumed));
    EXPECT_EQ(consumed, s.Size());
    EXPECT_EQ(tree.NodeCount(), 10u);

    auto* mix = static_cast<MixNode*>(tree.GetRoot());
    ASSERT_NE(mix, nullptr);
    ASSERT_EQ(mix->GetKind(), AnimTreeNode::kMix);
    ASSERT_EQ(mix->ChildCount(), 8u);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(mix->GetChild(i)->GetKind(), static_cast<s32>(kinds[i]));
    EXPECT_EQ(mix->GetChild(7)->ChildCount(), 1u);
    ASSERT_EQ(mix->GetWeights().Count(), 8u);
    EXPECT_EQ(mix->GetWeights()[1], 0.5f);
    EXPECT_EQ(mix->GetStoredWord(), 0xCAFEu);
    EXPECT_EQ(mix->GetMode(), MixNode::kLed);
    EXPECT_EQ(mix->GetBinding(0), 70u);
    EXPECT_EQ(mix->GetBinding(7), 71u);
    EXPECT_EQ(mix->GetBinding(3), MixNode::kNoBinding);
    // The lead, stream id 107 (the ninth node read), resolves to that node.
    EXPECT_EQ(mix->GetLead(), mix->GetChild(6));
    EXPECT_EQ(mix->GetLeadId(), mix->GetChild(6)->GetId());
    auto* blend = static_cast<ParamBlendNode*>(mix->GetChild(5));
    EXPECT_EQ(blend->GetParameter(), 0.5f);
    EXPECT_FALSE(blend->IsBound());

    if (version >= 57) {
      EXPECT_EQ(tree.FindNodeIdByKey(0x1234), mix->GetChild(1)->GetId());
      EXPECT_EQ(tree.FindNodeIdByKey(0x9ABC), mix->GetChild(7)->GetChild(0)->GetId());
      EXPECT_EQ(tree.FindNodeIdByKey(0x5678), -1);  // names no node of the stream
      EXPECT_EQ(tree.KeyCount(), 2u);
    } else {
      EXPECT_EQ(tree.KeyCount(), 0u);
    }

    ASSERT_EQ(tree.VariableCount(), 4u);
    EXPECT_EQ(tree.FindVariable(1)->type, AnimTreeValue::kInt);
    EXPECT_EQ(tree.FindVariable(1)->GetInt(), 77);
    EXPECT_EQ(tree.FindVariable(2)->GetFloat(), 2.5f);
    EXPECT_EQ(tree.FindVariable(3)->GetVector(), (mth::Vector3{1.0f, 2.0f, 3.0f}));
    // A type the tree does not know is kept as it was stored; it neither fails the load nor is
    // replaced.
    EXPECT_EQ(tree.FindVariable(4)->type, 9);
  });
}

TEST(AnimTreeLoad, ModeZeroHasNoLeadAndBindingsMayRepeat) {
  TreeStream s(60, false);
  s.out.U32(1);
  // The lead names a node that exists, so it is the mode of 0 alone that leaves the mix without
  // one. Both bindings are for child 0, and the later replaces the earlier: one binding remains,
  // to variable 6. Repeated variable ids go the other way and keep the first.
  s.Node(5, 1, 1, [&] { s.Mix({1.0f}, 2, 0, 0, {{0, 5}, {0, 6}}); });
  s.Node(7, 2, 0);
  s.Keys({});
  s.Variables({});
  AnimTree tree;
  ASSERT_TRUE(s.LoadInto(tree));
  auto* mix = static_cast<MixNode*>(tree.GetRoot());
  EXPECT_EQ(mix->GetLead(), nullptr);
  EXPECT_EQ(mix->GetLeadId(), -1);
  EXPECT_EQ(mix->BindingCount(), 1u);
  EXPECT_EQ(mix->GetBinding(0), 6u);
}

TEST(AnimTreeLoad, AnUnknownKindOrACountBeyondTheDataStopsTheLoad) {
  // A mix root in mode 1 whose lead is its first child, then a node of kind 11.
  for (const u32 stopKind : {1u, 11u}) {
    // The kinds 1 and 11 lie just outside the range 2 to 10 that the other tests load.
    SCOPED_TRACE(stopKind);
    TreeStream s(60, false);
    s.out.U32(1);
    s.Node(5, 1, 2, [&] { s.Mix({1.0f, 1.0f}, 2, 0, 1, {}); });
    s.Node(7, 2, 0);
    s.Node(stopKind, 3, 0);
    s.Keys({{0x10, 2}});
    s.Variables({{1, 0, {5, 0, 0}}});
    AnimTree tree;
    // A failed load is not rolled back. The mix and its first child stay in the tree, but the
    // steps that come after the nodes, resolving leads and reading keys and variables, do not
    // happen. A caller must go by the returned value, not by whether there is a root.
    EXPECT_FALSE(s.LoadInto(tree));
    ASSERT_NE(tree.GetRoot(), nullptr);
    EXPECT_EQ(tree.NodeCount(), 2u);
    EXPECT_EQ(tree.GetRoot()->ChildCount(), 1u);
    EXPECT_EQ(static_cast<MixNode*>(tree.GetRoot())->GetLead(), nullptr);  // nothing resolved
    EXPECT_EQ(tree.KeyCount(), 0u);
    EXPECT_EQ(tree.VariableCount(), 0u);
  }

  // Each write lays down a valid start of a stream and stops at the part that cannot be satisfied,
  // so no bytes follow the oversized count.
  struct Case {
    const char* what;
    std::function<void(TreeStream&)> write;
  };
  const Case cases[] = {
      {"node count", [](TreeStream& s) { s.out.U32(0x40000000); }},
      {"child count",
       [](TreeStream& s) {
         s.out.U32(1);
         // The count is the largest a u32 holds, so adding one to it would wrap to 0.
         s.Node(7, 1, 0xFFFFFFFF);
       }},
      {"weight count",
       [](TreeStream& s) {
         s.out.U32(1);
         s.Node(5, 1, 0, [&] { s.out.U32(0x20000000); });
       }},
      {"binding count",
       [](TreeStream& s) {
         s.out.U32(1);
         s.Node(5, 1, 0, [&] {
           // The fields before the binding count are written by hand in the order Mix uses: no
           // weights, lead, word, mode byte.
           s.out.U32(0);
           s.out.U32(0);
           s.out.U32(0);
           s.out.data.push_back(0);
           // A binding takes 8 bytes, and 0x20000000 * 8 is 2^32, which wraps to 0 in 32 bits. A
           // check that multiplies in u32 would find that such a count fits; the key count below
           // has the same property.
           s.out.U32(0x20000000);
         });
       }},
      {"key count",
       [](TreeStream& s) {
         s.out.U32(1);
         s.Node(7, 1, 0);
         s.out.U32(0x20000000);
       }},
      {"variable count",
       [](TreeStream& s) {
         s.out.U32(1);
         s.Node(7, 1, 0);
         s.Keys({});
         s.out.U32(0x20000000);
       }},
      {"a stream ending inside a node",
       [](TreeStream& s) {
         s.out.U32(1);
         // Only the kind and the id are present; the stream ends where the kept word should start.
         s.out.U32(7);
         s.out.U32(1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeStream s(60, false);
    c.write(s);
    AnimTree tree;
    EXPECT_FALSE(s.LoadInto(tree));
    // The bound accepts either outcome for the node being read when the load stops, and excludes
    // nodes made up from the bad count.
    EXPECT_LE(tree.NodeCount(), 1u);
  }
}

TEST(AnimTreeNodes, CreateBindDeleteAndDirtyMarks) {
  AnimTree tree;
  // A refused kind uses up no id, so the next id is still 1 afterwards.
  EXPECT_EQ(tree.CreateNode(11, nullptr), nullptr);
  EXPECT_EQ(tree.CreateNode(1, nullptr), nullptr);
  EXPECT_EQ(tree.NodeCount(), 0u);
  EXPECT_EQ(tree.GetNextNodeId(), 1);

  AnimTreeNode* root = tree.CreateNode(AnimTreeNode::kMix, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(tree.GetRoot(), root);
  EXPECT_EQ(root->GetId(), 1);
  // Ids are given in order of creation: root 1, a 2, b 3, c 4, loose 5. The lookup of id 3 further
  // down relies on this.
  AnimTreeNode* a = tree.CreateNode(AnimTreeNode::kAction, root);
  AnimTreeNode* b = tree.CreateNode(AnimTreeNode::kLayer, root);
  AnimTreeNode* c = tree.CreateNode(AnimTreeNode::kClip, b);
  AnimTreeNode* loose = tree.CreateDetachedNode(AnimTreeNode::kState);
  ASSERT_TRUE(a && b && c && loose);
  EXPECT_EQ(loose->GetParent(), nullptr);
  EXPECT_EQ(tree.GetRoot(), root);
  EXPECT_EQ(tree.FindNode(c->GetId()), c);
  EXPECT_EQ(tree.FindNode(-1), nullptr);

  // Binding a key again to the node that already has it succeeds and changes nothing, but a key in
  // use is not moved to another node.
  EXPECT_TRUE(tree.BindKey(a, 0x77));
  EXPECT_TRUE(tree.BindKey(a, 0x77));
  EXPECT_FALSE(tree.BindKey(b, 0x77));
  EXPECT_EQ(tree.FindNodeIdByKey(0x77), a->GetId());
  EXPECT_TRUE(tree.BindKey(a, 0x78));  // several keys name one node
  EXPECT_FALSE(tree.BindKey(a, AnimTree::kReservedId));

  // Dirty bits 2 and 4 climb to the root; the others stay on the node.
  for (AnimTreeNode* n : {root, b, c}) n->SetFlags(0);
  c->MarkDirty(0x10000);
  EXPECT_EQ(c->GetFlags(), 0x10000u);
  EXPECT_EQ(b->GetFlags(), 0u);
  EXPECT_EQ(root->GetFlags(), 0u);
  // Of 0x10004 only the 4 climbs, through b to the root; the 0x10000 part stays on c.
  c->MarkDirty(0x10004);
  EXPECT_EQ(b->GetFlags(), 4u);
  EXPECT_EQ(root->GetFlags(), 4u);
  // Marks add to what is there: the root already has 4 and gains 2, giving 6, while the other bits
  // of the mask stay on b.
  b->MarkDirty(0x7FFFFFFE);
  EXPECT_EQ(root->GetFlags(), 6u);

  // Children: both lists in step; removing moves later children down.
  EXPECT_FALSE(root->AddChild(a));
  // RemoveChild answers the index the child had, or -1 for a node that is not a direct child; c is
  // a grandchild of the root.
  EXPECT_EQ(root->RemoveChild(c), -1);
  EXPECT_EQ(root->RemoveChild(a), 0);
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(root->GetChild(0), b);
  EXPECT_EQ(root->OrderedChildren().Count(), 1u);
  // SetParent keeps both ends in step: it takes the node out of its old parent's lists and appends
  // it to the new one's.
  a->SetParent(b);
  EXPECT_EQ(b->GetChild(1), a);
  EXPECT_EQ(b->OrderedChildren()[1], a);
  a->SetParent(root);
  EXPECT_EQ(b->ChildCount(), 1u);
  EXPECT_EQ(root->GetChild(1), a);

  // Deleting a node takes its subtree; deleting the root leaves no root.
  tree.DeleteNode(b);
  // Of the five nodes b and its child c are gone. The node a survives because it was moved back
  // under the root before the deletion.
  EXPECT_EQ(tree.NodeCount(), 3u);
  EXPECT_EQ(tree.FindNode(3), nullptr);
  EXPECT_EQ(root->ChildCount(), 1u);
  tree.DeleteNode(root);
  EXPECT_EQ(tree.GetRoot(), nullptr);
  // Only the detached node is left, since it was never below the root.
  EXPECT_EQ(tree.NodeCount(), 1u);
  EXPECT_EQ(tree.FindNode(loose->GetId()), loose);
}

TEST(AnimTreeNodes, CopiesKeepIdsOrderKeysAndVariables) {
  AnimTree source;
  // Ids from here on are root 2, first 3, second 4 and third 5.
  AnimTreeNode* spare = source.CreateDetachedNode(AnimTreeNode::kEmpty);  // id 1
  AnimTreeNode* root = source.CreateNode(AnimTreeNode::kMix, nullptr);
  AnimTreeNode* first = source.CreateNode(AnimTreeNode::kParamBlend, root);
  AnimTreeNode* second = source.CreateNode(AnimTreeNode::kAction, root);
  AnimTreeNode* third = source.CreateNode(AnimTreeNode::kEmpty, second);
  ASSERT_TRUE(spare && root && first && second && third);
  source.DeleteNode(spare);  // ids need not be dense
  // The child order differs from the order of the ids.
  first->SetParent(nullptr);
  // Attaching again appends, so the root's children are now ids 4 and 3. A copy that rebuilt the
  // child lists in id order would get this wrong.
  first->SetParent(root);
  ASSERT_EQ(root->GetChild(0), second);
  ASSERT_TRUE(source.BindKey(second, 0xBEEF));
  source.AddVariable(9, AnimTreeValue::kVector)->SetVector({1, 2, 3});
  source.AddVariable(8, AnimTreeValue::kInt)->SetInt(-4);

  AnimTree copy;
  copy.CreateNode(AnimTreeNode::kLayer, nullptr);  // cleared by the copy
  copy.CopyFrom(source);
  EXPECT_EQ(copy.NodeCount(), 4u);
  AnimTreeNode* copyRoot = copy.GetRoot();
  ASSERT_NE(copyRoot, nullptr);
  EXPECT_NE(copyRoot, root);
  EXPECT_EQ(copyRoot->GetId(), root->GetId());
  // A copy starts with all dirty bits set.
  EXPECT_EQ(copyRoot->GetFlags() & AnimTreeNode::kAllDirty, AnimTreeNode::kAllDirty);
  ASSERT_EQ(copyRoot->ChildCount(), 2u);
  EXPECT_EQ(copyRoot->GetChild(0)->GetId(), second->GetId());
  ASSERT_EQ(copyRoot->GetChild(0)->ChildCount(), 1u);
  EXPECT_EQ(copyRoot->GetChild(0)->GetChild(0)->GetId(), third->GetId());
  EXPECT_EQ(copyRoot->GetChild(1)->GetId(), first->GetId());
  EXPECT_EQ(copyRoot->GetChild(1)->GetKind(), AnimTreeNode::kParamBlend);
  EXPECT_EQ(copy.FindNodeIdByKey(0xBEEF), second->GetId());
  EXPECT_EQ(copy.FindVariable(9)->GetVector(), (mth::Vector3{1, 2, 3}));
  EXPECT_EQ(copy.FindVariable(8)->GetInt(), -4);
  // The copy has variables of its own, so setting one there leaves the source as it was.
  EXPECT_NE(copy.FindVariable(8), source.FindVariable(8));

  // New nodes of the copy never take a copied id.
  EXPECT_EQ(copy.GetNextNodeId(), third->GetId() + 1);
  AnimTreeNode* added = copy.CreateNode(AnimTreeNode::kEmpty, copyRoot);
  ASSERT_NE(added, nullptr);
  // The next id is 6 although the copy holds four nodes. Numbering from the node count would give
  // 5, which the copy of third already has.
  EXPECT_EQ(added->GetId(), third->GetId() + 1);
  EXPECT_EQ(copy.NodeCount(), 5u);
}

TEST(AnimTreeNodes, ClonedMixAndBlendKeepTheirSettings) {
  TreeStream s(60, false);
  s.out.U32(1);
  // The lead is found in the copy once every clone exists, whatever the order of cloning.
  s.Node(5, 1, 2, [&] { s.Mix({0.75f, 0.25f}, 3, 0x99, 1, {{1, 42}}); });
  s.Node(8, 2, 0, [&] {
    s.out.F32(1.5f);
    // A 1 here is followed by the id of the bound variable. The default payload in Node writes 0
    // instead and ends there, which loads as an unbound node.
    s.out.U32(1);
    s.out.U32(12);
  });
  s.Node(7, 3, 0);
  s.Keys({});
  s.Variables({});
  AnimTree source;
  ASSERT_TRUE(s.LoadInto(source));
  AnimTree copy;
  copy.CopyFrom(source);
  auto* mix = static_cast<MixNode*>(copy.GetRoot());
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(mix->GetWeights()[0], 0.75f);
  EXPECT_EQ(mix->GetStoredWord(), 0x99u);
  EXPECT_EQ(mix->GetMode(), MixNode::kLed);
  EXPECT_EQ(mix->GetBinding(1), 42u);
  // The lead has to be the copy's own child. A pointer carried over from the source would dangle
  // once the source is destroyed.
  EXPECT_EQ(mix->GetLead(), mix->GetChild(1));
  auto* blend = static_cast<ParamBlendNode*>(mix->GetChild(0));
  EXPECT_EQ(blend->GetParameter(), 1.5f);
  EXPECT_TRUE(blend->IsBound());
  EXPECT_EQ(blend->GetBoundVariable(), 12u);
}

TEST(AnimTreeInterfaceTable, NodesAndVariablesThroughTheTable) {
  AnimTree tree;
  AnimTreeInterface* table = tree.GetInterface();
  EXPECT_EQ(static_cast<void*>(table), static_cast<void*>(&tree));
  EXPECT_EQ(AnimTree::FromInterface(table), &tree);

  NodeKindInterface* mix = table->AddMixNode(nullptr);
  ASSERT_NE(mix, nullptr);
  // Unlike CreateNode, adding through the table without a parent does not make the node the root;
  // SetRoot does that.
  EXPECT_EQ(tree.GetRoot(), nullptr);  // detached
  NodeKindInterface* action = table->AddActionNode(mix);
  ASSERT_NE(action, nullptr);
  AnimTreeNodeInterface* object = AnimTreeNodeInterface::FromKind(action);
  EXPECT_EQ(object->node->GetKind(), AnimTreeNode::kAction);
  EXPECT_EQ(AnimTreeNodeInterface::FromGeneric(object->Generic()), object);
  EXPECT_EQ(object->node->GetParent(), AnimTreeNodeInterface::FromKind(mix)->node);
  EXPECT_EQ(table->SetRoot(mix), nullptr);
  EXPECT_EQ(table->GetRoot(), mix);
  // SetRoot answers the root it replaces. The old root is not deleted, as the next line still adds
  // a child to it.
  EXPECT_EQ(table->SetRoot(table->AddLayerNode(nullptr)), mix);
  EXPECT_NE(table->AddParamBlendNode(mix), nullptr);
  // Kinds 3, 7 and 9 carry no interface.
  for (s32 kind : {3, 7, 9}) EXPECT_EQ(tree.CreateDetachedNode(kind)->GetKindInterface(), nullptr) << kind;

  // Variables: nothing is checked or converted; an id without a variable reads as zero.
  table->AddVariable(5, AnimTreeValue::kInt);
  EXPECT_TRUE(table->HasVariable(5));
  EXPECT_EQ(table->GetVariableType(5), AnimTreeValue::kInt);
  table->SetFloat(5, 1.0f);
  // The setters store raw bits whatever the declared type, so the int reads back as 0x3F800000.
  EXPECT_EQ(static_cast<u32>(table->GetInt(5)), Bits(1.0f));
  table->SetVector(5, {4, 5, 6});
  // The vector overwrites the same storage, and the float reads its first component.
  EXPECT_EQ(table->GetFloat(5), 4.0f);
  EXPECT_EQ(table->GetVector(5), (mth::Vector3{4, 5, 6}));
  EXPECT_FALSE(table->HasVariable(6));
  EXPECT_EQ(table->GetVariableType(6), -1);
  // Setting an id that has no variable is ignored and does not create one.
  table->SetInt(6, 3);
  table->SetVector(6, {1, 1, 1});
  EXPECT_FALSE(table->HasVariable(6));
  EXPECT_EQ(table->GetInt(6), 0);
  EXPECT_EQ(table->GetFloat(6), 0.0f);
  EXPECT_EQ(table->GetVector(6), (mth::Vector3{0, 0, 0}));
}

// Records the kinds visited, in order.
class KindRecorder : public AnimTreeVisitor {
 public:
  // The numbers pushed are the node kinds of the stream format, so an expected visit can be
  // written as a list of kinds.
  void VisitLayer(LayerNode*) override { kinds.push_back(10); }
  void VisitState(StateNode*) override { kinds.push_back(9); }
  void VisitParamBlend(ParamBlendNode*) override { kinds.push_back(8); }
  void VisitMix(MixNode*) override { kinds.push_back(5); }
  void VisitEmpty(EmptyNode*) override { kinds.push_back(7); }
  void VisitTransition(TransitionNode*) override { kinds.push_back(6); }
  void VisitClip(ClipNode*) override { kinds.push_back(4); }
  void VisitActionItem(ActionItemNode*) override { kinds.push_back(3); }
  void VisitAction(ActionNode*) override { kinds.push_back(2); }
  std::vector<s32> kinds;
};

TEST(AnimTreeNodes, AcceptVisitsEachKindAndItsInputs) {
  AnimTree tree;
  AnimTreeNode* root = tree.CreateNode(AnimTreeNode::kLayer, nullptr);
  AnimTreeNode* mix = tree.CreateNode(AnimTreeNode::kMix, root);
  AnimTreeNode* transition = tree.CreateNode(AnimTreeNode::kTransition, mix);
  AnimTreeNode* blend = tree.CreateNode(AnimTreeNode::kParamBlend, transition);
  AnimTreeNode* action = tree.CreateNode(AnimTreeNode::kAction, blend);
  auto* item = static_cast<ActionItemNode*>(tree.CreateNode(AnimTreeNode::kActionItem, action));
  tree.CreateNode(AnimTreeNode::kState, item);  // not visited: items lead into their nested tree
  AnimTreeNode* clip = tree.CreateNode(AnimTreeNode::kClip, root);
  tree.CreateNode(AnimTreeNode::kEmpty, clip);  // not visited: clips have no inputs
  tree.CreateNode(AnimTreeNode::kState, root);
  // The item's input is the root of this nested tree, not its own child nodes, so the visit goes
  // on from the item into the other tree.
  AnimTree* nested = item->EnsureNestedTree();
  ASSERT_NE(nested, nullptr);
  AnimTreeNode* nestedRoot = nested->CreateNode(AnimTreeNode::kEmpty, nullptr);
  nested->CreateNode(AnimTreeNode::kEmpty, nestedRoot);  // not visited: empty nodes have no inputs
  KindRecorder recorder;
  root->Accept(recorder);
  // A node comes before its inputs, and one branch is finished before the next: 10, 5, 6, 8, 2, 3
  // and 7 go down through the mix into the nested tree, then 4 and 9 are the root's other
  // children.
  EXPECT_EQ(recorder.kinds, (std::vector<s32>{10, 5, 6, 8, 2, 3, 7, 4, 9}));
}

// A clip resource file with a small clip of the given duration.
std::vector<u8> ClipFileBytes(f32 duration) {
  pack::AnimClipWriter writer(30.0f, 2, 1);
  writer.AddChannel(anim::kKindTranslation, 0, {{0, 0, 0, 0}, {1, 0, 0, 0}});
  std::vector<u8> block = writer.Write();
  // Bytes 4 to 7 of the block are the duration, replaced here by the caller's value so that the
  // test can recognise its clip.
  std::memcpy(block.data() + 4, &duration, 4);
  pack::OrderedBytes out;
  // With no flags set, the key list that kHasCues announces is absent, and the size and the block
  // follow the frame time directly.
  out.U32(0);
  out.F32(1.0f / 30.0f);
  out.U32(static_cast<u32>(block.size()));
  out.Raw(block.data(), block.size());
  out.U32(0);
  out.F32(0.0f);
  return pack::WithDataFileHeader(ResourceTag("TRL_"), 34, out.data);
}

TEST(AnimTreeLoad, AClipNodeRequestsItsClip) {
  ASSERT_TRUE(loa::Init());
  FakeBigFiles files;
  files.files[0x00700042] = ClipFileBytes(0.5f);
  loa::Implementation service;
  big::SetInterface(&files);
  loa::SetInterface(&service);
  {
    // The inner scope destroys both trees while the service is still installed, since their clip
    // nodes give back their uses as they go.
    TreeStream s(58, true);
    s.out.U32(1);
    s.Node(5, 1, 2);
    s.Node(4, 2, 0, [&] { s.out.U32(0x00700042); });
    s.Node(4, 3, 0, [&] { s.out.U32(0x00700042); });
    s.Keys({});
    s.Variables({});
    AnimTree tree;
    ASSERT_TRUE(s.LoadInto(tree));
    auto* clip = static_cast<ClipNode*>(tree.GetRoot()->GetChild(0));
    EXPECT_EQ(clip->GetClip(), nullptr);  // until the requests are carried out
    service.Flush();
    ASSERT_NE(clip->GetClip(), nullptr);
    EXPECT_EQ(clip->GetClip()->duration, 0.5f);
    EXPECT_EQ(static_cast<ClipNode*>(tree.GetRoot()->GetChild(1))->GetClip(), clip->GetClip());
    // Uses are counted for each node, not for each clip: two nodes of this tree hold one shared
    // clip. Copying the tree adds one use for each cloned node, giving 4.
    EXPECT_EQ(service.UseCountOfKey(0x00700042), 2);
    AnimTree copy;
    copy.CopyFrom(tree);
    EXPECT_EQ(static_cast<ClipNode*>(copy.GetRoot()->GetChild(0))->GetClip(), clip->GetClip());
    EXPECT_EQ(service.UseCountOfKey(0x00700042), 4);
  }
  // Each node dropped its use; the last one freed the clip.
  EXPECT_EQ(service.ObjectOf(0x00700042), nullptr);
  // The service and the files are locals of this test, so the global pointers to them are cleared
  // before they go out of scope.
  loa::SetInterface(nullptr);
  big::SetInterface(nullptr);
  loa::Shutdown();
}

}  // namespace
