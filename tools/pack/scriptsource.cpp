/*
 * Compiles a line-based script description into pack files: tracks, function tables, rule sets and
 * data sets, then the model that refers to them and the instances that name the model. The lines
 * are read once, declarations being collected in the structures below while node statements go to
 * the assembler of the current body. Two cursors carry context from line to line: body receives
 * locals and nodes, entry receives data set fields, and statements that open another container
 * clear or move them. Files are built only after the last line, when labels and globals are
 * complete, and the model follows its parts because writing them fills its reference list.
 */
#include "tools/pack/scriptsource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "engine/script/scriptkeywords.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"

namespace pack {
namespace {

// A node list with its local variables: a track's or a function's.
struct Body {
  std::string name;
  ScriptAssembler code;
  std::vector<ScriptVarSpec> locals;
  u32 localBytes = 0;  // the end of the furthest local

  // The locals as a block whose initial data is all zero. Offsets and sizes are whole words, so
  // the division by 4 is exact: an int followed by a stock gives 144 bytes and 36 zero words. A
  // body without locals gets the empty block instead of one of zero size.
  ScriptVarBlockSpec Locals() const {
    if (locals.empty()) return ScriptVarBlockSpec::Empty();
    ScriptVarBlockSpec block;
    block.entries = locals;
    block.bufferSize = localBytes;
    block.hasInitialData = true;
    block.initialData.assign(localBytes / 4, 0);
    return block;
  }
  // The index of the named local, -1 when the body declares none of that name.
  s32 LocalIndex(const std::string& local) const {
    // A linear search that also serves as the duplicate check when a local is declared. The index
    // is the operand that localvar writes, so the order of locals must not change once nodes refer
    // to them.
    for (size_t i = 0; i < locals.size(); ++i)
      if (locals[i].name == local) return static_cast<s32>(i);
    return -1;
  }
};

// One track statement: the key its file is stored under, and the body that the following locals
// and nodes fill.
struct Track {
  u32 key;
  Body body;
};

// Declared variables (the model's globals, a table's variables) in order, each 4-byte
// elements from the end of the one before: its block entry and its elements' initial bits.
struct Variables {
  std::vector<ScriptVarSpec> entries;
  // Holds the initial bits of all elements back to back, so four times its size is both the next
  // free offset and the size of the block so far.
  std::vector<u32> words;

  s32 IndexOf(const std::string& name) const {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].name == name) return static_cast<s32>(i);
    return -1;
  }
  // Appends one variable and fills all its elements with the same bits. After a single int,
  // Grid[2][3] gets offset 4, 2 * 3 * 1 = 6 elements and size 24, and words grows from 1 to 7. An
  // absent dimension counts as 1 in the product but stays 0 in counts. The caller checks for
  // duplicate names first.
  void Add(const std::string& name, u32 type, const u32 (&dims)[3], u32 bits) {
    ScriptVarSpec e;
    e.slot = static_cast<u32>(entries.size());
    e.typeId = type;
    // Taken before the new words are inserted below; afterwards it would give the end of this
    // variable instead of its start.
    e.offset = 4 * static_cast<u32>(words.size());
    const u32 elements = dims[0] * (dims[1] ? dims[1] : 1) * (dims[2] ? dims[2] : 1);
    e.size = 4 * elements;
    for (u32 k = 0; k < 3; ++k) e.counts[k] = dims[k];
    e.name = name;
    entries.push_back(e);
    words.insert(words.end(), elements, bits);
  }
  ScriptVarBlockSpec Block() const {
    if (entries.empty()) return ScriptVarBlockSpec::Empty();
    ScriptVarBlockSpec block;
    block.entries = entries;
    block.bufferSize = 4 * static_cast<u32>(words.size());
    block.hasInitialData = true;
    block.initialData = words;
    return block;
  }
};

// One table statement with its functions and the variables they share. Adding to the end of a
// deque leaves its elements where they are, so the body cursor can point straight at a function.
struct Table {
  u32 key;
  std::deque<Body> functions;
  Variables vars;
};

// A declared name with its array dimensions, "Grid[2][3]": the name and up to three counts
// (1, 0, 0 for a name without brackets); false for a bad form or a count of 0 or above 4096.
bool ParseDeclared(const std::string& text, std::string* name, u32 (&dims)[3]) {
  // A name without brackets keeps these defaults, because open is then npos, the name takes the
  // whole text and the loop does not run. "Grid[2]" gives 2, 0, 0. On failure the outputs may
  // already be partly written, so callers use them only after a true result.
  dims[0] = 1;
  dims[1] = dims[2] = 0;
  const size_t open = text.find('[');
  *name = text.substr(0, open);
  if (name->empty() || name->find(']') != std::string::npos) return false;
  size_t at = open;
  // Each round takes one bracket pair and moves on to the character after it. For "Grid[2][3]", at
  // goes from 4 to 7 to 10, the end of the text, and dims becomes 2, 3, 0.
  for (u32 k = 0; at != std::string::npos && at < text.size(); ++k) {
    const size_t close = text.find(']', at);
    // Refuses a fourth dimension before dims is written out of bounds, and also text between or
    // after the brackets, as in "Grid[2]x".
    if (k == 3 || text[at] != '[' || close == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long count = std::strtoul(text.c_str() + at + 1, &end, 10);
    // The number must end exactly at the closing bracket, so "[2x]" fails. Empty brackets stop
    // there too, but their count of 0 refuses them.
    if (end != text.c_str() + close || count == 0 || count > 4096) return false;
    dims[k] = static_cast<u32>(count);
    at = close + 1;
  }
  return true;
}

// A data set entry's fields as declared: name and bits, and which are floats.
struct DataEntry {
  std::string name, parentName;
  std::vector<std::pair<std::string, u32>> fields;
  // Runs parallel to fields: both grow together in the field statement, and IntsAndFloats reads
  // them by the same index.
  std::vector<bool> isFloat;
};

// One dataset statement. The entry cursor points into this deque, whose elements stay in place as
// later ones are added.
struct DataSet {
  u32 key;
  std::deque<DataEntry> entries;
};

// A rule: its name, priority and group, and its entry condition, exit condition and action
// as node lists (the action's locals are the rule's).
struct Rule {
  std::string name;
  u16 priority = 0;
  u16 group = 0xFFFF;
  // Indexed 0 for onentry, 1 for onexit and 2 for action. The writing loop copies the lists by the
  // same index, so the two places must agree.
  Body lists[3];
};

struct RuleSet {
  u32 key;
  std::deque<Rule> rules;
};

// The local types a source may declare: type id and size.
bool LocalType(const std::string& name, u32* type, u32* size) {
  // The size is that of one element; the local statement multiplies it by the dimensions. An
  // unknown name leaves both outputs untouched.
  if (name == "int" || name == "float") {
    *type = name == "int" ? 0x140000 : 0x150000;
    *size = 4;
  } else if (name == "stock") {
    *type = 0x1D0000;
    *size = 140;
  } else if (name == "dialog") {
    // TYPE_dialog of the text-list library (entry 2 of the text-list type 8): an item id and
    // its list's key, which the DIAL_ functions take by address.
    *type = 0x20008;
    *size = 8;
  } else {
    return false;
  }
  return true;
}

// Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal. The whole word must be
// used up, and 0 is refused as a key. The upper bound matters where unsigned long is wider than 32
// bits.
bool ParseKey(const std::string& text, u32* key) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || v == 0 || v > 0xFFFFFFFFul) return false;
  *key = static_cast<u32>(v);
  return true;
}

// Takes the same number forms as ParseKey, so "010" is 8, but also allows zero and negative
// values. The output is written only on success.
bool ParseInt(const std::string& text, s32* value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != 0) return false;
  *value = static_cast<s32>(v);
  return true;
}

// The modifier flags of a written instance: apply and render requested, so that its
// re-initialisation makes it active.
constexpr u32 kInstanceRequests = 0x5;
// A named call site as the file holds it: no function bound yet.
constexpr u32 kUnboundSite = 0xFFFFFFFF;
// The value type of a curve reference.
constexpr u32 kCurveType = 0x210000;
// These two ids must match the ones LocalType gives for int and float.
constexpr u32 kIntType = 0x140000;
constexpr u32 kFloatType = 0x150000;
// The variable flag of the globals the flagged reset returns to their initial values.
constexpr u16 kResetFlag = 0x200;

std::string Stem(const std::string& name) {
  return ReplaceExtension(name, "");
}

// An int or float value's 32 bits; false for a bad integer.
bool ParseValue(const std::string& type, const std::string& text, u32* bits) {
  // Any type other than "int" is read as a float, so callers check the type word first.
  if (type == "int") {
    s32 v;
    if (!ParseInt(text, &v)) return false;
    *bits = static_cast<u32>(v);
  } else {
    const f32 f = std::strtof(text.c_str(), nullptr);
    // Copies the bit pattern instead of converting the number: 1.0 is stored as 0x3F800000, not as
    // 1.
    std::memcpy(bits, &f, 4);
  }
  return true;
}

// The variable block of a global list or a data set entry: the floats retyped, and the
// integers too when intType is given (data set fields are read as type 0x6A0000).
ScriptVarBlockSpec IntsAndFloats(const std::vector<std::pair<std::string, u32>>& values, const std::vector<bool>& isFloat,
                                 u32 intType = 0) {
  // The values are already raw bits from ParseValue, so retyping an entry changes how its word is
  // read and not the word itself. This relies on Ints making one entry for each value, in the same
  // order.
  if (values.empty()) return ScriptVarBlockSpec::Empty();
  ScriptVarBlockSpec block = ScriptVarBlockSpec::Ints(values);
  for (size_t i = 0; i < values.size(); ++i) {
    if (isFloat[i])
      block.entries[i].typeId = 0x150000;
    else if (intType)
      block.entries[i].typeId = intType;
  }
  return block;
}

}  // namespace

// Returns false at the first error, with a message of the form name:line: reason. An error while
// reading lines leaves out unchanged, whereas a missing label is found during writing, when files
// of earlier parts may already have been appended.
bool CompileScriptSource(const std::string& source, const std::string& name, u32 modelKey, std::vector<PackFile>& out,
                         std::string* error) {
  ScriptModelSpec model;
  model.globals = ScriptVarBlockSpec::Empty();
  Variables globals;
  std::deque<Track> tracks;
  std::deque<Table> tables;
  std::deque<DataSet> dataSets;
  std::deque<RuleSet> ruleSets;
  DataEntry* entry = nullptr;  // the data set entry the fields go to
  Body* body = nullptr;  // the track or function the nodes go to
  std::vector<u32> instances;
  std::istringstream lines(source);
  std::string line;
  int number = 0;
  // Returns false so that a caller can report and leave in one statement. Errors found after the
  // reading loop carry the number of the last line.
  auto fail = [&](const std::string& what) {
    if (error) *error = name + ":" + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // A quoted string keeps its '#'.
    std::string text;
    // The quoted text is taken from the raw line because splitting into words would lose its
    // spacing. A '#' cuts the line only when it comes before the first quote: int 5 # say "hi" is
    // cut to int 5, while string "a # b" stays whole.
    const size_t quote = line.find('"');
    if (quote != std::string::npos) text = line.substr(quote);
    const size_t hash = line.find('#');
    if (hash != std::string::npos && (quote == std::string::npos || hash < quote)) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Blank and comment-only lines are skipped after being counted, so messages still give the
    // line's place in the source.
    if (w.empty()) continue;
    const std::string& op = w[0];
    if (op == "parent") {
      if (w.size() != 2 || !ParseKey(w[1], &model.parentKey)) return fail("parent takes a key");
    } else if (op == "global") {
      // A trailing "reset" marks the global for the flagged reset (SCR_ReinitByFlag).
      const bool reset = w.size() == 5 && w[4] == "reset";
      // Neither cursor is touched here, so a global may be declared between the nodes of a body.
      if ((w.size() != 4 && !reset) || (w[1] != "int" && w[1] != "float" && w[1] != "curve"))
        return fail("global takes int|float|curve, a name, a value (a curve's key) and an optional reset");
      std::string declared;
      u32 dims[3];
      if (!ParseDeclared(w[2], &declared, dims)) return fail("bad name or dimensions " + w[2]);
      if (globals.IndexOf(declared) >= 0) return fail("global " + declared + " declared twice");
      u32 bits = 0;
      // A curve's value is parsed as a key, so unlike an int global it cannot be 0.
      if (w[1] == "curve" ? !ParseKey(w[3], &bits) : !ParseValue(w[1], w[3], &bits)) return fail("bad integer " + w[3]);
      // A curve global holds its curve's key, which the model's load turns into the curve.
      globals.Add(declared, w[1] == "float" ? kFloatType : w[1] == "curve" ? kCurveType : kIntType, dims, bits);
      if (reset) globals.entries.back().flags = kResetFlag;
    } else if (op == "var") {
      // The variable joins the most recently opened table, even if a track or another container
      // has been opened since.
      if (tables.empty()) return fail("var outside a table");
      if (w.size() != 4 || (w[1] != "int" && w[1] != "float")) return fail("var takes int|float, a name and a value");
      std::string declared;
      u32 dims[3];
      if (!ParseDeclared(w[2], &declared, dims)) return fail("bad name or dimensions " + w[2]);
      Variables& vars = tables.back().vars;
      if (vars.IndexOf(declared) >= 0) return fail("var " + declared + " declared twice");
      u32 bits = 0;
      if (!ParseValue(w[1], w[3], &bits)) return fail("bad integer " + w[3]);
      vars.Add(declared, w[1] == "float" ? kFloatType : kIntType, dims, bits);
    } else if (op == "ruleset") {
      RuleSet r;
      if (w.size() != 2 || !ParseKey(w[1], &r.key)) return fail("ruleset takes a key");
      ruleSets.push_back(std::move(r));
      // With no current body, a node written before the next onentry, onexit or action is an error
      // instead of landing in the body that was open before.
      body = nullptr;
      entry = nullptr;
    } else if (op == "rule") {
      if (ruleSets.empty()) return fail("rule outside a rule set");
      // Read as 32-bit values so that the range check sees the number as written; narrowing to 16
      // bits first would turn 65536 into 0. An omitted group stays 0xFFFF.
      s32 priority = 0, group = 0xFFFF;
      if (w.size() < 2 || w.size() > 4 || w[1].size() > 63 || (w.size() >= 3 && !ParseInt(w[2], &priority)) ||
          (w.size() == 4 && !ParseInt(w[3], &group)) || priority < 0 || priority > 0xFFFF || group < 0 || group > 0xFFFF)
        return fail("rule takes a name of at most 63 bytes, an optional priority and an optional group (0 to 65535)");
      Rule r;
      r.name = w[1];
      r.priority = static_cast<u16>(priority);
      r.group = static_cast<u16>(group);
      ruleSets.back().rules.push_back(std::move(r));
      body = nullptr;
      entry = nullptr;
    } else if (op == "onentry" || op == "onexit" || op == "action") {
      if (ruleSets.empty() || ruleSets.back().rules.empty()) return fail(op + " outside a rule");
      if (w.size() != 1) return fail(op + " takes nothing: its nodes follow");
      Rule& r = ruleSets.back().rules.back();
      // Repeating one of these statements within a rule reopens the same list, and further nodes
      // are appended to it.
      body = &r.lists[op == "onentry" ? 0 : op == "onexit" ? 1 : 2];
      body->name = r.name;
      entry = nullptr;
    } else if (op == "dataset") {
      DataSet d;
      if (w.size() != 2 || !ParseKey(w[1], &d.key)) return fail("dataset takes a key");
      dataSets.push_back(std::move(d));
      body = nullptr;
      entry = nullptr;
    } else if (op == "entry") {
      if (dataSets.empty()) return fail("entry outside a data set");
      if ((w.size() != 2 && w.size() != 3) || w[1].size() > 63 || (w.size() == 3 && w[2].size() > 63))
        return fail("entry takes a name and an optional parent name (at most 63 bytes each)");
      dataSets.back().entries.push_back({w[1], w.size() == 3 ? w[2] : std::string(), {}, {}});
      entry = &dataSets.back().entries.back();
    } else if (op == "field") {
      if (!entry) return fail("field outside a data set entry");
      if (w.size() != 4 || (w[1] != "int" && w[1] != "float")) return fail("field takes int|float, a name and a value");
      // Names need to be unique only within their entry; other entries of the set may use them
      // again.
      for (const auto& [fieldName, bits] : entry->fields)
        if (fieldName == w[2]) return fail("field " + w[2] + " declared twice");
      u32 bits = 0;
      if (!ParseValue(w[1], w[3], &bits)) return fail("bad integer " + w[3]);
      entry->fields.emplace_back(w[2], bits);
      entry->isFloat.push_back(w[1] == "float");
    } else if (op == "native") {
      // The names are stored in 128-byte fields, each with its terminating zero.
      if (w.size() != 3 || w[1].size() > 127 || w[2].size() > 127)
        return fail("native takes a library name and a class name (at most 127 characters each)");
      model.nativeNames = true;
      model.nativeLibrary = w[1];
      model.nativeClass = w[2];
    } else if (op == "instance") {
      u32 key = 0;
      if (w.size() != 2 || !ParseKey(w[1], &key)) return fail("instance takes a key");
      // Only the key is kept here. The instance files are made at the end, one for each statement,
      // all naming this source's model.
      instances.push_back(key);
    } else if (op == "track") {
      Track t;
      if (w.size() != 3 || !ParseKey(w[1], &t.key)) return fail("track takes a key and a name");
      if (tracks.size() == 5) return fail("at most 5 tracks");
      t.body.name = w[2];
      if (t.body.name.size() > 63) return fail("track name longer than 63 bytes");
      tracks.push_back(std::move(t));
      // Points at the stored track, not at t, whose contents have just been moved away.
      body = &tracks.back().body;
      entry = nullptr;
    } else if (op == "table") {
      Table t;
      if (w.size() != 2 || !ParseKey(w[1], &t.key)) return fail("table takes a key");
      tables.push_back(std::move(t));
      body = nullptr;
      entry = nullptr;
    } else if (op == "func") {
      if (tables.empty()) return fail("func outside a table");
      if (w.size() != 2 || w[1].size() > 63) return fail("func takes a name of at most 63 bytes");
      // The function is added first and filled in place through body by the lines that follow.
      tables.back().functions.push_back(Body{});
      body = &tables.back().functions.back();
      body->name = w[1];
    } else if (op == "local") {
      if (!body) return fail("local outside a track or function");
      u32 type = 0, size = 0;
      // Without an explicit offset, a local starts at the end of the furthest one so far.
      s32 at = static_cast<s32>(body->localBytes);
      std::string declared;
      u32 dims[3] = {1, 0, 0};
      if ((w.size() != 3 && w.size() != 4) || !LocalType(w[1], &type, &size) || !ParseDeclared(w[2], &declared, dims) ||
          (w.size() == 4 && (!ParseInt(w[3], &at) || at < 0 || at % 4 != 0)))
        return fail("local takes int|float|stock|dialog, a name (with its dimensions) and an optional offset (whole words)");
      // Only the names must differ. Explicit offsets may make locals overlap, giving two names to
      // the same storage.
      if (body->LocalIndex(declared) >= 0) return fail("local " + declared + " declared twice");
      size *= dims[0] * (dims[1] ? dims[1] : 1) * (dims[2] ? dims[2] : 1);
      body->locals.push_back(ScriptVarSpec::Of(static_cast<u32>(body->locals.size()), declared.c_str(),
                                               static_cast<u32>(at), type, size));
      for (u32 k = 0; k < 3; ++k) body->locals.back().counts[k] = dims[k];
      // Takes the maximum because an explicit offset can lie inside earlier locals. After an int
      // and a stock the end is 144; an int placed at offset 8 leaves it at 144, and the next local
      // without an offset starts there.
      body->localBytes = std::max(body->localBytes, static_cast<u32>(at) + size);
    } else {
      // Words not matched above are taken as nodes, so a misspelt declaration before any track or
      // function is reported here.
      if (!body) return fail("node outside a track or function: " + op);
      ScriptAssembler& a = body->code;
      s32 v = 0;
      // Each branch also tests its operand count or form. A known word with the wrong operands
      // therefore usually falls through to the unknown statement error at the end.
      if (op == "label" && w.size() == 2) {
        a.Label(w[1]);
      } else if (op == "int" && w.size() == 2 && ParseInt(w[1], &v)) {
        a.Int(v);
      } else if (op == "float" && w.size() == 2) {
        a.Float(std::strtof(w[1].c_str(), nullptr));
      } else if (op == "string" && text.size() >= 2 && text.back() == '"') {
        // Strips the first and last quote only; quotes in between remain part of the string. The
        // line must end with the closing quote, without trailing spaces or a comment.
        a.String(text.substr(1, text.size() - 2).c_str());
      } else if (op == "keyword" && w.size() >= 2) {
        std::vector<s32> operands;
        for (size_t i = 2; i < w.size(); ++i) {
          if (!ParseInt(w[i], &v)) return fail("bad operand " + w[i]);
          operands.push_back(v);
        }
        // A number names the keyword registered under it: of two numbers sharing a name
        // (dynarray_setgran is affect4's second number), the name gives the first.
        s32 number = 0;
        // This number hides the line counter within the branch, but fail captured the outer one
        // and still reports the line.
        if (ParseInt(w[1], &number)) {
          if (number <= 0 || !ScriptKeyword::NameOf(static_cast<u32>(number)))
            return fail("no keyword numbered " + w[1]);
          a.Word(ScriptKeyword::Id(static_cast<u32>(number)));
        } else {
          a.Keyword(w[1].c_str());
        }
        // The operands follow the keyword's word directly, in the order written.
        for (s32 o : operands) a.Word(static_cast<u32>(o));
      } else if (op == "jump" && w.size() == 3) {
        a.Jump(w[1].c_str(), w[2]);
      } else if (op == "localvar" && w.size() == 2) {
        const s32 index = body->LocalIndex(w[1]);
        if (index < 0) return fail("no local " + w[1]);
        // The operand is the local's index in the body, whereas globalvar below writes a byte
        // offset and size.
        a.Keyword("localvar", {index});
      } else if (op == "switch" && w.size() >= 2 && w.size() % 2 == 0) {
        // An even word count means the op, the default label and whole pairs: "switch - 1 a 2 b"
        // has six words and two cases. An odd count goes to the branch below, which explains the
        // form.
        std::vector<std::pair<s32, std::string>> cases;
        for (size_t i = 2; i + 1 < w.size(); i += 2) {
          if (!ParseInt(w[i], &v)) return fail("bad case value " + w[i]);
          cases.emplace_back(v, w[i + 1]);
        }
        // A dash is passed on as an empty default label.
        a.Switch(w[1] == "-" ? std::string() : w[1], cases);
      } else if (op == "switch") {
        return fail("switch takes a default label (or -) and pairs of a case value and a label");
      } else if (op == "globalvar" && w.size() == 2) {
        const s32 index = globals.IndexOf(w[1]);
        if (index < 0) return fail("no global " + w[1] + " declared before this line");
        const ScriptVarSpec& g = globals.entries[static_cast<size_t>(index)];
        // The whole array is addressed, not one element: Grid[2][3] declared after a single int
        // gives the operands 4 and 24.
        a.Keyword("globalvar", {static_cast<s32>(g.offset), static_cast<s32>(g.size)});
      } else if (op == "csignal" && w.size() == 2) {
        if (w[1].size() > 63) return fail("function name longer than 63 bytes");
        a.Named("csignal", {kUnboundSite}, w[1].c_str());
      } else if (op == "meta" && w.size() == 2) {
        a.Meta(w[1]);
      } else if (op == "function" && (w.size() == 2 || w.size() == 3)) {
        u32 owner = 0;
        if (!ParseInt(w[1], &v) || (w.size() == 3 && !ParseKey(w[2], &owner))) return fail("bad function");
        a.Function(static_cast<u32>(v), owner);
      } else {
        return fail("unknown statement: " + op);
      }
      // Checked after each node, so that an assembler error is reported with the line that caused
      // it.
      if (!a.Ok()) return fail(a.Error());
    }
  }
  model.globals = globals.Block();
  const std::string stem = Stem(name);
  for (const Track& t : tracks) {
    ScriptTrackSpec spec;
    spec.name = t.body.name;
    spec.locals = t.body.Locals();
    spec.nodes = t.body.code.Words();
    // An empty word list from a body of non-zero size marks an unresolved jump. A track without
    // nodes has size 0 and is accepted.
    if (spec.nodes.empty() && t.body.code.Size() != 0) return fail("track " + t.body.name + " jumps to a missing label");
    PackFile file;
    file.name = stem + "_" + t.body.name + ".trk";
    file.key = t.key;
    file.data = ScriptFileWriter::WriteTrack(spec);
    out.push_back(std::move(file));
    // Every track of the source becomes an initial track of the model, besides being listed among
    // its references. The third value of a reference differs by kind: -1 for tracks, -2 for
    // tables, -3 for rule sets and -4 for data sets.
    model.initialTracks.push_back(t.key);
    model.references.push_back({t.key, 0, -1});
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    ScriptFunctionTableSpec spec;
    spec.vars = tables[i].vars.Block();
    for (const Body& f : tables[i].functions) {
      ScriptFunctionSpec function;
      function.name = f.name;
      function.locals = f.Locals();
      function.nodes = f.code.Words();
      if (function.nodes.empty() && f.code.Size() != 0) return fail("function " + f.name + " jumps to a missing label");
      spec.functions.push_back(std::move(function));
    }
    PackFile file;
    // Tables have no name of their own, so their position in the source tells the files apart;
    // rule sets and data sets are numbered the same way, each kind from 0.
    file.name = stem + "_" + std::to_string(i) + ".fct";
    file.key = tables[i].key;
    file.data = ScriptFileWriter::WriteFunctionTable(spec);
    out.push_back(std::move(file));
    model.references.push_back({tables[i].key, 0, -2});
  }
  for (size_t i = 0; i < ruleSets.size(); ++i) {
    ScriptRuleSetSpec spec;
    for (const Rule& r : ruleSets[i].rules) {
      ScriptRuleSpec rule;
      rule.name = r.name;
      rule.priority = r.priority;
      rule.group = r.group;
      // The locals come from list 2, the action's body; the node lists of all three bodies are
      // copied below.
      rule.locals = r.lists[2].Locals();
      for (int k = 0; k < 3; ++k) {
        rule.nodes[k] = r.lists[k].code.Words();
        if (rule.nodes[k].empty() && r.lists[k].code.Size() != 0) return fail("rule " + r.name + " jumps to a missing label");
      }
      spec.rules.push_back(std::move(rule));
    }
    PackFile file;
    file.name = stem + "_" + std::to_string(i) + ".rul";
    file.key = ruleSets[i].key;
    file.data = ScriptFileWriter::WriteRuleSet(spec);
    out.push_back(std::move(file));
    model.references.push_back({ruleSets[i].key, 0, -3});
  }
  for (size_t i = 0; i < dataSets.size(); ++i) {
    ScriptDataSetSpec spec;
    for (const DataEntry& e : dataSets[i].entries) {
      // A single entry with a parent switches parent names on for the whole set.
      spec.parentNames |= !e.parentName.empty();
      spec.entries.push_back({e.name, e.parentName, IntsAndFloats(e.fields, e.isFloat, 0x6A0000)});
    }
    PackFile file;
    file.name = stem + "_" + std::to_string(i) + ".dat";
    file.key = dataSets[i].key;
    file.data = ScriptFileWriter::WriteDataSet(spec);
    out.push_back(std::move(file));
    model.references.push_back({dataSets[i].key, 0, -4});
  }
  PackFile file;
  file.name = stem + ".mdl";
  file.key = modelKey;
  file.data = ScriptFileWriter::WriteModel(model);
  out.push_back(std::move(file));
  // The script type's data files that bind the model to the objects naming their keys.
  for (size_t i = 0; i < instances.size(); ++i) {
    ScriptInstanceSpec spec;
    spec.flags = kInstanceRequests;
    spec.modelKey = modelKey;
    PackFile instance;
    // The first instance has no suffix and the next ones count from 1: for the stem "door" the
    // files are door.scr, door_1.scr and door_2.scr.
    instance.name = stem + (i ? "_" + std::to_string(i) : std::string()) + ".scr";
    instance.key = instances[i];
    instance.data = ScriptFileWriter::WriteInstance(spec);
    out.push_back(std::move(instance));
  }
  return true;
}

}  // namespace pack
