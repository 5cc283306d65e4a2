// LoadLocalXml: start-up's use of the product XML embedded in the program
// (resource "XML" 106). The reading itself is ReadProductXml
// (app/product_config.h); around it this chooses and creates the config
// folder, forms the run-configuration path, logs the dependents, records the
// channel in the registry and sets the first tracking fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class QivMgr;

bool LoadLocalXml(QivMgr& mgr);

// The same with the resource bytes given (nullopt: the resource is missing).
bool LoadLocalXmlFrom(QivMgr& mgr, std::optional<std::span<const uint8_t>> resource);

// Chooses the config folder for `brand` (empty: "Quorvane") among the shared
// documents folder, the executable's folder and the temporary folder: the
// first one that can be created and written wins; the last is taken anyway.
// A candidate is writable when it is a folder of the effective user (not
// another user's, not through another user's link: err=[1] otherwise) in
// which the probe file "qiv.tmp" can be created anew and removed; whatever
// stands under that name is removed first and never followed or written.
std::wstring ChooseConfigFolder(const std::wstring& brand);
