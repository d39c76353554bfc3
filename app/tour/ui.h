// What the UI tour shares: the sample UI movie as read and played from outside (the UI
// player's tour reports it), and the UI movie's draws in the last frame's call log (the
// renderer tour hands them over as it reads the log).
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "platform/d3d9/d3d9control.h"
#include "wisp/core/geometry.h"

namespace tour {

// The sample UI movie the pack tool wrote from its description: read by key in the frame the
// load ends, checked as a movie from outside and taken frame by frame through the tag
// stream; what its frames held is kept for the report.
struct SampleMovieSummary {
  bool read = false;
  bool loaded = false;
  s32 error = 0;
  u8 version = 0;
  s32 width = 0, height = 0;
  u32 rate = 0;
  u16 frames = 0;
  u32 kinds[16] = {};  // characters by kind (0..15)
  u32 characters = 0;
  std::string labels;
  u32 placements = 0, removals = 0, actionBlocks = 0, actionBytes = 0, showFrames = 0;
  s32 end = 0;
  // The script side over the movie: a player, and one function per action block whose body
  // points into the movie's bytes until the clip unloads.
  bool player = false;
  u32 names = 0, functions = 0, inPlace = 0, keeperClips = 0, keeperFunctions = 0, copies = 0, sameBytes = 0;
  bool bytesFreed = false;
  // Played into a display list: the depths each visited frame shows, the automatic names
  // given, the action blocks the interpreter hook was handed, the background and the stage.
  bool played = false;
  std::string depths[3];
  u32 instances = 0, blocksRun = 0, blockBytes = 0, background = 0;
  std::string fieldVariable, fieldText;
  Wisp::Matrix stage;
  // Ticked by the player: timed ticks of a fixed host time step, the frames they advanced,
  // the host records handled (their order), the blocks, renders and collections.
  bool ticked = false;
  u32 ticks = 0, step = 0, interval = 0, framesAtStart = 0, tickFrames = 0, tickBlocks = 0;
  u32 resizeRecords = 0, renders = 0, collections = 0, threshold = 0;
  std::string keys;
  s32 status = -1, state = -1;
  // What the interpreter made of the frame actions in those ticks: the variable they set and
  // where level 0 stands after their Stop.
  std::string tickVariable, tickReady;
  // The functions those actions defined (ready, twiceLarger): how many kept their bodies in
  // the bytes of the display list's root, and after a reset took the list down, whether the
  // root let its bytes and tree go and how many ran on from copies of the same bytes.
  u32 resetFunctions = 0, resetInPlace = 0, resetCopies = 0;
  bool resetRootDown = false;
  s32 tickFrame = -1;
  bool tickPlaying = true;
  double nextTimer = 0;
  u32 timersLeft = 0;
  std::string sandbox;
  std::string uiVersion;
  std::string uiPi;
  std::string capsVersion;
  std::string escaped;
  u32 domains = 0;
  // Served by the player: the lookups of paths, variables, a bound text field and a call.
  bool served = false;
  std::string buttonPath, slashMatch, variable, keyedVariable, boundKey, boundText, parentOfRoot;
  std::string memberText, deletedText;  // the bound field after a member write and a deletion
  // The bound field's cells, lines and format tables after the assignment.
  s32 fieldCells = -1, fieldLines = -1, fieldCharFormats = -1, fieldParaFormats = -1;
  // The variable's change stamp after the assignment and the text a sync left while it held.
  s32 fieldStamp = -1;
  std::string syncedText;
  s32 hookCalls = -1;  // fields a creation hook set on the stage was called for at once
  bool fieldWatched = false;  // the field entered the variable watch itself when placed
  bool membersNoted = false;
  s32 wrappedNumber = -1, wrappedString = -1;  // 5 wrapped: instanceof Number, String (1 yes, 0 no)
  // The notice field of HTML text: its plain text, character formats, exported HTML and
  // what its bound variable holds.
  bool noticeRead = false;
  std::string noticeText, noticeHtml, noticeVariable;
  s32 noticeFormats = -1;
  // The picture field of HTML text with an inline image of a library symbol: its images,
  // the image clip's name, depth and position (pixels) and the x of the text after it.
  s32 pictureImages = -1, pictureDepth = -1, pictureX = 0, pictureY = 0, pictureAfter = -1;
  std::string rtlDrawn;  // the notice field set right to left: its first line's drawn codes
  bool rtlLogical = false;
  std::string pictureClip;
  s32 buttonX = 0, buttonY = 0;
  u32 callArguments = 0;
  double callResult = 0;
};

// The sample UI movie as the UI tour read it in the frame the load ended.
const SampleMovieSummary& SampleMovie();

// Takes the UI movie's drawing out of the last frame's device call log.
void NoteUiMovieDraws(const std::vector<pd3d9::control::LoggedCall>& log);

}  // namespace tour
