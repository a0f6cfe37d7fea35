// libs/engine/tests/ecs_schedule_test.cpp: system order from before/after, sets and
// registration order; run conditions of systems and sets; exclusive systems running schedules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ecs/schedule.hpp"
#include "engine/ecs/schedule_labels.hpp"
#include "engine/ecs/world.hpp"

namespace gw::engine {
namespace ecs_schedule_test {
namespace {

using Names = std::vector<std::string>;

// Adds systems that append their name to a log.
struct Recorder {
  // Shares one log among the systems it adds. Each captures `this`, so the Recorder must be alive
  // whenever the schedule runs.
  Names log;
  // Returns the configuration handle, so a caller can chain `after`, `before`, `in_set` or
  // `run_if` onto the new system.
  SystemConfig add(Schedule& s, const std::string& name) {
    return s.add_system(name, [this, name](World&) { log.push_back(name); });
  }
};

// Each case sets up a fresh schedule, runs it once, and checks both what really ran and what
// `run_order()` reports.
TEST(ScheduleOrder, RegistrationOrderBentOnlyByConstraints) {
  struct Case {
    const char* name;
    // A plain function pointer, so the setup lambdas capture nothing and get the schedule and
    // recorder as arguments.
    void (*setup)(Schedule&, Recorder&);
    Names expected;
  };
  const Case cases[] = {
      {"registration order",
       [](Schedule& s, Recorder& r) {
         r.add(s, "a");
         r.add(s, "b");
         r.add(s, "c");
       },
       {"a", "b", "c"}},
      {"after a later system",
       [](Schedule& s, Recorder& r) {
         // The label "c" is not registered yet at this point. Labels are resolved when the order
         // is built, so constraints may point forward.
         r.add(s, "a").after("c");
         r.add(s, "b");
         r.add(s, "c");
       },
       {"b", "c", "a"}},
      // At each step the earliest registered system that may run runs.
      {"before an earlier system",
       [](Schedule& s, Recorder& r) {
         r.add(s, "a");
         r.add(s, "b");
         // The first step cannot take "a", which now waits for "c", so it takes "b". The
         // constraint does not pull "c" to the front; "c" comes in its own turn and frees "a".
         r.add(s, "c").before("a");
       },
       {"b", "c", "a"}},
      {"a configured set with no member is an empty label",
       [](Schedule& s, Recorder& r) {
         s.configure_set("nobody").in_set("outer");
         // With no member behind the label there is nothing to wait for, and "a" keeps its place.
         r.add(s, "a").after("nobody");
         r.add(s, "b");
       },
       {"a", "b"}},
      {"order passes through an empty label",
       [](Schedule& s, Recorder& r) {
         // No system carries the label, yet "b" before it and "a" after it still puts "b" before
         // "a".
         s.configure_set("nobody").in_set("outer");
         r.add(s, "a").after("nobody");
         r.add(s, "b").before("nobody");
       },
       {"b", "a"}},
      {"a configured set's parent is a label",
       [](Schedule& s, Recorder& r) {
         // "outer" is never configured itself; being named as a parent is enough to make it a
         // label that others can be ordered against.
         s.configure_set("inner").in_set("outer");
         r.add(s, "a").after("outer");
         r.add(s, "b").before("outer");
       },
       {"b", "a"}},
      {"sets order their members",
       [](Schedule& s, Recorder& r) {
         // One constraint between the sets holds for every pair of members: "l1" waits for "e1"
         // and also for "e2". "x" is in neither set, so it runs first, as the earliest system that
         // is free.
         s.configure_set("early").before("late");
         r.add(s, "l1").in_set("late");
         r.add(s, "x");
         r.add(s, "e1").in_set("early");
         r.add(s, "l2").in_set("late");
         r.add(s, "e2").in_set("early");
       },
       {"x", "e1", "e2", "l1", "l2"}},
      {"ordering through an empty set",
       [](Schedule& s, Recorder& r) {
         // The set has no member, but its own constraint is passed on: "last" follows "middle",
         // which follows "first".
         s.configure_set("middle").after("first");
         r.add(s, "last").after("middle");
         r.add(s, "first");
       },
       {"first", "last"}},
      {"nested sets",
       [](Schedule& s, Recorder& r) {
         // A constraint on the outer set reaches members of the inner one, so "in" waits for
         // "tail" though neither names the other.
         s.configure_set("inner").in_set("outer");
         s.configure_set("outer").after("tail");
         r.add(s, "in").in_set("inner");
         r.add(s, "tail");
       },
       {"tail", "in"}},
      {"a chain",
       [](Schedule& s, Recorder& r) {
         // Registered in exactly the reverse of the required order, so at each step just one
         // system is free to run.
         r.add(s, "d").after("c");
         r.add(s, "c").after("b");
         r.add(s, "b").after("a");
         r.add(s, "a");
       },
       {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    Schedule s{"test"};
    Recorder r;
    c.setup(s, r);
    s.run(w);
    EXPECT_EQ(r.log, c.expected);
    EXPECT_EQ(s.run_order(), c.expected);
  }
}

TEST(ScheduleOrder, CycleStopsWithTheNames) {
  World w;
  Schedule s{"Update"};
  s.add_system("a", [](World&) {}).after("b");
  s.add_system("b", [](World&) {}).after("a");
  s.add_system("c", [](World&) {});
  // Adding the systems raises nothing; the cycle is found when the run builds the order. The
  // message names the two systems in the cycle and leaves out "c", which is free.
  EXPECT_EXIT(s.run(w), testing::ExitedWithCode(101),
              "schedule Update: the order of a, b has a cycle");
}

// Where asked for, a label that names nothing stops the build: it is a renamed or missing system
// whose ordering would silently vanish.
TEST(ScheduleOrder, AnUnknownLabelStopsTheBuildWithItsName) {
  struct Case {
    const char* name;
    void (*setup)(Schedule&);
    const char* message;
  };
  const Case cases[] = {
      {"system after", [](Schedule& s) { s.add_system("a", [](World&) {}).after("renamed"); },
       "schedule Update: a is ordered against renamed, which names no system or set"},
      {"system before",
       [](Schedule& s) {
         s.add_system("a", [](World&) {});
         // The first label is known and the second is not, so the message must name "gone" and not
         // "a".
         s.add_system("b", [](World&) {}).before("a").before("gone");
       },
       "schedule Update: b is ordered against gone, which names no system or set"},
      {"set after",
       [](Schedule& s) {
         s.configure_set("early").after("renamed");
         s.add_system("a", [](World&) {}).in_set("early");
       },
       "schedule Update: set early is ordered against renamed, which names no system or set"},
      {"set before, with no member", [](Schedule& s) { s.configure_set("early").before("gone"); },
       "schedule Update: set early is ordered against gone, which names no system or set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole statement runs in the child process of the exit check, so the strict setting made
    // there does not reach the other tests, which use labels without a member. `run_order()` is
    // enough to build the order; no world is needed.
    EXPECT_EXIT(
        {
          schedule_labels_require_known(true);
          Schedule s{"Update"};
          c.setup(s);
          (void)s.run_order();
        },
        testing::ExitedWithCode(101), c.message);
  }
}

// Runs the same schedule with the gate closed and then open. The closed run logs just "always",
// the open one all four systems.
TEST(RunConditions, SystemsAndSets) {
  struct Gate {
    bool open = false;
  };
  World w;
  w.insert_resource(Gate{});
  Schedule s{"test"};
  Recorder r;
  int set_checks = 0;
  const Condition open = [](World& world) { return world.resource<Gate>().open; };
  r.add(s, "always");
  r.add(s, "gated").run_if(open);
  // The condition of a set is evaluated once for the whole group, so its members run or are
  // skipped together. The counter would reach 4 in two runs if each member asked for itself.
  s.configure_set("group").run_if([&](World& world) {
    ++set_checks;
    return world.resource<Gate>().open;
  });
  r.add(s, "g1").in_set("group");
  r.add(s, "g2").in_set("group");
  s.run(w);
  w.resource_mut<Gate>().open = true;
  s.run(w);
  EXPECT_EQ(r.log, (Names{"always", "always", "gated", "g1", "g2"}));
  EXPECT_EQ(set_checks, 2);  // once per run, not once per member
}

// A system that takes the World can run another schedule from inside its own. The three log lines
// show that the inner one runs at the point of the call, not after the outer system ends.
TEST(ExclusiveSystems, RunAnotherScheduleAndItsCommands) {
  World w;
  Recorder r;
  r.add(w.schedule("Boot"), "boot_step");
  // Spawning through Commands is deferred: the entity is not in the world until the commands are
  // applied.
  w.schedule("Boot").add_system("boot_spawn", [](World&, Commands& cmd) { cmd.spawn(int{1}); });
  w.schedule("Startup").add_system("run_boot", [&](World& world) {
    r.log.push_back("before");
    world.run_schedule("Boot");
    // Finding the entity here proves that the inner schedule's commands were applied before
    // `run_schedule` returned.
    r.log.push_back(world.query<const int>().count() == 1 ? "spawned" : "missing");
  });
  w.run_schedule("Startup");
  EXPECT_EQ(r.log, (Names{"before", "boot_step", "spawned"}));
  // The two calls differ in how they treat an unknown name: the trying one returns false, the
  // other ends the program.
  EXPECT_FALSE(w.try_run_schedule("Nowhere"));
  EXPECT_EXIT(w.run_schedule("Nowhere"), testing::ExitedWithCode(101),
              "schedule Nowhere does not exist");
}

// Adding a system to the schedule that is running would change the list while it is being worked
// through, so the program stops with the schedule's name.
TEST(ExclusiveSystems, ChangingARunningScheduleStops) {
  World w;
  w.schedule("s").add_system(
      "adds", [](World& world) { world.schedule("s").add_system("x", [](World&) {}); });
  EXPECT_EXIT(w.run_schedule("s"), testing::ExitedWithCode(101),
              "schedule s changed while it runs");
}

}  // namespace
}  // namespace ecs_schedule_test
}  // namespace gw::engine
