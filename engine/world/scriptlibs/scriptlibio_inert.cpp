// The BIG_ and EDITOR_ libraries (browsing and editing functions that are inert in this
// program) and the SCR_ conversions between integers and string references.
#include "engine/base/big/interface.h"
#include "engine/world/scriptlibs/scriptlibio_parts.h"

class GameObject;

namespace iolib {
namespace {

constexpr u32 kInvalidIndex = 0xFFFFFFFF;  // the big file's invalid index

u32 BigInvalidIndex(u32) { return kInvalidIndex; }
u32 BigNullKey(u32) { return big::NullKey; }
const char* BigNullText(u32) { return nullptr; }

const char* EDITOR_InstanciatePrefab(u32) { return nullptr; }
void EDITOR_DeleteObject(u32) {}
void EDITOR_MapSave() {}
// The adapter resets the current object to the me object before taking the argument.
void EDITOR_SingleDisplayObject(GameObject*, u32) {}
const char* EDITOR_GetPrefabComment(u32) { return nullptr; }
s64 EDITOR_IsEditorMode() { return 0; }

// The same 32-bit word, typed the other way.
u32 ScrSameWord(u32 value) { return value; }

}  // namespace

void RegisterInert() {
  Add<&BigInvalidIndex>(2100, "BIG_GetNextDir");
  Add<&BigInvalidIndex>(2101, "BIG_GetFirstSubDir");
  Add<&BigNullText>(2102, "BIG_GetDirName");
  Add<&BigInvalidIndex>(2103, "BIG_GetDir");
  Add<&BigNullKey>(2104, "BIG_GetFirstFile");
  Add<&BigNullKey>(2105, "BIG_GetNextFile");
  Add<&BigNullText>(2106, "BIG_GetFileName");
  Add<&BigNullText>(2107, "BIG_GetFileExtension");
  Add<&BigInvalidIndex>(2108, "BIG_GetParentDir");
  Add<&BigNullKey>(2109, "BIG_GetParentDirFile");
  Add<&BigNullText>(2110, "BIG_GetFilePath");

  Add<&EDITOR_InstanciatePrefab>(2120, "EDITOR_InstanciatePrefab");
  Add<&EDITOR_DeleteObject>(2121, "EDITOR_DeleteObject");
  Add<&EDITOR_MapSave>(2122, "EDITOR_MapSave");
  Add<&EDITOR_SingleDisplayObject, kScriptAdapterTargetObject>(2123, "EDITOR_SingleDisplayObject");
  Add<&EDITOR_GetPrefabComment>(2124, "EDITOR_GetPrefabComment");
  Add<&EDITOR_IsEditorMode>(2125, "EDITOR_IsEditorMode");

  Add<&ScrSameWord>(1950, "SCR_int2string");
  Add<&ScrSameWord>(1951, "SCR_string2int");
}

}  // namespace iolib
