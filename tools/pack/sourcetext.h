// Reading the pack tool's text descriptions: a line's words ('#' starts a comment, "\#" is a
// '#' of the text) and numbers in C notation.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "keel/core/types.h"

namespace pack {

inline bool SourceParseU32(const std::string& text, u32* value) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || v > 0xFFFFFFFFull) return false;
  *value = static_cast<u32>(v);
  return true;
}

inline bool SourceParseF32(const std::string& text, f32* value) {
  char* end = nullptr;
  *value = std::strtof(text.c_str(), &end);
  return !text.empty() && *end == 0;
}

// The statement's numbers from word first on into *out: false unless there are least to most
// of them and every one reads.
inline bool SourceParseU32s(const std::vector<std::string>& words, size_t first, size_t least, size_t most,
                            std::vector<u32>* out) {
  out->clear();
  if (words.size() < first + least || words.size() > first + most) return false;
  for (size_t i = first; i < words.size(); ++i) {
    u32 v = 0;
    if (!SourceParseU32(words[i], &v)) return false;
    out->push_back(v);
  }
  return true;
}

inline std::vector<std::string> SourceWords(const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '#') {
      text += line[++i];
      continue;
    }
    if (line[i] == '#') break;
    text += line[i];
  }
  std::istringstream words(text);
  std::vector<std::string> out;
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

// The first statement of a description (empty when it has none).
inline std::string SourceFirstStatement(const std::string& source) {
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> w = SourceWords(line);
    if (!w.empty()) return w[0];
  }
  return {};
}

// A description's statements in order, empty lines and comments skipped; Fail names the
// line of the statement read last.
class SourceStatements {
 public:
  SourceStatements(const std::string& source, const std::string& name, std::string* error)
      : m_Lines(source), m_Name(name), m_Error(error) {}
  // The next statement's words; false at the end.
  bool Next(std::vector<std::string>& words) {
    for (std::string line; std::getline(m_Lines, line);) {
      ++m_Number;
      words = SourceWords(line);
      if (!words.empty()) return true;
    }
    return false;
  }
  // Sets the error "NAME:LINE: what"; answers false.
  bool Fail(const std::string& what) {
    if (m_Error) *m_Error = m_Name + ":" + std::to_string(m_Number) + ": " + what;
    return false;
  }

 private:
  std::istringstream m_Lines;
  const std::string& m_Name;
  std::string* m_Error;
  int m_Number = 0;
};

}  // namespace pack
