// The program's sample tour: each subsystem's tour runs its samples over the sample world
// and reports what they did, behind one interface. The frame-limited executables install it
// before the engine starts; after every frame it runs the phases over the tours in order.
#pragma once

#include <array>

#include "keel/core/types.h"

class WorldManager;

namespace tour {

// One subsystem's samples and report. Every step is optional.
class Tour {
 public:
  virtual ~Tour() = default;
  // At start-up, before the engine is created: the hooks the tour watches through.
  virtual void Install() {}
  // After every frame from the first, before the tour's other steps.
  virtual void StartFrame(s32 /*frame*/) {}
  // After the first frame, before the load set is requested (runs that request one).
  virtual void Request() {}
  // In the frame the load is over.
  virtual void OnLoad(WorldManager& /*manager*/, s32 /*frame*/) {}
  // After every frame from the one the load ended in (after OnLoad) until the report is over.
  virtual void Frame(WorldManager& /*manager*/, s32 /*frame*/) {}
  // The world report: the tour's sections (kept, and printed with the reports at rest after the
  // summary, whose verdict judges them).
  virtual void Report(WorldManager& /*manager*/) {}
  // After the world report: what the tour held for it goes back.
  virtual void Release() {}
  // The report at rest, after every frame from the world report on: false to wait for one
  // more frame (never asked again once it answered true; lastFrame: no frame follows). Its
  // sections are kept after the world report's and judged with them.
  virtual bool ReportAtRest(s32 /*frame*/, bool /*lastFrame*/) { return true; }
};

Tour& WorldTour();       // world (tour/world.cpp)
Tour& RendererTour();    // renderer, frame by part, visibility, lights and views, effects and farms
Tour& SkeletonTour();    // skeletons, look-ats, event tracks (tour/animation.cpp)
Tour& LogicTour();       // logic graphs to photos (tour/logic.cpp)
Tour& AnimationTour();   // animations, actions, State objects (tour/animation.cpp)
Tour& SoundTour();       // sound (tour/sound.cpp, tour/soundmix.cpp)
Tour& UiPlayerTour();    // start-up, UI player (tour/uiplayer.cpp)
Tour& InputTour();       // input, at rest (tour/input.cpp)
Tour& UiTour();          // ui (tour/ui.cpp, tour/uiclasses.cpp)
Tour& ScriptModelTour(); // native script models (tour/logic.cpp)
Tour& PhysicsTour();     // physics, at rest (tour/physics.cpp, physicsqueries.cpp, physicsobjects.cpp, physicsscene.cpp)
Tour& ClothTour();       // the cloth, in the physics section (tour/cloth.cpp)
Tour& NavigationTour();  // navigation (tour/navigation.cpp)
Tour& ObjectsTour();     // objects, at rest after every other tour but the scripts tour (tour/world.cpp)
Tour& ScriptsTour();     // scripts, at the run's end: the library functions and keywords reached (tour/scripts.cpp)

// The tours in report order.
inline std::array<Tour*, 15> Tours() {
  return {&WorldTour(),       &RendererTour(), &SkeletonTour(), &LogicTour(),      &AnimationTour(),
          &SoundTour(),       &UiPlayerTour(), &InputTour(),    &UiTour(),         &ScriptModelTour(),
          &PhysicsTour(),     &ClothTour(),    &NavigationTour(), &ObjectsTour(),  &ScriptsTour()};
}

// The frames after which the world report is made.
constexpr s32 kFramesAfterLoad = 5;

// The run as the tours see it: the frame the load ended in (-1 until then), the frames
// since, and whether the run requested its world (else it loaded at start-up).
s32 LoadedFrame();
s32 FramesAfterLoad();
bool WorldRequested();
// The load set the run requested (0: none).
u32 RequestedLoadSet();
// Whether every tour before this one in report order has made its report at rest.
bool EarlierToursReportedAtRest(const Tour* tour);
// The tours' Frame steps stop from the next frame on: the objects tour calls it before it
// unloads the world their samples hold. Once every earlier tour reported at rest, nothing they
// sample is reported any more.
void StopFrameSamples();
// The loads of the requested world that read it: 1 with the run's own request, one more for
// each request that reads it again (NoteWorldLoad). The deliberately damaged object is refused
// once in each.
void NoteWorldLoad();
u32 WorldLoads();

// What the executable chooses: the load set it requests after its first frame (0: none,
// its world loads at start-up and is only reported), and its report of the shader
// compilations since the last one.
struct Options {
  u32 loadSet = 0;
  void (*reportShaderCompilations)() = nullptr;
};

// Installs the tour into the main loop, before the shell runs (say why a damaged object's
// refusal is expected).
void Install(const Options& options);
// The program's exit code after the shell returned with code: 1 for a run stopped by a
// request before the report, or whose load did not finish or was refused.
int Finish(int code, bool stopped);

}  // namespace tour
