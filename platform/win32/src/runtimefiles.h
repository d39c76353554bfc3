// Names of the files the stand-in keeps in the user's runtime folder.
#pragma once

#include <string>

namespace pwin32 {

// The name with every character other than letters, digits, '-', '_', '{', '}' made '_',
// followed by the suffix, so that no name reaches outside the runtime folder.
std::string RuntimeFileName(const char* name, const char* suffix);

}  // namespace pwin32
