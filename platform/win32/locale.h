// The user's default locale id. On this system the process locale names it: the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty, a name such as
// "fr_CA.UTF-8" (language, optional country, code set and modifier). Languages outside
// the id table below, and "C" or "POSIX", give 0.
#pragma once

#include "platform/input/wintypes.h"

namespace pwin32 {

using pinput::DWORD;
using pinput::WORD;
using LCID = DWORD;

// A locale id's language part: the primary language in the low 10 bits, the
// sublanguage in the next 6.
constexpr WORD PRIMARYLANGID(WORD language) { return static_cast<WORD>(language & 0x3FF); }
constexpr WORD SUBLANGID(WORD language) { return static_cast<WORD>(language >> 10); }
constexpr WORD MAKELANGID(WORD primary, WORD sublanguage) { return static_cast<WORD>((sublanguage << 10) | primary); }
constexpr WORD LANGIDFROMLCID(LCID locale) { return static_cast<WORD>(locale & 0xFFFF); }

LCID GetUserDefaultLCID();

// The id of one locale name: German, English, Spanish, French, Italian, Japanese, Dutch,
// Portuguese and Russian with the countries where they are spoken; a country the table
// lacks takes the language's default sublanguage (1). 0 for other languages and null.
LCID LocaleIdOfName(const char* name);

}  // namespace pwin32
