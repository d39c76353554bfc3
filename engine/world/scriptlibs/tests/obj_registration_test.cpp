// The OBJ_ library's registry records, and its stack adapters against its natives.
#include <set>
#include <string>

#include "engine/world/scriptlibs/tests/obj_fixture.h"
#include "keel/memory/ref32.h"

namespace objlibtest {
namespace {

// Checks the registered object functions from two sides. A table of numbers and names is compared
// with the registry in both directions, so a missing function and an extra one both fail. A second
// table pairs the arguments a script would push with the equivalent native call; each row runs
// natively on one object and through the stack adapter on a twin, and results and object state
// must agree. The same rows then run without a current object. Each row must leave the script
// stack empty, because the next one measures its height from zero.
struct Listed {
  u32 number;
  const char* name;
};

// A function added to the library needs a row here and a higher count in both size checks of the
// first test. Leaving the row out fails as well, because the sweep over unlisted numbers then
// finds the record.
const Listed kListed[] = {
    {0x189C, "OBJ_PosGet"}, {0x18A0, "OBJ_PosSet"}, {0x18A1, "OBJ_PosSetCut"}, {0x189F, "OBJ_PosSetDyn"},
    {0x189D, "OBJ_PosInitGet"}, {0x18D1, "OBJ_StoreInitPos"}, {0x189E, "OBJ_RestoreInitPos"},
    {0x1BDD, "OBJ_OldPosGet"}, {0x1BF4, "OBJ_LocalPosGet"}, {0x1BF5, "OBJ_LocalPosSet"},
    {0x1BE8, "OBJ_local_PosGet"}, {0x1BE9, "OBJ_local_PosSet"}, {0x1BC0, "OBJ_Rejoin"},
    {0x1BC1, "OBJ_RejoinAndOrient"}, {0x18CE, "OBJ_Dist"}, {0x18CF, "OBJ_SqrDist"}, {0x18D0, "OBJ_SqrHorzDist"},
    {0x18B2, "OBJ_VecLocalToGlobal"}, {0x18B3, "OBJ_VecGlobalToLocal"}, {0x18B4, "OBJ_VecLocalToGlobalNoScale"},
    {0x18B5, "OBJ_VecGlobalToLocalNoScale"}, {0x18A2, "OBJ_HorizonGet"}, {0x18A3, "OBJ_SightGet"},
    {0x18A4, "OBJ_BankingGet"}, {0x18A5, "OBJ_HorizonInitGet"}, {0x18A6, "OBJ_SightInitGet"},
    {0x18A7, "OBJ_BankingInitGet"}, {0x18A8, "OBJ_HorizonSet"}, {0x18A9, "OBJ_SightSet"},
    {0x18AA, "OBJ_BankingSet"}, {0x1BBF, "OBJ_OrientTo"}, {0x1BBC, "OBJ_RotateLocal"},
    {0x1BC2, "OBJ_RotateLocalX"}, {0x1BC3, "OBJ_RotateLocalY"}, {0x1BC4, "OBJ_RotateLocalZ"},
    {0x1BBD, "OBJ_RotateGlobal"}, {0x1BC5, "OBJ_RotateGlobalX"}, {0x1BC6, "OBJ_RotateGlobalY"},
    {0x1BC7, "OBJ_RotateGlobalZ"}, {0x1BBE, "OBJ_RotateAroundLocalAxis"}, {0x1BD4, "OBJ_Rotate_FromTo"},
    {0x1BD3, "OBJ_Rotate_FromToBlend"}, {0x1BCE, "OBJ_RotationGetM44"}, {0x1BCF, "OBJ_RotationSetM44"},
    {0x1BF9, "OBJ_MatrixGetM44"}, {0x1BFA, "OBJ_MatrixSetM44"}, {0x1BD0, "OBJ_ScaleGetM44"},
    {0x1BD1, "OBJ_ScaleSetM44"}, {0x1BC8, "OBJ_ScaleSet"}, {0x1BC9, "OBJ_ZoomSet"}, {0x1BD5, "OBJ_ScaleGlobalSet"},
    {0x1BDA, "OBJ_ResetLocalScale"}, {0x18AB, "OBJ_HieSetFather"}, {0x18AC, "OBJ_HieResetFather"},
    {0x18AD, "OBJ_HieGetFather"}, {0x1BF7, "OBJ_HieGetFatherInit"}, {0x1BDC, "OBJ_ChildrenGet"},
    {0x1C03, "OBJ_OwnerGet"}, {0x1900, "OBJ_StatusGet"}, {0x1901, "OBJ_ControlGet"}, {0x1BDE, "OBJ_ControlTest"},
    {0x1BDB, "OBJ_ControlSet"}, {0x1902, "OBJ_ControlApplySet"}, {0x1903, "OBJ_ControlRenderSet"},
    {0x1904, "OBJ_ControlOldPosSet"}, {0x1906, "OBJ_IsApply"}, {0x1905, "OBJ_IsRender"}, {0x19CE, "OBJ_IsDying"},
    {0x1BF0, "OBJ_IsDuplicated"}, {0x1BEF, "OBJ_Resurrect"}, {0x1B59, "OBJ_CustomBitsGet"},
    {0x1B58, "OBJ_CustomBitsSet"}, {0x1B5B, "OBJ_CustomBitsNot"}, {0x1B5A, "OBJ_CustomBitsTest"},
    {0x1BD8, "OBJ_ApplyRankGet"}, {0x1BD6, "OBJ_ApplyRankSet"}, {0x1BD9, "OBJ_RenderRankGet"},
    {0x1BD7, "OBJ_RenderRankSet"}, {0x1C07, "OBJ_SetWorldPause"}, {0x1BE7, "OBJ_WakeUpSet"},
    {0x1BCA, "OBJ_UpdateCullingDistance"}, {0x1C0D, "OBJ_SetViewportVisibility"}, {0x1BFC, "OBJ_ListGet"},
    {0x1BFD, "OBJ_ListSet"}, {0x1BFE, "LST_ObjectNbGet"}, {0x1BFF, "LST_ObjectGet"}, {0x1C00, "LST_ObjectSearch"},
    {0x1964, "OBJ_ArrayFilter"}, {0x1BE0, "OBJ_SectoGet"}, {0x1BF8, "OBJ_SectoGetMask"},
    {0x1BF6, "OBJ_SectoSetMask"}, {0x1BE6, "OBJ_BVGet"}, {0x1BE4, "OBJ_BVMinGet"}, {0x1BE3, "OBJ_BVMaxGet"},
    {0x1BE5, "OBJ_BVCenterGet"}, {0x1BE2, "OBJ_BVView3Dto2DRect"}, {0x1BDF, "OBJ_MdfCreate"},
    {0x1BF1, "OBJ_MdfByRankGet"}, {0x1BF2, "OBJ_MdfCountGet"}, {0x1C24, "OBJ_MdfCountGetByType"},
    {0x19CA, "OBJ_MdfMerge"}, {0x19CB, "OBJ_MdfMergeReplace"}, {0x19CC, "OBJ_MdfMergeReset"},
    {0x19CF, "OBJ_MdfMergeById"}, {0x19D0, "OBJ_MdfMergeMdf"}, {0x19D1, "OBJ_MdfMergeRemoveById"},
    {0x19FB, "OBJ_ActMerge"}, {0x19FA, "OBJ_SklMerge"}, {0x19C8, "OBJ_Duplicate"}, {0x1BEA, "OBJ_DuplicateID"},
    {0x1C23, "OBJ_DuplicatePosSet"}, {0x19D2, "OBJ_DestroyRequest"}, {0x19CD, "OBJ_DestroyWithDelay"},
    {0x18B1, "OBJ_KeyGet"}, {0x1C06, "OBJ_GetWorldKey"}, {0x1BF3, "OBJ_WorldAssign"}, {0x1907, "OBJ_IsLoaded"},
    {0x1BEC, "OBJ_DynIDGet"}, {0x1BEB, "OBJ_DynIDIsValid"}, {0x1C02, "OBJ_OriginalObjGet"},
    {0x1BFB, "OBJ_DuplicatedRefGet"}, {0x1C04, "OBJ_PrefabGetKey"}, {0x1C05, "OBJ_PrefabGetKeyObj"},
    {0x1C0C, "OBJ_GetName"}, {0x1BCC, "DBG_ObjSetType"},
};

using ObjLibRegistration = ObjLibTest;

// Walks from the table to the registry and collects the numbers on the way; the sweep at the end
// uses that set to walk back from the registry to the table.
TEST_F(ObjLibRegistration, EveryListedFunctionIsRegisteredUnderItsNumberAndNoOther) {
  EXPECT_EQ(125u, sizeof(kListed) / sizeof(kListed[0]));
  std::set<u32> numbers;
  for (const Listed& f : kListed) {
    // insert answers false in second for a number already in the set, so a number entered twice is
    // reported with its name.
    EXPECT_TRUE(numbers.insert(f.number).second) << f.name;
    // The id holds the number in its upper 16 bits and 0xFFFF in the lower ones: 0x189C becomes
    // 0x189CFFFF.
    const u32 id = f.number << 16 | 0xFFFF;
    const ScriptFunctionRecord* record = ScriptRegistry::Find(id);
    // Ends the test on a missing record, since the checks below read through the pointer.
    ASSERT_NE(nullptr, record) << f.name;
    EXPECT_EQ(id, record->id) << f.name;
    EXPECT_EQ(4u, record->kind) << f.name;
    EXPECT_EQ(0u, record->flags) << f.name;
    EXPECT_EQ(0u, record->valueSize) << f.name;
    EXPECT_STREQ(f.name, record->name);
    EXPECT_NE(nullptr, record->evaluate) << f.name;
    EXPECT_NE(nullptr, record->native) << f.name;
  }
  u32 count = 0;
  ObjLibraryRecords(&count);
  EXPECT_EQ(125u, count);
  // The range encloses the whole table, whose numbers run from 0x189C to 0x1C24. A new number
  // outside it would need wider bounds to be covered by the sweep.
  for (u32 n = 0x1800; n < 0x1D00; ++n)
    if (!numbers.count(n)) {
      EXPECT_EQ(nullptr, ScriptRegistry::Find(n << 16 | 0xFFFF)) << std::hex << n;
    }
  // The two prefab names share one adapter and keep their own natives.
  const ScriptFunctionRecord* a = ScriptRegistry::Find(0x1C04FFFF);
  const ScriptFunctionRecord* b = ScriptRegistry::Find(0x1C05FFFF);
  EXPECT_EQ(a->evaluate, b->evaluate);
  EXPECT_NE(a->native, b->native);
}

// ---- Adapter against native ------------------------------------------------------------

// One call: its arguments as the script pushes them, the native call on an object, and the
// bytes of its result (0 for none).
struct Call {
  // Only labels failures and is not looked up, so it may describe the case, as "SectoGet outside"
  // does.
  const char* name;
  u32 number;
  // Pushes in the order of the native's parameters, using the same values as the native lambda;
  // the two are kept in step by hand.
  void (*push)(GameObject* other);
  void (*native)(GameObject* o, GameObject* other, u8* result);
  // Also the exact stack height expected after the call. It may not exceed 64, the size of the
  // buffers the tests compare.
  u32 resultBytes;
};

// Copies the raw bytes, so sizeof(T) has to equal the row's resultBytes. That is why some rows
// cast the native's answer to s32 first.
template <class T>
void Put(u8* at, const T& v) {
  std::memcpy(at, &v, sizeof(T));
}

// At namespace scope the row lambdas can use these without a capture, and only lambdas without
// captures convert to the plain function pointers in Call.
const mth::Vector3 kV = {1.0f, 2.0f, -0.5f};
const mth::Vector3 kW = {0.0f, 1.0f, 1.0f};

// Builds the same matrix on every call, so the pushed copy and the one given to the native agree.
// Doubling the first row alone adds a scale that is not uniform to the rotation.
mth::Matrix44 SomeMatrix() {
  mth::Matrix44 m;
  m.FromEulerAngles(0.3f, -0.2f, 1.1f);
  m.m[0][0] *= 2.0f;
  m.m[0][1] *= 2.0f;
  m.m[0][2] *= 2.0f;
  m.SetRow(3, {4.0f, 5.0f, 6.0f}, 1.0f);
  return m;
}

// An object travels on the script stack as a one-word reference, not as a pointer.
void PushRef(GameObject* o) { ScriptStack::PushWord(ScriptObjectRef::Of(o)); }

// A selection that covers the different argument shapes (none, ints, floats, vectors, a matrix, an
// object) and results of 0, 4, 12 and 64 bytes. A row added here runs in both the twin test and
// the null object test.
const Call kCalls[] = {
    {"PosSet", 0x18A0, [](GameObject*) { ScriptStack::PushVector(kV); },
     [](GameObject* o, GameObject*, u8*) { OBJ_PosSet(o, &kV); }, 0},
    {"PosGet", 0x189C, [](GameObject*) {}, [](GameObject* o, GameObject*, u8* r) { OBJ_PosGet(o, reinterpret_cast<ObjVec*>(r)); }, 12},
    {"RotateLocal", 0x1BBC,
     [](GameObject*) {
       // Three different angles, so an adapter that hands them over in the wrong order produces
       // another rotation.
       ScriptStack::PushFloat(0.2f);
       ScriptStack::PushFloat(-0.4f);
       ScriptStack::PushFloat(0.9f);
     },
     [](GameObject* o, GameObject*, u8*) { OBJ_RotateLocal(o, 0.2f, -0.4f, 0.9f); }, 0},
    {"RotateGlobalY", 0x1BC6, [](GameObject*) { ScriptStack::PushFloat(0.7f); },
     [](GameObject* o, GameObject*, u8*) { OBJ_RotateGlobalY(o, 0.7f); }, 0},
    {"Rotate_FromToBlend", 0x1BD3,
     [](GameObject*) {
       ScriptStack::PushVector(kV);
       ScriptStack::PushVector(kW);
       ScriptStack::PushFloat(0.5f);
     },
     [](GameObject* o, GameObject*, u8*) { OBJ_Rotate_FromToBlend(o, &kV, &kW, 0.5f); }, 0},
    {"ScaleSet", 0x1BC8,
     [](GameObject*) {
       ScriptStack::PushFloat(2.0f);
       ScriptStack::PushFloat(1.0f);
       ScriptStack::PushFloat(0.5f);
     },
     [](GameObject* o, GameObject*, u8*) { OBJ_ScaleSet(o, 2.0f, 1.0f, 0.5f); }, 0},
    {"MatrixSetM44", 0x1BFA, [](GameObject*) { ScriptStack::PushMatrix(SomeMatrix()); },
     [](GameObject* o, GameObject*, u8*) {
       // The native takes an address, so the matrix needs a named local.
       const mth::Matrix44 m = SomeMatrix();
       OBJ_MatrixSetM44(o, &m);
     },
     0},
    {"MatrixGetM44", 0x1BF9, [](GameObject*) {},
     [](GameObject* o, GameObject*, u8* r) { OBJ_MatrixGetM44(o, reinterpret_cast<ObjMat*>(r)); }, 64},
    {"VecGlobalToLocal", 0x18B3, [](GameObject*) { ScriptStack::PushVector(kV); },
     [](GameObject* o, GameObject*, u8* r) { OBJ_VecGlobalToLocal(o, &kV, reinterpret_cast<ObjVec*>(r)); }, 12},
    {"Dist", 0x18CE, [](GameObject* other) { PushRef(other); },
     [](GameObject* o, GameObject* other, u8* r) { Put(r, OBJ_Dist(o, other)); }, 4},
    {"OrientTo", 0x1BBF,
     [](GameObject* other) {
       // Mixes an object, two ints and a vector in one call, so each has to be popped with its own
       // size and in its own place.
       PushRef(other);
       ScriptStack::PushInt(1);
       ScriptStack::PushInt(1);
       ScriptStack::PushVector(kW);
     },
     [](GameObject* o, GameObject* other, u8*) { OBJ_OrientTo(o, other, 1, 1, &kW); }, 0},
    {"ControlSet", 0x1BDB,
     [](GameObject*) {
       ScriptStack::PushInt(0x30000);
       ScriptStack::PushInt(0x20);
     },
     [](GameObject* o, GameObject*, u8*) { OBJ_ControlSet(o, 0x30000, 0x20); }, 0},
    {"CustomBitsSet", 0x1B58,
     [](GameObject*) {
       ScriptStack::PushInt(0x0F);
       ScriptStack::PushInt(0x3);
     },
     [](GameObject* o, GameObject*, u8*) { OBJ_CustomBitsSet(o, 0x0F, 0x3); }, 0},
    {"CustomBitsTest", 0x1B5A, [](GameObject*) { ScriptStack::PushInt(0x4); },
     [](GameObject* o, GameObject*, u8* r) { Put(r, static_cast<s32>(OBJ_CustomBitsTest(o, 0x4))); }, 4},
    {"ListSet", 0x1BFD, [](GameObject*) { ScriptStack::PushInt(0x10005); },
     [](GameObject* o, GameObject*, u8*) { OBJ_ListSet(o, 0x10005); }, 0},
    {"SectoGet outside", 0x1BE0, [](GameObject*) { ScriptStack::PushInt(9); },
     [](GameObject* o, GameObject*, u8* r) { Put(r, static_cast<s32>(OBJ_SectoGet(o, 9))); }, 4},
    {"KeyGet", 0x18B1, [](GameObject*) {}, [](GameObject* o, GameObject*, u8* r) { Put(r, OBJ_KeyGet(o)); }, 4},
    {"HieGetFather", 0x18AD, [](GameObject*) {},
     [](GameObject* o, GameObject*, u8* r) { Put(r, Keel::ToRef32(OBJ_HieGetFather(o))); }, 4},
    {"PrefabGetKeyObj", 0x1C05, [](GameObject*) {},
     [](GameObject* o, GameObject*, u8* r) { Put(r, OBJ_PrefabGetKeyObj(o)); }, 4},
    {"DBG_ObjSetType", 0x1BCC, [](GameObject*) { ScriptStack::PushInt(7); },
     [](GameObject* o, GameObject*, u8*) { DBG_ObjSetType(o, 7); }, 0},
};

struct ObjectState {
  ObjectTransform world;
  u32 control, status, custom, listBits;
};

// Copies the transform by value, so the snapshot does not follow later changes to the object.
ObjectState StateOf(GameObject* o) {
  return {*o->GetWorldTransform(), o->controlFlags, o->statusFlags, o->customBits, o->listBits};
}

void ExpectSameState(const ObjectState& a, const ObjectState& b, const char* name) {
  // Transforms may differ by rounding up to the tolerance; the flag words below must match
  // exactly.
  EXPECT_TRUE(ObjectTransform::NearlyEqual(a.world, b.world, 1e-5f)) << name;
  EXPECT_EQ(a.world.flags, b.world.flags) << name;
  EXPECT_EQ(a.control, b.control) << name;
  EXPECT_EQ(a.status, b.status) << name;
  EXPECT_EQ(a.custom, b.custom) << name;
  EXPECT_EQ(a.listBits, b.listBits) << name;
}

// Makes new objects for each row, so the effects of one function do not reach the next comparison.
TEST_F(ObjLibRegistration, EachAdapterDoesWhatItsNativeDoes) {
  for (const Call& c : kCalls) {
    // A father away from the origin makes local and global positions differ, so a function that
    // confuses the two spaces shows up.
    GameObject* father = Make({3, 0, 1});
    GameObject* viaNative = MakeChild(father, {1, 1, 0});
    GameObject* viaAdapter = MakeChild(father, {1, 1, 0});
    GameObject* other = Make({-2, 4, 0});
    for (GameObject* o : {viaNative, viaAdapter}) {
      // Written to the field directly instead of passed to Make, which would register the key with
      // the loader, where the twins would replace each other.
      o->key = 0x00200042;
      // 0x14 includes the bit 0x4 that the CustomBitsTest row asks for, so that row does not test
      // an empty field.
      o->customBits = 0x14;
      OBJ_RotateLocal(o, 0.1f, 0.2f, 0.3f);
    }
    u8 expected[64] = {};
    c.native(viaNative, other, expected);

    // The arguments must be on the stack before the call. The default object is other, not the
    // twin, so an adapter working on the default object would leave the twin unchanged.
    c.push(other);
    EXPECT_EQ(8u, CallAdapter(c.number, viaAdapter, other)) << c.name;
    // Exactly the result may remain: a higher top means arguments were left behind. It asserts
    // because the pop below relies on this size.
    ASSERT_EQ(c.resultBytes, ScriptStack::ByteTop()) << c.name;
    if (c.resultBytes) {
      u8 got[64] = {};
      std::memcpy(got, ScriptStack::Pop(c.resultBytes), c.resultBytes);
      // Bytes can be compared exactly because the twins had the same inputs; even the father
      // reference matches, as both hang under the same father.
      EXPECT_EQ(0, std::memcmp(expected, got, c.resultBytes)) << c.name;
    }
    scripttest::ExpectStacksEmpty();
    ExpectSameState(StateOf(viaNative), StateOf(viaAdapter), c.name);
    // Empties the object lists, so entries made by one row do not carry over into the next.
    WorldManager::Get().ClearObjectLists();
  }
  EXPECT_TRUE(scripttest::Errors().empty());
}

// A script that makes a null reference its current object (ultraobj of a copy that could not be
// made) reaches no native: each adapter pops its arguments and answers its none value, zero.
TEST_F(ObjLibRegistration, NoCurrentObjectAnswersNone) {
  // Serves both as the argument object and as the default object.
  GameObject* me = Make();
  for (const Call& c : kCalls) {
    c.push(me);
    EXPECT_EQ(8u, CallAdapter(c.number, nullptr, me)) << c.name;
    ASSERT_EQ(c.resultBytes, ScriptStack::ByteTop()) << c.name;
    if (c.resultBytes) {
      const u8 zero[64] = {};
      EXPECT_EQ(0, std::memcmp(zero, ScriptStack::Pop(c.resultBytes), c.resultBytes)) << c.name;
    }
    scripttest::ExpectStacksEmpty();
  }
  // The destroy functions destroy nothing and go on.
  EXPECT_EQ(8u, CallAdapter(0x19D2, nullptr, me));
  // An adapter that fell back from the null current object to the default one would have marked me
  // here.
  EXPECT_FALSE(me->IsDying());
  EXPECT_TRUE(scripttest::Errors().empty());
}

// The destroy functions stop the script when they destroy its default object.
TEST_F(ObjLibRegistration, DestroyingTheDefaultObjectStopsTheScript) {
  // hasFrames tells whether the function takes a delay, which then has to be pushed before each
  // call.
  struct Case {
    u32 number;
    bool hasFrames;
  } cases[] = {{0x19CD, true}, {0x19D2, false}};
  for (const Case& c : cases) {
    // Duplicates leave the world after their delay (objects of world files are only
    // switched off).
    GameObject* me = Make();
    GameObject* other = Make();
    me->statusFlags |= GameObject::kStDuplicate;
    other->statusFlags |= GameObject::kStDuplicate;
    // 0x10003 is 65539, but only 0x10003 & 0xFFFF = 3 reaches the countdown. The function without
    // a delay argument sets it to 1.
    if (c.hasFrames) ScriptStack::PushInt(0x10003);
    // Destroying an object that is not the default one lets the script go on, hence the ordinary
    // answer of 8.
    EXPECT_EQ(8u, CallAdapter(c.number, other, me)) << std::hex << c.number;
    EXPECT_TRUE(other->IsDying());
    EXPECT_EQ(c.hasFrames ? 3 : 1, other->disableCountdown);  // the low 16 bits of the delay
    EXPECT_FALSE(me->IsDying());
    if (c.hasFrames) ScriptStack::PushInt(2);
    // The adapter returns the stop status in place of a node address; CallAdapter passes it on as
    // an integer, so it can be compared.
    EXPECT_EQ(kScriptStatusStop, CallAdapter(c.number, me, me)) << std::hex << c.number;
    EXPECT_TRUE(me->IsDying());
    // Leaves no pointers from this case in the list; the objects themselves belong to the fixture,
    // which releases them in TearDown.
    WorldManager::Get().disabledObjects.Free();
    scripttest::ExpectStacksEmpty();
  }
}

}  // namespace
}  // namespace objlibtest
