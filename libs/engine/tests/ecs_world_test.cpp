// libs/engine/tests/ecs_world_test.cpp: entities, hierarchies, queries, commands, resources,
// change detection, messages, observers and asset stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/ecs/asset.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"

namespace gw::engine {
namespace {

// Exercises the entity world and the asset store through their public calls. The asset tests use a
// standalone Assets store; each of the other tests builds its own World, so no state passes
// between tests. Work given to a Commands buffer shows only after the system ends or
// apply_commands runs, and the command tests look at both sides of that point. Misuse is checked
// with EXPECT_EXIT, which runs its statement in a child process and wants exit code 101 with a
// matching message, so the parent's world stays as it was.
struct Pos {
  int x = 0;
  // The set_if_neq check further down depends on this equality to tell an unchanged position from
  // a new one.
  friend bool operator==(const Pos&, const Pos&) = default;
};
struct Vel {
  int dx = 0;
};
// Player and Frozen carry no data; they only mark entities for the with and without filters.
struct Player {};
struct Frozen {};
// Used as a resource, and once as a component type that no entity holds, to query for something
// never stored.
struct Score {
  int value = 0;
  friend bool operator==(const Score&, const Score&) = default;
};

TEST(World, SpawnDespawnAndStaleHandles) {
  World w;
  const Entity a = w.spawn(Pos{1});
  const Entity b = w.spawn(Pos{2}, Vel{3});
  EXPECT_EQ(w.entity_count(), 2u);
  EXPECT_TRUE(w.despawn(a));
  // The first call has already retired the handle, so the second finds nothing and returns false
  // instead of failing.
  EXPECT_FALSE(w.despawn(a));
  EXPECT_FALSE(w.alive(a));
  EXPECT_EQ(w.get<Pos>(a), nullptr);
  const Entity c = w.spawn(Pos{4});  // reuses a's slot with a new generation
  // The index alone does not identify an entity: a and c share it and still compare unequal, so
  // code that keeps bare indices would mix them up.
  EXPECT_EQ(c.index, a.index);
  EXPECT_NE(c, a);
  EXPECT_FALSE(w.alive(a));
  EXPECT_EQ(w.get<Pos>(c)->x, 4);
  EXPECT_EQ(w.get<Vel>(b)->dx, 3);
  EXPECT_EQ(w.entity_count(), 2u);
  // The packed form also differs, so bits saved from a cannot be taken for c.
  EXPECT_NE(c.to_bits(), a.to_bits());
}

// Builds root with children a and b, a with a1 and a2, and a1 with a11. Despawning a takes four of
// the six entities and leaves root and b.
TEST(World, DespawnTakesDescendantsAndLeavesSiblings) {
  World w;
  const Entity root = w.spawn(Pos{0});
  const Entity a = w.spawn_child(root, Pos{1});
  const Entity b = w.spawn_child(root, Pos{2});
  const Entity a1 = w.spawn_child(a, Pos{3});
  const Entity a2 = w.spawn_child(a, Pos{4});
  const Entity a11 = w.spawn_child(a1, Pos{5});
  // Children are listed in the order they were spawned; the copy into a vector makes the lists
  // comparable.
  ASSERT_EQ(std::vector<Entity>(w.children_of(root).begin(), w.children_of(root).end()),
            (std::vector<Entity>{a, b}));
  EXPECT_EQ(w.parent_of(a11), a1);

  EXPECT_TRUE(w.despawn(a));
  for (Entity gone : {a, a1, a2, a11}) EXPECT_FALSE(w.alive(gone));
  EXPECT_TRUE(w.alive(root));
  EXPECT_TRUE(w.alive(b));
  // The surviving parent's list is updated too, so it holds no dead entry for a.
  ASSERT_EQ(w.children_of(root).size(), 1u);
  EXPECT_EQ(w.children_of(root)[0], b);
  EXPECT_EQ(w.entity_count(), 2u);

  // Collect first, then despawn: later entries may already be gone with their parent.
  const Entity c = w.spawn_child(b, Pos{6});
  // Root, b and c hold Pos here. If root comes first, b and c go with it and the count is 1; if b
  // comes first and root next, it is 2. A despawn of an entity already gone returns false and is
  // not counted.
  std::size_t despawned = 0;
  for (Entity e : w.query<const Pos>().entities()) despawned += w.despawn(e) ? 1 : 0;
  EXPECT_FALSE(w.alive(c));
  EXPECT_EQ(w.entity_count(), 0u);
  EXPECT_LE(despawned, 2u);
}

TEST(World, ReparentingMovesTheChildAndRefusesCycles) {
  World w;
  const Entity p1 = w.spawn();
  const Entity p2 = w.spawn();
  const Entity c = w.spawn_child(p1);
  w.add_child(p2, c);
  EXPECT_TRUE(w.children_of(p1).empty());
  // Losing its last child also takes the Children component off the parent, so an empty list is
  // not left behind.
  EXPECT_FALSE(w.has<Children>(p1));
  EXPECT_EQ(w.parent_of(c), p2);
  w.remove_parent(c);
  EXPECT_EQ(w.parent_of(c), std::nullopt);
  // Puts the link back, because the cycle check below needs p2 to be the parent of c.
  w.add_child(p2, c);
  // Making p2 a child of c would close a loop between the two. That ends the process, unlike a
  // despawn of a dead handle, which just returns false.
  EXPECT_EXIT(w.add_child(c, p2), testing::ExitedWithCode(101), "its own ancestor");
}

TEST(Query, FiltersWithWithoutAndSingle) {
  World w;
  const Entity p = w.spawn(Pos{1}, Vel{1}, Player{});
  const Entity q = w.spawn(Pos{2}, Vel{2}, Frozen{});
  const Entity r = w.spawn(Pos{3});
  std::vector<Entity> moved;
  // Only p passes: q is Frozen and r has no Vel. Both p and q end with x at 2, so the moved list
  // is what shows that q was never visited.
  w.query<Pos, const Vel>().without<Frozen>().each([&](Entity e, Pos& pos, const Vel& v) {
    pos.x += v.dx;
    moved.push_back(e);
  });
  EXPECT_EQ(moved, std::vector<Entity>{p});
  EXPECT_EQ(w.get<Pos>(p)->x, 2);
  EXPECT_EQ(w.get<Pos>(q)->x, 2);
  EXPECT_EQ(w.query<const Pos>().count(), 3u);
  EXPECT_EQ(w.query<const Pos>().without<Vel>().entities(), std::vector<Entity>{r});
  // A query may fetch no component at all and be driven by its filter alone.
  EXPECT_EQ(w.query<>().with<Player>().single(), p);
  // p and q both have a Vel, so single reports an error value instead of picking one of them.
  EXPECT_EQ(w.query<const Vel>().single().error(), QuerySingleError::MultipleEntities);
  EXPECT_EQ(w.query<const Pos>().with<Score>().single().error(), QuerySingleError::NoEntities);
  EXPECT_TRUE(w.query<const Pos>().with<Score>().empty());  // a type never stored
}

TEST(Query, StructuralChangeWhileIteratingStops) {
  World w;
  w.spawn(Pos{1});
  // The spawn would add to the Pos storage while it is being walked. EXPECT_EXIT keeps that exit
  // in a child process.
  EXPECT_EXIT(w.query<const Pos>().each([&](Entity, const Pos&) { w.spawn(Pos{2}); }),
              testing::ExitedWithCode(101), "while a query iterates");
}

// Player is only a filter here and is not fetched, yet removing it during the walk must be refused
// just like a change to a fetched type.
TEST(Query, FilterStoragesAreGuardedToo) {
  World w;
  for (int i = 0; i < 3; ++i) w.spawn(Pos{i});
  const Entity p = w.spawn(Pos{9}, Player{});
  // Player is the rarest type, so its storage drives the walk.
  EXPECT_EXIT(
      w.query<const Pos>().with<Player>().each([&](Entity e, const Pos&) { w.remove<Player>(e); }),
      testing::ExitedWithCode(101), "cannot remove a .*Player while a query iterates them");
  // Collect first, then change: fine.
  for (Entity e : w.query<const Pos>().with<Player>().entities()) w.remove<Player>(e);
  EXPECT_FALSE(w.has<Player>(p));
}

TEST(Commands, AppliedAfterTheSystemInOrder) {
  World w;
  Schedule s{"test"};
  Entity spawned;
  std::vector<std::string> seen;
  // The spawner gets its id at once, while the components and the resource wait in the queue. They
  // are applied before the next system of the same run, so the reader sees both.
  s.add_system("spawner", [&](World& world, Commands& cmd) {
    spawned = cmd.spawn(Pos{7}).insert(Vel{1}).id();
    cmd.insert_resource(Score{5});
    // Nothing has happened yet inside the system: the id is reserved but empty.
    seen.push_back(world.alive(spawned) && !world.has<Pos>(spawned) ? "reserved" : "wrong");
    seen.push_back(world.has_resource<Score>() ? "wrong" : "no resource yet");
  });
  s.add_system("reader", [&](World& world) {
    seen.push_back(world.get<Pos>(spawned) != nullptr ? "pos" : "no pos");
    seen.push_back(world.has_resource<Score>() ? "score" : "no score");
  });
  s.run(w);
  // The first two entries come from the spawner and the last two from the reader, so this also
  // fixes the order in which the systems run.
  EXPECT_EQ(seen, (std::vector<std::string>{"reserved", "no resource yet", "pos", "score"}));
  EXPECT_EQ(w.get<Vel>(spawned)->dx, 1);
}

TEST(Commands, WithChildrenDespawnAndGoneEntities) {
  World w;
  // The same buffer is used again after apply_commands, so applying empties it without ending its
  // use.
  Commands cmd = w.commands();
  const Entity root = cmd.spawn(Pos{0})
                          .with_children([](ChildSpawner& c) {
                            c.spawn(Pos{1});
                            c.spawn(Pos{2}).with_children([](ChildSpawner& g) { g.spawn(Pos{3}); });
                          })
                          .id();
  w.apply_commands();
  ASSERT_EQ(w.children_of(root).size(), 2u);
  // Index 1 is the child with Pos 2, since queued children keep their spawn order.
  const Entity second = w.children_of(root)[1];
  EXPECT_EQ(w.get<Pos>(second)->x, 2);
  ASSERT_EQ(w.children_of(second).size(), 1u);
  EXPECT_EQ(w.get<Pos>(w.children_of(second)[0])->x, 3);

  // Second is a descendant of root, so this queued despawn takes it before the insert queued next
  // is reached.
  cmd.despawn(root);
  cmd.entity(second).insert(Vel{9});  // its entity is gone by then: nothing happens
  // Root, its two children and one grandchild are still there, because nothing queued has run yet.
  EXPECT_EQ(w.entity_count(), 4u);
  w.apply_commands();
  EXPECT_EQ(w.entity_count(), 0u);
}

TEST(Resources, InsertReplaceRemoveOptional) {
  World w;
  EXPECT_EQ(w.get_resource<Score>(), nullptr);
  w.insert_resource(Score{1});
  w.insert_resource(Score{2});
  EXPECT_EQ(w.resource<Score>().value, 2);
  w.resource_mut<Score>().value += 1;
  // init_resource keeps a value that exists: 2 plus 1 gives 3, where a replaced one would read 0.
  EXPECT_EQ(w.init_resource<Score>().value, 3);
  EXPECT_TRUE(w.remove_resource<Score>());
  EXPECT_FALSE(w.remove_resource<Score>());
  EXPECT_FALSE(w.has_resource<Score>());
  w.insert_resource(std::make_unique<int>(4));  // move-only resources are fine
  EXPECT_EQ(*w.resource<std::unique_ptr<int>>(), 4);
  // resource ends the process when the value is missing, while get_resource returns null. The
  // backslashes escape the parentheses, which are special in the regex.
  EXPECT_EXIT(w.resource<Score>(), testing::ExitedWithCode(101),
              "resource gw::engine::\\(anonymous namespace\\)::Score does not exist");
}

// Change detection is relative to each system's previous run.
TEST(ChangeDetection, ComponentsAndResourcesSinceLastRun) {
  World w;
  w.insert_resource(Score{0});
  const Entity e = w.spawn(Pos{0});
  Schedule s{"test"};
  std::vector<std::string> log;
  s.add_system("watch", [&](World& world) {
    std::string line;
    world.query<const Pos>().changed<Pos>().each(
        [&](Entity, const Pos& p) { line += "pos" + std::to_string(p.x) + " "; });
    if (world.resource_changed<Score>()) line += "score";
    // A line is pushed on each run even when it is empty, so the log has one entry per run.
    log.push_back(line);
  });
  s.run(w);  // first run: everything is new
  s.run(w);  // nothing changed
  w.get_mut<Pos>(e)->x = 1;
  s.run(w);
  w.set_if_neq(e, Pos{1});  // same value: no change
  // The resource still holds 0 from the start, so this write is dropped as well.
  w.set_resource_if_neq(Score{0});
  s.run(w);
  w.set_resource_if_neq(Score{2});
  // Marks the component without altering its value, which is why the last line shows pos1 again.
  w.mark_changed<Pos>(e);
  s.run(w);
  EXPECT_EQ(log, (std::vector<std::string>{"pos0 score", "", "pos1 ", "", "pos1 score"}));
}

TEST(ChangeDetection, WritesOfOneSystemSeenOnceByAnother) {
  World w;
  const Entity e = w.spawn(Pos{0});
  Schedule s{"test"};
  int seen = 0;
  // The reader is added before the writer, so it sees each write one run late: new in the first
  // run, then the writes of runs one and two, three in all.
  s.add_system("reader", [&](World& world) { seen += world.is_changed<Pos>(e) ? 1 : 0; });
  s.add_system("writer", [&](World& world) {
    world.query<Pos>().each([](Entity, Pos& p) { p.x += 1; });  // a mutable query marks
  });
  s.run(w);  // reader: new
  s.run(w);  // reader: written by writer after its last run
  s.run(w);
  EXPECT_EQ(seen, 3);
  // A second schedule brings a system with no earlier run, so the existing component counts as new
  // to it once.
  Schedule quiet{"quiet"};
  int writer_saw_own = 0;
  quiet.add_system("self", [&](World& world) {
    writer_saw_own += world.is_changed<Pos>(e) ? 1 : 0;
    world.get_mut<Pos>(e)->x = 5;
  });
  quiet.run(w);  // first run sees it as new
  quiet.run(w);  // its own write is not news to it
  EXPECT_EQ(writer_saw_own, 1);
}

TEST(Messages, EachReaderSeesEachMessageOnce) {
  World w;
  w.insert_resource(Messages<int>{});
  Schedule s{"test"};
  std::vector<int> first;
  std::vector<int> second;
  // Each system keeps its own read position: both get 1 and 2 although "a" reads them first.
  s.add_system("a", [&](World& world) {
    for (int m : world.read_messages<int>()) first.push_back(m);
  });
  s.add_system("b", [&](World& world) {
    for (int m : world.read_messages<int>()) second.push_back(m);
    world.send(100 + static_cast<int>(second.size()));  // read by "a" in the next run
  });
  w.send(1);
  w.send(2);
  s.run(w);
  // One update keeps the last run's messages readable, so 102 still reaches both systems in the
  // second run.
  w.resource_mut<Messages<int>>().update();
  s.run(w);
  w.resource_mut<Messages<int>>().update();
  w.resource_mut<Messages<int>>().update();  // two turn-overs: nothing left
  // The 103 sent in the second run was dropped unread by the two updates. Nothing is read now, and
  // "b" sends 103 again, which is the one message counted at the end.
  s.run(w);
  EXPECT_EQ(first, (std::vector<int>{1, 2, 102}));
  EXPECT_EQ(second, (std::vector<int>{1, 2, 102}));
  EXPECT_EQ(w.resource<Messages<int>>().size(), 1u);  // the last run's message
}

TEST(Observers, GlobalAndEntityTargeted) {
  struct Shot {
    int frame;
  };
  World w;
  const Entity a = w.spawn();
  const Entity b = w.spawn();
  std::vector<std::string> log;
  w.add_observer<Shot>(
      [&](World&, const Shot& s, Entity) { log.push_back("any" + std::to_string(s.frame)); });
  Commands cmd = w.commands();
  // Attached through a command, so this observer hears nothing until apply_commands runs.
  cmd.entity(a).observe<Shot>([&](World& world, const Shot& s, Entity target) {
    log.push_back("a" + std::to_string(s.frame));
    // The despawn is only queued, so the target stays alive while its own observer is still
    // running.
    world.commands().despawn(target);
  });
  w.apply_commands();
  w.trigger(Shot{1}, a);
  w.trigger(Shot{2}, b);
  w.apply_commands();
  w.trigger(Shot{3}, a);  // a and its observer are gone
  // Shot 1 reaches the global observer first and then the one on a. Shots 2 and 3 reach only the
  // global one, which also runs for a target that no longer exists.
  EXPECT_EQ(log, (std::vector<std::string>{"any1", "a1", "any2", "any3"}));
}

TEST(Assets, HandlesCountsChangesAndFreeing) {
  Assets<std::string> store;
  Handle<std::string> h = store.add("mesh");
  const Handle<std::string> weak = h.weak();
  Handle<std::string> kept = store.add("image");
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(*store.get(weak), "mesh");
  EXPECT_EQ(store.version(h), 1u);
  // Empties the event list so that the next check sees only what set causes.
  store.take_events();
  ASSERT_TRUE(store.set(h, "mesh2"));
  EXPECT_EQ(store.version(h), 2u);
  auto events = store.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, AssetChange::Modified);
  EXPECT_EQ(store.free_unused(), 0u);
  // The weak handle does not keep the asset alive, but the asset stays in the store until
  // free_unused is called.
  h = Handle<std::string>{};  // last strong handle dropped
  EXPECT_EQ(store.free_unused(), 1u);
  EXPECT_EQ(store.get(weak), nullptr);
  EXPECT_EQ(store.size(), 1u);
  events = store.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].change, AssetChange::Removed);
  // Added and removed before anyone looked: not reported at all.
  Handle<std::string> brief = store.add("x");
  // An explicit remove does not wait for strong handles; brief still holds one.
  store.remove(brief);
  EXPECT_TRUE(store.take_events().empty());
  EXPECT_TRUE(kept.is_strong());
}

TEST(Assets, IterationVisitsLiveAssetsAndReusedSlotsNeverMatchOldHandles) {
  Assets<std::string> store;
  Handle<std::string> a = store.add("a");
  Handle<std::string> b = store.add("b");
  const Handle<std::string> c = store.add("c");
  const Handle<std::string> old_b = b.weak();
  ASSERT_TRUE(store.remove(b));
  const Handle<std::string> d = store.add("d");  // takes b's slot
  EXPECT_EQ(d.id(), old_b.id());
  // Equality covers more than the id: the slot number is the same, but the old handle belongs to
  // the removed asset.
  EXPECT_FALSE(d == old_b);
  EXPECT_EQ(store.get(old_b), nullptr);
  EXPECT_FALSE(store.set(old_b, "stale"));
  std::vector<std::string> seen;
  // The visitor gets weak handles, so keeping one does not hold the asset in the store.
  store.for_each([&](const Handle<std::string>& h, const std::string& value) {
    EXPECT_FALSE(h.is_strong());
    EXPECT_EQ(store.get(h), &value);
    seen.push_back(value);
  });
  // The walk goes by slot and not by age, so d appears between a and c in the place b left.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "d", "c"}));
  EXPECT_EQ(store.size(), 3u);
}

TEST(Assets, StrongHandlesAreCountedAndTheLastOneFreesTheAsset) {
  Assets<int> store;
  struct Case {
    const char* name;
    int copies;
  };
  // Both cases share one store, so each must leave it empty for the next one's size check.
  for (const Case c : {Case{"one handle", 0}, Case{"three handles", 2}}) {
    SCOPED_TRACE(c.name);
    Handle<int> h = store.add(7);
    const Handle<int> weak = h.weak();
    // Each vector element is a counted copy: with two copies and h itself the count is 3.
    std::vector<Handle<int>> copies(static_cast<std::size_t>(c.copies), h);
    EXPECT_EQ(h.strong_count(), 1 + c.copies);
    // A weak handle reports 0 even while strong ones to the same asset exist.
    EXPECT_EQ(weak.strong_count(), 0);
    h = Handle<int>{};
    // Before each drop at least one strong handle is left, so nothing may be freed. With no copies
    // the loop is skipped and dropping h was enough.
    for (auto& copy : copies) {
      EXPECT_EQ(store.free_unused(), 0u);
      EXPECT_NE(store.get(weak), nullptr);
      copy = Handle<int>{};
    }
    EXPECT_EQ(store.free_unused(), 1u);
    EXPECT_EQ(store.get(weak), nullptr);
    EXPECT_EQ(store.size(), 0u);
  }
}

TEST(Locals, PerSystemStateOutlivesRuns) {
  World w;
  Schedule s{"test"};
  std::vector<int> counts;
  auto counter = [&](World& world) { counts.push_back(++world.local<int>()); };
  s.add_system("one", counter);
  s.add_system("two", counter);
  s.run(w);
  s.run(w);
  // Both systems run the same lambda yet count apart; one shared counter would give 1, 2, 3, 4.
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 2}));
  // The value belongs to the running system, and here none is running.
  EXPECT_EXIT(w.local<int>(), testing::ExitedWithCode(101), "outside a system");
}

}  // namespace
}  // namespace gw::engine
