// A client key that cannot serve is found when the configuration is loaded:
// one line, status 1, nothing sent, and never a pass-phrase prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"
#include "support/test_certs.h"

namespace {

using testing_support::FakeServer;
using testing_support::RunBinary;
using testing_support::RunResult;

std::string Json(const std::string& path) { return "\"" + path + "\""; }

TEST(TlsKeys, KeysThatCannotServeAreBadSettings) {
  const std::string dir = testing_support::TempDir();
  const testing_support::KeyPair client = testing_support::ClientCertificate();
  const testing_support::KeyPair other = testing_support::ServerCertificate("127.0.0.1");
  const std::string encrypted = dir + "/encrypted.pem";
  const std::string command =
      "openssl pkey -in " + client.key + " -aes256 -passout pass:secret -out " + encrypted;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string notAKey = testing_support::WriteFile(dir + "/note.pem", "not a key\n");

  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                     testing_support::Router().handler());
  const struct {
    std::string cert, key, line;
  } cases[] = {
      {client.cert, encrypted,
       "tls.key_file: the key is encrypted with a pass phrase, which nothing could answer in an unattended run; "
       "give a key without one (openssl pkey -in KEY -out PLAIN)"},
      {client.cert, notAKey, "tls.key_file: the file holds no PEM private key"},
      {client.cert, other.key,
       "tls.key_file: the key does not belong to the certificate of tls.cert_file"},
      {notAKey, client.key, "tls.key_file: tls.cert_file holds no PEM certificate"},
  };
  for (const auto& c : cases) {
    const std::string cfg = testing_support::WriteConfig(
        dir, grafana.hostPort(),
        R"("tls":{"cert_file":)" + Json(c.cert) + R"(,"key_file":)" + Json(c.key) + "}");
    // Standard input is the terminal's stand-in: a prompt would read from it.
    const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
    EXPECT_EQ(r.status, 1) << c.key;
    EXPECT_EQ(r.log, c.line + "\n");
  }
  EXPECT_TRUE(grafana.requests().empty());

  // The matching pair loads and the run goes on to its request.
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("tls":{"cert_file":)" + Json(client.cert) + R"(,"key_file":)" + Json(client.key) + "}");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(grafana.requests().size(), 1u) << r.log;
}

}  // namespace
