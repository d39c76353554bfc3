// Sound sources (".ssc"): each kind becomes its one resource, and the data folder gains
// "SoundHeaders.bin" with the header parts of the waves that ask for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "engine/filesys/devices/tests/fixtures.h"
#include "engine/world/worldformat.h"
#include "tools/pack/snlwriter.h"
#include "tools/pack/soundwriter.h"

namespace {

// Puts the bytes together by hand, so the result does not depend on the host's byte order or on
// alignment. The top byte is widened to u32 first: as a promoted int, a value of 0x80 or more
// shifted by 24 would run into the sign bit. The caller must make sure that at + 3 lies inside the
// data.
u32 SscWord(const std::vector<u8>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}

// The payload's words from offset at (little-endian).
std::vector<u32> SscWords(const std::vector<u8>& b, size_t at) {
  std::vector<u32> words;
  // Stops when fewer than four bytes are left, so one to three trailing bytes are dropped and an
  // offset at or past the end gives an empty list.
  for (; at + 4 <= b.size(); at += 4) words.push_back(SscWord(b, at));
  return words;
}

// Looks for the four characters anywhere in the record and does not walk the chunks. The id must
// have four characters to read, which is why the cue chunk is asked for with its trailing space.
bool SscHasChunk(const std::vector<u8>& record, const char* id) {
  return std::search(record.begin(), record.end(), id, id + 4) != record.end();
}

TEST(SoundSource, EachKindBecomesItsResource) {
  std::vector<pack::PackFile> out;
  pack::SoundHeaderRecords headers;
  std::string error;
  // The order of the rows matters: the results pile up in one list and are read below by position,
  // 0 for the PCM wave, 1 for the Vorbis wave and 4 for the SNK. A tag of 0 means that the tag is
  // not checked, as for the descriptor.
  const struct {
    const char* name;
    const char* source;
    const char* written;
    u32 tag;
  } kinds[] = {
      {"0x00500010_tone.ssc", "wave\nformat pcm\nchannels 1\nrate 8000\nseconds 0.5\ntone 200\ncue 3 100 mid\n",
       "0x00500010_tone.wav", ResourceTag("SND_")},
      {"0x00500011_noise.ssc", "wave\nformat vorbis\nchannels 2\nrate 8000\nseconds 0.25\nnoise\nstreamed 1\nheaders 1\n",
       "0x00500011_noise.wav", ResourceTag("SND_")},
      {"0x00510010_d.ssc", "descriptor\nword 6 1\nfile 0 0 1 0 0 1 0x2\nword 7 1\nreference 0x00500011\n",
       "0x00510010_d.snd", 0},
      {"0x00510011_b.ssc", "bank\nitem 0x00510010\n", "0x00510011_b.snk", ResourceTag("SNK_")},
      {"0x00510012_s.ssc", "snk\nbank 0x00510011\nbank 0x00510013\n", "0x00510012_s.skm", ResourceTag("SNK")},
  };
  for (const auto& k : kinds) {
    ASSERT_TRUE(pack::CompileSoundSource(k.source, k.name, pack::KeyOfName(k.name), out, &headers, &error)) << error;
    ASSERT_FALSE(out.empty());
    // The compiler appends to the list, so the newest file is at the back. Its name keeps the stem
    // and changes the extension; its key is the one passed in.
    EXPECT_EQ(k.written, out.back().name);
    EXPECT_EQ(pack::KeyOfName(k.name), out.back().key);
    if (k.tag) {
      EXPECT_EQ(k.tag, SscWord(out.back().data, 20)) << k.name;
    }
  }
  ASSERT_EQ(5u, out.size());
  // PCM: 4000 16-bit samples; the cue point and its label.
  const std::vector<u8>& pcm = out[0].data;
  EXPECT_TRUE(SscHasChunk(pcm, "cue ")) << "cue";
  EXPECT_TRUE(SscHasChunk(pcm, "labl")) << "label";
  const std::string mid = "mid";
  // The label's text is searched without its terminator, so this shows that the characters are in
  // the record but not how they are padded.
  EXPECT_NE(std::search(pcm.begin(), pcm.end(), mid.begin(), mid.end()), pcm.end());
  const char* data = "data";
  // Half a second at 8000 samples a second in one channel is 4000 samples, or 8000 bytes. The
  // samples begin 8 bytes after the start of the last "data", past the id and the size, and must
  // run to the end of the record with nothing after them.
  EXPECT_EQ(pcm.size() - 8000, static_cast<size_t>(std::find_end(pcm.begin(), pcm.end(), data, data + 4) - pcm.begin()) + 8);
  // Only the wave that asked for it keeps its header part: the record up to its data and the
  // Vorbis data's first word, which the engine checks with the header.
  ASSERT_EQ(1u, headers.size());
  // Two waves were compiled but only the second has a headers line, so the single record must
  // carry that wave's key.
  EXPECT_EQ(out[1].key, headers[0].first);
  const std::vector<u8>& vorbis = out[1].data;
  ASSERT_LT(headers[0].second.size(), vorbis.size());
  // The header part is a true prefix of the wave: shorter than the whole and equal to it byte for
  // byte.
  EXPECT_TRUE(std::equal(headers[0].second.begin(), headers[0].second.end(), vorbis.begin()));
  // The part ends with the data chunk's id, its size and the first word of the data, 4 bytes each,
  // so the id stands 12 bytes before the end.
  EXPECT_EQ(0, std::memcmp(headers[0].second.data() + headers[0].second.size() - 12, "data", 4));
  // The SNK: version 17, the common modifier header of type 22, then two banks and no player.
  const std::vector<u8>& snk = out[4].data;
  EXPECT_EQ(17u, SscWord(snk, 24));
  EXPECT_EQ(worldfile::kModifierHeaderMagic, SscWord(snk, 32));
  EXPECT_EQ(22u, snk[42] | snk[43] << 8);
  // The 2 is the number of banks and their keys follow in source order; the closing 0 says that
  // there is no player block. The payload starts at byte 50, which is no multiple of four, so the
  // words are put together bytewise.
  EXPECT_EQ((std::vector<u32>{1, 2, 0x00510011, 0x00510013, 0}), SscWords(snk, 50));
  // A single sound in an older version: the bank key, the sound key and its kind.
  out.clear();
  // The list was emptied before this call, so the new file is at position 0 again. The name needs
  // no key in it, since the key is passed separately.
  ASSERT_TRUE(pack::CompileSoundSource("snk\nversion 10\nsound 0x00510010 3\nactivation 0\n", "s.ssc", 7, out, &headers,
                                       &error))
      << error;
  EXPECT_EQ((std::vector<u32>{0, 0x00510010, 3, 0}), SscWords(out[0].data, 50));
  // A player block in its fields' sizes, big-endian.
  out.clear();
  ASSERT_TRUE(pack::CompileSoundSource("snk\nbigendian\nsound 5 3\nactivation 4\nbyte 0\nword 0.5\nhalf 2 1\n", "s.ssc",
                                       7, out, &headers, &error))
      << error;
  // Starts with four words of four bytes: 0, the sound key 5, its kind 3 and the activation 4.
  // Then come one byte, the word 0.5 as the float bits 3F 00 00 00, and the halves 2 and 1 in two
  // bytes each. That makes 25 bytes, so no padding is put between fields of different sizes.
  EXPECT_EQ((std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0x3F, 0, 0, 0, 0, 2, 0, 1}),
            std::vector<u8>(out[0].data.begin() + 50, out[0].data.end()));
}

// A sound-linker source and its linker data's source give the files the writer makes of the
// same description: the links become each entry's transition indexes (-1 where none).
TEST(SoundSource, SoundLinkerSourcesBecomeTheLinkerFileAndItsData) {
  std::vector<pack::PackFile> out;
  pack::SoundHeaderRecords headers;
  std::string error;
  ASSERT_TRUE(pack::CompileSoundSource("snl\ndata 0x00510101\nid 3\n", "0x00510100_l.ssc", 0x00510100, out, &headers,
                                       &error))
      << error;
  // The links stand above the transitions they name, so they can only be resolved once the whole
  // source has been read. Entries are linked by id, not by position.
  ASSERT_TRUE(pack::CompileSoundSource("snldata\n"
                                       "version 5\n"
                                       "bigendian\n"
                                       "entry 7 3 0x005100E1 0x00520020\n"
                                       "entry 9 3 0x00510102\n"
                                       "entry 4 4 0x00500002\n"
                                       "link 9 7 1\n"
                                       "link 7 4 0\n"
                                       "table 2\n"
                                       "transition\n"
                                       "kind 2\n"
                                       "sync 1 4 0x4B524D31\n"
                                       "fadeout 0x00530001 -0.5 2\n"
                                       "transition\n"
                                       "sync 2\n"
                                       "fadein 0x00530002 -0.25 1.5\n"
                                       "send 0x00530001 0.5 1\n"
                                       "return 0.75 0.5\n"
                                       "spare 0.125\n"
                                       "sound 3 0x005100D2 -0.1\n",
                                       "0x00510101_d.ssc", 0x00510101, out, &headers, &error))
      << error;
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ("0x00510100_l.snl", out[0].name);
  EXPECT_EQ(0x00510100u, out[0].key);
  pack::SnlFileDesc snl;
  snl.id = 3;
  snl.dataKey = 0x00510101;
  // The expected bytes come from the writer itself, so this compares what the source was read as.
  // It does not pin down the layout of the file.
  EXPECT_EQ(pack::WriteSnlFile(snl), out[0].data);
  EXPECT_EQ("0x00510101_d.sld", out[1].name);
  EXPECT_EQ(0x00510101u, out[1].key);
  pack::SnlDataDesc data;
  data.version = 5;
  data.bigEndian = true;
  // Each list has one slot per target entry, in the order of the entries. The link from 9 to 7 by
  // transition 1 fills slot 0 of the second entry, and the link from 7 to 4 by transition 0 fills
  // slot 2 of the first. Entry 4 has no links and may leave its list empty.
  data.entries = {{3, 0x005100E1, 0x00520020, 7, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}},
                  {3, 0x00510102, 0, 9, {1, 0xFFFFFFFFu, 0xFFFFFFFFu}},
                  {4, 0x00500002, 0, 4, {}}};
  data.tableRows = 2;
  // Fields that the source does not mention keep the defaults of the description: the first
  // transition has no fade in and the second no kind, and neither is set here.
  data.transitions.resize(2);
  data.transitions[0].kind = 2;
  data.transitions[0].syncMode = 1;
  data.transitions[0].markerDivisor = 4;
  data.transitions[0].markerId = 0x4B524D31;
  data.transitions[0].fadeOutCurve = 0x00530001;
  data.transitions[0].fadeOutStart = -0.5f;
  data.transitions[0].fadeOutDuration = 2.0f;
  data.transitions[1].syncMode = 2;
  data.transitions[1].fadeInCurve = 0x00530002;
  data.transitions[1].fadeInStart = -0.25f;
  data.transitions[1].fadeInDuration = 1.5f;
  data.transitions[1].sendCurve = 0x00530001;
  data.transitions[1].sendStart = 0.5f;
  data.transitions[1].sendDuration = 1.0f;
  // The source's one return line fills two fields, the return's duration and the fade of the old
  // sound, in that order.
  data.transitions[1].returnDuration = 0.75f;
  data.transitions[1].oldFadeDuration = 0.5f;
  data.transitions[1].spareTime = 0.125f;
  data.transitions[1].transitionSoundKind = 3;
  data.transitions[1].transitionSound = 0x005100D2;
  // -0.1 has no exact float form. The files are compared byte by byte, so the number read from the
  // text must round to the same float as this literal.
  data.transitions[1].transitionSoundStart = -0.1f;
  EXPECT_EQ(pack::WriteSnlData(data), out[1].data);
}

TEST(SoundSource, ErrorsNameTheLine) {
  // Compares whole messages. An error about a single statement carries its line; a wrong first
  // word or a cue past the end concerns the source as a whole and gives only the file name. The
  // cue case sits on the boundary: 0.5 seconds at 8000 is 4000 samples, so 3999 is the last valid
  // position and 4000 is refused. In the same way 65535 is the largest half.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"# nothing\nsong\n", "s.ssc: a sound source starts with wave, descriptor, bank, snk, snl or snldata"},
      {"wave\nformat mp3\n", "s.ssc:2: bad \"format\" line"},
      {"wave\ncue 1\n", "s.ssc:2: bad \"cue\" line"},
      {"wave\nrate 8000\nseconds 0.5\ncue 1 4000\n", "s.ssc: a cue lies past the wave's end"},
      {"snk\nbank 1\nsound 2 3\n", "s.ssc:3: unknown or malformed statement for an SNK: sound"},
      {"snk\nversion 16\nbank 1\nbank 2\n", "s.ssc:4: an SNK older than version 17 holds one bank"},
      {"bank\nitem x\n", "s.ssc:2: not a number: x"},
      {"snk\nhalf 65536\n", "s.ssc:2: too large for a half: 65536"},
      {"snl\ndata\n", "s.ssc:2: unknown or malformed statement for an SNL: data"},
      {"snldata\nsync 1\n", "s.ssc:2: unknown or malformed statement for linker data: sync"},
      {"snldata\nversion 7\n", "s.ssc:2: unknown or malformed statement for linker data: version"},
      {"snldata\nentry 1 3 5\nentry 1 3 6\n", "s.ssc:3: a second entry of id 1"},
      {"snldata\nentry 1 3 5\nentry 2 3 6\nlink 1 2 0\n", "s.ssc:4: a link to a missing transition: 0"},
      {"snldata\nentry 1 3 5\nlink 1 3 0\ntransition\n", "s.ssc:4: a link between unknown or equal entries: 1 3"},
      {"snldata\nversion 6\ntable 2\n", "s.ssc:3: only versions 3 to 5 hold a table"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that the check for an empty list below speaks about this source
    // alone: a failed compile must not leave a file behind.
    std::vector<pack::PackFile> out;
    pack::SoundHeaderRecords headers;
    std::string error;
    EXPECT_FALSE(pack::CompileSoundSource(c.source, "s.ssc", 1, out, &headers, &error)) << c.source;
    EXPECT_EQ(c.message, error);
    EXPECT_TRUE(out.empty());
  }
}

// Runs the step on a real folder: the wave lies in a source folder and the header file must appear
// at the top of the output.
TEST(SoundSource, DataFolderWritesSoundHeadersBesideDataInf) {
  fixtures::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.File("src/Gen_Common"));
  fs::create_directories(dir.File("src/SndStream_Common"));
  fixtures::WriteBytes(dir.File("src/data.inf"), {'D', '\n'});
  const std::string wave = "wave\nformat adpcm\nrate 8000\nseconds 0.1\nstreamed 1\nheaders 1\n";
  fixtures::WriteBytes(dir.File("src/SndStream_Common/0x00500020_w.ssc"), std::vector<u8>(wave.begin(), wave.end()));
  std::string error;
  ASSERT_TRUE(pack::WriteDataFolder(dir.File("src"), dir.File("out"), {}, &error)) << error;
  std::vector<pack::PackFile> out;
  pack::SoundHeaderRecords headers;
  // Compiles the same text under the same name and key as the file in the folder, so the header
  // record made here is the one the folder's file should contain.
  ASSERT_TRUE(pack::CompileSoundSource(wave, "0x00500020_w.ssc", 0x00500020, out, &headers, &error)) << error;
  EXPECT_EQ(pack::WriteSoundHeaders(headers), fixtures::ReadBytes(dir.File("out/SoundHeaders.bin")));
  // The file opens with the number of records as a little-endian word, 1 for the single wave.
  EXPECT_EQ(1u, SscWord(fixtures::ReadBytes(dir.File("out/SoundHeaders.bin")), 0));
  // Without such waves the file holds a count of 0.
  fs::remove(dir.File("src/SndStream_Common/0x00500020_w.ssc"));
  // Packs into the same output folder again, where the file of the first run still lies. It has to
  // be replaced by four zero bytes, since a leftover record would describe a wave that no longer
  // exists.
  ASSERT_TRUE(pack::WriteDataFolder(dir.File("src"), dir.File("out"), {}, &error)) << error;
  EXPECT_EQ((std::vector<u8>{0, 0, 0, 0}), fixtures::ReadBytes(dir.File("out/SoundHeaders.bin")));
}

}  // namespace
