// Feeds arbitrary texts to the UI player's markup tokenizer, with white space between markup
// dropped and kept, and to expat beside it; then parses each into an XML document, writes
// it, parses what was written and writes that again. Every token must lie inside the text and the
// pass must end with a status of 0 to -8. Where expat finds the text well-formed and the
// tokenizer stops on an error, the two verdicts are logged (the first few), which shows what
// the forgiving tokenizer refuses that a full parser takes. With QEX_FUZZ_SEEDS=<folder>
// set, small documents of each construct go there first.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/listplayer.h"
#include "wisp/script/player.h"
#include "wisp/script/xmlnode.h"
#include "wisp/text/xmltokenizer.h"

namespace {

void WriteSeeds(const char* folder) {
  const std::vector<std::string> seeds = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"1\" y='&amp;lt;'>t&#65;&#x42;</a>",
      "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e \"<x>\">]><r/>",
      "<r><![CDATA[a &amp; <b>]]><!-- c --><b />\n  </r>",
      "<a x=\"abc", "<!-- open", "<![CDATA[open", "<?xml open", "&#0;&#65536;&#X41;&nbsp;&",
  };
  wispfuzz::WriteSeedFiles(folder, seeds);
}

bool ExpatAccepts(const std::string& text) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size > 1 << 16) return 0;
  const std::string terminated = std::string(reinterpret_cast<const char*>(data), size).c_str();
  Wisp::Context context;
  s32 statuses[2] = {};
  for (int ignoreWhite = 0; ignoreWhite < 2; ++ignoreWhite) {
    Wisp::XmlTokenizer tokenizer(&context);
    tokenizer.Init(terminated.c_str(), false, ignoreWhite == 0, ignoreWhite != 0);
    Wisp::XmlToken token(&context);
    s32 status = 0;
    while ((status = tokenizer.Next(nullptr, token)) == Wisp::kXmlOk) {
      if (static_cast<size_t>(token.Offset()) + token.Length() > terminated.size()) __builtin_trap();
      if (token.Text() && std::string(token.Text()).size() > token.Length())
        __builtin_trap();
    }
    if (status > 0 || status < Wisp::kXmlValueOpen) __builtin_trap();
    statuses[ignoreWhite] = status;
  }
  {
    Wisp::ListPlayer served(&context);
    Wisp::Player& player = served.player;
    if (!player.Aborted()) {
      std::string written;
      auto* document = new Wisp::XmlDocument(&player);
      const s32 status = document->Parse(terminated.c_str());
      if (status > 0 || status < -10) __builtin_trap();
      document->SerializeDocument(written);
      document->Discard();
      auto* again = new Wisp::XmlDocument(&player);
      again->Parse(written.c_str());
      std::string rewritten;
      again->SerializeDocument(rewritten);
      again->Discard();
    }
  }
  static int logged = 0;
  if (statuses[0] != Wisp::kXmlNoToken && logged < 20 && ExpatAccepts(terminated)) {
    ++logged;
    std::fprintf(stderr, "fuzz_wisp_xml: expat well-formed, tokenizer status %d: %.60s\n", statuses[0],
                 terminated.c_str());
  }
  return 0;
}
