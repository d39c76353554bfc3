// Locale names to locale ids: a table of languages, each with its primary language and
// the countries whose sublanguages the ids distinguish.
#include "platform/win32/locale.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace pwin32 {

namespace {

struct Country {
  const char* code;  // ISO 3166 alpha-2, or a UN M.49 region
  WORD sublanguage;
};

// The countries pointer leads to a list without a length; the entry with a null code ends it, so
// each list must keep that entry last.
struct Language {
  const char* code;  // ISO 639-1
  WORD primary;
  const Country* countries;
};

constexpr Country kGerman[] = {{"DE", 1}, {"CH", 2}, {"AT", 3}, {"LU", 4}, {"LI", 5}, {nullptr, 0}};
constexpr Country kEnglish[] = {{"US", 1},  {"GB", 2},  {"AU", 3},  {"CA", 4},  {"NZ", 5},  {"IE", 6},
                                {"ZA", 7},  {"JM", 8},  {"BZ", 10}, {"TT", 11}, {"ZW", 12}, {"PH", 13},
                                {"IN", 16}, {"MY", 17}, {"SG", 18}, {nullptr, 0}};
// Spain has 3 rather than the default 1, so "es_ES" gives 0x0C0A while a bare "es" gives 0x040A.
constexpr Country kSpanish[] = {{"ES", 3},  {"MX", 2},  {"GT", 4},  {"CR", 5},  {"PA", 6},  {"DO", 7},  {"VE", 8},
                                {"CO", 9},  {"PE", 10}, {"AR", 11}, {"EC", 12}, {"CL", 13}, {"UY", 14}, {"PY", 15},
                                {"BO", 16}, {"SV", 17}, {"HN", 18}, {"NI", 19}, {"PR", 20}, {"US", 21}, {"419", 22},
                                {nullptr, 0}};
constexpr Country kFrench[] = {{"FR", 1}, {"BE", 2}, {"CA", 3}, {"CH", 4}, {"LU", 5}, {"MC", 6}, {nullptr, 0}};
constexpr Country kItalian[] = {{"IT", 1}, {"CH", 2}, {nullptr, 0}};
constexpr Country kJapanese[] = {{"JP", 1}, {nullptr, 0}};
constexpr Country kDutch[] = {{"NL", 1}, {"BE", 2}, {nullptr, 0}};
constexpr Country kPortuguese[] = {{"BR", 1}, {"PT", 2}, {nullptr, 0}};
constexpr Country kRussian[] = {{"RU", 1}, {nullptr, 0}};

constexpr Language kLanguages[] = {
    {"de", 0x07, kGerman}, {"en", 0x09, kEnglish},  {"es", 0x0A, kSpanish},    {"fr", 0x0C, kFrench},
    {"it", 0x10, kItalian}, {"ja", 0x11, kJapanese}, {"nl", 0x13, kDutch},     {"pt", 0x16, kPortuguese},
    {"ru", 0x19, kRussian},
};

// These three handle ASCII only and do not depend on the C library's current locale.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// For "fr_CA.UTF-8" the language is "fr" (primary 0x0C) and the country "CA" (sublanguage 3), so
// the id is (3 << 10) | 0x0C = 0x0C0C. Case does not matter, and the code set and modifier are not
// read.
LCID LocaleIdOfName(const char* name) {
  if (!name) return 0;
  // Language: two or three letters, then the end, '_', '-', '.' or '@'.
  char language[4] = {};
  size_t i = 0;
  while (i < 3 && IsLetter(name[i])) {
    language[i] = Lower(name[i]);
    ++i;
  }
  // "C" stops here with a single letter, and "POSIX" because a fourth letter follows the three
  // that were read.
  if (i < 2 || (name[i] && name[i] != '_' && name[i] != '-' && name[i] != '.' && name[i] != '@')) return 0;
  char country[4] = {};
  if (name[i] == '_' || name[i] == '-') {
    ++i;
    // Up to three characters are taken, which leaves room for a region such as "419" and keeps the
    // last byte of the array as the closing zero.
    size_t n = 0;
    while (n < 3 && name[i] && name[i] != '.' && name[i] != '@') country[n++] = Upper(name[i++]);
    if (name[i] && name[i] != '.' && name[i] != '@') country[0] = 0;  // too long: no country
  }
  for (const Language& entry : kLanguages) {
    if (std::strcmp(entry.code, language) != 0) continue;
    // Stays 1 when the name has no country or the list lacks it: "de" and "de_US" both give
    // 0x0407.
    WORD sublanguage = 1;
    for (const Country* c = entry.countries; c->code; ++c) {
      if (std::strcmp(c->code, country) == 0) {
        sublanguage = c->sublanguage;
        break;
      }
    }
    return MAKELANGID(entry.primary, sublanguage);
  }
  return 0;
}

LCID GetUserDefaultLCID() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable with a value decides, even when its language is unknown: LC_ALL=C with
    // LANG=de_DE gives 0.
    if (value && *value) return LocaleIdOfName(value);
  }
  return 0;
}

}  // namespace pwin32
