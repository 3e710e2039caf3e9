/*
 * Turns the runner's command line into a RunnerOptions and applies the parts of it that need no
 * running test. parse_runner_options walks the arguments once with an ArgCursor, checks each value
 * as it meets it, and only then checks the rules that span several options; the outcome is a
 * ParsedOptions holding either the options or an error text. run_tests prints that error or
 * carries on, asks runner_usage for the help text and use_color for the colour decision.
 * select_tests and describe_selection later read the same filters, skips and exact flag, one to
 * choose the tests and the other to put the choice in words. Nothing here prints or keeps state
 * between calls.
 */
#include "runner_options.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace kivtest {
namespace {

// These bounds are inclusive. Each goes both to parse_count and into the matching error message,
// so changing one here changes the check and the message together.
constexpr unsigned long kMaxThreads = 1024;
constexpr unsigned long kMaxTimeoutSeconds = 1'000'000;
constexpr unsigned long kMaxRepeat = 100'000;
constexpr unsigned long kMaxSoakSeconds = 86'400;
// An option listed here has its value fetched before the chain of branches in
// parse_runner_options, and those branches read *value without testing it. A new option that takes
// a value must therefore be added here as well as there; with only a branch, it would dereference
// an empty optional.
constexpr std::string_view kValueOptions[] = {"--skip",     "--test-threads", "--format", "--timeout", "--no-tests",
                                              "--junit",    "--repeat",       "--color",  "--leaks",
                                              "--soak",     "--seed",         "--bodies"};
// The error message for --bodies spells these words out itself, so it has to be edited along with
// this list.
constexpr std::string_view kBodyAlphabets[] = {"text", "bytes"};

// One of a fixed set of words, each standing for a value.
template <typename T>
struct Choice {
  std::string_view word;
  T value;
};

// Sets `target` to the value `word` stands for; false when it names none.
template <typename T, std::size_t N>
bool choose(std::string_view word, const Choice<T> (&choices)[N], T& target) {
  // On a word that matches nothing, `target` keeps what it held; the comparison is exact, so case
  // matters.
  for (const Choice<T>& choice : choices) {
    if (choice.word != word) continue;
    target = choice.value;
    return true;
  }
  return false;
}

// The words of `choices` as a reader lists them: "a, b or c".
template <typename T, std::size_t N>
std::string listed(const Choice<T> (&choices)[N]) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    // The last separator differs: three words give "fail, warn or pass", two give "warn or fail"
    // with no comma.
    if (i != 0) text += i + 1 == N ? " or " : ", ";
    text += choices[i].word;
  }
  return text;
}

// The report formats as a reader lists them: "pretty, terse or junit".
std::string listed_formats() {
  // Same joining as listed(), but over a span whose length is known only at run time, so a newly
  // registered format shows up in the message without a change here.
  const std::span<const ReportFormat> formats = report_formats();
  std::string text;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i != 0) text += i + 1 == formats.size() ? " or " : ", ";
    text += formats[i].name;
  }
  return text;
}

// The order of the entries in these tables is the order in which the error messages list them.
constexpr Choice<NoTestsAction> kNoTests[] = {
    {"fail", NoTestsAction::Fail}, {"warn", NoTestsAction::Warn}, {"pass", NoTestsAction::Pass}};
constexpr Choice<ColorMode> kColors[] = {
    {"auto", ColorMode::Auto}, {"always", ColorMode::Always}, {"never", ColorMode::Never}};
constexpr Choice<LeakAction> kLeaks[] = {{"warn", LeakAction::Warn}, {"fail", LeakAction::Fail}};

// hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps the pool
// from being given no threads.
std::size_t default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Reads a whole decimal number from 1 to `max`, or returns nothing.
std::optional<unsigned long> parse_count(std::string_view text, unsigned long max) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars skips no blanks, takes no plus sign and stops at the first character that is no
  // digit, so "15s" parses as 15 with `stop` at the "s" and is refused because `stop` is not the
  // end. A number too large for the type sets `error`, and "0" fails the lower bound.
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > max) return std::nullopt;
  return value;
}

// Walks the arguments, splitting "--name=value" and taking separate values.
class ArgCursor {
 public:
  explicit ArgCursor(std::span<const std::string_view> args) : args_(args) {}

  bool done() const { return index_ >= args_.size(); }
  // Has no bounds check of its own: call it only while done() is false.
  std::string_view next() { return args_[index_++]; }

  // The value of option `name`: the part after '=' or the next argument.
  std::optional<std::string_view> value(std::optional<std::string_view> inline_value) {
    // An inline value wins even when it is empty, so "--junit=" yields an empty value and leaves
    // the next argument alone. A separate value is taken whatever it looks like: in "--skip
    // --exact" the pattern is "--exact".
    if (inline_value) return inline_value;
    if (done()) return std::nullopt;
    return next();
  }

 private:
  // Only a view: the caller's arguments must outlive the cursor.
  std::span<const std::string_view> args_;
  std::size_t index_ = 0;
};

// An empty `options` is what marks failure for the caller; the message carries no program name,
// which run_tests puts in front.
ParsedOptions usage_error(std::string message) { return {std::nullopt, std::move(message)}; }

ParsedOptions invalid_value(std::string_view value, std::string_view name, std::string_view expected) {
  return usage_error("invalid value '" + std::string(value) + "' for '" + std::string(name) + "': expected " +
                     std::string(expected));
}

std::string quoted_list(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // Testing `text` is enough to place the comma, since even an empty word has already added its
    // two quotes.
    if (!text.empty()) text += ", ";
    text += "'" + word + "'";
  }
  return text;
}

}  // namespace

// Stops at the first error. Filters and skips add up over repeated use, while for the options
// holding a single value the last one given wins. --help does not end the walk, so a mistake
// elsewhere on the line is reported instead of the help.
ParsedOptions parse_runner_options(std::span<const std::string_view> args) {
  RunnerOptions options;
  options.test_threads = default_threads();
  ArgCursor cursor(args);
  bool options_ended = false;
  // The test runner's own options the soak cannot honour, as given.
  std::vector<std::string> test_only;
  while (!cursor.done()) {
    std::string_view arg = cursor.next();
    // A lone "-" counts as a filter, and after "--" so does anything else, which is how a filter
    // that begins with a dash can be given.
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      options.filters.emplace_back(arg);
      test_only.push_back("a test filter ('" + std::string(arg) + "')");
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Only the first "=" splits, so "--junit=a=b.xml" names the path "a=b.xml". Single-dash
    // arguments are never split: "-h=x" stays whole and ends as an unknown option.
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    const bool takes_value = std::find(std::begin(kValueOptions), std::end(kValueOptions), name) != std::end(kValueOptions);
    if (inline_value && !takes_value) return usage_error("option '" + std::string(name) + "' takes no value");
    std::optional<std::string_view> value;
    if (takes_value) {
      value = cursor.value(inline_value);
      if (!value) return usage_error("option '" + std::string(name) + "' needs a value");
    }

    // Reached only where an option is expected; a "--" that follows an option needing a value has
    // already been consumed as that value.
    if (name == "--") {
      options_ended = true;
    } else if (name == "--exact") {
      options.exact = true;
      test_only.emplace_back("'--exact'");
    } else if (name == "--list") {
      options.list = true;
    } else if (name == "--show-output") {
      options.show_output = true;
    } else if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--skip") {
      options.skips.emplace_back(*value);
      test_only.emplace_back("'--skip'");
    } else if (name == "--test-threads") {
      auto count = parse_count(*value, kMaxThreads);
      if (!count) return invalid_value(*value, name, "a whole number from 1 to " + std::to_string(kMaxThreads));
      options.test_threads = *count;
      test_only.emplace_back("'--test-threads'");
    } else if (name == "--repeat") {
      auto count = parse_count(*value, kMaxRepeat);
      if (!count) return invalid_value(*value, name, "a whole number from 1 to " + std::to_string(kMaxRepeat));
      options.repeat = *count;
    } else if (name == "--timeout") {
      auto seconds = parse_count(*value, kMaxTimeoutSeconds);
      if (!seconds) return invalid_value(*value, name, "whole seconds from 1 to " + std::to_string(kMaxTimeoutSeconds));
      options.timeout = std::chrono::seconds(*seconds);
      test_only.emplace_back("'--timeout'");
    } else if (name == "--format") {
      const ReportFormat* format = find_report_format(*value);
      if (format == nullptr) return invalid_value(*value, name, listed_formats());
      options.format = format;
    } else if (name == "--no-tests") {
      // choose() writes straight into the options; a refused word does no harm there because the
      // whole parse is abandoned.
      if (!choose(*value, kNoTests, options.no_tests)) return invalid_value(*value, name, listed(kNoTests));
    } else if (name == "--color") {
      if (!choose(*value, kColors, options.color_mode)) return invalid_value(*value, name, listed(kColors));
    } else if (name == "--leaks") {
      if (!choose(*value, kLeaks, options.leaks)) return invalid_value(*value, name, listed(kLeaks));
    } else if (name == "--soak") {
      auto seconds = parse_count(*value, kMaxSoakSeconds);
      if (!seconds) return invalid_value(*value, name, "whole seconds from 1 to " + std::to_string(kMaxSoakSeconds));
      options.soak = std::chrono::seconds(*seconds);
    } else if (name == "--seed") {
      // parse_count does not fit here: a seed of 0 is valid and the full 64-bit range is allowed.
      // Overflow, trailing characters and an empty value are still refused.
      std::uint64_t seed = 0;
      const char* end = value->data() + value->size();
      auto [stop, error] = std::from_chars(value->data(), end, seed);
      if (value->empty() || error != std::errc() || stop != end) return invalid_value(*value, name, "a whole number");
      options.seed = seed;
    } else if (name == "--bodies") {
      if (std::find(std::begin(kBodyAlphabets), std::end(kBodyAlphabets), *value) == std::end(kBodyAlphabets)) {
        return invalid_value(*value, name, "text or bytes");
      }
      options.soak_bodies = std::string(*value);
    } else if (name == "--junit") {
      if (value->empty()) return invalid_value(*value, name, "a file path");
      options.junit_path = std::string(*value);
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  // The rules between options wait until the walk is over, so their order on the command line does
  // not matter: "--seed 7 --soak 30" is as good as the reverse.
  if (options.seed && !options.soak) return usage_error("'--seed' needs '--soak SECONDS'");
  if (options.soak_bodies && !options.soak) return usage_error("'--bodies' needs '--soak SECONDS'");
  // Only the first offender is named: "--soak 30 --exact --skip x" complains about '--exact'.
  if (options.soak && !test_only.empty()) {
    return usage_error("'--soak' runs no tests and cannot be combined with " + test_only.front() +
                       ": it judges the tool under load for SECONDS, with --seed, --bodies, --repeat and --junit");
  }
  // Reads options.format whether or not --format was given, so RunnerOptions must start with a
  // non-null format.
  const std::string format = "'--format " + std::string(options.format->name) + "'";
  if (options.soak && options.format->document_on_stdout) {
    return usage_error("'--soak' cannot be combined with " + format + "; use '--junit PATH'");
  }
  // One run, one document: the file form takes every run's results.
  if (options.repeat > 1 && options.format->document_on_stdout) {
    return usage_error("'--repeat' cannot be combined with " + format + "; use '--junit PATH'");
  }
  return {std::move(options), {}};
}

// The help is one raw string, ended by the first parenthesis directly followed by a double quote,
// so the text must not contain that pair. Its figures and defaults are plain words that nothing
// keeps in step with the code, such as the 60 s that PoolSettings::slow_after also holds.
// run_tests prints the tool's own help straight after it, hence the closing newline.
std::string runner_usage(std::string_view program) {
  std::string usage = "usage: ";
  usage += program;
  usage += R"( [OPTIONS] [FILTER...]

Runs the tests whose names contain any FILTER (all tests when none is given).
On a terminal a status line shows the tests still running and for how long.

Options:
  --exact               a FILTER or --skip PATTERN must equal the whole name
  --skip PATTERN        leave out tests whose names contain PATTERN (repeatable)
  --list                print the selected test names, one per line, and exit
  --test-threads N      run N tests at a time (default: the number of CPUs)
  --format FORMAT       pretty (default), terse (one character per test) or
                        junit (JUnit XML on standard output)
  --junit PATH          write a JUnit XML report to PATH as well; the console
                        report goes on as usual (PATH's folder must exist)
  --show-output         show the tool calls of passing tests too (a failure
                        always shows its own, and its home)
  --timeout SECS        end a test still running after SECS seconds: kill the
                        processes it started and fail it (default: no limit;
                        a test running over 60 s is reported as slow). Each
                        test bounds its own waits: a call of the tool still
                        running 15 s after the test waits for it is killed
                        and fails the test
  --repeat N            run the selection N times: a line per run, then the
                        failures, the tests that did not pass every run and
                        the flaky ones (--junit: a testsuite per run)
  --no-tests ACTION     when no test is selected: fail (default, exit 4),
                        warn (exit 0 with a warning) or pass (exit 0)
  --leaks ACTION        a process left running with a test's home is killed
                        and named; warn (default) or fail the test as well
  --color WHEN          auto (default: on a terminal, unless NO_COLOR is set),
                        always or never
  --soak SECS           instead of the tests, judge the tool for SECS seconds
                        (30 is a good start; it ends within SECS + 7): contract
                        probes, a poller watched with only deferred messages
                        pending, and phases of concurrent senders and pollers,
                        calm, with senders killed, pollers killed, a poller
                        killed behind its full pipe; then where agents meet:
                        sessions, a mesh of perches, sub-agents started
                        together, a perch whose holder has ended, readers that
                        leave, doctor beside live workers. Exit 1 on a
                        violation: a message lost, torn, never sent, corrupted,
                        handed over twice, misrouted or signed by another
                        sender, a send failed (a NO_PERCH refusal is none), a
                        last poll that did not end, a poller woken by a
                        deferred send or not woken within 2 s by a normal one,
                        a broken contract, two sub-agents given one worker id,
                        a worker that answers NO_PERCH, a poller that outlives
                        its reader (see docs/soak.md). Not with test filters,
                        --exact, --skip, --timeout or --test-threads
  --seed N              the soak's random seed (default: a fresh one, printed)
  --bodies ALPHABET     the soak's message bodies: text (default: valid UTF-8
                        of several scripts, tabs, CR LF, long lines) or bytes
                        (NUL, lone CR and bytes that are not UTF-8 as well,
                        for a tool that keeps bodies byte for byte)
  -h, --help            print this help and exit

Exit status:
  0    every selected test passed
  1    a test failed, or the tool under test cannot be run (the tests that
       need it are not run; the others are)
  2    bad command line
  3    the report could not be written (standard output or the --junit file;
       a --junit PATH that cannot become the report, a folder or a file in a
       missing folder, is refused before the first test)
  4    no test selected (see --no-tests)
  129, 130, 143
       interrupted by SIGHUP, SIGINT or SIGTERM: the tests' processes were
       killed and their homes removed; stopped tests are reported cancelled
)";
  return usage;
}

// Takes the terminal state and the environment values as arguments, null meaning unset, so the
// result depends on nothing else. An explicit always or never outranks all of them, NO_COLOR
// included.
bool use_color(ColorMode mode, bool is_terminal, const char* no_color, const char* term) {
  switch (mode) {
    case ColorMode::Always:
      return true;
    case ColorMode::Never:
      return false;
    case ColorMode::Auto:
      break;
  }
  // A NO_COLOR that is set but empty does not refuse colour.
  const bool color_refused = no_color != nullptr && *no_color != '\0';
  // An unset TERM does not count as dumb.
  const bool dumb_terminal = term != nullptr && std::string_view(term) == "dumb";
  return is_terminal && !color_refused && !dumb_terminal;
}

// With the filters poll and send and --exact this gives "filters: 'poll', 'send' (exact)"; with no
// filter and the skip slow, "filters: none; skip: 'slow'".
std::string describe_selection(const RunnerOptions& options) {
  std::string text = "filters: " + (options.filters.empty() ? std::string("none") : quoted_list(options.filters));
  if (options.exact) text += " (exact)";
  if (!options.skips.empty()) text += "; skip: " + quoted_list(options.skips);
  return text;
}

// Keeps the table's order and takes a test once however many filters match it. A skip beats a
// filter: with the filter "poll" and the skip "once", "poll_wait" stays and "poll_once" goes.
// Under --exact both must equal the whole name, so that same filter would select neither.
std::vector<TestCase> select_tests(std::span<const TestCase> table, const RunnerOptions& options) {
  auto matches_filter = [&](std::string_view name) {
    // any_of over no filters is false, which would select nothing, so the empty list is handled
    // first. For the skips below, false on an empty list is the answer wanted.
    if (options.filters.empty()) return true;
    return std::any_of(options.filters.begin(), options.filters.end(), [&](const std::string& filter) {
      return options.exact ? name == filter : name.find(filter) != std::string_view::npos;
    });
  };
  auto skipped = [&](std::string_view name) {
    return std::any_of(options.skips.begin(), options.skips.end(), [&](const std::string& skip) {
      return options.exact ? name == skip : name.find(skip) != std::string_view::npos;
    });
  };
  std::vector<TestCase> selected;
  for (const TestCase& test : table) {
    if (matches_filter(test.name) && !skipped(test.name)) selected.push_back(test);
  }
  return selected;
}

}  // namespace kivtest
