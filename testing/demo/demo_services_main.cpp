// qiv-demo-services: every local service of the demo setup in one process,
// and the demo machine the demo product runs in.
//
//   qiv-demo-services --qiv PROGRAM --out DIR [--pad BYTES] [--rate BYTES_PER_S]
//
// Starts, all on loopback: the test platform server (127.0.0.1), the test
// CDN on 127.0.0.2-127.0.0.4 under the one host name "cdn.test", the test
// analytics and product-web server (HTTPS, a CA made at start), and the page
// server (banner, licence and thank-you pages). The CDN serves two packages
// made from the test installer: the product "Reelix Nodewise" (padded by
// --pad bytes, 24 MiB by default, served at --rate bytes per second per
// connection, 512 KiB by default, so the progress page can be seen; 0: no
// limit) and its dependent "Nodewise Helper".
//
// DIR receives:
//   bin/<program name>   a copy of PROGRAM carrying the demo product
//   machine/             the scratch machine (sys = QIV_SYSROOT, home, tmp, run)
//   installers/          the installers' settings and runs.log
//   hosts                the private hosts file (cdn.test -> 127.0.0.2-4)
//   ca.pem               the CA the analytics server's certificate chains to
//   qiv.env              the environment the demo product runs with, one
//                        NAME=VALUE a line
//   opened/              pages the machine's browser opened (the thank-you page)
//   records/track-<n>.xml     each tracking record the platform server received
//   analytics/events.jsonl    each analytics event received, one a line
//   services.env         the services' addresses, the demo program and its
//                        window title, where the product and its dependent
//                        get installed (NAME=VALUE lines); written last,
//                        when everything listens
// Prints "READY" once services.env is written. SIGTERM or SIGINT stop every
// service (exit code 0); records that arrived until then are written out.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/md5.h"
#include "platform/text/text.h"
#include "testing/analytics/analytics_server.h"
#include "testing/cdn/cdn_fixture.h"
#include "testing/installer/installer_fixture.h"
#include "testing/pages/page_server.h"
#include "testing/platform/platform_server.h"
#include "testing/product/test_product.h"
#include "testing/tls/test_tls.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kCdnAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
constexpr char kCdnHost[] = "cdn.test";
constexpr char kMainFile[] = "Nodewise_setup.exe";
constexpr char kHelperFile[] = "Nodewise_helper_setup.exe";

bool WriteText(const fs::path& path, const std::string& text) {
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(part, path, ec);  // readers never see half a file
  return !ec;
}

std::string Md5Of(const std::string& path) {
  return platform::WideToUtf8String(GetFileMd5(platform::Utf8ToWideString(path)));
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "qiv-demo-services: %s\n", what.c_str());
  return 1;
}

struct Options {
  std::string program, out;
  int64_t pad = 24 << 20;
  int64_t rate = 512 << 10;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--qiv") o->program = v;
    else if (a == "--out") o->out = v;
    else if (a == "--pad") o->pad = std::atoll(v);
    else if (a == "--rate") o->rate = std::atoll(v);
    else return false;
  }
  return !o->program.empty() && !o->out.empty() && o->pad >= 0 && o->rate >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    std::fprintf(stderr, "usage: qiv-demo-services --qiv PROGRAM --out DIR [--pad BYTES] [--rate BYTES_PER_S]\n");
    return 2;
  }
  // The stop signals are taken by sigtimedwait below; blocked before any
  // server thread starts, so none of them takes one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const fs::path out = fs::absolute(opt.out);
  const fs::path machine = out / "machine";
  std::error_code ec;
  for (const char* d : {"bin", "machine/sys", "machine/home/.config", "machine/home/.local/share/applications",
                        "machine/home/Desktop", "machine/tmp", "machine/run", "installers", "opened", "records",
                        "analytics"}) {
    fs::create_directories(out / d, ec);
    if (ec) return Fail("cannot make " + (out / d).string() + ": " + ec.message());
  }
  ::chmod((machine / "run").c_str(), 0700);

  const qiv::testing::TestTls& tls = qiv::testing::TestTls::Get();
  if (!tls.WriteCaFile((out / "ca.pem").string())) return Fail("cannot write the CA file");

  qiv::testing::PlatformTestServer platform;
  if (!platform.Start("127.0.0.1")) return Fail("the platform server did not start");
  qiv::testing::AnalyticsTestServer analytics;
  if (!analytics.Start("127.0.0.1", 0, tls)) return Fail("the analytics server did not start");
  qiv::testing::PageServer pages;
  if (!pages.started()) return Fail("the page server did not start");
  qiv::testing::CdnServer cdn;
  if (!cdn.Start(kCdnAddresses)) return Fail("the CDN did not start");

  // The packages, and the installers' settings: the product's installer
  // makes Nodewise.bin (a copy of the test installer, which records that it
  // was started), the helper's makes helper.bin.
  const std::string cdn_url = std::string("http://") + kCdnHost + ":" + std::to_string(cdn.port());
  fs::create_directories(fs::path(cdn.root()) / "pkg", ec);
  const std::string main_pkg = cdn.root() + "/pkg/" + kMainFile;
  const std::string helper_pkg = cdn.root() + "/pkg/" + kHelperFile;
  if (!qiv::testing::MakeInstallerPackage(main_pkg, "5.1.0.2", opt.pad, 11) ||
      !qiv::testing::MakeInstallerPackage(helper_pkg, "1.0.0.7", 1 << 20, 12)) {
    return Fail("cannot make the packages");
  }
  const std::string main_md5 = Md5Of(main_pkg), helper_md5 = Md5Of(helper_pkg);
  if (opt.rate > 0) {
    qiv::testing::CdnRule slow;
    slow.rate = opt.rate;
    for (const std::string& a : kCdnAddresses) {
      if (!cdn.SetRule(a, "/pkg/" + std::string(kMainFile), slow)) return Fail("the CDN refused its rule");
    }
  }
  // The helper's installer chooses its own folder.
  const std::string helper_dir = (machine / "sys/opt/Tessarin/Nodewise Helper").string();
  qiv::testing::InstallerFolder installers((out / "installers").string());
  if (!installers.Configure(kMainFile, "exe=Nodewise.bin\nexe_target=" + qiv::testing::TestInstallerPath() + "\n") ||
      !installers.Configure("Nodewise.bin", "role=product\n") ||
      !installers.Configure(kHelperFile, "exe=helper.bin\ndir=" + helper_dir + "\n")) {
    return Fail("cannot write the installers' settings");
  }

  // The platform server's answer: addresses and digests of both packages,
  // the banner and the licence page.
  platform.SetRuntimeXml(qiv::testing::RuntimeXml(
      "<version>5.1.0.2</version><download_url>" + cdn_url + "/pkg/" + kMainFile + "</download_url><md5>" + main_md5 +
          "</md5><banner_url>" + pages.Url("/banner.html") + "</banner_url><oiap_url>" + pages.Url("/license.html") +
          "</oiap_url>",
      {"<item><ProductID>4712</ProductID><ProductName>Nodewise Helper</ProductName><ProductExe>helper.bin"
       "</ProductExe><Url_Down>" + cdn_url + "/pkg/" + kHelperFile + "</Url_Down><md5>" + helper_md5 +
       "</md5><ForceInstall>true</ForceInstall></item>"}));

  // The demo product: its name carries the maker's mark, so its run sends
  // analytics events; "Start Now" starts it; the thank-you page follows.
  const std::string at = "127.0.0.1:" + std::to_string(analytics.port());
  qiv::testing::ProductSpec spec;
  spec.product_name = "Reelix Nodewise";
  spec.server_host = platform.Root();
  spec.main_url = cdn_url + "/pkg/" + kMainFile;
  spec.startup_product = "4711";
  spec.thanks_url = pages.Url("/thanks.html");
  spec.extra = "<FoldBottom>0</FoldBottom><Url_License>" + pages.Url("/license.html") + "</Url_License>"
               "<AnalyticsServer>" + at + "</AnalyticsServer><ProdWebServer>" + at + "</ProdWebServer>";
  spec.dependents.push_back(qiv::testing::Dep(4712, "Nodewise Helper", "helper.bin", cdn_url + "/pkg/" + kHelperFile));
  const fs::path demo_program = out / "bin" / fs::path(opt.program).filename();
  if (!qiv::testing::StampedCopy(opt.program, demo_program.string(), spec)) {
    return Fail("cannot make the demo product's copy of " + opt.program);
  }

  // The machine's browser: pages are fetched into opened/ (the demo shows
  // that the thank-you page was opened, without a browser on the machine).
  const fs::path home = machine / "home";
  std::string hosts = "127.0.0.1 localhost\n";
  for (const std::string& a : kCdnAddresses) hosts += a + " " + kCdnHost + "\n";
  bool written =
      WriteText(out / "hosts", hosts) &&
      WriteText(home / ".local/share/applications/qiv-demo-opener.desktop",
                "[Desktop Entry]\nType=Application\nName=Demo page opener\nNoDisplay=true\n"
                "Exec=curl --silent --show-error --max-time 20 --output " + (out / "opened/thanks.html").string() +
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n") &&
      WriteText(home / ".config/mimeapps.list",
                "[Default Applications]\nx-scheme-handler/http=qiv-demo-opener.desktop\n"
                "x-scheme-handler/https=qiv-demo-opener.desktop\ntext/html=qiv-demo-opener.desktop\n") &&
      WriteText(out / "qiv.env",
                "QIV_SYSROOT=" + (machine / "sys").string() + "\nTMPDIR=" + (machine / "tmp").string() +
                    "\nXDG_RUNTIME_DIR=" + (machine / "run").string() + "\nHOME=" + home.string() +
                    "\nXDG_CONFIG_HOME=" + (home / ".config").string() +
                    "\nXDG_DATA_HOME=" + (home / ".local/share").string() +
                    "\nXDG_DESKTOP_DIR=" + (home / "Desktop").string() + "\nSSL_CERT_FILE=" +
                    (out / "ca.pem").string() + "\nQIV_TEST_INSTALLER_DIR=" + installers.dir() + "\n") &&
      WriteText(out / "services.env",
                "PLATFORM=" + platform.Root() + "\nCDN=" + cdn_url + "/\nCDN_ADDRESSES=127.0.0.2,127.0.0.3,127.0.0.4" +
                    "\nANALYTICS=https://" + at + "/\nPAGES=" + pages.Url("/") +
                    "\nPROGRAM=" + demo_program.string() + "\nTITLE=" + spec.product_name +
                    "\nINSTALLED_PRODUCT=" + (machine / "sys/opt/Tessarin/Reelix Nodewise/Nodewise.bin").string() +
                    "\nINSTALLED_DEPENDENT=" + helper_dir + "/helper.bin\n");
  if (!written) return Fail("cannot write the files of " + out.string());
  std::printf("READY\n");
  std::fflush(stdout);

  // Records are written out as they arrive.
  size_t tracks = 0, events = 0;
  auto write_new = [&] {
    std::vector<std::string> bodies = platform.TrackRecords();
    for (; tracks < bodies.size(); ++tracks) {
      WriteText(out / "records" / ("track-" + std::to_string(tracks + 1) + ".xml"), bodies[tracks]);
    }
    std::vector<std::string> records = analytics.AcceptedRecords();
    if (records.size() > events) {
      std::ofstream log(out / "analytics/events.jsonl", std::ios::binary | std::ios::app);
      for (; events < records.size(); ++events) log << records[events] << "\n";
    }
  };
  for (;;) {
    timespec tick{0, 100 * 1000 * 1000};
    siginfo_t info;
    if (sigtimedwait(&stop, &info, &tick) > 0) break;
    write_new();
  }
  write_new();
  pages.Stop();
  analytics.Stop();
  platform.Stop();
  return cdn.Stop() == 0 ? 0 : Fail("the CDN did not end cleanly");
}
