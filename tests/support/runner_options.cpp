/*
 * Turns the runner's arguments into a RunnerOptions value, then applies its filters and skips to a
 * table of tests. parse_runner_options makes one left-to-right pass through an ArgCursor, which
 * lets an option take the following argument as its value. The first mistake ends the pass with a
 * message and no options, so a caller gets either complete settings or an error. select_tests
 * reads only the filters, the exact flag and the skips.
 */
#include "runner_options.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace kivtest {
namespace {

// Inclusive upper bounds for --test-threads and --timeout. The error messages print them, so a
// change here changes that text too.
constexpr unsigned long kMaxThreads = 1024;
constexpr unsigned long kMaxTimeoutSeconds = 1'000'000;

// hardware_concurrency may return 0 when the count is unknown; max turns that into one thread.
std::size_t default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Accepts plain decimal digits alone: from_chars skips no spaces, takes no plus sign and, for an
// unsigned type, no minus. `stop != end` rejects leftovers, so "12s" fails although 12 was read,
// and a number too large for unsigned long fails through `error`.
std::optional<unsigned long> parse_count(std::string_view text, unsigned long max) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > max) return std::nullopt;
  return value;
}

// Walks the arguments, splitting "--name=value" and taking separate values.
class ArgCursor {
 public:
  explicit ArgCursor(std::span<const std::string_view> args) : args_(args) {}

  bool done() const { return index_ >= args_.size(); }
  // Call only while done() is false; the index is not checked here.
  std::string_view next() { return args_[index_++]; }

  // The value of option `name`: the part after '=' or the next argument.
  std::optional<std::string_view> value(std::optional<std::string_view> inline_value) {
    // A present but empty inline value, as in "--skip=", still counts, and the next argument is
    // left alone. Without one, the next argument is taken whatever it looks like: "--skip --list"
    // skips names containing "--list".
    if (inline_value) return inline_value;
    if (done()) return std::nullopt;
    return next();
  }

 private:
  std::span<const std::string_view> args_;
  std::size_t index_ = 0;
};

ParsedOptions usage_error(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace

ParsedOptions parse_runner_options(std::span<const std::string_view> args) {
  RunnerOptions options;
  options.test_threads = default_threads();
  ArgCursor cursor(args);
  bool options_ended = false;
  while (!cursor.done()) {
    std::string_view arg = cursor.next();
    // A lone "-" is a filter, and so is everything after "--", which is how a filter that begins
    // with a dash can be given.
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      options.filters.emplace_back(arg);
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Splits at the first '=' only, so "--skip=a=b" has the value "a=b". Short options are not
    // split: "-h=1" stays whole and ends as an unknown option.
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    // An option whose branch below reads *value must be listed here, because `value` is filled for
    // these names alone; otherwise the branch would dereference an empty optional.
    const bool takes_value = name == "--skip" || name == "--test-threads" || name == "--format" || name == "--timeout";
    if (inline_value && !takes_value) return usage_error("option '" + std::string(name) + "' takes no value");
    std::optional<std::string_view> value;
    if (takes_value) {
      value = cursor.value(inline_value);
      if (!value) return usage_error("option '" + std::string(name) + "' needs a value");
    }

    if (name == "--") {
      options_ended = true;
    } else if (name == "--exact") {
      options.exact = true;
    } else if (name == "--list") {
      options.list = true;
    } else if (name == "--help" || name == "-h") {
      // Parsing goes on after --help, so a later mistake still yields an error rather than the
      // help flag.
      options.help = true;
    } else if (name == "--skip") {
      options.skips.emplace_back(*value);
    } else if (name == "--test-threads") {
      auto count = parse_count(*value, kMaxThreads);
      if (!count) {
        return usage_error("invalid value '" + std::string(*value) + "' for '--test-threads': expected a whole number from 1 to " +
                           std::to_string(kMaxThreads));
      }
      // When the option is repeated the last value wins, unlike --skip and the filters, which
      // accumulate.
      options.test_threads = *count;
    } else if (name == "--timeout") {
      auto seconds = parse_count(*value, kMaxTimeoutSeconds);
      if (!seconds) {
        return usage_error("invalid value '" + std::string(*value) + "' for '--timeout': expected whole seconds from 1 to " +
                           std::to_string(kMaxTimeoutSeconds));
      }
      options.timeout = std::chrono::seconds(*seconds);
    } else if (name == "--format") {
      if (*value == "pretty") {
        options.format = ReportFormat::Pretty;
      } else if (*value == "terse") {
        options.format = ReportFormat::Terse;
      } else if (*value == "junit") {
        options.format = ReportFormat::Junit;
      } else {
        return usage_error("invalid value '" + std::string(*value) + "' for '--format': expected pretty, terse or junit");
      }
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  return {std::move(options), {}};
}

std::string runner_usage(std::string_view program) {
  std::string usage = "usage: ";
  usage += program;
  usage += R"( [OPTIONS] [FILTER...]

Runs the tests whose names contain any FILTER (all tests when none is given).

Options:
  --exact               a FILTER must equal the whole test name
  --skip PATTERN        leave out tests whose names contain PATTERN (repeatable)
  --list                print the selected test names, one per line, and exit
  --test-threads N      run N tests at a time (default: the number of CPUs)
  --format FORMAT       pretty (default), terse (one character per test) or
                        junit (JUnit XML on standard output)
  --timeout SECS        end a test still running after SECS seconds: kill the
                        processes it started and fail it (default: no limit;
                        a test running over 60 s is reported as slow)
  -h, --help            print this help and exit

Exit status: 0 when every selected test passed, 1 when one failed, 2 for a bad
command line, 130 or 143 when interrupted by SIGINT or SIGTERM.
)";
  return usage;
}

// A skip wins over a filter: with filter "poll" and skip "slow", "poll_fast" is kept and
// "poll_slow" left out. The exact flag governs filters only; skips stay substrings. The single
// pass over the table adds an entry once even if several filters match it.
std::vector<TestCase> select_tests(std::span<const TestCase> table, const RunnerOptions& options) {
  auto matches_filter = [&](std::string_view name) {
    if (options.filters.empty()) return true;
    return std::any_of(options.filters.begin(), options.filters.end(), [&](const std::string& filter) {
      return options.exact ? name == filter : name.find(filter) != std::string_view::npos;
    });
  };
  auto skipped = [&](std::string_view name) {
    return std::any_of(options.skips.begin(), options.skips.end(),
                       [&](const std::string& skip) { return name.find(skip) != std::string_view::npos; });
  };
  std::vector<TestCase> selected;
  for (const TestCase& test : table) {
    if (matches_filter(test.name) && !skipped(test.name)) selected.push_back(test);
  }
  return selected;
}

}  // namespace kivtest
