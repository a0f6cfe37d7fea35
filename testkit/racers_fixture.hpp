// testkit/racers_fixture.hpp: the racers of the test game: which characters a race may draw,
// their own vehicles, the vehicles that can be drawn, the model files the executable names for
// them (with one named file missing), the kart template, camera oscillator and time limits, and
// the title course's files, so that races, time trials and the title scene start on the
// generated disc.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/exe.hpp"
#include "testkit/game.hpp"

namespace gw::testkit {

/// Characters flagged as pickable, each with a model on the disc, and their own vehicles (255:
/// none, the race draws one).
inline constexpr std::array<std::uint8_t, 8> GAME_CHARACTERS = {0, 1, 2, 4, 6, 8, 12, 24};
inline constexpr std::array<std::uint8_t, 8> GAME_OWN_VEHICLES = {0, 3, 18, 255, 25, 30, 0, 24};
/// The music cue track of each of GAME_CHARACTERS, in turn: with the finishing offsets 2 and 3
/// (and 0, 1) they reach track words 9 to 15, none of them the title's, a course's start track,
/// course 3's track or a movie's tone.
inline constexpr std::array<std::uint8_t, 4> GAME_CUE_TRACKS = {9, 10, 11, 12};
/// A character no race seats whose cue entry names a track but is not usable (bit 0 clear).
inline constexpr std::uint8_t GAME_UNUSABLE_CUE_CHARACTER = 3;
inline constexpr std::uint8_t GAME_UNUSABLE_CUE_TRACK = 9;
/// Vehicles with a model on the disc; the first five may also be drawn at random.
inline constexpr std::array<std::uint8_t, 7> GAME_VEHICLES = {0, 3, 18, 25, 30, 6, 24};
inline constexpr std::size_t GAME_DRAWN_VEHICLES = 5;
/// The three-entry vehicle table of the bonus races.
inline constexpr std::array<std::uint8_t, 3> GAME_ROTATION_VEHICLES = {3, 18, 25};
/// A character the executable names a model for that the disc lacks (never drawn), and one it
/// names none for.
inline constexpr std::uint8_t GAME_CHARACTER_NO_FILE = 9;
inline constexpr std::uint8_t GAME_CHARACTER_NO_PATH = 10;
/// A character no race seats (it has no model) whose special the executable names: kind 15,
/// which sets a marker on the floor around each kart it reaches. The racing characters have none.
inline constexpr std::uint8_t GAME_SPECIAL_CHARACTER = 15;
inline constexpr std::uint8_t GAME_SPECIAL_KIND = 15;
/// The default models of kart 0 (character 0 on vehicle 0, which the name tables' entries 0
/// name too, so a kart is drawn from the models it was built from) and the vehicle's wheel
/// count (the built-in record fits four); its chassis is one part more.
inline constexpr const char* GAME_DEFAULT_VEHICLE = "VEHIC_A/RACER.MDL";
inline constexpr const char* GAME_DEFAULT_CHARACTER = "CHARS_A/ZEBLOT.MDL";
inline constexpr std::size_t GAME_DEFAULT_VEHICLE_PARTS = 4;
/// The wheels of the other vehicles (a front and a rear axle).
inline constexpr std::size_t GAME_VEHICLE_WHEELS = 2;
/// The kart template: an identity matrix (nine i16, 4096 on the diagonal).
inline constexpr std::array<std::uint8_t, 18> GAME_KART_TEMPLATE = {
    0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x10};
/// The time limit of every game type (1/300 s).
inline constexpr std::uint32_t GAME_TIME_LIMIT = 180000;

/// "VEHIC_B/CARnn.MDL" / "CHARS_B/FACEnn.MDL" as the executable names them; entry 0 of each
/// table names kart 0's default model.
std::string game_vehicle_model(std::uint8_t vehicle);
std::string game_character_model(std::uint8_t character);

/// Header bytes 4..15 of part 0 of character `c`'s model (its anchor; the default character's
/// is the race course's anchor).
std::array<std::int32_t, 3> game_character_anchor(std::uint8_t character);

/// The racer tables: character records (bytes 0..9), vehicle draw flags, character words, model
/// path pointers, the kart template, the camera oscillator, the time limits and the vehicle
/// rotation table. Run after standard_tables().
void racer_exe_tables(ExeBuilder& exe);

/// The models named above (all but GAME_CHARACTER_NO_FILE), the default vehicle model, and the
/// title course's terrain and DAT.
std::vector<GameFile> racer_files();

}  // namespace gw::testkit
