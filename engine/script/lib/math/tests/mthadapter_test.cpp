// The MTH_ pairs in the registry and their stack adapters, one member per argument shape.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/base/math/curve.h"
#include "engine/script/lib/math/mth.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "keel/memory/ref32.h"

namespace {

using scripttest::NodeList;

// Calls natives by number through the registry, with arguments pushed in declaration order and
// results popped afterwards, so the stack adapters are tested along with the functions.
class MthAdapter : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    // Registration works on number ranges, and MTH_Triangulate at 8801 lies apart from the others,
    // hence the second call. A failed assertion here keeps the test body from running.
    ASSERT_TRUE(ScriptLibraries::RegisterMth(8150, 8372));
    ASSERT_TRUE(ScriptLibraries::RegisterMth(8801, 8801));
  }

  static void Call(u32 number) { scripttest::CallLibraryFunction(number); }

  static void ExpectEmpty() { scripttest::ExpectStacksEmpty(); }
};

// Walks the library's own table and looks each record up again in the registry, so a pair that is
// listed but not registered fails by name.
TEST_F(MthAdapter, EveryPairIsRegisteredUnderItsNumberAndName) {
  u32 count = 0;
  const ScriptFunctionRecord* pairs = MthPairs(&count);
  // Adding or removing a pair means changing this count.
  ASSERT_EQ(119u, count);
  std::set<std::string> names;
  for (u32 i = 0; i < count; ++i) {
    if (i > 0) {
      EXPECT_LT(pairs[i - 1].id, pairs[i].id);  // ascending, no number twice
    }
    EXPECT_EQ(0u, pairs[i].id & 0xFFFFu);
    const ScriptFunctionRecord* found = ScriptRegistry::Find(pairs[i].id);
    // Fatal, because found is dereferenced in the checks that follow.
    ASSERT_NE(nullptr, found) << pairs[i].name;
    EXPECT_EQ(kScriptKindFunction, found->kind);
    EXPECT_EQ(0, std::strncmp("MTH_", found->name, 4));
    EXPECT_NE(nullptr, found->native);
    names.insert(found->name);
  }
  // The set drops duplicates, so equal sizes mean that no name is used twice.
  EXPECT_EQ(count, names.size());
  // The loop cannot notice two records with exchanged names. These lookups pin a number to its
  // name, and one to its native as well.
  const ScriptFunctionRecord* norm = ScriptRegistry::Find(ScriptRegistry::MakeId(8152, 0));
  ASSERT_NE(nullptr, norm);
  EXPECT_STREQ("MTH_VecNorm", norm->name);
  EXPECT_EQ(reinterpret_cast<ScriptNative>(&MTH_VecNorm), norm->native);
  const ScriptFunctionRecord* shift = ScriptRegistry::Find(ScriptRegistry::MakeId(8257, 0));
  ASSERT_NE(nullptr, shift);
  EXPECT_STREQ("MTH_UIntShiftR", shift->name);
}

TEST_F(MthAdapter, ScalarShapes) {
  ScriptStack::PushFloat(-2.5f);
  Call(8202);  // MTH_FloatAbs
  EXPECT_EQ(2.5f, ScriptStack::PopFloat());
  ExpectEmpty();

  ScriptStack::PushFloat(5);
  ScriptStack::PushFloat(10);
  ScriptStack::PushFloat(0);
  Call(8219);  // MTH_FloatLimit(5, 10, 0): the upper bound first
  // Three arguments were consumed and one result is left.
  EXPECT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(0.0f, ScriptStack::PopFloat());

  ScriptStack::PushInt(-7);
  ScriptStack::PushInt(3);
  Call(8255);  // MTH_IntModulo
  // The remainder takes the sign of the dividend: -7 = -2 * 3 - 1.
  EXPECT_EQ(-1, ScriptStack::PopInt());
  ScriptStack::PushInt(-1);
  ScriptStack::PushInt(28);
  Call(8257);  // MTH_UIntShiftR
  // -1 is 0xFFFFFFFF, and an unsigned shift by 28 leaves the top four bits, 15. A signed shift
  // would have kept -1.
  EXPECT_EQ(15, ScriptStack::PopInt());
  ScriptStack::PushInt(-2147483647 - 1);
  Call(8251);  // MTH_IntAbs
  // The magnitude 2147483648 does not fit in 32 bits, so the smallest integer answers itself.
  EXPECT_EQ(-2147483647 - 1, ScriptStack::PopInt());
  ExpectEmpty();
}

TEST_F(MthAdapter, CurveReferenceShapes) {
  auto* keys = new mth::CurveKey[2]{{0, 0, 0, 0, mth::Curve::kLinear}, {1, 1, 0, 0, mth::Curve::kLinear}};
  // Times run from 0 to 2 and values from 10 to 20, while the keys hold fractions of those ranges.
  auto* curve = new mth::Curve{0, 2, 10, 20, 2, keys, 0, -1, nullptr};
  const u32 ref = Keel::ToRef32(curve);

  ScriptStack::PushWord(ref);
  ScriptStack::PushFloat(1.0f);
  Call(8228);  // MTH_FloatCurve
  EXPECT_EQ(curve->Evaluate(1.0f), ScriptStack::PopFloat());
  // Word 0 is the null curve reference; it answers 0.
  ScriptStack::PushWord(0);
  ScriptStack::PushFloat(1.0f);
  Call(8228);
  EXPECT_EQ(0.0f, ScriptStack::PopFloat());

  ScriptStack::PushWord(ref);
  ScriptStack::PushInt(0);
  Call(8237);  // MTH_FloatCurvePointGet: a vector result
  // A vector result takes three floats of 4 bytes.
  EXPECT_EQ(12u, ScriptStack::ByteTop());
  // Key 0 is at fraction (0, 0), which is time 0 and value 10.
  EXPECT_EQ((MthVec{0, 10, 0}), ScriptStack::PopVector());

  ScriptStack::PushWord(ref);
  ScriptStack::PushFloat(0.5f);
  Call(8238);  // MTH_FloatCurveMarkerSet: nothing pushed
  ExpectEmpty();
  EXPECT_EQ(mth::Curve::kMarker, curve->flags);
  EXPECT_EQ(0.5f, curve->marker);
  delete curve;
  delete[] keys;
}

TEST_F(MthAdapter, ByReferenceStateShapes) {
  MthVec state{0, 0, 0};  // a script variable
  ScriptStack::PushAddress(&state, sizeof(state));
  ScriptStack::PushFloat(1);
  ScriptStack::PushFloat(2);
  ScriptStack::PushFloat(0.5f);
  Call(8182);  // MTH_AvgUpdate
  // The window 0.5 is shorter than the step 1, so the step is used and the answer is the mean of
  // the old sample 0 and the new one 2.
  EXPECT_EQ(1.0f, ScriptStack::PopFloat());
  EXPECT_EQ((MthVec{1, 2, 1}), state);
  ExpectEmpty();

  MthMat vecState{};
  const MthVec v0{2, 4, 6};
  ScriptStack::PushAddress(&vecState, sizeof(vecState));
  ScriptStack::PushVector(v0);
  Call(8185);  // MTH_AvgVecInit
  ExpectEmpty();
  ScriptStack::PushAddress(&vecState, sizeof(vecState));
  ScriptStack::PushFloat(1);
  ScriptStack::PushVector({4, 4, 4});
  ScriptStack::PushFloat(1);
  Call(8186);  // MTH_AvgVecUpdate: ref matrix, float, vector, float -> vector
  // Component means of the stored {2, 4, 6} and the new {4, 4, 4}.
  EXPECT_EQ((MthVec{3, 4, 5}), ScriptStack::PopVector());
  ExpectEmpty();
  // The fourth element of row 0 keeps the step of the last update.
  EXPECT_EQ(1.0f, vecState.m[0][3]);

  MthVec dir{3, 4, 0};
  ScriptStack::PushAddress(&dir, sizeof(dir));
  Call(8154);  // MTH_VecSetNormalize
  ExpectEmpty();
  EXPECT_NEAR(0.6f, dir.x, 1e-7f);

  MthVec axis{0, 0, 5};
  ScriptStack::PushVector({0, 1, 0});
  ScriptStack::PushAddress(&axis, sizeof(axis));
  ScriptStack::PushFloat(0.78539816f);
  Call(8168);  // MTH_VecInCone: vector, ref vector, float -> vector
  // The vector lies 90 degrees from the axis and the cone allows 45, so it is brought to the rim,
  // where y and z are both sin(45 degrees). The axis variable comes back normalized.
  const MthVec cone = ScriptStack::PopVector();
  EXPECT_NEAR(0.70710678f, cone.y, 1e-6f);
  EXPECT_NEAR(0.70710678f, cone.z, 1e-6f);
  EXPECT_EQ((MthVec{0, 0, 1}), axis);
  ExpectEmpty();
}

TEST_F(MthAdapter, ArrayShapes) {
  s32 bits[2] = {0, 0};
  ScriptStack::PushAddress(bits, 4);
  // Widens the extent from the one pushed element to both words; bit 33 lies in the second.
  ScriptStack::SetExtent(0, sizeof bits);
  ScriptStack::PushInt(30);
  ScriptStack::PushInt(33);
  Call(8304);  // MTH_ArrayIntBitSetRange
  // Bits 30 and 31 end the first word, and bits 32 and 33 are the lowest two of the next.
  EXPECT_EQ(static_cast<s32>(0xC0000000u), bits[0]);
  EXPECT_EQ(3, bits[1]);
  ExpectEmpty();

  ScriptStack::PushAddress(bits, 4);
  ScriptStack::SetExtent(0, sizeof bits);
  ScriptStack::PushInt(33);
  Call(8303);  // MTH_ArrayIntBitTest
  EXPECT_EQ(1, ScriptStack::PopInt());

  s32 numbers[3] = {30, 5, 33}, wanted[3] = {1, 1, 1};
  ScriptStack::PushAddress(bits, 4);
  ScriptStack::SetExtent(0, sizeof bits);
  ScriptStack::PushAddress(numbers, 4);
  ScriptStack::SetExtent(0, sizeof numbers);
  ScriptStack::PushAddress(wanted, 4);
  ScriptStack::SetExtent(0, sizeof wanted);
  ScriptStack::PushInt(3);
  ScriptStack::PushInt(5);  // skip the clear bit 5
  Call(8306);  // MTH_ArrayIntBitAnd
  // Bits 30 and 33 are set as wanted. Bit 5 is clear and would be a mismatch, but it is the
  // skipped number.
  EXPECT_EQ(1, ScriptStack::PopInt());
  ExpectEmpty();
}

TEST_F(MthAdapter, GeometricTestShapes) {
  for (const MthVec& v : {MthVec{1, 1, 0}, MthVec{0, 0, 0}, MthVec{4, 0, 0}, MthVec{0, 4, 0}, MthVec{0, 0, 1}}) {
    ScriptStack::PushVector(v);
  }
  Call(8180);  // MTH_INT_PointInTriangle: five vectors -> integer
  EXPECT_EQ(1u, ScriptStack::Count());
  // The point (1, 1) satisfies x + y <= 4, so it is inside the triangle.
  EXPECT_EQ(1, ScriptStack::PopInt());
  ExpectEmpty();
  for (const MthVec& v : {MthVec{6, 0, 0}, MthVec{7, 3, 1}, MthVec{9, -2, 4}, MthVec{-1, -1, -1}, MthVec{5, 5, 5}}) {
    ScriptStack::PushVector(v);
  }
  Call(8179);  // MTH_INT_TriangleAABBox
  // The triangle starts at x = 6 and the box ends at x = 5.
  EXPECT_EQ(0, ScriptStack::PopInt());
  ExpectEmpty();
}

TEST_F(MthAdapter, TriangulateTakesThreeCountsAndFiveArrays) {
  const MthVec square[4] = {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}};
  s32 sides[8] = {0, 1, 1, 2, 2, 3, 3, 0};
  // Lies outside the square, so it removes no triangle.
  MthVec hole{9, 9, 0};
  // 3 * (2 * 4 - 5) = 9 entries, the most that four points can need.
  s32 triangles[9] = {}, neighbours[9] = {};
  // Each array by its first element, the entry's extent the whole array (as a script's element
  // reference has it).
  ScriptStack::PushInt(4);
  ScriptStack::PushAddress(const_cast<MthVec*>(square), 12);
  ScriptStack::SetExtent(0, sizeof square);
  ScriptStack::PushInt(4);
  ScriptStack::PushAddress(sides, 4);
  ScriptStack::SetExtent(0, sizeof sides);
  ScriptStack::PushInt(1);
  ScriptStack::PushAddress(&hole, 12);
  ScriptStack::PushAddress(triangles, 4);
  ScriptStack::SetExtent(0, sizeof triangles);
  ScriptStack::PushAddress(neighbours, 4);
  ScriptStack::SetExtent(0, sizeof neighbours);
  Call(8801);  // MTH_Triangulate
  EXPECT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(2, ScriptStack::PopInt());
  ExpectEmpty();
  // The two triangles share the diagonal, so triangle 0 has neighbour 1 and two outer sides: 1 - 1
  // - 1 = -1.
  EXPECT_EQ(-1, neighbours[0] + neighbours[1] + neighbours[2]);  // the other triangle and -1 twice
}

TEST_F(MthAdapter, VectorAndMatrixShapes) {
  ScriptStack::PushInt(99);  // below the call: untouched
  ScriptStack::PushVector({1, 0, 0});
  ScriptStack::PushVector({0, 1, 0});
  Call(8151);  // MTH_VecCrossProduct
  EXPECT_EQ(2u, ScriptStack::Count());
  // 4 bytes for the 99 and 12 for the vector.
  EXPECT_EQ(16u, ScriptStack::ByteTop());
  EXPECT_EQ((MthVec{0, 0, 1}), ScriptStack::PopVector());
  EXPECT_EQ(99, ScriptStack::PopInt());

  MthMat a, b;
  a.SetIdentity();
  b.SetIdentity();
  a.SetRow(3, {1, 2, 3}, 1);
  // A quarter turn about z. With the translation in a, the factors do not commute, so exchanged
  // arguments would show in the product.
  b.SetRow(0, {0, 1, 0}, 0);
  b.SetRow(1, {-1, 0, 0}, 0);
  ScriptStack::PushMatrix(a);
  ScriptStack::PushMatrix(b);
  Call(8351);  // MTH_M44Mul
  EXPECT_EQ(64u, ScriptStack::ByteTop());
  MthMat product;
  ScriptStack::PopMatrix(&product);
  MthMat expected;
  expected.Compose(a, b);
  EXPECT_EQ(0, std::memcmp(&expected, &product, sizeof(product)));

  MthMat m = a;
  ScriptStack::PushAddress(&m, sizeof(m));
  ScriptStack::PushVector({7, 8, 9});
  Call(8372);  // MTH_M44TranslationSet
  EXPECT_EQ((MthVec{7, 8, 9}), m.GetRow(3));
  ExpectEmpty();

  ScriptStack::PushMatrix(m);
  ScriptStack::PushVector({1, 1, 1});
  Call(8369);  // MTH_M44TransformVertex
  EXPECT_EQ((MthVec{8, 9, 10}), ScriptStack::PopVector());
  ExpectEmpty();
}

}  // namespace
