#include "app/tour/uimovie.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/tour/report.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "engine/ui/uiintegration.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispplatform.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/bitmapsurface.h"
#include "wisp/core/displaylist.h"
#include "wisp/display/softwareframe.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostgradient.h"
#include "wisp/port/system.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/paths.h"

namespace tour {

namespace {

// The gradient swatches' fills drawn by the renderer's host: their textures made by the
// engine's gradient source and the fills the host bound with them. A second holder of the
// swatches' gradients (asked here through the movie's host, as a second player of the movie
// would) gets the same textures from the shared cache.
void ReportGradientTextures(Wisp::LoadedMovie& movie) {
  const u32 made = WispGradientSource::MadeCount(), hits = Wisp::GradientCacheHits();
  const RX3_WispRenderHost* host = RX3_GetWispRenderHost();
  const u32 fills = host ? host->GetGradientFillCount() : 0u;
  struct Swatch {
    u8 kind;
    u8 colours[2][4];
  };
  static constexpr Swatch kSwatches[] = {{0, {{0, 160, 255, 255}, {0, 40, 120, 255}}},
                                         {1, {{255, 255, 255, 255}, {60, 140, 220, 255}}}};
  for (const Swatch& swatch : kSwatches) {
    Wisp::GradientDescription gradient{};
    gradient.stopCount = 2;
    gradient.kind = swatch.kind;
    gradient.ratios[1] = 255;
    std::memcpy(gradient.colors, swatch.colours, sizeof swatch.colours);
    if (Wisp::HostGradientTexture* again = Wisp::HostApi::GetGradientTexture(&movie.Host(), gradient, nullptr))
      again->Release();
  }
  ReportLine("gradient textures: %u made, %u from the cache; the renderer's host bound them for %u fill(s) of the "
             "drawn frames (%u more made when the swatches' gradients were asked again)",
             made, Wisp::GradientCacheHits() - hits, fills, WispGradientSource::MadeCount() - made);
}

// The movie's font without glyphs ("Serif") is a device font: its field's text is asked of
// the engine's platform object glyph by glyph, at the field's 12 pixels; the platform object
// opens the host font the UI key map names for the family.
void ReportDeviceFont(Wisp::CorePlayer& player) {
  const Wisp::Character* font = nullptr;
  for (u32 id = 1; id < 0x100 && !font; ++id) {
    const Wisp::Character* c = player.Level0().FindCharacter(static_cast<u16>(id));
    if (c && c->kind == Wisp::Character::kFont && !c->glyphCount && c->fontKey.size() > 1) font = c;
  }
  if (!font) {
    ReportLine("device font: none in the movie");
    return;
  }
  const std::string family = font->fontKey.substr(1);  // after the style character
  char* text = player.GetVariableText(&player.Level0(), "uiDeviceText");
  std::u16string wide(family.begin(), family.end());
  Wisp::DeviceFont device(Wisp::System::GetPlatformObject());
  device.SetFamily(wide.c_str());
  constexpr u16 kPixels = 12;
  u32 asked = 0, cached = 0;
  for (const char* p = text; p && *p; ++p) {
    if (*p == ' ') continue;
    ++asked;
    device.AcquireGlyph(static_cast<u8>(*p), kPixels);
    cached += device.CachedGlyph(static_cast<u8>(*p), kPixels) != nullptr;
  }
  // The host font the platform object opened for the family: the UI key map's resource.
  WispModuleData* data = WispModuleData::GetIfCreated();
  const u32 key = data ? data->FindKeyByName(family.c_str()) : WispModuleData::kNullKey;
  char opened[64] = "no host font opened";
  if (device.OpenSizes()) std::snprintf(opened, sizeof opened, "its host font $k%08X from the UI key map", key);
  ReportLine("device font %s: %u glyphs cached of %u asked for \"%s\" at %u px, %u size(s) open (%s)", family.c_str(),
             cached, asked, text ? text : "", unsigned{kPixels}, device.OpenSizes(), opened);
  Wisp::MemFree(text);
}

// A relative path with a "." and a ".." joined to the registry's base.
void ReportPathResolution() {
  Wisp::PathRegistry* paths = Wisp::PathRegistry::Get();
  if (!paths) return;
  const char* path = "./Data/ui/../Gen_Common/menu.uef";
  char out[Wisp::PathRegistry::kMaxPath + 1] = {};
  const bool handled = paths->Resolve(path, Wisp::PathRegistry::kBindMask, out, sizeof out) != nullptr;
  // The base folder differs between machines: it is named, not printed.
  const char* base = paths->Base();
  size_t n = std::strlen(base);
  while (n && (base[n - 1] == '/' || base[n - 1] == '\\')) --n;
  const bool underBase = n && std::strncmp(out, base, n) == 0;
  ReportLine("path %s resolved to %s%s (%s)", path, underBase ? "<the executable's folder>" : "",
             underBase ? out + n : out, handled ? "a handler took it" : "no handler registered");
}

}  // namespace

void ReportUiClipLoader(Wisp::CorePlayer& player) {
  auto text = [&player](const char* name) {
    char* value = player.GetVariableText(&player.Level0(), name);
    std::string out = value ? value : "";
    Wisp::MemFree(value);
    return out;
  };
  // What the listener kept of each event; an event it never heard leaves its variable unset.
  const std::string start = text("uiLoadStart"), progress = text("uiLoadProgress"), complete = text("uiLoadComplete"),
                    init = text("uiLoadInit");
  std::string heard, missed;
  auto note = [&](bool got, const std::string& event) {
    std::string& list = got ? heard : missed;
    list += (list.empty() ? "" : ", ") + event;
  };
  note(start == "true", "onLoadStart");
  note(!progress.empty(), progress.empty() ? "onLoadProgress" : "onLoadProgress " + progress);
  note(complete == "true", "onLoadComplete");
  note(!init.empty(), init.empty() ? "onLoadInit" : "onLoadInit for " + init);
  // The clip the movie was loaded into, found by its path.
  const Wisp::MovieClip* loaded = player.FindClip(nullptr, "_level0.uiLoaded");
  const bool movie = loaded && loaded->FrameCount() && loaded != &player.Level0();
  ReportLine("MovieClipLoader: %s; not heard: %s; loadClip(\"00600004\", \"uiLoaded\") answered %s, the clip holds %s",
             heard.empty() ? "nothing" : heard.c_str(), missed.empty() ? "none" : missed.c_str(),
             text("uiLoadQueued").c_str(),
             movie ? ("a movie of " + std::to_string(loaded->FrameRect().xmax / 20) + " x " +
                      std::to_string(loaded->FrameRect().ymax / 20) + " pixels")
                         .c_str()
                   : "no movie");
}

UiDraggedClip ReadUiDraggedClip(Wisp::CorePlayer& player) {
  UiDraggedClip out;
  const Wisp::MovieClip* clip = player.FindClip(nullptr, "_level0.uiDrag");
  const Wisp::DisplayObject* object = clip ? clip->Object() : nullptr;
  if (!object) return out;
  out.found = true;
  out.x = object->transform.matrix.tx / 20;
  out.y = object->transform.matrix.ty / 20;
  const Wisp::InputManager& input = player.Input();
  out.held = input.DragTarget() == object;
  const Wisp::Rect& bounds = input.DragConstraint();
  const s32 corners[4] = {bounds.xmin, bounds.ymin, bounds.xmax, bounds.ymax};
  for (u32 i = 0; i < 4; ++i) out.bounds[i] = corners[i] / 20;
  return out;
}

void ReportUiDraggedClip(const UiDraggedClip& clip) {
  if (!clip.found) {
    ReportLine("dragged clip: uiDrag not found");
    return;
  }
  const s32 (&b)[4] = clip.bounds;
  const bool within = clip.x >= b[0] && clip.x <= b[2] && clip.y >= b[1] && clip.y <= b[3];
  ReportLine("dragged clip uiDrag to (%d, %d) %s its bounds (%d, %d)-(%d, %d)%s", clip.x, clip.y,
             within ? "within" : "outside", b[0], b[1], b[2], b[3], clip.held ? "" : "; the input side let it go");
}

// The movie's current frame drawn through the span renderer's node path into a software
// surface of the movie's size, as a host that draws neither solid nor textured fills gets
// it; drawn a second time, the objects whose geometry stayed keep their render objects and
// the pixels come out the same.
void ReportSoftwareFrame(Wisp::CorePlayer& player) {
  Wisp::DisplayList* list = player.AttachedDisplayList();
  if (!list) {
    ReportLine("software frame: no display list");
    return;
  }
  constexpr s32 kWidth = 320, kHeight = 240;
  std::vector<u32> first(size_t(kWidth) * kHeight, 0), second(first.size(), 0);
  Wisp::BitmapSurface surface;
  surface.Init(nullptr, first.data(), kWidth, kHeight, kWidth * 4, false);
  Wisp::SpanOps ops;
  ops.Install();
  Wisp::SpanRenderer renderer(nullptr, &player, &ops);
  renderer.SetBitmapSurface(&surface, nullptr, static_cast<u8>(list->SubpixelFactor()));
  Wisp::SoftwareFrameCounts counts;
  renderer.BeginFrame();
  const bool drawn = Wisp::DrawFrameInSoftware(renderer, *list->Root(), &counts);
  renderer.EndFrame();
  const u32 built = renderer.nodeObjectsBuilt;
  surface.Init(nullptr, second.data(), kWidth, kHeight, kWidth * 4, false);
  renderer.SetBitmapSurface(&surface, nullptr, 0);
  renderer.BeginFrame();
  Wisp::DrawFrameInSoftware(renderer, *list->Root());
  renderer.EndFrame();
  u32 covered = 0;
  for (u32 v : first) covered += v != 0;
  ReportLine("software frame (subpixel factor %u): %s; %u node(s) with %u fill(s) (%u gradient, %u bitmap), %u "
             "mask(s) passed over, %u of %ux%u pixels drawn; drawn again: %u of %u render object(s) kept, %u made "
             "again, pixels %s",
             list->SubpixelFactor(), drawn ? "drawn" : "not drawn", counts.nodes, counts.fills, counts.gradients,
             counts.bitmaps, counts.masks, covered, kWidth, kHeight, renderer.nodeObjectsReused, built,
             renderer.nodeObjectsBuilt - built, first == second ? "the same" : "different");
}

void AppendHostDrawText(std::string& list, u32 kind, bool heap, bool strip, u32 vertices, char mask) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%u %s %s %u%s", list.empty() ? "" : ", ", kind, heap ? "heap" : "memory",
                strip ? "strip" : "list", vertices, mask == 'M' ? " mask" : mask == 'm' ? " masked" : "");
  list += text;
}

void ReportUiPlayerMovie() {
  ReportPathResolution();
  const ui::UiMovieLoad& load = ui::UiIntegration::MovieLoad();
  WispModuleData* data = WispModuleData::GetIfCreated();
  WispPlayer* handle = data && load.slot >= 0 ? data->Player(static_cast<u32>(load.slot)) : nullptr;
  if (!handle) return;
  Wisp::IntrusivePtr<Wisp::PlayerLock> lock = handle->LockRecord();
  if (!lock) return;
  Wisp::SectionLock held(lock->section);
  Wisp::LoadedMovie* movie = handle->Impl() ? handle->Impl()->movie : nullptr;
  if (!movie) return;
  ReportGradientTextures(*movie);
  if (Wisp::CorePlayer* player = movie->Player()) {
    ReportDeviceFont(*player);
    ReportSoftwareFrame(*player);
  }
}

}  // namespace tour
