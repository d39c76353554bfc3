/*
 * Checks the rotation factor's on and off states and that the forced frame time is read live from
 * the installed variable.
 */
#include <gtest/gtest.h>

#include "engine/types/logic/logictypes.h"

namespace {

TEST(RotationAngleFactor, MultipliesByItsFactorOnlyWhileSet) {
  RotationAngleFactor::Set(false, 2.5f);
  EXPECT_FLOAT_EQ(1.0f, RotationAngleFactor::Get());
  EXPECT_FLOAT_EQ(0.5f, RotationAngleFactor::Apply(0.5f));
  RotationAngleFactor::SetActive(true);
  EXPECT_FLOAT_EQ(2.5f, RotationAngleFactor::Get());
  EXPECT_FLOAT_EQ(1.25f, RotationAngleFactor::Apply(0.5f));
  RotationAngleFactor::Set(true, 0.0f);
  EXPECT_FLOAT_EQ(0.0f, RotationAngleFactor::Apply(3.0f));  // a zero factor is a factor
  // The state is static and outlasts this test, so it is put back to inactive.
  RotationAngleFactor::Set(false, 1.0f);
}

TEST(LogicTypes, ForcedFrameTimeReadersSeeTheOptionsCurrentValue) {
  logic::SetForcedFrameTimeOption(nullptr);
  EXPECT_EQ(0.0f, logic::ForcedFrameTime());
  f32 option = 0.0f;
  logic::SetForcedFrameTimeOption(&option);
  option = 3 * 0.016666668f;  // "/forcedtframes:3" after installation
  EXPECT_FLOAT_EQ(0.05f, logic::ForcedFrameTime());
  // The option is a local variable; its pointer must not stay installed after return.
  logic::SetForcedFrameTimeOption(nullptr);
}

}  // namespace
