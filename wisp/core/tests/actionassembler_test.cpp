// The text form of action code: mnemonics, numeric codes, operands, labels and the
// distances to them, and the errors that name their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/core/actionassembler.h"

namespace Wisp {
namespace {

TEST(WispActionAssembler, MnemonicsLabelsAndErrors) {
  std::vector<u8> code;
  std::string error;
  ASSERT_TRUE(AssembleActions("back:\npush b:7 i:1  # a comment\nIf @back\nJump @fwd\nStop\nfwd:\n0x07", code,
                              &error))
      << error;
  const std::vector<u8> expected = {0x96, 5, 0, 7, 1, 0, 0, 0,  // Push 1
                                    0x9D, 2, 0, 0xF3, 0xFF,      // If back: -13
                                    0x99, 2, 0, 1, 0,            // Jump fwd: +1
                                    0x07, 0x07};
  EXPECT_EQ(code, expected);
  struct Case {
    const char* text;
    const char* message;
  };
  const Case errors[] = {
      {"Fly", "line 1: unknown action \"Fly\""},
      {"Stop b:1", "line 1: actions below 0x80 have no operands"},
      {"a:\na:", "line 2: label \"a\" defined twice"},
      {"Jump @nowhere", "label \"nowhere\" is not defined"},
      {"Push q:1", "line 1: bad action operand \"q:1\""},
  };
  for (const Case& c : errors) {
    EXPECT_FALSE(AssembleActions(c.text, code, &error)) << c.text;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
}  // namespace Wisp
