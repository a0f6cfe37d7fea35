// testkit/bytes.hpp: little helpers for writing test bytes (little- and big-endian numbers,
// concatenation, padding).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace gw::testkit {

using Bytes = std::vector<std::uint8_t>;

Bytes le16(std::uint16_t v);
Bytes le32(std::uint32_t v);
Bytes be16(std::uint16_t v);
Bytes be32(std::uint32_t v);
Bytes text_bytes(std::string_view s);
Bytes cat(std::initializer_list<std::span<const std::uint8_t>> parts);

void put_le16(Bytes& out, std::size_t at, std::uint16_t v);
void put_le32(Bytes& out, std::size_t at, std::uint32_t v);
void put_be32(Bytes& out, std::size_t at, std::uint32_t v);

}  // namespace gw::testkit
