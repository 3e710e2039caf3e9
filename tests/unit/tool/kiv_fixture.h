// Runs kiv commands in-process against a scratch data directory and writes
// perches in the tool's on-disk form, for the tests of the commands.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatch.h"
#include "fd_io.h"
#include "process_liveness.h"
#include "scratch_stream.h"
#include "temp_dir.h"
#include "tool_context.h"

namespace kiv::testing {

// A process id no process has: above every system's limit, yet a valid
// number in a perch record.
inline constexpr long long kGonePid = 4294967295;

inline bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

class KivFixture {
 public:
  const std::filesystem::path& data() const { return data_; }
  std::filesystem::path kivery() const { return data_ / "kivery"; }

  // Environment of the next runs.
  std::optional<std::string> session_id;
  std::optional<std::string> parent_id;

  CommandResult run(std::vector<std::string> args, std::string_view input = {}) const {
    const UniqueFd in = scratch_stream_with(input);
    return run_reading(std::move(args), in.get());
  }

  // A run whose standard input is `in_fd` (a terminal, say).
  CommandResult run_reading(std::vector<std::string> args, int in_fd) const {
    const UniqueFd out = scratch_stream();
    const UniqueFd err = scratch_stream();
    ToolContext context;
    context.data_root = data_;
    context.session_id = session_id;
    context.parent_id = parent_id;
    context.in_fd = in_fd;
    context.out_fd = out.get();
    context.err_fd = err.get();
    CommandResult result;
    result.status = run_tool(context, args);
    result.out = stream_contents(out.get());
    result.err = stream_contents(err.get());
    return result;
  }

  // A perch directory at `relative` (under kivery/) with inbox, record and,
  // when `ready`, the ready marker.
  std::filesystem::path write_perch(const std::filesystem::path& relative, std::string_view id, long long pid,
                                    std::string_view state = "listener", bool ready = true,
                                    std::string_view session = "test-session") const {
    const std::filesystem::path dir = kivery() / relative;
    std::filesystem::create_directories(dir / "inbox");
    if (ready) write_file(dir / "ready", "");
    write_file(dir / "info.json", "{\"kiv_id\":\"" + std::string(id) + "\",\"started\":\"2026-05-21T00:00:00Z\"," +
                                      "\"mode\":\"listen\",\"pid\":" + std::to_string(pid) +
                                      ",\"session_id\":\"" + std::string(session) + "\",\"state\":\"" +
                                      std::string(state) + "\"}");
    return dir;
  }

  static void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static long long own_pid() { return kiv::own_pid(); }

 private:
  TempDir home_;
  std::filesystem::path data_ = home_.path() / ".yrt";
};

// Names of the entries of `dir`, sorted; empty when it does not exist.
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kiv::testing
