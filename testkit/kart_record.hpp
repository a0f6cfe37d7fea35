// testkit/kart_record.hpp: synthetic PlayStation kart records (1284 bytes, little-endian) for
// conversion, replay sidecar and render pose tests.
#pragma once

#include <array>
#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

inline constexpr std::size_t KART_RECORD_SIZE = 1284;

/// `size` bytes of pseudo-random content from `seed`: every byte varies, so a conversion that
/// moves, drops or invents a byte shows.
Bytes random_kart_record(std::uint32_t seed, std::size_t size = KART_RECORD_SIZE);

/// A zeroed record with the fields the renderers read: position (bytes 0-11), heading (14) and
/// the body matrix (396-413, nine i16 row by row).
Bytes posed_kart_record(const std::array<std::int32_t, 3>& position, std::int16_t heading,
                        const std::array<std::int16_t, 9>& matrix);

}  // namespace gw::testkit
