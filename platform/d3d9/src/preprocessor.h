// The shader compiler's C preprocessor: logical lines (splices joined, comments
// removed), tokens, macros expanded with hide sets (so a macro never expands
// inside itself), conditionals with integer expressions, and includes through
// the caller's handler. Stops at the first error; bounded in nesting and work so
// hostile text cannot exhaust the stack or run unbounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/d3d9/d3dx9.h"

namespace pd3d9::detail {

// Macros named by the address of their name in the macro table, which stays put
// while a line expands (nothing is defined or undefined meanwhile).
using HideSet = std::shared_ptr<const std::vector<const std::string*>>;

struct PpToken {
  enum Kind : std::uint8_t { Ident, Number, String, Char, Punct, Other, Placemarker };
  Kind kind = Other;
  bool space = false;  // whitespace came before it
  std::string text;
  int file = 0;
  int line = 0;
  HideSet hide;  // macros that must not expand this token again (shared, never changed once made)
};

class Preprocessor {
 public:
  explicit Preprocessor(ID3DXInclude* include) : include_(include) {}

  // Preprocesses the main source; false on the first error.
  bool Run(const char* source, std::size_t length, const D3DXMACRO* defines);

  const std::vector<PpToken>& tokens() const { return out_; }
  // "file(line): error: text" and "file(line): warning: text" lines.
  const std::string& messages() const { return messages_; }
  // Reports a message at a token's place (used by the checks after preprocessing too).
  void Report(int file, int line, const char* kind, const std::string& text);

 private:
  struct Macro {
    bool function = false;
    std::vector<std::string> params;
    std::vector<PpToken> body;
  };
  struct Cond {
    bool active;     // this branch is being emitted
    bool taken;      // some branch of this group was (or may no longer be) taken
    bool seenElse;
    int line;
  };

  bool ProcessFile(const char* source, std::size_t length, int file, const void* data);
  bool Directive(std::vector<PpToken>& line, std::vector<Cond>& conds, int file, int lineNo, const void* data);
  bool Define(const std::vector<PpToken>& line, std::size_t at, int file, int lineNo);
  bool Include(const std::vector<PpToken>& line, int file, int lineNo, const void* data);
  bool Evaluate(const std::vector<PpToken>& line, int file, int lineNo, bool* value);
  bool Flush(std::vector<PpToken>& pending);
  // keepHide: the result is substituted and rescanned, so its tokens keep their hide sets.
  bool Expand(std::vector<PpToken> input, std::vector<PpToken>& out, bool keepHide = false);
  bool Substitute(const Macro& m, const std::vector<std::vector<PpToken>>& args, const HideSet& hide,
                  const PpToken& site, std::vector<PpToken>& out);
  bool Paste(PpToken& left, const PpToken& right, const PpToken& site);
  bool Fail(int file, int line, const std::string& text);

  ID3DXInclude* include_;
  std::unordered_map<std::string, Macro> macros_;
  std::vector<std::string> files_{"memory"};
  std::vector<PpToken> out_;
  std::string messages_;
  int includeDepth_ = 0;
  int expandDepth_ = 0;
  std::size_t work_ = 0;
};

// Splits text into tokens (used for lines and for pasted tokens).
std::vector<PpToken> LexLine(const std::string& text, int file, int line);

}  // namespace pd3d9::detail
