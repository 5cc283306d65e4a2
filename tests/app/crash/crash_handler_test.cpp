// Crashes the victim program (a copy in a scratch folder) in several ways and
// checks what it leaves: the death by the signal, the collector's fields as
// printed before the dump, and the dump itself, read both by a small reader
// here and by lldb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/crash_handler.h"
#include "report/track_state.h"
#include "tests/common/elf_facts.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;

namespace {

// --- a small minidump reader -------------------------------------------------

uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
  // Reads four bytes in host byte order. An offset past the end gives 0 instead of reading beyond
  // the buffer, so a damaged dump turns into zero fields that the expectations then reject.
  uint32_t v = 0;
  if (at + 4 <= d.size()) std::memcpy(&v, d.data() + at, 4);
  return v;
}
uint64_t U64(const std::vector<uint8_t>& d, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= d.size()) std::memcpy(&v, d.data() + at, 8);
  return v;
}

// One entry of the thread list; rip and rsp come from the thread's context record.
struct DumpThread {
  uint32_t tid;
  uint64_t stack_start;
  uint32_t stack_size;
  uint64_t rip, rsp;
};
// `name` is read through the string reference at entry offset 20, and `cv_size` is the size stored
// at offset 76, which the test only requires to exceed 4.
struct DumpModule {
  uint64_t base;
  uint32_t size;
  std::string name;
  uint32_t cv_size;
};
// `ok` is set only after every size check has passed; otherwise `error` names the first check that
// failed. A repeated stream type overwrites the earlier entry in `streams`.
struct Dump {
  bool ok = false;
  std::string error;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams;  // type -> size, rva
  uint16_t arch = 0;
  uint32_t platform = 0;
  uint32_t pid = 0;
  std::vector<DumpThread> threads;
  std::vector<DumpModule> modules;
  std::vector<std::pair<uint64_t, uint32_t>> memory;  // start, size
  uint32_t exception_tid = 0, exception_code = 0;
  uint64_t exception_address = 0, exception_rip = 0;
  std::string maps;
};

// A 32-bit byte count followed by 16-bit units, low byte first. For bytes = 6 the loop takes i =
// 0, 2, 4, giving three characters. It also stops at the end of the buffer, and any unit of 0x80
// or above becomes '?'.
std::string ReadMinidumpString(const std::vector<uint8_t>& d, uint32_t rva) {
  uint32_t bytes = U32(d, rva);
  std::string out;
  for (uint32_t i = 0; i + 1 < bytes && rva + 4 + i + 1 < d.size(); i += 2) {
    uint16_t unit = static_cast<uint16_t>(d[rva + 4 + i] | (d[rva + 5 + i] << 8));
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');  // test paths are ASCII
  }
  return out;
}

Dump ReadDump(const std::string& path) {
  Dump dump;
  const std::string bytes = qiv::test::ReadAll(path);
  std::vector<uint8_t> d(bytes.begin(), bytes.end());
  // At least 32 bytes, plus the two fixed header values the test accepts.
  if (d.size() < 32 || U32(d, 0) != 0x504D444D || (U32(d, 4) & 0xFFFF) != 0xA793) {
    dump.error = "bad header";
    return dump;
  }
  uint32_t count = U32(d, 8), dir = U32(d, 12);
  // Widened to 64 bits so count * 12 cannot wrap. For example, 3 entries at offset 32 need 68
  // bytes.
  if (dir + uint64_t{count} * 12 > d.size()) {
    dump.error = "directory out of the file";
    return dump;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = U32(d, dir + i * 12), size = U32(d, dir + i * 12 + 4), rva = U32(d, dir + i * 12 + 8);
    if (uint64_t{rva} + size > d.size()) {
      dump.error = "stream " + std::to_string(type) + " out of the file";
      return dump;
    }
    dump.streams[type] = {size, rva};
  }
  // Both the thread list and the exception stream point at context records, so one lambda reads
  // rip and rsp at the same fixed offsets for each.
  auto context_regs = [&](uint32_t rva, uint64_t* rip, uint64_t* rsp) {
    *rip = U64(d, rva + 0xF8);
    *rsp = U64(d, rva + 0x98);
  };
  if (auto s = dump.streams.find(7); s != dump.streams.end()) {
    dump.arch = static_cast<uint16_t>(U32(d, s->second.second) & 0xFFFF);
    dump.platform = U32(d, s->second.second + 20);
  }
  if (auto s = dump.streams.find(15); s != dump.streams.end()) dump.pid = U32(d, s->second.second + 8);
  if (auto s = dump.streams.find(3); s != dump.streams.end()) {
    uint32_t rva = s->second.second, n = U32(d, rva);
    // A 4-byte count plus 48 bytes per thread: 5 threads make a 244-byte stream. Any other size
    // fails the whole read.
    if (4 + n * 48 != s->second.first) {
      dump.error = "thread list size";
      return dump;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // Per entry: tid at +0, stack start at +24, stack size at +32, context size at +40 and
      // context offset at +44.
      uint32_t e = rva + 4 + i * 48;
      DumpThread t{U32(d, e), U64(d, e + 24), U32(d, e + 32), 0, 0};
      // The register offsets in context_regs only hold for a context of exactly this size.
      if (U32(d, e + 40) != 1232) {
        dump.error = "context size";
        return dump;
      }
      context_regs(U32(d, e + 44), &t.rip, &t.rsp);
      dump.threads.push_back(t);
    }
  }
  if (auto s = dump.streams.find(4); s != dump.streams.end()) {
    uint32_t rva = s->second.second, n = U32(d, rva);
    // 108 bytes per module, so 3 modules make 328.
    if (4 + n * 108 != s->second.first) {
      dump.error = "module list size";
      return dump;
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t e = rva + 4 + i * 108;
      dump.modules.push_back({U64(d, e), U32(d, e + 8), ReadMinidumpString(d, U32(d, e + 20)), U32(d, e + 76)});
    }
  }
  if (auto s = dump.streams.find(5); s != dump.streams.end()) {
    uint32_t rva = s->second.second, n = U32(d, rva);
    // Entries are 16 bytes: the 8-byte start, then the 4-byte size at entry offset 8.
    for (uint32_t i = 0; i < n; ++i) dump.memory.push_back({U64(d, rva + 4 + i * 16), U32(d, rva + 12 + i * 16)});
  }
  if (auto s = dump.streams.find(6); s != dump.streams.end()) {
    uint32_t rva = s->second.second;
    // Thread id at +0, code at +8, address at +24, and the context offset at +164.
    dump.exception_tid = U32(d, rva);
    dump.exception_code = U32(d, rva + 8);
    dump.exception_address = U64(d, rva + 24);
    uint64_t rsp;
    context_regs(U32(d, rva + 164), &dump.exception_rip, &rsp);
  }
  if (auto s = dump.streams.find(0x47670009); s != dump.streams.end()) {
    // The stream's bytes are kept as text, with its size as the length.
    dump.maps.assign(reinterpret_cast<const char*>(d.data() + s->second.second), s->second.first);
  }
  // Streams that are missing leave their defaults (no threads, pid 0), which the tests' assertions
  // then catch.
  dump.ok = true;
  return dump;
}

// --- running the victim -------------------------------------------------------

struct VictimRun {
  int code = 0;  // as RunProgram gives it: 128 + signal for a death by a signal
  std::multimap<std::string, std::string> out;  // "key=value" lines
  std::vector<std::string> hooks;               // "hook=" lines in order
  // Every stderr line, shown through SCOPED_TRACE when a check fails.
  std::string text;
  // On repeated keys multimap::find returns any one of them. "<missing>" makes an absent key
  // visible in the failure message.
  std::string Get(const std::string& key) const {
    auto it = out.find(key);
    return it == out.end() ? std::string("<missing>") : it->second;
  }
};

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No core files from the deliberate crashes (the victims inherit it).
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // Each test crashes its own copy, so the dump written beside it is never shared between tests.
    program_ = (scratch_ / "qiv_crash_victim").string();
    fs::copy_file(QIV_CRASH_VICTIM, program_);
    // Owner read, write and execute (0700), enough to run the copy.
    fs::permissions(program_, fs::perms::owner_all);
  }

  VictimRun Crash(const std::string& fault, const std::string& where) {
    VictimRun run;
    qiv::test::RunResult r = qiv::test::RunProgram({program_, fault, where});
    run.code = r.code;
    std::istringstream in(r.err);
    std::string line;
    while (std::getline(in, line)) {
      run.text += line + "\n";
      // Lines starting with "terminate" are never parsed as key=value, even when they contain '='.
      if (line.compare(0, 9, "terminate") == 0) continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      run.out.emplace(line.substr(0, eq), line.substr(eq + 1));
      // A hook line is also kept as a key, but `hooks` keeps the order and any repeats.
      if (line.compare(0, 5, "hook=") == 0) run.hooks.push_back(line.substr(5));
    }
    return run;
  }

  std::string DumpPath() const { return program_ + ".dmp"; }

  qiv::test::ScratchDir scratch_{"qiv_crash"};
  std::string program_;
};

// `code` is the value the record prints as crashcode; `signal` is both the exit status less 128
// and the dump's exception code.
struct Case {
  const char* fault;
  const char* where;
  int signal;
  uint32_t code;
  bool in_program;       // faults inside the victim itself (else in libc)
  const char* function;  // what lldb shows in the crashing thread's frames
};

const Case kCases[] = {
    {"segv", "main", SIGSEGV, 0xC0000005u, true, "QivFaultNullWrite"},
    {"segv", "worker", SIGSEGV, 0xC0000005u, true, "QivFaultNullWrite"},
    {"fpe", "worker", SIGFPE, 0xC0000094u, true, "QivFaultDivide"},
    {"ill", "main", SIGILL, 0xC000001Du, true, "QivFaultIllegal"},
    {"overflow", "worker", SIGSEGV, 0xC0000005u, true, "QivFaultRecurse"},
    {"abort", "worker", SIGABRT, 0x40000015u, false, "QivFaultAbort"},
    {"terminate", "main", SIGABRT, 0x40000015u, false, "QivFaultTerminate"},
};

TEST_F(CrashHandlerTest, EachFaultIsRecordedAndDumped) {
  // Without lldb every other check still runs, and the test ends as skipped.
  const bool have_lldb = fs::exists("/usr/bin/lldb-14");
  // Where the victim's .text lies, from binutils rather than from the crash
  // module's own reading of the file.
  std::optional<qiv::test::ElfSection> text = qiv::test::ReadelfSection(program_, ".text");
  ASSERT_TRUE(text.has_value()) << "readelf -SW " << program_;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.fault) + " on " + c.where);
    // Removing the previous case's dump makes the stat below see only this crash's dump.
    fs::remove(DumpPath());
    VictimRun run = Crash(c.fault, c.where);
    SCOPED_TRACE(run.text);
    // For example, SIGSEGV (11) gives 139.
    EXPECT_EQ(run.code, 128 + c.signal) << "ended by the signal";

    // The collector as the record will report it.
    std::vector<std::string> expected_hooks = {"fill_track_fields", "track_send", "exit_event", "before_dump"};
    // The hooks must run in exactly this order and once each.
    EXPECT_EQ(run.hooks, expected_hooks);
    EXPECT_EQ(run.Get("closetype"), "5");
    EXPECT_EQ(run.Get("crash"), "1");
    // crashcode is printed in decimal: 0xC0000005 becomes "3221225477".
    EXPECT_EQ(run.Get("crashcode"), std::to_string(c.code));
    EXPECT_EQ(run.Get("crashsection"), ".text");
    if (std::string(c.fault) == "terminate") {
      // The standard terminate handler still names the exception first.
      EXPECT_NE(run.text.find("std::runtime_error"), std::string::npos);
      EXPECT_LT(run.text.find("std::runtime_error"), run.text.find("hook=fill_track_fields"));
    }
    std::string crashed_tid = run.Get("tid");
    std::string expected_tid = std::string(c.where) == "main" ? run.Get("main_tid") : run.Get("worker_tid");
    EXPECT_EQ(crashed_tid, expected_tid);

    uint64_t base = std::stoull(run.Get("base"), nullptr, 16);
    uint64_t bias = std::stoull(run.Get("bias"), nullptr, 16);
    uint64_t fn = std::stoull(run.Get("fn"), nullptr, 16);
    EXPECT_EQ(run.Get("fn_name"), c.function) << "dladdr names the faulting function";
    // The offset is decimal, while the attribute is hexadecimal.
    uint32_t offset = static_cast<uint32_t>(std::stoul(run.Get("crashoffset")));
    uint32_t attr = static_cast<uint32_t>(std::stoul(run.Get("crashattr"), nullptr, 16));
    uint64_t pc = 0;
    if (c.in_program) {
      EXPECT_EQ(run.Get("crashfilename"), program_);
      // The fault's offset in .text, taken back to an address: the loaded
      // .text starts at the load bias plus its link-time address.
      EXPECT_LT(offset, text->size);
      // For example, bias 0x10000, .text at 0x1000 and offset 0x20 give pc 0x11020.
      pc = bias + text->address + offset;
      EXPECT_GE(pc, fn);
      EXPECT_LT(pc, fn + 512) << "the fault lies in the faulting function";
      // crashattr carries only the low 32 bits of the address.
      EXPECT_EQ(static_cast<uint32_t>(pc), attr);
    } else {
      // For faults inside libc only the module's name is checked, since no offset in the victim
      // applies.
      std::string module = run.Get("crashfilename");
      EXPECT_NE(module.find("libc.so"), std::string::npos) << module;
    }

    // The dump: beside the program, private, and readable.
    struct stat st;
    ASSERT_EQ(stat(DumpPath().c_str(), &st), 0) << "no dump";
    // The dump must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Dump dump = ReadDump(DumpPath());
    ASSERT_TRUE(dump.ok) << dump.error;
    EXPECT_EQ(dump.arch, 9);
    EXPECT_EQ(dump.platform, 0x8201u);
    EXPECT_EQ(std::to_string(dump.pid), run.Get("main_tid"));
    EXPECT_EQ(std::to_string(dump.exception_tid), crashed_tid);
    // The dump stores the raw signal number, not the crashcode value.
    EXPECT_EQ(dump.exception_code, static_cast<uint32_t>(c.signal));
    EXPECT_EQ(dump.exception_rip, dump.exception_address);
    EXPECT_EQ(static_cast<uint32_t>(dump.exception_address), attr);
    if (c.in_program) {
      EXPECT_EQ(dump.exception_address, pc);
    }
    EXPECT_FALSE(dump.maps.empty());

    // Every thread, the faulting one with its stack in the memory list.
    bool found_crashed = false, found_main = false;
    for (const DumpThread& t : dump.threads) {
      found_main |= std::to_string(t.tid) == run.Get("main_tid");
      if (std::to_string(t.tid) != crashed_tid) continue;
      found_crashed = true;
      EXPECT_EQ(t.rip, dump.exception_address);
      EXPECT_GT(t.stack_size, 0u);
      // After a stack overflow the stack pointer lies in the guard page: the
      // saved stack then starts at the first readable page above it.
      uint64_t sp = std::string(c.fault) == "overflow" ? t.rsp + 65536 : t.rsp;
      EXPECT_LE(t.stack_start, sp);
      bool in_memory = false;
      // A memory range counts when it starts at or below `sp` and reaches past the thread's rsp.
      for (const auto& [start, size] : dump.memory) in_memory |= start <= sp && t.rsp < start + size;
      EXPECT_TRUE(in_memory) << "stack not in the memory list";
    }
    EXPECT_TRUE(found_crashed);
    EXPECT_TRUE(found_main);
    // A worker crash also needs the main thread, so at least two threads.
    if (std::string(c.where) != "main") {
      EXPECT_GE(dump.threads.size(), 2u);
    }

    bool found_program = false;
    for (const DumpModule& m : dump.modules) {
      // Modules are matched by the copy's full path, not by the original victim's.
      if (m.name != program_) continue;
      found_program = true;
      EXPECT_EQ(m.base, base);
      EXPECT_GT(m.cv_size, 4u) << "build id";
    }
    EXPECT_TRUE(found_program);

    if (have_lldb) {
      qiv::test::RunResult lldb =
          qiv::test::RunProgram({"/usr/bin/lldb-14", "--batch", "-c", DumpPath(), "-o", "thread list", "-o", "bt"});
      const std::string out = lldb.out + lldb.err;
      SCOPED_TRACE(out);
      // The signal number picks the name lldb prints after "stop reason = signal ".
      std::string sig = c.signal == SIGSEGV ? "SIGSEGV" : c.signal == SIGFPE ? "SIGFPE" : c.signal == SIGILL ? "SIGILL" : "SIGABRT";
      EXPECT_NE(out.find("stop reason = signal " + sig), std::string::npos);
      EXPECT_NE(out.find("tid = " + crashed_tid), std::string::npos);
      EXPECT_NE(out.find(c.function), std::string::npos);
    }
  }
  // Reached only after every case has run, so their failures still count.
  if (!have_lldb) GTEST_SKIP() << "lldb-14 is not installed: the dumps were not read by lldb";
}

TEST_F(CrashHandlerTest, FaultsOnSeveralThreadsAtOnceAreHandledOnce) {
  VictimRun run = Crash("segv", "race");
  SCOPED_TRACE(run.text);
  EXPECT_EQ(run.code, 128 + SIGSEGV);
  // Four workers reported their ids, yet only one handler run printed "tid".
  EXPECT_EQ(run.out.count("worker_tid"), 4u);
  EXPECT_EQ(run.out.count("tid"), 1u) << "the handler ran more than once";
  EXPECT_EQ(run.out.count("closetype"), 1u);
  EXPECT_EQ(run.Get("closetype"), "5");
  Dump dump = ReadDump(DumpPath());
  ASSERT_TRUE(dump.ok) << dump.error;
  EXPECT_EQ(std::to_string(dump.exception_tid), run.Get("tid"));
  // The main thread and all four workers; the ones that faulted later show
  // their own fault.
  EXPECT_EQ(dump.threads.size(), 5u);
  uint64_t fn = std::stoull(run.Get("fn"), nullptr, 16);
  int at_fault = 0;
  // Counts threads stopped within 512 bytes after the faulting function: all four workers.
  for (const DumpThread& t : dump.threads) at_fault += t.rip >= fn && t.rip < fn + 512;
  EXPECT_EQ(at_fault, 4);
}

TEST_F(CrashHandlerTest, AnOldDumpIsReplaced) {
  // An invalid dump with wider permissions; after the crash the path must hold a readable dump
  // with mode 0600.
  ASSERT_TRUE(qiv::test::WriteAll(DumpPath(), "an old dump that must go"));
  chmod(DumpPath().c_str(), 0644);
  VictimRun run = Crash("segv", "main");
  EXPECT_EQ(run.code, 128 + SIGSEGV);
  Dump dump = ReadDump(DumpPath());
  EXPECT_TRUE(dump.ok) << dump.error;
  struct stat st;
  ASSERT_EQ(stat(DumpPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CrashRecordFieldsTest, FormatsAsTheRecordReportsThem) {
  CrashInfo none;
  auto fields = CrashRecordFields(none);
  // With nothing recorded: zeros, an eight-digit hex attribute and "-" for the file and section
  // names.
  std::vector<std::pair<std::wstring, std::wstring>> expected_none = {
      {L"crash", L"0"}, {L"crashcode", L"0"}, {L"crashattr", L"0x00000000"},
      {L"crashoffset", L"0"}, {L"crashfilename", L"-"}, {L"crashsection", L"-"}};
  EXPECT_EQ(fields, expected_none);

  CrashInfo info;
  info.crashed = 1;
  info.code = 0xC0000005u;
  info.address = 0x0040ABCDu;
  info.offset = 4294967295u;
  info.file_name = L"/opt/qiv/qiv";
  info.section = L".text";
  std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"crash", L"1"}, {L"crashcode", L"3221225477"}, {L"crashattr", L"0x0040ABCD"},
      {L"crashoffset", L"4294967295"}, {L"crashfilename", L"/opt/qiv/qiv"}, {L"crashsection", L".text"}};
  EXPECT_EQ(CrashRecordFields(info), expected);
}

}  // namespace
