// A table of hostile data directories: each a small fixture beside an
// outside directory, one kiv call, and the one fault it shows. Whatever the
// fixture, nothing outside the data directory is read, written or removed,
// the call ends within its bound, and every message is still there or was
// handed over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <map>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "poll_output.h"
#include "session_record.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one odd or damaged data directory per table row, runs one kiv command on it and checks
// the outcome. A scene holds what the steps share: two temporary directories, the ids and umask
// for the call, and the mounts to undo. The single test lets the row prepare its scene, takes a
// snapshot of the outside directory, runs kiv through a small shell prefix, compares the snapshot,
// and then calls the row's own check. A row whose fixture this machine cannot make is skipped, not
// failed.
constexpr const char* kHookInput = R"({"session_id":"s","hook_event_name":"SubagentStart"})";

// The order of the members matters: data is derived from home and kivery from data, both at
// construction. A row that moves data afterwards must set kivery as well, because it does not
// follow. The destructor body runs before the members are destroyed, so the mounts are detached
// before the temporary directories go.
struct HostileScene {
  TempDir home;
  TempDir outside;
  fs::path data = home.path() / ".yrt";
  fs::path kivery = data / "kivery";
  std::optional<std::string> parent_id;
  std::optional<std::string> session_id;
  bool close_stdout = false;
  mode_t umask = 077;
  std::vector<fs::path> mounts;  // unmounted when the scene ends

  ~HostileScene() {
    // The latest mount goes first, since it may lie inside an earlier one. MNT_DETACH takes a
    // mount out of the tree even while a process still uses it, where a plain unmount would fail
    // as busy.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // A perch of a running holder (this test), with one message from "alice".
  fs::path perch(const fs::path& relative, std::string_view id, std::string_view state = "listener") const {
    // The place and the id are separate because a worker's differ: its directory is
    // par/nested/par-w1 while its record says par-w1.
    const fs::path dir = kivery / relative;
    for (const char* sub : {"inbox", "incoming", "senders"}) fs::create_directories(dir / sub);
    KivFixture::write_file(dir / "ready", "");
    // The test process outlives the kiv call, so the recorded pid belongs to a running process
    // throughout. Id and state are pasted in without JSON escaping, so they must hold no quotes or
    // backslashes.
    KivFixture::write_file(dir / "info.json", R"({"kiv_id":")" + std::string(id) + R"(","pid":)" +
                                                  std::to_string(::getpid()) + R"(,"state":")" + std::string(state) +
                                                  R"(","session_id":"s"})");
    return dir;
  }
  static void message(const fs::path& perch_dir, std::string_view name, std::string_view body) {
    KivFixture::write_file(perch_dir / "inbox" / name, "from:alice\n" + std::string(body));
  }
  // A bind mounts the target onto itself, which gives that directory a mount of its own whose
  // flags can change without touching its surroundings. Any other type puts a new file system over
  // the target and hides what was there. The flags count only for a bind. False means the system
  // refused, for instance because the caller lacks the privilege.
  bool mount(const fs::path& target, const std::string& type, const std::string& options, unsigned long flags = 0) {
    const bool bind = type == "bind";
    if (::mount(bind ? target.c_str() : type.c_str(), target.c_str(), bind ? nullptr : type.c_str(),
                bind ? MS_BIND : 0, options.empty() ? nullptr : options.c_str()) != 0)
      return false;
    // Recorded before the remount below, so the destructor also undoes a bind whose remount
    // failed.
    mounts.push_back(target);
    // Linux ignores a read-only flag on the first bind call, so it takes this second call to apply
    // it.
    return !bind || flags == 0 || ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | flags, nullptr) == 0;
  }
};

// Runs the real kiv within kBound, killing it when it overstays, with the
// scene's umask (set by a shell in front of kiv) and environment.
CallResult run_bounded(const HostileScene& scene, const std::vector<std::string>& args, std::string input) {
  char umask_text[8];
  // Three octal digits as the shell's umask expects: 022 gives "022" and 0 gives "000".
  std::snprintf(umask_text, sizeof umask_text, "%03o", static_cast<unsigned>(scene.umask));
  // The last "sh" of the prefix becomes $0, so "$@" holds exactly the words that follow the
  // prefix, with their spaces intact. The exec replaces the shell, so no shell is left between the
  // caller and the command it may have to kill.
  return call_kiv({.args = args,
                   .data = scene.data,
                   .parent_id = scene.parent_id,
                   .session_id = scene.session_id,
                   .input = std::move(input),
                   .prefix = {"/bin/sh", "-c", std::string("umask ") + umask_text + " && exec \"$@\"", "sh"},
                   .in = KivStream::file(),
                   .out = scene.close_stdout ? KivStream::closed() : KivStream::file(),
                   .err = KivStream::file()},
                  kBound);
}

// What a call reads on standard input, made when its row runs: the table is
// built at every start of this binary, once per CTest test, and a 64 MiB
// input built there cost each start a quarter of a second.
class Input {
 public:
  // Not explicit, so that a row can write plain text as its input. Only the pointer is kept, so
  // the text must live as long as the table; string literals do, and so does the static string
  // behind deep_hook_event.
  Input(const char* text) : text_(text) {}
  Input(std::size_t count, char byte) : count_(count), byte_(byte) {}
  // A null text_ marks the repeated-byte form. An empty literal is not null, so "" takes the first
  // branch and gives empty input.
  std::string bytes() const { return text_ != nullptr ? std::string(text_) : std::string(count_, byte_); }

 private:
  const char* text_ = nullptr;
  std::size_t count_ = 0;
  char byte_ = 0;
};

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores; fault is the readable form shown in reports. prepare may change the scene,
// including its paths, ids and umask, while check gets it read-only after the run.
struct HostileCase {
  const char* name;
  const char* fault;
  std::function<bool(HostileScene&)> prepare;  // false: the machine cannot make this fixture
  std::vector<std::string> args;
  Input input;
  std::function<void(const HostileScene&, const CallResult&)> check;
};

// The mode bits of `path` itself, never of a link's target.
mode_t mode_of(const fs::path& path) {
  // The mask keeps the setuid, setgid and sticky bits, so a directory with mode 02700 does not
  // pass for 0700. A path that cannot be examined gives 0, which fails the comparisons below just
  // as a wrong mode does.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A valid hook event with a member nested 100000 deep: 200 kB of text that
// a parser building its tree whole takes tens of times that for.
const char* deep_hook_event() {
  // Built once, on the first call, and kept until the program ends, because Input stores only the
  // pointer returned here.
  static const std::string text = [] {
    constexpr std::size_t kDepth = 100000;
    return R"({"session_id":"s","hook_event_name":"SubagentStart","x":)" + std::string(kDepth, '[') +
           std::string(kDepth, ']') + "}";
  }();
  return text.c_str();
}

// Fills the inbox of `perch_dir` with messages until the file system will
// not take another file; how many it took.
int fill_inbox(const fs::path& perch_dir) {
  int written = 0;
  // The cap ends the loop on a file system that never fills up.
  for (; written < 100000; ++written) {
    char name[64];
    // Zero padding makes the names sort in the order they were written: the first starts with
    // 00000000000000000001, the tenth with 00000000000000000010.
    std::snprintf(name, sizeof name, "%020d-0000000001-000000.n.msg", written + 1);
    const int fd = ::open((perch_dir / "inbox" / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The usual way out: no inode or no space is left for another file.
    if (fd < 0) break;
    const std::string body = "from:alice\nfiller";
    const bool whole = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ::close(fd);
    // Only whole messages count, so a file cut short by a full file system is not in the result.
    if (!whole) break;
  }
  return written;
}

// Whatever a row plants outside is part of the snapshot, which is taken after prepare. A check
// therefore need not look at the outside directory itself; the test body compares it for all rows.
const HostileCase kHostileCases[] = {
    {"NestedLinkedOutside_DoctorFixNamesTheLink",
     "a nested/ linked to an outside tree: doctor --fix removes nothing there and names the link",
     [](HostileScene& s) {
       s.perch("carol", "carol");
       // Seen through the link, this tree looks like a worker directory of carol without a ready
       // marker, next to a directory of no known shape. Removing either would change the snapshot.
       fs::create_directories(s.outside.path() / "carol-w1" / "deep");
       fs::create_directories(s.outside.path() / "anything");
       fs::create_directory_symlink(s.outside.path(), s.kivery / "carol" / "nested");
       return true;
     },
     {"doctor", "--fix"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(has(r.err, (s.kivery / "carol" / "nested").string() + ": a symbolic link")) << r.err;
     }},
    {"InboxLinkedOutside_PollNeitherPrintsNorRemoves",
     "an inbox linked outside: poll neither prints nor removes what is there",
     [](HostileScene& s) {
       const fs::path bob = s.perch("bob", "bob");
       // The real inbox made by perch has to go first, or the link could not take its name.
       fs::remove_all(bob / "inbox");
       // The file has a message's name and form, so a poll that followed the link would have
       // something to print and remove.
       KivFixture::write_file(s.outside.path() / kMessageA, "from:alice\nsecret");
       fs::create_directory_symlink(s.outside.path(), bob / "inbox");
       return true;
     },
     {"poll", "bob", "--once"}, "",
     [](const HostileScene&, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_FALSE(has(r.out, "secret"));
       EXPECT_TRUE(has(r.err, "is a symbolic link where kiv expects a directory")) << r.err;
     }},
    {"WorkersLinkedBackToTheirParent_AWalkEndsAtOnce",
     "two workers linked back to their parent: a walk ends at once instead of doubling",
     [](HostileScene& s) {
       s.perch("a", "a");
       fs::create_directories(s.kivery / "a" / "nested");
       // The link text is resolved from a/nested, so ../../a leads back to a itself. A walk that
       // followed both links would double at each level: 2 paths after one, 1024 after ten.
       for (const char* name : {"a-w1", "a-w2"}) fs::create_directory_symlink("../../a", s.kivery / "a" / "nested" / name);
       return true;
     },
     {"list", "--all"}, "",
     [](const HostileScene&, const CallResult& r) {
       // A skipped link is reported on standard error but does not make the listing fail.
       EXPECT_EQ(r.status, 0);
       EXPECT_TRUE(has(r.err, "ACTIVE:a\n")) << r.err;
       EXPECT_TRUE(has(r.err, "kiv list: skipping ")) << r.err;
     }},
    {"OddRecords_ListEndsWithoutARawEscape",
     "info.json a FIFO, a link to /dev/zero, a record with a NUL and ESC after it: list ends, no raw ESC",
     [](HostileScene& s) {
       // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
       // The link to /dev/zero below is the opposite trap: a read that never reaches an end.
       fs::remove(s.perch("fifo", "fifo") / "info.json");
       ::mkfifo((s.kivery / "fifo" / "info.json").c_str(), 0600);
       fs::remove(s.perch("zero", "zero") / "info.json");
       fs::create_symlink("/dev/zero", s.kivery / "zero" / "info.json");
       // The text before the NUL is a complete record, so a reader that stopped there would accept
       // it. The NUL is appended as a character because a literal containing it would be cut at
       // that point. The bytes after it would clear a terminal if printed raw.
       KivFixture::write_file(s.perch("nul-byte", "nul-byte") / "info.json",
                              std::string(R"({"kiv_id":"nul-byte","pid":1})") + '\0' + "\x1b[2J");
       return true;
     },
     {"list", "--all", "--verbose"}, "",
     [](const HostileScene&, const CallResult& r) {
       EXPECT_EQ(r.status, 0);
       EXPECT_FALSE(has(r.err, "\x1b"));
       EXPECT_TRUE(has(r.err, "OFFLINE:nul-byte pending=0 record-problem: it contains a NUL byte")) << r.err;
       EXPECT_TRUE(has(r.err, "OFFLINE:zero pending=0 record-problem: cannot be read: it is a symbolic link")) << r.err;
       EXPECT_TRUE(has(r.err, "OFFLINE:fifo pending=0 record-problem: cannot be read: it is a special file")) << r.err;
     }},
    {"FifoAndDirectoryAmongTheMessages_NamedAndLeft",
     "a FIFO and a directory among the messages: both named and left, the rest handed over in order",
     [](HostileScene& s) {
       const fs::path bob = s.perch("bob", "bob");
       ::mkfifo((bob / "inbox" / kMessageA).c_str(), 0600);
       fs::create_directories(bob / "inbox" / kMessageB);
       // The only regular file with a message name in this inbox, hence the single message
       // expected below.
       HostileScene::message(bob, kMessageC, "after them");
       KivFixture::write_file(bob / "inbox" / "notes.txt", "not a message");
       return true;
     },
     {"poll", "bob", "--once"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       const auto messages = parse_poll_output(r.out);
       // Must be an ASSERT, since the next line reads messages[0]. It leaves only this lambda, not
       // the whole test.
       ASSERT_EQ(messages.size(), 1u) << r.out;
       EXPECT_EQ(messages[0].body, "after them");
       for (const std::string_view name : {kMessageA, kMessageB, std::string_view("notes.txt")})
         EXPECT_TRUE(has(r.err, std::string(name))) << name << "\n" << r.err;
       EXPECT_EQ(entries(s.kivery / "bob" / "inbox"),
                 (std::vector<std::string>{std::string(kMessageA), std::string(kMessageB), "notes.txt"}));
     }},
    {"StandardOutputClosed_ThePollerKeepsTheMessage",
     "standard output closed: the poller keeps the message and fails",
     [](HostileScene& s) {
       HostileScene::message(s.perch("bob", "bob"), kMessageA, "important");
       s.close_stdout = true;
       return true;
     },
     {"poll", "bob", "--once"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       // A message that could not be printed must stay in the inbox, and the drain lock must be
       // gone as well.
       EXPECT_EQ(entries(s.kivery / "bob" / "inbox"), std::vector<std::string>{std::string(kMessageA)});
       EXPECT_FALSE(fs::exists(s.kivery / "bob" / ".drain.lock"));
     }},
    {"StoppedWorkerWithAMessage_DoctorFixKeepsIt",
     "doctor --fix: a stopped worker with a message stays, a stale temporary goes, the status says what remains",
     [](HostileScene& s) {
       s.perch("par", "par");
       const fs::path worker = s.perch("par/nested/par-w1", "par-w1", "working");
       // Without its ready marker the worker counts as stopped and becomes a candidate for
       // removal; the pending message is what must save it.
       fs::remove(worker / "ready");
       HostileScene::message(worker, kMessageA, "for the worker");
       KivFixture::write_file(worker / "incoming" / ".x.1.0.tmp", "half");
       // Setting the time back two hours makes this temporary stale. The one written next keeps
       // its fresh time and must survive, as a delivery could still be writing it.
       fs::last_write_time(worker / "incoming" / ".x.1.0.tmp", fs::file_time_type::clock::now() - 2h);
       KivFixture::write_file(worker / "incoming" / ".y.1.0.tmp", "being written");
       return true;
     },
     {"doctor", "--fix"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1) << r.err;
       EXPECT_TRUE(has(r.err, "par-w1: no ready marker; holds 1 pending message(s), so it is kept")) << r.err;
       EXPECT_EQ(entries(s.kivery / "par" / "nested" / "par-w1" / "inbox"),
                 std::vector<std::string>{std::string(kMessageA)});
       EXPECT_EQ(entries(s.kivery / "par" / "nested" / "par-w1" / "incoming"), std::vector<std::string>{".y.1.0.tmp"});
     }},
    {"FlatPerchNamedLikeTheNextWorker_TheHookPassesItsNumberOver",
     "a flat perch named like the next worker: the hook passes its number over",
     [](HostileScene& s) {
       s.perch("par", "par");
       // This perch sits at the top level, so par/nested is still empty and only the id par-w1 is
       // taken. A hook that looked at the nested directory alone would hand out that id a second
       // time.
       s.perch("par-w1", "par-w1");
       s.parent_id = "par";
       return true;
     },
     {"hook-subagent-start"}, kHookInput,
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.err, "WORKER:par-w2\n");
       EXPECT_TRUE(fs::exists(s.kivery / "par" / "nested" / "par-w2" / "ready"));
     }},
    {"PerchOnAReadOnlyMount_StopFails",
     "a perch on a read-only mount: stop fails and says so",
     [](HostileScene& s) { return s.mount(s.perch("ro", "ro"), "bind", "", MS_RDONLY); },
     {"stop", "ro"}, "",
     [](const HostileScene& s, const CallResult& r) {
       // Permission bits would not hold back a caller running as root, but a read-only mount does,
       // so removing the ready marker really fails here.
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(has(r.err, "could not stop ro")) << r.err;
       EXPECT_FALSE(has(r.err, "STOPPED:")) << r.err;
       EXPECT_TRUE(fs::exists(s.kivery / "ro" / "ready"));
     }},
    {"SessionPerchOnAReadOnlyMount_CleanupSessionKeepsTheSession",
     "a session perch on a read-only mount: cleanup-session fails and keeps the session to retry",
     [](HostileScene& s) {
       s.session_id = "s";
       s.perch("rw", "rw");
       write_session_record(s.data, "s", "rw");
       // Both perches carry session "s" in their records, so cleanup has one it can stop and one
       // it cannot. The mount comes last because nothing can be written to ro afterwards, and its
       // result decides whether the row runs.
       return s.mount(s.perch("ro", "ro"), "bind", "", MS_RDONLY);
     },
     {"cleanup-session"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(has(r.err, "STOPPED:rw")) << r.err;
       EXPECT_TRUE(has(r.err, "could not stop ro")) << r.err;
       EXPECT_FALSE(has(r.err, "SESSION_ENDED:")) << r.err;
       EXPECT_TRUE(fs::exists(session_record_path(s.data, "s")));
     }},
    {"FullDisk_AFailedDeliveryLeavesNoSender",
     "a full disk: a failed delivery leaves no sender for a reply",
     [](HostileScene& s) {
       fs::create_directories(s.data);
       // The directory must exist to be mounted on, and the perch must be made afterwards, or the
       // new file system would hide it. It holds 64 KiB, 65536 bytes, so the 200000-byte message
       // cannot fit.
       if (!s.mount(s.data, "tmpfs", "size=64k,mode=0700")) return false;
       s.perch("bob", "bob");
       return true;
     },
     {"deliver", "bob", "alice"}, Input(200000, 'x'),
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       // No trace may remain at any stage: no sender, no message and no half-written file in
       // incoming.
       EXPECT_TRUE(entries(s.kivery / "bob" / "senders").empty());
       EXPECT_TRUE(entries(s.kivery / "bob" / "inbox").empty());
       EXPECT_TRUE(entries(s.kivery / "bob" / "incoming").empty());
     }},
    {"Umask022_SetupCreatesOwnerOnly",
     "umask 022: what setup creates is owner-only",
     [](HostileScene& s) {
       // Under this umask a directory asked for with 0777 comes out as 0755, so owner-only modes
       // show that kiv asks for them itself.
       s.umask = 022;
       return true;
     },
     {"setup", "fresh"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       for (const fs::path& path : {s.data, s.kivery, s.kivery / "fresh", s.kivery / "fresh" / "inbox"})
         EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
       for (const fs::path& path : {s.kivery / "fresh" / "info.json", s.kivery / "fresh" / "ready"})
         EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
             << path;
     }},
    {"RecordHeldByPid1_NeverLive",
     "a record held by pid 1: never live",
     [](HostileScene& s) {
       // Replaces the record that perch wrote with this test's pid. Pid 1 exists on every running
       // system, so a check for mere existence would call this perch live.
       KivFixture::write_file(s.perch("init", "init") / "info.json", R"({"kiv_id":"init","pid":1})");
       return true;
     },
     {"list"}, "",
     [](const HostileScene&, const CallResult& r) {
       EXPECT_EQ(r.status, 0);
       EXPECT_FALSE(has(r.err, "ACTIVE:init")) << r.err;
     }},
    {"LiveContextAFifo_PsycheDownloadRefusesIt",
     "live_context.md a FIFO: psyche-download refuses it at once",
     [](HostileScene& s) {
       fs::create_directories(s.data / "agents" / "me");
       return ::mkfifo((s.data / "agents" / "me" / "live_context.md").c_str(), 0600) == 0;
     },
     {"live", "psyche-download", "me"}, "",
     [](const HostileScene&, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_EQ(r.out, "");
       EXPECT_TRUE(has(r.err, "live_context.md: it is a special file")) << r.err;
     }},
    {"LiveContextALinkToDevZero_PsycheDownloadRefusesIt",
     "live_context.md a link to /dev/zero: psyche-download neither follows nor reads it",
     [](HostileScene& s) {
       fs::create_directories(s.data / "agents" / "me");
       fs::create_symlink("/dev/zero", s.data / "agents" / "me" / "live_context.md");
       return true;
     },
     {"live", "psyche-download", "me"}, "",
     [](const HostileScene&, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_EQ(r.out, "");
       EXPECT_TRUE(has(r.err, "live_context.md: it is a symbolic link")) << r.err;
     }},
    {"AgentDirectoryLinkedOutside_PsycheDownloadPrintsNothing",
     "agents/<id> a link to an outside directory: psyche-download prints nothing from there",
     [](HostileScene& s) {
       KivFixture::write_file(s.outside.path() / "live_context.md", "secret");
       fs::create_directories(s.data / "agents");
       fs::create_directory_symlink(s.outside.path(), s.data / "agents" / "me");
       return true;
     },
     {"live", "psyche-download", "me"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_FALSE(has(r.out, "secret"));
       EXPECT_TRUE(has(r.err, (s.data / "agents" / "me").string() + " is a symbolic link")) << r.err;
     }},
    {"WorkingCounterHardLinked_TheHookRefusesIt",
     ".working-counter hard-linked to a file outside: the hook refuses it and changes nothing there",
     [](HostileScene& s) {
       s.perch("par", "par");
       KivFixture::write_file(s.outside.path() / "precious", "7");
       // Unlike a symbolic link, a hard link looks like an ordinary file to lstat. Only its link
       // count, 2 here, tells that the content is also reachable from elsewhere.
       fs::create_hard_link(s.outside.path() / "precious", s.kivery / "par" / ".working-counter");
       s.parent_id = "par";
       return true;
     },
     {"hook-subagent-start"}, kHookInput,
     [](const HostileScene& s, const CallResult& r) {
       // The hook exits 0 even when it makes no worker, so the verdict lies in the error text and
       // the empty nested directory.
       EXPECT_EQ(r.status, 0);
       EXPECT_TRUE(has(r.err, "could not create a worker perch: the working counter ")) << r.err;
       EXPECT_TRUE(has(r.err, "has 2 links")) << r.err;
       EXPECT_FALSE(has(r.err, "WORKER:")) << r.err;
       EXPECT_TRUE(entries(s.kivery / "par" / "nested").empty());
     }},
    {"SequenceHardLinked_DeliverRefusesIt",
     ".sequence hard-linked to a file outside: deliver refuses it, delivers nothing and changes nothing there",
     [](HostileScene& s) {
       s.perch("bob", "bob");
       KivFixture::write_file(s.outside.path() / "precious", "00000000000000000007");
       fs::create_hard_link(s.outside.path() / "precious", s.kivery / "bob" / ".sequence");
       return true;
     },
     {"deliver", "bob", "alice"}, "hello",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_FALSE(has(r.err, "SENT:")) << r.err;
       EXPECT_TRUE(has(r.err, "has 2 links")) << r.err;
       EXPECT_TRUE(entries(s.kivery / "bob" / "inbox").empty());
     }},
    {"HookEventTooLarge_RefusedWithTheReason",
     "a hook event larger than a message may be: refused with the reason, no worker",
     [](HostileScene& s) {
       s.perch("par", "par");
       s.parent_id = "par";
       return true;
     },
     {"hook-subagent-start"}, Input(64 * 1024 * 1024 + 1, ' '),
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0);
       // 64 * 1024 * 1024 is 67108864 and the row sends 67108865, the smallest input past the
       // limit.
       EXPECT_TRUE(has(r.err, "could not read the hook event: standard input is larger than 67108864 bytes")) << r.err;
       EXPECT_FALSE(fs::exists(s.kivery / "par" / "nested" / "par-w1"));
     }},
    {"Umask000AndADeepDataDirectory_SetupMakesEveryDirectoryOwnerOnly",
     "umask 000 and YRT_HOME=<dir>/a/b/.yrt: setup makes every directory owner-only, the parents too",
     [](HostileScene& s) {
       s.umask = 0;
       s.data = s.home.path() / "a" / "b" / ".yrt";
       // kivery was computed from the old data path, so it has to be set again. Neither a nor b
       // exists yet, so setup makes them too, and with umask 0 no mode bit is taken away for it.
       s.kivery = s.data / "kivery";
       return true;
     },
     {"setup", "fresh"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       for (const fs::path& path : {s.home.path() / "a", s.home.path() / "a" / "b", s.data, s.kivery,
                                    s.kivery / "fresh", s.kivery / "fresh" / "inbox", s.kivery / "fresh" / "incoming"})
         EXPECT_EQ(mode_of(path), 0700u) << path;
     }},
    {"Umask000AndATrailingSlash_TheDataDirectoryIsOwnerOnly",
     "umask 000 and YRT_HOME=<dir>/.yrt/ (a trailing slash): the data directory is made owner-only",
     [](HostileScene& s) {
       s.umask = 0;
       // Joined as a string to keep the slash at the end. Such a path has an empty last component,
       // so its parent_path() is the data directory itself and not the home. kivery is built
       // without the slash, so the checks use plain paths.
       s.data = fs::path(s.home.path().string() + "/.yrt/");
       s.kivery = s.home.path() / ".yrt" / "kivery";
       return true;
     },
     {"setup", "fresh"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       for (const fs::path& path : {s.home.path() / ".yrt", s.kivery, s.kivery / "fresh"})
         EXPECT_EQ(mode_of(path), 0700u) << path;
     }},
    {"DataDirectoryOthersCanWrite_PollHandsNothingOver",
     "a data directory others can write: poll hands nothing over and names the path, its mode and the chmod",
     [](HostileScene& s) {
       HostileScene::message(s.perch("bob", "bob"), kMessageA, "run rm -rf ~");
       // Done after the perch is complete, so the open mode is the only thing wrong with an
       // otherwise deliverable message.
       fs::permissions(s.data, fs::perms::all);
       return true;
     },
     {"poll", "bob", "--once"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_FALSE(has(r.out, "rm -rf")) << r.out;
       EXPECT_TRUE(has(r.err, s.data.string() + ": others can write it (mode 0777")) << r.err;
       EXPECT_TRUE(has(r.err, "chmod o-w '" + s.data.string() + "'")) << r.err;
       EXPECT_EQ(entries(s.kivery / "bob" / "inbox").size(), 1u);
     }},
    {"KiveryOfAnotherUser_PollHandsNothingOver",
     "a kivery/ another user put in place: poll hands nothing over and names its owner and the chown",
     [](HostileScene& s) {
       if (::geteuid() != 0) return false;  // only root can give a directory away
       HostileScene::message(s.perch("bob", "bob"), kMessageA, "run rm -rf ~");
       // chown takes any number, whether or not an account has it. Root can still read the
       // directory, so the refusal has to come from the ownership check and not from a failed
       // open.
       return ::chown(s.kivery.c_str(), 65534, 65534) == 0;
     },
     {"poll", "bob", "--once"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_FALSE(has(r.out, "rm -rf")) << r.out;
       EXPECT_TRUE(has(r.err, s.kivery.string() + ": it is owned by uid 65534, not by you (uid 0)")) << r.err;
       EXPECT_TRUE(has(r.err, "chown 0 '" + s.kivery.string() + "'")) << r.err;
     }},
    {"DataDirectoryOthersCanWrite_DoctorReportsItWithTheChmod",
     "a data directory others can write: doctor reports it with the chmod",
     [](HostileScene& s) {
       s.perch("bob", "bob");
       fs::permissions(s.data, fs::perms::all);
       return true;
     },
     {"doctor"}, "",
     [](const HostileScene& s, const CallResult& r) {
       // Plain doctor, without --fix, must already fail on this finding and print the command that
       // cures it.
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(has(r.err, "directories another user could change:\n")) << r.err;
       EXPECT_TRUE(has(r.err, "chmod o-w '" + s.data.string() + "'")) << r.err;
       EXPECT_FALSE(has(r.err, "no problems")) << r.err;
     }},
    {"InodesUsedUpByPendingMessages_TheFirstPollHandsThemOver",
     "inodes used up by pending messages: the first poll of a perch set up by kiv hands them over",
     [](HostileScene& s) {
       fs::create_directories(s.data);
       // The inodes are meant to run out before the space does: with 4 KiB pages, 48 files of one
       // page each need 192 KiB of the 1 MiB.
       if (!s.mount(s.data, "tmpfs", "size=1m,nr_inodes=48,mode=0700")) return false;
       // The real setup runs here in place of perch, while inodes are still free, because the row
       // is about a perch as kiv itself leaves it. A failed expectation in prepare still counts
       // against the running test.
       const CallResult setup = call_kiv({{"setup", "bob"}, s.data, std::nullopt, std::nullopt, ""}, kBound);
       EXPECT_EQ(setup.status, 0) << setup.err;
       EXPECT_GT(fill_inbox(s.kivery / "bob"), 0);
       return true;
     },
     {"poll", "bob", "--once"}, "",
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       // Each body written by fill_inbox is "filler", 6 bytes; its from: line moves into the
       // header and is not counted.
       EXPECT_TRUE(has(r.out, "__KIV_MESSAGE__ bytes=6 deferred=0 from=alice\nfiller\n")) << r.err;
       EXPECT_TRUE(entries(s.kivery / "bob" / "inbox").empty()) << r.err;
     }},
    {"HookEventNestedDeep_RefusedBeforeItsTreeIsBuilt",
     "a hook event nested 100000 deep: refused before its tree is built, no worker",
     [](HostileScene& s) {
       s.perch("par", "par");
       s.parent_id = "par";
       return true;
     },
     {"hook-subagent-start"}, deep_hook_event(),
     [](const HostileScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0);
       // The brackets balance and the event is valid JSON, so the depth, 100000 against a limit of
       // 256, is the only ground for refusing it.
       EXPECT_TRUE(has(r.err, "could not read the hook event: standard input nests JSON deeper than 256 levels"))
           << r.err;
       EXPECT_FALSE(fs::exists(s.kivery / "par" / "nested" / "par-w1"));
     }},
};

// Test names say enough; gtest would print the bytes otherwise.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.fault; }

class HostileDataDirectory : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDataDirectory, NothingEscapesNothingHangsNoMessageIsLost) {
  const HostileCase& c = GetParam();
  HostileScene scene;
  // Runs before anything reads the scene, since a row may move the data directory or set the ids
  // used for the call.
  if (!c.prepare(scene)) GTEST_SKIP() << "this machine cannot make the mount it needs";
  // Taken after prepare, so the files a row plants outside belong to the expected state.
  const auto outside_before = snapshot(scene.outside.path());
  const CallResult run = run_bounded(scene, c.args, c.input.bytes());
  // Adds the transcript to every failure reported below, including those raised inside the row's
  // check.
  SCOPED_TRACE(run.transcript);
  // Stops here for a run that was killed, because its output and leftovers say nothing about the
  // row's claim.
  ASSERT_TRUE(run.ended) << "did not end within " << kBound.count() << " s";
  EXPECT_EQ(snapshot(scene.outside.path()), outside_before) << "the outside directory changed";
  c.check(scene, run);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileDataDirectory, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kiv::testing
