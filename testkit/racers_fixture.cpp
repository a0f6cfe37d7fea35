// testkit/racers_fixture.cpp: the test game's racers and title course.
#include "testkit/racers_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "testkit/course_fixture.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/game_models.hpp"
#include "testkit/title_fixture.hpp"

namespace gw::testkit {

namespace {

// Writes the racers into the test game twice over, as tables at fixed addresses of the executable
// and as files on the disc. Both halves take their paths from game_vehicle_model and
// game_character_model, so a name in the executable and the file it stands for agree. stored_path
// turns such a disc path into the form the tables hold. In racer_exe_tables the loops cover the
// racing characters and vehicles, and single writes then set up characters that do not race.
constexpr std::uint32_t CHARACTER_RECORDS = 0x800AC22E;  // 20 bytes a character
constexpr std::uint32_t VEHICLE_FLAGS = 0x800AC5E7;      // 4 bytes a vehicle
constexpr std::uint32_t CHARACTER_WORDS = 0x800AC038;    // 4 bytes a character
constexpr std::uint32_t VEHICLE_MODEL_PATHS = 0x800AD10C;
constexpr std::uint32_t CHARACTER_MODEL_PATHS = 0x800AD1CC;
constexpr std::uint32_t KART_TEMPLATE = 0x800A87B0;
constexpr std::uint32_t CAMERA_WOBBLE = 0x800AFEF0;  // fourteen u16
constexpr std::uint32_t TIME_LIMITS = 0x800ACF30;    // u32 per game type
constexpr std::uint32_t ROTATION_VEHICLES = 0x800B0A14;

// "VEHIC_B/CAR03.MDL" is stored as "vehic_b\car03".
std::string stored_path(std::string disc_path) {
  // Drops the four characters of the extension. The size is unsigned, so a shorter path would wrap
  // round and make resize throw.
  disc_path.resize(disc_path.size() - 4);
  std::replace(disc_path.begin(), disc_path.end(), '/', '\\');
  // The cast to unsigned char keeps a negative char out of tolower, which is undefined for it.
  for (char& ch : disc_path) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return disc_path;
}

// Leaves the extension off, as racer_files appends .TER and .DAT itself.
std::string title_path() {
  std::string p = standard_course_path(TITLE_COURSE_ID);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

std::string game_vehicle_model(std::uint8_t vehicle) {
  return vehicle == 0 ? GAME_DEFAULT_VEHICLE : title_vehicle_model_path(vehicle);
}

std::string game_character_model(std::uint8_t character) {
  return character == 0 ? GAME_DEFAULT_CHARACTER : title_character_model_path(character);
}

std::array<std::int32_t, 3> game_character_anchor(std::uint8_t character) {
  return character == 0 ? RACE_COURSE_ANCHOR : title_model_part_position(character, 0);
}

void racer_exe_tables(ExeBuilder& exe) {
  for (std::size_t i = 0; i < GAME_CHARACTERS.size(); ++i) {
    const std::uint8_t c = GAME_CHARACTERS[i];
    // Pickable, own vehicle, music cue track, no special, no voices.
    const std::uint8_t cue = GAME_CUE_TRACKS[i % GAME_CUE_TRACKS.size()];
    // Eight characters share four cue tracks: index 5 is character 8, with vehicle 30 and track 5
    // % 4 = 1, which is 10. Bytes 10 to 19 of the record are left as they were.
    const std::array<std::uint8_t, 10> rec = {
        1, GAME_OWN_VEHICLES[i], cue, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    exe.put_bytes(CHARACTER_RECORDS + 20u * c, rec);
    exe.put_pointer_to_text(CHARACTER_MODEL_PATHS + 4u * c, stored_path(game_character_model(c)));
  }
  exe.put_u8(CHARACTER_RECORDS + 20u * GAME_SPECIAL_CHARACTER + 3, GAME_SPECIAL_KIND);
  exe.put_u8(CHARACTER_RECORDS + 20u * GAME_UNUSABLE_CUE_CHARACTER, 0);
  exe.put_u8(CHARACTER_RECORDS + 20u * GAME_UNUSABLE_CUE_CHARACTER + 2, GAME_UNUSABLE_CUE_TRACK);
  exe.put_pointer_to_text(CHARACTER_MODEL_PATHS + 4u * GAME_CHARACTER_NO_FILE,
                          stored_path(game_character_model(GAME_CHARACTER_NO_FILE)));
  // The third byte runs from 20 to 67, so no two characters have the same word.
  for (std::uint32_t c = 0; c < 48; ++c) {
    const std::array<std::uint8_t, 4> word = {0, 0, static_cast<std::uint8_t>(20 + c), 0};
    exe.put_bytes(CHARACTER_WORDS + 4 * c, word);
  }
  for (std::size_t i = 0; i < GAME_VEHICLES.size(); ++i) {
    const std::uint8_t v = GAME_VEHICLES[i];
    // Vehicles 6 and 24 stand past the first five and get 0, but still get a model path.
    exe.put_u8(VEHICLE_FLAGS + 4u * v, i < GAME_DRAWN_VEHICLES ? 1 : 0);
    exe.put_pointer_to_text(VEHICLE_MODEL_PATHS + 4u * v, stored_path(game_vehicle_model(v)));
  }
  exe.put_bytes(KART_TEMPLATE, GAME_KART_TEMPLATE);
  for (std::uint32_t i = 0; i < 14; ++i)
    exe.put_u16(CAMERA_WOBBLE + 2 * i, static_cast<std::uint16_t>(64 * i));
  // 180000 / 300 gives ten minutes.
  for (std::uint32_t t = 0; t < 4; ++t) exe.put_u32(TIME_LIMITS + 4 * t, GAME_TIME_LIMIT);
  exe.put_bytes(ROTATION_VEHICLES, GAME_ROTATION_VEHICLES);
}

std::vector<GameFile> racer_files() {
  std::vector<GameFile> files;
  // Character 0's model is the race course's (the world reads its anchor).
  for (const std::uint8_t c : GAME_CHARACTERS)
    if (c != 0)
      files.push_back({game_character_model(c), game_character_mdl(c, game_character_anchor(c))});
  // Vehicle 0 is left out because its file is added below with four wheels; adding it here too
  // would list one path twice.
  for (const std::uint8_t v : GAME_VEHICLES)
    if (v != 0) files.push_back({game_vehicle_model(v), game_vehicle_mdl(v, GAME_VEHICLE_WHEELS)});
  files.push_back({GAME_DEFAULT_VEHICLE, game_vehicle_mdl(47, GAME_DEFAULT_VEHICLE_PARTS)});
  const std::string title = title_path();
  files.push_back({title + ".TER", race_course_ter().build()});
  files.push_back({title + ".DAT", title_course_dat().dat.build().bytes});
  return files;
}

}  // namespace gw::testkit
