#include <gtest/gtest.h>

TEST(GfxPlaceholder, Builds) { SUCCEED(); }
