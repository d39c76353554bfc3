// Feeds arbitrary texts to the UI player's URL handling: the text parsed as a URL record,
// resolved as a reference against a parsed base (with and without stripping), turned into
// a URL from a path, and read as URL-encoded variables into a script object, each also
// percent-decoded. The first byte picks the split between base and reference. With
// QEX_FUZZ_SEEDS=<folder> set, URLs of each kind and cut escapes go there first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/url.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/listplayer.h"
#include "wisp/script/player.h"

namespace {

void WriteSeeds(const char* folder) {
  const std::vector<std::string> seeds = {
      "\x12http://h:8080//x/y/a.swf../b.swf",
      "\x18" "file:///C|/My%20Movies/a.swf?q=%4",
      "\x10//10.1.2.3/share/a.swf\\\\srv\\a.mfp",
      "\x05" "https://h/a=1&b=hello+world&c=%41&useCodepage=true",
      "\x09http://h:999999/x%",
  };
  wispfuzz::WriteSeedFiles(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 1 || size > 1 << 12) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string terminated = text.c_str();  // up to the first NUL
  const size_t split = data[0] <= terminated.size() ? data[0] : terminated.size();
  const std::string base = terminated.substr(0, split);
  const std::string reference = terminated.substr(split);

  Wisp::Context context;
  Wisp::Url baseUrl(&context, base.c_str(), nullptr, false, nullptr);
  if (baseUrl.Port() > 65535) __builtin_trap();
  Wisp::Url resolved(&context, reference.c_str(), &baseUrl, true, "_self");
  Wisp::StringBuffer out(&context, 5);
  Wisp::ResolveUrl(&context, base.c_str(), reference.c_str(), false, out);
  Wisp::PathToUrl(terminated.c_str(), out);
  Wisp::Url path(&context);
  path.SetFromPath(terminated.c_str());
  const char* const schemes[] = {"http://", "https://", nullptr};
  Wisp::SameDomain(schemes, reference.c_str(), baseUrl, (data[0] & 1) != 0);

  Wisp::ListPlayer served(&context);
  Wisp::Player& player = served.player;
  if (player.Aborted()) return 0;
  Wisp::ScriptObject* object = player.CreateObject();
  if (object) {
    player.ParseUrlVariables(object, terminated.c_str(), (data[0] & 2) != 0, (data[0] & 4) != 0);
    object->Release();
  }
  const std::string decoded = Wisp::Player::PercentDecode(terminated.c_str());
  if (decoded.size() > terminated.size()) __builtin_trap();
  return 0;
}
