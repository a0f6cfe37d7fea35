// testkit/exe.cpp: the synthetic executable's writer.
#include "testkit/exe.hpp"

#include <cstdio>
#include <cstdlib>

namespace gw::testkit {
namespace {

[[noreturn]] void refuse(const char* what, std::uint32_t addr) {
  std::fprintf(stderr, "ExeBuilder: %s at 0x%08X\n", what, addr);
  std::abort();
}

}  // namespace

ExeBuilder::ExeBuilder() { ensure(DEFAULT_TEXT_END); }

// Grows text_ and used_ together, so one index, addr - LOAD_ADDR, is valid in both. `end` is
// exclusive: the constructor's 0x800B1000 gives 0xA1000 bytes. New bytes are zero and unmarked,
// and a smaller `end` changes nothing.
void ExeBuilder::ensure(std::uint32_t end) {
  if (end < LOAD_ADDR) refuse("address below the load address", end);
  const std::size_t n = end - LOAD_ADDR;
  if (n > text_.size()) {
    text_.resize(n, 0);
    used_.resize(n, false);
  }
}

void ExeBuilder::extend_to(std::uint32_t addr) { ensure(addr); }

void ExeBuilder::put_bytes(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  if (addr < LOAD_ADDR) refuse("write below the load address", addr);
  // Summed in 64 bits because a 32-bit sum would wrap: 4 bytes at 0xFFFFFFFE give 0x100000002, not
  // 2.
  if (std::uint64_t{addr} + bytes.size() > 0xFFFFFFFFull) refuse("write past 4 GiB", addr);
  ensure(addr + static_cast<std::uint32_t>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = addr - LOAD_ADDR + i;
    // Equal bytes may be written twice, so tables can share them. A zero put here counts as
    // written too, and a later nonzero value for it aborts.
    if (used_[at] && text_[at] != bytes[i])
      refuse("conflicting write", addr + static_cast<std::uint32_t>(i));
    text_[at] = bytes[i];
    used_[at] = true;
  }
}

void ExeBuilder::put_u8(std::uint32_t addr, std::uint8_t v) { put_bytes(addr, std::span(&v, 1)); }
void ExeBuilder::put_u16(std::uint32_t addr, std::uint16_t v) { put_bytes(addr, le16(v)); }
void ExeBuilder::put_i16(std::uint32_t addr, std::int16_t v) {
  put_u16(addr, static_cast<std::uint16_t>(v));
}
void ExeBuilder::put_u32(std::uint32_t addr, std::uint32_t v) { put_bytes(addr, le32(v)); }

void ExeBuilder::put_cstring(std::uint32_t addr, std::string_view text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  put_bytes(addr, b);
}

std::uint32_t ExeBuilder::alloc(std::uint32_t n) {
  const std::uint32_t at = pool_next_;
  // Rounds the end up to a multiple of 4 so the next block starts aligned: 5 bytes at 0x800B1000
  // move it to 0x800B1008. The reserved bytes stay unmarked until a put_* call fills them.
  const std::uint32_t next = (at + n + 3) & ~3u;
  if (next > POOL_END || next < at) refuse("text pool full", at);
  pool_next_ = next;
  ensure(next);
  return at;
}

std::uint32_t ExeBuilder::alloc_cstring(std::string_view text) {
  const std::uint32_t at = alloc(static_cast<std::uint32_t>(text.size()) + 1);
  put_cstring(at, text);
  return at;
}

// Each call stores a fresh copy, so a second call for the same slot aborts even with equal text:
// the addresses differ.
std::uint32_t ExeBuilder::put_pointer_to_text(std::uint32_t slot, std::string_view text) {
  const std::uint32_t at = alloc_cstring(text);
  put_u32(slot, at);
  return at;
}

bool ExeBuilder::written(std::uint32_t addr) const {
  return addr >= LOAD_ADDR && addr - LOAD_ADDR < used_.size() && used_[addr - LOAD_ADDR];
}

Bytes ExeBuilder::build() const {
  Bytes out(2048, 0);
  const char magic[] = "PS-X EXE";
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(magic[i]);
  put_le32(out, 16, LOAD_ADDR);  // initial program counter: the start of the text
  put_le32(out, 24, LOAD_ADDR);
  // The size counts the zero-filled gaps as well as the bytes written.
  put_le32(out, 28, static_cast<std::uint32_t>(text_.size()));
  out.insert(out.end(), text_.begin(), text_.end());
  return out;
}

}  // namespace gw::testkit
