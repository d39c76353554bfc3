// The pack tool's trail descriptions: errors name the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack/trailsource.h"

namespace {

TEST(TrailSource, ErrorsNameTheLine) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"", "t.wtx:0: empty description"},
      {"trail\n", "t.wtx:1: a trail names its kind"},
      {"trail\nkind tube\n", "t.wtx:2: kind takes rect, skid, profile or ribbon"},
      {"trail\nkind rect\nkind skid\n", "t.wtx:3: a trail has one kind"},
      {"trail\nversion 15\n", "t.wtx:2: version takes 1 to 14"},
      {"trail\nversion 0\n", "t.wtx:2: version takes 1 to 14"},
      {"trail\nmaterial 0x10000\n", "t.wtx:2: material takes an index below 65536"},
      {"trail\ndraworder 256\n", "t.wtx:2: draworder is a byte"},
      {"trail\nbox 1 2 3\n", "t.wtx:2: box takes a minimum and a maximum (6 numbers)"},
      {"trail\ncapacity 4\n", "t.wtx:2: unknown or malformed statement for a kindless trail: capacity"},
      {"trail\nkind ribbon\ncapacity 4\n", "t.wtx:3: unknown or malformed statement for a ribbon trail: capacity"},
      {"trail\nkind rect\ncapacity 16385\n", "t.wtx:3: capacity takes at most 16384 records"},
      {"trail\nkind skid\nwidth wide\n", "t.wtx:3: unknown or malformed statement for a skid trail: width"},
      {"trail\nkind profile\nspeed 1 0 0\n", "t.wtx:3: speed belongs to a point given before it"},
      {"trail\nkind profile\npoint 0 0 0\nsegment 0 1 0 1\n",
       "t.wtx:4: segment takes two points given before it and two texture coordinates"},
      {"trail\nkind profile\nring 0\n", "t.wtx:3: ring takes a number of sections from 1 on"},
      {"trail\nkind profile\ntiling 65536\n", "t.wtx:3: tiling is 16-bit"},
      {"trail\nkind profile\nring 40000\npoint 0 0 0\npoint 0 0 1\n",
       "t.wtx:5: a profile's ring holds at most 65536 points"},
      {"trail\nkind ribbon\nhistory 9\n", "t.wtx:3: history takes 1 to 8"},
      {"trail\nkind ribbon\ndirection 8\n", "t.wtx:3: direction takes a mode from 0 to 7"},
      {"trail\nkind ribbon\nbone 0 1 2\n",
       "t.wtx:3: bone takes an index, a length and optionally an offset and a direction"},
      {"ribbon\n", "t.wtx:1: the first statement is trail, not ribbon"},
  };
  for (const auto& c : cases) {
    // Names the source in any failure below, since the expectations print only the message.
    SCOPED_TRACE(c.source);
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompileTrailSource(c.source, "t.wtx", 0x10, out, &error));
    EXPECT_EQ(error, c.error);
    // A refused description must leave the caller's list without a partial file.
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
