// Writes a small seed corpus for every fuzz target, with the project's own writers
// (the text and XML serializers, the pack tool's writers, libjpeg's encoder, Targa and UTF
// byte writers); the targets whose inputs need their own libraries write theirs themselves
// (QEX_FUZZ_SEEDS, see fuzz/build):
//   make_seeds <folder>   ->   <folder>/<target>/<seed>
// fuzz/build runs it after building the targets.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderparamswriter.h"
#include "contrib/rx3/sources/materials/tests/rx3_stagebytes.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/image/photoalbum.h"
#include "engine/base/image/targa.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/growablestream.h"
#include "engine/world/cobdatafile.h"
#include "engine/base/image/tests/jpegencode.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "keel/core/initializer.h"
#include "keel/serialization/textserializer.h"
#include "keel/serialization/xmlserializer.h"
#include "tools/pack/navsource.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/particlesource.h"
#include "tools/pack/waveencoder.h"
#include "tools/pack/worldsource.h"
#include "../reflx_classes.h"
#include "../serializer_values.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

fs::path g_Root;

void Write(const char* target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_Root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Write(const char* target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- Targa: every image type the loader reads, raw and run-length.

struct TgaImage {
  u8 type = 2;
  u8 bitsPerPixel = 24;
  u16 width = 4, height = 3;
  u16 mapFirst = 0, mapLength = 0;
  u8 mapBits = 0;
  u8 descriptor = 0;
  u8 idLength = 0;
};

// Run-length packets: runs of equal pixels as one repeated pixel, the rest raw.
Bytes RunLength(const Bytes& pixels, u32 pixelBytes) {
  Bytes out;
  const size_t count = pixels.size() / pixelBytes;
  auto same = [&](size_t a, size_t b) {
    return std::equal(pixels.begin() + a * pixelBytes, pixels.begin() + (a + 1) * pixelBytes,
                      pixels.begin() + b * pixelBytes);
  };
  for (size_t i = 0; i < count;) {
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run > 1) {
      out.push_back(u8(0x80 | (run - 1)));
      out.insert(out.end(), pixels.begin() + i * pixelBytes, pixels.begin() + (i + 1) * pixelBytes);
      i += run;
      continue;
    }
    size_t raw = 1;
    while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(u8(raw - 1));
    out.insert(out.end(), pixels.begin() + i * pixelBytes, pixels.begin() + (i + raw) * pixelBytes);
    i += raw;
  }
  return out;
}

Bytes Tga(const TgaImage& t) {
  Bytes b(TargaHeader::kSize);
  b[0] = t.idLength;
  b[1] = t.mapLength ? 1 : 0;
  b[2] = t.type;
  b[3] = u8(t.mapFirst), b[4] = u8(t.mapFirst >> 8);
  b[5] = u8(t.mapLength), b[6] = u8(t.mapLength >> 8);
  b[7] = t.mapBits;
  b[12] = u8(t.width), b[13] = u8(t.width >> 8);
  b[14] = u8(t.height), b[15] = u8(t.height >> 8);
  b[16] = t.bitsPerPixel;
  b[17] = t.descriptor;
  for (u32 i = 0; i < t.idLength; ++i) b.push_back(u8('A' + i));
  for (u32 i = 0; i < u32(t.mapLength) * (t.mapBits / 8); ++i) b.push_back(u8(i * 37));
  const u32 pixelBytes = t.bitsPerPixel / 8;
  Bytes pixels;
  for (u32 i = 0; i < u32(t.width) * t.height; ++i)
    for (u32 k = 0; k < pixelBytes; ++k) {
      // Indexed images name entries of their map; runs of equal pixels give run packets.
      const u32 value = t.mapLength ? t.mapFirst + (i / 3) % t.mapLength : (i / 3) * 50 + k;
      pixels.push_back(u8(value));
    }
  const Bytes data = t.type > 8 ? RunLength(pixels, pixelBytes) : pixels;
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

void TargaSeeds() {
  const char* target = "fuzz_engine_targa";
  struct Named {
    const char* name;
    TgaImage image;
  };
  TgaImage mapped24{1, 8, 4, 3, 0, 4, 24};
  TgaImage mapped32First{1, 8, 4, 3, 2, 3, 32};
  TgaImage rgb24{2, 24};
  TgaImage rgb32Top{2, 32};
  rgb32Top.descriptor = TargaHeader::kTopToBottom;
  TgaImage grey{3, 8};
  TgaImage withId{2, 24};
  withId.idLength = 5;
  TgaImage mappedRle = mapped24;
  mappedRle.type = 9;
  TgaImage rgbRle{10, 24, 8, 4};
  TgaImage rgbaRle{10, 32, 8, 4};
  TgaImage greyRle{11, 8, 8, 4};
  const Named seeds[] = {{"mapped24.tga", mapped24}, {"mapped32_first2.tga", mapped32First},
                         {"rgb24.tga", rgb24},       {"rgb32_top_to_bottom.tga", rgb32Top},
                         {"grey.tga", grey},         {"rgb24_id.tga", withId},
                         {"mapped_rle.tga", mappedRle}, {"rgb24_rle.tga", rgbRle},
                         {"rgb32_rle.tga", rgbaRle}, {"grey_rle.tga", greyRle}};
  for (const Named& s : seeds) Write(target, s.name, Tga(s.image));
}

// ---- JPEG through libjpeg's encoder: baseline, progressive, arithmetic, grey.

struct JpegKind {
  const char* name;
  int components;
  bool progressive;
  bool arithmetic;
  bool fullChroma;
  unsigned restartInterval;
};

Bytes Jpeg(const JpegKind& kind, u32 width, u32 height) {
  Bytes pixels(size_t(width) * height * kind.components);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = u8(i * 9 + (i / (width * kind.components)) * 17);
  ImageTest::JpegOptions options;
  options.quality = 60;
  options.arithmetic = kind.arithmetic;
  options.progressive = kind.progressive;
  options.fullChroma = kind.fullChroma;
  options.restartInterval = kind.restartInterval;
  return ImageTest::EncodeJpeg(pixels, width, height, kind.components, options);
}

void JpegSeeds() {
  const JpegKind kinds[] = {
      {"baseline.jpg", 3, false, false, false, 0},    {"baseline_444.jpg", 3, false, false, true, 0},
      {"progressive.jpg", 3, true, false, false, 0},  {"grey.jpg", 1, false, false, false, 0},
      {"grey_progressive.jpg", 1, true, false, false, 0}, {"arithmetic.jpg", 3, false, true, false, 0},
      {"arithmetic_progressive.jpg", 3, true, true, false, 0}, {"restarts.jpg", 3, false, false, false, 1},
  };
  for (const JpegKind& k : kinds) Write("fuzz_engine_jpeg", k.name, Jpeg(k, 24, 16));
}

// ---- Serializer files: the values the fuzz target reads back, in both formats.

void WriteValues(Keel::Serializer& s) {
  for (int round = 0; round < 3; ++round) {
    s.BeginObject();
    s.SetLabel("Value");
    SerializerValues v;
    v.b = round & 1;
    v.d = -1.5e100 * round;
    v.f = 0.25f + round;
    v.i64 = -1234567890123ll;
    v.u64v = 0xFEDCBA9876543210ull;
    v.i32 = -70000;
    v.u32v = 4000000000u;
    v.i16 = -300;
    v.u16v = 65000;
    v.i8 = -5;
    v.u8v = 200;
    const bool ba[5] = {true, false, true, true, false};
    const f64 da[5] = {0, -0.5, 1e-300, 3.25, 1e300};
    const f32 fa[5] = {1, 2, 3, 4.5f, -6};
    const u8 bytes[9] = {0, 1, 2, 0x7F, 0x80, 0xFE, 0xFF, 10, 13};
    std::copy(ba, ba + 5, v.ba);
    std::copy(da, da + 5, v.da);
    std::copy(fa, fa + 5, v.fa);
    std::copy(bytes, bytes + 9, v.bytes);
    for (u32 i = 0; i < 40; ++i) v.ua[i] = i * 1000003u;
    std::copy_n("seven", 6, v.small);
    v.Serialize(s);
    s.Serialize("a longer <text> & \"quotes\"");
    char16_t wide[6] = u"w\u0101de";
    s.Serialize(wide, 5);
    s.Serialize(u"wide \u20ac text");
    s.EndObject();
    s.EndObject();
  }
}

void SerializerSeeds(const fs::path& scratch) {
  const fs::path textFile = scratch / "values.txt";
  const fs::path xmlFile = scratch / "values.xml";
  {
    Keel::TextSerializerOut text;
    if (text.Open(textFile.c_str(), 0)) {
      WriteValues(text);
      text.Close();
    }
  }
  {
    Keel::XmlSerializerOut xml;
    if (xml.Open(xmlFile.c_str(), 0)) {
      WriteValues(xml);
      xml.Close();
    }
  }
  const Bytes text = ReadFile(textFile);
  const Bytes xml = ReadFile(xmlFile);
  Write("fuzz_serializer_readers", "values.txt", text);
  Write("fuzz_serializer_readers", "values.xml", xml);
  // The XML reader takes the serializer's file too, beside the shapes it must stay linear on.
  Write("fuzz_xml_reader", "serializer.xml", xml);
  fs::remove(textFile);
  fs::remove(xmlFile);
}

// ---- XML text, 8-bit and with byte-order marks.

Bytes Utf16(const std::u16string& text, bool bigEndian) {
  Bytes b = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  for (char16_t c : text) {
    const u8 hi = u8(c >> 8), lo = u8(c);
    b.push_back(bigEndian ? hi : lo);
    b.push_back(bigEndian ? lo : hi);
  }
  return b;
}

// The byte a fuzz target reads first (a piece or target size), then the bytes.
Bytes Prefixed(u8 first, Bytes bytes) {
  bytes.insert(bytes.begin(), first);
  return bytes;
}

Bytes Utf32(const std::u32string& text) {
  Bytes b = {0xFF, 0xFE, 0x00, 0x00};
  for (char32_t c : text)
    for (int k = 0; k < 4; ++k) b.push_back(u8(c >> (8 * k)));
  return b;
}

void XmlSeeds() {
  const char* target = "fuzz_xml_reader";
  // The first byte picks the decoding piece size.
  Write(target, "document.xml",
        std::string("\x07<?xml version=\"1.0\"?>\n<!DOCTYPE root>\n<root a=\"1\" b=\"x &amp; y\">"
                    "<!-- note --><child>text &lt;&gt;&quot;&apos;</child><empty/><Data Data=\"2\"/></root>"));
  std::string siblings = "\x10<r>";
  for (int i = 0; i < 200; ++i) siblings += "<e/>";
  Write(target, "siblings.xml", siblings + "</r>");
  std::string entities = "\x21<r>";
  for (int i = 0; i < 200; ++i) entities += "&amp;";
  Write(target, "entities.xml", entities + "&am</r>");
  Write(target, "utf16le.xml", Prefixed(0x03, Utf16(u"<a x=\"\u00e9\u20ac\">\u00fc</a>", false)));
  Write(target, "utf16be.xml", Prefixed(0x02, Utf16(u"<a><b/></a>", true)));
  Write(target, "utf8_bom.xml", std::string("\x05\xEF\xBB\xBF<a v=\"\xC3\xA9\"/>"));
}

// ---- Text parsers and UTF conversion.

void TextSeeds() {
  const char* target = "fuzz_text_parsers";
  const char* samples[] = {"12345", "-3.25e10", "0x1F", "1.7976931348623157e308", "4.9e-324",
                           "a, b{c}; d", "{ key = value; list = {1, 2, 3} }", "100%"};
  int n = 0;
  for (const char* s : samples) Write(target, "sample" + std::to_string(n++), std::string(s));

  const char* utf = "fuzz_convertutf";
  Write(utf, "utf16le", Prefixed(40, Utf16(u"Hello \u00e9\u20ac\U0001F600", false)));
  Write(utf, "utf16be", Prefixed(9, Utf16(u"Big \u0101", true)));
  Write(utf, "utf32le", Prefixed(64, Utf32(U"UTF-32 \u00e9\U0001F600")));
  Write(utf, "utf8", std::string("\x20\xEF\xBB\xBFplain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  Write(utf, "latin1", std::string("\x10no mark \xE9\xFC"));
}

// ---- Shader source scan: the effect's text, then "name\ntext" files, separated by zero bytes.

void ShaderScanSeeds() {
  const char* target = "fuzz_grd_shaderscan";
  const std::string effect =
      "#include \"Common/Lighting.fxh\"\n"
      "#if defined(USE_FOG) && LIGHTS > 2\n#define LIGHTS 4\n#endif // lights\n"
      "struct LightFlags\n{\n  bool a;\n  M_BOOL b;\n};\n"
      "M_DECL_BCONST(LightFlags, gLights, 2)\nM_DECL_ARRBCONST(bool, gFlags, 10, 2)\n"
      "bool bFog : register(b3); /* fog */\n"
      "technique Main { pass p { COMPIL_FLAG_SIGNTEX(0x3) COMPIL_FLAG_REGCOUNT = 32\n"
      "  VertexShader = compile vs_3_0 MainVS();\n  PixelShader = compile ps_3_0 pnull(); } }\n";
  std::string files;
  files += '\0';
  files += "common/lighting.fxh\n#include \"common/inner.fxh\"\nfloat x = bFog ? gLights.a : gFlags[1];\n";
  files += '\0';
  files += "common/inner.fxh\n#ifdef SKINNED\n#include \"common/lighting.fxh\"\n#endif\n";
  files += '\0';
  files += "material/basic.fx\n#include \"common/lighting.fxh\"\ntechnique T { VertexShader = compile vs_3_0 V(); }";
  Write(target, "effect", effect);
  Write(target, "effect_with_files", effect + files);
}

// ---- Effect description: the whole file, two effects (techniques, defines, a bool parameter).

void EffectDescriptionSeeds() {
  std::string body;
  auto put8 = [&body](unsigned v) { body += static_cast<char>(v); };
  auto put16 = [&](unsigned v) {
    put8(v & 0xFF);
    put8(v >> 8);
  };
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) put8((v >> (8 * i)) & 0xFF);
  };
  auto text = [&](const std::string& t) {
    put32(static_cast<std::uint32_t>(t.size()));
    body += t;
  };
  put32(24);
  put32(0);
  put32(0);
  put32(2);
  text("core\\utils.fx");
  put32(0x12345678);
  put16(5);
  put8(1);
  put32(2);
  put32(1);
  for (const char* technique : {"T0", "T1"}) {
    text(technique);
    text("MainVS");
    text(technique[1] == '0' ? "MainPS" : "");
    put8(4);
    for (unsigned word : {0xF0u, 12u, 0u, 0u}) put16(word);
    put8(technique[1] == '0' ? 0 : 3);
  }
  put32(2);
  text("USE_FOG");
  put8(0);
  text("USE_RIM");
  put8(7);
  text("gFog");
  put8(3);
  put8(1);
  put32(17);
  text("b.fx");
  put32(1);
  put16(0);
  put8(0);
  for (int i = 0; i < 3; ++i) put32(0);
  std::string file;
  const auto length = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) file += static_cast<char>((length >> (8 * i)) & 0xFF);
  Write("fuzz_grd_effectdescription", "description", file + body);
}

// Objects written by the identifiable-object services; the first byte is the target's
// selector (bit 0 big-endian, bit 1 a tree).
void ReflxSeeds() {
  using namespace reflxfuzz;
  reflx::ClassRegistrator registry;
  Describe(registry);
  reflx::IdentifiableServices services;
  services.SetRegistrator(&registry);
  u32 words[3] = {7, 8, 9};
  Cell cells[2] = {{-1, 2, 3}, {4, 5, 6}};
  u8 bytes[4] = {1, 2, 3, 4};
  Record record{{0xB0B1B2B3u, 0xC0C1}, true, -2, 200, -300, 40000, -5, 6, 7, 8, {9, 10, 11}, {1, 2, 3}, {4, 5},
                {{12, 13, 14}, {15, 16, 17}}, {words, 3, 3}, {cells, 2, 2}, {bytes, 4, 4}};
  Tree leaves[2] = {{{}, 3}, {{}, 4}};
  Tree middle{{leaves, 2, 2}, 2};
  Tree root{{&middle, 1, 1}, 1};
  for (u8 swap = 0; swap < 2; ++swap) {
    for (u8 tree = 0; tree < 2; ++tree) {
      GrowableMemoryStream stream;
      ChunkWriter writer(&stream, swap != 0);
      if (tree)
        services.WriteObject(&root, writer, Id("fz::Tree"), 1, 0xFF);
      else
        services.WriteObject(&record, writer, Id("fz::Record"), 1, 0xFF);
      Bytes seed(1, static_cast<u8>(swap | tree << 1));
      seed.insert(seed.end(), stream.Data(), stream.Data() + stream.GetSize());
      Write("fuzz_reflx_readobject", std::string(tree ? "tree" : "record") + (swap ? "_be" : "_le"), seed);
      // The same object as a default-data file: a data-file header (short 0 marks
      // big-endian data), then a root node around the object.
      GrowableMemoryStream chunks;
      ChunkWriter rooted(&chunks, swap != 0);
      rooted.BeginNode(ChunkId(Id("root"), 32));
      if (tree)
        services.WriteObject(&root, rooted, Id("fz::Tree"), 1, 0xFF);
      else
        services.WriteObject(&record, rooted, Id("fz::Record"), 1, 0xFF);
      rooted.EndNode("root");
      Bytes rfl(1, static_cast<u8>(tree << 1));
      auto put = [&rfl](u32 word) {
        for (int i = 0; i < 4; ++i) rfl.push_back(static_cast<u8>(word >> (8 * i)));
      };
      for (u32 word : {0u, chunks.GetSize(), 0u, 0u, 0u, 0x49584652u /* "RFXI" */, 0u, u32(swap)}) put(word);
      rfl.insert(rfl.end(), chunks.Data(), chunks.Data() + chunks.GetSize());
      Write("fuzz_expo_rfl", std::string(tree ? "tree" : "record") + (swap ? "_be" : "_le"), rfl);
      rfl[0] |= 1;  // through the instance with the defaults filter
      Write("fuzz_expo_rfl", std::string(tree ? "tree" : "record") + (swap ? "_be" : "_le") + "_instance", rfl);
    }
  }
}

}  // namespace

// ---- World files: the pack tool's world descriptions, behind the reader-selecting byte.

void WorldSeeds() {
  struct Seed {
    const char* name;
    u8 selector;
    const char* text;
  };
  const Seed seeds[] = {
      {"world_v3", 0, "world\nmodlist 1\nextra 2\nrecords 2\nobject 0x10\nobject 0x11 skip\n"},
      {"world_v1", 0, "world\nversion 1\nsubversion 1\nrecords 2\nview 1 1.5 1 2 3\n"},
      {"world_v0_be", 0, "world\nversion 0\nbigendian\nsubversion 2\nrecords 1\n"},
      {"object_v12", 1, "object\ncontrol 0x8000001\nexceptions 1 2\nranks 3 4\nfather 0x20 1\nmodifier 0x30 5\n"},
      {"object_v5_be", 0x81, "object\nversion 5\nbigendian\nposition 1 2 3\n"},
      {"object_v9", 1, "object\nversion 9\nlistbits 3\n"},
      {"loadset_v2", 2, "loadset\nentry 0x10 1\nentry 0x10 1\nentry 0x20 2\noffset 0x10 1 2 3\n"},
      {"sectors_v12", 3,
       "sectortable\nsector 5 flags 1\nextra1 1 2 3\nlista 1 2\nlistb 3\nbox 0 0 0 1 1 1 2 2 2\n"
       "portal 0 0 0 1 0 0 1 1 0 0 1 0\nsector 17\nextra4 9\npoints 1 1 1 2 2 2 3 3 3 4 4 4 5 5 5 6 6 6 7 7 7 8 8 8\n"
       "sector 30\nobox 0 0 0 1 1 1 2 2 2 1 0 0 0 0 1 0 0 0 0 1 0 5 5 5 1\n"},
      {"sectors_v11_be", 0x83, "sectortable\nversion 11\nbigendian\nsector 0 flags 1\nextra1 1 2 3\nbox 0 0 0 1 1 1 2 2 2\n"
                               "portal 0 0 0 1 0 0 1 1 0 0 1 0\n"},
      {"sectors_v4", 3, "sectortable\nversion 4\nsector 0\nsector 1 flags 1\n"},
  };
  for (const Seed& seed : seeds) {
    std::vector<pack::PackFile> out;
    std::string error;
    if (!pack::CompileWorldSource(seed.text, "seed.wtx", 1, out, &error)) {
      std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
      std::exit(1);
    }
    Bytes bytes = {seed.selector};
    bytes.insert(bytes.end(), out[0].data.begin(), out[0].data.end());
    Write("fuzz_world_files", seed.name, bytes);
  }
}

// ---- Script files: behind the kind byte (0 instance data), the inputs that found faults.

void ScriptFileSeeds() {
  // Instance data whose variables read well and name an image, refused afterwards because
  // its trailing block claims more bytes than the file holds.
  ScriptInstanceSpec instance;
  instance.modelKey = 0x0B000001;
  instance.vars = ScriptVarBlockSpec::Ints({{"Picture", 0x0E000001}, {"Count", 2}});
  instance.vars.entries[0].typeId = 0x4C0000;
  Bytes file = ScriptFileWriter::WriteInstance(instance);
  for (size_t i = 1; i <= 4; ++i) file[file.size() - i] = 0x7F;
  file.insert(file.begin(), 0);
  Write("fuzz_script_files", "refused_instance", file);
}

// ---- Text inputs: configuration files, engine options, shader sources, define files,
// path-mapping files and AI function mappings.

void TextFileSeeds() {
  // Configuration files behind their data-file header, as the pack tool stores them; the first
  // byte also picks the configuration target (odd: "PC+EDITOR").
  const u32 configTag = ResourceTag("CFG_");
  const u32 configVersion = GetResourceTypeVersion(ResourceTypeTable::FindTag(configTag));
  const char* configs[] = {
      "A = 1\nFoo = bar baz  \nx = 1.5\nMissing =\n// comment\n",
      "CFG_Target = PC\n<a> = [PC] 1 [EDITOR] 2\nA = 3, 4, 5\nFoo = 0x0B000010\n",
      "-Dash = 1\n  Indented = yes\nFoo = $(A) $(x)\nA = 0x7FFFFFFF\n",
  };
  int n = 0;
  for (const char* text : configs) {
    const Bytes payload(text, text + std::strlen(text));
    Write("fuzz_app_config", "config" + std::to_string(n++), pack::WithDataFileHeader(configTag, configVersion, payload));
  }
  const char* options[] = {"/linfsz Data /nocpp", "/mempools /fullscreen /res1920x1080", "/res1920 /resx1080 /linfs",
                           "/bf Data\\main.bf /nocpp /unknown"};
  n = 0;
  for (const char* text : options) Write("fuzz_app_engineoptions", "options" + std::to_string(n++), std::string(text));

  // Shader sources, then NAME=VALUE macros, separated by zero bytes.
  const std::string shader =
      "#include \"b.fxh\"\n#define SCALE(x) ((x) * 2)\nfloat4 main(float4 p : POSITION) : POSITION {\n"
      "#if B > 2 && defined(A)\n  return SCALE(p);\n#elif B\n  return p;\n#else\n  return -p;\n#endif\n}\n";
  Write("fuzz_d3dx_preprocessor", "with_macros", shader + std::string("\0B=3\0C", 6));
  Write("fuzz_d3dx_preprocessor", "loop_include", std::string("#include \"loop.fxh\"\nfloat4 main() : COLOR { return 0; }\n"));
  Write("fuzz_d3dx_preprocessor", "missing_include",
        std::string("#include \"none.fxh\"\n#line 7 \"x\"\n#pragma once\n#undef A\n") + std::string(1, '\0') + "B=1");

  Write("fuzz_engine_filesys_mapconfig", "maps",
        std::string("; comment\nset DriveName = \"my drive\"\r\ndefine PAK = packs\\main\n\n"
                    "//DriveName/ //PAK.bf <*>\n//a/... //x/y <*.wav>\n"));
  Write("fuzz_engine_filesys_mapconfig", "errors", std::string("set A b\n//a/ //x <*>\n//b //y <*>\n//a/ //../../x <*>\n"));

  Write("fuzz_grd_definefile", "vertex", std::string("// vertex\nUSE_COMPRESSED_POS 0x0000000000100000\nSKINNED 0x1\n"));
  Write("fuzz_grd_definefile", "pixel", std::string("/* pixel */ USE_MRT0 0x0000000100000000\n#define X(0x10)\n"));

  Write("fuzz_script_aimapping", "mapping", std::string("' mapping\n4000 MTH_VecNorm\n4001 OBJ_PosSet\n30 X\n"));
  Write("fuzz_script_aimapping", "large", std::string("99999999999 MTH_VecNorm\n-1 OBJ_PosSet\n0\n4000\n"));
}

// ---- Packs: big files and compressed big files from the pack tool's writers, for the pack
// readers and the plain file-table reader.

void PackSeeds(const fs::path& scratch) {
  std::vector<pack::PackFile> files;
  const char* names[] = {"a.txt", "folder/b.bin", "folder/sub/c.dat", "0x0B000010_key.bin"};
  for (u32 i = 0; i < 4; ++i) {
    pack::PackFile f;
    f.name = names[i];
    for (u32 k = 0; k < 100 * (i + 1); ++k) f.data.push_back(static_cast<u8>(k * (i + 3)));
    files.push_back(f);
  }
  files[1].deleted = false;
  pack::PackFile gone;
  gone.name = "gone.txt";
  gone.deleted = true;
  files.push_back(gone);
  struct Kind {
    const char* name;
    bool compressed;
    u32 method;
    bool withNames;
    u32 configKey;
  };
  const Kind kinds[] = {{"plain.bf", false, 1, true, 0}, {"plain_config.bf", false, 1, true, 0x0B000010},
                        {"stored.bfz", true, 1, true, 0}, {"method2.bfz", true, 2, false, 0},
                        {"method8.bfz", true, 8, true, 0x0B000010}};
  for (const Kind& k : kinds) {
    pack::PackOptions options;
    options.method = k.method;
    options.blockSize = 256;
    options.withNames = k.withNames;
    options.configKey = k.configKey;
    options.entriesPerPage = 2;
    const fs::path path = scratch / k.name;
    std::string error;
    const bool ok = k.compressed ? pack::WriteCompressedBigFile(path.string(), files, options, &error)
                                 : pack::WriteBigFile(path.string(), files, options, &error);
    if (!ok) {
      std::fprintf(stderr, "make_seeds: %s: %s\n", k.name, error.c_str());
      std::exit(1);
    }
    const Bytes bytes = ReadFile(path);
    fs::remove(path);
    Write("fuzz_engine_filesys_readers", k.name, bytes);
    if (!k.compressed) Write("fuzz_engine_filesys_plaintable", k.name, bytes);
  }
}

// ---- Renderer textures: Targa references through the one-file service (mode 3).

void TextureSeeds() {
  TgaImage truecolour;
  truecolour.bitsPerPixel = 32;
  truecolour.descriptor = 8;
  TgaImage rle;
  rle.type = 10;
  for (const auto& [name, image] : {std::pair{"tga32", truecolour}, std::pair{"tga24_rle", rle}}) {
    Bytes bytes = {3, 0};
    const Bytes tga = Tga(image);
    bytes.insert(bytes.end(), tga.begin(), tga.end());
    Write("fuzz_rx3_texturefiles", name, bytes);
  }
}

// ---- Material sets: a set file holding a sky material and a simple sprite of the newest
// versions, little-endian and big-endian.

void PutWord(Bytes& b, u32 v, bool big) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (big ? 24 - 8 * i : 8 * i)));
}

void PutFloat(Bytes& b, f32 f, bool big) {
  u32 v;
  std::memcpy(&v, &f, 4);
  PutWord(b, v, big);
}

void PutHalf(Bytes& b, u16 v, bool big) {
  b.push_back(static_cast<u8>(big ? v >> 8 : v));
  b.push_back(static_cast<u8>(big ? v : v >> 8));
}

// A material's head in a set: its kind name padded to 64 bytes, no options, custom bits,
// name or levels, and no tag.
void PutMaterialHead(Bytes& b, const char* kind, bool big) {
  char padded[64] = {};
  std::strncpy(padded, kind, sizeof(padded) - 1);
  b.insert(b.end(), padded, padded + sizeof(padded));
  for (u32 i = 0; i < 4; ++i) PutWord(b, 0, big);
  PutWord(b, 0xFFFF, big);
}

Bytes MaterialSetSeed(bool big) {
  Bytes b = {static_cast<u8>(big ? 1 : 0)};
  const auto half = [&](u16 v) { PutHalf(b, v, big); };
  const auto name = [&](const char* kind) { PutMaterialHead(b, kind, big); };
  PutWord(b, 6, big);
  half(0x60);
  PutFloat(b, 1.0f, big);
  PutWord(b, 2, big);
  PutWord(b, 0, big);
  PutWord(b, 0, big);
  half(2);
  name("RX3_material_SkyMat");
  PutWord(b, 9, big);  // material version
  PutWord(b, 8, big);  // record version
  for (u32 i = 0; i < 4 * 4 + 7 + 4 + 1; ++i) PutFloat(b, 0.5f, big);
  for (u32 i = 0; i < 4 * 8; ++i) PutFloat(b, 1.0f, big);
  PutWord(b, 1, big);
  PutWord(b, 1, big);
  for (u32 i = 0; i < 4; ++i) {
    PutWord(b, 0, big);  // no texture
    PutWord(b, 1, big);
  }
  name("RX3_material_SimpleSprite");
  PutWord(b, 7, big);
  PutWord(b, 0, big);
  PutWord(b, 1, big);
  for (u32 i = 0; i < 5; ++i) PutFloat(b, 1.0f, big);
  PutWord(b, 5, big);   // texture stage version
  PutWord(b, 50, big);  // a blend preset out of range
  PutWord(b, 0, big);
  PutWord(b, 0, big);
  return b;
}

// A set of the two transparent kinds (the pixel-lit one under its old name), with every
// field up to the instance-colour word.
Bytes TransparentSetSeed(bool big) {
  Bytes b = {static_cast<u8>(big ? 1 : 0)};
  const auto half = [&](u16 v) { PutHalf(b, v, big); };
  const auto name = [&](const char* kind) { PutMaterialHead(b, kind, big); };
  const auto words = [&](u32 count, u32 value) {
    for (u32 i = 0; i < count; ++i) PutWord(b, value, big);
  };
  const auto floats = [&](u32 count, f32 value) {
    for (u32 i = 0; i < count; ++i) PutFloat(b, value, big);
  };
  PutWord(b, 6, big);
  half(0x60);
  PutFloat(b, 1.0f, big);
  words(3, 0);
  half(2);
  name("RX3_material_BasicTransparent");
  PutWord(b, 9, big);  // material version
  words(2, 0);         // diffuse: no texture, off
  floats(5, 1.0f);
  words(4, 0);  // detail and mask
  words(2, 0);  // shininess
  floats(11, 0.5f);
  words(2, 0);  // environment
  floats(4, 0.0f);
  PutWord(b, 0, big);  // no normal map
  PutWord(b, 3, big);  // enabled, object space
  floats(4, 0.5f);
  words(4, 1);  // depth bias and near fades
  floats(4, 0.0f);
  words(3, 5);  // three stages
  words(5, 1);  // lighting, routing, fog, blend preset
  PutWord(b, 1, big);
  name("RX3_material_VertexLitTransparency");
  PutWord(b, 8, big);
  words(2, 0);
  floats(5, 1.0f);
  words(4, 0);
  floats(8, 0.25f);  // second colour, detail factors
  words(4, 1);
  floats(4, 0.0f);
  words(2, 5);
  words(2, 1);
  floats(2, 0.5f);
  words(3, 1);
  return b;
}

void MaterialSetSeeds() {
  Write("fuzz_rx3_materialsets", "sky_sprite", MaterialSetSeed(false));
  Write("fuzz_rx3_materialsets", "sky_sprite_be", MaterialSetSeed(true));
  Write("fuzz_rx3_materialsets", "transparent", TransparentSetSeed(false));
  Write("fuzz_rx3_materialsets", "transparent_be", TransparentSetSeed(true));
}

// ---- Collision maps: COB data files of several versions behind the pack tool's data-file header.

void CobSeeds() {
  const u32 tag = ResourceTypeTable::Entries()[cobfile::kResourceType].tag;
  for (u32 version : {1u, 2u, 3u, 26u, cobfile::kNewestVersion}) {
    Bytes body;
    auto put = [&body](u32 value, int bytes) {
      for (int i = 0; i < bytes; ++i) body.push_back(static_cast<u8>(value >> (8 * i)));
    };
    // The common modifier header: magic, form, flags, engine type, version, reserved.
    put(0xC0DEC0DE, 4);
    put(4, 2);
    put(0x3, 4);
    put(cobfile::kEngineType, 2);
    put(5, 2);
    put(0, 4);
    if (cobfile::HasLeadingReserved(version)) put(0xEEEEEEEE, 4);
    put(0, 4);           // no geometry
    put(0x0B000003, 4);  // material library
    if (cobfile::HasSecondMaterials(version)) put(0x0B000004, 4);
    if (cobfile::HasMapType(version)) put(1, 2);
    if (cobfile::HasTypeReserved(version)) put(0xEEEE, 2);
    if (cobfile::HasCrossable(version)) put(0x5, 4);
    if (cobfile::HasLegacyNavigation(version)) put(0xABABABAB, 4);
    Write("fuzz_world_cobfile", "cob_v" + std::to_string(version), pack::WithDataFileHeader(tag, version, body));
  }
  // Navigation blocks of the three cell forms, written by the pack tool.
  for (u32 version : {7u, 21u, 26u}) {
    const std::string text = "modifier\ntag COB\ntype 20\nid 1\nflags 3\nversion " + std::to_string(version) +
                             "\nmaptype 2\nnavzone 16\nnavzone 4\nnavcell 0 4 7\nnavlink 0 1 2 3\n"
                             "navlink 1 4 5 6\nnavcell 1 2 8\nnavcell 0 0 9\n";
    std::vector<pack::PackFile> out;
    std::string error;
    if (!pack::CompileWorldSource(text, "seed.wtx", 1, out, &error) || out.empty()) std::exit(1);
    Write("fuzz_world_cobfile", "cob_navigation_v" + std::to_string(version), out[0].data);
  }
}

// ---- Navigation meshes: a mesh list the pack tool wrote from a navigation source (a ground
// with a floor and one hole), its mesh behind the byte that picks 4-byte bools in
// little-endian order.
void NavMeshSeeds() {
  auto text = [](const std::string& name, const std::string& body) {
    pack::PackFile file;
    file.name = name;
    file.data.assign(body.begin(), body.end());
    return file;
  };
  const std::vector<pack::PackFile> sources = {
      text("0x00000010_ground.wtx",
           "physicsmesh\nvertex 0 0 0\nvertex 10 0 0\nvertex 10 10 0\nvertex 0 10 0\ntriangle 0 1 2\ntriangle 0 2 3\n"),
      text("0x00000020_world.wtx", "world\nobject 0x00000030\n"),
      text("0x00000030_object.wtx", "object\nposition 4 4 0\nmodifier 0x00000040 20\n")};
  std::vector<pack::PackFile> out;
  std::string error;
  if (!pack::CompileNavSource("ground 0x00000010\nfloor 10 2 14 4\nworld 0x00000020\nfootprint 1\nagent 0.5 2 0.25\n",
                              "seed.ntx", 0x50, sources, out, &error) ||
      out.empty() || out[0].data.size() < 4)
    std::exit(1);
  Bytes seed{2};
  seed.insert(seed.end(), out[0].data.begin() + 4, out[0].data.end());
  Write("fuzz_tovar_navmesh", "pack_tool_mesh", seed);
}

// ---- Photo albums: the records of an album the album's own calls filled (a photo, an empty
// record, a record of odd length), behind the byte that picks the ids the target's edits use.

void PhotoAlbumSeeds() {
  const JpegKind kind = {"album.jpg", 3, false, false, false, 0};
  const Bytes photo = Jpeg(kind, 16, 16);
  const u8 odd[5] = {1, 2, 3, 4, 5};
  const u8 picks[] = {0x10, 0x21, 0xF3};
  for (size_t i = 0; i < sizeof(picks); ++i) {
    PhotoAlbum* album = PhotoAlbum::Create(16);
    if (!album) std::exit(1);
    PhotoAlbum::AddPhoto(&album, 1, 16, 16, static_cast<u32>(photo.size()), photo.data());
    if (i > 0) PhotoAlbum::AddPhoto(&album, 2, 0, 0, 0, nullptr);
    if (i > 1) PhotoAlbum::AddPhoto(&album, 3, 1, 5, sizeof(odd), odd);
    const u8* records = reinterpret_cast<const u8*>(album) + PhotoAlbum::kHeaderSize;
    Bytes seed = {picks[i]};
    seed.insert(seed.end(), records, records + (album->size - PhotoAlbum::kHeaderSize));
    PhotoAlbum::Destroy(album);
    Write("fuzz_engine_photoalbum", "album" + std::to_string(i), seed);
  }
}

// ---- Files of the pack tool's world step: the whole file, or the part a reader target takes.

std::vector<u8> CompiledWorldFile(const std::string& text) {
  std::vector<pack::PackFile> out;
  std::string error;
  if (!pack::CompileWorldSource(text, "seed.wtx", 1, out, &error)) {
    std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
    std::exit(1);
  }
  return out[0].data;
}

// Flexible objects of every kind, and render-parameter sets of both file versions and an
// older block, as whole files.
void FlexiAndRdpSeeds() {
  const char* flexi[] = {
      "flexi\nkind rope\nversion 8\nflags 0x2003\ngravity 0 0 -9.8\nsegment 1\nstiffness 0 0\ndamping 0.5\n"
      "limits -1000 -1000 -1000\nfriction 1 1 1\naxis 2\niterations 10\nnode 0x10\nnode 0x11\nnode 0x12\n",
      "flexi\nkind snake\nversion 8\nrates 1 2 3\nratesteps 1 2\nlengthscale 1\nbend 0.1 0.2 0.3\naxis 1\n"
      "node 0x10\nnode 0x11\n",
      "flexi\nkind snake\nversion 2\nrates 1 2 3\nratesteps 1 2\nnode 0x10\n",
      "flexi\nkind blend\nversion 8\nentry 7 1 0.5 0.25\nentry 1 0 1 1\nlookat 0x13 1\nnode 0x10\nnode 0x11\n",
      "flexi\nkind snap\nversion 8\nnode 0x10\nnode 0x11\n",
      "flexi\nkind aim\nversion 8\naim 1 2\nnode 0x10\n",
      "flexi\nkind lag\nversion 8\nentry 1 0x10 -1 1 -1 1 -1 1 0.5 0.1 0.2 0.3\nentry 1 0x10 -1 1 -1 1 -1 1 0.5 0.1 0.2 0.3\n"
      "node 0x10\nnode 0x11\n",
      "flexi\nkind rope\nversion 8\nbigendian\ngravity 0 0 -1\nsegment 2\nnode 0x10\nnode 0x11\n",
  };
  int n = 0;
  for (const char* text : flexi) Write("fuzz_types_flexifile", "flexi" + std::to_string(n++), CompiledWorldFile(text));
  const char* rdp[] = {
      "rdp\nflags 0x2003\npriority 30\ngroups 0x2\nambient 0xFF80A0C0\nbackcolor 0xFF203850\n"
      "boxnear 20 20 20\nboxfar 25 25 25\n",
      "rdp\nflags 0x2043\npriority 20\ngroups 0xA\nocclusion 1 0.5\nfadein 0.5\nfadeout 0.25\n",
      "rdp\nversion 1\nflags 0x2003\nviewmask 3\nlayer 2\n",
      "rdp\nflags 0x2003\nblockversion 12\n",
      "rdp\nbigendian\nflags 0x2003\ngroups 0x1\n",
  };
  n = 0;
  for (const char* text : rdp) Write("fuzz_types_rdpfile", "rdp" + std::to_string(n++), CompiledWorldFile(text));
}

// Light payloads (from their head word on) of the pack tool's lights, behind the byte-order byte.
void LightPayloadSeeds() {
  const char* lights[] = {
      "light\nomni\nflags 0x200F\ncolor 0xFFE0C0\nintensity 1.5\nradii 1 4\n",
      "light\nspot\nflags 0x200F\ncolor 0xFFFFFF\nradii 0.5 10\nangles 20 40\nlightflags 0x40\n",
      "light\nsun\nflags 0x200F\nlightflags 0x40\nmask 3\n",
      "light\nomni\nbigendian\nflags 0x200F\nradii 1 2\n",
  };
  int n = 0;
  for (const char* text : lights) {
    const std::vector<u8> file = CompiledWorldFile(text);
    const bool big = std::strstr(text, "bigendian") != nullptr;
    // The head word: the marker 0x56 and the payload version 35.
    const u8 head[4] = {0x23, 0, 0, 0x56};
    const u8 headBig[4] = {0x56, 0, 0, 0x23};
    const u8* word = big ? headBig : head;
    const auto at = std::search(file.begin(), file.end(), word, word + 4);
    if (at == file.end()) {
      std::fprintf(stderr, "make_seeds: no light head in %s\n", text);
      std::exit(1);
    }
    Bytes seed = {static_cast<u8>(big ? 1 : 0)};
    seed.insert(seed.end(), at, file.end());
    Write("fuzz_rx3_lightfiles", "light" + std::to_string(n++), seed);
  }
}

// Render settings blocks at the oldest, a middle and the newest version, both byte orders.
void RenderParamsSeeds() {
  for (bool big : {false, true}) {
    for (u32 version : {0u, 1u, 12u, RX3_RenderParams::kLastVersion}) {
      if (big && version != RX3_RenderParams::kLastVersion) continue;
      Bytes seed = {static_cast<u8>(big ? 1 : 0)};
      RX3_RenderParams block;
      RX3_RecordWriter writer(seed, big);
      RX3_WriteRenderParams(writer, block, version);
      Write("fuzz_rx3_renderparams", "block_v" + std::to_string(version) + (big ? "_be" : ""), seed);
    }
  }
}

// Particle animation models of the pack tool, from after their data-file header.
void ParticleModelSeeds() {
  std::vector<pack::ParticleModelDescription> models(3);
  models[1].emissionMode = 0;
  models[1].burstSize = 4;
  models[1].burstCount = 3;
  models[1].records = {{0.5f, 1.0f}, {1.0f, 2.0f}, {0.25f, 0.25f}};
  models[2].rate = 200.0f;
  models[2].emitterLife = 3.0f;
  models[2].multiMaterial = 0x0B000001;
  models[2].texture = 0x0B000002;
  models[2].transferModifierIds[0] = 7;
  models[2].transferSubEffectIds[0] = 2;
  int n = 0;
  for (const pack::ParticleModelDescription& model : models) {
    const std::vector<u8> file = pack::WriteParticleModelFile(model);
    u32 refs = 0;
    std::memcpy(&refs, &file[8], 4);
    Bytes seed = {0};
    seed.insert(seed.end(), file.begin() + DataFileHeader::kSize + refs, file.end());
    Write("fuzz_rx3_particlemodels", "model" + std::to_string(n++), seed);
  }
}

// Texture stages with their UV modifiers, of both stored name forms and byte orders.
void TextureStageSeeds() {
  int n = 0;
  for (bool big : {false, true}) {
    for (u32 version : {6u, 7u}) {
      rx3stage::StageBytes b(big);
      b.Raw({static_cast<u8>(big ? 1 : 0)});
      b.Head(version, 0, 0x21, 3, 4);
      b.Translation(version, 0.5f, 0.25f, 1);
      b.Name(version, "RX3_UVModifier_TileAnimation").Base(1).U16(8).U16(2).F32(0.5f);
      b.Name(version, "RX3_UVModifier_Scale").Base(3, 0).F32(2).F32(3).F32(0.5f).F32(0.25f).U32(4);
      b.Name(version, "RX3_UVModifier_Rotation").Base(1).F32(45).U32(0);
      Write("fuzz_rx3_texturestages", "stage" + std::to_string(n++), b.data);
    }
  }
  rx3stage::StageBytes projected;
  projected.Raw({0}).Head(7, 1, 0x03, 0, 2);
  projected.Name(7, "RX3_UVModifier_Sinus").Base(1).F32(0.5f).F32(3.14f).F32(0.25f).F32(1.57f);
  projected.Name(7, "RX3_UVModifier_SinusRotation").Base(1).F32(90).F32(3.14f).F32(0.5f).F32(0.5f);
  Write("fuzz_rx3_texturestages", "stage" + std::to_string(n++), projected.data);
  Write("fuzz_rx3_texturestages", "stage_v5", Bytes{0, 5, 0, 0, 0});
}

// Little-endian words of the records the renderer's readers take.
struct SeedWords {
  Bytes bytes;
  SeedWords& W(u32 v) {
    PutWord(bytes, v, false);
    return *this;
  }
  SeedWords& F(f32 f) {
    PutFloat(bytes, f, false);
    return *this;
  }
  SeedWords& H(u16 v) {
    PutHalf(bytes, v, false);
    return *this;
  }
  SeedWords& B(u8 v) {
    bytes.push_back(v);
    return *this;
  }
};

// Range lists of the stored versions and forms, an index chunk and vertex chunks; the mode
// byte picks the reader (its value modulo 3), bit 4 the byte order and bit 5 swaps the indices.
void RangeListSeeds() {
  auto indexChunk = [](SeedWords& w, u32 marker) {
    w.W(marker).W(3).W(2);
    if (marker > 0xC0DE0000u) w.W(0x77);
    w.W(17).H(0x0102).H(0x0304).H(0x0506);
  };
  SeedWords v1;
  v1.B(0).W(1).W(2).W(1).W(0).W(6).W(0).W(0xAA).W(3).W(6).W(0xBB);
  indexChunk(v1, 0xC0DE0000u);
  Write("fuzz_rx3_rangelists", "list_v1", v1.bytes);
  SeedWords v6;
  v6.B(0x21).W(6).W(1).W(1).W(0).W(6).W(0).W(0).W(5).W(9);
  indexChunk(v6, 0xC0DE0001u);
  Write("fuzz_rx3_rangelists", "list_v6_swapped", v6.bytes);
  SeedWords v3;
  v3.B(0).W(3).W(1).W(1).W(0).W(3).W(0).W(0).W(2).W(1).W(0).W(1);  // one dropped pair, two words
  indexChunk(v3, 0xC0DE0000u);
  Write("fuzz_rx3_rangelists", "list_v3_pairs", v3.bytes);
  SeedWords primitives;
  primitives.B(0).W(0x1007).W(2).W(12).W(40);
  for (u32 i = 0; i < 2; ++i) primitives.W(6).W(i * 6).W(0).W(1).W(2);
  Write("fuzz_rx3_rangelists", "primitives_v7", primitives.bytes);
  SeedWords chunk;
  chunk.B(1);
  indexChunk(chunk, 0xC0DE0001u);
  Write("fuzz_rx3_rangelists", "index_chunk", chunk.bytes);
  for (u32 marker : {0xC0DE0000u, 0xC0DE0001u, 0xC0DE0002u}) {
    SeedWords vertices;
    vertices.B(2).W(marker).W(24);
    if (marker > 0xC0DE0000u) vertices.W(0).W(0).W(0);
    if (marker > 0xC0DE0001u) vertices.W(0);
    for (u32 i = 0; i < 6; ++i) vertices.F(static_cast<f32>(i));
    Write("fuzz_rx3_rangelists", "vertex_chunk_" + std::to_string(marker & 0xF), vertices.bytes);
  }
}

// The trail kinds' blocks (rectangles, skid marks, profiles, bone trails) at the versions that
// change them, and the four effect types' blocks; the mode byte picks the kind or type, the
// second byte is the version.
void TrailAndEffectBlockSeeds() {
  const char* target = "fuzz_rx3_trailandeffectblocks";
  for (u32 version : {1u, 6u}) {
    SeedWords rect;
    rect.B(0).B(static_cast<u8>(version)).W(16).F(0.5f).F(1.0f).W(0).F(0.25f).F(2.0f).W(0xFFFFFFFFu);
    Write(target, "rect_v" + std::to_string(version), rect.bytes);
  }
  for (u32 version : {2u, 6u, 11u}) {
    SeedWords skid;
    skid.B(1).B(static_cast<u8>(version)).W(32).F(1.0f).F(0.1f).F(0.5f).W(1).W(0).W(0).W(0xFF808080u).W(0);
    Write(target, "skid_v" + std::to_string(version), skid.bytes);
  }
  {
    SeedWords profile;
    profile.B(2).B(10).W(1).W(0);
    for (u32 i = 0; i < 3; ++i) profile.F(0.5f);  // friction
    profile.F(-9.8f).F(0.1f);
    for (u32 i = 0; i < 3 + 4 + 12; ++i) profile.F(i % 4 == 0 ? 1.0f : 0.0f);  // normal, tangent, frame
    profile.H(1).W(0).W(1).W(0);
    profile.W(2).W(1).W(2);  // ring size, one segment, two points
    for (u32 p = 0; p < 2; ++p) {
      for (u32 i = 0; i < 15; ++i) profile.F(p == 1 && i == 0 ? 1.0f : 0.0f);
      profile.F(-1.0f).W(0xFFFFFFFFu).W(0xFF000000u);
    }
    profile.W(0).W(1).F(0.0f).F(1.0f);
    Write(target, "profile_v10", profile.bytes);
  }
  for (u32 version : {8u, 9u, 14u}) {
    SeedWords bones;
    bones.B(3).B(static_cast<u8>(version)).W(1).F(0.05f).W(4).W(2).W(0).W(0xFFFFFFFFu);
    if (version >= 12) bones.F(0.5f).F(1.0f).F(2.0f);
    if (version >= 13) bones.W(1);
    if (version >= 14) bones.F(0.5f);
    for (u32 b = 0; b < 2; ++b) {
      bones.W(b).F(1.0f);
      if (version >= 9) bones.F(0).F(0).F(0).F(1).F(0).F(0);
    }
    Write(target, "bones_v" + std::to_string(version), bones.bytes);
  }
  // Effects: lines (mode 4), lightning (5), flares (6), lassos (7).
  SeedWords lines;
  lines.B(4).B(1).F(0).F(0).F(0).F(1).F(0).F(0).F(0).F(0).F(1).W(0xFFFFFFFFu).F(0.1f);
  Write(target, "lines", lines.bytes);
  SeedWords lightning;
  lightning.B(5).B(1).W(12).W(0xFFFFFFFFu).W(1).F(0.5f).F(0.1f);
  for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}) lightning.F(v);
  Write(target, "lightning", lightning.bytes);
  SeedWords flares;
  flares.B(6).B(1);
  for (f32 v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.8f, 0.0f, 1.0f, 1.0f, 0.5f}) flares.F(v);
  flares.B(12).B(0).B(3).B(0).W(0xFFFFFFFFu).W(0xFF0000FFu);
  Write(target, "flares", flares.bytes);
  SeedWords lasso;
  lasso.B(7).B(1).W(15).W(0xFFFFFFFFu).W(0).F(1).F(1).F(0.1f).F(1).H(1);
  for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}) lasso.F(v);
  lasso.W(0).W(0);
  Write(target, "lasso", lasso.bytes);
}

// fuzz_slib_decoders: a byte of format (bit 0 Vorbis), channels - 1 (bits 1 to 3) and the
// streamed flag (bit 4), a u16 sample count, a u16 read position, then the wave's data.
Bytes DecoderSeed(bool vorbis, u32 channels, bool streamed, u32 samples, const Bytes& data) {
  Bytes out = {static_cast<u8>((vorbis ? 1 : 0) | (channels - 1) << 1 | (streamed ? 0x10 : 0)),
               static_cast<u8>(samples), static_cast<u8>(samples >> 8), 0x40, 0x01};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void DecoderSeeds() {
  const char* target = "fuzz_slib_decoders";
  std::vector<s16> noise(2 * 1200);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<s16>((i * 2654435761u) >> 20);
  const Bytes left = pack::EncodeVorbisStream(noise.data(), 1200, 2, 22050, 0.1f, 1);
  const Bytes right = pack::EncodeVorbisStream(noise.data() + 1, 600, 2, 22050, 0.1f, 2);
  Write(target, "adpcm_mono", DecoderSeed(false, 1, false, 0, pack::EncodeAdpcm(noise.data(), 200, 1)));
  Write(target, "adpcm_stereo_streamed", DecoderSeed(false, 2, true, 0, pack::EncodeAdpcm(noise.data(), 1200, 2)));
  Write(target, "vorbis_mono", DecoderSeed(true, 1, false, 1200, pack::LayOutVorbisStreams({left}, 1024, false)));
  Write(target, "vorbis_stereo_streamed",
        DecoderSeed(true, 2, true, 1200, pack::LayOutVorbisStreams({left, right}, 700, false)));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  g_Root = argv[1];
  fs::create_directories(g_Root);
  KeelStartUp();
  TargaSeeds();
  JpegSeeds();
  SerializerSeeds(g_Root);
  XmlSeeds();
  TextSeeds();
  ShaderScanSeeds();
  EffectDescriptionSeeds();
  ReflxSeeds();
  WorldSeeds();
  ScriptFileSeeds();
  TextFileSeeds();
  PackSeeds(g_Root);
  TextureSeeds();
  MaterialSetSeeds();
  CobSeeds();
  NavMeshSeeds();
  PhotoAlbumSeeds();
  FlexiAndRdpSeeds();
  LightPayloadSeeds();
  RenderParamsSeeds();
  ParticleModelSeeds();
  TextureStageSeeds();
  RangeListSeeds();
  TrailAndEffectBlockSeeds();
  DecoderSeeds();
  KeelShutdown();
  return 0;
}
