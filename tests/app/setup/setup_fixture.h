// A scratch machine for the setup tests: its own sysroot (machine registry,
// shared documents, program files), home and temporary folders, a test CDN
// on 127.0.0.2 serving the packages (copies of the test installer), a test
// platform server on 127.0.0.1, and the installers' records folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/qiv_mgr.h"
#include "testing/cdn/cdn_fixture.h"
#include "testing/installer/installer_fixture.h"
#include "testing/platform/platform_server.h"
#include "testing/product/test_product.h"
#include "tests/common/test_files.h"

namespace qiv::test {

// One package of the product under test.
struct Package {
  std::string file;     // its file name on the CDN (below /pkg/), and so the downloaded installer's
  std::string version;  // its version resource ("" for none)
  int64_t pad = 0;      // bytes added to the installer copy
  std::string md5;      // upper-case hex, filled when it is made
};

// The product XML of the tests' product (brand Tessarin, name Nodewise,
// executable Nodewise.bin, product number 4711).
using qiv::testing::Dep;
using qiv::testing::Dependent;
using qiv::testing::ProductSpec;

class SetupMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the package on the CDN (/pkg/<file>) and fills its MD5.
  void MakePackage(Package& p);
  std::string PackageUrl(const std::string& file) const;
  // Reads `spec` into `mgr` as start-up does (LoadLocalXmlFrom); false on failure.
  bool Load(QivMgr& mgr, const ProductSpec& spec);

  std::filesystem::path root() const { return scratch_.path(); }
  std::filesystem::path sysroot() const { return scratch_.path() / "sys"; }
  std::filesystem::path temp() const { return scratch_.path() / "tmp"; }

  ScratchDir scratch_{"qiv-setup"};
  qiv::testing::CdnServer cdn_;
  qiv::testing::PlatformTestServer platform_;
  std::unique_ptr<qiv::testing::InstallerFolder> installers_;
};

// The same machine for runs of the setup as a program: a runtime folder of
// its own (the single-instance lock) and copies of the programs restamped
// with a product of the test.
class ProgramMachine : public SetupMachine {
 protected:
  void SetUp() override;
  // A copy of `program` beside the machine, with the product XML of `spec`.
  std::string Program(const std::string& program, const ProductSpec& spec);
  // The runs of the test installer a copy named `name` recorded, by kind
  // ("install", "started", "hostinfo").
  std::vector<qiv::testing::InstallerRun> Runs(const std::string& kind, const std::string& name);
  // The tracking record received for product number `product` ("" when none).
  std::string Record(const std::string& product);
};

// A field of a tracking record ("" when the element is empty or missing).
std::string RecordField(const std::string& record, const std::string& element);

}  // namespace qiv::test
