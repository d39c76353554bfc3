// The operator keywords on integers, floats and vectors. An operator pops its operands
// through their addresses (a variable and a computed value read alike), writes its result
// where the operands began on the byte stack and pushes it. The forms:
//   value      (1 unit)  pop b, pop a, push a op b
//   _cst       (2 units) pop a, push a op c, c the first word of the constant unit
//   affect     (1 unit)  pop b; the top entry is a's address; a = a op b; statement reset
//   affect_cst (2 units) the top entry is a's address; a = a op c; statement reset
// Integer arithmetic wraps; a division or remainder by zero, or the quotient of the
// smallest integer by -1, reports a script error and gives 0 (an affect form leaves its
// variable unchanged) where the processor would trap.
#include <cstdint>
#include <cstring>

#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"

namespace {

using Stack = ScriptStack;

// The three floats lie in x, y, z order with no padding, because whole vectors are copied as raw
// bytes between this struct, the stack and script variables.
struct Vec {
  f32 x, y, z;
};
// PopVec and VecScaleAffect pop a literal 12 bytes while Load and Store copy sizeof(Vec); if the
// two differed, a copy would run past the entry or leave part of it out.
static_assert(sizeof(Vec) == 12, "a script vector is 12 bytes");

// T must be the type the script compiled for this operand: the address carries no type, so the
// bytes are simply taken as a T.
template <class T>
inline T Load(const void* at) {
  return Stack::Read<T>(at);
}
// A byte copy needs neither alignment nor a matching C++ type at the address. T has to be
// trivially copyable.
template <class T>
inline void Store(void* at, const T& v) {
  std::memcpy(at, &v, sizeof(T));
}

// The address an assignment writes through: the top entry, left on the stack.
inline void* Lvalue() {
  void* at = Stack::Peek(0);
  // The fault is raised here, but control still returns to the evaluator with null, so each caller
  // tests the result and leaves through Stopped() before it reads or writes.
  if (!at) [[unlikely]]
    ScriptVm::Fault("an assignment without a variable on the script stack");
  return at;
}
// Returned in place of the next node's address to end the run. The evaluators that use it skip the
// statement reset on that path.
inline u8* Stopped() { return ScriptStatusResult(kScriptStatusStop); }

// ---- Integer operations: false (with the error reported) when the result is undefined ----

using IntOp = bool (*)(s32 a, s32 b, s32* r);

// The sum is formed in unsigned arithmetic because signed overflow is undefined in C++: 2147483647
// + 1 becomes -2147483648. The comma expression stores the result and then yields true.
bool OpPlus(s32 a, s32 b, s32* r) { return *r = static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b)), true; }
bool OpMinus(s32 a, s32 b, s32* r) { return *r = static_cast<s32>(static_cast<u32>(a) - static_cast<u32>(b)), true; }
// The low 32 bits of a product are the same for signed and unsigned operands, so -3 * 5 still
// gives -15, while 65536 * 65536 gives 0.
bool OpMul(s32 a, s32 b, s32* r) { return *r = static_cast<s32>(static_cast<u32>(a) * static_cast<u32>(b)), true; }
bool OpAnd(s32 a, s32 b, s32* r) { return *r = a & b, true; }
bool OpOr(s32 a, s32 b, s32* r) { return *r = a | b, true; }
bool OpXor(s32 a, s32 b, s32* r) { return *r = a ^ b, true; }
// The mask keeps the count in 0 to 31, since a shift by 32 or more is undefined: a count of 33
// shifts by 1 and a count of -1 by 31.
bool OpShiftLeft(s32 a, s32 b, s32* r) { return *r = static_cast<s32>(static_cast<u32>(a) << (b & 31)), true; }
// The left operand stays signed so that the sign bit is copied in. This rounds down where OpDiv
// rounds toward zero: -7 >> 1 is -4, but -7 / 2 is -3.
bool OpShiftRight(s32 a, s32 b, s32* r) { return *r = a >> (b & 31), true; }

// On failure *r is left unwritten; the caller decides whether that means a 0 on the stack or an
// untouched variable.
bool OpDiv(s32 a, s32 b, s32* r) {
  // The second case is the one quotient that does not fit: -2147483648 / -1 would be 2147483648,
  // one more than the largest s32.
  if (b == 0 || (a == INT32_MIN && b == -1)) [[unlikely]] {
    ScriptVm::ReportError(b == 0 ? "script integer division by zero" : "script integer division overflows");
    return false;
  }
  *r = a / b;
  return true;
}

// The remainder of the smallest integer by -1 is 0; only a zero divisor is an error.
bool OpModulo(s32 a, s32 b, s32* r) {
  // A divisor of -1 passes this test and gets its 0 below without a division, because the
  // processor's divide can trap on the smallest integer even though the remainder exists.
  // Otherwise the sign follows the dividend: -7 % 3 is -1.
  if (b == 0) [[unlikely]] {
    ScriptVm::ReportError("script integer remainder of a division by zero");
    return false;
  }
  *r = b == -1 ? 0 : a % b;
  return true;
}

// The operation is a template argument, so each operator becomes a plain function of the one
// signature the keyword table holds.
template <IntOp F>
u8* IntValue(u8* node) {
  // The right operand was pushed last and comes off first: for 7 - 3, b is 3 and a is 7. Both are
  // copied out before the push, which reuses their bytes.
  const s32 b = Load<s32>(Stack::Pop(4));
  const s32 a = Load<s32>(Stack::Pop(4));
  s32 r = 0;
  // The result is pushed after an error too, so the expression around it finds the stack at the
  // depth it expects.
  if (!F(a, b, &r)) r = 0;
  Stack::PushInt(r);
  // A unit is 8 bytes, so this is the node right after a one-unit keyword.
  return node + 8;
}

template <IntOp F>
u8* IntConst(u8* node) {
  const s32 a = Load<s32>(Stack::Pop(4));
  s32 r = 0;
  // The constant sits in the unit after the keyword. Returning node + 16 steps over it; node + 8
  // would run the constant as a keyword.
  if (!F(a, Load<s32>(node + 8), &r)) r = 0;
  Stack::PushInt(r);
  return node + 16;
}

template <IntOp F>
u8* IntAffect(u8* node) {
  // The value must come off before Lvalue() looks at the top entry, or the result would be written
  // through the value's address instead of the variable's.
  const s32 b = Load<s32>(Stack::Pop(4));
  void* at = Lvalue();
  if (!at) return Stopped();
  // Left uninitialized on purpose: it is read only when F returned true, and then F has set it.
  s32 r;
  if (F(Load<s32>(at), b, &r)) Store(at, r);
  // This runs after a failed operation as well, so the variable's address does not stay on the
  // stack for the next statement.
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

// Nothing is popped before Lvalue(), because the right operand is in the node and the variable's
// address is already on top.
template <IntOp F>
u8* IntAffectConst(u8* node) {
  void* at = Lvalue();
  if (!at) return Stopped();
  s32 r;
  if (F(Load<s32>(at), Load<s32>(node + 8), &r)) Store(at, r);
  ScriptVm::ResetToStatementBase();
  return node + 16;
}

// Increments: the top entry is the variable's address; no pop.
template <s32 Step>
u8* IntStep(u8* node) {
  void* at = Lvalue();
  if (!at) return Stopped();
  // A step of -1 becomes 0xFFFFFFFF, and adding it modulo 2^32 subtracts one: 5 gives 4. Unsigned
  // addition also lets 2147483647 step to -2147483648 without undefined behaviour.
  Store(at, static_cast<s32>(Load<u32>(at) + static_cast<u32>(Step)));
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

// The answer is pushed as an integer even for a condition, so integer keywords such as intnot and
// andop can take it directly.
template <bool (*Test)(s32, s32)>
u8* IntCompare(u8* node) {
  const s32 b = Load<s32>(Stack::Pop(4));
  const s32 a = Load<s32>(Stack::Pop(4));
  Stack::PushInt(Test(a, b) ? 1 : 0);
  return node + 8;
}

bool IntEq(s32 a, s32 b) { return a == b; }
bool IntNe(s32 a, s32 b) { return a != b; }
bool IntGt(s32 a, s32 b) { return a > b; }
bool IntGe(s32 a, s32 b) { return a >= b; }
bool IntLt(s32 a, s32 b) { return a < b; }
bool IntLe(s32 a, s32 b) { return a <= b; }

u8* KwIntNeg(u8* node) {
  // Subtracting from an unsigned zero keeps the smallest integer defined: it has no positive
  // counterpart and negates to itself.
  Stack::PushInt(static_cast<s32>(0u - Load<u32>(Stack::Pop(4))));
  return node + 8;
}

u8* KwIntNot(u8* node) {
  // Logical, not bitwise: 0 gives 1 and any other value, such as 5 or -1, gives 0.
  Stack::PushInt(Load<s32>(Stack::Pop(4)) == 0 ? 1 : 0);
  return node + 8;
}

u8* KwInvert(u8* node) {
  // Bitwise, in contrast to KwIntNot: 5 gives -6 and 0 gives -1.
  Stack::PushInt(~Load<s32>(Stack::Pop(4)));
  return node + 8;
}

// ---- Float operations -------------------------------------------------------------------

using FloatOp = f32 (*)(f32 a, f32 b);

// Float operations have no failure result, so their callers push or store whatever comes back,
// infinities and NaN included.
f32 FPlus(f32 a, f32 b) { return a + b; }
f32 FMinus(f32 a, f32 b) { return a - b; }
f32 FMul(f32 a, f32 b) { return a * b; }
// No test for zero and no script error: under IEEE rules 1 / 0 is infinity and 0 / 0 is NaN.
f32 FDiv(f32 a, f32 b) { return a / b; }

template <FloatOp F>
u8* FloatValue(u8* node) {
  const f32 b = Load<f32>(Stack::Pop(4));
  const f32 a = Load<f32>(Stack::Pop(4));
  Stack::PushFloat(F(a, b));
  return node + 8;
}

template <FloatOp F>
u8* FloatConst(u8* node) {
  const f32 a = Load<f32>(Stack::Pop(4));
  // The constant word is read as the bits of a float, not as an integer to be converted.
  Stack::PushFloat(F(a, Load<f32>(node + 8)));
  return node + 16;
}

template <FloatOp F>
u8* FloatAffect(u8* node) {
  const f32 b = Load<f32>(Stack::Pop(4));
  void* at = Lvalue();
  if (!at) return Stopped();
  Store(at, F(Load<f32>(at), b));
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

template <FloatOp F>
u8* FloatAffectConst(u8* node) {
  void* at = Lvalue();
  if (!at) return Stopped();
  Store(at, F(Load<f32>(at), Load<f32>(node + 8)));
  ScriptVm::ResetToStatementBase();
  return node + 16;
}

template <int Step>
u8* FloatStep(u8* node) {
  void* at = Lvalue();
  if (!at) return Stopped();
  // From 16777216 upward neighbouring floats are more than 1 apart, so an increment there can
  // leave the value unchanged: 16777216 + 1 rounds back to 16777216.
  Store(at, Load<f32>(at) + static_cast<f32>(Step));
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

// Float comparisons push the float 1.0 or 0.0; every one but "different" is false with NaN.
template <bool (*Test)(f32, f32)>
u8* FloatCompare(u8* node) {
  const f32 b = Load<f32>(Stack::Pop(4));
  const f32 a = Load<f32>(Stack::Pop(4));
  Stack::PushFloat(Test(a, b) ? 1.0f : 0.0f);
  return node + 8;
}

bool FloatEq(f32 a, f32 b) { return a == b; }
// Written as the negation of FloatEq so that the two are opposites for every input: with a NaN on
// either side this one is true.
bool FloatNe(f32 a, f32 b) { return !(a == b); }
bool FloatGt(f32 a, f32 b) { return a > b; }
bool FloatGe(f32 a, f32 b) { return a >= b; }
bool FloatLt(f32 a, f32 b) { return a < b; }
bool FloatLe(f32 a, f32 b) { return a <= b; }

// Flipping the sign bit turns 0.0 into -0.0, which 0 - v would not do, and keeps the other bits of
// a NaN. The copies through memcpy avoid reading a float through an integer pointer.
inline f32 FlipSign(f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  bits ^= 0x80000000u;
  std::memcpy(&v, &bits, 4);
  return v;
}

u8* KwFloatNeg(u8* node) {
  Stack::PushFloat(FlipSign(Load<f32>(Stack::Pop(4))));
  return node + 8;
}

u8* KwFloatNot(u8* node) {
  // Both zeros compare equal to 0.0f and give 1.0; a NaN does not and gives 0.0.
  Stack::PushFloat(Load<f32>(Stack::Pop(4)) == 0.0f ? 1.0f : 0.0f);
  return node + 8;
}

// ---- Vector operations ------------------------------------------------------------------

inline Vec PopVec() { return Load<Vec>(Stack::Pop(12)); }
inline f32 PopScalar() { return Load<f32>(Stack::Pop(4)); }
inline void PushVec(const Vec& v) { Stack::PushValue(v); }
inline Vec Scaled(const Vec& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }

u8* KwVecPlus(u8* node) {
  const Vec b = PopVec();
  const Vec a = PopVec();
  PushVec({a.x + b.x, a.y + b.y, a.z + b.z});
  return node + 8;
}

u8* KwVecMinus(u8* node) {
  const Vec b = PopVec();
  const Vec a = PopVec();
  PushVec({a.x - b.x, a.y - b.y, a.z - b.z});
  return node + 8;
}

u8* KwVecMul1(u8* node) {  // vector, then float
  // The operands differ in size, 4 and 12 bytes, so the pops must mirror the push order exactly;
  // swapped, each would read part of the other operand.
  const f32 s = PopScalar();
  const Vec a = PopVec();
  PushVec(Scaled(a, s));
  return node + 8;
}

u8* KwVecMul2(u8* node) {  // float, then vector
  // The mirror of KwVecMul1: here the 12-byte vector is on top and the scalar lies beneath it.
  const Vec b = PopVec();
  const f32 s = PopScalar();
  PushVec(Scaled(b, s));
  return node + 8;
}

// Multiplies component by component, neither a dot nor a cross product: (1, 2, 3) and (4, 5, 6)
// give (4, 10, 18).
u8* KwVecMul3(u8* node) {
  const Vec b = PopVec();
  const Vec a = PopVec();
  PushVec({a.x * b.x, a.y * b.y, a.z * b.z});
  return node + 8;
}

// One reciprocal scales all three components alike.
u8* KwVecDiv(u8* node) {
  // A zero divisor is not tested for: (2, 0, 0) / 0 multiplies by infinity and gives (infinity,
  // NaN, NaN).
  const f32 s = PopScalar();
  const Vec a = PopVec();
  PushVec(Scaled(a, 1.0f / s));
  return node + 8;
}

u8* KwVecNeg(u8* node) {
  const Vec a = PopVec();
  PushVec({FlipSign(a.x), FlipSign(a.y), FlipSign(a.z)});
  return node + 8;
}

template <bool Equal>
u8* VecCompare(u8* node) {
  const Vec b = PopVec();
  const Vec a = PopVec();
  // The comparison is exact, with no tolerance. A NaN component makes it false, so vecequal then
  // gives 0 and vecdifferent gives 1, pushed as integers unlike the float comparisons.
  const bool same = a.x == b.x && a.y == b.y && a.z == b.z;
  Stack::PushInt(same == Equal ? 1 : 0);
  return node + 8;
}

// a += b and a -= b through the top entry's address, then the statement reset.
template <int Sign>
u8* VecAddAffect(u8* node) {
  const Vec b = PopVec();
  void* at = Lvalue();
  if (!at) return Stopped();
  const Vec a = Load<Vec>(at);
  // Multiplying by 1 or -1 is exact, so one body serves both signs with no extra rounding.
  constexpr f32 s = static_cast<f32>(Sign);
  Store(at, Vec{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z});
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

// a *= s (or a *= 1 / s): both entries popped, no statement reset.
template <bool Divide>
u8* VecScaleAffect(u8* node) {
  const f32 s = PopScalar();
  // Pop returns the entry's address, which for a variable is the variable itself, so the scaled
  // vector is stored there. With a divisor of 4 the factor is 0.25 and (8, 4, 2) becomes (2, 1,
  // 0.5).
  void* at = Stack::Pop(12);
  const f32 factor = Divide ? 1.0f / s : s;
  Store(at, Scaled(Load<Vec>(at), factor));
  return node + 8;
}


// Each row ties a keyword number and name to its evaluator. The evaluator fixes the node's length,
// so a _cst row needs one of the Const templates, which step over two units. Number 2808,
// vecaffect, belongs to the variable family.
constexpr ScriptKeyword::Evaluator kOperatorRows[] = {
    QEX_KW(2510, "sleft", &IntValue<OpShiftLeft>),
    QEX_KW(2511, "sright", &IntValue<OpShiftRight>),
    QEX_KW(2512, "orop", &IntValue<OpOr>),
    QEX_KW(2513, "andop", &IntValue<OpAnd>),
    QEX_KW(2514, "moduloop", &IntValue<OpModulo>),
    QEX_KW(2515, "xorop", &IntValue<OpXor>),
    QEX_KW(2516, "invert", &KwInvert),
    QEX_KW(2517, "sleftaffect", &IntAffect<OpShiftLeft>),
    QEX_KW(2518, "srightaffect", &IntAffect<OpShiftRight>),
    QEX_KW(2519, "oropaffect", &IntAffect<OpOr>),
    QEX_KW(2520, "andopaffect", &IntAffect<OpAnd>),
    QEX_KW(2521, "moduloaffect", &IntAffect<OpModulo>),
    QEX_KW(2522, "xoraffect", &IntAffect<OpXor>),
    QEX_KW(2600, "intminus", &IntValue<OpMinus>),
    QEX_KW(2601, "intplus", &IntValue<OpPlus>),
    QEX_KW(2602, "intmul", &IntValue<OpMul>),
    QEX_KW(2603, "intdiv", &IntValue<OpDiv>),
    QEX_KW(2604, "intnot", &KwIntNot),
    QEX_KW(2605, "intneg", &KwIntNeg),
    QEX_KW(2606, "intplusaffect", &IntAffect<OpPlus>),
    QEX_KW(2607, "intincaffect", &IntStep<1>),
    QEX_KW(2608, "intminusaffect", &IntAffect<OpMinus>),
    QEX_KW(2609, "intdecaffect", &IntStep<-1>),
    QEX_KW(2610, "intmulaffect", &IntAffect<OpMul>),
    QEX_KW(2611, "intdivaffect", &IntAffect<OpDiv>),
    QEX_KW(2630, "intequal", &IntCompare<IntEq>),
    QEX_KW(2631, "intdifferent", &IntCompare<IntNe>),
    QEX_KW(2632, "intgreateq", &IntCompare<IntGe>),
    QEX_KW(2633, "intgreat", &IntCompare<IntGt>),
    QEX_KW(2634, "intlesseq", &IntCompare<IntLe>),
    QEX_KW(2635, "intless", &IntCompare<IntLt>),
    QEX_KW(2700, "floatminus", &FloatValue<FMinus>),
    QEX_KW(2701, "floatplus", &FloatValue<FPlus>),
    QEX_KW(2702, "floatmul", &FloatValue<FMul>),
    QEX_KW(2703, "floatdiv", &FloatValue<FDiv>),
    QEX_KW(2704, "floatnot", &KwFloatNot),
    QEX_KW(2705, "floatneg", &KwFloatNeg),
    QEX_KW(2706, "floatplusaffect", &FloatAffect<FPlus>),
    QEX_KW(2707, "floatincaffect", &FloatStep<1>),
    QEX_KW(2708, "floatminusaffect", &FloatAffect<FMinus>),
    QEX_KW(2709, "floatdecaffect", &FloatStep<-1>),
    QEX_KW(2710, "floatmulaffect", &FloatAffect<FMul>),
    QEX_KW(2711, "floatdivaffect", &FloatAffect<FDiv>),
    QEX_KW(2730, "floatequal", &FloatCompare<FloatEq>),
    QEX_KW(2731, "floatdifferent", &FloatCompare<FloatNe>),
    QEX_KW(2732, "floatgreateq", &FloatCompare<FloatGe>),
    QEX_KW(2733, "floatgreat", &FloatCompare<FloatGt>),
    QEX_KW(2734, "floatlesseq", &FloatCompare<FloatLe>),
    QEX_KW(2735, "floatless", &FloatCompare<FloatLt>),
    QEX_KW(2800, "vecequal", &VecCompare<true>),
    QEX_KW(2801, "vecdifferent", &VecCompare<false>),
    QEX_KW(2802, "vecminus", &KwVecMinus),
    QEX_KW(2803, "vecplus", &KwVecPlus),
    QEX_KW(2804, "vecmul1", &KwVecMul1),
    QEX_KW(2805, "vecmul2", &KwVecMul2),
    QEX_KW(2806, "vecdiv", &KwVecDiv),
    QEX_KW(2807, "vecneg", &KwVecNeg),
    QEX_KW(2809, "vecplusaffect", &VecAddAffect<1>),
    QEX_KW(2810, "vecminusaffect", &VecAddAffect<-1>),
    QEX_KW(2811, "vecmulaffect", &VecScaleAffect<false>),
    QEX_KW(2812, "vecdivaffect", &VecScaleAffect<true>),
    QEX_KW(2814, "vecmul3", &KwVecMul3),
    QEX_KW(3124, "intminus_cst", &IntConst<OpMinus>),
    QEX_KW(3125, "intplus_cst", &IntConst<OpPlus>),
    QEX_KW(3126, "intmul_cst", &IntConst<OpMul>),
    QEX_KW(3127, "sleft_cst", &IntConst<OpShiftLeft>),
    QEX_KW(3128, "sright_cst", &IntConst<OpShiftRight>),
    QEX_KW(3129, "orop_cst", &IntConst<OpOr>),
    QEX_KW(3130, "andop_cst", &IntConst<OpAnd>),
    QEX_KW(3131, "moduloop_cst", &IntConst<OpModulo>),
    QEX_KW(3132, "xorop_cst", &IntConst<OpXor>),
    QEX_KW(3133, "floatminus_cst", &FloatConst<FMinus>),
    QEX_KW(3134, "floatplus_cst", &FloatConst<FPlus>),
    QEX_KW(3135, "floatmul_cst", &FloatConst<FMul>),
    QEX_KW(3136, "intminusaffect_cst", &IntAffectConst<OpMinus>),
    QEX_KW(3137, "intplusaffect_cst", &IntAffectConst<OpPlus>),
    QEX_KW(3138, "intmulaffect_cst", &IntAffectConst<OpMul>),
    QEX_KW(3139, "sleftaffect_cst", &IntAffectConst<OpShiftLeft>),
    QEX_KW(3140, "srightaffect_cst", &IntAffectConst<OpShiftRight>),
    QEX_KW(3141, "oropaffect_cst", &IntAffectConst<OpOr>),
    QEX_KW(3142, "andopaffect_cst", &IntAffectConst<OpAnd>),
    QEX_KW(3143, "moduloaffect_cst", &IntAffectConst<OpModulo>),
    QEX_KW(3144, "xoraffect_cst", &IntAffectConst<OpXor>),
    QEX_KW(3145, "floatminusaffect_cst", &FloatAffectConst<FMinus>),
    QEX_KW(3146, "floatplusaffect_cst", &FloatAffectConst<FPlus>),
    QEX_KW(3147, "floatmulaffect_cst", &FloatAffectConst<FMul>),
};


}  // namespace

// The row count is computed from the array, so an added row is included without another edit. The
// table has static storage and outlives any use of the returned family.
ScriptKeyword::Family ScriptKeyword::OperatorFamily() {
  return {kOperatorRows, sizeof(kOperatorRows) / sizeof(kOperatorRows[0])};
}
