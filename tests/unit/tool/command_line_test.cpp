// The command line as people type it: help in its three spellings, the
// version, typos, missing arguments, a message given as an argument and an
// empty message. Each call's exit status, and the stream it answers on.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "kiv_fixture.h"
#include "session_record.h"
#include "text_pattern.h"

namespace kiv::testing {
namespace {

enum class Stream { out, err };

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  Stream stream;                            // where the answer goes; the other stream stays empty
  std::vector<std::string_view> contains;   // all of these, on that stream
  std::vector<std::string_view> lacks = {}; // none of these, on either stream
};

std::string shown(const CommandLineCase& c, const CommandResult& result) {
  std::string call = "kiv";
  for (const std::string& arg : c.args) call += " " + arg;
  return call + "\n  status " + std::to_string(result.status) + "\n  stdout: " + result.out +
         "\n  stderr: " + result.err;
}

void check(const KivFixture& kiv, const CommandLineCase& c, std::string_view input = {}) {
  const CommandResult result = kiv.run(c.args, input);
  const std::string& answer = c.stream == Stream::out ? result.out : result.err;
  const std::string& other = c.stream == Stream::out ? result.err : result.out;
  EXPECT_EQ(result.status, c.status) << shown(c, result);
  EXPECT_TRUE(other.empty()) << shown(c, result);
  for (const std::string_view part : c.contains) EXPECT_TRUE(has(answer, part)) << part << " in " << shown(c, result);
  for (const std::string_view part : c.lacks)
    EXPECT_FALSE(has(result.out + result.err, part)) << part << " in " << shown(c, result);
}

constexpr std::string_view kDeliverForm = "kiv deliver <to> [<from>]";
// A line of the full command list: what a short error must not repeat.
constexpr std::string_view kListLine = "kiv setup <id>\n";

TEST(CommandLine, HelpVersionAndTyposAnswerOnTheRightStreamWithTheRightStatus) {
  const KivFixture kiv;
  const CommandLineCase cases[] = {
      // Help: standard output, exit 0, in every spelling.
      {{"deliver", "--help"}, 0, Stream::out, {kDeliverForm, "standard input", "empty message is refused"}},
      {{"deliver", "-h"}, 0, Stream::out, {kDeliverForm}},
      {{"deliver", "bob", "alice", "--help"}, 0, Stream::out, {kDeliverForm}},
      {{"help", "deliver"}, 0, Stream::out, {kDeliverForm}},
      {{"help", "live", "commune"}, 0, Stream::out, {"kiv live commune [<id>]", "Ctrl-D"}},
      {{"live", "commune", "--help"}, 0, Stream::out, {"kiv live commune [<id>]"}},
      {{"live", "--help"}, 0, Stream::out, {"kiv live commune", "kiv live psyche-download", "kiv live signoff"}},
      {{"help", "live"}, 0, Stream::out, {"kiv live commune", "kiv live signoff"}},
      {{"help"}, 0, Stream::out, {kDeliverForm, kListLine, "kiv --version"}},
      {{"--help"}, 0, Stream::out, {kDeliverForm, kListLine}},
      {{"-h"}, 0, Stream::out, {kDeliverForm}},
      // Without a command: the list, as an error.
      {{}, 2, Stream::err, {kListLine}},
      {{"live"}, 2, Stream::err, {"kiv live commune", "kiv live signoff"}, {kListLine}},
      // Typos: a short error with the closest names and the way to the help.
      {{"delivr", "x"}, 2, Stream::err, {"unknown command 'delivr'", "Did you mean 'deliver'?", "kiv --help"},
       {kListLine}},
      {{"sned"}, 2, Stream::err, {"Did you mean 'send'?"}},
      // Across case: a name in capitals is as near as in lower case.
      {{"SETUP", "x"}, 2, Stream::err, {"unknown command 'SETUP'", "Did you mean 'setup'?"}},
      {{"Delivr", "x"}, 2, Stream::err, {"Did you mean 'deliver'?"}},
      {{"poll", "z", "--ONCE"}, 2, Stream::err, {"unknown option '--ONCE'", "Did you mean '--once'?"}},
      {{"stup"}, 2, Stream::err, {"Did you mean 'setup' or 'stop'?"}},
      {{"session"}, 2, Stream::err, {"Did you mean 'session-resume'?"}},
      {{"xyzzy"}, 2, Stream::err, {"unknown command 'xyzzy'", "kiv --help"}, {"Did you mean", kListLine}},
      {{"help", "delivr"}, 2, Stream::err, {"Did you mean 'deliver'?"}},
      {{"live", "comune"}, 2, Stream::err, {"unknown subcommand 'comune'", "Did you mean 'commune'?"}},
      {{"--verison"}, 2, Stream::err, {"unknown option '--verison'", "Did you mean '--version'?"}},
      // A command's options: the closest of those it takes, --help among them, and its form.
      {{"poll", "z", "--onse"}, 2, Stream::err,
       {"kiv poll: unknown option '--onse'. Did you mean '--once'?\nThe form is: kiv poll <id> [--setup] [--once]"}},
      {{"poll", "z", "--stup"}, 2, Stream::err, {"Did you mean '--setup'?"}},
      {{"send", "bob", "alice", "--defered"}, 2, Stream::err, {"Did you mean '--deferred'?"}},
      {{"list", "--verb"}, 2, Stream::err, {"Did you mean '--verbose'?"}},
      {{"deliver", "bob", "--hepl"}, 2, Stream::err, {"Did you mean '--help'?"}},
      {{"deliver", "bob", "--deferred"}, 2, Stream::err, {"unknown option '--deferred'\nThe form is"}, {"Did you mean"}},
      {{"poll", "z", "--once\x1b[2J"}, 2, Stream::err, {"unknown option '--once\\x1b[2J'"}, {"\x1b"}},
      {{"bad\x1b[2J"}, 2, Stream::err, {"unknown command 'bad\\x1b[2J'"}, {"\x1b"}},
      // After a lone "--", -h is an argument: an id here, no help.
      {{"stop", "--", "-h"}, 0, Stream::err, {"STOPPED:-h"}, {"The form is"}},
  };
  for (const CommandLineCase& c : cases) check(kiv, c);

  const CommandResult version = kiv.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(kivtest::full_match(version.out, R"(kiv \d+\.\d+\.\d+\n)")) << version.out;
  EXPECT_TRUE(version.err.empty());
}

// Every command's help starts with its form; every placeholder the form
// requires is named when the call leaves it out. This holds the table and
// the handlers to each other.
TEST(CommandLine, EachCommandHasHelpAndNamesItsMissingArguments) {
  const KivFixture kiv;
  for (const Command& command : command_table()) {
    std::vector<std::string> args;
    for (std::string_view rest = command.name; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      args.emplace_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    args.push_back("--help");
    const CommandResult help = kiv.run(args);
    EXPECT_EQ(help.status, 0) << command.name;
    EXPECT_TRUE(help.out.starts_with(std::string(command.form) + "\n")) << help.out;

    const std::vector<std::string_view> required = required_arguments(command);
    if (required.empty()) continue;
    args.pop_back();
    const CommandResult missing = kiv.run(args);
    EXPECT_EQ(missing.status, 2) << command.name << ": " << missing.err;
    EXPECT_TRUE(has(missing.err, "missing argument " + std::string(required[0]) + "\n")) << missing.err;
    EXPECT_TRUE(has(missing.err, command.form)) << missing.err;
  }
  EXPECT_EQ(required_arguments(command_table()[0]), std::vector<std::string_view>{"<id>"});
}

// A message given on the command line is an error that says where the
// message goes; an empty one is refused, and nothing reaches the inbox.
TEST(CommandLine, TheMessageComesFromStandardInputAndIsNeverEmpty) {
  KivFixture kiv;
  kiv.write_perch("bob", "bob", KivFixture::own_pid());
  kiv.write_perch("alice", "alice", KivFixture::own_pid());
  kiv.write_perch("alice-psyche", "alice-psyche", KivFixture::own_pid());
  const CommandLineCase as_argument[] = {
      {{"deliver", "bob", "alice", "hello"}, 2, Stream::err,
       {"unexpected argument 'hello'", "standard input", "echo 'hello' | kiv deliver bob alice\n"}},
      {{"send", "bob", "alice", "it's", "done", "--deferred"}, 2, Stream::err,
       {"standard input", "echo 'it'\\''s done' | kiv send bob alice --deferred\n"}},
      {{"reply", "bob", "alice", "ok"}, 2, Stream::err, {"standard input", "| kiv reply bob alice\n"}},
      {{"live", "commune", "alice", "did X"}, 2, Stream::err, {"standard input", "| kiv live commune alice\n"}},
  };
  for (const CommandLineCase& c : as_argument) check(kiv, c, "ignored\n");

  ASSERT_EQ(kiv.run({"deliver", "alice", "bob"}, "so that bob may reply").status, 0);
  const CommandLineCase empty[] = {
      {{"deliver", "bob", "alice"}, 1, Stream::err, {"message is empty", "| kiv deliver bob alice\n"}, {"SENT:"}},
      {{"send", "bob", "alice", "--deferred"}, 1, Stream::err, {"| kiv send bob alice --deferred\n"}, {"SENT:"}},
      {{"reply", "bob", "alice"}, 1, Stream::err, {"message is empty", "| kiv reply bob alice\n"}, {"REPLIED:"}},
      {{"live", "commune", "alice"}, 1, Stream::err, {"message is empty"}, {"SENT:"}},
  };
  for (const CommandLineCase& c : empty) check(kiv, c, "");
  EXPECT_TRUE(entries(kiv.kivery() / "bob" / "inbox").empty());
  EXPECT_TRUE(entries(kiv.kivery() / "alice-psyche" / "inbox").empty());
  EXPECT_EQ(entries(kiv.kivery() / "alice" / "inbox").size(), 1u);
}

TEST(CommandLine, PollOfAMissingPerchPointsAtSetup) {
  const KivFixture kiv;
  check(kiv, {{"poll", "nosuch"}, 1, Stream::err, {"NO_PERCH:nosuch\n", "kiv poll nosuch --setup"}});
  EXPECT_FALSE(std::filesystem::exists(kiv.kivery() / "nosuch"));
}

}  // namespace
}  // namespace kiv::testing
