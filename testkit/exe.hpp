// testkit/exe.hpp: writes a synthetic PS-X EXE: a 2048-byte header and a text image loaded at
// 0x80010000, filled by PlayStation address. A second write of different bytes to an address
// already written is refused (the builder aborts with the address), so two tables that would
// overlap in a fixture are caught where they are laid out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

class ExeBuilder {
 public:
  static constexpr std::uint32_t LOAD_ADDR = 0x80010000;
  /// The text always reaches at least this far (every table the game reads lies below it).
  static constexpr std::uint32_t DEFAULT_TEXT_END = 0x800B1000;
  /// Free text pool for strings placed by alloc_* (after every fixed table).
  static constexpr std::uint32_t POOL_START = 0x800B1000;
  static constexpr std::uint32_t POOL_END = 0x800C0000;

  ExeBuilder();

  void put_u8(std::uint32_t addr, std::uint8_t v);
  void put_u16(std::uint32_t addr, std::uint16_t v);
  void put_i16(std::uint32_t addr, std::int16_t v);
  void put_u32(std::uint32_t addr, std::uint32_t v);
  void put_bytes(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  /// The text followed by a NUL.
  void put_cstring(std::uint32_t addr, std::string_view text);
  /// Places `text` (NUL-terminated) in the pool and returns its address.
  std::uint32_t alloc_cstring(std::string_view text);
  /// Reserves `n` bytes (aligned to 4) in the pool and returns their address.
  std::uint32_t alloc(std::uint32_t n);
  /// A pointer slot: the u32 at `slot` holds the address of a pooled copy of `text`.
  std::uint32_t put_pointer_to_text(std::uint32_t slot, std::string_view text);
  /// Moves the end of the text (exclusive) to at least `addr`.
  void extend_to(std::uint32_t addr);

  /// Fills the sine, arctangent and square-root tables by their formulas and every other table the
  /// game reads with values that keep the simulation in range (testkit/exe_tables.cpp).
  void standard_tables();

  /// True when the byte at addr has been written.
  bool written(std::uint32_t addr) const;
  /// The whole file: header (magic, load address, text size) + text.
  Bytes build() const;

 private:
  void ensure(std::uint32_t end);
  Bytes text_;
  std::vector<bool> used_;
  std::uint32_t pool_next_ = POOL_START;
};

}  // namespace gw::testkit
