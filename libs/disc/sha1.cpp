// libs/disc/sha1.cpp: SHA-1 block functions (portable and x86 SHA extensions), the streaming
// hasher and the whole-file digest.
#include "disc/sha1.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Computes SHA-1 digests of byte runs, strings and whole files. A Sha1 object picks one block
// function in its constructor through choose(), either the portable rounds or the x86 SHA
// instructions, and uses it for its whole life; both take the same state layout and give the same
// result. update() compresses whole 64-byte blocks straight from the caller's memory and keeps the
// rest in pending_, and finish() pads that rest and compresses it as the end of the message.
// disc_sha1_file() runs a file through the same path in large chunks and returns the digest as hex
// text.
#define GW_SHA1_X86 1
#endif

namespace gw::disc {
namespace {

constexpr std::array<std::uint32_t, 5> INITIAL_STATE = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu,
                                                        0x10325476u, 0xC3D2E1F0u};
constexpr std::size_t BLOCK_SIZE = 64;
// A multiple of BLOCK_SIZE (1048576 / 64 = 16384 blocks), so full chunks are compressed in place
// and never pass through pending_.
constexpr std::size_t FILE_CHUNK = 1 << 20;

// n must stay within 1..31: a count of 0 would shift right by 32, which is undefined for a 32-bit
// value. The rounds use 1, 5 and 30.
constexpr std::uint32_t rol(std::uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// One round: the five working words rotate through the parameters instead of being moved, so
// the compiler keeps all of them in registers.
#define GW_SHA1_ROUND(a, b, c, d, e, f, k, w) \
  do {                                        \
    e += rol(a, 5) + (f) + (k) + (w);         \
    b = rol(b, 30);                           \
  } while (0)

// Runs 80 rounds on each block and adds the result to the state, so `state` chains from block to
// block and from call to call. `data` must hold count * 64 bytes, at any alignment.
void blocks_portable(std::uint32_t* state, const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += BLOCK_SIZE) {
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
    // w[t] for t >= 16, kept in a ring of sixteen words.
    const auto next_w = [&w](int t) {
      // Adding 13, 8, 2 and 0 modulo 16 is the same as going back 3, 8, 14 and 16 words. For t =
      // 16 this reads slots 13, 8, 2 and 0, then overwrites slot 0, whose old word no later round
      // needs. So next_w must run exactly once for each t, in rising order; the round macro uses
      // its `w` argument once for that reason.
      const std::uint32_t v =
          rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      w[t & 15] = v;
      return v;
    };
    const auto wt = [&w, &next_w](int t) { return t < 16 ? w[t] : next_w(t); };
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // After five rounds each working word is back in its own parameter position, which is why the
    // loops step by 5 and the five lines differ only in how the names are rotated. This loop needs
    // wt because rounds 0 to 15 take the message words as loaded and 16 to 19 already need
    // computed ones.
    for (int t = 0; t < 20; t += 5) {
      GW_SHA1_ROUND(a, b, c, d, e, (b & c) | (~b & d), 0x5A827999u, wt(t));
      GW_SHA1_ROUND(e, a, b, c, d, (a & b) | (~a & c), 0x5A827999u, wt(t + 1));
      GW_SHA1_ROUND(d, e, a, b, c, (e & a) | (~e & b), 0x5A827999u, wt(t + 2));
      GW_SHA1_ROUND(c, d, e, a, b, (d & e) | (~d & a), 0x5A827999u, wt(t + 3));
      GW_SHA1_ROUND(b, c, d, e, a, (c & d) | (~c & e), 0x5A827999u, wt(t + 4));
    }
    for (int t = 20; t < 40; t += 5) {
      GW_SHA1_ROUND(a, b, c, d, e, b ^ c ^ d, 0x6ED9EBA1u, next_w(t));
      GW_SHA1_ROUND(e, a, b, c, d, a ^ b ^ c, 0x6ED9EBA1u, next_w(t + 1));
      GW_SHA1_ROUND(d, e, a, b, c, e ^ a ^ b, 0x6ED9EBA1u, next_w(t + 2));
      GW_SHA1_ROUND(c, d, e, a, b, d ^ e ^ a, 0x6ED9EBA1u, next_w(t + 3));
      GW_SHA1_ROUND(b, c, d, e, a, c ^ d ^ e, 0x6ED9EBA1u, next_w(t + 4));
    }
    for (int t = 40; t < 60; t += 5) {
      // The majority function: each result bit is the value that at least two of b, c and d have.
      GW_SHA1_ROUND(a, b, c, d, e, (b & c) | (d & (b | c)), 0x8F1BBCDCu, next_w(t));
      GW_SHA1_ROUND(e, a, b, c, d, (a & b) | (c & (a | b)), 0x8F1BBCDCu, next_w(t + 1));
      GW_SHA1_ROUND(d, e, a, b, c, (e & a) | (b & (e | a)), 0x8F1BBCDCu, next_w(t + 2));
      GW_SHA1_ROUND(c, d, e, a, b, (d & e) | (a & (d | e)), 0x8F1BBCDCu, next_w(t + 3));
      GW_SHA1_ROUND(b, c, d, e, a, (c & d) | (e & (c | d)), 0x8F1BBCDCu, next_w(t + 4));
    }
    for (int t = 60; t < 80; t += 5) {
      GW_SHA1_ROUND(a, b, c, d, e, b ^ c ^ d, 0xCA62C1D6u, next_w(t));
      GW_SHA1_ROUND(e, a, b, c, d, a ^ b ^ c, 0xCA62C1D6u, next_w(t + 1));
      GW_SHA1_ROUND(d, e, a, b, c, e ^ a ^ b, 0xCA62C1D6u, next_w(t + 2));
      GW_SHA1_ROUND(c, d, e, a, b, d ^ e ^ a, 0xCA62C1D6u, next_w(t + 3));
      GW_SHA1_ROUND(b, c, d, e, a, c ^ d ^ e, 0xCA62C1D6u, next_w(t + 4));
    }
    // The block's result is added to the state it started from, modulo 2^32; the next block starts
    // from these sums.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef GW_SHA1_ROUND

#ifdef GW_SHA1_X86

bool cpu_has_sha() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // These bits must be read before the next query, which overwrites ecx. SSSE3 is needed for the
  // byte shuffle in blocks_cpu, SSE4.1 for its lane extract.
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// Four rounds as one instruction; the round function (0..3) must be a constant.
template <int F>
__attribute__((target("sha,sse4.1"), always_inline)) inline __m128i rounds4(__m128i abcd,
                                                                            __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, F);
}

// Twenty groups of four rounds. `w` holds the message words of the last four groups; a group's
// words come from the four before it (msg1/xor/msg2 is the w[t-3]^w[t-8]^w[t-14]^w[t-16] rule).
template <int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void group(__m128i& abcd, __m128i& e,
                                                                       __m128i& prev,
                                                                       __m128i (&w)[4]) {
  // Groups 0 to 3 use the sixteen loaded words. From group 4 on, slot G % 4 holds the words of
  // group G - 4, the oldest, and is replaced by the new ones: group 4 reads slots 0, 1, 2 and 3
  // and writes slot 0.
  if constexpr (G >= 4) {
    __m128i x = _mm_sha1msg1_epu32(w[G % 4], w[(G + 1) % 4]);
    x = _mm_xor_si128(x, w[(G + 2) % 4]);
    w[G % 4] = _mm_sha1msg2_epu32(x, w[(G + 3) % 4]);
  }
  __m128i e_in;
  // Only the first group has a ready-made e to add. Later ones derive it from `prev`, the state
  // before the previous group: its a, rotated by 30, is the e of four rounds later.
  if constexpr (G == 0) {
    e_in = _mm_add_epi32(e, w[0]);
  } else {
    e_in = _mm_sha1nexte_epu32(prev, w[G % 4]);
  }
  prev = abcd;
  // Five groups make twenty rounds, so G / 5 selects the round function: groups 0 to 4 use 0,
  // group 5 (rounds 20 to 23) starts 1.
  abcd = rounds4<G / 5>(abcd, e_in);
}

// The comma fold runs the groups strictly from 0 to 19; each one depends on the `prev` and `w`
// left by the one before.
template <int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void all_groups(
    __m128i& abcd, __m128i& e, __m128i& prev, __m128i (&w)[4], std::integer_sequence<int, G...>) {
  (group<G>(abcd, e, prev, w), ...);
}

__attribute__((target("sha,sse4.1"))) void blocks_cpu(std::uint32_t* state,
                                                      const std::uint8_t* data, std::size_t count) {
  // Reverses all sixteen bytes, which turns the big-endian words into native ones and also puts
  // the first word in lane 3, where the SHA instructions expect it.
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Lane 3 holds a, lane 0 holds d; e sits in lane 3 of its own register.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, data += BLOCK_SIZE) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byte_swap);
    __m128i prev = abcd;
    all_groups(abcd, e, prev, w, std::make_integer_sequence<int, 20>{});
    // `prev` is still the state before the last group, so this yields the final e and adds the
    // saved one in a single step.
    e = _mm_sha1nexte_epu32(prev, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

#else

bool cpu_has_sha() { return false; }
// Lets choose() name blocks_cpu on every platform. With cpu_has_sha() false here, it is never the
// function chosen.
void blocks_cpu(std::uint32_t* state, const std::uint8_t* data, std::size_t count) {
  blocks_portable(state, data, count);
}

#endif

bool cpu_path() {
  // The CPU is queried once, on the first call; later calls reuse the answer.
  static const bool available = cpu_has_sha();
  return available;
}

Sha1::BlockFn choose(Sha1Engine engine) {
  if (engine == Sha1Engine::Portable || !cpu_path()) return &blocks_portable;
  return &blocks_cpu;
}

}  // namespace

bool sha1_cpu_path_available() { return cpu_path(); }

Sha1::Sha1(Sha1Engine engine) : blocks_(choose(engine)), state_(INITIAL_STATE) {}

// Between calls pending_len_ stays below 64. With 60 bytes pending and 70 new ones, 4 complete the
// pending block, 64 are compressed in place and 2 are kept.
void Sha1::update(std::span<const std::uint8_t> bytes) {
  total_len_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  if (pending_len_ > 0) {
    const std::size_t take = std::min(n, BLOCK_SIZE - pending_len_);
    std::copy_n(p, take, pending_.begin() + static_cast<std::ptrdiff_t>(pending_len_));
    pending_len_ += take;
    p += take;
    n -= take;
    // The input ran out before the block was full. Going on would set pending_len_ to 0 below and
    // lose the bytes gathered so far.
    if (pending_len_ < BLOCK_SIZE) return;
    blocks_(state_.data(), pending_.data(), 1);
    pending_len_ = 0;
  }
  const std::size_t whole = n / BLOCK_SIZE;
  if (whole > 0) blocks_(state_.data(), p, whole);
  p += whole * BLOCK_SIZE;
  n -= whole * BLOCK_SIZE;
  std::copy_n(p, n, pending_.begin());
  pending_len_ = n;
}

void Sha1::update(std::string_view text) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Pads into the running state and resets nothing, so the object must not be updated or finished
// again afterwards.
Sha1Digest Sha1::finish() {
  const std::uint64_t bits = total_len_ * 8;
  std::array<std::uint8_t, 2 * BLOCK_SIZE> tail{};
  std::copy_n(pending_.begin(), pending_len_, tail.begin());
  tail[pending_len_] = 0x80;
  // The length needs 8 bytes after the 0x80 marker: 56 or more pending bytes take a second block.
  const std::size_t len = pending_len_ + 9 <= BLOCK_SIZE ? BLOCK_SIZE : 2 * BLOCK_SIZE;
  // Writes the bit count big-endian into the last 8 bytes. For "abc" the count is 24: tail[3] is
  // 0x80, tail[63] is 0x18 and everything between is zero.
  for (int i = 0; i < 8; ++i) tail[len - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  blocks_(state_.data(), tail.data(), len / BLOCK_SIZE);
  Sha1Digest out{};
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      out[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  return out;
}

Sha1Digest sha1(std::span<const std::uint8_t> bytes, Sha1Engine engine) {
  Sha1 h(engine);
  h.update(bytes);
  return h.finish();
}

Sha1Digest sha1(std::string_view text, Sha1Engine engine) {
  Sha1 h(engine);
  h.update(text);
  return h.finish();
}

std::string sha1_hex(const Sha1Digest& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (const std::uint8_t b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<std::string, std::error_code> disc_sha1_file(const std::filesystem::path& path,
                                                           Sha1Engine engine) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Cleared so that an old errno is not reported as this call's error; if the library sets none,
  // EIO stands in.
  errno = 0;
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
  // Our own 1 MiB reads; the stream's buffer would only add a copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::vector<std::uint8_t> buffer(FILE_CHUNK);
  Sha1 h(engine);
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0) h.update(std::span(buffer.data(), n));
    // A short count means an error or the end of the file. A file of exactly 1 MiB fills the first
    // read and ends on a second one of 0 bytes; an empty file gives the digest of no bytes.
    if (n < buffer.size()) {
      if (std::ferror(file.get()))
        return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
      if (std::feof(file.get())) break;
    }
  }
  return sha1_hex(h.finish());
}

}  // namespace gw::disc
