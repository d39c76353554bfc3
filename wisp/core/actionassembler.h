// The text form of action code: one action a line, its code as a number (0x96) or a
// mnemonic (Push), then its operands. Operands: b:N a byte, w:N a 16-bit word, i:N a 32-bit
// word, s:TEXT a text with its NUL, w:@L the distance in bytes from the end of this action
// to label L (negative distances allowed), w:@L-@M the distance from label M to label L; a
// bare @L is w:@L (the branch offset of Jump and If). A line of one word ending in ':'
// defines a label at the position of the next action. The movie descriptions of the pack
// tool write their action lines through it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "keel/core/types.h"

namespace Wisp {

class ActionAssembler {
 public:
  // One line's words; false with a message on an unknown action, a bad operand, operands on
  // an action below 0x80, operands longer than 65,535 bytes or a label defined twice.
  bool Add(const std::vector<std::string>& words, std::string* error);
  // The code with every label reference filled in; false when a label is missing or a
  // distance does not fit 16 bits. The assembler is empty afterwards.
  bool Finish(std::vector<u8>& out, std::string* error);
  bool Empty() const { return m_Code.empty() && m_Labels.empty(); }

  // The code of a mnemonic (any case), or -1.
  static s32 CodeOf(const std::string& mnemonic);

 private:
  struct Fixup {
    size_t at;           // where the 16-bit word goes
    size_t base;         // the position the distance counts from (the end of the action)
    std::string to;      // label
    std::string from;    // label the distance counts from instead, or empty
  };
  std::vector<u8> m_Code;
  std::map<std::string, size_t> m_Labels;
  std::vector<Fixup> m_Fixups;
};

// Assembles text of several lines ('#' starts a comment); false with a message naming the
// line on an error.
bool AssembleActions(const std::string& text, std::vector<u8>& out, std::string* error);

}  // namespace Wisp
