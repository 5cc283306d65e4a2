/*
 * Builds the product XML of a test product as one string and stamps it into a copy of a built
 * program. ProductSpec::Xml writes the elements in a fixed order and leaves out the optional ones
 * whose field is empty. StampedCopy then replaces the copy's resource named XML, id 106, with that
 * text and leaves the source program untouched. Field values go in verbatim, without escaping, so
 * they must already be valid XML text.
 */
#include "testing/product/test_product.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/resources/resources.h"

namespace qiv::testing {

// Fills every field but install_arg, which stays empty, so the item gets no ProductInstallArg
// element.
Dependent Dep(int id, const std::string& name, const std::string& exe, const std::string& file,
              const std::string& force, const std::string& fork) {
  Dependent d;
  d.id = id;
  d.name = name;
  d.exe = exe;
  d.file = file;
  d.force = force;
  d.fork = fork;
  return d;
}

std::string ProductSpec::Xml() const {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product><ProductBrand>Tessarin</ProductBrand>"
                  "<ProductName>" + product_name + "</ProductName><ProductExe>Nodewise.bin</ProductExe>"
                  "<ProductArg></ProductArg><ProductID>4711</ProductID>";
  x += "<ServerHost>" + server_host + "</ServerHost><Channel>" + channel + "</Channel>";
  if (!app_id.empty()) x += "<AppID>" + app_id + "</AppID>";
  x += "<Downurl><OnlyUseLocalUrl>" + only_local + "</OnlyUseLocalUrl><Url_Down>" + main_url + "</Url_Down></Downurl>";
  // dotnet_url is written only alongside a non-empty dotnet_minver; on its own it is dropped.
  if (!dotnet_minver.empty()) x += "<Dotnetminver>" + dotnet_minver + "</Dotnetminver><Dotneturl>" + dotnet_url + "</Dotneturl>";
  if (!install_arg.empty()) x += "<ProductInstallArg>" + install_arg + "</ProductInstallArg>";
  if (!startup_product.empty()) x += "<StartupProduct>" + startup_product + "</StartupProduct>";
  if (!url_jump.empty()) x += "<Url_Jump>" + url_jump + "</Url_Jump>";
  x += "<Installurl><OnlyUseLocalUrl>" + thanks_only_local + "</OnlyUseLocalUrl><Url_Install>" + thanks_url +
       "</Url_Install></Installurl><InstallTime>300</InstallTime>";
  // Raw elements from extra land after InstallTime and before the Dependent list.
  x += extra;
  if (!dependents.empty()) {
    x += "<Dependent>";
    for (const Dependent& d : dependents) {
      x += "<item><ProductID>" + std::to_string(d.id) + "</ProductID><ProductName>" + d.name + "</ProductName>"
           "<ProductExe>" + d.exe + "</ProductExe><Url_Down>" + d.file + "</Url_Down><ForceInstall>" + d.force +
           "</ForceInstall><ForkInstall>" + d.fork + "</ForkInstall>";
      if (!d.install_arg.empty()) x += "<ProductInstallArg>" + d.install_arg + "</ProductInstallArg>";
      x += "</item>";
    }
    x += "</Dependent>";
  }
  return x + "</Product>";
}

bool StampedCopy(const std::string& program, const std::string& copy, const ProductSpec& spec) {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing; an existing file at copy is
  // replaced.
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  // The bundle is read from the copy, so only the copy is restamped.
  std::optional<platform::ResourceBundle> bundle = platform::ReadBundleFromFile(copy);
  if (!bundle) return false;
  std::string xml = spec.Xml();
  bundle->Set("XML", 106, std::vector<uint8_t>(xml.begin(), xml.end()));
  return platform::WriteBundleToFile(copy, *bundle);
}

}  // namespace qiv::testing
