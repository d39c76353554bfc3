// The string-tools service "StringTools::Implementation", published as "Drive::StringTools::Interface":
// the text rules for user-visible and data file names. Valid names and their messages, names carrying
// a resource key (a caret and eight hexadecimal digits before the first dot), extensions with the
// ".link" suffix, 64-bit name hashes (CRC-64), splitting, whole-word replacement and prefix and suffix
// tests. All of it works on 8-bit text in the C locale; the service has no state, so any thread may call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "keel/core/types.h"

namespace Drive::StringTools {

// CheckName's answers.
enum NameCheck : u32 {
  kNameNull = 0,
  kNameEmpty = 1,
  kNameTooLong = 2,  // 256 characters or more
  kNameForbiddenCharacter = 3,
  kNameBlankAtEnds = 4,
  kNameEndsWithDot = 5,
  kNameValid = 6,
};

class Interface : public com::Interface {
 public:
  static constexpr u32 kVersion = 1;

  // True when the prefix stands at position 0 (an empty prefix always).
  virtual bool StartsWith(std::string_view text, std::string_view prefix) = 0;
  // True when the text ends with the suffix (an empty suffix always).
  virtual bool EndsWith(std::string_view text, std::string_view suffix) = 0;
  virtual bool EndsWithNoCase(std::string_view text, std::string_view suffix) = 0;
  // Replaces every occurrence of the word that has no letter right before or after it. An empty word
  // changes nothing.
  virtual void ReplaceWholeWord(std::string& text, std::string_view word, std::string_view replacement) = 0;
  // Fills the list with the tokens between delimiter characters; a token in double quotes keeps its
  // delimiters (the quotes are dropped).
  virtual void Split(std::string_view text, std::vector<std::string>& list, std::string_view delimiters) = 0;
  // "*.*" becomes "*"; then the text is lower-cased.
  virtual void NormalizePattern(std::string& pattern) = 0;
  // The NameCheck code of a save or file name.
  virtual u32 CheckName(const char* name) = 0;
  // Copies the code's message into the buffer, cut to fit and always terminated (size > 0).
  virtual void NameCheckMessage(u32 code, u32 size, char* buffer) = 0;
  // The dot that starts the name's extension, or null. With a ".link" suffix *isLink (when given) is 1
  // and the answer is the dot before ".link"; otherwise 0 and the last dot.
  virtual const char* FindExtension(const char* name, u32* isLink) = 0;
  // Writes the name with the key embedded ("base^XXXXXXXX.ext"), cut to the buffer.
  virtual void FormatKeyedName(char* buffer, u32 size, const char* name, const u32* key) = 0;
  // The key embedded in the name (0 when none); a non-zero key is removed from the name.
  virtual u32 ParseKeyedName(u32* key, char* name) = 0;
  // ParseKeyedName on the path's last component (after the last "/", else after the last "\"); 0
  // when the path has no separator.
  virtual u32 KeyFromPath(u32* key, char* path) = 0;
  // True when the name carries a non-zero key; false for names of 260 bytes or more.
  virtual bool HasKey(const char* name) = 0;
  // Copies the part of the path before the first "\" or "/" into the buffer and answers where the rest
  // starts: past a "\", at a "/", or at the path's end. Null (and an empty buffer) when the part does
  // not fit in size bytes with its terminator.
  virtual const char* FirstPathComponent(char* buffer, u32 size, const char* path) = 0;
  virtual bool HasPathSeparator(const char* name) = 0;
  // The CRC-64 of the name's bytes, and of its lower-cased bytes.
  virtual u64 HashName(const char* name) = 0;
  virtual u64 HashNameNoCase(const char* name) = 0;
};

// The published service, or null before start-up and after shutdown.
Interface* GetInterface();
void SetInterface(Interface* service);

}  // namespace Drive::StringTools

namespace StringTools {

class Implementation : public Drive::StringTools::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  ~Implementation() override;
  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  bool StartsWith(std::string_view text, std::string_view prefix) override;
  bool EndsWith(std::string_view text, std::string_view suffix) override;
  bool EndsWithNoCase(std::string_view text, std::string_view suffix) override;
  void ReplaceWholeWord(std::string& text, std::string_view word, std::string_view replacement) override;
  void Split(std::string_view text, std::vector<std::string>& list, std::string_view delimiters) override;
  void NormalizePattern(std::string& pattern) override;
  u32 CheckName(const char* name) override;
  void NameCheckMessage(u32 code, u32 size, char* buffer) override;
  const char* FindExtension(const char* name, u32* isLink) override;
  void FormatKeyedName(char* buffer, u32 size, const char* name, const u32* key) override;
  u32 ParseKeyedName(u32* key, char* name) override;
  u32 KeyFromPath(u32* key, char* path) override;
  bool HasKey(const char* name) override;
  const char* FirstPathComponent(char* buffer, u32 size, const char* path) override;
  bool HasPathSeparator(const char* name) override;
  u64 HashName(const char* name) override;
  u64 HashNameNoCase(const char* name) override;
};

}  // namespace StringTools
