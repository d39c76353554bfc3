// The sample native model library "SampleNative_f.so", built beside the programs: the logic
// object's script model names it and its class "qex::SampleNative". Each script call of the
// native object (SCR_CBDllCall) with a = 1 calls the engine through the fixed entries 5 to 20
// of the AI engine service's function table and keeps what they answered, which the tour
// reads back through this layout (the library and the program are built from this header).
#pragma once

#include "engine/script/nativemodels.h"

namespace tour {

struct SampleNativeResults {
  u32 calls = 0;           // script calls of the object
  u32 tableCalls = 0;      // calls that found the function table and ran the entries
  u32 unsetWord = 0xFFFFFFFFu;        // entry 5
  void* me = nullptr;                 // entry 6: the executing script's object
  void* owner = nullptr;              // entry 7: the script modifier's owner
  s32 blockCount = -1;                // entry 8
  void* blockOfKey = nullptr;         // entry 9 (key 0: block 0)
  void* globalBlock = nullptr;        // entry 10 (key 0)
  void* nativeInstance = nullptr;     // entry 11: the script modifier's native object
  s32 modelCall = 0;                  // entry 12: what slot 19 of the library's table answered
  void* modelCallInstance = nullptr;  //           and the instance it was handed
  u32 nameRecordKey = 1;              // entry 13: the record's first word, its name and values
  char nameRecordText[64] = {};
  u32 nameRecordValues[3] = {};
  bool nameRecordReturned = false;
  s32 frameInt = -1;                  // entry 14, after entry 15 set it to 7
  u32 floatNotPositive = 2;           // entries 17 and 18, after entry 16 set the float to 2.5
  u32 floatNotNegative = 2;
  void* savedObject = nullptr;        // entry 19: the target object it saved
  u32 savedReference = 0;             //           and the target-instance word
  bool left = false;                  // entry 20 ran
};

// The part of the library's object the tour reads: the class's objects are made by the
// library and used by the engine as native model objects.
class SampleNativeModel : public NativeModelObject {
 public:
  static constexpr const char* kClassName = "qex::SampleNative";
  static constexpr const char* kLibraryName = "SampleNative";
  SampleNativeResults results;
};

}  // namespace tour
