#pragma once
// An https server on 127.0.0.1 with a CA of the test's own: a real node child
// process that answers every request with a 302 to one location.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tarnwick::test {

class TlsRedirector {
 public:
  explicit TlsRedirector(const std::string& location);
  ~TlsRedirector();
  TlsRedirector(const TlsRedirector&) = delete;
  TlsRedirector& operator=(const TlsRedirector&) = delete;
  bool ok() const { return port_ != 0; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The CA that signed the server's certificate, for HttpRequest::ca_file.
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

 private:
  std::filesystem::path dir_;
  FILE* pipe_ = nullptr;
  uint16_t port_ = 0;
  int pid_ = 0;
};

}  // namespace tarnwick::test
