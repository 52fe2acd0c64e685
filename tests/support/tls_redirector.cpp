/*
 * Makes a throwaway CA and server certificate with openssl, starts a node https server on them,
 * and learns its port and pid from the line it prints. A failed step leaves the port at 0, so
 * check ok() before using base_url().
 */
#include "support/tls_redirector.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "support/sandbox.h"

namespace tarnwick::test {

TlsRedirector::TlsRedirector(const std::string& location) {
  dir_ = test::make_temp_dir("tls");
  const std::string d = dir_.string();
  const std::string certs =
      "cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test CA' &&"
      " openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' &&"
      " printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf &&"
      " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile ext.cnf";
  if (std::system(("(" + certs + ") >/dev/null 2>&1").c_str()) != 0) return;
  std::ofstream(dir_ / "server.js")
      << "const fs = require('fs');\n"
         "const [dir, location] = process.argv.slice(2);\n"
         "require('https').createServer({cert: fs.readFileSync(dir + '/server.pem'),\n"
         "  key: fs.readFileSync(dir + '/server.key')}, (q, s) => {\n"
         "  s.writeHead(302, {Location: location}); s.end(); })\n"
         "  .listen(0, '127.0.0.1', function () {\n"
         "    console.log(this.address().port + ' ' + process.pid); });\n";
  pipe_ = ::popen(("node '" + d + "/server.js' '" + d + "' '" + location + "'").c_str(), "re");
  if (!pipe_) return;
  // Blocks until node is listening and prints, say, "40123 5120"; if it exits first, end of file
  // ends the wait.
  if (std::fscanf(pipe_, "%hu %d", &port_, &pid_) != 2) port_ = 0;
}

TlsRedirector::~TlsRedirector() {
  // pclose waits for the child to end, so the server must be signalled first.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  if (pipe_) ::pclose(pipe_);
}

}  // namespace tarnwick::test
