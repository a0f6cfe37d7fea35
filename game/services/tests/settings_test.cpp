// Settings: the file reader's messages, the command-line layer, rendering and reading back,
// typed readings, the argument lookups and the process-wide record.
#include "services/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/files.hpp"
#include "process_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace settings_test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using Args = std::vector<std::string>;

// Pairs the loaded settings with all that the load printed to stderr, so a test can check the
// stored values and the exact messages of one and the same call.
struct Loaded {
  Settings settings;
  std::string console;
};

// Capture has to start before the load and end after it. The braces evaluate left to right, so the
// settings are moved out first and the captured text is read last. GoogleTest allows one stderr
// capture at a time, so this must not be called while a test holds its own capture.
Loaded load(const Args& args, const std::optional<std::filesystem::path>& data_folder) {
  CaptureStderr();
  Settings s = settings_load_in(args, data_folder);
  return {std::move(s), GetCapturedStderr()};
}

// A settings.txt in a fresh data folder, loaded with `args` after the program path.
struct FileCase {
  // Declared before `file`, because members are initialised in declaration order and `file` is
  // built from `dir.path()`.
  testkit::TempDir dir;
  std::filesystem::path file = dir.path() / "settings.txt";
  explicit FileCase(std::string_view text) {
    // A non-fatal check, since GoogleTest's ASSERT macros return from the function and can't be
    // used in a constructor. If the write fails, the test goes on and its later checks fail too.
    EXPECT_TRUE(base::write_file_atomic(file, text, "txt.tmp"));
  }
  // Puts a program path in front because the loader skips the first argument; without it the first
  // of `extra` would be lost. The file is not touched, so one case can be loaded several times
  // with different arguments.
  Loaded run(Args extra = {}) const {
    Args args{"gw-game"};
    args.insert(args.end(), extra.begin(), extra.end());
    return load(args, dir.path());
  }
  std::string path() const { return file.string(); }
};

// Turns an absent key into the text "(absent)", so a missing value shows up as a readable mismatch
// instead of an empty optional being dereferenced. A key stored with empty text still gives "",
// which keeps `disc =` distinct from no `disc` at all.
std::string value(const Settings& s, const std::string& key) {
  const auto v = settings_str(s, key);
  return v ? *v : "(absent)";
}

// Guards what the other functions rely on in the table: its first and last keys, keys already in
// normalized form, and a comment for each row. A key written as `Skip-Title` would fail here,
// because lookups use `skip_title`.
TEST(SettingsTable, HasTheRowsInFileOrder) {
  const auto& table = settings_table();
  EXPECT_EQ(table.front().key, "faithful_view");
  EXPECT_EQ(table.back().key, "unlock_all");
  for (const SettingRow& row : table) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(settings_key_normalize(row.key), row.key);
    EXPECT_FALSE(row.comment.empty());
    // A row with an empty allowed list takes any text, so there is nothing to check its default
    // against. For the others the default goes through the same check as a user's value, into a
    // Settings that starts out empty.
    if (!row.allowed.empty() && !row.default_value.empty()) {
      Settings s;
      EXPECT_EQ(settings_apply_pair(s, row.key, row.default_value), std::nullopt)
          << "the default must be an allowed value";
    }
  }
}

// With no folder and no option there is no file to look for, so `file` stays empty and no key
// counts as given. The number 27 is the size of the default map and has to change along with it.
TEST(SettingsLoad, NoFolderAndNoSettingsOptionGivesTheDefaults) {
  const auto [s, console] = load({"gw-game"}, std::nullopt);
  EXPECT_EQ(s, settings_default_map());
  EXPECT_EQ(s.values.size(), 27u);
  EXPECT_TRUE(s.given.empty());
  EXPECT_EQ(s.file, std::nullopt);
  EXPECT_EQ(console, "");
}

// Here the folder exists but holds no settings.txt, which is an ordinary state and prints nothing.
// The load must also not write a default file as a side effect.
TEST(SettingsLoad, MissingDataFolderFileIsSilentAndCreatesNothing) {
  testkit::TempDir dir;
  const auto [s, console] = load({"gw-game"}, dir.path());
  EXPECT_EQ(s, settings_default_map());
  EXPECT_EQ(console, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.txt"));
}

// Each case writes one file, loads it with no further arguments, and compares one key's value and
// the complete console text. An empty `console` therefore also proves that nothing was printed.
TEST(SettingsLoad, FileLinesAndTheirMessages) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    const char* expect_value;
    const char* console;  // {0} is the file's path
  };
  const Case cases[] = {
      {"value outside the allowed ones", "msaa = 3\n", "msaa", "4",
       "settings: {0}: msaa = 3: expected off|1|2|4|8\n"},
      {"letter case kept, comment cut", "Vsync = Off   # measuring\n", "vsync", "Off", ""},
      {"quotes stripped", "disc = \"D:\\Games\\Disc (USA).cue\"\n", "disc",
       "D:\\Games\\Disc (USA).cue", ""},
      {"every quote at both ends", "course = \"\"DOCK\"\n", "course", "DOCK", ""},
      {"key normalized", "  Skip-Title = 1\n", "skip_title", "1", ""},
      {"line without =", "# header\n\nfullscreen\nvsync = false\n", "vsync", "false",
       "settings: {0}:3: not `key = value`: fullscreen\n"},
      {"empty key", "= 5 # five\n", "msaa", "4",
       "settings: {0}:1: not `key = value`: = 5 # five\n"},
      {"a later line wins", "msaa = 2\nmsaa = 8\n", "msaa", "8", ""},
      {"unknown key kept", "foo = bar\n", "foo", "bar", "settings: unknown key foo (kept)\n"},
      {"CRLF lines", "msaa = 2\r\nlogic_hz = 30 \r\n", "logic_hz", "30", ""},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "faithful_view = true\n",
       "faithful_view", "true", ""},
      {"value with = in it", "resolution = 800=600\n", "resolution", "800=600",
       "settings: resolution = 800=600: expected WxH, each side from 64 to 8192; the window is "
       "1600x900\n"},
      {"empty value for any-text key", "disc =\n", "disc", "", ""},
      {"resolution past the largest window", "resolution = 30000x30000\n", "resolution",
       "30000x30000",
       "settings: resolution = 30000x30000: expected WxH, each side from 64 to 8192; the window "
       "is 1600x900\n"},
      {"bad lines first, then values", "msaa = 3\nnonsense\n", "msaa", "4",
       "settings: {0}:2: not `key = value`: nonsense\nsettings: {0}: msaa = 3: expected "
       "off|1|2|4|8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileCase f(c.text);
    const auto [s, console] = f.run();
    EXPECT_EQ(value(s, c.key), c.expect_value);
    // The expected text is a format string known only at run time, hence `fmt::runtime`. Cases
    // without `{0}` simply ignore the path argument.
    EXPECT_EQ(console, fmt::format(fmt::runtime(c.console), f.path()));
    EXPECT_EQ(s.file, f.file);
  }
}

// `given` tells a user's choice from a default. The refused `msaa = 3` is left out although msaa
// still has a value, the unknown `foo` counts, and a key from `--set` counts just like one from
// the file.
TEST(SettingsLoad, GivenKeysAreTheAcceptedOnes) {
  FileCase f("msaa = 3\nvsync = false\nfoo = 1\n");
  const auto [s, console] = f.run({"--set", "aspect=4:3"});
  EXPECT_EQ(s.given, (std::set<std::string>{"aspect", "foo", "vsync"}));
}

// A file named by `--settings` must be readable, so its absence is reported, unlike a missing
// settings.txt in the data folder. In both cases here the load still returns and `file` or the
// values show that nothing was taken from the file.
TEST(SettingsLoad, UnreadableFiles) {
  testkit::TempDir dir;
  const auto missing = dir.path() / "none.txt";
  const auto loaded = load({"gw-game", "--settings", missing.string()}, std::nullopt);
  EXPECT_EQ(loaded.console, fmt::format("settings: cannot read {}: No such file or directory (os "
                                        "error 2)\n",
                                        missing.string()));
  EXPECT_EQ(loaded.settings, settings_default_map());

  const auto latin = dir.path() / "latin.txt";
  // The byte E9 opens a three-byte UTF-8 sequence, but a plain dot follows it, so the text is not
  // valid UTF-8. The file as a whole is refused, not just this line.
  ASSERT_TRUE(base::write_file_atomic(latin, "disc = caf\xe9.cue\n", "tmp"));
  const auto not_utf8 = load({"gw-game", "--settings", latin.string()}, std::nullopt);
  EXPECT_EQ(not_utf8.console,
            fmt::format("settings: cannot read {}: the file is not UTF-8 text\n", latin.string()));
  EXPECT_EQ(not_utf8.settings.file, std::nullopt);

}

// Each case puts something different at the settings.txt path and expects one message, the plain
// defaults and an untouched path. Only a path with nothing at it is silent.
TEST(SettingsLoad, ADamagedDataFolderFileIsNamedAndLeftAlone) {
  // This ending belongs to the data folder's file; the messages for a file named with `--settings`
  // stop after the error itself.
  const std::string tail = "; every setting in it is ignored\n";
  const struct {
    const char* name;
    // Builds the case's object at the given path. An ASSERT inside it leaves just this function,
    // so the loop still runs the checks that follow.
    std::function<void(const std::filesystem::path&)> make;
    std::string error;  // empty: no message
  } cases[] = {
      {"missing (a first run)", [](const std::filesystem::path&) {}, ""},
      {"random bytes, then a setting",
       [](const std::filesystem::path& p) {
         std::string text;
         // 131 is odd, so the sequence passes through all 256 byte values before repeating. It
         // starts 7, 138, and 138 (0x8A) is a UTF-8 continuation byte with no lead byte before it,
         // so the text is invalid from its second byte.
         for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>((i * 131 + 7) % 256));
         // A well-formed setting after the damage. The comparison with the defaults below fails if
         // the reader rescues it and sets 320x240.
         text += "\nresolution = 320x240\n";
         ASSERT_TRUE(base::write_file_atomic(p, text, "tmp"));
       },
       "the file is not UTF-8 text"},
      {"one byte that is not UTF-8",
       [](const std::filesystem::path& p) {
         ASSERT_TRUE(base::write_file_atomic(p, "disc = a.cue\nx = \xff\n", "tmp"));
       },
       "the file is not UTF-8 text"},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       "Is a directory (os error 21)"},
      {"a dangling link",
       [](const std::filesystem::path& p) {
         // The link's target does not exist. Opening it gives the same system error as a missing
         // file, yet it is reported, because something is present at the path.
         std::filesystem::create_symlink(p.string() + ".x", p);
       },
       "No such file or directory (os error 2)"},
      {"a link to an endless device",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"over 1 MiB",
       [](const std::filesystem::path& p) {
         // One byte over the limit, and all of it a single comment. The content would be harmless
         // at a smaller size, so the length alone causes the refusal.
         ASSERT_TRUE(base::write_file_atomic(p, std::string(base::TEXT_FILE_MAX + 1, '#'), "tmp"));
       },
       "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const auto path = dir.path() / "settings.txt";
    c.make(path);
    // `symlink_status` looks at the link itself and does not follow it, so a dangling link counts
    // as a link and not as missing. Comparing the type before and after shows that the load
    // neither replaced the object nor created a file where there was none.
    const auto before = std::filesystem::symlink_status(path).type();
    const auto loaded = load({"gw-game"}, dir.path());
    const std::string said =
        c.error.empty() ? "" : "settings: cannot read " + path.string() + ": " + c.error + tail;
    EXPECT_EQ(loaded.console, said);
    EXPECT_EQ(loaded.settings, settings_default_map());
    EXPECT_EQ(loaded.settings.file, std::nullopt);
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
  }
}

// Both files set msaa, to 2 in the data folder and 8 in the named one, so the result tells which
// was read. `file` must hold the named path as well.
TEST(SettingsLoad, SettingsOptionNamesTheFile) {
  FileCase data("msaa = 2\n");
  testkit::TempDir other;
  const auto named = other.path() / "mine.txt";
  ASSERT_TRUE(base::write_file_atomic(named, "msaa = 8\n", "tmp"));
  const auto [s, console] = data.run({"--settings", named.string()});
  EXPECT_EQ(value(s, "msaa"), "8");
  EXPECT_EQ(s.file, named);
  // "--settings" as the last argument names nothing: the data folder's file is read.
  const auto last = data.run({"--settings"});
  EXPECT_EQ(value(last.settings, "msaa"), "2");
}

// Each case starts from the defaults with no file, so the value and the messages come from the
// arguments alone. As in the file cases, the console text is compared whole.
TEST(SettingsCommandLine, ArgumentsInOrder) {
  struct Case {
    const char* name;
    Args args;
    const char* key;
    const char* expect_value;
    const char* console;
  };
  // A boolean option takes the next argument for `off` or `0` but leaves `yes` alone and becomes
  // `true`. A valued option needs a value and does not swallow a following `--vsync`, which is
  // then handled in its own right; `-3` with one dash is accepted. Messages repeat the option as
  // typed, `--MSAA`, but the key in normalized form. Any-text rows print empty parentheses because
  // they have no allowed list. `--set` without `=` is passed over silently. Later arguments win,
  // whichever of the two forms they use.
  const Case cases[] = {
      {"boolean option alone", {"--fullscreen", "--vsync"}, "vsync", "true", ""},
      {"boolean option before another", {"--fullscreen", "--vsync"}, "fullscreen", "true", ""},
      {"boolean option takes off", {"--vsync", "off"}, "vsync", "off", ""},
      {"boolean option takes 0", {"--vsync", "0"}, "vsync", "0", ""},
      {"yes is not taken after a boolean option",
       {"--fullscreen", "yes"},
       "fullscreen",
       "true",
       ""},
      {"valued option", {"--msaa", "2"}, "msaa", "2", ""},
      {"valued option last",
       {"--msaa"},
       "msaa",
       "4",
       "settings: --msaa needs a value (off|1|2|4|8)\n"},
      {"any-text option last",
       {"--resolution"},
       "resolution",
       "1600x900",
       "settings: --resolution needs a value ()\n"},
      {"valued option before an option",
       {"--msaa", "--vsync"},
       "vsync",
       "true",
       "settings: --msaa needs a value (off|1|2|4|8)\n"},
      {"bad option value",
       {"--MSAA", "3"},
       "msaa",
       "4",
       "settings: --MSAA: msaa = 3: expected off|1|2|4|8\n"},
      {"dashes and case normalized", {"--Skip-Title"}, "skip_title", "true", ""},
      {"--set", {"--set", "Music-Volume = 7"}, "music_volume", "7", ""},
      {"--set bad value",
       {"--set", "msaa=3"},
       "msaa",
       "4",
       "settings: --set: msaa = 3: expected off|1|2|4|8\n"},
      {"--set unknown key",
       {"--set", "foo=bar"},
       "foo",
       "bar",
       "settings: unknown key foo (kept)\n"},
      {"--set without =", {"--set", "msaa", "2"}, "msaa", "4", ""},
      {"--set last", {"--set"}, "msaa", "4", ""},
      {"--set then option", {"--set", "msaa=8", "--msaa", "2"}, "msaa", "2", ""},
      {"option then --set", {"--msaa", "2", "--set", "msaa=8"}, "msaa", "8", ""},
      {"other options and their values ignored",
       {"--data-dir", "/nowhere", "--replay", "x.trace.jsonl"},
       "msaa",
       "4",
       ""},
      {"--disc is a key", {"--disc", "game.cue"}, "disc", "game.cue", ""},
      {"valued option takes a value that looks odd", {"--course", "-3"}, "course", "-3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args{"gw-game"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto [s, console] = load(args, std::nullopt);
    EXPECT_EQ(value(s, c.key), c.expect_value);
    EXPECT_EQ(console, c.console);
  }
}

// The first argument is skipped even if it looks like an option, so `--fullscreen` in that place
// changes nothing. An empty list must also work, which rules out a loop that assumes at least one
// argument.
TEST(SettingsCommandLine, ProgramPathIsNeverExamined) {
  const auto [s, console] = load({"--fullscreen"}, std::nullopt);
  EXPECT_EQ(value(s, "fullscreen"), "false");
  const auto empty = load({}, std::nullopt);
  EXPECT_EQ(empty.settings, settings_default_map());
}

// The command line is applied after the file. The file's msaa of 2 becomes 8 and its `vsync =
// false` becomes `true`, through `--set` and a bare option alike.
TEST(SettingsCommandLine, OverridesTheFile) {
  FileCase f("msaa = 2\nvsync = false\n");
  const auto [s, console] = f.run({"--vsync", "--set", "msaa=8"});
  EXPECT_EQ(value(s, "msaa"), "8");
  EXPECT_EQ(value(s, "vsync"), "true");
}

// Shows the contract of `settings_apply_pair`: an empty result means the value was stored and the
// key marked as given; otherwise the result is the error text and the old value stays.
TEST(SettingsApplyPair, ChecksAgainstTheRow) {
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::string> error;
    const char* stored;
  };
  // Allowed values are compared without regard to case, but the text is stored as written, so
  // `NATIVE` stays in capitals. `Yes` passes a true|false row though it is not listed. Key and
  // value are both trimmed. Resolution accepts any text here; its range is looked at elsewhere,
  // during a load and in `settings_window_size`.
  const Case cases[] = {
      {"aspect", "NATIVE", std::nullopt, "NATIVE"},
      {"aspect", "16:9", "aspect = 16:9: expected native|4:3", "native"},
      {"vsync", "Yes", std::nullopt, "Yes"},
      {"vsync", "maybe", "vsync = maybe: expected true|false", "true"},
      {"vsync", "", "vsync = : expected true|false", "true"},
      {" Texture-Filter ", " Nearest ", std::nullopt, "Nearest"},
      {"resolution", "anything at all", std::nullopt, "anything at all"},
      {"controller_config", "b", std::nullopt, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Settings s = settings_default_map();
    EXPECT_EQ(settings_apply_pair(s, c.key, c.value), c.error);
    // The case's key may carry spaces, capitals or dashes, while the maps hold the normalized
    // form. ` Texture-Filter ` has to be looked up as `texture_filter`.
    const std::string key = settings_key_normalize(c.key);
    EXPECT_EQ(value(s, key), c.stored);
    EXPECT_EQ(s.given.contains(key), !c.error.has_value());
  }
}

TEST(SettingsText, NormalizeAndBooleans) {
  EXPECT_EQ(settings_key_normalize("  Skip-Title\t"), "skip_title");
  // Lower-casing covers ASCII letters: the dot and the `Ü` come through unchanged, and the dash
  // becomes an underscore.
  EXPECT_EQ(settings_key_normalize("FX.Blend-Ü"), "fx.blend_Ü");
  for (const char* t : {"true", "YES", "On", "1"}) EXPECT_EQ(settings_parse_bool(t), true) << t;
  for (const char* t : {"false", "No", "OFF", "0"}) EXPECT_EQ(settings_parse_bool(t), false) << t;
  // The parser does not trim, so ` true` is no boolean. Callers must pass text that has already
  // been trimmed, and must handle the empty result.
  for (const char* t : {"", " true", "2", "enabled"})
    EXPECT_EQ(settings_parse_bool(t), std::nullopt) << t;
}

// Pins down the file's layout: a header, one commented block per table row in table order, then
// the keys that are not in the table.
TEST(SettingsRender, FileLayout) {
  Settings s = settings_default_map();
  // Added in the order zeta, alpha, yet expected at the end as alpha, zeta: unknown keys are
  // written sorted, without comments.
  s.values["zeta"] = "1";
  s.values["alpha"] = "2";
  // A table row whose value is missing is still written, with its default, which is why `msaa = 4`
  // is expected below.
  s.values.erase("msaa");
  const std::string text = settings_render_file(s);
  EXPECT_TRUE(text.starts_with(
      "# Gearwhirl Racing settings: key = value; command-line --set key=value overrides.\n\n"
      "# preset: every view option at the game's look"));
  EXPECT_NE(text.find("\n\n# window size WxH in logical pixels (; default 1600x900)\n"
                      "resolution = 1600x900\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n# multisample anti-aliasing samples (off = 1) (off|1|2|4|8; default "
                      "4)\nmsaa = 4\n"),
            std::string::npos);
  // With an empty allowed list and an empty default, both places in the parentheses stay blank,
  // and the line ends in a space after `=`.
  EXPECT_NE(text.find("(; default )\ndisc = \n"), std::string::npos);
  EXPECT_TRUE(
      text.ends_with("(true|false; default false)\nunlock_all = false\nalpha = 2\nzeta = 1\n"));
}

// Rendering and loading must be inverse for values, including text with spaces and parentheses and
// a key outside the table. Rendering the loaded result again has to give the identical text.
TEST(SettingsRender, ReadsBackToTheSameValues) {
  testkit::TempDir dir;
  Settings s = settings_default_map();
  ASSERT_EQ(settings_apply_pair(s, "disc", "/games/my disc (USA).cue"), std::nullopt);
  ASSERT_EQ(settings_apply_pair(s, "msaa", "off"), std::nullopt);
  // Applying an unknown key prints a message, so it is captured here. The capture must be closed
  // again before `load` opens its own.
  CaptureStderr();
  ASSERT_EQ(settings_apply_pair(s, "foo", "bar"), std::nullopt);
  EXPECT_EQ(GetCapturedStderr(), "settings: unknown key foo (kept)\n");
  const std::string text = settings_render_file(s);
  EXPECT_TRUE(text.ends_with("foo = bar\n"));
  ASSERT_TRUE(base::write_file_atomic(dir.path() / "settings.txt", text, "txt.tmp"));

  const auto [back, console] = load({"gw-game"}, dir.path());
  EXPECT_EQ(back.values, s.values);
  // The rendered file names each table row, so after reading it back all of them count as given,
  // not just the three set above. That is why `values` is compared and not the whole Settings. It
  // matters for `settings_window_size`, where a given resolution outranks the faithful view.
  std::set<std::string> every_key{"foo"};
  for (const SettingRow& row : settings_table()) every_key.emplace(row.key);
  EXPECT_EQ(back.given, every_key);
  EXPECT_EQ(console, "settings: unknown key foo (kept)\n");
  EXPECT_EQ(settings_render_file(back), text);
}

// Writes into the maps directly, bypassing `settings_apply_pair`. Readings can thus be tested on
// text that the check would refuse, such as `vsync = maybe`. Keys must be passed in normalized
// form, since nothing converts them.
Settings with(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Settings s = settings_default_map();
  for (const auto& [k, v] : pairs) {
    s.values[k] = v;
    s.given.insert(k);
  }
  return s;
}

TEST(SettingsReadings, IntegersAndBooleans) {
  struct Case {
    const char* text;
    std::int64_t expect;
  };
  // The complete text has to be a number, with at most one sign and no spaces; anything else gives
  // the fallback 99. 9223372036854775807 is the largest 64-bit value and is returned, while one
  // more overflows and gives 99 instead of wrapping.
  const Case ints[] = {{"12", 12},
                       {"+7", 7},
                       {"-3", -3},
                       {"", 99},
                       {"-", 99},
                       {"+", 99},
                       {"1 2", 99},
                       {" 5", 99},
                       {"9223372036854775807", INT64_MAX},
                       {"9223372036854775808", 99}};
  for (const Case& c : ints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(settings_int(with({{"music_volume", c.text}}), "music_volume", 99), c.expect);
  }
  EXPECT_EQ(settings_int(settings_default_map(), "nothing", 5), 5);
  EXPECT_EQ(settings_bool(with({{"vsync", "Off"}}), "vsync", true), false);
  // Text that is no boolean gives the caller's fallback, the same as an absent key does.
  EXPECT_EQ(settings_bool(with({{"vsync", "maybe"}}), "vsync", true), true);
  EXPECT_EQ(settings_bool(settings_default_map(), "nothing", true), true);
}

// The size comes from `resolution`, unless the faithful view is on and no resolution was given;
// then it is 1280x960. A size that can't be used falls back to 1600x900 as a pair, so `63x900`
// does not keep its valid height.
TEST(SettingsReadings, WindowSize) {
  struct Case {
    const char* name;
    Settings s;
    WindowSize expect;
  };
  Settings faithful_in_file = settings_default_map();
  faithful_in_file.values["faithful_view"] = "true";
  faithful_in_file.given.insert("faithful_view");
  Settings faithful_with_resolution = faithful_in_file;
  // Marks resolution as given without changing its value, which is still the default 1600x900. The
  // expected size then differs from 1280x960, so the choice depends on `given` and not on the
  // value being unusual.
  faithful_with_resolution.given.insert("resolution");
  // Both sides may run from 64 to 8192 inclusive, so 64x64 and 8192x8192 pass and 63 or 50 does
  // not. 4294967296 is 2 to the 32nd and would become 0 if cut to 32 bits; 4294967295 still fits
  // 32 bits and is refused by the upper limit.
  const Case cases[] = {
      {"default", settings_default_map(), {1600, 900}},
      {"upper-case X", with({{"resolution", "1280X720"}}), {1280, 720}},
      {"spaces", with({{"resolution", " 1920 x 1080 "}}), {1920, 1080}},
      {"plus sign", with({{"resolution", "+800x+600"}}), {800, 600}},
      {"too narrow", with({{"resolution", "63x900"}}), {1600, 900}},
      {"too short", with({{"resolution", "800x50"}}), {1600, 900}},
      {"smallest", with({{"resolution", "64x64"}}), {64, 64}},
      {"not a size", with({{"resolution", "abc"}}), {1600, 900}},
      {"negative", with({{"resolution", "-800x600"}}), {1600, 900}},
      {"overflow", with({{"resolution", "4294967296x600"}}), {1600, 900}},
      {"largest", with({{"resolution", "8192x8192"}}), {8192, 8192}},
      {"wider than any display", with({{"resolution", "4294967295x64"}}), {1600, 900}},
      {"more than a device holds", with({{"resolution", "30000x30000"}}), {1600, 900}},
      {"faithful view", faithful_in_file, {1280, 960}},
      {"faithful view, resolution given", faithful_with_resolution, {1600, 900}},
      {"faithful view off", with({{"faithful_view", "no"}, {"resolution", "800x600"}}), {800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_window_size(c.s), c.expect);
  }
}

TEST(SettingsReadings, MsaaSamples) {
  // The reading is an exact match: `off`, `0` and `1` mean one sample, 2, 4 and 8 stand for
  // themselves, and all other text gives 4. A number that isn't offered, such as 7, is not rounded
  // to a neighbour.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"off", 1}, {"OFF", 4}, {"0", 1}, {"1", 1}, {"2", 2},  {"3", 4}, {"4", 4},
      {"7", 4},   {"8", 8},   {"9", 4}, {"x", 4}, {"16", 4}, {"", 4}};
  for (const auto& [text, samples] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(settings_msaa_samples(with({{"msaa", text}})), samples);
  }
  Settings none = settings_default_map();
  // An erased key must behave like unusable text and give 4, so the reading can't assume that the
  // defaults were filled in.
  none.values.erase("msaa");
  EXPECT_EQ(settings_msaa_samples(none), 4u);
}

// Each view reading is true through its own key or through `faithful_view`, which switches on all
// four. The text keys are compared exactly, so `Nearest` does not count, whereas the boolean ones
// accept `YES` and `On`.
TEST(SettingsReadings, ViewPresetsAndLogicRate) {
  const Settings defaults = settings_default_map();
  EXPECT_FALSE(settings_texture_nearest(defaults));
  EXPECT_FALSE(settings_aspect_4_3(defaults));
  EXPECT_FALSE(settings_lighting_faithful(defaults));
  EXPECT_FALSE(settings_faithful_draw_distance(defaults));
  EXPECT_TRUE(settings_texture_nearest(with({{"texture_filter", "nearest"}})));
  EXPECT_FALSE(settings_texture_nearest(with({{"texture_filter", "Nearest"}})));
  EXPECT_TRUE(settings_aspect_4_3(with({{"aspect", "4:3"}})));
  EXPECT_TRUE(settings_lighting_faithful(with({{"lighting", "faithful"}})));
  EXPECT_TRUE(settings_faithful_draw_distance(with({{"faithful_draw_distance", "YES"}})));
  const Settings faithful = with({{"faithful_view", "On"}});
  EXPECT_TRUE(settings_texture_nearest(faithful));
  EXPECT_TRUE(settings_aspect_4_3(faithful));
  EXPECT_TRUE(settings_lighting_faithful(faithful));
  EXPECT_TRUE(settings_faithful_draw_distance(faithful));

  EXPECT_EQ(logic_rate_of(defaults), 60u);
  EXPECT_EQ(logic_rate_of(with({{"logic_hz", "30"}})), 30u);
  // The rate is chosen by comparing text, not by parsing a number: `030` is not `30` and gives 60.
  EXPECT_EQ(logic_rate_of(with({{"logic_hz", "030"}})), 60u);
  // The trailing space would defeat that exact comparison, but the file reader trims it first, so
  // a load from disk still gives 30.
  FileCase f("logic_hz = 30 \n");
  EXPECT_EQ(logic_rate_of(f.run().settings), 30u);
}

// A plain lookup: the argument after the first exact match, whatever it looks like. `--route`
// therefore yields `--shot`, and its second occurrence with `r.json` is ignored. Unlike the
// settings layer it neither normalizes the name nor skips the program path.
TEST(Args, ValueLookup) {
  const Args args{"gw-game", "--route", "--shot", "a.png", "--route", "r.json", "--last"};
  EXPECT_EQ(args_value_in(args, "--route"), "--shot");
  EXPECT_EQ(args_value_in(args, "--shot"), "a.png");
  EXPECT_EQ(args_value_in(args, "--last"), std::nullopt);
  EXPECT_EQ(args_value_in(args, "--none"), std::nullopt);
  EXPECT_EQ(args_value_in(args, "gw-game"), "--route");
  EXPECT_EQ(args_value_in(Args{"gw-game", "--route"}, "--route"), std::nullopt);
  EXPECT_EQ(args_value_in(Args{"gw-game", "--Route", "x"}, "--route"), std::nullopt);
}

// The arguments are the settings, the relaunch list if there is one, and the process arguments.
// Options such as `--autopilot` and `--ghost` skip the title from the process arguments, and
// `--ghost` does so even when a relaunch list without the flag is present.
TEST(Args, SkipTitle) {
  const Settings off = settings_default_map();
  const Settings on = with({{"skip_title", "Yes"}});
  const Args plain{"gw-game"};
  EXPECT_FALSE(skip_title_of(off, std::nullopt, plain));
  EXPECT_TRUE(skip_title_of(on, std::nullopt, plain));
  EXPECT_TRUE(skip_title_of(off, std::nullopt, Args{"gw-game", "--autopilot"}));
  EXPECT_FALSE(skip_title_of(off, std::nullopt, Args{"gw-game", "--fps-log", "5"}));
  // With a relaunch list the setting is not consulted; the list's own flag is.
  EXPECT_FALSE(skip_title_of(on, Args{"gw-game"}, plain));
  EXPECT_TRUE(skip_title_of(off, Args{"gw-game", "--skip-title"}, plain));
  EXPECT_TRUE(skip_title_of(off, Args{"gw-game"}, Args{"gw-game", "--ghost", "g.trace.jsonl"}));
}

TEST(Args, RaceSeed) {
  // This option gives a fixed pair whatever the time is. Its seed is even, so the rule below that
  // forces the lowest bit to 1 does not apply to it.
  EXPECT_EQ(race_seed_at(Args{"gw-game", "--title-oracle"}, 123456789),
            (RaceSeed{0xF8310C8Eu, 0x8001F94Cu}));
  EXPECT_EQ(race_seed_at(Args{"gw-game"}, 0), (RaceSeed{1u, 0x8001F94Du}));
  // A negative time gives the same result as time 0. Run through the formula unchanged, -5 would
  // give the seed 5.
  EXPECT_EQ(race_seed_at(Args{"gw-game"}, -5), (RaceSeed{1u, 0x8001F94Du}));
  // t = 0x1_2345_6789_ABCD: t >> 29 = 0x91A2B, low word 0x6789ABCD.
  const std::int64_t t = 0x123456789ABCDLL;
  // Worked out: 0x00091A2B xor 0x6789ABCD is 0x6780B1E6, and setting the lowest bit gives
  // 0x6780B1E7. The lowest bit keeps the seed from being 0, as at time 0, where the result is 1.
  const std::uint32_t seed = (0x91A2Bu ^ 0x6789ABCDu) | 1u;
  EXPECT_EQ(race_seed_at(Args{"gw-game"}, t), (RaceSeed{seed, 0x8001F94Cu + seed % 1499u}));
  for (std::int64_t n : {2LL, 1000000007LL, 1781234567000000000LL}) {
    const RaceSeed r = race_seed_at(Args{"gw-game"}, n);
    EXPECT_EQ(r.seed & 1u, 1u);
    // The remainder of a division by 1499 is at most 1498. The subtraction is unsigned, so an
    // address below the base would wrap to a huge number and fail this check too.
    EXPECT_LE(r.source_address - 0x8001F94Cu, 1498u);
  }
}

// Compares addresses, not just values: reloading an unchanged file returns the same record, a
// changed file makes a new one, and references handed out earlier stay valid. The file is written
// into the process-wide data folder, not a fresh one.
TEST(ProcessSettings, RecordIsSharedAndReloadKeepsAnUnchangedOne) {
  const auto& dir = testing::process_data_dir();
  ASSERT_TRUE(base::write_file_atomic(dir / "settings.txt", "msaa = 2\n", "txt.tmp"));
  const Settings& first = settings_store_reload();
  EXPECT_EQ(value(first, "msaa"), "2");
  EXPECT_EQ(&settings_get(), &first);
  const Settings& again = settings_store_reload();
  EXPECT_EQ(&again, &first);

  ASSERT_TRUE(base::write_file_atomic(dir / "settings.txt", "msaa = 8\n", "txt.tmp"));
  const Settings& changed = settings_store_reload();
  EXPECT_NE(&changed, &first);
  EXPECT_EQ(value(changed, "msaa"), "8");
  EXPECT_EQ(value(first, "msaa"), "2");  // an old record stays as it was
  EXPECT_EQ(&settings_get(), &changed);
  EXPECT_EQ(logic_rate_setting(), 60u);
}

// Runs in the child process, where a failed GoogleTest check would not reach the parent. The
// results are gathered in `ok` and reported through stderr instead.
void relaunch_in_child() {
  bool ok = !args_relaunched() &&
            args_value("--data-dir") == testing::process_data_dir().string() && !args_ending_mode();
  // From here on lookups see the relaunch list in place of the process arguments, so `--data-dir`
  // is no longer found through `args_value`, while `args_process` still has it at index 1.
  args_set_relaunch({"gw-game", "--ending", "--demo"});
  const Args relaunch{"gw-game", "--ending", "--demo"};
  ok = ok && args_relaunched() && args_value("--data-dir") == std::nullopt && args_ending_mode() &&
       args_demo_mode(3) && args_demo_mode(std::nullopt) && !args_demo_mode(30) &&
       args_current_try() == relaunch && args_process().at(1) == "--data-dir";
  std::fprintf(stderr, ok ? "relaunch ok" : "relaunch wrong");
  // Ends the child at once, without running exit handlers or static destructors. The code is 0 in
  // both outcomes, so the parent has to tell them apart by the printed text.
  std::_Exit(0);
}

// A relaunch list stays for the rest of the process: this runs in a child process of its own.
TEST(ProcessArgs, RelaunchListReplacesTheProcessArguments) {
  (void)testing::process_data_dir();
  // Both the exit code and the text must match. `relaunch wrong` does not contain the expected
  // pattern, so a failed condition in the child fails the test.
  EXPECT_EXIT(relaunch_in_child(), ::testing::ExitedWithCode(0), "relaunch ok");
}

}  // namespace
}  // namespace settings_test
}  // namespace gw::game
