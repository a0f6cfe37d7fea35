// game/shell/capture.hpp: playing a capture of the console game's RAM (one snapshot of chosen
// address ranges per captured video frame) through the renderer: the karts, the player's kart
// record and the camera drawn come from the captured frames, one clock step a tick.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "services/capturerun.hpp"

namespace gw::game {

/// The integers of the array that follows "key" in a JSON text, nested arrays flattened; every
/// character other than '-' and a digit separates numbers, pieces that do not read are dropped.
/// Empty when the key, its '[' or the matching ']' is missing.
std::vector<std::int64_t> json_number_list(std::string_view text, std::string_view key);

/// Opens DIR/meta.json and DIR/frames.bin. A region list whose lengths overflow, or a frame
/// larger than frames.bin, is refused with an error naming meta.json.
std::expected<CaptureRun, std::string> capture_open(const std::filesystem::path& dir);

/// Frame i's bytes; none when it lies (even partly) outside frames.bin.
std::optional<std::vector<std::uint8_t>> capture_read_frame(CaptureRun& run, std::uint64_t i);

/// Where the range [address, address + n) lies in a frame: in the first region that holds it
/// whole; none when no region does or the frame is too short.
std::optional<std::span<const std::uint8_t>> capture_range(const CaptureRun& run,
                                                           std::span<const std::uint8_t> frame,
                                                           std::uint32_t address, std::uint64_t n);

/// Kart slot s's record bytes in a frame.
std::optional<std::pair<std::uint8_t, std::span<const std::uint8_t>>> capture_kart_record(
    const CaptureRun& run, std::span<const std::uint8_t> frame, std::uint8_t slot);

/// Inserts the capture of "--replay-capture DIR" when the option is given; a capture that does
/// not open is fatal ("open --replay-capture DIR (meta.json, frames.bin): {error}").
void capture_insert_from_args(engine::App& app);

/// Fixed update, after the race driver and before the kart spawning: shows the next captured
/// clock step in place of the simulation's karts, player record and camera.
void capture_step(engine::World& world);

}  // namespace gw::game
