// No secret anywhere: every action, successes and failures alike, runs with
// a Grafana password, a Grafana token and data-source passwords made of
// characters that no other text here holds, and with a client certificate's
// key; none of them shows in standard output, standard error or any file the
// runs write, in plain, escaped or Base64 form. The Grafana password and the
// token travel only inside the Authorization header; the data-source
// passwords only inside the data-source request body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"
#include "support/test_certs.h"
#include "support/tls_front.h"

namespace testing_support {
namespace {

const std::string kUser = "operator";
const std::string kPassword = "Zx9&Q<7>v!\"pW% \xc3\xbc:@/#?kR";
const std::string kDsPassword = "Dq4$(Ty)*+,;=Mn&<>\xc3\xa9";
const std::string kBasicAuthPassword = "Bk8'~Lw^|{Jf}[Hs]\xc3\xa9&<>";
const std::string kToken = "glsa_Tq5&Z<8>w!\"nR%:@/#?mJ\xc3\xb6";

// Every byte but letters, digits and - . _ ~ as %XX, in the case given.
std::string PercentEscaped(const std::string& s, bool upper, bool spaceAsPlus) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// `s` inside a JSON text; with `html`, < > & as \u003c \u003e \u0026 too.
std::string JsonEscaped(const std::string& s, bool html) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (html && c == '<') {
      out += "\\u003c";
    } else if (html && c == '>') {
      out += "\\u003e";
    } else if (html && c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

// The forms in which `secret` could leak. For Base64, the part of its
// encoding that does not depend on the bytes around it, for each of the
// three ways it can stand against the 3-byte groups.
std::map<std::string, std::string> Forms(const std::string& secret) {
  std::map<std::string, std::string> forms = {
      {"plain", secret},
      {"percent-escaped", PercentEscaped(secret, true, false)},
      {"percent-escaped, lower case", PercentEscaped(secret, false, false)},
      {"form-escaped", PercentEscaped(secret, true, true)},
      {"JSON-escaped", JsonEscaped(secret, false)},
      {"JSON-escaped for HTML", JsonEscaped(secret, true)},
  };
  for (std::size_t before = 0; before < 3; ++before) {
    for (bool urlSafe : {false, true}) {
      const std::string plain = std::string(before, '\0') + secret;
      const std::string encoded = urlSafe ? text::Base64Url(plain) : text::Base64(plain);
      const std::size_t skip = (before * 8 + 5) / 6;  // characters that hold bytes before it
      const std::size_t keep = (before + secret.size()) / 3 * 4 - skip;  // whole groups only
      forms["Base64" + std::string(urlSafe ? " (URL alphabet)" : "") + " after " +
            std::to_string(before) + " bytes"] = encoded.substr(skip, keep);
    }
  }
  return forms;
}

struct Secret {
  const char* name;
  std::string value;
};
// The client key's PEM text, and one line of its Base64 body: a whole line
// that no other text holds.
std::string KeyText() { return ReadFileOrEmpty(ClientCertificate().key); }
std::string KeyLine() {
  const std::string pem = KeyText();
  const std::size_t start = pem.find('\n') + 1;
  return pem.substr(start, pem.find('\n', start) - start);
}

std::vector<Secret> Secrets() {
  return {
      {"the Grafana password", kPassword},
      {"the data-source password", kDsPassword},
      {"the data-source basicAuthPassword", kBasicAuthPassword},
      {"the Grafana token", kToken},
      {"the client key", KeyText()},
      {"a line of the client key", KeyLine()},
  };
}

// Fails for each form of each secret found in `text`.
void ExpectNoSecret(const std::string& text, const std::string& where) {
  static const std::vector<Secret> secrets = Secrets();
  for (const Secret& secret : secrets) {
    for (const auto& [form, bytes] : Forms(secret.value)) {
      const std::size_t at = text.find(bytes);
      EXPECT_EQ(at, std::string::npos)
          << secret.name << ", " << form << ", in " << where << ": ..."
          << text.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 80), 200);
    }
  }
}

// Another loopback address than `address`.
std::string OtherLoopbackAddressFor(const std::string& address) {
  const int last = std::stoi(address.substr(address.rfind('.') + 1));
  return "127.0.0." + std::to_string(last < 250 ? last + 1 : 2);
}

// With `tls`, the Grafana is reached with the token over https and the
// client certificate; else with the password.
std::string ConfigText(const std::string& grafanaAddr, const std::string& dashboards,
                       bool tls = false) {
  const KeyPair client = ClientCertificate();
  const std::string connection =
      tls ? R"({"grafana_addr":"https://)" + grafanaAddr + R"(","grafana_user":")" + kUser +
                R"(","grafana_token":")" + JsonEscaped(kToken, false) + R"(","tls":{"ca_file":")" +
                PrivateCaFile() + R"(","cert_file":")" + client.cert + R"(","key_file":")" +
                client.key + R"("},)"
          : R"({"grafana_addr":")" + grafanaAddr + R"(","grafana_user":")" + kUser +
                R"(","grafana_pass":")" + JsonEscaped(kPassword, false) + R"(",)";
  return connection +
         R"("apiKeys":[{"name":"reader","role":"Viewer"},{"name":"taken","role":"Admin"}],)" +
         R"("datasource":[{"name":"influx","type":"influxdb","url":"http://influx:8086","user":"u","password":")" +
         JsonEscaped(kDsPassword, false) +
         R"(","basicAuth":true,"basicAuthUser":"ba","basicAuthPassword":")" +
         JsonEscaped(kBasicAuthPassword, false) +
         R"(","jsonData":{"defaultDatabase":"telegraf"}},)" + R"({"name":"refused","password":")" +
         JsonEscaped(kDsPassword, false) + R"(","basicAuthPassword":")" +
         JsonEscaped(kBasicAuthPassword, false) + R"("}],)" +
         R"("folders":[{"uid":"f","title":"Ops","dashboard_path":")" + dashboards +
         R"(","dashboard_overwrite":true}],)" + R"("export":{"export_path":"out"}})";
}

// A Grafana that answers every endpoint, some items with success and some
// with failure, and echoes request bodies the way Grafana does.
Reply GrafanaAnswer(const RecordedRequest& req) {
  if (req.method == "DELETE") {
    if (req.target == "/api/dashboards/uid/d1")
      return Reply::Json(200, R"({"title":"One","message":"deleted"})");
    return Reply::Json(404, R"({"message":"Dashboard not found"})");
  }
  if (req.target == "/api/search") {
    return Reply::Json(
        200,
        R"([{"uid":"d1","title":"One","type":"dash-db"},{"uid":"d2","title":"Two","type":"dash-db"},)"
        R"({"uid":"d3","title":"Three","type":"dash-db"}])");
  }
  if (req.target == "/api/dashboards/uid/d1") {
    return Reply::Json(200,
                       R"({"meta":{"url":"/d/d1/one"},"dashboard":{"title":"One","panels":[]}})");
  }
  if (req.target == "/api/dashboards/uid/d2")
    return Reply::Json(500, R"({"message":"Internal error"})");
  if (req.target == "/api/dashboards/uid/d3") return Reply::Json(200, "not json");
  if (req.target == "/api/auth/keys") {
    if (req.body.find("taken") != std::string::npos) return Reply::Json(409, req.body);
    return Reply::Json(
        200,
        R"({"id":1,"name":"reader","key":"eyJrIjoiT0tTcG1pUlY2RnVKZTFVaDFsNFZXdE9ZWmNrMkZYbk"})");
  }
  if (req.target == "/api/datasources") {
    // Grafana 8 shows the new data source, passwords included; a refusal
    // here shows the request as it came.
    if (req.body.find("refused") != std::string::npos) return Reply::Json(400, req.body);
    return Reply::Json(200,
                       R"({"datasource":)" + req.body + R"(,"id":1,"message":"Datasource added"})");
  }
  if (req.target == "/api/folders") return Reply::Json(200, R"({"id":3,"uid":"f","title":"Ops"})");
  if (req.target == "/api/folders/f/permissions")
    return Reply::Json(403, R"({"message":"Permission denied"})");
  if (req.target == "/api/dashboards/db") {
    if (req.body.find("\"second\"") != std::string::npos) return Reply::Json(412, req.body);
    return Reply::Json(200, R"({"id":7,"status":"success","uid":"x1"})");
  }
  return Reply::Json(404, R"({"message":"Not found"})");
}

TEST(NoSecret, NeitherPasswordShowsAnywhere) {
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, GrafanaAnswer);
  FakeServer chronograf(address, 8888, [](const RecordedRequest& req) {
    if (req.method == "GET") return Reply::Json(200, R"({"sources":[]})");
    return Reply::Json(500, req.body);
  });
  // Every request is answered with a redirect, until the client gives up.
  FakeServer looping(OtherLoopbackAddressFor(address), 0, [](const RecordedRequest& req) {
    return Reply::Redirect(302, req.target + "x");
  });
  const std::string unreachable = address + ":" + std::to_string(ClosedPort(address));
  // The same answers over https, to a client that must show its certificate.
  FakeServer tokenGrafana(address, 0, GrafanaAnswer);
  const KeyPair serverCert = ServerCertificate(address);
  TlsFront front(address, 0, tokenGrafana.hostPort(),
                 {serverCert.cert, serverCert.key, PrivateCaFile()});
  const KeyPair loopCert = ServerCertificate(looping.address());
  TlsFront loopFront(looping.address(), 0, looping.hostPort(), {loopCert.cert, loopCert.key});

  const std::string root = TempDir();
  const std::string work = root + "/work";  // every file the runs write lands below it
  const std::string dashboards = root + "/dashboards";
  WriteFile(dashboards + "/a.json", R"({"title":"first","panels":[]})");
  WriteFile(dashboards + "/b.json", R"({"title":"second"})");
  WriteFile(dashboards + "/c.json", "[not a dashboard");
  std::filesystem::create_directories(work);

  const std::string good =
      WriteFile(root + "/good.json", ConfigText(grafana.hostPort(), dashboards));
  const std::string down = WriteFile(root + "/down.json", ConfigText(unreachable, dashboards));
  const std::string loop =
      WriteFile(root + "/loop.json", ConfigText(looping.hostPort(), dashboards));
  const std::string broken =
      WriteFile(root + "/broken.json", R"({"grafana_user":"x","grafana_pass":")" +
                                           JsonEscaped(kPassword, false) + R"(" "folders":[]})");
  const std::string token =
      WriteFile(root + "/token.json", ConfigText(front.hostPort(), dashboards, true));
  const std::string tokenDown =
      WriteFile(root + "/token-down.json", ConfigText(unreachable, dashboards, true));
  const std::string tokenLoop =
      WriteFile(root + "/token-loop.json", ConfigText(loopFront.hostPort(), dashboards, true));
  const std::string wrongKind = WriteFile(
      root + "/wrong.json", R"({"grafana_pass":")" + JsonEscaped(kPassword, false) +
                                R"(","datasource":[{"password":")" +
                                JsonEscaped(kDsPassword, false) + R"(","basicAuthPassword":7}]})");

  const std::vector<std::vector<std::string>> runs = {
      {"-c", good, "-a", "export"},
      {"-c", good},
      {"-c", good, "-d", "d1"},
      {"-c", good, "-d", "gone"},
      {"-c", good, "-d", "bad\x01uid"},
      {"-c", down, "-a", "export"},
      {"-c", down},
      {"-c", down, "-d", "d1"},
      {"-c", loop, "-a", "export"},
      {"-c", loop, "-m", "apiKeys,datasource,dashboard"},
      {"-c", loop, "-d", "d1"},
      {"-c", token, "-a", "export"},
      {"-c", token},
      {"-c", token, "-d", "d1"},
      {"-c", token, "-d", "bad\x01uid"},
      {"-c", tokenDown, "-a", "export"},
      {"-c", tokenDown},
      {"-c", tokenLoop, "-a", "export"},
      {"-c", broken},
      {"-c", wrongKind},
  };
  std::string allErr;
  for (const auto& args : runs) {
    const RunResult r = RunBinary({.args = args, .workDir = work});
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    ExpectNoSecret(r.out, "standard output of" + shown);
    ExpectNoSecret(r.err, "standard error of" + shown);
    allErr += r.err;
  }

  // The runs did reach the places where a secret could show: lines with
  // request bodies, answers that echo them, URLs of failed requests.
  const std::vector<std::string> reached = {R"("password":"***")",
                                            R"("basicAuthPassword":"***")",
                                            "add datasource influx success",
                                            "add datasource refused failed",
                                            "export dashboard One content to out/One-",
                                            "\"http://" + kUser + ":***@",
                                            "stopped after 10 redirects",
                                            "add connection Influx failed",
                                            "delete dashboard gone failed",
                                            "Unmarshal: ",
                                            "err:Get \"https://" + unreachable + "/api/search\": ",
                                            "parse \"https://" + front.hostPort() + "/api/"};
  for (const std::string& seen : reached) {
    EXPECT_NE(allErr.find(seen), std::string::npos) << seen;
  }

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    ExpectNoSecret(ReadFileOrEmpty(entry.path().string()), entry.path().string());
  }
  EXPECT_GE(files, 1u) << "the export wrote its file";

  // What the servers received: the Grafana password only in the header,
  // the data-source passwords only in the data-source bodies.
  const std::string header = "Basic " + text::Base64(kUser + ":" + kPassword);
  const std::string bearer = "Bearer " + kToken;
  EXPECT_FALSE(tokenGrafana.requests().empty());
  for (const FakeServer* server : {&grafana, &looping, &tokenGrafana}) {
    for (const RecordedRequest& req : server->requests()) {
      // The looping server sees both kinds of run.
      const std::string& expected =
          server == &tokenGrafana || req.header("Authorization") == bearer ? bearer : header;
      EXPECT_EQ(req.header("Authorization"), expected) << req.target;
      std::string rest = req.raw;
      rest.erase(rest.find("Authorization: " + expected), expected.size() + 15);
      std::string withoutBody = rest.substr(0, rest.size() - req.body.size());
      ExpectNoSecret(withoutBody, "the request " + req.method + " " + req.target);
      if (req.target != "/api/datasources") ExpectNoSecret(req.body, "the body of " + req.target);
    }
  }
  for (const RecordedRequest& req : chronograf.requests()) {
    EXPECT_FALSE(req.hasHeader("Authorization"));
    ExpectNoSecret(req.raw, "the request to Chronograf " + req.target);
  }
  const std::vector<RecordedRequest> received = grafana.requests();
  const auto datasourceBody =
      std::find_if(received.begin(), received.end(),
                   [](const RecordedRequest& r) { return r.target == "/api/datasources"; });
  ASSERT_NE(datasourceBody, received.end());
  EXPECT_NE(datasourceBody->body.find(JsonEscaped(kDsPassword, true)), std::string::npos)
      << "the request itself carries the password";
}

}  // namespace
}  // namespace testing_support
