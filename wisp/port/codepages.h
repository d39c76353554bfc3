// The porting layer's conversion of host code-page text (loaded-text codes 3 to 6, code
// 6 the default) to UTF-8. Every code converts from the system code page, which on this
// platform is Windows-1252; a byte without a character there stands for the control
// character of its value, as the system conversion maps it. Installed into the runtime's
// text encodings when the player system starts and removed when it stops.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;

namespace HostApi {

// A new UTF-8 text in the context's heap, or null for a null text, a code outside 3 to 6,
// no memory or no converter.
char* ConvertCodePageText(Context* context, void* player, const char* text, u32 code, bool hostFlag);
// Hands ConvertCodePageText to the runtime's encodings (or takes it back).
void InstallCodePageConversion();
void RemoveCodePageConversion();

}  // namespace HostApi

}  // namespace Wisp
