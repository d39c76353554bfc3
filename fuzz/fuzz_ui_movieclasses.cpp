// Feeds arbitrary bytes to the engine's native classes for movies. An even first byte hands
// the rest to the movie header check; an odd one builds script values from the rest (numbers,
// booleans, texts, objects whose members are named like the classes' options, arrays, the
// movie's clips and a function of it) and constructs one of the four classes (or an index past
// them) with them on a player whose platform object makes data sources, requests and videos,
// then plays the movie's tweens a little and destroys the instance. With QEX_FUZZ_SEEDS=<folder>
// set, a few inputs go there first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/memory/globalservices.h"
#include "engine/ui/classes/extensionclasses.h"
#include "engine/ui/classes/playersupport.h"
#include "engine/ui/classes/tweenex.h"
#include "fuzz/wisp_fuzzhooks.h"
#include "wisp/api/classsources.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/actionassembler.h"
#include "wisp/core/moviewriter.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/system.h"

namespace {

using Wisp::ValueHandle;

// The three Request overloads answer with different statuses (1, 2 and 7), so each overload gives
// its caller its own answer. InsertAt and Replace echo the index they get, negative or past the
// three rows included, without checking it.
struct Source : Wisp::DataProviderSource {
  u32 GetLength() override { return 3; }
  void Request(Wisp::DataRequestResult& r, s32, s32, const ValueHandle&) override { r.status = 1; }
  void Request(Wisp::DataRequestResult& r, s32, s32) override { r.status = 2; }
  void Request(Wisp::DataRequestResult& r, s32) override { r.status = 7; }
  s32 InsertAt(s32 i, const ValueHandle&) override { return i; }
  s32 Replace(s32 i, const ValueHandle&) override { return i; }
  bool Remove(s32) override { return true; }
  bool SetFilter(const ValueHandle&) override { return false; }
};

struct Video : Wisp::HostVideo {
  void Init() override {}
  void Play(double, double) override {}
  void Pause() override {}
  void Stop() override {}
  void Resume() override {}
  void Seek(double) override {}
  bool GetDimensions(u32& w, u32& h) override { return (w = 1, h = 2, true); }
  u32 GetDuration() override { return 1; }
  u32 GetPosition() override { return 0; }
};

// Open gives 7 only for a name that starts with "a"; a null or empty name gives 0, with null
// tested before the first character is read. Read and GetSize report zero bytes, so a caller's
// buffer is left untouched.
struct Request : Wisp::ResourceSource {
  void Open(s32& result, const char16_t* name) override { result = name && name[0] == u'a' ? 7 : 0; }
  void Read(s32& result, void*, u32, u32& read) override { result = read = 0; }
  void GetSize(s32& result, u32& size) override { result = size = 0; }
  bool IsComplete() override { return true; }
  bool IsFailed() override { return false; }
};

// Every create call returns a new object whatever its arguments are, and the matching release call
// deletes it, so the caller holds the only pointer in between.
struct Platform : Wisp::PlatformObject {
  Wisp::AsyncSource* CreateHostObject() override { return new Request; }
  void HostObjectRelease(Wisp::AsyncSource* request) override { delete request; }
  Wisp::DataProviderSource* CreateDataProvider(Wisp::PlayerHandle*, const char16_t*) override { return new Source; }
  void ReleaseDataProvider(Wisp::DataProviderSource* source) override { delete source; }
  Wisp::HostVideo* CreateVideoPlayer(Wisp::PlayerHandle*, const Wisp::VideoDesc&, Wisp::AsyncSource*) override {
    return new Video;
  }
  void ReleaseVideoPlayer(Wisp::HostVideo* video) override { delete video; }
};

// Size and alignment are both 0x10000 and have to agree with the page size given to SetPageHooks
// in World's constructor.
void* PageAllocate(Wisp::HeapOwner*) { return mem::GetGlobalAllocator()->AllocateAlignedPlain(0x10000, 0x10000); }
void PageFree(void* page, Wisp::HeapOwner*) { mem::GetGlobalAllocator()->FreeAligned(page); }

// Builds the one-frame movie that Reader::Value looks names up in. Sprite 2 is defined before the
// two placements that refer to it, and the actions that define "hit" come before the tag that
// shows the frame.
std::vector<u8> Movie() {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 8000, 0, 6000}, 0x0C00, 1);
  auto tag = [&](Wisp::MovieWriter& to, u16 code, const std::vector<u8>& body) {
    to.OpenTag(code, false);
    if (!body.empty()) to.Bytes(body.data(), static_cast<u32>(body.size()));
    to.CloseTag();
  };
  // The sprite's body is written by a writer of its own, so that its nested tags are complete
  // before the outer tag needs their length: id 2, one frame, a show-frame tag and an end tag.
  Wisp::MovieWriter sprite;
  sprite.U16(2);
  sprite.U16(1);
  tag(sprite, 1, {});
  tag(sprite, 0, {});
  tag(w, 39, sprite.Take());
  for (u16 depth : {1, 2}) {
    Wisp::MovieWriter place;
    // 0x22 is the name flag (0x20) plus the character flag (0x02), so the depth, the character id
    // and the name must follow in this order, with no matrix between them.
    place.U8(0x22);
    place.U16(depth);
    place.U16(2);
    place.String(depth == 1 ? "clipA" : "clipB");
    tag(w, 26, place.Take());
  }
  std::vector<u8> code;
  // The label stands right behind the function header, so the body of "hit" has length zero and a
  // call to it runs no actions.
  Wisp::AssembleActions("DefineFunction s:hit w:0 w:@end\nend:\nStop\n", code, nullptr);
  // An action block ends with a zero byte, which is added here after the assembled code.
  code.push_back(0);
  tag(w, 12, code);
  tag(w, 1, {});
  return w.Finish();
}

// The player, its movie and the registry, made on the first input.
struct World {
  // The platform, the registry and the movie bytes are declared before the handle, so they are
  // destroyed after the player that was given them.
  Platform platform;
  ExtensionClassRegistry registry;
  std::vector<u8> bytes = Movie();
  std::unique_ptr<Wisp::PlayerHandle> handle;
  bool ready = false;

  // The hooks and the platform object are set before Initialize, and the player is made after it.
  // The results of these steps are not looked at; only a successful LoadMovie sets ready.
  World() {
    Wisp::ResultCode r;
    Wisp::System::SetMemoryHooks(&wispfuzz::Allocate, &wispfuzz::Free, r);
    Wisp::System::SetPageHooks(0x10000, &PageAllocate, &PageFree, r);
    Wisp::System::SetPlatformObject(&platform, r);
    Wisp::System::Initialize(r);
    handle = std::make_unique<Wisp::PlayerHandle>();
    handle->SetExtensionClasses(&registry);
    ready = handle->LoadMovie(r, bytes.data(), static_cast<u32>(bytes.size()), 0) == Wisp::kResultOk;
  }
  Wisp::LoadedMovie* Loaded() const { return handle->Impl() ? handle->Impl()->movie : nullptr; }
};

// Reader::Value picks a name by its position, a byte modulo 25, so reordering or inserting names
// changes what existing inputs mean: 19 is "videoContainer" in the video seed.
const char* const kNames[] = {"_x",         "_alpha",      "_xscale",          "score",        "ease",
                              "overwrite",  "yoyo",        "delay",            "reversed",     "repeat",
                              "paused",     "bezierPoints", "onComplete",      "onCompleteParams",
                              "videoId",    "autoStart",   "preloadVideo",     "startPos",     "stopPos",
                              "videoContainer", "onLoop",  "onLoopParams",     "onVideoLoaded", "0", "1"};

// Reads values from the bytes; objects and arrays nest a few levels at most.
class Reader {
 public:
  Reader(World& world, const u8* data, size_t size) : m_World(world), m_Data(data), m_Size(size) {}
  // Past the end this returns 0, so a truncated input still gives complete values; loops over
  // members also need More() to stop early.
  u8 Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
  bool More() const { return m_At < m_Size; }
  // Reads one value, recursing for members. The kind byte modulo 9 chooses the type, and its other
  // bits can carry a flag. A container at depth 3 stays empty and reads no count byte, which
  // bounds the recursion.
  ValueHandle Value(u32 depth) {
    Wisp::PlayerHandle* player = m_World.handle.get();
    Wisp::ResultCode code = Wisp::kResultFailed;
    ValueHandle value(player);
    const u8 kind = Byte();
    switch (kind % 9) {
      case 0: {
        double number = 0;
        u8 raw[8];
        for (u8& b : raw) b = Byte();
        std::memcpy(&number, raw, sizeof number);
        // With the high bit set (kind 0x87, for example, as 135 % 9 is 0) the eight bytes are
        // taken as a raw double, NaN and infinities included. Otherwise the first byte counts as
        // signed, so 0xFF gives -1. Eight bytes are consumed either way.
        value.SetNumber(code, (kind & 0x80) ? number : static_cast<double>(static_cast<s8>(raw[0])));
        break;
      }
      // Kind 1 gives false and kind 19 gives true: both are 1 modulo 9, but only 19 has bit 0x10.
      case 1: value.SetBoolean(code, kind & 0x10 ? 1 : 0); break;
      case 2: {
        std::u16string text;
        // At most 11 characters, each from 0 to 255; a zero among them ends the text early,
        // because it is handed over as a terminated string.
        for (u32 n = Byte() % 12; n > 0; --n) text += static_cast<char16_t>(Byte());
        value.SetText(code, text.c_str());
        break;
      }
      case 3:
      case 4: {
        if ((kind % 9 == 3 ? value.MakeObject(code) : value.MakeArray(code)) != Wisp::kResultOk) break;
        for (u32 n = depth < 3 ? Byte() % 5 : 0; n > 0 && More(); --n) {
          // The member's value comes before its name or index byte in the input, so hand-written
          // seeds must keep that order.
          const ValueHandle member = Value(depth + 1);
          if (kind % 9 == 3)
            value.SetMember(code, kNames[Byte() % (sizeof kNames / sizeof kNames[0])], member);
          else
            value.SetElement(code, Byte() % 4, member);
        }
        break;
      }
      case 5:
      case 6:
      case 7: {
        const char* name = kind % 9 == 5 ? "clipA" : kind % 9 == 6 ? "clipB" : "hit";
        Wisp::CorePlayer* core = m_World.Loaded() ? m_World.Loaded()->Player() : nullptr;
        Wisp::Value found;
        if (core && core->GetVariableByName(&core->Level0(), name, found, nullptr, 0))
          value = ValueHandle(Wisp::ValueHolder(m_World.Loaded()->Core(), core->GetContext(), found), player);
        // The found value is released whether or not the lookup succeeded, and only after the
        // handle has been built from it.
        if (core) found.Release(core->GetContext());
        break;
      }
      default: break;  // undefined
    }
    return value;
  }

 private:
  World& m_World;
  const u8* m_Data;
  size_t m_Size;
  size_t m_At = 0;
};

void WriteSeeds(const char* folder) {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 6400, 0, 4800}, 0x1E00, 2);
  std::vector<u8> header = w.Finish();
  header.insert(header.begin(), 0);
  // The first byte's parity selects the path, then come the class index, the argument count and
  // the values. In {1, 2, 1, 3, 1, 6, 19}, class 2 gets one argument, an object (3) with one
  // member, whose value is clipB (6) under name 19.
  const std::vector<std::vector<u8>> seeds = {
      header,
      // TweenEx(clipA, 1, {_x: [0, 100]})
      {1, 1, 3, 5, 0, 1, 3, 1, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      // DataProvider("rows")
      {1, 0, 1, 2, 4, 'r', 'o', 'w', 's'},
      // VideoPlayer({videoContainer: clipB})
      {1, 2, 1, 3, 1, 6, 19},
      // TextFieldManagerPrivate()
      {1, 3, 0},
  };
  wispfuzz::WriteSeedFiles(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispfuzz::InstallHooks(&WriteSeeds);
  if (size < 1 || size > 1 << 12) return 0;
  if ((data[0] & 1) == 0) {
    MovieHeaderInfo info;
    const s32 answer = CheckMovieHeader(data + 1, static_cast<u32>(size - 1), info);
    // An answer other than 0, 1, 2, 3 or 5 stops the process, so that the fuzzer reports the
    // input.
    if (answer != 0 && answer != 1 && answer != 2 && answer != 3 && answer != 5) __builtin_trap();
    return 0;
  }
  // Built once, on the first odd input within the size limit, and shared by all later ones, so
  // whatever an input leaves in the movie is still there for the next.
  static World world;
  Wisp::LoadedMovie* movie = world.ready ? world.Loaded() : nullptr;
  if (!movie) return 0;
  Reader reader(world, data + 1, size - 1);
  const u32 index = reader.Byte() % 5;
  NativeArguments arguments;
  for (u32 n = reader.Byte() % 5; n > 0; --n) arguments.push_back(reader.Value(0));
  Wisp::ScriptObject* self = Wisp::Core::NewObject(movie->Core());
  if (!self) return 0;
  if (ExtensionObject* instance = world.registry.CreateInstance(world.handle.get(), self, index, arguments)) {
    if (index == ExtensionClassRegistry::kTweenEx) {
      // The cast relies on the index: CreateInstance was asked for kTweenEx.
      auto* tween = static_cast<TweenEx*>(instance);
      tween->Pause();
      tween->Play();
      movie->Tweens().Update(400000);
      tween->Stop();
      tween->Play();
      movie->Tweens().Update(900000);
    }
    world.registry.DestroyInstance(instance);
  }
  // Runs even when no instance was made, so that tweens do not stay in the shared movie for the
  // next input. The script object is released last, after the instance constructed on it.
  movie->Tweens().Clear();
  self->Release();
  return 0;
}
