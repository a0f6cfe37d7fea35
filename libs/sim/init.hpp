// libs/sim/init.hpp: how the karts of a race are born: the character and vehicle tables of the
// executable, the random racer choice, model paths and loading, the fresh kart record on its
// grid slot and the start-timing pass over all karts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/mdl.hpp"
#include "disc/lib.hpp"
#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim {

// Executable tables of the racers.
inline constexpr std::uint32_t CHARACTER_TABLE_ADDR = 0x800AC22E;  // 20 bytes a character
inline constexpr std::uint32_t VEHICLE_FLAGS_ADDR = 0x800AC5E7;    // 4 bytes a vehicle
inline constexpr std::uint32_t VEHICLE_MODEL_PATHS_ADDR = 0x800AD10C;
inline constexpr std::uint32_t CHARACTER_MODEL_PATHS_ADDR = 0x800AD1CC;
inline constexpr std::uint32_t CHARACTER_WORDS_ADDR = 0x800AC038;
inline constexpr std::uint32_t KART_INIT_TEMPLATE_ADDR = 0x800A87B0;  // 18 bytes
inline constexpr std::uint32_t CAMERA_WOBBLE_ADDR = 0x800AFEF0;       // fourteen u16
inline constexpr std::uint32_t TRAIL_POINTER_BASE = 0x800D4098;       // + 192 x kart index
/// A random id is rand() / 683: 0..47.
inline constexpr std::uint32_t RACER_DRAW_DIVISOR = 683;
inline constexpr std::uint32_t RACER_DRAW_IDS = 48;
/// Wheel sub-records a vehicle record may declare.
inline constexpr std::uint32_t KART_WHEEL_RECORDS_MAX = 28;

// State fields of the start pass, by the record offset they mirror.
inline constexpr std::uint32_t KART_MOOD = 1174;        // u16
inline constexpr std::uint32_t KART_MOOD_TIMER = 1146;  // u16
inline constexpr std::uint32_t KART_NUMBER_AT = 1239;   // u8, the kart's index

/// A racer draw or model that cannot succeed; `text` names what and which.
struct InitError {
  std::string text;
  bool operator==(const InitError&) const = default;
};

/// Byte 0 bit 0 (the character can be picked) and byte 1 (its own vehicle, 255 none) of the
/// character record. Outside the text: the address fault.
std::pair<bool, std::uint8_t> character_vehicle_flags(const ExeText& exe, std::uint8_t character);

using IdAccept = std::function<bool(std::uint8_t)>;

/// Draws characters until one is not taken, can be picked and is accepted. When no id the draw
/// can give qualifies, fails "no character can be picked" instead of drawing forever.
std::expected<std::uint8_t, InitError> pick_random_character(const ExeText& exe,
                                                             std::span<const std::uint8_t> taken,
                                                             const IdAccept& accept, PsRand& rand);

/// A character and a vehicle: the character's own vehicle when it has one that is accepted,
/// else drawn among the vehicles flagged for random draws. Fails "no character can be picked",
/// or "character {}: no vehicle can be drawn" when no drawable vehicle is accepted.
std::expected<std::pair<std::uint8_t, std::uint8_t>, InitError> character_pick(
    const ExeText& exe, std::span<const std::uint8_t> taken, const IdAccept& accept_character,
    const IdAccept& accept_vehicle, PsRand& rand);

/// The disc path of model `id` from a path table ("CHARS_A/ZEBLOT.MDL" from "chars_a\zeblot"):
/// none when the pointer lies outside the text, or the text has no backslash or ends with one.
std::optional<std::string> model_path(const ExeText& exe, std::uint32_t table, std::uint32_t id,
                                      std::string_view extension);

/// Reads and parses a model: "{path}: {debug of the disc or model error}".
std::expected<assets::MdlFile, std::string> load_model(const disc::DiscImage& disc,
                                                       std::string_view path);

/// The anchor height of a character model: bytes 8..11 of its first part's header.
/// "{path}: the model has no parts" for an empty model.
std::expected<std::int32_t, InitError> model_anchor_y(const assets::MdlFile& model,
                                                      std::string_view path);

/// The fourteen u16 of the camera wobble, as 28 bytes.
std::array<std::uint8_t, 28> camera_wobble_from_exe(const ExeText& exe);

/// What a kart is made from.
struct KartInitRequest {
  const CourseWorld& world;
  const std::array<std::uint8_t, 372>& vehicle_record;
  std::uint16_t race_kind = 0;
  std::uint16_t game_type = 0;
  std::uint16_t course_flags = 0;
  std::uint16_t time_limit_on = 0;
  std::uint16_t players = 1;
  std::uint16_t racers = 1;
  std::int32_t slot = 0;
  std::int32_t anchor_y = 0;
  std::uint16_t mood = 0;  // 0 human, 1 computer, 33 and 65 the time-trial karts
  std::uint8_t index = 0;
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
  /// The race standing's start on the course path; run on the fresh state (empty: none).
  std::function<void(KartState&)> progress_start;
};

/// Builds the kart record of a grid slot. Reads 2 to 4 bytes of the executable stream at
/// `rand_cursor` and draws from `rand`. Faults (address, index, more than 28 wheel records) end
/// the start.
KartState kart_init(const KartInitRequest& request, std::uint32_t& rand_cursor, PsRand& rand);

/// The start-timing pass: each kart's attitude bits or its mood timer from the executable
/// stream. `states` in kart order; `racers` the racing karts.
void karts_start_timing(std::span<KartState* const> states, std::uint16_t racers,
                        std::uint16_t game_type, std::uint16_t race_kind, const ExeText& exe,
                        std::uint32_t& rand_cursor);

/// One stand-alone kart record for the menus' preview, built on the session's world and race
/// values without changing the session. Fails with the template routine's text, "vehicle {}: no
/// model", "character {}: no model", "vehicle {}: no template", a model's load or fit text, or
/// "{path}: the model has no parts".
std::expected<std::vector<std::uint8_t>, std::string> session_make_racer(
    const SimSession& session, const disc::DiscImage& disc, std::uint8_t index,
    std::uint8_t character, std::uint8_t vehicle);

}  // namespace gw::sim
