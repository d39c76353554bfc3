/*
 * Checks how category files and propagation settings of different record versions are read,
 * converted or refused. Files are made in memory by the pack writers, and ReadPayload hands the
 * bytes after the header straight to the object's Read. The byte order therefore comes from the
 * test and not from the header. Damaged files are made by patching or cutting the written bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "slib/data/configdata.h"
#include "tools/pack/soundconfigwriter.h"

namespace {

using SLib::CategoryData;
using SLib::CategoryDef;

// Reads a written file's payload (after its data-file header) into the record.
u32 ReadPayload(SLib::SoundData& data, std::vector<u8> file, bool big) {
  // The stream points into the by-value vector, which lives until Read has returned.
  MemoryStream stream(file.data() + DataFileHeader::kSize, static_cast<u32>(file.size() - DataFileHeader::kSize));
  StreamReader reader(&stream, big);
  // Left as constructed: the file's own header is stepped over, not parsed.
  DataFileHeader header;
  return data.Read(reader, header);
}

// The rules need at least three values, as the loop copies exactly three.
pack::CategoryDesc Category(u32 id, u32 limit, std::vector<u32> rules = {0, 1, 0}) {
  pack::CategoryDesc c;
  c.id = id;
  c.maxCount = limit;
  for (u32 i = 0; i < 3; ++i) c.rules[i] = rules[i];
  return c;
}

void ExpectRules(const CategoryDef& def, u32 a, u32 b, u32 c) {
  EXPECT_EQ(a, def.rules[0]);
  EXPECT_EQ(b, def.rules[1]);
  EXPECT_EQ(c, def.rules[2]);
}

TEST(CategoryFile, VersionZeroIsFlatWithDefaultRulesAndParentZero) {
  pack::CategoryFileDesc file;
  file.version = 0;
  file.categories = {Category(7, 3), Category(9, 1)};
  CategoryData data;
  ASSERT_EQ(1u, ReadPayload(data, pack::WriteCategoryFile(file), false));
  ASSERT_EQ(2u, data.count);
  EXPECT_EQ(7u, data.categories[0]->id);
  EXPECT_EQ(3u, data.categories[0]->maxCount);
  // Version 0 gives parent 0, unlike the later versions below, where a root carries its own id as
  // parent.
  EXPECT_EQ(0u, data.categories[0]->parentId);
  EXPECT_EQ(0u, data.categories[0]->childCount);
  ExpectRules(*data.categories[1], 0, 1, 0);
}

TEST(CategoryFile, VersionFourConvertsTheRulesAndMarksTheRecordVersionFiveKeepsThem) {
  for (u32 version : {4u, 5u}) {
    SCOPED_TRACE(version);
    pack::CategoryFileDesc file;
    file.version = version;
    // Version 5 is written and read big-endian, so the loop also covers swapped reads.
    file.bigEndian = version == 5;
    file.categories = {Category(12, 2, {2, 3, 4})};
    CategoryData data;
    ASSERT_EQ(1u, ReadPayload(data, pack::WriteCategoryFile(file), file.bigEndian));
    ASSERT_EQ(1u, data.count);
    EXPECT_EQ(12u, data.categories[0]->parentId);  // a root names itself
    if (version == 4) {
      // The written rules 2, 3, 4 are replaced by 0, 1, 0 in version 4, and the flag records that
      // the data was changed.
      ExpectRules(*data.categories[0], 0, 1, 0);
      EXPECT_TRUE(data.flags & SLib::SoundData::kConverted);
    } else {
      ExpectRules(*data.categories[0], 2, 3, 4);
      EXPECT_FALSE(data.flags & SLib::SoundData::kConverted);
    }
  }
}

TEST(CategoryFile, AVersionThreeChildNamesItsParentAndGrandchildrenTheirs) {
  pack::CategoryFileDesc file;
  file.version = 3;
  pack::CategoryDesc top = Category(100, 4, {5, 4, 1});
  pack::CategoryDesc child = Category(101, 2);
  child.members.push_back(Category(102, 1));
  // Members are held by value, so 102 must be in the child before the child is copied into the top
  // category, or the copy would lack it.
  top.members.push_back(child);
  file.categories = {top};
  CategoryData data;
  ASSERT_EQ(1u, ReadPayload(data, pack::WriteCategoryFile(file), false));
  const CategoryDef& root = *data.categories[0];
  EXPECT_EQ(100u, root.parentId);
  ExpectRules(root, 1, 1, 1);  // 4 and 5 become 1
  ASSERT_EQ(1u, root.childCount);
  EXPECT_EQ(100u, root.children[0]->parentId);
  ASSERT_EQ(1u, root.children[0]->childCount);
  // The parent is the direct one: 102 names 101, not the root 100.
  EXPECT_EQ(101u, root.children[0]->children[0]->parentId);
}

TEST(CategoryFile, UnknownVersionsCutFilesAndCountsOrNestingBeyondTheBytesAreRefused) {
  pack::CategoryFileDesc file;
  file.categories = {Category(1, 1)};
  std::vector<u8> bytes = pack::WriteCategoryFile(file);
  {
    std::vector<u8> v6 = bytes;
    // The payload starts with the version, low byte first here, so changing one byte is enough to
    // make it 6.
    v6[DataFileHeader::kSize] = 6;
    CategoryData data;
    EXPECT_EQ(0u, ReadPayload(data, v6, false));
  }
  {
    std::vector<u8> cut(bytes.begin(), bytes.end() - 4);
    CategoryData data;
    EXPECT_EQ(0u, ReadPayload(data, cut, false));
    // A record cut by four bytes must leave no partly filled list behind.
    EXPECT_EQ(0u, data.count);
  }
  {
    std::vector<u8> huge = bytes;
    const u32 count = 0x10000000;
    // The second payload word is the category count; the file is far too short for 0x10000000 of
    // them.
    std::memcpy(&huge[DataFileHeader::kSize + 4], &count, 4);
    CategoryData data;
    EXPECT_EQ(0u, ReadPayload(data, huge, false));
  }
  {
    // 70 levels of single members: deeper than 64 is refused, not walked down the stack.
    pack::CategoryFileDesc deep;
    pack::CategoryDesc node = Category(70, 1);
    // Built from the inside out: category 70 is wrapped by 69, then 68, down to 1, which becomes
    // the single root.
    for (u32 level = 69; level > 0; --level) {
      pack::CategoryDesc parent = Category(level, 1);
      parent.members.push_back(node);
      node = parent;
    }
    deep.categories = {node};
    CategoryData data;
    EXPECT_EQ(0u, ReadPayload(data, pack::WriteCategoryFile(deep), false));
  }
}

TEST(PropagationConfigFile, VersionZeroKeepsSettings32To36AtTheirDefaults) {
  pack::PropagationConfigDesc config;
  config.version = 0;
  // Distinct values show a setting that lands in the wrong slot: setting 36 must read 1036 from
  // version 2, but its default 8 from version 0.
  for (u32 i = 0; i < 37; ++i) config.settings[i] = 1000 + i;
  SLib::PropagationConfigData data;
  ASSERT_EQ(1u, ReadPayload(data, pack::WritePropagationConfigFile(config), false));
  // Settings 0 to 31 are stored in version 0 too and are compared as raw words; the file's values
  // for the later ones must not show.
  for (u32 i = 0; i <= 31; ++i) EXPECT_EQ(1000 + i, data.settings[i]) << i;
  EXPECT_FLOAT_EQ(10.0f, data.Float(32));
  EXPECT_FLOAT_EQ(2.0f, data.Float(33));
  EXPECT_FLOAT_EQ(5.0f, data.Float(34));
  EXPECT_FLOAT_EQ(10.0f, data.Float(35));
  EXPECT_EQ(8u, data.settings[36]);

  config.version = 2;
  SLib::PropagationConfigData full;
  ASSERT_EQ(1u, ReadPayload(full, pack::WritePropagationConfigFile(config), false));
  EXPECT_EQ(1036u, full.settings[36]);
  config.version = 3;
  SLib::PropagationConfigData refused;
  EXPECT_EQ(0u, ReadPayload(refused, pack::WritePropagationConfigFile(config), false));
  // The refused version leaves the default 1.7 in setting 1, where the written file had 1001.
  EXPECT_FLOAT_EQ(1.7f, refused.Float(1));
}

}  // namespace
