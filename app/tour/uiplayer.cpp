// The UI player's tour: the start-up logo's video and the UI player system the UI service started
// (its registries, the platform object, the porting layer's frame).
#include <cstring>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "app/tour/ui.h"
#include "app/tour/uimovie.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/app/services/bootsequence.h"
#include "engine/app/shellrequests.h"
#include "engine/base/file/fileutil.h"
#include "engine/ui/wispimplementation.h"
#include "engine/ui/wispplatform.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/system.h"
#include "wisp/runtime/paths.h"
#include "wisp/script/player.h"

namespace tour {

namespace {

// The shell's request dispatcher as the tour saw it: its frame count at the first frame the
// tour saw and at the latest.
struct DispatcherFrames {
  // Negative means no frame has been seen yet. SeeDispatcherFrame tests for this, so it relies on
  // frame numbers that start at 0 or above.
  s32 firstFrame = -1;
  // The dispatcher's running total at the first frame seen. It is a baseline to subtract, since
  // the total may already stand above zero by then.
  u32 firstUpdates = 0;
  s32 lastFrame = -1;
  u32 lastUpdates = 0;
};

// The first call stores the same frame and total in both pairs, so the differences the report
// takes start at 0. Later calls move only the latest pair and leave the baseline alone.
void SeeDispatcherFrame(DispatcherFrames& seen, s32 frame) {
  // Read once, so that on the first call the baseline and the latest value cannot differ.
  const u32 updates = shellrequests::UpdatedFrames();
  if (seen.firstFrame < 0) {
    seen.firstFrame = frame;
    seen.firstUpdates = updates;
  }
  seen.lastFrame = frame;
  seen.lastUpdates = updates;
}

// The start-up logo: the frames its video showed in screen slot 0, and whether the video
// module released its instance after its end; the shell's request dispatcher, which the
// engine frame updates with the services.
void ReportStartUpSection(const DispatcherFrames& seen) {
  ReportSection("start-up");
  const bootEnvironment::BootVideoReport boot = bootEnvironment::GetBootVideoReport();
  // A key of zero stands for no boot video, so the release question below is put only for a video
  // that was played.
  if (!boot.key) {
    ReportLine("no boot video played");
  } else {
    vip::Manager* videos = vip::Manager::Get();
    // Without a video manager the release cannot be asked about, and the line then reads "not
    // released".
    const bool released = videos && videos->WasKeyReleased(boot.key);
    ReportLine("boot video $k%08X showed %d frames %s; its instance was %s", boot.key, boot.framesShown,
               boot.finished ? "to its end" : "until the close", released ? "released" : "not released");
  }
  // This counts the steps from the first frame seen to the last, not the frames themselves. Frames
  // 10 to 70 with totals 100 to 160 give 60 and 60, which prints as once in each. If no frame was
  // seen, both sides are 0, because -1 less -1 is 0.
  const s32 frames = seen.lastFrame - seen.firstFrame;
  // Unsigned subtraction keeps the difference right even if the total wraps around between the two
  // readings.
  const u32 updates = seen.lastUpdates - seen.firstUpdates;
  // The dispatcher is asked for first, so a missing one is not reported as having kept pace merely
  // because 0 updates match 0 frames.
  if (!shellrequests::Get())
    ReportLine("request dispatcher: none");
  else if (static_cast<s32>(updates) == frames)
    ReportLine("request dispatcher: updated %u frames, once in each of the last %d; %u queued",
               shellrequests::UpdatedFrames(), frames, shellrequests::QueuedCount());
  else
    ReportLine("request dispatcher: updated %u frames, %u times in the last %d; %u queued",
               shellrequests::UpdatedFrames(), updates, frames, shellrequests::QueuedCount());
}

// One frame of the UI player's porting layer over the renderer's UI host, for the player
// handle: a movie host bound to it draws the same textured quad twice with a bitmap bound;
// the two quads are batched and reach the device as one draw when the frame ends.
void ReportUiPortingFrame(Wisp::PlayerHandle* player) {
  // Declared before the movie host that is given its address, so it is destroyed after it. Both
  // live only for this call, and the player handle must outlive them.
  Wisp::PlayerHost playerHost;
  playerHost.Bind(player);
  Wisp::MovieHost movieHost(&playerHost);
  bool inResource = false, created = false, heapTaken = false;
  Wisp::VertexSet* quad = Wisp::HostApi::CreateVertexSet(&movieHost, 6, false, inResource, created, heapTaken);
  // Six x, y pairs forming two triangles: (0,0), (256,0), (0,256) and (256,0), (256,256), (0,256).
  // They share the diagonal from (256,0) to (0,256) and together cover a square of 256 by 256. The
  // vertex count of 6 passed to the create, upload and draw calls has to match this array.
  const f32 corners[12] = {0, 0, 256, 0, 0, 256, 256, 0, 256, 256, 0, 256};
  // The null test comes first, so the upload is tried only with a vertex set that was made.
  if (!quad || !Wisp::HostApi::UploadVertices(&movieHost, quad, corners, 6)) {
    ReportLine("porting layer: no vertex set could be made for the player handle");
    Wisp::HostApi::DestroyVertexSet(&movieHost, quad);
    return;
  }
  // Noted while the quad is alive. The same counter is read again after the quad is destroyed, and
  // the line prints both so that the bytes taken can be compared with what remains.
  const u64 heapBytes = playerHost.heapVertexBytesInUse;
  const Wisp::Bitmap bitmap = {nullptr};
  // The device's draw counter is read at three points: before the frame, before EndFrame and after
  // it. Readings of 10, 10 and 11 would mean no draw while the quads were queued and one at the
  // frame's end, which is how the batching shows. Another draw issued between the readings would
  // be counted too.
  const u64 drawsBefore = GRD_GetDrawCallCount();
  const s32 begun = Wisp::HostApi::BeginFrame(&movieHost);
  Wisp::HostApi::SetBitmapTexture(&movieHost, &bitmap, 1, false, true);
  s32 batched = 0;
  // The second call's answer replaces the first, so the number printed is the one given after both
  // quads were submitted.
  for (u32 i = 0; i < 2; ++i) batched = Wisp::HostApi::DrawVertices(&movieHost, quad, 6, false, 0, false);
  const u64 drawsBeforeEnd = GRD_GetDrawCallCount();
  Wisp::HostApi::EndFrame(&movieHost);
  const u64 drawsAtEnd = GRD_GetDrawCallCount() - drawsBeforeEnd;
  // Both start as true, so an answer left unwritten would print as pressure reported and not pass
  // for none.
  bool resourcePressure = true, heapPressure = true;
  // Asked before the quad is destroyed, so the answer is given while its vertex bytes are still
  // held.
  Wisp::HostApi::GetMemoryPressure(&movieHost, resourcePressure, heapPressure);
  // Must come before the report line, whose last argument reads the heap counter and prints it as
  // the amount released to.
  Wisp::HostApi::DestroyVertexSet(&movieHost, quad);
  ReportLine("porting layer over the renderer's host: a movie frame (BeginFrame answered %d) drew one textured "
             "quad twice with a bitmap bound, batched to %d vertices and drawn as %llu device draw(s) at the "
             "frame's end (%llu before it); the quad's set took %llu heap vertex bytes (kind %u), memory pressure "
             "%s, released to %llu",
             static_cast<int>(begun), static_cast<int>(batched), static_cast<unsigned long long>(drawsAtEnd),
             static_cast<unsigned long long>(drawsBeforeEnd - drawsBefore), static_cast<unsigned long long>(heapBytes),
             static_cast<unsigned>(Wisp::kVertexTextured), resourcePressure || heapPressure ? "reported" : "none",
             static_cast<unsigned long long>(playerHost.heapVertexBytesInUse));
}

// The player system's platform object: the engine's, whose data sources read resources by key
// (hexadecimal names) or by the key map's names.
void ReportUiPlatformObject() {
  // The cast yields null both for a missing platform object and for one of another class, so
  // either case prints the line about the default.
  auto* platform = dynamic_cast<WispPlatform*>(Wisp::System::GetPlatformObject());
  if (!platform) {
    ReportLine("platform object: the player system's default (no sources)");
    return;
  }
  // One source for each load, so the lookup by name, made inside the report's arguments, cannot
  // disturb the size already read from the source opened by key.
  WispDataSource byKey, byName;
  // Stays 0 if the source gives no size, so a failed load prints 0 bytes beside its answer.
  u32 size = 0;
  const s32 keyAnswer = byKey.Load("00600003");
  byKey.GetSize(size);
  ReportLine("platform object: the engine's; its data source read $k00600003 (%d, %u bytes), \"menu_strings.txt\" "
             "answered %d (not in the key map)",
             static_cast<int>(keyAnswer), size, static_cast<int>(byName.Load("menu_strings.txt")));
}

// Goes from the running system outwards: its registries, the platform object, the path registry,
// the service's movie, a temporary player handle, and last the summary of the sample movie. A
// missing system, path registry or player handle ends the section at that point, so the sample
// movie's lines appear only when all the earlier steps worked.
void ReportUiPlayerSection() {
  ReportSection("UI player");
  auto* wisp = static_cast<Wisp::Wisp_Implementation*>(Wisp::Wisp_Implementation::s_ClassRecord.singleton);
  // Both are needed: the start results come from the service's object, and the globals read below
  // belong to an initialised system.
  if (!wisp || !Wisp::System::IsInitialized()) {
    ReportLine("system not initialised");
    return;
  }
  u32 unsupported = 0;
  // Each comparison adds 0 or 1, so other answers, failures included, do not enter this count.
  for (Wisp::ResultCode answer : wisp->StartResults().hooks) unsupported += answer == Wisp::kResultHookNotSupported;
  u32 registries = 0;
  // A registry counts only when it is published and has the expected number of buckets; the null
  // test must come first because the bucket count is read through the pointer.
  for (auto& registry : Wisp::g_ResourceCaches)
    registries += registry.load() && registry.load()->bucketCount == Wisp::ResourceCache::kBucketCount;
  // One flag covers all three registries, so a single missing one is enough for the line to say
  // that others are missing.
  const bool others = Wisp::g_ChunkRegistry.load() && Wisp::g_TreeRegistry.load() && Wisp::g_LastTable.load();
  ReportLine("system initialised by the UI service and the UI module data (count %d): %u KiB chunks, %u unsupported hook(s) answered %d; "
             "%u shared registries of %u buckets%s; %u heap size classes of 8 to %u bytes",
             Wisp::System::InitializeCount(), Wisp::g_HostHooks.chunkSize / 1024, unsupported,
             static_cast<int>(Wisp::kResultHookNotSupported), registries, Wisp::ResourceCache::kBucketCount,
             others ? ", chunk, tree and last-table registries published" : ", other registries missing",
             Wisp::kSmallObjectClassCount, Wisp::kSmallObjectLimit);
  ReportUiPlatformObject();
  const Wisp::PathRegistry* paths = Wisp::PathRegistry::Get();
  if (!paths) {
    ReportLine("path registry missing");
    return;
  }
  // An exact text comparison: the same folder written with different case or a different trailing
  // separator is reported as another folder. The path itself is not printed, only which case
  // applies.
  const bool atExecutable = std::strcmp(paths->Base(), GetExecutableFolder()) == 0;
  ReportLine("path registry made by the system's start (count %u), based at %s; %u handler(s), %u alias(es)",
             Wisp::PathRegistry::StartCount(), atExecutable ? "the executable's folder" : "another folder",
             paths->HandlerCount(), paths->AliasCount());
  // Takes the movie's player lock inside and gives it up on return, so the lock is not held while
  // the temporary handle below is made and drawn with.
  ReportUiPlayerMovie();
  // A player handle of the UI service drawing through the renderer's host; closed again.
  RX3_WispRenderHost* host = RX3_GetWispRenderHost();
  // The nothrow form gives null when memory runs out, so that case joins the missing host at the
  // single null test below.
  Wisp::PlayerHandle* player = host ? new (std::nothrow) Wisp::PlayerHandle() : nullptr;
  Wisp::ResultCode hosted = Wisp::kResultFailed;
  // A handle that refuses the host is deleted and set to null, which leaves one test for all the
  // ways of having no usable handle. The decision rests on the returned code, not on the value
  // written to hosted.
  if (player && player->SetRenderHost(hosted, host) != Wisp::kResultOk) {
    delete player;
    player = nullptr;
  }
  if (!player) {
    // The host pointer tells the cases apart: with a host present, it was the handle that could
    // not be made or bound.
    ReportLine(host ? "no player handle could be made with the renderer's host" : "the renderer has no UI host");
    return;
  }
  // Reached through the handle, so its uses must stay above the delete further down.
  const Wisp::PlayerHandleImpl& impl = *player->Impl();
  u32 kinds = 0;
  // Adds one for each supported kind: true, true, false, true gives 3. The "of 4" in the line is
  // fixed text and has to be kept in step with the array's length.
  for (bool supported : impl.formatSupported) kinds += supported;
  // Both start as failed, so a call that wrote no answer would not print as a success.
  Wisp::ResultCode mode = Wisp::kResultFailed, update = Wisp::kResultFailed;
  player->SetRenderMode(mode, 3);
  // No movie has been loaded into this handle, and the answer to that case is what gets reported;
  // it is printed, not treated as an error.
  player->Update(update);
  ReportLine("player handle %u drawn through the renderer's host: capability word %d, %u of 4 format "
             "kinds, render mode 3 answered %d; buffers of %u and %u bytes; Update without a movie answered %d",
             impl.serial, impl.capabilities, kinds, static_cast<int>(mode), player->GetBufferSize(0),
             player->GetBufferSize(1), static_cast<int>(update));
  // Needs the handle alive with its render host set, and leaves nothing bound to it, as its own
  // hosts are gone on return. The delete can therefore follow directly.
  ReportUiPortingFrame(player);
  delete player;
  // The summary does not depend on the deleted handle. Its flags mark how far the sample got, and
  // each later line is printed only if the stage that supplies its values was reached.
  const SampleMovieSummary& movie = SampleMovie();
  if (!movie.read) {
    ReportLine("sample UI movie $k%08X not read", kSampleMenuMovie);
  } else if (!movie.loaded) {
    ReportLine("sample UI movie $k%08X refused: version %u, error state %d", kSampleMenuMovie, movie.version,
               movie.error);
  } else {
    ReportLine("sample UI movie $k%08X read at the load: version %u, %d x %d pixels at %u fps, %u frame(s); "
               "%u character(s): %u shape(s), %u morph shape(s), %u font(s), %u text field(s), %u button(s); "
               "labels %s; %u placement(s), %u removal(s), %u action block(s) of %u bytes, %u ShowFrame(s), End "
               "reached: %s",
               kSampleMenuMovie, movie.version, movie.width, movie.height, movie.rate, movie.frames,
               movie.characters, movie.kinds[Wisp::Character::kShape], movie.kinds[Wisp::Character::kMorph],
               movie.kinds[Wisp::Character::kFont],
               movie.kinds[Wisp::Character::kEditText], movie.kinds[Wisp::Character::kButton],
               movie.labels.empty() ? "none" : movie.labels.c_str(), movie.placements, movie.removals,
               movie.actionBlocks, movie.actionBytes, movie.showFrames, movie.end == 2 ? "yes" : "no");
    // Only this pair of lines depends on the player; the lines after it test their own flags.
    if (!movie.player)
      ReportLine("script side over the sample movie: no player could be made");
    else
      ReportLine("script side over the sample movie: a player with %u of %u standard names, limits of %u calls and "
                 "%u ms; %u function(s) defined from its action blocks, %u kept in place in the movie's bytes "
                 "(keeper: %u clip(s), %u function(s)), detached when the clip unloaded into %u private cop%s, %u "
                 "with the same bytes; the clip's bytes freed with its keeper: %s",
                 movie.names, static_cast<u32>(Wisp::ScriptCore::kWellKnownCount), Wisp::Player::kCallDepthLimit,
                 Wisp::Player::kScriptTimeLimit, movie.functions, movie.inPlace, movie.keeperClips,
                 movie.keeperFunctions, movie.copies, movie.copies == 1 ? "y" : "ies", movie.sameBytes,
                 movie.bytesFreed ? "yes" : "no");
    // The scale is 16.16 fixed point, hence the "/65536": a value of 131072 would mean twice the
    // movie's size.
    if (movie.played)
      ReportLine("sample UI movie played as level 0 of a display list: frame 0 shows depths %s, frame 1 depths %s, "
                 "the loop back to frame 0 depths %s; %u automatic instance name(s); text field bound to \"%s\" "
                 "showing \"%s\"; %u action block(s) handed to the interpreter hook, %u bytes in all; background "
                 "0x%06X; stage in a 640 x 480 viewport: scale %d/65536, offset (%d, %d)",
                 movie.depths[0].c_str(), movie.depths[1].c_str(), movie.depths[2].c_str(), movie.instances,
                 movie.fieldVariable.c_str(), movie.fieldText.c_str(),
                 movie.blocksRun, movie.blockBytes, movie.background, movie.stage.a, movie.stage.tx, movie.stage.ty);
    if (movie.ticked)
      ReportLine("sample UI movie ticked by the player: %u timed tick(s) %u ms apart at a frame interval of %u ms "
                 "advanced %u frame(s) (%u at the start); host keys %s handled in posting order, %u stage-size "
                 "record(s) for 2 changes; %u action block(s) handed to the interpreter, %u render(s), %u "
                 "collection(s) (threshold %u objects), last status %d, state %d",
                 movie.ticks, movie.step, movie.interval, movie.tickFrames, movie.framesAtStart, movie.keys.c_str(), movie.resizeRecords,
                 movie.tickBlocks, movie.renders, movie.collections, movie.threshold, movie.status, movie.state);
    if (movie.ticked)
      ReportLine("sample UI movie's functions defined in those ticks: %u of %u kept in the bytes of the display "
                 "list's root; a reset took the list down (root unloaded, tree empty: %s) and %u ran on from copies "
                 "of the same bytes",
                 movie.resetInPlace, movie.resetFunctions, movie.resetRootDown ? "yes" : "no", movie.resetCopies);
    // The timers made are worked out from the next number to be given, which assumes numbering
    // starts at 1: a next number of 3 means 2 were made. Empty values print as "(unset)", so a
    // variable holding an empty text looks the same as one never set.
    if (movie.ticked)
      ReportLine("sample UI movie's frame actions run by the interpreter in those ticks: menuState reads \"%s\", "
                 "level 0 %s at frame %d; %u timer(s) made, %u left, and the function its timeout of 0 ms called "
                 "set menuReady to \"%s\"; System.security.sandboxType reads \"%s\" (%u domain(s))",
                 movie.tickVariable.empty() ? "(unset)" : movie.tickVariable.c_str(),
                 movie.tickPlaying ? "playing" : "stopped", static_cast<int>(movie.tickFrame),
                 static_cast<unsigned>(movie.nextTimer - 1), movie.timersLeft,
                 movie.tickReady.empty() ? "(unset)" : movie.tickReady.c_str(),
                 movie.sandbox.empty() ? "(unset)" : movie.sandbox.c_str(), movie.domains);
    if (movie.ticked)
      ReportLine("sample UI movie's script reads the global set-up: $version \"%s\", Math.PI %s (the class made "
                 "on its first read), System.capabilities.version \"%s\"; FSCommand2 \"ESCAPE\" of \"a b\" "
                 "wrote \"%s\"",
                 movie.uiVersion.c_str(), movie.uiPi.empty() ? "(unset)" : movie.uiPi.c_str(),
                 movie.capsVersion.c_str(), movie.escaped.c_str());
    if (movie.served)
      ReportLine("sample UI movie served by the player as level 0: its button found as \"%s\" at (%d, %d), its "
                 "slash path naming %s; menuState set as its frame action sets it reads \"%s\", by key \"%s\"; "
                 "_parent of level 0 reads %s; the text field bound under \"%s\" shows \"%s\" after an "
                 "assignment; a native method called by name with %u argument(s) answered %g",
                 movie.buttonPath.c_str(), movie.buttonX, movie.buttonY, movie.slashMatch.c_str(),
                 movie.variable.c_str(), movie.keyedVariable.c_str(), movie.parentOfRoot.c_str(),
                 movie.boundKey.c_str(), movie.boundText.c_str(), movie.callArguments, movie.callResult);
    // A negative cell count marks a field that was not read, while 0 is a real result and is still
    // reported. The stamp and picture lines below use the same convention.
    if (movie.served && movie.fieldCells >= 0)
      ReportLine("sample UI movie's bound text field after the assignment holds %d cell(s) in %d line(s) with %d "
                 "character format(s) and %d paragraph format(s)",
                 movie.fieldCells, movie.fieldLines, movie.fieldCharFormats, movie.fieldParaFormats);
    if (movie.served && movie.fieldStamp >= 0)
      ReportLine("sample UI movie's bound text field keeps \"%s\" while its variable's change stamp stays %d; a text "
                 "change hook set on the stage was called at once for %d field(s)",
                 movie.syncedText.c_str(), movie.fieldStamp, movie.hookCalls);
    if (movie.served && movie.fieldWatched)
      ReportLine("sample UI movie's text field entered the player's variable watch itself when it was placed, "
                 "under \"%s\"",
                 movie.boundKey.c_str());
    // The variable is compared with the exported HTML, and its own text is printed only when the
    // two differ.
    if (movie.served && movie.noticeRead)
      ReportLine("sample UI movie's HTML notice field reads \"%s\" in %d character format(s) and exports %s; its "
                 "variable holds %s",
                 movie.noticeText.c_str(), movie.noticeFormats, movie.noticeHtml.c_str(),
                 movie.noticeVariable == movie.noticeHtml ? "the same HTML" : movie.noticeVariable.c_str());
    if (movie.served && movie.pictureImages >= 0)
      ReportLine("sample UI movie's notice field given HTML with a picture holds %d image(s): clip \"%s\" at depth "
                 "%d placed at (%d, %d) px, the text after it at %d px",
                 movie.pictureImages, movie.pictureClip.c_str(), movie.pictureDepth, movie.pictureX, movie.pictureY,
                 movie.pictureAfter);
    if (movie.served && !movie.rtlDrawn.empty())
      ReportLine("sample UI movie's notice field set right to left draws %s from the right edge; its text reads "
                 "back as typed: %s",
                 movie.rtlDrawn.c_str(), movie.rtlLogical ? "yes" : "no");
    // Only a value of 1 counts as yes for the two wrapped checks; other values print as no.
    if (movie.served && movie.membersNoted)
      ReportLine("sample UI movie's bound text field follows level 0's object: \"%s\" after a member write, \"%s\" "
                 "once the member is deleted; the number 5 wrapped by its global constructor is an instance of "
                 "Number: %s, of String: %s",
                 movie.memberText.c_str(), movie.deletedText.c_str(), movie.wrappedNumber == 1 ? "yes" : "no",
                 movie.wrappedString == 1 ? "yes" : "no");
  }
}

// Gathers during the run and prints at the end: StartFrame feeds the dispatcher's record, and
// Report reads it. Without earlier StartFrame calls the record keeps its starting values and the
// dispatcher line covers 0 frames.
class UiPlayerTour final : public Tour {
 public:
  void StartFrame(s32 frame) override { SeeDispatcherFrame(m_Dispatcher, frame); }
  // The sections are separate calls, so an early return in the UI player's section cannot cost the
  // start-up lines, which are already printed.
  void Report(WorldManager&) override {
    ReportStartUpSection(m_Dispatcher);
    ReportUiPlayerSection();
  }

 private:
  // Kept in the tour object because the first frame's values must last until the report.
  DispatcherFrames m_Dispatcher;
};

}  // namespace

// The tour is built on the first call, and later calls return the same object, so the dispatcher's
// record is shared by all callers. The word "class" in the declaration is needed because this
// function has the same name as the type; with it, the lookup passes over the function.
Tour& UiPlayerTour() {
  static class UiPlayerTour tour;
  return tour;
}

}  // namespace tour
