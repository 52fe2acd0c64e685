/*
 * Serves npm package metadata and tarballs from memory, on top of the scripted HTTP server. The
 * constructor runs the real npm once per package version, keeps the tarball bytes with the hashes
 * npm reported, and only then installs the handler. From there the package map is only read, which
 * is why connection threads use it without a lock.
 */
#include "support/npm_registry_standin.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "common/json.h"
#include "process/runner.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tarnwick::test {

namespace {

struct Packed {
  std::string version;
  std::string file;  // tarball name in the URL
  std::string bytes;
  std::string integrity;
  std::string shasum;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Turns "@scope%2fname" into "@scope/name", so a scoped name matches in either form. Other escapes
// are left as they are.
std::string unescape_slash(std::string s) {
  for (const char* enc : {"%2f", "%2F"}) {
    for (size_t at = s.find(enc); at != std::string::npos; at = s.find(enc))
      s.replace(at, 3, 1, '/');
  }
  return s;
}

// Builds one version in a fresh source folder and lets npm create the tarball in work. Throws if
// npm cannot be run or fails, so a broken set-up stops the test early.
Packed pack(const FakeNpmPackage& pkg, const std::string& version, const fs::path& work) {
  const fs::path src = make_temp_dir("npm-src");
  json manifest = {{"name", pkg.name},
                   {"version", version},
                   {"bin", {{pkg.bin, "cli.js"}}},
                   {"files", {"cli.js"}}};
  std::ofstream(src / "package.json") << manifest.dump(2);
  // Dumping the text as JSON yields a quoted, escaped JavaScript string: bin "foo" at 1.0.0 prints
  // foo 1.0.0. The temporary stream closes at the end of the statement, so the file is complete
  // before npm reads it.
  std::ofstream(src / "cli.js") << "#!/usr/bin/env node\n"
                                << "console.log(" << json(pkg.bin + " " + version).dump() << ");\n";
  fs::permissions(src / "cli.js", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  ProcessSpec spec;
  spec.argv = {"npm", "pack", "--json", "--pack-destination", work.string()};
  spec.cwd = src;
  // A cache inside the work folder keeps packing away from the user's own npm cache.
  spec.env_set = {{"npm_config_cache", (work / "pack-cache").string()},
                  {"npm_config_update_notifier", "false"},
                  {"npm_config_registry", "http://127.0.0.1:9/"}};
  auto r = run_process(spec);
  if (!r || !r->success()) throw std::runtime_error("npm pack failed: " + (r ? r->err : r.error()));
  json out = json::parse(r->out);
  // npm prints an array with one entry per packed package, and here there is just one.
  const json& entry = out.at(0);
  Packed p;
  p.version = version;
  p.file = entry.at("filename").get<std::string>();
  p.bytes = read_all(work / p.file);
  // Taken from npm's own report, so the metadata agrees with the bytes that a client will verify.
  p.integrity = entry.at("integrity").get<std::string>();
  p.shasum = entry.at("shasum").get<std::string>();
  return p;
}

}  // namespace

struct NpmRegistryStandIn::Impl {
  // Declared before the server so that they outlive it: its destructor joins
  // the connection threads, which may still be answering from them.
  std::map<std::string, std::pair<FakeNpmPackage, std::vector<Packed>>> packages;
  HttpStandIn http;

  // For "@s/n" at 1.0.0 the tarball URL path is "/@s/n/-/s-n-1.0.0.tgz", the same form that handle
  // matches below.
  json version_doc(const FakeNpmPackage& pkg, const Packed& p) const {
    return {{"name", pkg.name},
            {"version", p.version},
            {"bin", {{pkg.bin, "cli.js"}}},
            {"dist",
             {{"tarball", http.base_url() + "/" + pkg.name + "/-/" + p.file},
              {"integrity", p.integrity},
              {"shasum", p.shasum}}}};
  }

  StandInReply handle(const RecordedRequest& req) const {
    // The query is cut off first; without a '?' find gives npos and substr keeps the whole target.
    std::string path = unescape_slash(req.target.substr(0, req.target.find('?')));
    if (path.empty() || path.front() != '/')
      return StandInReply::json(404, R"({"error":"Not found"})");
    path.erase(0, 1);
    for (const auto& [name, entry] : packages) {
      const auto& [pkg, packed] = entry;
      if (path == name) {
        json versions = json::object();
        for (const Packed& p : packed) versions[p.version] = version_doc(pkg, p);
        // The order of the versions decides "latest", and back() requires each package to have at
        // least one version.
        json doc = {{"name", name},
                    {"dist-tags", {{"latest", packed.back().version}}},
                    {"versions", versions}};
        return StandInReply::json(200, doc.dump());
      }
      if (path == name + "/latest")
        return StandInReply::json(200, version_doc(pkg, packed.back()).dump());
      for (const Packed& p : packed) {
        if (path == name + "/-/" + p.file) {
          StandInReply r;
          r.status = 200;
          r.headers = {{"Content-Type", "application/octet-stream"}};
          r.body_pieces = {{p.bytes, std::chrono::milliseconds(0)}};
          return r;
        }
      }
    }
    return StandInReply::json(404, R"({"error":"Not found"})");
  }
};

NpmRegistryStandIn::NpmRegistryStandIn(std::vector<FakeNpmPackage> packages)
    : impl_(std::make_unique<Impl>()) {
  const fs::path work = make_temp_dir("npm-registry");
  for (auto& pkg : packages) {
    std::vector<Packed> packed;
    for (const auto& v : pkg.versions) packed.push_back(pack(pkg, v, work));
    // If two packages share a name, the later one replaces the earlier.
    impl_->packages[pkg.name] = {pkg, std::move(packed)};
  }
  // The handler captures the heap object itself, whose address stays fixed for as long as the
  // server inside it runs.
  Impl* impl = impl_.get();
  impl_->http.set_handler([impl](const RecordedRequest& req) { return impl->handle(req); });
}

NpmRegistryStandIn::~NpmRegistryStandIn() = default;

std::string NpmRegistryStandIn::base_url() const { return impl_->http.base_url(); }

std::vector<RecordedRequest> NpmRegistryStandIn::requests() const { return impl_->http.requests(); }

}  // namespace tarnwick::test
