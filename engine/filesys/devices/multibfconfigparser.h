// MultiBFConfigParser: reads the path-mapping configuration, a small text file
// of rules that map virtual folders to real folders, big files (".bf") or
// compressed big files (".bfz"), restricted to file-name patterns, plus "set"
// variables and "define" substitutions applied to the rules' paths. Every bad
// line counts one error and parsing goes on, so one pass reports them all.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "keel/core/types.h"

struct MappingRule {
  enum Kind : u32 { kWin32 = 0, kBigFile = 1, kCompressedBigFile = 2 };

  std::string virtualPath;                     // "/a/b/": starts and ends with "/"
  std::vector<std::string> virtualComponents;  // the virtual path's non-empty names
  std::string realPath;                        // resolved, with "/" separators
  std::vector<std::string> patterns;           // lower case, "*.*" given as "*"
  u32 kind = kWin32;
  u32 subFolders = 0;  // 1: the rule also maps every sub-folder
};

class MultiBFConfigParser {
 public:
  static constexpr u32 kMaxLine = 1023;  // longer lines go on as the next line
  static constexpr u32 kMaxPath = 1023;

  // Nothing is read until Parse.
  explicit MultiBFConfigParser(const char* configName);
  virtual ~MultiBFConfigParser();
  MultiBFConfigParser(const MultiBFConfigParser&) = delete;
  MultiBFConfigParser& operator=(const MultiBFConfigParser&) = delete;

  // Reads data root + configuration name; the number of errors (0: the rules are usable).
  virtual u32 Parse();

  // The value a "set" line gave name (exact comparison); "" when none did.
  void GetVariable(const char* name, std::string& value) const;
  // The rules as text, for diagnostics; nothing displays it.
  std::string debugOut() const;

  // True for the drive ("D:/...") and network ("//host/...") forms of a real path: they are
  // kept as text and name nothing on this platform.
  static bool IsWindowsRooted(const std::string& realPath);

  const std::vector<MappingRule>& Rules() const { return m_Rules; }
  // One "name(line) : error : message" line per counted error.
  const std::string& ErrorText() const { return m_ErrorText; }
  u32 ErrorCount() const { return m_ErrorCount; }
  u32 LineNumber() const { return m_Line; }

 private:
  void ParseLine(const char* text, size_t length);
  void ParseAssignment(const std::vector<std::string>& words, bool isVariable);
  void ParseRule(const std::vector<std::string>& words);
  enum : u32 { kResolved, kDropped, kOutside };
  // Puts the configuration's folder or drive before a relative real path. kDropped: a malformed
  // drive, dropped without an error; kOutside: the path leaves the data folder.
  u32 ResolveRealPath(std::string& path) const;
  void Error(const std::string& message);

  std::map<std::string, std::string> m_Variables;
  std::map<std::string, std::string> m_Substitutions;
  std::vector<MappingRule> m_Rules;
  std::string m_ConfigName;
  std::string m_ConfigFolder;
  std::string m_ErrorText;
  u32 m_Line = 0;
  u32 m_ErrorCount = 0;
};
