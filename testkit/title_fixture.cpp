// testkit/title_fixture.cpp: the fixture title course.
#include "testkit/title_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "testkit/actors_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/course_scenery.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::testkit {

namespace {

// Executable addresses of the tables the title scene reads.
constexpr std::uint32_t VEHICLE_MODEL_PATHS = 0x800AD10C;    // u32 text pointer per vehicle
// The vehicle table ends where this one starts: 0xC0 bytes hold 48 pointers, so vehicle 47's, at
// 0x800AD1C8, is the last that fits.
constexpr std::uint32_t CHARACTER_MODEL_PATHS = 0x800AD1CC;  // u32 text pointer per character
constexpr std::uint32_t TEMPLATE_STORE_RUN = 0x80088018;     // the template routine's stores
// Bytes from one vehicle's template to the next.
constexpr std::uint32_t TEMPLATE_SIZE = 372;
// Offset of the part count byte within a template; signed 16-bit because it ends up in a store
// instruction's offset field.
constexpr std::int16_t TEMPLATE_PART_COUNT = 348;

// The executable's form of the path uses backslashes, while the disc file list uses forward
// slashes.
std::string title_path() {
  std::string p = standard_course_path(TITLE_COURSE_ID);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

// Gives every part of a model its own position, with mixed signs, so a test can tell which part it
// reads. Id 3, part 1 gives {32, -72, 8}.
std::array<std::int32_t, 3> title_model_part_position(std::uint8_t id, std::size_t p) {
  const auto k = static_cast<std::int32_t>(id);
  const auto q = static_cast<std::int32_t>(p);
  return {10 * k + q + 1, -(20 * k + 5 * q + 7), 3 * k - q};
}

// The number is padded to two digits, so vehicle 3 gives CAR03. title_exe_tables() builds its
// stored text from this same path, which keeps pointer and file in step.
std::string title_vehicle_model_path(std::uint8_t vehicle) {
  return fmt::format("VEHIC_B/CAR{:02}.MDL", vehicle);
}

std::string title_character_model_path(std::uint8_t character) {
  return fmt::format("CHARS_B/FACE{:02}.MDL", character);
}

// All parts share one small triangle and differ only in the position written into their headers.
MdlBuilder title_model(std::uint8_t id, std::size_t parts) {
  MdlBuilder m;
  MdlPacket tri;
  tri.vertices = {{0, 0, 0, 0, 0}, {8, 0, 0, 0, 0}, {0, 8, 0, 0, 0}};
  for (std::size_t p = 0; p < parts; ++p) {
    m.add(1, mdl_poly_list_bytes({tri}));
    const auto pos = title_model_part_position(id, p);
    for (std::size_t i = 0; i < 3; ++i) {
      // Going through unsigned keeps the two's complement bits, so -72 is stored low byte first as
      // B8 FF FF FF.
      const auto v = static_cast<std::uint32_t>(pos[i]);
      for (std::size_t b = 0; b < 4; ++b)
        m.parts[p].header[4 + 4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  }
  return m;
}

// Adds one mesh, then a descriptor and a layer 0 object for each marker position, and finally
// points the special slots at those objects. The object indices are kept in the result because the
// slots and the tests refer to them.
TitleDat title_course_dat() {
  TitleDat t{race_course_dat(), {}};
  DatBuilder& d = t.dat;
  DatMeshModel mesh;
  mesh.vertices = {{0, 0, 0, 0}, {16, 0, 0, 0}, {0, 0, 16, 0}};
  const std::size_t model = d.add_mesh(mesh);
  for (std::size_t i = 0; i < TITLE_MARKER_OBJECTS.size(); ++i) {
    const auto& pos = TITLE_MARKER_OBJECTS[i];
    const std::size_t desc =
        d.add_descriptor({pos, {}, false, {4096, 4096, 4096}, {}, 0, model, 0});
    t.objects[i] = d.add_object(0, {pos, 32, 0x01, 0, desc, 0});
  }
  // The slots must exist before they are assigned below.
  d.specials.resize(TITLE_DAT_SLOTS);
  // Each marker owns two neighbouring slots from 104 on: marker 0 has 104 and 105, marker 1 has
  // 106 and 107.
  const auto marker_slot = [](std::size_t marker, std::size_t which) {
    return 104 + 2 * marker + which;
  };
  d.specials[marker_slot(0, 0)] = {t.objects[0], 0};
  d.specials[marker_slot(0, 1)] = {t.objects[1], 0};
  d.specials[marker_slot(1, 1)] = {t.objects[2], 0};
  d.specials[marker_slot(2, 0)] = {t.objects[3], 0};
  // 104 + 2 * 19 = 142 is the last of the 143 slots, so this marker's second slot must not be
  // written.
  d.specials[marker_slot(19, 0)] = {t.objects[4], 0};
  return t;
}

std::vector<GameFile> title_course_files() {
  const std::string path = title_path();
  // Only the DAT is kept here, and the scenery goes into this copy; title_course_dat() itself
  // returns a course without it.
  DatBuilder dat = title_course_dat().dat;
  add_course_scenery(dat, CourseMirror::Off);
  std::vector<GameFile> files = {GameFile{path + ".TER", race_course_ter().build()},
                                 GameFile{path + ".DAT", dat.build().bytes},
                                 GameFile{"CHARS_A/ZEBLOT.MDL", race_course_model().build()}};
  for (const std::uint8_t v : TITLE_VEHICLES_LOADED)
    files.push_back({title_vehicle_model_path(v), title_model(v, 2).build()});
  // Three bytes stand where a model should be, so loading this vehicle has to fail on its
  // contents. TITLE_VEHICLE_NO_FILE gets no entry at all.
  files.push_back({title_vehicle_model_path(TITLE_VEHICLE_BROKEN), Bytes{1, 2, 3}});
  // A valid model with one part, while title_exe_tables() sets this vehicle's template to two.
  files.push_back({title_vehicle_model_path(TITLE_VEHICLE_UNFITTING),
                   title_model(TITLE_VEHICLE_UNFITTING, 1).build()});
  for (const std::uint8_t c : TITLE_CHARACTERS_NAMED) {
    if (c != TITLE_CHARACTER_NO_FILE)
      files.push_back({title_character_model_path(c), title_model(c, 1).build()});
  }
  return files;
}

void title_exe_tables(ExeBuilder& exe) {
  // Takes a copy to edit. The path must end in a dot and three letters, as exactly four characters
  // are cut off.
  const auto text_path = [](std::string disc_path) {
    // "VEHIC_B/CAR03.MDL" is stored as "vehic_b\car03".
    disc_path.resize(disc_path.size() - 4);
    std::replace(disc_path.begin(), disc_path.end(), '/', '\\');
    // tolower() is undefined for negative values, hence the step through unsigned char.
    for (char& ch : disc_path) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return disc_path;
  };
  // The vehicles with a missing, broken or unfitting model get pointers too, so that the failure
  // shows up when the file is loaded and not when it is named.
  std::vector<std::uint8_t> vehicles(TITLE_VEHICLES_LOADED.begin(), TITLE_VEHICLES_LOADED.end());
  vehicles.insert(vehicles.end(),
                  {TITLE_VEHICLE_NO_FILE, TITLE_VEHICLE_BROKEN, TITLE_VEHICLE_UNFITTING});
  for (const std::uint8_t v : vehicles)
    exe.put_pointer_to_text(VEHICLE_MODEL_PATHS + 4u * v, text_path(title_vehicle_model_path(v)));
  for (const std::uint8_t c : TITLE_CHARACTERS_NAMED)
    exe.put_pointer_to_text(CHARACTER_MODEL_PATHS + 4u * c,
                            text_path(title_character_model_path(c)));

  // t1 = the template area; t2 = 2; one byte store of the part count per two-part template.
  constexpr std::uint32_t T1 = 9, T2 = 10;
  // addiu sign-extends its operand, so the upper half is one higher than the result's: 0x800E0000
  // - 0x7030 = 0x800D8FD0.
  std::vector<std::uint32_t> run = {mips_lui(T1, 0x800E), mips_addiu(T1, T1, -0x7030),
                                    mips_ori(T2, 0, 2)};
  // Opcode 40 is sb. Vehicle 3 stores at offset 348 + 372 * 3 = 1464 and vehicle 7 at 2952; beyond
  // vehicle 87 the offset would no longer fit 16 signed bits.
  for (const std::uint8_t v : TITLE_VEHICLES_TWO_PARTS)
    run.push_back(
        mips_mem(40, T2, T1, static_cast<std::int16_t>(TEMPLATE_PART_COUNT + TEMPLATE_SIZE * v)));
  for (std::size_t i = 0; i < run.size(); ++i)
    exe.put_u32(TEMPLATE_STORE_RUN + 4 * static_cast<std::uint32_t>(i), run[i]);
}

// The standard tables go in first, since title_exe_tables() needs them in place, and build() comes
// after everything is written.
Bytes title_exe() {
  ExeBuilder exe;
  exe.standard_tables();
  race_course_exe_tables(exe);
  title_exe_tables(exe);
  return exe.build();
}

}  // namespace gw::testkit
