/*
 * Maps keyword numbers to names and enters the script keywords into the registry. Register gathers
 * the placeholder numbers and the rows of the five families into a local array, fills in shared
 * evaluators, sorts by number and hands each complete row to ScriptRegistry. Field identifiers go
 * in separately through RegisterFields, all with the one field evaluator. Name and evaluator
 * lookups scan constant tables directly, so they work before anything is registered.
 */
#include "engine/script/scriptkeywords.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/script/scriptvaluetypes.h"

namespace ScriptKeyword {
namespace {

// None of these numbers appears in kEntries, so NameOf answers null for them; Register gives each
// one ScriptEvalVoid.
constexpr u32 kPlaceholders[] = {2000, 2001, 2002, 2004, 2005, 2006, 2007, 2049, 2050, 2051, 2052, 2053, 2054,
                                 2055, 2056, 2059, 2066, 2095, 2096, 3116, 3117, 3154, 3156, 3166, 3200};

// The field identifiers: 4050-4064, 4070-4079, 4100-4106, 4110-4112, 4120-4124.
constexpr u32 kFields[] = {4050, 4051, 4052, 4053, 4054, 4055, 4056, 4057, 4058, 4059, 4060, 4061, 4062, 4063,
                           4064, 4070, 4071, 4072, 4073, 4074, 4075, 4076, 4077, 4078, 4079, 4100, 4101, 4102,
                           4103, 4104, 4105, 4106, 4110, 4111, 4112, 4120, 4121, 4122, 4123, 4124};

// Two names occur twice, and their order matters: NumberOf takes the first match, so "ultramdf"
// gives 2061 and "ultras" gives 2064, while NameOf still resolves 2062 and 2065.
constexpr Entry kEntries[] = {
    {2003, "switch"},
    {2060, "ultraobj"}, {2061, "ultramdf"}, {2062, "ultramdf"}, {2063, "ultrauniv"}, {2064, "ultras"},
    {2065, "ultras"},
    {2070, "return"}, {2071, "returntrack"}, {2072, "returninstance"}, {2073, "meta"}, {2074, "duringinit"},
    {2075, "during"}, {2076, "wait"}, {2077, "cfloat"}, {2078, "cint"}, {2079, "exectrack"}, {2080, "cvector"},
    {2081, "popproc"}, {2082, "call"}, {2083, "inprocstack"}, {2084, "outprocstack"},
    {2088, "field"}, {2089, "field_a1"}, {2090, "field_a2"}, {2091, "field_a3"}, {2092, "poppproc"},
    {2097, "vcall"}, {2098, "mcall"}, {2099, "cvector4"}, {2100, "jumpfalsesp"}, {2101, "jump"},
    {2102, "jumpfalse"}, {2103, "jumptrue"}, {2104, "jumpff"}, {2105, "jumptruesp"},
    {2510, "sleft"}, {2511, "sright"}, {2512, "orop"}, {2513, "andop"}, {2514, "moduloop"}, {2515, "xorop"},
    {2516, "invert"}, {2517, "sleftaffect"}, {2518, "srightaffect"}, {2519, "oropaffect"}, {2520, "andopaffect"},
    {2521, "moduloaffect"}, {2522, "xoraffect"},
    {2550, "affect4"}, {2551, "affectX"},
    {2600, "intminus"}, {2601, "intplus"}, {2602, "intmul"}, {2603, "intdiv"}, {2604, "intnot"}, {2605, "intneg"},
    {2606, "intplusaffect"}, {2607, "intincaffect"}, {2608, "intminusaffect"}, {2609, "intdecaffect"},
    {2610, "intmulaffect"}, {2611, "intdivaffect"},
    {2630, "intequal"}, {2631, "intdifferent"}, {2632, "intgreateq"}, {2633, "intgreat"}, {2634, "intlesseq"},
    {2635, "intless"},
    {2700, "floatminus"}, {2701, "floatplus"}, {2702, "floatmul"}, {2703, "floatdiv"}, {2704, "floatnot"},
    {2705, "floatneg"}, {2706, "floatplusaffect"}, {2707, "floatincaffect"}, {2708, "floatminusaffect"},
    {2709, "floatdecaffect"}, {2710, "floatmulaffect"}, {2711, "floatdivaffect"},
    {2730, "floatequal"}, {2731, "floatdifferent"}, {2732, "floatgreateq"}, {2733, "floatgreat"},
    {2734, "floatlesseq"}, {2735, "floatless"},
    {2800, "vecequal"}, {2801, "vecdifferent"}, {2802, "vecminus"}, {2803, "vecplus"}, {2804, "vecmul1"},
    {2805, "vecmul2"}, {2806, "vecdiv"}, {2807, "vecneg"}, {2808, "vecaffect"}, {2809, "vecplusaffect"},
    {2810, "vecminusaffect"}, {2811, "vecmulaffect"}, {2812, "vecdivaffect"}, {2813, "mmcall"}, {2814, "vecmul3"},
    {3002, "localvar"}, {3003, "localvar_a1"}, {3004, "localvar_a2"}, {3005, "localvar_a3"},
    {3052, "fctvar"}, {3053, "fctvar_a1"}, {3054, "fctvar_a2"}, {3055, "fctvar_a3"},
    {3102, "globalvar"}, {3103, "globalvar_a1"}, {3104, "globalvar_a2"}, {3105, "globalvar_a3"},
    {3112, "globalvarEX"}, {3113, "globalvar_a1EX"}, {3114, "globalvar_a2EX"}, {3115, "globalvar_a3EX"},
    {3118, "csignal"}, {3119, "m44affect"}, {3120, "returnpp"}, {3121, "cvector000"}, {3122, "cvector001"},
    {3123, "affect44"},
    {3124, "intminus_cst"}, {3125, "intplus_cst"}, {3126, "intmul_cst"}, {3127, "sleft_cst"}, {3128, "sright_cst"},
    {3129, "orop_cst"}, {3130, "andop_cst"}, {3131, "moduloop_cst"}, {3132, "xorop_cst"}, {3133, "floatminus_cst"},
    {3134, "floatplus_cst"}, {3135, "floatmul_cst"}, {3136, "intminusaffect_cst"}, {3137, "intplusaffect_cst"},
    {3138, "intmulaffect_cst"}, {3139, "sleftaffect_cst"}, {3140, "srightaffect_cst"}, {3141, "oropaffect_cst"},
    {3142, "andopaffect_cst"}, {3143, "moduloaffect_cst"}, {3144, "xoraffect_cst"}, {3145, "floatminusaffect_cst"},
    {3146, "floatplusaffect_cst"}, {3147, "floatmulaffect_cst"},
    {3148, "localvar_intincaffect"}, {3149, "localvar_intdecaffect"}, {3150, "ultramdflocal"},
    {3151, "ultramdfglobal"}, {3152, "ultraobjlocal"}, {3153, "ultraobjglobal"}, {3155, "exectracksuper"},
    {3160, "ultras1"}, {3161, "ultras2"}, {3162, "ultras3"}, {3163, "jumpand"}, {3164, "jumpor"},
    {3165, "jumptestend"},
    {3168, "dynarray_clear"}, {3169, "dynarray_free"}, {3170, "dynarray_add"}, {3171, "dynarray_getnum"},
    {3172, "dynarray_getat"}, {3173, "dynarray_setgran"}, {3174, "dynarray_removeat"}, {3175, "dynarray_setat"},
    {3176, "dynarray_insat"}, {3177, "dynarray_sort"},
    {3249, "makeaddress"}, {3250, "pint_set"}, {3251, "pint_get"}, {3252, "pint_add"}, {3260, "pfloat_set"},
    {3261, "pfloat_get"}, {3262, "pfloat_add"}, {3263, "pint16_set"}, {3264, "pint16_get"}, {3265, "pint16_add"},
};

}  // namespace

const Entry* Entries() { return kEntries; }
u32 Count() { return sizeof(kEntries) / sizeof(kEntries[0]); }

// Exact, case-sensitive match by linear scan. 0 can mean "not found" because no entry has that
// number.
u32 NumberOf(const char* name) {
  if (!name) return 0;
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.number;
  return 0;
}

const char* NameOf(u32 number) {
  for (const Entry& e : kEntries)
    if (e.number == number) return e.name;
  return nullptr;
}

const u32* PlaceholderNumbers() { return kPlaceholders; }
u32 PlaceholderCount() { return sizeof(kPlaceholders) / sizeof(kPlaceholders[0]); }

bool Register() {
  // Placeholders and every family's rows, then registered by ascending number.
  constexpr u32 kMaxRows = 320;
  // Left uninitialized; only the first n rows hold data, so every later loop stops at n.
  Evaluator rows[kMaxRows];
  u32 n = 0;
  bool ok = true;
  // A row beyond the capacity is dropped and turns the result false, but the rows already taken
  // are still registered. The 25 placeholders come out of the same 320, leaving 295 for the
  // families.
  auto take = [&](const Evaluator& row) {
    if (n < kMaxRows) rows[n++] = row;
    else ok = false;
  };
  for (u32 number : kPlaceholders) take({number, "SCR_eval_Void", &ScriptEvalVoid});
  // Rows are copied, so the evaluators filled in below never reach the families' own tables.
  for (const Family family : {ControlFamily(), OperatorFamily(), CallFamily(), VariableFamily(), DynArrayFamily()})
    for (u32 i = 0; i < family.count; ++i) take(family.rows[i]);
  // Gives a row without an evaluator the one of the first row, in gathering order, that has the
  // same record name. Placeholders were gathered first, so a family row named "SCR_eval_Void" with
  // a null evaluator receives ScriptEvalVoid.
  for (u32 i = 0; i < n; ++i) {
    if (rows[i].evaluate) continue;
    for (u32 j = 0; j < n && !rows[i].evaluate; ++j)
      if (rows[j].evaluate && std::strcmp(rows[j].recordName, rows[i].recordName) == 0) rows[i].evaluate = rows[j].evaluate;
  }
  // Ascending numbers also mean ascending ids, since Id only shifts. The sort is not stable: rows
  // sharing a number may be registered in either order.
  std::sort(rows, rows + n, [](const Evaluator& a, const Evaluator& b) { return a.number < b.number; });
  for (u32 i = 0; i < n; ++i) {
    // Still null means that no row of that record name had an evaluator. The row is left out and
    // the others go on.
    if (!rows[i].evaluate) {
      ok = false;
      continue;
    }
    // Value-initialized, so the members not set below stay zero.
    ScriptFunctionRecord record{};
    record.evaluate = rows[i].evaluate;
    // The number goes into the high 16 bits: 2101 (0x835) becomes 0x08350000.
    record.id = Id(rows[i].number);
    record.kind = kScriptKindKeyword;
    record.name = rows[i].recordName;
    // Register stands left of && so that it runs even after an earlier failure; swapped, the first
    // refusal would skip all remaining rows.
    ok = ScriptRegistry::Register(record) && ok;
  }
  return ok;
}

// Reads the family tables, not the registry. A placeholder number therefore gives null, and so
// does a row whose evaluator only Register fills in.
ScriptEvaluator EvaluatorOf(u32 number) {
  for (const Family family : {ControlFamily(), OperatorFamily(), CallFamily(), VariableFamily(), DynArrayFamily()})
    for (u32 i = 0; i < family.count; ++i)
      if (family.rows[i].number == number) return family.rows[i].evaluate;
  return nullptr;
}

const u32* FieldNumbers() { return kFields; }
u32 FieldCount() { return sizeof(kFields) / sizeof(kFields[0]); }

// Expects a finished id, not a bare number: RegisterFields passes Id(4050), which is 0x0FD20000.
ScriptFunctionRecord FieldRecord(u32 id) {
  ScriptFunctionRecord record{};
  record.evaluate = FieldEvaluator();
  record.id = id;
  record.kind = kScriptKindField;
  record.name = "SCR_eval_KEYWORD_field";
  return record;
}

bool RegisterFields() {
  bool ok = true;
  // The call comes before && ok, so one refused field does not keep the rest from being
  // registered.
  for (u32 number : kFields) ok = ScriptRegistry::Register(FieldRecord(Id(number))) && ok;
  return ok;
}

}  // namespace ScriptKeyword
