// The qiv program as a user runs it: real processes, each in a scratch
// machine (sysroot, temporary, runtime and home folders of its own).
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/process/process.h"
#include "platform/resources/resources.h"
#include "platform/sync/sync.h"
#include "tests/common/own_x_server.h"
#include "tests/common/planted_files.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;
using qiv::test::ReadAll;
using qiv::test::WaitUntil;

namespace {

// True when process `pid` holds a flock() on `path` (read from /proc/locks,
// so that looking never takes the lock itself).
bool HoldsFlock(pid_t pid, const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  while (std::getline(locks, line)) {
    std::istringstream f(line);
    std::string number, kind, mode, access, holder, where;
    f >> number >> kind >> mode >> access >> holder >> where;
    if (kind == "FLOCK" && holder == std::to_string(pid) && (where + " ").find(inode) != std::string::npos) return true;
  }
  return false;
}

// Runs qiv-res on a binary; true when it succeeded.
bool QivRes(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QIV_RES_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  qiv::test::RunResult r = qiv::test::RunProgram(argv);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.code == 0;
}

// Whether a machine's programs get a display.
enum class Screen { kNone, kOwn };

// One scratch machine; several qiv processes may run in it at once. With
// Screen::kOwn it has an X server of its own, which a window to be shown
// needs (without one the normal mode ends at once); without, message boxes
// are not shown and their texts are logged.
class Machine {
 public:
  explicit Machine(Screen screen = Screen::kNone) : scratch_("qiv-proc"), root_(scratch_.path()) {
    if (screen == Screen::kOwn) {
      x_ = std::make_unique<qiv::test::OwnXServer>();
      EXPECT_FALSE(x_->display().empty()) << "Xvfb did not start";
    }
    for (const char* d : {"tmp", "run", "home", "bin"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "tmp", fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(root_, fs::perms::all);
    // Each machine gets its own copy of the program, so that restamping it
    // or writing beside it touches nothing else.
    binary_ = root_ / "bin" / "qiv";
    fs::copy_file(QIV_BINARY, binary_);
  }

  const fs::path& root() const { return root_; }
  const fs::path& binary() const { return binary_; }

  std::vector<std::string> Env() const {
    return {"QIV_SYSROOT=" + root_.string(), "TMPDIR=" + (root_ / "tmp").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "HOME=" + (root_ / "home").string(),
            "XDG_CONFIG_HOME=" + (root_ / "home/.config").string(), "DISPLAY=" + (x_ ? x_->display() : ""),
            "WAYLAND_DISPLAY=", "LC_ALL=C.UTF-8"};
  }

  // Starts qiv (`binary`, else the machine's) with `args`; `prefix` goes
  // before the program (e.g. setpriv); `env` entries come after the
  // machine's and so replace them.
  platform::Process Start(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                          const std::vector<std::string>& env = {}, const fs::path& binary = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back((binary.empty() ? binary_ : binary).string());
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions opt;
    opt.extra_env = Env();
    opt.extra_env.insert(opt.extra_env.end(), env.begin(), env.end());
    platform::Process p;
    EXPECT_TRUE(p.Start(argv, opt)) << p.error();
    return p;
  }

  std::string Log(bool fork, const std::string& folder = "tmp") const {
    // While running the lines are in the log itself; at exit it is rotated
    // into dated backups. Both are read, oldest backup first.
    std::string name = fork ? "qvForkQIV.log" : "qvQIV.log";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root_ / folder)) {
      std::string f = e.path().filename().string();
      if (f.rfind(name + ".", 0) == 0) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
    });
    std::string all;
    for (const auto& f : files) all += ReadAll(f);
    return all + ReadAll(root_ / folder / name);
  }

  // Waits until the log holds `text` (or the process ended).
  bool WaitForLog(bool fork, const std::string& text, platform::Process& p, const std::string& folder = "tmp") {
    auto logged = [&] { return Log(fork, folder).find(text) != std::string::npos; };
    WaitUntil([&] { return logged() || p.Wait(0); });
    return logged();
  }

  // Waits until `p` holds the instance lock of `instance_name` and has
  // published its window: the last step before its message loop, after
  // which a stop signal ends the loop normally.
  bool WaitForInstanceLock(const std::string& instance_name, platform::Process& p) {
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    const fs::path lock = platform::InstanceLock::LockFilePath(instance_name);
    auto running = [&] { return HoldsFlock(p.pid(), lock) && PublishedWindow(p.pid()); };
    return WaitUntil([&] { return running() || p.Wait(0); }, std::chrono::seconds(30)) && running();
  }

  // True when the window directory holds an entry of process `pid`.
  bool PublishedWindow(pid_t pid) const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ / "run" / "qiv-windows", ec)) {
      if (e.path().extension() == ".win" &&
          ReadAll(e.path()).find("pid=" + std::to_string(pid) + "\n") != std::string::npos)
        return true;
    }
    return false;
  }

  // Asks a running qiv to close (as the desktop does at logout) and returns its exit code.
  static int Stop(platform::Process& p) {
    ::kill(p.pid(), SIGTERM);
    EXPECT_TRUE(p.Wait(10000));
    return p.exit_code();
  }

  // Replaces the product XML of `binary` (else the machine's).
  void StampProduct(const std::string& xml, const fs::path& binary = {}) {
    fs::path file = root_ / "product.xml";
    ASSERT_TRUE(qiv::test::WriteAll(file, xml));
    ASSERT_TRUE(QivRes({"replace", (binary.empty() ? binary_ : binary).string(), "XML", "106", file.string()}));
  }

  // A second copy of the program in a folder of its own.
  fs::path CopyBinary(const std::string& folder) {
    fs::create_directories(root_ / folder);
    fs::copy_file(binary_, root_ / folder / "qiv");
    return root_ / folder / "qiv";
  }

 private:
  qiv::test::ScratchDir scratch_;
  fs::path root_;
  fs::path binary_;
  std::unique_ptr<qiv::test::OwnXServer> x_;
};

std::string Product(const std::string& name, const std::string& brand) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product><ProductBrand>" + brand + "</ProductBrand><ProductName>" +
         name + "</ProductName><ProductID>4711</ProductID><Channel>test</Channel></Product>";
}

constexpr int kFailed = 255;  // the exit code -1 as a parent sees it
const std::string kSampleInstance = "Quorvane Studio_qiv";  // the built-in product, normal mode

TEST(QivProcess, StartsRunsItsLoopAndEndsWithZero) {
  Machine m(Screen::kOwn);
  platform::Process p = m.Start({});
  ASSERT_TRUE(m.WaitForLog(false, " - MessageLoop\r\n", p));
  EXPECT_EQ(Machine::Stop(p), 0);
  std::string log = m.Log(false);
  const char* order[] = {" - start, fork=[0].", " - LoadLocalXml\r\n", " - config folder=[", " - ReadRunConfig",
                         " - loadLangXML", " - QivWnd handle=[", " - MessageLoop\r\n", " - MessageLoop end",
                         " - exit!"};
  size_t pos = 0;
  for (const char* line : order) {
    size_t at = log.find(line, pos);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    pos = at;
  }
  // At exit the log was rotated: its lines are in the dated backup and the log itself is empty.
  EXPECT_EQ(fs::file_size(m.root() / "tmp/qvQIV.log"), 0u);
  EXPECT_TRUE(fs::is_directory(m.root() / "var/lib/Quorvane"));
}

// A window that cannot be shown ends the run as a failure, at once, with
// the reason in the log: no display at all, or one that names no server.
// The fork instance's hidden window needs none.
TEST(QivProcess, AWindowThatCannotBeShownEndsWithMinusOne) {
  std::string gone;
  {
    qiv::test::OwnXServer x;
    gone = x.display();
  }
  ASSERT_FALSE(gone.empty()) << "Xvfb did not start";
  struct Case {
    const char* what;
    std::vector<std::string> env;
  } cases[] = {
      {"no display", {"DISPLAY=", "WAYLAND_DISPLAY="}},
      {"a display that names no server", {"DISPLAY=" + gone, "WAYLAND_DISPLAY="}},
      {"a Wayland display that names no server", {"DISPLAY=", "WAYLAND_DISPLAY=qiv-test-no-such-wayland"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    platform::Process p = m.Start({}, {}, c.env);
    ASSERT_TRUE(p.Wait(60000)) << "still running: " << m.Log(false);
    EXPECT_EQ(p.exit_code(), kFailed);
    const std::string log = m.Log(false);
    EXPECT_NE(log.find("[ERROR] "), std::string::npos) << log;
    EXPECT_NE(log.find(" - no display to show the main window on"), std::string::npos) << log;
    EXPECT_NE(log.find(" - main window not created!\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" - MessageLoop"), std::string::npos) << log;
    EXPECT_EQ(log.find(" - exit!"), std::string::npos) << log;
  }

  // The fork instance runs its hidden window without a display.
  Machine m;
  platform::Process fork = m.Start({"OnlyForkInstallDependent=1"});
  ASSERT_TRUE(m.WaitForLog(true, " - MessageLoop\r\n", fork));
  EXPECT_EQ(Machine::Stop(fork), 0);
}

TEST(QivProcess, SingleInstancePerProductAndMode) {
  Machine m(Screen::kOwn);
  platform::Process first = m.Start({});
  ASSERT_TRUE(m.WaitForLog(false, " - MessageLoop\r\n", first));

  // A second normal instance of the same product gives up.
  platform::Process second = m.Start({});
  ASSERT_TRUE(second.Wait(10000));
  EXPECT_EQ(second.exit_code(), kFailed);

  // A fork instance of the same product runs beside the normal one ...
  platform::Process fork = m.Start({"OnlyForkInstallDependent=1", "HostLang=Deutsch", "HostVersion=1.2.3.4",
                                    "HostHwnd=305419896"});
  ASSERT_TRUE(m.WaitForLog(true, " - MessageLoop\r\n", fork));
  // ... and a second fork instance gives up.
  platform::Process fork2 = m.Start({"OnlyForkInstallDependent=1"});
  ASSERT_TRUE(fork2.Wait(10000));
  EXPECT_EQ(fork2.exit_code(), kFailed);

  EXPECT_EQ(Machine::Stop(fork), 0);
  EXPECT_EQ(Machine::Stop(first), 0);

  std::string normal_log = m.Log(false);
  std::string fork_log = m.Log(true);
  EXPECT_NE(normal_log.find(" - Already exist PreInstance."), std::string::npos) << normal_log;
  EXPECT_NE(fork_log.find(" - start, fork=[1]."), std::string::npos);
  EXPECT_NE(fork_log.find(" - set select lang=[Deutsch]."), std::string::npos) << fork_log;
  EXPECT_NE(fork_log.find(" - set host hwnd=[12345678]."), std::string::npos) << fork_log;
  EXPECT_NE(fork_log.find(" - Already exist PreInstance."), std::string::npos);
  // Once the first has ended, the name is free again.
  platform::Process again = m.Start({});
  ASSERT_TRUE(m.WaitForInstanceLock(kSampleInstance, again));
  EXPECT_EQ(Machine::Stop(again), 0);
}

TEST(QivProcess, HostSwitchesCountOnlyInForkModeAndBadHandlesAreIgnored) {
  Machine m(Screen::kOwn);
  platform::Process normal = m.Start({"OnlyForkInstallDependent=0", "HostLang=Deutsch", "HostHwnd=12"});
  ASSERT_TRUE(m.WaitForLog(false, " - MessageLoop\r\n", normal));
  EXPECT_EQ(Machine::Stop(normal), 0);
  std::string log = m.Log(false);
  EXPECT_NE(log.find(" - start, fork=[0]."), std::string::npos);
  EXPECT_EQ(log.find("set select lang"), std::string::npos);
  EXPECT_EQ(log.find("set host hwnd"), std::string::npos);

  platform::Process fork = m.Start({"OnlyForkInstallDependent=1", "HostLang=", "HostHwnd=4294967296"});
  ASSERT_TRUE(m.WaitForLog(true, " - MessageLoop\r\n", fork));
  EXPECT_EQ(Machine::Stop(fork), 0);
  std::string fork_log = m.Log(true);
  EXPECT_EQ(fork_log.find("set select lang"), std::string::npos);
  EXPECT_NE(fork_log.find(" - ignore host hwnd=[4294967296]."), std::string::npos) << fork_log;
}

TEST(QivProcess, RestampedProductIsReadWithoutRecompilingAndTwoProductsRunSideBySide) {
  Machine m(Screen::kOwn);
  platform::Process sample = m.Start({});
  ASSERT_TRUE(m.WaitForLog(false, " - MessageLoop\r\n", sample));

  // Another product in a copy of the same binary, restamped with qiv-res.
  fs::path other = m.CopyBinary("bin/other");
  m.StampProduct(Product("Tessarin Paint", "Tessarin"), other);
  auto stamped = platform::LoadResourceFromFile(other.string(), "XML", 106);
  ASSERT_TRUE(stamped.has_value());

  // Its own temporary folder keeps the two logs apart.
  fs::create_directories(m.root() / "tmp2");
  platform::Process tessarin = m.Start({}, {}, {"TMPDIR=" + (m.root() / "tmp2").string()}, other);
  ASSERT_TRUE(m.WaitForLog(false, " - MessageLoop\r\n", tessarin, "tmp2"));
  std::string log2 = m.Log(false, "tmp2");
  EXPECT_NE(log2.find(" - config folder=[" + m.root().string() + "/var/lib/Tessarin/]."), std::string::npos) << log2;
  EXPECT_TRUE(tessarin.running()) << "a different product must not be taken for another instance";
  EXPECT_EQ(Machine::Stop(tessarin), 0);
  EXPECT_EQ(Machine::Stop(sample), 0);
  EXPECT_NE(m.Log(false).find("/var/lib/Quorvane/]."), std::string::npos);
}

TEST(QivProcess, WithoutRootItStopsBeforeReadingTheProduct) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start qiv as another user";
  Machine m;
  platform::Process p = m.Start({}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(p.exit_code(), kFailed);
  std::string log = m.Log(false);
  EXPECT_NE(log.find(" - start, fork=[0]."), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] "), std::string::npos);
  EXPECT_NE(log.find(" - You must be logged in as administrator when installing this program.\r\n"), std::string::npos);
  // With no display the box is not shown; its text is logged instead.
  EXPECT_NE(log.find("no display for the message box [Error]: You must be logged in"), std::string::npos) << log;
  EXPECT_EQ(log.find("LoadLocalXml"), std::string::npos);
  EXPECT_FALSE(fs::exists(m.root() / "var/lib/Quorvane"));

  platform::Process fork = m.Start({"OnlyForkInstallDependent=1"}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ASSERT_TRUE(fork.Wait(10000));
  EXPECT_EQ(fork.exit_code(), kFailed);
  std::string fork_log = m.Log(true);
  EXPECT_NE(fork_log.find(" - You must be logged in as administrator"), std::string::npos);
  EXPECT_EQ(fork_log.find("message box"), std::string::npos) << "fork mode shows no box";
}

TEST(QivProcess, BadProductResourcesEndTheStartUp) {
  struct Case {
    const char* name;
    std::string xml;
    const char* line;
  } cases[] = {
      {"empty", "", " - LoadLocalXml, size error!"},
      {"not xml", "just text, no markup", " - LoadLocalXml err 3"},
      {"no product", "<Other><ProductName>x</ProductName></Other>", " - LoadLocalXml, not find product."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.StampProduct(c.xml);
    platform::Process p = m.Start({});
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_EQ(p.exit_code(), kFailed);
    std::string log = m.Log(false);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find(" - LoadLocalXml failed!"), std::string::npos);
    EXPECT_NE(log.find("[Error]: Load product xml error."), std::string::npos);
  }
}

TEST(QivProcess, DamagedOrMissingResourcesAndAnUnwritableLogFolder) {
  {
    // A damaged bundle: one byte of the product XML's data is changed, so
    // its checksum no longer matches and no resource is given out.
    Machine m;
    std::string bytes = ReadAll(m.binary());
    size_t at = bytes.find("<ProductName>Quorvane Studio");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1] = 'X';
    ASSERT_TRUE(qiv::test::WriteAll(m.binary(), bytes));
    platform::Process p = m.Start({});
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_EQ(p.exit_code(), kFailed);
    EXPECT_NE(m.Log(false).find(" - LoadLocalXml, find failed!"), std::string::npos) << m.Log(false);
  }
  {
    // No language document.
    Machine m;
    ASSERT_TRUE(QivRes({"remove", m.binary().string(), "XML", "131"}));
    platform::Process p = m.Start({});
    ASSERT_TRUE(p.Wait(10000));
    EXPECT_EQ(p.exit_code(), kFailed);
    std::string log = m.Log(false);
    EXPECT_NE(log.find(" - loadLangXML failed!"), std::string::npos) << log;
    EXPECT_NE(log.find("[Error]: Load lang xml error."), std::string::npos);
  }
  {
    // A damaged machine registry: the writes fail with a log line, the
    // identity is still made, and the start-up goes on.
    Machine m(Screen::kOwn);
    fs::create_directories(m.root() / "var/lib/qiv");
    ASSERT_TRUE(qiv::test::WriteAll(m.root() / "var/lib/qiv/machine.db", std::string(4096, '\x5a')));
    platform::Process p = m.Start({});
    ASSERT_TRUE(m.WaitForLog(false, " - MessageLoop\r\n", p));
    EXPECT_EQ(Machine::Stop(p), 0);
    std::string log = m.Log(false);
    EXPECT_NE(log.find("err=[1015]."), std::string::npos) << log;
    EXPECT_NE(log.find(" - client sign=[{"), std::string::npos);
  }
  {
    // A temporary folder that does not exist: the lines are lost, the
    // program still comes to its loop.
    Machine m(Screen::kOwn);
    platform::Process p = m.Start({}, {}, {"TMPDIR=" + (m.root() / "no/such/folder").string()});
    ASSERT_TRUE(m.WaitForInstanceLock(kSampleInstance, p));
    EXPECT_EQ(Machine::Stop(p), 0);
    EXPECT_FALSE(fs::exists(m.root() / "no"));
  }
}

// One instance per product, whatever its name: a name too long for a file
// name still guards, and names a file name cannot tell apart do not.
TEST(QivProcess, OneInstancePerProductNameWhateverTheName) {
  const std::string long_name(300, 'L');
  struct Case {
    const char* what;
    std::string first, second;
    bool second_runs;
  } cases[] = {
      {"one name too long for a file name", long_name, long_name, false},
      {"names apart only in a blank", "Acme Suite", "Acme_Suite", true},
      {"long names apart only at their ends", long_name + "1", long_name + "2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m(Screen::kOwn);
    m.StampProduct(Product(c.first, "Acme"));
    fs::path second_binary = m.CopyBinary("bin/second");
    m.StampProduct(Product(c.second, "Acme"), second_binary);
    fs::create_directories(m.root() / "tmp2");
    platform::Process first = m.Start({});
    ASSERT_TRUE(m.WaitForInstanceLock(c.first + "_qiv", first));
    platform::Process second = m.Start({}, {}, {"TMPDIR=" + (m.root() / "tmp2").string()}, second_binary);
    if (c.second_runs) {
      EXPECT_TRUE(m.WaitForInstanceLock(c.second + "_qiv", second));
      EXPECT_EQ(Machine::Stop(second), 0);
    } else {
      ASSERT_TRUE(second.Wait(30000));
      EXPECT_EQ(second.exit_code(), kFailed);
      EXPECT_NE(m.Log(false, "tmp2").find(" - Already exist PreInstance."), std::string::npos);
    }
    EXPECT_EQ(Machine::Stop(first), 0);
    EXPECT_EQ(m.Log(false).find("instance lock ["), std::string::npos) << "never unguarded because of the name";
  }
}

// A stop signal while the start-up waits (here for a machine registry that
// another process holds locked for writing: every write waits 10 s) ends the
// process at once with a log line, instead of after the start-up.
TEST(QivProcess, AStopSignalDuringStartUpEndsItAtOnce) {
  struct Case {
    int signal;
    bool fork;
  } cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    Machine m;
    fs::create_directories(m.root() / "var/lib/qiv");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((m.root() / "var/lib/qiv/machine.db").c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    platform::Process p = m.Start(c.fork ? std::vector<std::string>{"OnlyForkInstallDependent=1"} : std::vector<std::string>{});
    // The registry is used right after the config folder is chosen.
    ASSERT_TRUE(m.WaitForLog(c.fork, " - config folder=[", p));
    ::kill(p.pid(), c.signal);
    ASSERT_TRUE(p.Wait(30000));
    EXPECT_EQ(p.exit_code(), kFailed);
    std::string log = m.Log(c.fork);
    EXPECT_NE(log.find("[WARN] "), std::string::npos);
    EXPECT_NE(log.find(" - signal " + std::to_string(c.signal) + " during start-up, exit.\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(" - MessageLoop"), std::string::npos) << log;
    // The log was rotated as at any other end.
    EXPECT_EQ(fs::file_size(m.root() / "tmp" / (c.fork ? "qvForkQIV.log" : "qvQIV.log")), 0u);
  }
}

// Files in the temporary and config folders that another user planted are
// neither followed nor waited on; without TMPDIR the log is in the user's
// runtime folder, not in the shared /tmp.
TEST(QivProcess, PlantedLogAndRunConfigurationNeitherHangNorRedirect) {
  using qiv::test::Planted;
  struct Case {
    const char* what;
    const char* file;  // below the machine's root
    Planted kind;
    const char* logged;  // a line in the log, if any
  } cases[] = {
      {"FIFO as the log", "tmp/qvQIV.log", Planted::kFifo, nullptr},
      {"link as the log", "tmp/qvQIV.log", Planted::kLinkToVictim, nullptr},
      {"FIFO as the run configuration", "var/lib/Quorvane/QIV_DOWNTASK_1201.xml", Planted::kFifo, "not read, err=[22]."},
      {"link as the run configuration", "var/lib/Quorvane/QIV_DOWNTASK_1201.xml", Planted::kLinkToVictim,
       "not read, err=[40]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m(Screen::kOwn);
    fs::create_directories((m.root() / c.file).parent_path());
    std::string why;
    ASSERT_TRUE(qiv::test::Plant(c.kind, m.root() / c.file, m.root() / "victim", &why)) << why;
    platform::Process p = m.Start({});
    ASSERT_TRUE(m.WaitForInstanceLock(kSampleInstance, p));
    EXPECT_EQ(Machine::Stop(p), 0);
    EXPECT_EQ(ReadAll(m.root() / "victim"), qiv::test::kVictimText);
    if (c.logged) {
      EXPECT_NE(m.Log(false).find(" - run config [" + (m.root() / c.file).string() + "] " + c.logged),
                std::string::npos)
          << m.Log(false);
    }
  }

  Machine m(Screen::kOwn);
  platform::Process p = m.Start({}, {}, {"TMPDIR="});
  ASSERT_TRUE(m.WaitForLog(false, " - MessageLoop\r\n", p, "run"));
  EXPECT_EQ(Machine::Stop(p), 0);
  EXPECT_NE(m.Log(false, "run").find(" - exit!"), std::string::npos);
}

}  // namespace
