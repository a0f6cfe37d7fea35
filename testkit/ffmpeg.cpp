// testkit/ffmpeg.cpp: running ffmpeg on temporary files.
#include "testkit/ffmpeg.hpp"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "testkit/tempdir.hpp"

namespace gw::testkit {
namespace {

// Runs shell commands and waits for them, either converting bytes through temporary files or
// measuring processor time. User and system time are summed over children that have ended and been
// waited for, so a command counts once std::system returns.
double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Single-quoted for the shell (the paths are our own temporary files).
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

// A shell that cannot find the program exits with a nonzero status, which reads as unavailable.
bool ffmpeg_available() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

std::optional<Bytes> ffmpeg_convert(const Bytes& input, std::string_view input_format,
                                    std::string_view output_args) {
  TempDir dir;
  const auto in = dir.path() / "in";
  const auto out = dir.path() / "out";
  // The unnamed stream closes at the end of this statement, so the input is fully flushed before
  // ffmpeg opens it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size()));
  // The format and output arguments go in unquoted, so output_args can hold several options.
  const std::string cmd = "ffmpeg -nostdin -v error -y -f " + std::string(input_format) + " -i " +
                          quoted(in) + " " + std::string(output_args) + " " + quoted(out) + " 2>" +
                          quoted(dir.path() / "messages");
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream f(out, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::optional<double> run_for_cpu_seconds(const std::string& command) {
  // The counter is cumulative, hence the difference; other children reaped meanwhile would be
  // included.
  const double before = children_cpu_seconds();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return children_cpu_seconds() - before;
}

}  // namespace gw::testkit
