// The VM keywords by registry number: each keyword's id is its number << 16 (owner 0,
// the script type). Compiled node lists name keywords by these ids; the loader's node
// lengths, the assembler of test scripts and the keyword registration all use this one
// table. Placeholder numbers ("Void") are not listed by name.
//
// Evaluators come in families (control flow, operators, ...), each a table of
// {number, record name, evaluator}; Register enters every family and the placeholders
// into the script registry.
#pragma once

#include "engine/script/scriptregistry.h"
#include "keel/core/types.h"

namespace ScriptKeyword {

// The numbers the loader needs by name.
enum : u32 {
  kSwitch = 2003,
  kUltrasA = 2064,
  kUltrasB = 2065,
  kMeta = 2073,
  kPopProc = 2081,
  kCall = 2082,
  kField = 2088,
  kFieldA1 = 2089,
  kFieldA2 = 2090,
  kFieldA3 = 2091,
  kPopPProc = 2092,
  kVCall = 2097,
  kMCall = 2098,
  kJumpFalseSp = 2100,
  kJump = 2101,
  kJumpFalse = 2102,
  kJumpTrue = 2103,
  kJumpFf = 2104,
  kJumpTrueSp = 2105,
  kAffectX = 2551,
  kMMCall = 2813,
  kLocalVar = 3002,
  kLocalVarA3 = 3005,
  kFctVar = 3052,
  kFctVarA3 = 3055,
  kGlobalVar = 3102,
  kGlobalVarA1 = 3103,
  kGlobalVarA2 = 3104,
  kGlobalVarA3 = 3105,
  kGlobalVarEX = 3112,
  kGlobalVarA3EX = 3115,
  kCSignal = 3118,
  kReturnPP = 3120,
  kAffect44 = 3123,
  kFirstConstantOp = 3124,  // intminus_cst
  kLastConstantOp = 3147,   // floatmulaffect_cst
  kLocalVarIntIncAffect = 3148,
  kLocalVarIntDecAffect = 3149,
  kUltraMdfLocal = 3150,
  kUltraMdfGlobal = 3151,
  kUltraObjLocal = 3152,
  kUltraObjGlobal = 3153,
  kExecTrackSuper = 3155,
  kUltras1 = 3160,
  kUltras3 = 3162,
  kJumpAnd = 3163,
  kJumpOr = 3164,
  kDynArrayAdd = 3170,
  kDynArrayGetAt = 3172,
  kDynArrayRemoveAt = 3174,
  kDynArraySetAt = 3175,
  kDynArrayInsAt = 3176,
  kDynArraySort = 3177,
};

constexpr u32 Id(u32 number) { return number << 16; }

struct Entry {
  u32 number;
  const char* name;  // without the "SCR_eval_KEYWORD_" prefix
};

// Every named keyword, by ascending number (a number registered twice, as ultras, is listed
// twice). Count() entries.
const Entry* Entries();
u32 Count();
// The number of the keyword with that name (the first of two), or 0.
u32 NumberOf(const char* name);
// The keyword's name, or null for a number without one.
const char* NameOf(u32 number);

// One registered evaluator: the keyword's number, the record's name
// ("SCR_eval_KEYWORD_jump", or "SCR_eval_Void" for a keyword that stops the instance) and
// the evaluator.
struct Evaluator {
  u32 number;
  const char* recordName;
  ScriptEvaluator evaluate;
};
// A family row from the keyword without its prefix: QEX_KW(2101, "jump", &KwJump).
#define QEX_KW(number, name, evaluate) {number, "SCR_eval_KEYWORD_" name, evaluate}
struct Family {
  const Evaluator* rows;
  u32 count;
};
// Constants, conversions, jumps, switch, returns and timing.
Family ControlFamily();
// Integer, float and vector operators, comparisons and their assignment forms.
Family OperatorFamily();
// Calls by name, the procedure stack, tracks run as subroutines and csignal
// (scriptkwcalls.cpp).
Family CallFamily();
// Local, table and global variables, fields, redirections and assignments
// (scriptkwvariables.cpp).
Family VariableFamily();
// Dynamic arrays and the pointer keywords (scriptkwdynarray.cpp).
Family DynArrayFamily();
// The field keyword's evaluator: the field identifiers register with it.
ScriptEvaluator FieldEvaluator();
// The record of a field identifier (kind 3) with that id: the field keyword's evaluator,
// named "SCR_eval_KEYWORD_field". Every library with fields of its own registers these.
ScriptFunctionRecord FieldRecord(u32 id);

// The evaluator a family gives the keyword of that number (the first row of it), or null.
ScriptEvaluator EvaluatorOf(u32 number);

// The placeholder numbers, registered as "SCR_eval_Void" (status 3).
const u32* PlaceholderNumbers();
u32 PlaceholderCount();

// Registers every family's keywords and the placeholders by ascending number (kind 2,
// owner 0, flags and value size 0). A family row without an evaluator shares the evaluator
// of the row with the same record name. False when the registry refused a record or a
// shared evaluator is missing.
bool Register();

// The field identifier numbers (kind 3), ascending. FieldCount() entries.
const u32* FieldNumbers();
u32 FieldCount();
// Registers the field identifiers with the field keyword's evaluator, named
// "SCR_eval_KEYWORD_field" (owner 0). False when the registry refused a record.
bool RegisterFields();

}  // namespace ScriptKeyword
