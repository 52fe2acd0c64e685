#pragma once
// A small npm registry on 127.0.0.1 for tests that run the real npm. Each
// package version is packed with `npm pack` at set-up from a one-file node
// program that prints "<bin> <version>" for --version, and the registry serves
// its packument, its "latest" document and its tarball. Anything else is 404.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/http_standin.h"

namespace tarnwick::test {

struct FakeNpmPackage {
  std::string name;                   // "@scope/name" or "name"
  std::string bin;                    // the command the package installs
  std::vector<std::string> versions;  // the last one is "latest"
};

class NpmRegistryStandIn {
 public:
  explicit NpmRegistryStandIn(std::vector<FakeNpmPackage> packages);
  ~NpmRegistryStandIn();
  NpmRegistryStandIn(const NpmRegistryStandIn&) = delete;
  NpmRegistryStandIn& operator=(const NpmRegistryStandIn&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::test
