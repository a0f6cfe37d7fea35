// testkit/ram_objects.cpp: moving-object records in a RAM image.
#include "testkit/ram_objects.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gw::testkit {

// Writes one object record into a RAM image, aborting if the record would run past its end.
void put_ram_object(Bytes& ram, std::uint32_t index, const std::array<std::int32_t, 4>& xyzw,
                    std::uint16_t id, const std::array<std::uint8_t, 2>& size,
                    const std::array<std::uint8_t, 3>& colour) {
  // The mask turns the address into an image offset: 0x800D75D0 becomes 0xD75D0, so record 2
  // starts at 0xD7628.
  const std::size_t at = (RAM_OBJECTS_ADDR & 0x1FFFFFu) + std::size_t{RAM_OBJECT_SIZE} * index;
  if (at + RAM_OBJECT_SIZE > ram.size()) {
    std::fprintf(stderr, "put_ram_object: record %u outside the image\n", index);
    std::abort();
  }
  // The fill has to come first, since it covers the whole record and would wipe out fields already
  // written.
  std::fill_n(ram.begin() + static_cast<std::ptrdiff_t>(at), RAM_OBJECT_SIZE, std::uint8_t{0xA5});
  for (std::size_t k = 0; k < 3; ++k)
    put_le32(ram, at + 4 * k, static_cast<std::uint32_t>(xyzw[k]));
  put_le32(ram, at + 16, static_cast<std::uint32_t>(xyzw[3]));
  put_le16(ram, at + 20, id);
  std::copy(size.begin(), size.end(), ram.begin() + static_cast<std::ptrdiff_t>(at + 26));
  std::copy(colour.begin(), colour.end(), ram.begin() + static_cast<std::ptrdiff_t>(at + 35));
}

}  // namespace gw::testkit
