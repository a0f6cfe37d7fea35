// testkit/ffmpeg.hpp: the system's ffmpeg as an independent reader of the files our writers make
// (tests compare its output with our decoders'), and the processor time a child command uses
// (benchmarks set our decoders beside it on a shared machine).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// True when an ffmpeg program can be run.
bool ffmpeg_available();

/// Writes `input` to a temporary file and runs
/// "ffmpeg -nostdin -v error -y -f <input_format> -i <in> <output_args> <out>"; returns the output
/// file's bytes, or none when ffmpeg fails (its messages are kept out of the test log).
std::optional<Bytes> ffmpeg_convert(const Bytes& input, std::string_view input_format,
                                    std::string_view output_args);

/// Runs `command` through the shell and returns the processor seconds (user + system) it used,
/// or none when it failed.
std::optional<double> run_for_cpu_seconds(const std::string& command);

}  // namespace gw::testkit
