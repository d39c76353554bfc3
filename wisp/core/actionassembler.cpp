/*
 * Turns lines of words into action bytes in two passes. Add encodes one line at a time into the
 * code buffer and notes where each label stands; a reference to a label is written as two zero
 * bytes plus a fixup, because the label may come later. Finish fills those bytes in once the
 * labels are known, hands the code over and empties the assembler. AssembleActions drives both for
 * a whole text, so an error stops the work at the first bad line.
 */
#include "wisp/core/actionassembler.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace Wisp {

namespace {

struct Mnemonic {
  const char* name;
  u8 code;
};

// CodeOf searches this in order and ignores case. A code that has no name here can still be
// written as a number.
constexpr Mnemonic kMnemonics[] = {
    {"NextFrame", 0x04},      {"PrevFrame", 0x05},       {"Play", 0x06},          {"Stop", 0x07},
    {"ToggleQuality", 0x08},  {"StopSounds", 0x09},      {"Add", 0x0A},           {"Subtract", 0x0B},
    {"Multiply", 0x0C},       {"Divide", 0x0D},          {"Equals", 0x0E},        {"Less", 0x0F},
    {"And", 0x10},            {"Or", 0x11},              {"Not", 0x12},           {"StringEquals", 0x13},
    {"StringLength", 0x14},   {"StringExtract", 0x15},   {"Pop", 0x17},           {"ToInteger", 0x18},
    {"GetVariable", 0x1C},    {"SetVariable", 0x1D},     {"SetTarget2", 0x20},    {"StringAdd", 0x21},
    {"GetProperty", 0x22},    {"SetProperty", 0x23},     {"CloneSprite", 0x24},   {"RemoveSprite", 0x25},
    {"Trace", 0x26},          {"StartDrag", 0x27},       {"EndDrag", 0x28},       {"StringLess", 0x29},
    {"Throw", 0x2A},          {"CastOp", 0x2B},          {"ImplementsOp", 0x2C},  {"FSCommand2", 0x2D},  {"RandomNumber", 0x30},
    {"MBStringLength", 0x31}, {"CharToAscii", 0x32},     {"AsciiToChar", 0x33},   {"GetTime", 0x34},
    {"MBStringExtract", 0x35}, {"MBCharToAscii", 0x36},  {"MBAsciiToChar", 0x37}, {"Delete", 0x3A},
    {"Delete2", 0x3B},        {"DefineLocal", 0x3C},     {"CallFunction", 0x3D},  {"Return", 0x3E},
    {"Modulo", 0x3F},         {"NewObject", 0x40},       {"DefineLocal2", 0x41},  {"InitArray", 0x42},
    {"InitObject", 0x43},     {"TypeOf", 0x44},          {"TargetPath", 0x45},    {"Enumerate", 0x46},
    {"Add2", 0x47},           {"Less2", 0x48},           {"Equals2", 0x49},       {"ToNumber", 0x4A},
    {"ToString", 0x4B},       {"PushDuplicate", 0x4C},   {"StackSwap", 0x4D},     {"GetMember", 0x4E},
    {"SetMember", 0x4F},      {"Increment", 0x50},       {"Decrement", 0x51},     {"CallMethod", 0x52},
    {"NewMethod", 0x53},      {"InstanceOf", 0x54},      {"Enumerate2", 0x55},    {"BitAnd", 0x60},
    {"BitOr", 0x61},          {"BitXor", 0x62},          {"BitLShift", 0x63},     {"BitRShift", 0x64},
    {"BitURShift", 0x65},     {"StrictEquals", 0x66},    {"Greater", 0x67},       {"StringGreater", 0x68},
    {"Extends", 0x69},        {"GotoFrame", 0x81},       {"GetURL", 0x83},        {"StoreRegister", 0x87},
    {"ConstantPool", 0x88},   {"WaitForFrame", 0x8A},    {"SetTarget", 0x8B},     {"GoToLabel", 0x8C},
    {"WaitForFrame2", 0x8D},  {"DefineFunction2", 0x8E}, {"Try", 0x8F},           {"With", 0x94},
    {"Push", 0x96},           {"Jump", 0x99},            {"GetURL2", 0x9A},       {"DefineFunction", 0x9B},
    {"If", 0x9D},             {"Call", 0x9E},            {"GotoFrame2", 0x9F},
};

// The loop stops at the end of the shorter text, so the last test demands that both have ended;
// "Add" therefore does not match "Add2".
bool SameText(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return !a[i] && i == b.size();
}

// Base 0 lets strtoull read 0x10 as 16 and 010 as octal 8. Signs are refused first because
// strtoull would wrap -1 to a huge value. Trailing characters fail the end test, and an
// overflowing number comes back as the largest value, which is above any limit passed here.
bool ParseNumber(const std::string& text, u32 limit, u32* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != 0 || v > limit) return false;
  *out = static_cast<u32>(v);
  return true;
}

// Returns false so that a caller can report and leave in one statement; a null error drops the
// message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

s32 ActionAssembler::CodeOf(const std::string& mnemonic) {
  for (const Mnemonic& m : kMnemonics)
    if (SameText(m.name, mnemonic)) return m.code;
  return -1;
}

bool ActionAssembler::Add(const std::vector<std::string>& words, std::string* error) {
  if (words.empty()) return true;
  const std::string& head = words[0];
  // A lone ":" is too short to be a label and goes on to be rejected as an unknown action.
  if (words.size() == 1 && head.size() > 1 && head.back() == ':') {
    const std::string label = head.substr(0, head.size() - 1);
    if (m_Labels.count(label)) return Fail(error, "label \"" + label + "\" defined twice");
    // The label takes the current code size, which is where the next action will start.
    m_Labels[label] = m_Code.size();
    return true;
  }
  u32 code = 0;
  // Numbers are tried before names; a number above 0xFF is not accepted and then fails as a name
  // too.
  if (!ParseNumber(head, 0xFF, &code)) {
    const s32 named = CodeOf(head);
    if (named < 0) return Fail(error, "unknown action \"" + head + "\"");
    code = static_cast<u32>(named);
  }
  if (code == 0) return Fail(error, "action code 0 ends a block");
  // Operands are gathered apart from the code because the length goes before them, and so that a
  // line with an error adds no bytes or fixups.
  std::vector<u8> payload;
  std::vector<Fixup> fixups;  // positions inside the payload until the action is placed
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& op = words[i];
    u32 v = 0;
    // Low byte first; higher bits are dropped, which lets i: pass its whole value for the lower
    // half.
    auto word = [&](u32 value) {
      payload.push_back(static_cast<u8>(value));
      payload.push_back(static_cast<u8>(value >> 8));
    };
    // Tested ahead of the numeric w: form, which would refuse the "@" as a bad operand.
    const bool reference = op.rfind("@", 0) == 0 || op.rfind("w:@", 0) == 0;
    if (reference) {
      // "w:@L-@M" loses its first three characters and splits at "-@" into to = L and from = M;
      // "@L" loses one and leaves from empty.
      const std::string body = op.substr(op[0] == '@' ? 1 : 3);
      const size_t dash = body.find("-@");
      Fixup f{payload.size(), 0, dash == std::string::npos ? body : body.substr(0, dash),
              dash == std::string::npos ? std::string() : body.substr(dash + 2)};
      if (f.to.empty() || (dash != std::string::npos && f.from.empty()))
        return Fail(error, "bad label reference \"" + op + "\"");
      fixups.push_back(f);
      word(0);
    } else if (op.rfind("s:", 0) == 0) {
      // The bytes after "s:" are copied unchanged; "s:" alone gives just the terminating zero.
      payload.insert(payload.end(), op.begin() + 2, op.end());
      payload.push_back(0);
    } else if (op.rfind("b:", 0) == 0 && ParseNumber(op.substr(2), 0xFF, &v)) {
      payload.push_back(static_cast<u8>(v));
    } else if (op.rfind("w:", 0) == 0 && ParseNumber(op.substr(2), 0xFFFF, &v)) {
      word(v);
    } else if (op.rfind("i:", 0) == 0 && ParseNumber(op.substr(2), 0xFFFFFFFFu, &v)) {
      word(v);
      word(v >> 16);
    } else {
      return Fail(error, "bad action operand \"" + op + "\"");
    }
  }
  // These actions are a single byte with no length field, so operands would be read as further
  // actions.
  if (code < 0x80 && !payload.empty()) return Fail(error, "actions below 0x80 have no operands");
  if (payload.size() > 0xFFFF) return Fail(error, "action operands too long");
  m_Code.push_back(static_cast<u8>(code));
  // The length is written even when it is 0.
  if (code >= 0x80) {
    m_Code.push_back(static_cast<u8>(payload.size()));
    m_Code.push_back(static_cast<u8>(payload.size() >> 8));
  }
  const size_t start = m_Code.size();
  m_Code.insert(m_Code.end(), payload.begin(), payload.end());
  for (Fixup& f : fixups) {
    // The offset becomes a position in the whole code, and the base is the end of this action. A
    // Jump placed at 0 has its length at 1 and 2, its word at 3 and its base at 5.
    f.at += start;
    f.base = m_Code.size();
    m_Fixups.push_back(f);
  }
  return true;
}

bool ActionAssembler::Finish(std::vector<u8>& out, std::string* error) {
  for (const Fixup& f : m_Fixups) {
    const auto to = m_Labels.find(f.to);
    const auto from = f.from.empty() ? m_Labels.end() : m_Labels.find(f.from);
    if (to == m_Labels.end() || (!f.from.empty() && from == m_Labels.end()))
      return Fail(error, "label \"" + (to == m_Labels.end() ? f.to : f.from) + "\" is not defined");
    // With base 5 and a label at 12 the distance is 7; a label at 0 gives -5, stored as FB FF.
    const long long base = f.from.empty() ? static_cast<long long>(f.base) : static_cast<long long>(from->second);
    const long long distance = static_cast<long long>(to->second) - base;
    // The range joins signed and unsigned 16-bit values, since the word may be read either way: -1
    // and 65535 give the same two bytes.
    if (distance < -32768 || distance > 65535) return Fail(error, "label \"" + f.to + "\" is too far away");
    m_Code[f.at] = static_cast<u8>(distance);
    m_Code[f.at + 1] = static_cast<u8>(distance >> 8);
  }
  out = std::move(m_Code);
  // A moved-from vector has no promised content, so it is cleared before the assembler is used
  // again.
  m_Code.clear();
  m_Labels.clear();
  m_Fixups.clear();
  return true;
}

bool AssembleActions(const std::string& text, std::vector<u8>& out, std::string* error) {
  ActionAssembler assembler;
  std::istringstream lines(text);
  std::string line;
  u32 number = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so the number matches the text.
    ++number;
    // The cut comes before the split into words, so a "#" inside an s: operand also starts a
    // comment.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    std::string message;
    if (!assembler.Add(words, &message)) return Fail(error, "line " + std::to_string(number) + ": " + message);
  }
  return assembler.Finish(out, error);
}

}  // namespace Wisp
