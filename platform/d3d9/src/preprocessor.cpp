/*
 * Runs the C-style preprocessor over shader source and collects the resulting tokens in out_ and
 * the diagnostics in messages_. Each file is cut into logical lines, lexed, and split between
 * directives and ordinary text; the text waits in a pending list until a directive or the end of
 * the file, then is macro-expanded in one go. #include re-enters the same path for the nested
 * file, sharing the macro table and output. Recursion guard sets hold pointers to the name keys of
 * macros_, so the table must not change during an expansion. A false result travels straight up
 * and ends the run.
 */
#include "preprocessor.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace pd3d9::detail {

namespace {

constexpr int kMaxIncludeDepth = 32;
constexpr int kMaxExpandDepth = 200;
// Conditional and Unary both count against this, so one pair of parentheses costs two levels: 127
// nested pairs reach a depth of 256 and still pass, 128 do not.
constexpr int kMaxExpressionDepth = 256;
constexpr std::size_t kMaxWork = 1u << 20;     // tokens handled by macro expansion, all told
constexpr std::size_t kMaxTokens = 256u << 10;  // tokens of output

// One logical line, with the number of the physical line on which it starts.
struct Line {
  std::string text;
  int number;
};

// Joins spliced lines and replaces comments by one blank; a block comment over
// several lines continues the logical line, later lines keep their numbers.
bool SplitLines(const char* s, std::size_t n, std::vector<Line>& lines, int* openComment) {
  enum { Normal, Block, LineComment, Literal } state = Normal;
  char quote = 0;
  int physical = 1, start = 1, commentLine = 0;
  std::string cur;
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    // Tested ahead of the states, so a splice also works inside comments and literals; a //
    // comment ending in a backslash runs on into the next line. The line count still advances,
    // while start keeps the first line's number.
    if (c == '\\' && i + 1 < n && (s[i + 1] == '\n' || (s[i + 1] == '\r' && i + 2 < n && s[i + 2] == '\n'))) {
      i += s[i + 1] == '\n' ? 2 : 3;
      ++physical;
      continue;
    }
    if (state == Block) {
      if (c == '*' && i + 1 < n && s[i + 1] == '/') {
        state = Normal;
        cur += ' ';
        i += 2;
        continue;
      }
      if (c == '\n') ++physical;
      ++i;
      continue;
    }
    if (c == '\n') {
      // An unclosed quote ends with its line, so it cannot swallow the lines below it. LexLine
      // then turns it into an Other token.
      if (state == LineComment || state == Literal) state = Normal;
      lines.push_back({std::move(cur), start});
      cur.clear();
      start = ++physical;
      ++i;
      continue;
    }
    if (state == LineComment) {
      ++i;
      continue;
    }
    if (state == Literal) {
      cur += c;
      // Copies an escape as a pair, so that \" does not close the literal.
      if (c == '\\' && i + 1 < n && s[i + 1] != '\n') {
        cur += s[i + 1];
        i += 2;
        continue;
      }
      if (c == quote) state = Normal;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      state = LineComment;
      cur += ' ';
      i += 2;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      state = Block;
      commentLine = physical;
      i += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      state = Literal;
      quote = c;
    }
    cur += c;
    ++i;
  }
  // The last line needs no newline to count, and an empty source yields one empty line.
  lines.push_back({std::move(cur), start});
  *openComment = state == Block ? commentLine : 0;
  return state != Block;
}

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// LexLine takes the first entry that fits, so a longer operator must stand before its own prefix:
// <<= ahead of <<.
const char* const kPuncts[] = {"<<=", ">>=", "...", "##", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
                               "++",  "--",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^=", "->", "::"};
const char kSinglePuncts[] = "#()[]{},;:?.+-*/%<>=!~&|^";

bool IsPunct(const PpToken& t, const char* text) { return t.kind == PpToken::Punct && t.text == text; }

// Compares addresses, not text. The set holds pointers to the keys in macros_, and each macro has
// just one key.
bool Hidden(const PpToken& t, const std::string* name) {
  return t.hide && std::find(t.hide->begin(), t.hide->end(), name) != t.hide->end();
}

}  // namespace

// Splits one logical line into tokens that own their text. The space flag records whether blanks
// came before a token; Define uses it to tell F(x) from F (x), and stringizing uses it to place
// blanks. Paste calls this too, to see whether glued text forms one token.
std::vector<PpToken> LexLine(const std::string& text, int file, int line) {
  std::vector<PpToken> out;
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool space = true;
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      ++i;
      continue;
    }
    PpToken t;
    t.space = space;
    t.file = file;
    t.line = line;
    space = false;
    const std::size_t begin = i;
    if (IsIdentStart(c)) {
      while (i < n && IsIdentChar(text[i])) ++i;
      t.kind = PpToken::Ident;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(text[i + 1]))) {
      ++i;
      while (i < n) {
        // Follows the loose preprocessing-number rule, where a sign after e or p belongs to the
        // number: 1e+5 is one token, and so is 0xE+1. Whether it is a valid number is decided only
        // when #if reads it.
        const char d = text[i];
        if ((d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E' || text[i - 1] == 'p' ||
                                       text[i - 1] == 'P')) {
          ++i;
        } else if (IsIdentChar(d) || d == '.') {
          ++i;
        } else {
          break;
        }
      }
      t.kind = PpToken::Number;
    } else if (c == '"' || c == '\'') {
      ++i;
      while (i < n && text[i] != c) i += (text[i] == '\\' && i + 1 < n) ? 2 : 1;
      if (i < n) {
        ++i;
        t.kind = c == '"' ? PpToken::String : PpToken::Char;
      } else {
        i = n;  // an unterminated literal keeps the rest of the line as one token
        t.kind = PpToken::Other;
      }
    } else {
      t.kind = PpToken::Punct;
      std::size_t len = 0;
      for (const char* p : kPuncts) {
        const std::size_t l = std::strlen(p);
        if (text.compare(i, l, p) == 0) {
          len = l;
          break;
        }
      }
      if (len == 0) {
        len = 1;
        // strchr also finds the terminating null, so a zero byte in the source needs its own test
        // to become Other.
        if (!std::strchr(kSinglePuncts, c) || c == 0) t.kind = PpToken::Other;
      }
      i += len;
    }
    t.text.assign(text, begin, i - begin);
    out.push_back(std::move(t));
  }
  return out;
}

// An index outside files_ falls back to the first entry, so files_ must not be empty; Run fills it
// before anything can fail. The result reads like memory(12): error: text.
void Preprocessor::Report(int file, int line, const char* kind, const std::string& text) {
  const std::string& name = file >= 0 && std::size_t(file) < files_.size() ? files_[file] : files_.front();
  messages_ += name + "(" + std::to_string(line) + "): " + kind + ": " + text + "\n";
}

// Always answers false, so callers can report and leave in one return statement.
bool Preprocessor::Fail(int file, int line, const std::string& text) {
  Report(file, line, "error", text);
  return false;
}

// Only files_ is set afresh, so a second Run on the same object would add to the macros and output
// of the first. The list of defines ends at the first null name.
bool Preprocessor::Run(const char* source, std::size_t length, const D3DXMACRO* defines) {
  files_ = {"memory"};
  for (const D3DXMACRO* d = defines; d && d->Name; ++d) {
    // Builds the text that would follow #define and sends it through the same Define. A null
    // definition becomes 1, and a name written as F(x) makes a function-like macro.
    std::vector<PpToken> line = LexLine(std::string(d->Name) + " " + (d->Definition ? d->Definition : "1"), 0, 0);
    if (!Define(line, 0, 0, 0)) return false;
  }
  return ProcessFile(source, length, 0, nullptr);
}

// The list of open conditionals is local, so each file has to close the #if groups it opens. data
// is the pointer the include handler gave for this file, null for the main source, and is handed
// on as the parent of nested includes.
bool Preprocessor::ProcessFile(const char* source, std::size_t length, int file, const void* data) {
  std::vector<Line> lines;
  int openComment = 0;
  if (!SplitLines(source ? source : "", source ? length : 0, lines, &openComment))
    return Fail(file, openComment, "unterminated comment");
  std::vector<Cond> conds;
  std::vector<PpToken> pending;
  for (const Line& l : lines) {
    std::vector<PpToken> toks = LexLine(l.text, file, l.number);
    if (!toks.empty() && IsPunct(toks[0], "#")) {
      const bool active = conds.empty() || conds.back().active;
      // Waiting text must be expanded before the directive runs, since a #define or #undef may
      // change what its names mean. For the same reason a macro's argument list may span lines but
      // not a directive.
      if (active && !Flush(pending)) return false;
      // Called in skipped groups too, because nested #if and #endif must still be paired there.
      if (!Directive(toks, conds, file, l.number, data)) return false;
      continue;
    }
    if (conds.empty() || conds.back().active) {
      if (!toks.empty()) toks[0].space = true;
      for (PpToken& t : toks) pending.push_back(std::move(t));
    }
  }
  if (!Flush(pending)) return false;
  if (!conds.empty()) return Fail(file, conds.back().line, "unterminated #if");
  return true;
}

// Expands the waiting text and appends it to out_, leaving out the placemarkers.
bool Preprocessor::Flush(std::vector<PpToken>& pending) {
  if (pending.empty()) return true;
  std::vector<PpToken> expanded;
  const bool ok = Expand(std::move(pending), expanded);
  // The list was moved from, so clearing puts it back into a known state for the lines that
  // follow.
  pending.clear();
  if (!ok) return false;
  for (PpToken& t : expanded) {
    if (t.kind == PpToken::Placemarker) continue;
    // Hide sets point at keys in macros_, which a later #undef may erase, so none may reach the
    // output.
    t.hide.reset();
    out_.push_back(std::move(t));
  }
  if (out_.size() > kMaxTokens) return Fail(out_.back().file, out_.back().line, "preprocessed text too large");
  return true;
}

// toks[0] is the # and toks[1] the directive's name, so operands start at index 2. Conditionals
// are dealt with first, whether or not the current group is active.
bool Preprocessor::Directive(std::vector<PpToken>& toks, std::vector<Cond>& conds, int file, int lineNo,
                             const void* data) {
  if (toks.size() < 2) return true;  // the null directive
  const std::string name = toks[1].kind == PpToken::Ident ? toks[1].text : std::string();
  const bool active = conds.empty() || conds.back().active;
  if (name == "if" || name == "ifdef" || name == "ifndef") {
    if (conds.size() >= 1024) return Fail(file, lineNo, "#if nested too deeply");
    if (!active) {
      // Marking the group as already taken keeps its #elif and #else branches off as well, and its
      // condition is not evaluated.
      conds.push_back({false, true, false, lineNo});
      return true;
    }
    bool value = false;
    if (name == "if") {
      if (!Evaluate(toks, file, lineNo, &value)) return false;
    } else {
      if (toks.size() < 3 || toks[2].kind != PpToken::Ident) return Fail(file, lineNo, "no macro name given in #" + name);
      // True when "is defined" and "asks for defined" agree: an unknown name under #ifndef
      // compares false with false and opens the group.
      value = (macros_.count(toks[2].text) != 0) == (name == "ifdef");
    }
    conds.push_back({value, value, false, lineNo});
    return true;
  }
  if (name == "elif" || name == "else" || name == "endif") {
    if (conds.empty()) return Fail(file, lineNo, "#" + name + " without #if");
    Cond& c = conds.back();
    if (name == "endif") {
      conds.pop_back();
      return true;
    }
    if (c.seenElse) return Fail(file, lineNo, "#" + name + " after #else");
    // The entry below the top is the enclosing group. Without this test an #else inside a skipped
    // group would switch text back on.
    const bool parentActive = conds.size() < 2 || conds[conds.size() - 2].active;
    if (name == "else") {
      c.seenElse = true;
      c.active = parentActive && !c.taken;
      c.taken = true;
      return true;
    }
    // After one branch has been taken, later conditions are not even evaluated, so an error in
    // them goes unreported.
    if (c.taken || !parentActive) {
      c.active = false;
      return true;
    }
    bool value = false;
    if (!Evaluate(toks, file, lineNo, &value)) return false;
    c.active = c.taken = value;
    return true;
  }
  // From here on a skipped group ignores everything, including #error and unknown directives.
  if (!active) return true;
  if (name == "define") return Define(toks, 2, file, lineNo);
  if (name == "undef") {
    if (toks.size() < 3 || toks[2].kind != PpToken::Ident) return Fail(file, lineNo, "no macro name given in #undef");
    macros_.erase(toks[2].text);
    return true;
  }
  if (name == "include") return Include(toks, file, lineNo, data);
  if (name == "error") {
    std::string text = "#error";
    // Rebuilds the message from tokens, with one blank wherever the source had any.
    for (std::size_t i = 2; i < toks.size(); ++i) text += (i == 2 || toks[i].space ? " " : "") + toks[i].text;
    return Fail(file, lineNo, text);
  }
  // Accepted and dropped. As #line has no effect, messages keep the physical line numbers.
  if (name == "pragma" || name == "line") return true;
  return Fail(file, lineNo, "invalid preprocessing directive #" + (name.empty() ? toks[1].text : name));
}

// at is the index of the macro's name: 2 when called for #define, 0 for the defines given to Run.
bool Preprocessor::Define(const std::vector<PpToken>& toks, std::size_t at, int file, int lineNo) {
  if (at >= toks.size() || toks[at].kind != PpToken::Ident) return Fail(file, lineNo, "macro names must be identifiers");
  const std::string& name = toks[at].text;
  if (name == "defined") return Fail(file, lineNo, "\"defined\" cannot be used as a macro name");
  Macro m;
  std::size_t i = at + 1;
  // Only a parenthesis touching the name opens a parameter list; after a blank it is the start of
  // the body.
  if (i < toks.size() && IsPunct(toks[i], "(") && !toks[i].space) {
    m.function = true;
    ++i;
    bool closed = false;
    if (i < toks.size() && IsPunct(toks[i], ")")) {
      closed = true;
      ++i;
    }
    // Each pass reads one parameter and the comma or parenthesis after it. A trailing comma as in
    // F(a,) fails on the next pass, because ) is not a name.
    while (!closed && i < toks.size()) {
      if (IsPunct(toks[i], "...")) return Fail(file, lineNo, "variadic macros are not supported");
      if (toks[i].kind != PpToken::Ident) return Fail(file, lineNo, "expected parameter name, found \"" + toks[i].text + "\"");
      if (std::find(m.params.begin(), m.params.end(), toks[i].text) != m.params.end())
        return Fail(file, lineNo, "duplicate macro parameter \"" + toks[i].text + "\"");
      m.params.push_back(toks[i].text);
      ++i;
      if (i < toks.size() && IsPunct(toks[i], ",")) {
        ++i;
      } else if (i < toks.size() && IsPunct(toks[i], ")")) {
        closed = true;
        ++i;
      } else {
        break;
      }
    }
    if (!closed) return Fail(file, lineNo, "missing ')' in macro parameter list");
  }
  m.body.assign(toks.begin() + std::ptrdiff_t(i), toks.end());
  if (!m.body.empty()) {
    // Blanks between the name and the body are not part of the body; the first token gets its
    // spacing from each call instead.
    m.body.front().space = false;
    if (IsPunct(m.body.front(), "##") || IsPunct(m.body.back(), "##"))
      return Fail(file, lineNo, "'##' cannot appear at either end of a macro expansion");
  }
  // Checked here so that Substitute can rely on every # in a function-like body having a parameter
  // behind it. In an object-like macro # is an ordinary token.
  if (m.function) {
    for (std::size_t k = 0; k < m.body.size(); ++k) {
      if (!IsPunct(m.body[k], "#")) continue;
      const bool param = k + 1 < m.body.size() && m.body[k + 1].kind == PpToken::Ident &&
                         std::find(m.params.begin(), m.params.end(), m.body[k + 1].text) != m.params.end();
      if (!param) return Fail(file, lineNo, "'#' is not followed by a macro parameter");
    }
  }
  auto old = macros_.find(name);
  if (old != macros_.end()) {
    const Macro& o = old->second;
    // Same parameters, same token text and blanks in the same places count as the same definition
    // and stay silent. Anything else gives a warning, and the new definition wins.
    bool same = o.function == m.function && o.params == m.params && o.body.size() == m.body.size();
    for (std::size_t k = 0; same && k < m.body.size(); ++k)
      same = o.body[k].text == m.body[k].text && (k == 0 || o.body[k].space == m.body[k].space);
    if (!same) Report(file, lineNo, "warning", "'" + name + "' macro redefinition");
  }
  macros_[name] = std::move(m);
  return true;
}

bool Preprocessor::Include(const std::vector<PpToken>& toks, int file, int lineNo, const void* parent) {
  std::string name;
  D3DXINCLUDE_TYPE type = D3DXINC_LOCAL;
  if (toks.size() == 3 && toks[2].kind == PpToken::String) {
    name = toks[2].text.substr(1, toks[2].text.size() - 2);
  } else if (toks.size() >= 4 && IsPunct(toks[2], "<") && IsPunct(toks.back(), ">")) {
    type = D3DXINC_SYSTEM;
    // The lexer has cut the name between < and > into tokens, so it is put together again, with a
    // single blank where there was space.
    for (std::size_t i = 3; i + 1 < toks.size(); ++i) name += (i > 3 && toks[i].space ? " " : "") + toks[i].text;
  } else {
    return Fail(file, lineNo, "#include expects \"FILENAME\" or <FILENAME>");
  }
  if (name.empty()) return Fail(file, lineNo, "empty file name in #include");
  if (includeDepth_ >= kMaxIncludeDepth) return Fail(file, lineNo, "#include nested too deeply");
  LPCVOID data = nullptr;
  UINT bytes = 0;
  if (!include_ || include_->Open(type, name.c_str(), parent, &data, &bytes) != 0)
    return Fail(file, lineNo, "cannot open include file '" + name + "'");
  // Entries are only added during a run, so the file index stored in a token stays valid for
  // messages after the include has ended.
  files_.push_back(name);
  ++includeDepth_;
  // The handler's buffer must stay open throughout, since nested includes receive it as their
  // parent. It can be closed afterwards, on failure too, because tokens hold their own text.
  const bool ok = ProcessFile(static_cast<const char*>(data), data ? bytes : 0, int(files_.size() - 1), data);
  --includeDepth_;
  include_->Close(data);
  return ok;
}

// ---- macro expansion ----

bool Preprocessor::Expand(std::vector<PpToken> input, std::vector<PpToken>& out, bool keepHide) {
  // Takes tokens from the front of a queue and puts each macro's replacement back at the front, so
  // it is scanned again together with the text behind it. Hide sets stop recursion: with A defined
  // as A + 1, the inner A is marked as coming from A and passes through unexpanded.
  if (expandDepth_ >= kMaxExpandDepth) {
    const PpToken& t = input.empty() ? PpToken{} : input.front();
    return Fail(t.file, t.line, "macro expansion nested too deeply");
  }
  ++expandDepth_;
  // Lowers the depth again on every way out, the error returns included.
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{expandDepth_};
  std::deque<PpToken> in(std::make_move_iterator(input.begin()), std::make_move_iterator(input.end()));
  while (!in.empty()) {
    // work_ is not reset between calls, so it bounds the whole run. Output can double with each
    // macro that uses the previous one twice: 18 such levels give 262144 tokens, the output limit.
    if (++work_ > kMaxWork || out.size() > kMaxTokens)
      return Fail(in.front().file, in.front().line, "macro expansion too large");
    PpToken t = std::move(in.front());
    in.pop_front();
    auto it = t.kind == PpToken::Ident ? macros_.find(t.text) : macros_.end();
    if (it == macros_.end() || Hidden(t, &it->first)) {
      // Finished tokens lose their hide sets unless they go back for rescanning.
      if (!keepHide) t.hide.reset();
      out.push_back(std::move(t));
      continue;
    }
    const Macro& m = it->second;
    std::vector<const std::string*> hide = t.hide ? *t.hide : std::vector<const std::string*>{};
    std::vector<std::vector<PpToken>> args;
    if (m.function) {
      // A function-like name without a parenthesis is an ordinary word. The parenthesis may come
      // from a later line or from the text behind an earlier replacement.
      if (in.empty() || !IsPunct(in.front(), "(")) {
        if (!keepHide) t.hide.reset();
        out.push_back(std::move(t));
        continue;
      }
      in.pop_front();
      // Only commas at depth 1 separate arguments: F((a, b), c) has two, (a, b) and c.
      int depth = 1;
      args.emplace_back();
      PpToken rparen;
      while (true) {
        if (in.empty())
          return Fail(t.file, t.line, "unterminated argument list invoking macro \"" + t.text + "\"");
        PpToken a = std::move(in.front());
        in.pop_front();
        if (IsPunct(a, "(")) ++depth;
        if (IsPunct(a, ")") && --depth == 0) {
          rparen = std::move(a);
          break;
        }
        if (IsPunct(a, ",") && depth == 1) {
          args.emplace_back();
          continue;
        }
        args.back().push_back(std::move(a));
      }
      // The list starts with one empty argument, which F() leaves as it is. That suits a macro
      // with one parameter; for a macro with none it has to be removed.
      if (m.params.empty() && args.size() == 1 && args[0].empty()) args.clear();
      if (args.size() != m.params.size())
        return Fail(t.file, t.line,
                    "macro \"" + t.text + "\" requires " + std::to_string(m.params.size()) + " arguments, but " +
                        std::to_string(args.size()) + " given");
      // Only macros hidden on both the name and the closing parenthesis stay hidden.
      std::vector<const std::string*> both;
      for (const std::string* h : hide)
        if (Hidden(rparen, h)) both.push_back(h);
      hide = std::move(both);
    }
    // Adding the macro's own name is what keeps its replacement from expanding it again.
    hide.push_back(&it->first);
    std::vector<PpToken> body;
    if (!Substitute(m, args, std::make_shared<const std::vector<const std::string*>>(std::move(hide)), t, body))
      return false;
    // The replacement takes the spacing of the name it stands for, which matters if it is
    // stringized later.
    if (!body.empty()) body.front().space = t.space;
    in.insert(in.begin(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  }
  return true;
}

// Glues right onto left and lexes the text anew; the result must be exactly one token. < and =
// give <=, while / and / fail, since comments were removed earlier and the lexer sees two slashes.
// A placemarker stands for an empty argument and leaves the other side unchanged.
bool Preprocessor::Paste(PpToken& left, const PpToken& right, const PpToken& site) {
  if (right.kind == PpToken::Placemarker) return true;
  if (left.kind == PpToken::Placemarker) {
    const bool space = left.space;
    left = right;
    left.space = space;
    return true;
  }
  std::vector<PpToken> glued = LexLine(left.text + right.text, site.file, site.line);
  if (glued.size() != 1 || glued[0].kind == PpToken::Other)
    return Fail(site.file, site.line,
                "pasting \"" + left.text + "\" and \"" + right.text + "\" does not give a valid preprocessing token");
  glued[0].space = left.space;
  glued[0].hide = left.hide;
  left = std::move(glued[0]);
  return true;
}

// Copies the body into out, replacing parameters. An operand of # or ## uses the argument as
// written; elsewhere the argument is first expanded on its own. A last pass then removes
// placemarkers and stamps each token with hide set and position.
bool Preprocessor::Substitute(const Macro& m, const std::vector<std::vector<PpToken>>& args, const HideSet& hide,
                              const PpToken& site, std::vector<PpToken>& out) {
  // Answers the parameter's index, or -1 for any other token and for all tokens of an object-like
  // macro.
  auto param = [&m](const PpToken& t) -> int {
    if (!m.function || t.kind != PpToken::Ident) return -1;
    auto it = std::find(m.params.begin(), m.params.end(), t.text);
    return it == m.params.end() ? -1 : int(it - m.params.begin());
  };
  PpToken placemarker;
  placemarker.kind = PpToken::Placemarker;
  const std::vector<PpToken>& body = m.body;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const PpToken& tok = body[i];
    int q;
    if (m.function && IsPunct(tok, "#") && i + 1 < body.size() && (q = param(body[i + 1])) >= 0) {
      // Builds the string from the unexpanded argument. Leading blanks vanish and inner runs
      // become one blank; quotes and backslashes are escaped only inside literals, so the argument
      // a "b" becomes "a \"b\"".
      PpToken s;
      s.kind = PpToken::String;
      s.space = tok.space;
      s.text = "\"";
      for (std::size_t k = 0; k < args[q].size(); ++k) {
        const PpToken& a = args[q][k];
        if (k > 0 && a.space) s.text += ' ';
        if (a.kind == PpToken::String || a.kind == PpToken::Char) {
          for (char c : a.text) {
            if (c == '"' || c == '\\') s.text += '\\';
            s.text += c;
          }
        } else {
          s.text += a.text;
        }
      }
      s.text += '"';
      out.push_back(std::move(s));
      ++i;
      continue;
    }
    if (IsPunct(tok, "##") && i + 1 < body.size()) {
      const PpToken& next = body[++i];
      const int p = param(next);
      std::vector<PpToken> rhs = p >= 0 ? args[p] : std::vector<PpToken>{next};
      if (rhs.empty()) rhs.push_back(placemarker);
      if (out.empty()) out.push_back(placemarker);
      // The left operand is the last token already in out, and only the first token of the right
      // side joins it. The rest follow unchanged.
      if (!Paste(out.back(), rhs.front(), site)) return false;
      out.insert(out.end(), rhs.begin() + 1, rhs.end());
      continue;
    }
    const int p = param(tok);
    if (p >= 0) {
      // Operands of ## stay unexpanded: with CAT(a, b) defined as a ## b, CAT(X, 1) gives X1 even
      // when X is itself a macro. Other arguments are expanded with their hide sets kept, because
      // they will be scanned again.
      const bool beforePaste = i + 1 < body.size() && IsPunct(body[i + 1], "##");
      std::vector<PpToken> piece;
      if (beforePaste) {
        piece = args[p];
      } else if (!Expand(args[p], piece, true)) {
        return false;
      }
      if (piece.empty()) {
        // Without the placemarker, ## would take the token before the empty argument as its left
        // side: in x a ## b with a empty, b would be glued to x.
        if (beforePaste) out.push_back(placemarker);
        continue;
      }
      piece.front().space = tok.space;
      out.insert(out.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
      continue;
    }
    out.push_back(tok);
  }
  std::size_t kept = 0;
  for (PpToken& t : out) {
    if (t.kind == PpToken::Placemarker) continue;
    // Tokens without a set share the new one. The others get the union, so that names blocked
    // earlier stay blocked.
    if (!t.hide) {
      t.hide = hide;
    } else if (t.hide != hide) {
      std::vector<const std::string*> merged = *t.hide;
      for (const std::string* h : *hide)
        if (!Hidden(t, h)) merged.push_back(h);
      if (merged.size() != t.hide->size())
        t.hide = std::make_shared<const std::vector<const std::string*>>(std::move(merged));
    }
    // Output and messages point to the call, not to the line of the #define.
    t.file = site.file;
    t.line = site.line;
    // Compacts in place: kept never runs ahead of the token being read, and the test avoids moving
    // a token onto itself.
    if (&out[kept] != &t) out[kept] = std::move(t);
    ++kept;
  }
  out.resize(kept);
  return true;
}

// ---- #if expressions ----

namespace {

// Recursive descent over tokens in which names and defined have already been replaced by numbers.
// All arithmetic is signed 64-bit. The live flag is false for operands whose value cannot count:
// they are still parsed, to check syntax and move the cursor, but may divide by zero. The token
// list and error string are borrowed and must outlive the parser.
class ExpressionParser {
 public:
  ExpressionParser(const std::vector<PpToken>& t, std::string* error) : t_(t), error_(error) {}

  bool Parse(std::int64_t* value) {
    if (t_.empty()) return Error("#if with no expression");
    if (!Conditional(true, value)) return false;
    // A valid start is not enough: 1 2 parses the 1 and fails on the leftover 2.
    if (i_ < t_.size()) return Error("missing binary operator before token \"" + t_[i_].text + "\"");
    return true;
  }

 private:
  using Value = std::int64_t;
  using U = std::uint64_t;

  bool Error(const std::string& text) {
    // The first message is kept, as it is closest to the cause.
    if (error_->empty()) *error_ = text;
    return false;
  }
  bool Peek(const char* p) const { return i_ < t_.size() && IsPunct(t_[i_], p); }
  bool Accept(const char* p) {
    if (!Peek(p)) return false;
    ++i_;
    return true;
  }

  bool Conditional(bool live, Value* v) {
    if (++depth_ > kMaxExpressionDepth) return Error("#if expression nested too deeply");
    struct D {
      int& d;
      ~D() { --d; }
    } guard{depth_};
    if (!Binary(0, live, v)) return false;
    if (!Accept("?")) return true;
    Value a = 0, b = 0;
    // Both arms are parsed, but only the chosen one is live. Recursion in the last arm makes a ? b
    // : c ? d : e group to the right.
    if (!Conditional(live && *v != 0, &a)) return false;
    if (!Accept(":")) return Error("expected ':' in #if expression");
    if (!Conditional(live && *v == 0, &b)) return false;
    *v = *v != 0 ? a : b;
    return true;
  }

  // Binary operators by precedence level, lowest first.
  static int Level(const PpToken& t) {
    if (t.kind != PpToken::Punct) return -1;
    // The row number is the precedence. Short rows are filled with nulls, which the search has to
    // skip.
    static const char* const kLevels[][4] = {{"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="},
                                             {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    for (int l = 0; l < 10; ++l)
      for (const char* op : kLevels[l])
        if (op && t.text == op) return l;
    return -1;
  }

  // Level 10 lies past the last row and hands over to Unary. In 1 + 2 * 3 the level 8 loop sees +,
  // lets level 9 work out 6 and adds it; looping at one level makes 10 - 3 - 2 group from the left
  // and give 5.
  bool Binary(int level, bool live, Value* v) {
    if (level == 10) return Unary(live, v);
    if (!Binary(level + 1, live, v)) return false;
    while (i_ < t_.size() && Level(t_[i_]) == level) {
      const std::string op = t_[i_++].text;
      // Short-circuits without skipping the parse: 0 && 1 / 0 gives 0 and no error.
      const bool rightLive = live && !(op == "&&" && *v == 0) && !(op == "||" && *v != 0);
      Value r = 0;
      if (!Binary(level + 1, rightLive, &r)) return false;
      const Value l = *v;
      // Sums, products and left shifts go through unsigned, so overflow wraps. Shift counts
      // outside 0..63 would be undefined in C++ and get fixed results instead.
      if (op == "||") *v = (l != 0 || r != 0);
      else if (op == "&&") *v = (l != 0 && r != 0);
      else if (op == "|") *v = l | r;
      else if (op == "^") *v = l ^ r;
      else if (op == "&") *v = l & r;
      else if (op == "==") *v = l == r;
      else if (op == "!=") *v = l != r;
      else if (op == "<") *v = l < r;
      else if (op == ">") *v = l > r;
      else if (op == "<=") *v = l <= r;
      else if (op == ">=") *v = l >= r;
      else if (op == "<<") *v = (r < 0 || r >= 64) ? 0 : Value(U(l) << r);
      else if (op == ">>") *v = (r < 0 || r >= 64) ? (l < 0 ? -1 : 0) : (l >> r);
      else if (op == "+") *v = Value(U(l) + U(r));
      else if (op == "-") *v = Value(U(l) - U(r));
      else if (op == "*") *v = Value(U(l) * U(r));
      else {
        // Division by zero is an error only where the value counts; in a dead operand it yields 0.
        if (r == 0) {
          if (live) return Error("division by zero in #if");
          *v = 0;
        } else if (r == -1) {
          *v = op == "/" ? Value(U(0) - U(l)) : 0;  // avoids the one overflowing quotient
        } else {
          *v = op == "/" ? l / r : l % r;
        }
      }
    }
    return true;
  }

  bool Unary(bool live, Value* v) {
    if (++depth_ > kMaxExpressionDepth) return Error("#if expression nested too deeply");
    struct D {
      int& d;
      ~D() { --d; }
    } guard{depth_};
    if (i_ >= t_.size()) return Error("#if expression ends too early");
    const PpToken& t = t_[i_];
    if (IsPunct(t, "+") || IsPunct(t, "-") || IsPunct(t, "!") || IsPunct(t, "~")) {
      ++i_;
      if (!Unary(live, v)) return false;
      if (t.text == "-") *v = Value(U(0) - U(*v));
      else if (t.text == "!") *v = *v == 0;
      else if (t.text == "~") *v = ~*v;
      return true;
    }
    if (Accept("(")) {
      if (!Conditional(live, v)) return false;
      if (!Accept(")")) return Error("missing ')' in #if expression");
      return true;
    }
    // Names were turned into 0 beforehand, so anything but a number or character here, such as a
    // string, is an error.
    ++i_;
    if (t.kind == PpToken::Number) return Number(t.text, v);
    if (t.kind == PpToken::Char) return Character(t.text, v);
    return Error("token \"" + t.text + "\" is not valid in #if expressions");
  }

  // Suffixes are cut off and do not change the signed arithmetic. 08 fails because 8 is no octal
  // digit, and 1.5 fails at the point. Values wrap at 64 bits, so sixteen hex F digits read as -1.
  bool Number(const std::string& s, Value* v) {
    std::size_t end = s.size();
    while (end > 0 && (s[end - 1] == 'u' || s[end - 1] == 'U' || s[end - 1] == 'l' || s[end - 1] == 'L')) --end;
    U value = 0;
    std::size_t i = 0;
    unsigned base = 10;
    if (end > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      i = 2;
      if (end == 2) return Error("invalid integer constant \"" + s + "\"");
    } else if (end > 1 && s[0] == '0') {
      base = 8;
      i = 1;
    }
    for (; i < end; ++i) {
      const char c = s[i];
      unsigned d;
      if (c >= '0' && c <= '9') d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
      else return Error("invalid integer constant \"" + s + "\" in #if");
      if (d >= base) return Error("invalid integer constant \"" + s + "\" in #if");
      value = value * base + d;
    }
    *v = Value(value);
    return true;
  }

  bool Character(const std::string& s, Value* v) {
    // The length includes both quotes, so 3 is one plain character and 4 a simple escape. Longer
    // or empty constants are refused.
    if (s.size() == 3) {
      *v = static_cast<unsigned char>(s[1]);
      return true;
    }
    if (s.size() == 4 && s[1] == '\\') {
      switch (s[2]) {
        case 'n': *v = '\n'; return true;
        case 't': *v = '\t'; return true;
        case 'r': *v = '\r'; return true;
        case '0': *v = 0; return true;
        case '\\': *v = '\\'; return true;
        case '\'': *v = '\''; return true;
        case '"': *v = '"'; return true;
        default: break;
      }
    }
    return Error("invalid character constant " + s + " in #if");
  }

  const std::vector<PpToken>& t_;
  std::string* error_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

bool Preprocessor::Evaluate(const std::vector<PpToken>& toks, int file, int lineNo, bool* value) {
  // `defined X` and `defined(X)` are answered before macros expand, and again after.
  auto resolveDefined = [&](const std::vector<PpToken>& in, std::vector<PpToken>& out) -> bool {
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i].kind != PpToken::Ident || in[i].text != "defined") {
        out.push_back(in[i]);
        continue;
      }
      std::size_t j = i + 1;
      const bool paren = j < in.size() && IsPunct(in[j], "(");
      if (paren) ++j;
      if (j >= in.size() || in[j].kind != PpToken::Ident)
        return Fail(file, lineNo, "operator \"defined\" requires an identifier");
      if (paren && (j + 1 >= in.size() || !IsPunct(in[j + 1], ")")))
        return Fail(file, lineNo, "missing ')' after \"defined\"");
      // Copying the token keeps its position and spacing; only kind and text change.
      PpToken number = in[i];
      number.kind = PpToken::Number;
      number.text = macros_.count(in[j].text) ? "1" : "0";
      out.push_back(std::move(number));
      // Stops on the last token used, since the loop steps past it.
      i = paren ? j + 1 : j;
    }
    return true;
  };
  std::vector<PpToken> first, expanded, resolved;
  // Skips # and the directive's name. The order matters: expanding first would replace the name
  // after defined by its macro body. The second pass is for a defined that comes out of a macro.
  if (!resolveDefined(std::vector<PpToken>(toks.begin() + 2, toks.end()), first)) return false;
  if (!Expand(std::move(first), expanded)) return false;
  if (!resolveDefined(expanded, resolved)) return false;
  for (PpToken& t : resolved)
    if (t.kind == PpToken::Ident) {  // names left after expansion count as 0
      t.kind = PpToken::Number;
      t.text = "0";
    }
  std::string error;
  std::int64_t v = 0;
  ExpressionParser parser(resolved, &error);
  if (!parser.Parse(&v)) return Fail(file, lineNo, error);
  *value = v != 0;
  return true;
}

}  // namespace pd3d9::detail
