/*
 * Turns the text of a path-mapping configuration into a list of MappingRule entries. Parse reads
 * the whole file and cuts it into lines; ParseLine splits a line into words and hands them to
 * ParseAssignment or ParseRule. Assignments fill the substitution table that ParseRule applies, so
 * a definition affects just the rules below it. ParseRule checks the syntax, lets ResolveRealPath
 * settle the real path, then stores the rule.
 */
#include "engine/filesys/devices/multibfconfigparser.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/base/file/fileutil.h"
#include "engine/base/memory/allocator.h"
#include "engine/filesys/devices/filesysstringtools.h"

namespace {

constexpr const char* kWordDelimiters = " \t\n\r";
// The angle brackets count as delimiters here, so "<*.txt *.dds>" splits into "*.txt" and "*.dds".
constexpr const char* kPatternDelimiters = " \t\n\r<>";

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The file's bytes in one allocator block (64-byte aligned); false when it cannot be opened or
// read completely. An empty file gives no block.
bool ReadWholeFile(const char* path, u8** bytes, u32* size) {
  *bytes = nullptr;
  *size = 0;
  FileHandle file = FileOpenForRead(path);
  if (file == kInvalidFileHandle) return false;
  const u64 swapped = FileSeek(file, 0, 0, FILE_SEEK_END);
  // FileSeek gives the position with its 32-bit halves exchanged: a 10-byte file returns
  // 0x0000000A00000000, which this turns back into 10.
  const u64 length = (swapped << 32) | (swapped >> 32);
  // All ones marks a failed seek. The length must fit the u32 size, and the second seek goes back
  // to the start for the read.
  bool ok = swapped != ~0ull && length < 0xFFFFFFFFull && FileSeek(file, 0, 0, FILE_SEEK_BEGIN) != ~0ull;
  if (ok && length) {
    *bytes = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(length), 64));
    ok = *bytes && FileRead(file, *bytes, static_cast<u32>(length), nullptr);
    // After a failed read the block is freed here, so on failure the caller gets null and owns
    // nothing.
    if (!ok && *bytes) {
      mem::AllocatorFree(*bytes);
      *bytes = nullptr;
    }
  }
  FileClose(file);
  if (ok) *size = static_cast<u32>(length);
  return ok;
}

// The number of folders a path goes down ("." adds none, ".." climbs one).
s32 Depth(const std::string& path) {
  std::vector<std::string> parts;
  FileSysStringTools().Split(path, parts, "\\/");
  s32 depth = 0;
  // Adds up the steps: "a/../b" gives 1 - 1 + 1 = 1. A dip below the start does not show in the
  // sum; StaysInside tests for that.
  for (const std::string& part : parts) depth += part == ".." ? -1 : part == "." ? 0 : 1;
  return depth;
}

// True when the path never climbs above the folder it starts from, which lies depth folders
// below the data folder.
bool StaysInside(const std::string& path, s32 depth) {
  std::vector<std::string> parts;
  FileSysStringTools().Split(path, parts, "\\/");
  for (const std::string& part : parts) {
    if (part == "..") {
      // Tested at each "..", not at the end: from depth 1, "../../a" goes to 0 and then -1 and is
      // refused, although "a" would bring it back to 0.
      if (--depth < 0) return false;
    } else if (part != ".") {
      ++depth;
    }
  }
  return true;
}

// Drops "." components and folds ".." into the component before it, so the system never
// resolves ".." through a linked folder; a path without them is kept as it is.
void FoldDotComponents(std::string& path) {
  // Splits at "/" alone, so backslashes must be converted before the call. "a/b/../c/" keeps a and
  // c and becomes "a/c/".
  std::vector<std::string> parts;
  FileSysStringTools().Split(path, parts, "/");
  bool dotted = false;
  for (const std::string& part : parts) dotted |= part == "." || part == "..";
  if (!dotted) return;
  std::vector<std::string> kept;
  for (const std::string& part : parts) {
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (part != ".") {
      kept.push_back(part);
    }
  }
  std::string folded = path.starts_with("/") ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) folded += (i ? "/" : "") + kept[i];
  if (path.ends_with("/") && !folded.ends_with("/")) folded += '/';
  path = folded.empty() ? "./" : folded;
}

}  // namespace

bool MultiBFConfigParser::IsWindowsRooted(const std::string& realPath) {
  if (realPath.size() >= 2 && IsSeparator(realPath[0]) && IsSeparator(realPath[1])) return true;
  return realPath.size() >= 3 && IsLetter(realPath[0]) && realPath[1] == ':' && IsSeparator(realPath[2]);
}

MultiBFConfigParser::MultiBFConfigParser(const char* configName) : m_ConfigName(configName ? configName : "") {}

MultiBFConfigParser::~MultiBFConfigParser() = default;

void MultiBFConfigParser::Error(const std::string& message) {
  ++m_ErrorCount;
  // The first call measures and the second writes, so a long message is not cut. The + 1 is the
  // terminator std::string keeps behind its text.
  const int needed = std::snprintf(nullptr, 0, "%s(%d) : error : %s\n", m_ConfigName.c_str(),
                                   static_cast<int>(m_Line), message.c_str());
  std::string line(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  std::snprintf(line.data(), line.size() + 1, "%s(%d) : error : %s\n", m_ConfigName.c_str(),
                static_cast<int>(m_Line), message.c_str());
  m_ErrorText += line;
}

u32 MultiBFConfigParser::Parse() {
  std::string path = std::string(GetDataRootPrefix()) + m_ConfigName;
  for (char& c : path)
    if (c == '\\') c = '/';
  u8* bytes = nullptr;
  u32 size = 0;
  // The length test comes first, so an overlong path is not opened. ParseLine has not run yet, so
  // the error carries no line of the file.
  if (path.size() > kMaxPath || !ReadWholeFile(path.c_str(), &bytes, &size)) {
    Error("Can not open config file " + m_ConfigName);
    return m_ErrorCount;
  }

  // The configuration's folder: its name up to the last separator. A name without one lies in
  // the current folder, so relative real paths stay relative to it.
  const size_t last = m_ConfigName.find_last_of("\\/");
  m_ConfigFolder = last == std::string::npos ? std::string() : m_ConfigName.substr(0, last);

  const char* text = reinterpret_cast<const char*>(bytes);
  // Each pass consumes at least one byte, so the loop ends. A line of 1500 characters is parsed as
  // 1023 and then 477, which raises the later line numbers by one.
  for (u32 at = 0; at < size;) {
    u32 length = 0;
    while (at + length < size && length < kMaxLine && text[at + length] != '\n') ++length;
    const u32 start = at;
    at += length;
    if (at < size && text[at] == '\n') ++at;
    ParseLine(text + start, length);
  }
  if (bytes) mem::AllocatorFree(bytes);
  return m_ErrorCount;
}

void MultiBFConfigParser::ParseLine(const char* text, size_t length) {
  // Counted before the early return, so blank and comment lines advance the number shown in errors
  // too.
  ++m_Line;
  std::vector<std::string> words;
  FileSysStringTools().Split(std::string_view(text, length), words, kWordDelimiters);
  if (words.empty() || words[0].starts_with(";")) return;
  if (words[0] == "set")
    ParseAssignment(words, true);
  else if (words[0] == "define")
    ParseAssignment(words, false);
  else
    ParseRule(words);
}

void MultiBFConfigParser::ParseAssignment(const std::vector<std::string>& words, bool isVariable) {
  // Words are split at white space, so "set X = 5" has "=" as its third word, while "set X=5" has
  // two words and is an error. Words after the value are ignored.
  const std::string third = words.size() > 2 ? words[2] : std::string();
  if (third != "=") {
    Error("Syntax error : found \"" + third + "\", expected \"=\" ");
    return;
  }
  if (words.size() < 4) {
    Error("Syntax error : missing value after \"=\" ");
    return;
  }
  // A "set" name can be read through GetVariable and is also replaced in rules; a "define" name is
  // only replaced. A repeated name takes its last value.
  if (isVariable) m_Variables[words[1]] = words[3];
  m_Substitutions[words[1]] = words[3];
}

void MultiBFConfigParser::ParseRule(const std::vector<std::string>& words) {
  Drive::StringTools::Interface& tools = FileSysStringTools();
  const std::string first = words[0];
  const std::string second = words.size() > 1 ? words[1] : std::string();
  for (u32 i = 0; i < 2; ++i) {
    if (!(i == 0 ? first : second).starts_with("//")) {
      Error("Syntax error : Word[" + std::to_string(i) + "] should start with //");
      return;
    }
  }

  MappingRule rule;
  // For "//data/..." and "//real\maps.bf", real becomes "real\maps.bf" and the virtual path goes
  // from "/data/..." to "/data/" with subFolders set.
  std::string real = second.substr(2);
  std::string virtualPath = first.substr(1);
  if (virtualPath.ends_with("/...")) {
    virtualPath.resize(virtualPath.size() - 3);
    rule.subFolders = 1;
  } else if (!virtualPath.ends_with("/")) {
    Error("Syntax error : Word[0] should end with \"/\" or \"/...\". Found " + first);
    return;
  }

  // Joins the remaining words again, so the brackets may stand apart from the patterns. An empty
  // list is refused first, which keeps size() - 1 below valid.
  std::string list;
  for (size_t i = 2; i < words.size(); ++i) {
    if (i > 2) list += ' ';
    list += words[i];
  }
  if (list.empty() || list.front() != '<') {
    Error("Syntax error : found \"" + list.substr(0, 1) + "\", expected \"<\"");
    return;
  }
  if (list.find_last_of('>') != list.size() - 1) {
    Error("Syntax error : found \"" + list.substr(list.size() - 1) + "\", expected \">\"");
    return;
  }

  // Must run before ResolveRealPath, so that the test for leaving the data folder covers the
  // inserted text as well. The map runs in name order, so a later name can replace text an earlier
  // one put in.
  for (const auto& [name, value] : m_Substitutions) {
    tools.ReplaceWholeWord(real, name, value);
    tools.ReplaceWholeWord(virtualPath, name, value);
  }
  const u32 resolved = ResolveRealPath(real);
  if (resolved == kDropped) return;
  if (resolved == kOutside) {
    Error("Syntax error : Word[1] names a path outside the data folder. Found " + second);
    return;
  }

  if (tools.EndsWithNoCase(real, ".bf"))
    rule.kind = MappingRule::kBigFile;
  else if (tools.EndsWithNoCase(real, ".bfz"))
    rule.kind = MappingRule::kCompressedBigFile;
  // ResolveRealPath returns drive and network paths early with their backslashes, so they are
  // converted here.
  for (char& c : real)
    if (c == '\\') c = '/';
  rule.realPath = std::move(real);
  rule.virtualPath = std::move(virtualPath);
  tools.Split(rule.virtualPath, rule.virtualComponents, "/");
  tools.Split(list, rule.patterns, kPatternDelimiters);
  for (std::string& pattern : rule.patterns) tools.NormalizePattern(pattern);
  m_Rules.push_back(std::move(rule));
}

u32 MultiBFConfigParser::ResolveRealPath(std::string& path) const {
  if (path.starts_with("\\\\")) return kResolved;
  // "C:\maps" is resolved; "C:maps" and "C:" are dropped.
  if (path.size() >= 2 && path[1] == ':')
    return path.size() >= 3 && IsLetter(path[0]) && IsSeparator(path[2]) ? kResolved : kDropped;
  // Real paths come from outside: a relative one may not climb out of the data folder, and only
  // the drive and network forms above (kept as text, they name nothing here) may be rooted.
  const bool folderRooted = !m_ConfigFolder.empty() && IsSeparator(m_ConfigFolder[0]);
  s32 depth = 0;
  if (path.starts_with("\\")) {
    // From the root of the configuration's drive; without a folder, from the current folder.
    path = m_ConfigFolder.empty() ? path.substr(1) : m_ConfigFolder.substr(0, 2) + path;
  } else {
    // With the configuration folder "data\cfg" the depth is 2: "..\maps" passes, is joined and
    // ends as "data/maps", while three ".." in a row are refused.
    depth = Depth(m_ConfigFolder);
    if (!StaysInside(path, depth)) return kOutside;
    if (!m_ConfigFolder.empty()) path = m_ConfigFolder + "\\" + path;
    // The path now includes the folder, so the next test counts from 0. That also refuses a
    // configuration folder that itself climbs out, such as "..\cfg".
    depth = 0;
  }
  if (!StaysInside(path, depth) || (!path.empty() && IsSeparator(path[0]) && !folderRooted)) return kOutside;
  if (path.empty()) path = "./";
  for (char& c : path)
    if (c == '\\') c = '/';
  FoldDotComponents(path);
  return kResolved;
}

void MultiBFConfigParser::GetVariable(const char* name, std::string& value) const {
  const auto found = m_Variables.find(name ? name : "");
  value = found == m_Variables.end() ? std::string() : found->second;
}

std::string MultiBFConfigParser::debugOut() const {
  // Indexed by MappingRule::Kind, so the order must follow the enum; a kind above 2 prints as
  // "Win32".
  static const char* const kKinds[] = {"Win32", "BigFile", "CompressedBigFile"};
  std::string text = ">> MultiBFConfigParser::debugOut()\n";
  for (const MappingRule& rule : m_Rules) {
    text += rule.virtualPath + " <-> " + rule.realPath + " [subDirs : " + (rule.subFolders ? "yes" : "no") +
            "] [FileSys : " + kKinds[rule.kind <= 2 ? rule.kind : 0] + "]\n";
    for (const std::string& pattern : rule.patterns) text += "\t" + pattern + "\n";
  }
  text += "<< MultiBFConfigParser::debugOut()\n";
  return text;
}
