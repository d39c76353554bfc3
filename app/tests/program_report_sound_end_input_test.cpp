// The ProgramReport tests of the report's sections sound at the end and input, in the report's
// order: each checks the lines of its section in the suite's one run of the frame-limited program
// (the fixture ProgramReport, app/tests/program_test_support.h).
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

TEST_F(ProgramReport, SoundAtTheEnd) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  const size_t section = out.find("qex: sound at the end\n");
  ASSERT_NE(std::string::npos, section) << out;
  // The character's bank 0 holds the streamed loop and the chime played once; the sound-bank
  // service played item 1 for the character, its voice playing a frame later (state code 4). The
  // sound service sought it to 0.25 s of its one second and turned it towards +x; a frame after
  // the seek it stands at least there (a mixing pass or two of 10 ms may have followed), and its
  // stop left it stopped (state code 2) or, once the engine let the stopped sound go, gone (1).
  {
    const std::string line = "qex:   sound-bank service: bank 0 of $k00200013 holds 2 item(s), item 1 played as handle 0x";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 800);
    unsigned handle = 0, playing = 0, stopped = 0;
    double played = -1.0, sought = -1.0;
    char sight[64] = "";
    ASSERT_EQ(6, std::sscanf(out.c_str() + at + line.size(),
                             "%x: state code %u a frame later, %lf s played a frame after a seek to %lf s, sight "
                             "%63[^;]; stopped: state code %u",
                             &handle, &playing, &played, &sought, sight, &stopped))
        << out.substr(at, 300);
    EXPECT_NE(0u, handle & 0x1FFu) << "a handle names a slot";
    EXPECT_EQ(4u, playing);
    EXPECT_DOUBLE_EQ(0.25, sought);
    EXPECT_GE(played, 0.25 - 1e-3);
    EXPECT_LT(played, 0.75) << "a frame after the seek, not played on from the start";
    EXPECT_STREQ("(1.00, 0.00, 0.00)", sight);
    EXPECT_TRUE(stopped == 2u || stopped == 1u) << stopped;
  }
  // The effects mix, played twice with the bank item: the buses faded the played mix's echo and
  // distortion out and its flanger and reverb in, each at its set's level; the reverb came in
  // the I3DL2 form, converted (its decay time). Its mix file lowers the chime of bank item 1 in
  // group 0x10 by 600 mB against a sound it does not name. Its exclusive ducking shares one
  // budget between its two sounds: the one the mix state runs first takes it all.
  {
    const std::string line = "qex:   effects mix $k00520021 after ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 1200);
    unsigned frames = 0;
    int chime = 0, other = 0;
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + line.size(),
                             "%u frame(s): aux bus 2 flanger at -400 mB, aux bus 3 reverb at -800 mB (from the I3DL2 "
                             "form: decay 1.50 s); its mix file puts $k0051000E at %d mB in group 0x10 (item 0 at %d mB)",
                             &frames, &chime, &other))
        << out.substr(at, 300);
    EXPECT_GT(frames, 2u);
    EXPECT_LT(frames, 100u) << "the wait ran out";
    EXPECT_EQ(-600, chime - other);
    const std::string ducking = "qex:   exclusive ducking: 1 exclusive mix(es) listed; $k00520021 played twice, at weights ";
    const size_t duckingAt = out.find(ducking, section);
    ASSERT_NE(std::string::npos, duckingAt) << out.substr(section, 1200);
    double first = -1.0, second = -1.0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + duckingAt + ducking.size(), "%lf and %lf", &first, &second));
    EXPECT_DOUBLE_EQ(1.0, std::max(first, second));
    EXPECT_DOUBLE_EQ(0.0, std::min(first, second));
    EXPECT_NE(std::string::npos,
              out.find("qex:   group offset of group 0x10 (index 0) set through the sound service: -300 mB\n", section))
        << out.substr(section, 1200);
  }
  // The sound room moved into its area's doorway: the channel enters bind 1 (numbered like the
  // area it left), whose two target points probe the floor below them: area 0 starts its bank
  // sound, area 1's hum keeps playing in the slot of its new target.
  EXPECT_NE(std::string::npos,
            out.find("qex:   target probes: the sound room $k00200050 moved from area 1 (mode 1) to (-25.00, 30.00), "
                     "the doorway's middle: channel 0 in mode 2, bind 1, progression 0.50\n"
                     "qex:   target probe 0: bind 1's point (8.00, 5.00) of the data, (-27.00, 30.00) of the world: "
                     "its floor ray meets area 0; slot 0 targets area 0 and plays $k005100D2\n"
                     "qex:   target probe 1: bind 1's point (12.00, 5.00) of the data, (-23.00, 30.00) of the world: "
                     "its floor ray meets area 1; slot 1 targets area 1 and plays $k005100D3 (the room's sound before "
                     "the move, kept playing)\n",
                     section))
      << out.substr(section, 2400);
  // Stream emulation: the emulated stream played 5000 away (past its attenuation's cut-off, so
  // silent) as emulation was switched on: after the configuration's virtualisation time of
  // the engine clock its stream voice made way for an emulated sound, which kept the voice's
  // place in the wave (what the device had played by then) and moved on by the engine's frame
  // steps (six of them); brought back 2 away it is heard at the group's level again and gets
  // a stream voice in the next update, playing on from where the emulated sound had come to.
  // The frames and the device's place depend on the machine: checked by their bounds.
  {
    const std::string line = "qex:   stream emulation: $k00510014 (streamed, looping) played 5000 away with emulation "
                             "on (virtualisation time 0.01 s, threshold -9000 mB): a stream voice at -10000 mB, "
                             "emulated ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 2400);
    unsigned frames = 0, later = 0;
    double seconds = 0.0, place = -1.0, moved = -1.0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + line.size(),
                             "%u frame(s) later, %lf s of the frame timer; no voice, its place in the wave %lf s, then "
                             "%lf s %u frame(s) later\n",
                             &frames, &seconds, &place, &moved, &later))
        << out.substr(at, 400);
    EXPECT_GE(frames, 1u);
    EXPECT_GE(seconds, 0.009);
    EXPECT_LT(seconds, 3.0);
    EXPECT_GE(place, 0.0);
    EXPECT_LT(place, 2.0);
    EXPECT_EQ(6u, later);
    // Six frame steps: 1/60 s each here, at most the frame timer's largest step on a slow run.
    EXPECT_GT(moved, place);
    EXPECT_LE(moved - place, 6 * 0.17);
    const std::string back = "qex:   stream emulation: $k00510014 brought back 2 away: a stream voice again ";
    const size_t backAt = out.find(back, at);
    ASSERT_NE(std::string::npos, backAt) << out.substr(at, 800);
    double resumed = -1.0;
    unsigned state = 0, again = 0;
    int level = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + backAt + back.size(),
                             "%u frame(s) later at %d mB, playing on from %lf s; stopped: state code %u a frame later\n",
                             &again, &level, &resumed, &state))
        << out.substr(backAt, 300);
    EXPECT_GE(again, 1u);
    EXPECT_LE(again, 3u);
    EXPECT_NEAR(-300, level, 5);  // the group's level, rounded on its way
    EXPECT_GE(resumed, moved);
    EXPECT_LT(resumed, moved + 3 * 0.17);
    EXPECT_TRUE(state == 1 || state == 2) << state;
  }
  // Three sounds of category 2, which holds two at once: started in one engine update, the
  // third found the category full and stole from the oldest, fading it out within the urgent
  // fade-out's frames (its -9700 mB over 2 to the 4 steps); the two others play on.
  {
    const std::string line = "qex:   category limit: 3 sound(s) of $k00510012 played in category 2, 2 listed once started; "
                             "the first evicted by an urgent fade-out of -606 mB a frame; state codes ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 1500);
    unsigned states[3] = {};
    ASSERT_EQ(3, std::sscanf(out.c_str() + at + line.size(), "%u, %u, %u", &states[0], &states[1], &states[2]));
    EXPECT_TRUE(states[0] == 1u || states[0] == 2u) << "the first ended: " << states[0];
    EXPECT_EQ(4u, states[1]);
    EXPECT_EQ(4u, states[2]);
  }
  // A streamed sound that does not loop, sought to 1.98 s of its 2 once its voice plays, plays
  // the last 20 ms (the device's time, which the frame timer follows) and ends: its instance is
  // gone.
  {
    const std::string line = "qex:   stream's end: $k00510013 (its two seconds streamed, not looping) state code 4 with a "
                             "voice, sought to 1.980 s: ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 1500);
    unsigned frames = 0, state = 0;
    double played = -1.0, seconds = -1.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%lf s played a frame later; ended %u frame(s) after the seek, %lf s of the frame timer, "
                             "state code %u",
                             &played, &frames, &seconds, &state))
        << out.substr(at, 300);
    // A frame later the voice stands at the seek or, on a slow frame, a little past it.
    EXPECT_GE(played, 1.98) << out.substr(at, 300);
    EXPECT_LT(played, 2.0) << out.substr(at, 300);
    EXPECT_GE(frames, 1u);
    // The frame timer follows the device's clock only roughly, and a slow frame may already
    // have played part of the last 20 ms before the seek's frame ended: the end comes after a
    // real stretch of the timer, not at once.
    EXPECT_GE(seconds, 0.005) << "the stream's last milliseconds were played out";
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(1u, state);
  }
  // The linker, on segment 2 since the report, was asked back to segment 1: that move's
  // transition waits for the end of the hum's one-second wave, less what it has played; asked
  // for segment 2 again while it waits, the linker turned round and returns.
  {
    const std::string line = "qex:   sound linker of $k00200040: the move back to segment 1 waiting, ";
    const size_t at = out.find(line, section);
    ASSERT_NE(std::string::npos, at) << out.substr(section, 2000);
    double toSync = 0.0;
    char rest[96] = "";
    ASSERT_EQ(2, std::sscanf(out.c_str() + at + line.size(), "%lf s to its synchronisation point (the end of the wave); "
                                                              "segment 2 asked for again: %95[^\n]",
                             &toSync, rest))
        << out.substr(at, 300);
    EXPECT_LT(toSync, 0.0);
    EXPECT_GE(toSync, -1.0);
    EXPECT_STREQ("returning", rest);
  }
  // The linker's service stopped its playing segment, which the linker let go within frames.
  const std::string linker = "qex:   sound linker of $k00200040 stopped through its service: status 1 before, 0 after ";
  const size_t linkerAt = out.find(linker, section);
  ASSERT_NE(std::string::npos, linkerAt) << out.substr(section, 800);
  unsigned frames = 0;
  int end = 0;
  ASSERT_EQ(1, std::sscanf(out.c_str() + linkerAt + linker.size(), "%u frame(s)%n", &frames, &end))
      << out.substr(linkerAt, 200);
  EXPECT_GE(frames, 1u);
  EXPECT_EQ('\n', out[linkerAt + linker.size() + static_cast<size_t>(end)]) << "the linker still held its segment";
  // The world's sounds released as an unload releases them, a frame into pause level 0's fade
  // out: every object of the tables went at once (the live ones before depend on the sounds
  // still playing), and the release ended the fade, the level back at 0 mB.
  const std::string released = "qex:   the world's sounds released: ";
  const size_t releasedAt = out.find(released, section);
  ASSERT_NE(std::string::npos, releasedAt) << out.substr(section, 800);
  unsigned before = 0, after = 99, later = 99, reasonsBefore = 9, reasonsAfter = 9, flagsBefore = 0, flagsAfter = 9;
  int levelBefore = 0, levelAfter = -1;
  ASSERT_EQ(9, std::sscanf(out.c_str() + releasedAt + released.size(),
                           "%u live sound object(s) before, %u after the release and %u once the engine restarted; pause "
                           "reasons "
                           "0x%X -> 0x%X, fade flags 0x%X -> 0x%X, pause level 0 at %d -> %d mB",
                           &before, &after, &later, &reasonsBefore, &reasonsAfter, &flagsBefore, &flagsAfter,
                           &levelBefore, &levelAfter))
      << out.substr(releasedAt, 300);
  EXPECT_GE(before, 5u);
  EXPECT_EQ(0u, after);
  EXPECT_EQ(0u, later);
  EXPECT_EQ(0x10000000u, flagsBefore) << "level 0 fading out";
  EXPECT_LT(levelBefore, 0);
  EXPECT_GT(levelBefore, -10000);
  EXPECT_EQ(0u, flagsAfter);
  EXPECT_EQ(0, levelAfter);
  EXPECT_EQ(0u, reasonsAfter & 0xEu) << "reasons 2, 4 and 8 lifted";
  // Then the device reported a critical error through its callback: the engine's next update
  // restarted it (its one restart), with every aux bus's voice made again, and the new device
  // mixes on.
  const std::string critical = "qex:   critical error 0x88960004 raised through 1 device callback(s): restarts 0 -> 1 in the "
                               "next update, the engine started, 4 of 4 aux buses with a submix voice again, ";
  const size_t criticalAt = out.find(critical, section);
  ASSERT_NE(std::string::npos, criticalAt) << out.substr(section, 2000);
  unsigned long long mixedBefore = 0, mixedAfter = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + criticalAt + critical.size(), "%llu frame(s) mixed -> %llu", &mixedBefore,
                           &mixedAfter));
  EXPECT_GT(mixedBefore, 0u);
  EXPECT_GE(mixedAfter, mixedBefore);
}

TEST_F(ProgramReport, Input) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The joystick plugged in before start-up takes slot 0 as a DirectInput pad; the XInput pad
  // plugged in after the world report the next free slot. Its A button held four frames is
  // pressed in each, just pressed once and just released once, with a held time of the frame
  // timer's, and the input service's pad device answers alike; unplugged, the slot is gone with
  // a disconnection as its last event.
  const size_t at = out.find("qex: input\nqex:   game pad attached at slot ");
  ASSERT_NE(std::string::npos, at) << out;
  int slot = -1, held = 0, service = 0, gone = -1;
  double seconds = -1;
  char rest[160] = "";
  ASSERT_EQ(6, std::sscanf(out.c_str() + at,
                           "qex: input\nqex:   game pad attached at slot %d (XInput): button A held %d frames (%lf "
                           "s; the input service saw it pressed in %d), just pressed and just released; disconnected "
                           "at frame %d, %159[^\n]",
                           &slot, &held, &seconds, &service, &gone, rest))
      << out.substr(at, 400);
  EXPECT_EQ(1, slot);
  EXPECT_EQ(4, held);
  EXPECT_EQ(4, service) << "the service's pad device answers as the layer";
  EXPECT_GT(seconds, 0.0) << "the pad hook's held time runs on the frame timer";
  EXPECT_LT(seconds, 5.0);
  EXPECT_GT(gone, 0);
  EXPECT_STREQ("slot gone, last event disconnected", rest);
  // Half the joystick's X travel reads as one half through the default scheme's stick
  // translator (no dead zone on the layer's hooks), its Y axis centred.
  EXPECT_NE(std::string::npos,
            out.find("qex:   joystick attached at slot 0 (DirectInput): axis X at 16384 of 32767 read as 0.499 after "
                     "translation through the default scheme (y 0.000)\n"))
      << out.substr(at, 600);
  const size_t key = out.find("qex:   keyboard: key A just pressed, held ", at);
  ASSERT_NE(std::string::npos, key) << out.substr(at, 600);
  double keySeconds = -1;
  ASSERT_EQ(1, std::sscanf(out.c_str() + key, "qex:   keyboard: key A just pressed, held %lf s after 4 frames", &keySeconds));
  EXPECT_GT(keySeconds, 0.0);
  // Characters typed into the main window reach the service's queue only while its text input is on.
  EXPECT_NE(std::string::npos,
            out.find("qex:   typed text \"abc\" through the virtual keyboard, read from the input service's queue\n", at))
      << out.substr(at, 600);
  // The pad's triggers arrive as its third stick, right trigger in x: the left one pulled all
  // the way reads 1, the right one half way (the middle of its travel) 127 of 255.
  EXPECT_NE(std::string::npos,
            out.find("qex:   game pad triggers: left at 32767, right at 0 (from -32768 at rest to 32767) read as 1.000 "
                     "and 0.498 on the pad's third stick\n",
                     at))
      << out.substr(at, 600);
  // The joystick's hat leant up and right presses both of the default scheme's hat buttons and
  // no other; centred, none stays pressed.
  EXPECT_NE(std::string::npos,
            out.find("qex:   joystick hat pushed up and right: the default scheme pressed up and right; centred, none "
                     "pressed\n",
                     at))
      << out.substr(at, 600);
  // A rumble asked of the input service reaches the pad's stand-in as XInput motor speeds (one
  // request per motor); the pad stops each motor once its time on the frame timer is up.
  const size_t rumble = out.find("qex:   rumble through the input service: ", at);
  ASSERT_NE(std::string::npos, rumble) << out.substr(at, 800);
  int rumbleFrames = -1, requests = -1;
  double rumbleSeconds = -1;
  ASSERT_EQ(3, std::sscanf(out.c_str() + rumble,
                           "qex:   rumble through the input service: motor 0 at 0.50 and motor 1 at 0.25 for 0.050 s "
                           "reached the pad as speeds 32767 and 16383 (2 request(s)); both motors stopped after %d "
                           "frame(s), %lf s of the frame timer (%d request(s) in all)",
                           &rumbleFrames, &rumbleSeconds, &requests))
      << out.substr(rumble, 300);
  EXPECT_GE(rumbleFrames, 1);
  EXPECT_GE(rumbleSeconds, 0.05 - 0.0015) << "a motor stops no sooner than its time (in whole milliseconds)";
  EXPECT_LT(rumbleSeconds, 2.0);
  EXPECT_EQ(4, requests) << "each motor's stop is a request of its own";
  // Plugged in again, the pad takes the slot it left, with a connection as the slot's last event,
  // and the input service's device at that index is present again.
  const size_t back = out.find("qex:   game pad plugged in again: back at slot ", at);
  ASSERT_NE(std::string::npos, back) << out.substr(at, 800);
  int backSlot = -1, backFrames = -1;
  char backRest[160] = "";
  ASSERT_EQ(3, std::sscanf(out.c_str() + back,
                           "qex:   game pad plugged in again: back at slot %d (XInput) after %d frame(s), %159[^\n]",
                           &backSlot, &backFrames, backRest))
      << out.substr(back, 300);
  EXPECT_EQ(slot, backSlot);
  EXPECT_GE(backFrames, 1);
  EXPECT_LE(backFrames, 121);
  EXPECT_STREQ("last event connected; the input service sees it here (device state 2)", backRest);
  // No code of the engine or the program names a controller-scheme file, and the report says so.
  EXPECT_NE(std::string::npos,
            out.find("qex:   controller-scheme file: none loaded: no caller of the scheme loader exists in the engine or "
                     "the program, so the built-in schemes serve every pad\n",
                     at))
      << out.substr(at, 1200);
}

}  // namespace
}  // namespace programtest
