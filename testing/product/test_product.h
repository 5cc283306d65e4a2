// The product XML (resource 106) of a test or demo product, and copies of
// a built program restamped with it (what qiv-res replace does).
#pragma once

#include <string>
#include <vector>

namespace qiv::testing {

// A dependent of the product XML.
struct Dependent {
  int id = 0;
  std::string name, exe, file;
  std::string force = "true";
  std::string fork;           // "1": for the fork instance
  std::string install_arg;    // ProductInstallArg
};

Dependent Dep(int id, const std::string& name, const std::string& exe, const std::string& file,
              const std::string& force = "true", const std::string& fork = "");

// The product XML: brand Tessarin, name Nodewise (unless changed),
// executable Nodewise.bin, product number 4711.
struct ProductSpec {
  std::string product_name = "Nodewise";
  std::string server_host;          // the platform server's root
  std::string main_url;             // Downurl/Url_Down
  std::string only_local = "0";
  std::string dotnet_minver, dotnet_url;
  std::string app_id, channel = "test";
  std::string install_arg;
  std::string startup_product;
  std::string url_jump, thanks_url, thanks_only_local = "1";
  std::string extra;                // more elements, as they are
  std::vector<Dependent> dependents;
  std::string Xml() const;
};

// Copies `program` to `copy` (replacing it) and stamps `spec`'s XML into the
// copy. False when the copy cannot be made or carries no resources.
bool StampedCopy(const std::string& program, const std::string& copy, const ProductSpec& spec);

}  // namespace qiv::testing
