/*
 * Checks how a running game is told to start again with other arguments. A rewrite takes the
 * argument list in force, drops the options that chose where the run began and appends the new
 * choice. The result waits in a single pending place until it is taken, and LoadPhase decides
 * whether a request may enter it. Accepting a request moves the phase to 1, which bars further
 * ones until the phase is changed, so the tests set LoadPhase by hand before each request. The
 * start-up list stays readable beside the relaunch list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screens/loading.hpp"
#include "screens/menus.hpp"
#include "services/loadphase.hpp"
#include "services/settings.hpp"
#include "shell/tests/race_fixture.hpp"

namespace gw::game {
namespace relaunch_test {
namespace {

using Args = std::vector<std::string>;

// Kept arguments stay in order, followed by the course with its title skip and menu, then
// character and vehicle, then the league or nothing. An option that takes a value is dropped along
// with the next argument, whatever that is, so --menu-keys removes a following --menu. A value
// option at the very end has nothing after it to skip. The first element is kept as the program
// path, and an empty list gets an empty one so that options never land in its place.
TEST(RelaunchArgsRewrite, DropsWhereTheRunStartedAndAppendsTheChoice) {
  struct Case {
    const char* name;
    Args current;
    std::optional<std::string> course;
    bool league;
    Args expected;
  };
  const Case cases[] = {
      {"course BOG becomes DOCK",
       {"gw", "--disc", "d.cue", "--course", "BOG", "--menu", "--character", "3"},
       "DOCK",
       false,
       {"gw", "--disc", "d.cue", "--course", "DOCK", "--skip-title", "--menu", "--character", "5",
        "--vehicle", "2"}},
      {"no course, league",
       {"gw", "--disc", "d.cue", "--course", "BOG", "--menu", "--character", "3"},
       std::nullopt,
       true,
       {"gw", "--disc", "d.cue", "--character", "5", "--vehicle", "2", "--league"}},
      {"one --league at the end",
       {"gw", "--league", "--demo", "--ending", "--skip-title", "--movie", "4"},
       std::nullopt,
       true,
       {"gw", "--character", "5", "--vehicle", "2", "--league"}},
      {"--course last ends the scan",
       {"gw", "--fps-log", "f.txt", "--course"},
       std::nullopt,
       false,
       {"gw", "--fps-log", "f.txt", "--character", "5", "--vehicle", "2"}},
      {"--menu-keys eats --menu as its value",
       {"gw", "--menu-keys", "--menu", "--menu-keys2", "x", "--menu-shots", "y", "--open-page",
        "courses:1,2", "--demo-recent", "1,2", "--vehicle", "9"},
       std::nullopt,
       false,
       {"gw", "--character", "5", "--vehicle", "2"}},
      {"--set skip_title kept; only whole arguments match",
       {"gw", "--set", "skip_title=true", "--MENU", "--menu=1", "--menu-keysx"},
       std::nullopt,
       false,
       {"gw", "--set", "skip_title=true", "--MENU", "--menu=1", "--menu-keysx", "--character", "5",
        "--vehicle", "2"}},
      {"program path alone",
       {"gw"},
       "DOCK",
       false,
       {"gw", "--course", "DOCK", "--skip-title", "--menu", "--character", "5", "--vehicle", "2"}},
      {"empty list", {}, std::nullopt, false, {"", "--character", "5", "--vehicle", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relaunch_args_rewrite_in(c.current, c.course, 5, 2, c.league), c.expected);
  }
  // A two-digit vehicle checks that numbers are written out in full.
  EXPECT_EQ(relaunch_args_rewrite_in(Args{"gw"}, std::nullopt, 7, 12, false),
            (Args{"gw", "--character", "7", "--vehicle", "12"}));
}

// Phases 0 and 6 accept and move to 1; in the others the phase stays as it was and nothing is
// stored. The leading take empties the shared pending place, so that a leftover from before cannot
// pass for this round's request.
TEST(RelaunchPendingStore, AcceptsOnlyWhenIdleOrFadingIn) {
  for (std::uint8_t phase = 0; phase <= 8; ++phase) {
    SCOPED_TRACE(phase);
    (void)relaunch_pending_take();
    LoadPhase.store(phase);
    const bool accepted = relaunch_pending_store({"gw", "--course", "DOCK"}, true, 4);
    const bool expected = phase == 0 || phase == 6;
    EXPECT_EQ(accepted, expected);
    EXPECT_EQ(loading_phase(), expected ? 1 : phase);
    const auto taken = relaunch_pending_take();
    EXPECT_EQ(taken.has_value(), expected);
    if (taken) {
      EXPECT_EQ(*taken, (RelaunchArgs{{"gw", "--course", "DOCK"}, true, 4}));
    }
  }
  // A newer request replaces one not yet taken.
  LoadPhase.store(0);
  EXPECT_TRUE(relaunch_pending_store({"gw", "a"}, false, 0));
  // The first request moved the phase to 1, so it must be set back to an accepting value before
  // the second can replace it.
  LoadPhase.store(6);
  EXPECT_TRUE(relaunch_pending_store({"gw", "b"}, false, 0));
  EXPECT_EQ(relaunch_pending_take()->args, (Args{"gw", "b"}));
  // Taking a request also removes it, so one relaunch cannot be carried out twice.
  EXPECT_FALSE(relaunch_pending_take());
  LoadPhase.store(0);
}

TEST(ArgsValueInitial, ReadsTheStartUpListAfterARelaunch) {
  // The argument lists belong to the whole process, so they are set in a child process to keep
  // them from the other tests.
  testing::in_child([] {
    args_set_process(testing::run_args({"--menu-keys", "x.txt", "--course", "BOG"}));
    args_set_relaunch({"gw-game-tests", "--course", "DOCK"});
    EXPECT_EQ(args_value_initial("--menu-keys"), "x.txt");
    EXPECT_EQ(args_value("--menu-keys"), std::nullopt);
    EXPECT_EQ(args_value_initial("--course"), "BOG");
    EXPECT_EQ(args_value_initial("--menu-shots"), std::nullopt);
    // The lookup returns whatever follows the matching argument, even when that match is the
    // program path.
    EXPECT_EQ(args_value_initial("gw-game-tests"), "--data-dir");
    // The rewrite reads the list in force, the relaunch's.
    LoadPhase.store(0);
    EXPECT_TRUE(relaunch_request(std::string("BOG"), 1, 2, false));
    EXPECT_EQ(relaunch_pending_take()->args,
              (Args{"gw-game-tests", "--course", "BOG", "--skip-title", "--menu", "--character",
                    "1", "--vehicle", "2"}));
    LoadPhase.store(0);
    EXPECT_TRUE(relaunch_into_ending(3, 4));
    // The relaunch into the ending drops the course in force and puts its own two options after
    // character and vehicle.
    EXPECT_EQ(relaunch_pending_take()->args, (Args{"gw-game-tests", "--character", "3", "--vehicle",
                                                   "4", "--ending", "--skip-title"}));
    EXPECT_FALSE(relaunch_into_ending(3, 4));  // phase 1: a load is under way
    LoadPhase.store(0);
  });
}

}  // namespace
}  // namespace relaunch_test
}  // namespace gw::game
