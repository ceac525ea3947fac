// Reaching Grafanas as operators run them: https with a private CA or a
// client certificate, Bearer tokens, organisations, sub-paths, secrets kept
// outside the file, a Chronograf address of its own, and the bad settings
// that stop a run before its first request. The servers are the scriptable
// fakes, behind a TLS front where the row wants https.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"
#include "support/test_certs.h"
#include "support/tls_front.h"

namespace testing_support {
namespace {

// Runs the built program against fake servers on loopback addresses and judges each run by its
// log, the requests the fakes recorded and, in places, the exit status. RunWith writes a
// configuration made by Config and starts the program on it; HttpsGrafana puts a fake Grafana
// behind a TLS front for the https cases. Servers take port 0 where they can, so a configuration
// is written only after they are up and hostPort() can be asked. Several tests loop over a table
// of rows, and where rows share a server its recorded requests add up from row to row.
constexpr char kBasicAdmin[] = "Basic YWRtaW46c2VjcmV0";  // admin:secret

// `s` as a JSON text, for the paths and values the rows put in configurations.
std::string Json(const std::string& s) {
  // Only the quote and the backslash are escaped: a"b becomes "a\"b". A control character would go
  // through raw and spoil the JSON, so callers pass paths and addresses, or write such an escape
  // by hand.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// `extra` is raw JSON members without a leading comma; the comma is added here, and only when
// there is something to add. User and password are always written, so an `extra` with its own
// grafana_pass puts that member in the text twice, the row's value last.
std::string Config(const std::string& addr, const std::string& extra = "") {
  return R"({"grafana_addr":)" + Json(addr) + R"(,"grafana_user":"admin","grafana_pass":"secret")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

RunResult RunWith(const std::string& configText, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}) {
  const std::string dir = TempDir();
  const std::string cfg = WriteFile(dir + "/config.json", configText);
  std::vector<std::string> all = {"-c", cfg};
  all.insert(all.end(), args.begin(), args.end());
  return RunBinary({.args = all, .env = std::move(env), .workDir = dir});
}

// Ends in a line feed so that it can stand directly before "finished\n" in a comparison of the
// whole log.
const std::string kWarning =
    "warning: tls.insecure_skip_verify is true: server certificates and host names are not checked, so anyone on "
    "the network path can pose as the server and read the credentials\n";

// A Grafana whose search answers an empty list, behind TLS.
struct HttpsGrafana {
  // The fake must be up before the front, because the front is told to forward to
  // grafana.hostPort(). Certificate and key in `options` are overwritten from `cert`; a caller
  // sets only the other options, such as clientCaFile.
  explicit HttpsGrafana(const std::string& address, KeyPair cert, TlsFrontOptions options = {})
      : grafana(address, 0, [](const RecordedRequest&) { return Reply::Json(200, "[]"); }) {
    options.certFile = cert.cert;
    options.keyFile = cert.key;
    front = std::make_unique<TlsFront>(address, 0, grafana.hostPort(), options);
  }
  // Declared before the front, hence destroyed after it: the front never outlives the server it
  // forwards to.
  FakeServer grafana;
  // A pointer, because the front can be built only in the constructor's body, once `options` has
  // its certificate and key.
  std::unique_ptr<TlsFront> front;
};

// Each row starts its own server with one certificate and exports once with one tls setting. A row
// that fails the handshake must also leave the fake without requests, which proves that the
// credentials were not sent.
TEST(Reach, CertificateChecks) {
  const std::string address = FreeLoopbackAddress(0);
  const std::string other = address == "127.0.0.251" ? "127.0.0.252" : "127.0.0.251";
  // Shared by the rows in which the chain does not lead to a CA the program trusts, whether the
  // store, the ca_file or the server's certificate is the odd one.
  const std::string unknownIssuer =
      "SSL certificate problem: unable to get local issuer certificate";
  struct Row {
    std::string name;
    KeyPair serverCert;
    std::string tls;  // the tls member's value
    bool clientCertRequired;
    // "?" stands for a refusal whose wording is not fixed; the loop then compares only the start
    // of the line.
    std::string cause;  // "" when the export goes through
  };
  const KeyPair client = ClientCertificate();
  const std::string clientTls =
      R"("cert_file":)" + Json(client.cert) + R"(,"key_file":)" + Json(client.key);
  const std::string ca = R"("ca_file":)" + Json(PrivateCaFile());
  // Read the rows as contrasts: a certificate that passes with its own CA fails with the system
  // store or an unrelated CA, and both certificates refused under ca_file, by issuer or by
  // address, pass once insecure_skip_verify is true.
  const Row rows[] = {
      {"private CA trusted", ServerCertificate(address), "{" + ca + "}", false, ""},
      {"system store only", ServerCertificate(address), "null", false, unknownIssuer},
      {"an unrelated CA trusted", ServerCertificate(address),
       R"({"ca_file":)" + Json(UnrelatedCaFile()) + "}", false, unknownIssuer},
      {"certificate signed by another CA", ServerCertificate(address, true), "{" + ca + "}", false,
       unknownIssuer},
      {"certificate for another address", ServerCertificate(other), "{" + ca + "}", false,
       "SSL: no alternative certificate subject name matches target host name '" + address + "'"},
      {"unchecked: another CA", ServerCertificate(address, true),
       R"({"insecure_skip_verify":true})", false, ""},
      {"unchecked: another address", ServerCertificate(other), R"({"insecure_skip_verify":true})",
       false, ""},
      {"client certificate given", ServerCertificate(address), "{" + ca + "," + clientTls + "}",
       true, ""},
      {"client certificate missing", ServerCertificate(address), "{" + ca + "}", true, "?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsFrontOptions options;
    // With a CA to check clients against, the front demands a client certificate; otherwise the
    // option stays at its default.
    if (row.clientCertRequired) options.clientCaFile = PrivateCaFile();
    HttpsGrafana server(address, row.serverCert, options);
    // The URL as the log shows it: the user name is kept and the password becomes ***, since these
    // rows use Basic credentials.
    const std::string url = "https://admin:***@" + server.front->hostPort() + "/api/search";
    const RunResult r = RunWith(
        Config("https://" + server.front->hostPort(), R"("tls":)" + row.tls), {"-a", "export"});
    // Holds for the failing rows too: a search that fails is logged but leaves the status at 0, so
    // only the log and the recorded requests tell the outcomes apart.
    EXPECT_EQ(r.status, 0);
    // Chosen by looking for "insecure" in the row's tls text, so a new unchecked row gets the
    // warning by itself. The failing branches below leave it out, as no row there switches the
    // checks off.
    const std::string warning = row.tls.find("insecure") != std::string::npos ? kWarning : "";
    if (row.cause.empty()) {
      EXPECT_EQ(r.log, warning + "finished\n");
      // ASSERT rather than EXPECT, because the next lines index the first request.
      ASSERT_EQ(server.grafana.requests().size(), 1u);
      EXPECT_EQ(server.grafana.requests()[0].target, "/api/search");
      EXPECT_EQ(server.grafana.requests()[0].header("Authorization"), kBasicAdmin);
    } else if (row.cause == "?") {
      // How the refusal reads depends on when TLS 1.3 reports it; the
      // request never reaches Grafana.
      const std::string opening = "get dashbaord info fail, err:Get \"" + url + "\": ";
      // A log shorter than the opening is no problem: substr then returns all of it, the
      // comparison fails and the log is printed.
      EXPECT_EQ(r.log.substr(0, opening.size()), opening) << r.log;
      EXPECT_TRUE(server.grafana.requests().empty());
    } else {
      // Status and message are blank because no HTTP response arrived, and the run still ends with
      // its "finished" line.
      EXPECT_EQ(r.log, "get dashbaord info fail, err:Get \"" + url + "\": " + row.cause +
                           ", status:, message:\nfinished\n");
      EXPECT_TRUE(server.grafana.requests().empty());
    }
  }
}

// The check names the tls member that mends a failed handshake; a warning,
// next to the problem of the unreachable server.
TEST(Reach, CheckNamesTheTlsMemberThatMendsAHandshake) {
  const std::string address = FreeLoopbackAddress(0);
  const KeyPair client = ClientCertificate();
  const std::string ca = R"("ca_file":)" + Json(PrivateCaFile());
  struct Row {
    std::string name;
    std::string tls;
    bool clientCertRequired;
    // The full text of the one warning line expected, its "check: warning: " included.
    std::string hint;  // "" when none is due
  };
  // The first two rows fail on the same server certificate, and the hint depends on whether
  // ca_file was set: without it the member is named, with it the CA in it is said to be the wrong
  // one. The third row trusts the server but brings no certificate of its own, and its hint is
  // worded as a condition.
  const Row rows[] = {
      {"no CA", "null", false,
       "check: warning: the server's certificate is not trusted; tls.ca_file names the CA that "
       "signed it"},
      {"another CA", R"({"ca_file":)" + Json(UnrelatedCaFile()) + "}", false,
       "check: warning: the server's certificate is not signed by the CA of tls.ca_file"},
      {"no client certificate", "{" + ca + "}", true,
       "check: warning: if the server asks for a client certificate, tls.cert_file and "
       "tls.key_file give it"},
      {"all given",
       "{" + ca + R"(,"cert_file":)" + Json(client.cert) + R"(,"key_file":)" + Json(client.key) +
           "}",
       true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsFrontOptions options;
    if (row.clientCertRequired) options.clientCaFile = PrivateCaFile();
    HttpsGrafana server(address, ServerCertificate(address), options);
    const RunResult r = RunWith(
        Config("https://" + server.front->hostPort(), R"("tls":)" + row.tls), {"-a", "check"});
    std::vector<std::string> warnings;
    for (const std::string& line : Lines(r.log)) {
      // rfind with position 0 is a test for the start of the line. Other lines, such as the
      // problem of the unreachable server, are left out of the comparison.
      if (line.rfind("check: warning: ", 0) == 0) warnings.push_back(line);
    }
    if (row.hint.empty()) {
      EXPECT_TRUE(warnings.empty()) << r.log;
      // No warnings alone would also be true of an empty log, so this row must show the line about
      // the Grafana it reached as well.
      EXPECT_NE(r.log.find("check: grafana https://"), std::string::npos) << r.log;
    } else {
      // Comparing the whole list also fails on a second warning, not just on a wrong one.
      EXPECT_EQ(warnings, std::vector<std::string>{row.hint}) << r.log;
    }
  }
}

// Which URL, which headers: base URL forms, Basic or Bearer, organisation.
TEST(Reach, UrlsAndHeaders) {
  // One plain and one TLS server serve the whole table; a row names the address to configure and
  // the fake that must receive the request.
  const std::string address = FreeLoopbackAddress(0);
  Router routes;
  FakeServer plain(address, 0, [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  HttpsGrafana secure(address, ServerCertificate(address));
  const std::string ca = R"("tls":{"ca_file":)" + Json(PrivateCaFile()) + "}";
  struct Row {
    std::string name;
    std::string addr;
    std::string extra;
    // Points to `plain` or to the fake inside `secure`, both declared earlier and so alive for as
    // long as the table is.
    const FakeServer* server;
    std::string target;
    std::string authorization;
    std::string org;  // "" when the header must be absent
  };
  // The target is the prefix without its trailing slashes plus the API path: "/grafana//" and
  // "/api/search" give "/grafana/api/search". In the token row the configuration still holds user
  // and password, so its Bearer header shows that the token takes precedence.
  const Row rows[] = {
      {"https, prefix with trailing slashes, scheme in capitals",
       "HTTPS://" + secure.front->hostPort() + "/grafana//", ca, &secure.grafana,
       "/grafana/api/search", kBasicAdmin, ""},
      {"http base URL without prefix", "http://" + plain.hostPort(), "", &plain, "/api/search",
       kBasicAdmin, ""},
      {"today's form", plain.hostPort(), "", &plain, "/api/search", kBasicAdmin, ""},
      {"token and organisation", "https://" + secure.front->hostPort() + "/g",
       ca + R"(,"grafana_token":"glsa_tok3n","grafana_org_id":7)", &secure.grafana, "/g/api/search",
       "Bearer glsa_tok3n", "7"},
      {"organisation 0 sends none", plain.hostPort(), R"("GRAFANA_ORG_ID":0)", &plain,
       "/api/search", kBasicAdmin, ""},
      {"password from the environment", plain.hostPort(), "", &plain, "/api/search",
       "Basic YWRtaW46ZnJvbWVudg==", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = Config(row.addr, row.extra);
    std::map<std::string, std::string> env;
    // Config always writes the password "secret", so this row builds its text by hand with the
    // $__env form. The variable is set for this run alone; the other rows run with an empty `env`.
    if (row.name == "password from the environment") {
      text = R"({"grafana_addr":)" + Json(row.addr) +
             R"(,"grafana_user":"admin","grafana_pass":"$__env{GF_PW}"})";
      env["GF_PW"] = "fromenv";
    }
    // The fakes keep the requests of earlier rows, so each row counts from where it starts. The
    // third row, for example, is the second to use `plain`: it begins at 1 and expects 2.
    const std::size_t before = row.server->requests().size();
    const RunResult r = RunWith(text, {"-a", "export"}, env);
    EXPECT_EQ(r.log, "finished\n");
    const auto seen = row.server->requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().target, row.target);
    EXPECT_EQ(seen.back().header("Authorization"), row.authorization);
    // An absent header reads as "" in the next check, just like one sent empty; hasHeader is what
    // tells the two apart.
    EXPECT_EQ(seen.back().hasHeader("X-Grafana-Org-Id"), !row.org.empty());
    EXPECT_EQ(seen.back().header("X-Grafana-Org-Id"), row.org);
  }
}

// The token comes from a file, less one final line feed; lines of a failed
// request show the URL without user-info.
TEST(Reach, TokenFromAFileAndLinesWithoutUserInfo) {
  // Two runs share one token file. The first meets a closed port and shows how the failed URL is
  // logged; the second reaches a server and shows the token as sent.
  const std::string address = FreeLoopbackAddress(0);
  const std::string dir = TempDir();
  const std::string tokenFile = WriteFile(dir + "/token", "glsa_fromfile\n");
  // A port with no listener makes the connection itself fail, before TLS or any certificate plays
  // a part.
  const std::string closed = address + ":" + std::to_string(ClosedPort(address));
  const RunResult r = RunWith(
      Config("https://" + closed + "/grafana", R"("grafana_token":"$__file{)" + tokenFile + "}\""),
      {"-d", "abc"});
  // With a token the URL has no user part at all, unlike the "admin:***@" of Basic credentials.
  // The comparison stops after "Failed to connect to", as the rest depends on the connection.
  const std::string opening = "delete dashboard abc failed, response , err:Delete \"https://" +
                              closed + "/grafana/api/dashboards/uid/abc\": Failed to connect to ";
  EXPECT_EQ(r.log.substr(0, opening.size()), opening) << r.log;

  FakeServer grafana(address, 0,
                     [](const RecordedRequest&) { return Reply::Json(200, R"({"title":"A"})"); });
  const RunResult ok = RunWith(
      Config(grafana.hostPort(), R"("grafana_token":"$__file{)" + tokenFile + "}\""), {"-d", "a"});
  EXPECT_EQ(ok.log, "delete dashboard a success {\"title\":\"A\"}\nfinished\n");
  ASSERT_EQ(grafana.requests().size(), 1u);
  // The file ends in a line feed; the header must not, or the token would be a different value.
  EXPECT_EQ(grafana.requests()[0].header("Authorization"), "Bearer glsa_fromfile");
}

// A whole import over https with a token and an organisation: every Grafana
// request carries both, Chronograf (at an https address of its own) neither.
TEST(Reach, ImportOverHttpsKeepsTheTokenFromChronograf) {
  const std::string address = FreeLoopbackAddress(0);
  // One answer for every request is enough: each step takes it as success and quotes it in its log
  // line.
  FakeServer grafana(address, 0,
                     [](const RecordedRequest&) { return Reply::Json(200, R"({"id":1})"); });
  // The empty source list makes the import go on to create the connection. A list that already
  // holds a source would end that step after the GET, as in ChronografOnTheHostOfABaseUrl.
  FakeServer chronograf(address, 0, [](const RecordedRequest& req) {
    return req.method == "GET" ? Reply::Json(200, R"({"sources":[]})") : Reply::Json(201, "{}");
  });
  // The options are given by position: certificate, key, no client CA, and last the switch that
  // makes this front offer h2. Certificate and key come from two calls, so ServerCertificate must
  // return the same pair for the same address.
  TlsFront grafanaTls(address, 0, grafana.hostPort(),
                      {ServerCertificate(address).cert, ServerCertificate(address).key, "", true});
  TlsFront chronografTls(address, 0, chronograf.hostPort(),
                         {ServerCertificate(address).cert, ServerCertificate(address).key});
  const std::string dir = TempDir();
  WriteFile(dir + "/dash/a.json", R"({"title":"A"})");
  // Both addresses carry a sub-path, and the one of Chronograf ends in a slash; the expected
  // targets show the paths joined with a single slash.
  const std::string text = Config(
      "https://" + grafanaTls.hostPort() + "/grafana",
      R"("grafana_token":"tok","grafana_org_id":3,"tls":{"ca_file":)" + Json(PrivateCaFile()) +
          R"(},"chronograf_addr":"https://)" + chronografTls.hostPort() + R"(/cg/",)" +
          R"("apiKeys":[{"name":"k","role":"Viewer"}],"datasource":[{"name":"d"}],)" +
          R"("folders":[{"uid":"f","title":"F","dashboard_path":)" + Json(dir + "/dash") + "}]");
  const RunResult r = RunWith(text, {});
  // Compares the whole log, so the order of the steps is checked too: keys, data sources, folders,
  // permissions, dashboards, and Chronograf last.
  EXPECT_EQ(
      r.log,
      "add apikey k success, resp: {\"id\":1}\nadd datasource d success, resp: {\"id\":1}\n"
      "add folder F success, resp: {\"id\":1}\nadd permissions F success, resp: {\"id\":1}\n"
      "add dashboard success, filename:a.json, resp: {\"id\":1}\nadd connection Influx success\n"
      "add kapacitor Kapacitor success\nfinished\n");
  // Collects method and target in order of arrival, first for Grafana and then, once cleared, for
  // Chronograf.
  std::vector<std::string> targets;
  for (const RecordedRequest& req : grafana.requests()) {
    targets.push_back(req.method + " " + req.target);
    EXPECT_EQ(req.header("Authorization"), "Bearer tok");
    EXPECT_EQ(req.header("X-Grafana-Org-Id"), "3");
  }
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "POST /grafana/api/auth/keys", "POST /grafana/api/datasources",
                         "POST /grafana/api/folders", "POST /grafana/api/folders/f/permissions",
                         "POST /grafana/api/dashboards/db"}));
  targets.clear();
  for (const RecordedRequest& req : chronograf.requests()) {
    targets.push_back(req.method + " " + req.target);
    EXPECT_FALSE(req.hasHeader("Authorization"));
    EXPECT_FALSE(req.hasHeader("X-Grafana-Org-Id"));
  }
  // The 1 in the last path does not come from a reply: the GET lists no source and the POST
  // answers {}.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /cg/chronograf/v1/sources",
                                               "POST /cg/chronograf/v1/sources",
                                               "POST /cg/chronograf/v1/sources/1/kapacitors"}));
  // The Grafana front offered h2; the client asked for HTTP/1.1 alone.
  for (const std::string& protocol : grafanaTls.protocols()) EXPECT_EQ(protocol, "http/1.1");
  // The loop above would pass without a single iteration; this makes sure that at least one
  // protocol was recorded.
  EXPECT_FALSE(grafanaTls.protocols().empty());
}

// Without chronograf_addr, a base-URL grafana_addr sends Chronograf's
// requests to port 8888 of its host, over http, with no split line.
TEST(Reach, ChronografOnTheHostOfABaseUrl) {
  // The port is fixed by the rule under test, so the address is what has to vary: one is sought on
  // which 8888 is free.
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer chronograf(address, 8888, [](const RecordedRequest&) {
    return Reply::Json(200, R"({"sources":[{"id":"1"}]})");
  });
  const RunResult r = RunWith(Config("http://" + address + ":3000/grafana"), {"-m", "connection"});
  // The listed source with id 1 ends the step, so a single GET is all that Chronograf sees.
  EXPECT_EQ(r.log, "default connection id = 1 is exist, no need to add, now exit.\nfinished\n");
  ASSERT_EQ(chronograf.requests().size(), 1u);
  EXPECT_EQ(chronograf.requests()[0].target, "/chronograf/v1/sources");
  EXPECT_FALSE(chronograf.requests()[0].hasHeader("Authorization"));
}

// The token and the organisation follow a redirect on the Grafana origin,
// never one to another host, and come back with a redirect back.
TEST(Reach, TokenAndOrganisationStayOnTheGrafanaOrigin) {
  const std::string address = FreeLoopbackAddress(0);
  // A different address, not merely a different port, so that the redirect leaves the host.
  const std::string otherAddress = address == "127.0.0.251" ? "127.0.0.252" : "127.0.0.251";
  FakeServer other(otherAddress, 0, [](const RecordedRequest&) { return Reply::Json(500, "{}"); });
  TlsFront otherFront(otherAddress, 0, other.hostPort(),
                      {ServerCertificate(otherAddress).cert, ServerCertificate(otherAddress).key});
  // The 500 is a placeholder until setHandler: the real replies name both fronts, whose ports are
  // known only when all the servers are up.
  FakeServer grafana(address, 0, [](const RecordedRequest&) { return Reply::Json(500, "{}"); });
  TlsFront front(address, 0, grafana.hostPort(),
                 {ServerCertificate(address).cert, ServerCertificate(address).key});
  const std::string home = "https://" + front.hostPort();
  // The chain is /api/search, 302 to /api/search2, 307 to /away on the other host, 302 to /back,
  // and there 200 with an empty list. It covers a hop within the origin, one away from it and one
  // back.
  grafana.setHandler([&](const RecordedRequest& req) {
    if (req.target == "/api/search") return Reply::Redirect(302, home + "/api/search2");
    if (req.target == "/api/search2")
      return Reply::Redirect(307, "https://" + otherFront.hostPort() + "/away");
    return Reply::Json(200, "[]");
  });
  other.setHandler([&](const RecordedRequest&) { return Reply::Redirect(302, home + "/back"); });
  const RunResult r =
      RunWith(Config(home, R"("grafana_token":"tok","grafana_org_id":9,"tls":{"ca_file":)" +
                               Json(PrivateCaFile()) + "}"),
              {"-a", "export"});
  EXPECT_EQ(r.log, "finished\n");
  std::vector<std::string> seen;
  for (const RecordedRequest& req : grafana.requests()) {
    seen.push_back(req.target + " " + req.header("Authorization") + " " +
                   req.header("X-Grafana-Org-Id"));
  }
  // The last entry matters most: the headers left out for the other host must be there again on
  // /back, so they are decided for each hop and not dropped for good.
  EXPECT_EQ(seen, (std::vector<std::string>{"/api/search Bearer tok 9", "/api/search2 Bearer tok 9",
                                            "/back Bearer tok 9"}));
  // Without exactly one request here the two checks below would prove nothing about the hop to the
  // other host.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
  EXPECT_FALSE(other.requests()[0].hasHeader("X-Grafana-Org-Id"));
}

// Nothing leaves https for plain http, not even a GET to the same host: the
// search fails with a line that names the redirect, and the plain server
// sees nothing.
TEST(Reach, NoRedirectFromHttpsToHttp) {
  const std::string address = FreeLoopbackAddress(0);
  // Would answer the search properly, so a redirect that was followed would show up both as a
  // clean log and as a request recorded here.
  FakeServer plain(address, 0, [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  FakeServer grafana(address, 0, [&](const RecordedRequest&) {
    return Reply::Redirect(301, "http://" + plain.hostPort() + "/api/search");
  });
  TlsFront front(address, 0, grafana.hostPort(),
                 {ServerCertificate(address).cert, ServerCertificate(address).key});
  const RunResult r =
      RunWith(Config("https://" + front.hostPort(),
                     R"("grafana_token":"tok","tls":{"ca_file":)" + Json(PrivateCaFile()) + "}"),
              {"-a", "export"});
  // The line quotes the refused target in full, while status and message stay blank although a 301
  // was received.
  EXPECT_EQ(
      r.log,
      "get dashbaord info fail, err:Get \"https://" + front.hostPort() +
          "/api/search\": redirect 301 Moved Permanently to \"http://" + plain.hostPort() +
          "/api/search\" not followed: nothing is sent from https to another scheme, status:, "
          "message:\nfinished\n");
  // One request exactly: the refusal is not retried.
  EXPECT_EQ(grafana.requests().size(), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

// Every bad setting: one line naming the member, status 1, nothing sent.
TEST(Reach, BadSettingsStopBeforeAnyRequest) {
  const std::string address = FreeLoopbackAddress(0);
  // A working server, so that its empty list of requests at the end means that the runs stopped,
  // not that they could not connect.
  FakeServer grafana(address, 0, [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  const std::string dir = TempDir();
  // Any readable file will do: the rows that name it expect a complaint about a missing partner or
  // an unreadable key_file, not about its contents.
  const std::string ca = WriteFile(dir + "/ca.pem", "not used");
  const std::string g = grafana.hostPort();
  struct Row {
    std::string config;
    // The whole log expected for the row, without its line feed.
    std::string line;
  };
  const Row rows[] = {
      {Config("ftp://" + g), "grafana_addr: the scheme \"ftp\" is not http or https"},
      {Config("https://"), "grafana_addr: the URL names no host"},
      {Config("https://" + address + ":70000"),
       "grafana_addr: the port \"70000\" is not a number from 1 to 65535"},
      {Config("https://admin:pw@" + g),
       "grafana_addr: user-info (\"name@\") is not allowed in the address; give grafana_user and grafana_pass, or "
       "grafana_token"},
      {Config("https://" + g + "/x?orgId=2"),
       "grafana_addr: a base URL holds no query (\"?\") or fragment (\"#\")"},
      {Config("://" + g),
       "grafana_addr: the address cannot be read as scheme://host[:port][/prefix]"},
      {Config(g, R"("chronograf_addr":"gopher://)" + address + R"(:8888")"),
       "chronograf_addr: the scheme \"gopher\" is not http or https"},
      {Config(g, R"("chronograf_addr":"a:b:8888")"),
       "chronograf_addr: the address cannot be read as host[:port]"},
      {Config(g, R"("grafana_pass":"$__env{DASHFERRY_NOT_SET}")"),
       "grafana_pass: the environment variable DASHFERRY_NOT_SET is not set"},
      {Config(g, R"("grafana_token":"$__file{)" + dir + R"(/missing}")"),
       "grafana_token: cannot read the file: open " + dir + "/missing: No such file or directory"},
      // A line break inside a credential would end its header and start
      // another; only the white space at either end is trimmed.
      {Config(g, R"("grafana_token":"$__file{)" +
                     WriteFile(dir + "/two-lines", "tok\r\nX-Injected: 1\n") + "}\""),
       "grafana_token: the value holds a control character (a line break, a tab, ...), which no request header may "
       "carry"},
      {Config(g, R"("grafana_pass":"$__env{DASHFERRY_TEST_PASS}")"),
       "grafana_pass: the value holds a control character (a line break, a tab, ...), which no request header may "
       "carry"},
      {Config(g, R"("grafana_token":"tok\u0007en")"),
       "grafana_token: the value holds a control character (a line break, a tab, ...), which no request header may "
       "carry"},
      {Config(g, R"("tls":{"cert_file":)" + Json(ca) + "}"),
       "tls: cert_file is given without key_file; a client certificate needs both"},
      {Config(g, R"("tls":{"key_file":)" + Json(ca) + "}"),
       "tls: key_file is given without cert_file; a client certificate needs both"},
      {Config(g, R"("tls":{"ca_file":)" + Json(dir + "/none.pem") + "}"),
       "tls.ca_file: cannot read the file: open " + dir + "/none.pem: No such file or directory"},
      {Config(g, R"("tls":{"cert_file":)" + Json(ca) + R"(,"key_file":)" + Json(dir) + "}"),
       "tls.key_file: cannot read the file: read " + dir + ": Is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.config);
    // The variable is set for every row, but just one refers to it; its line feed sits in the
    // middle, where trimming the ends does not reach.
    const RunResult r =
        RunWith(row.config, {"-a", "export"}, {{"DASHFERRY_TEST_PASS", "pw\nHost: elsewhere"}});
    // Status 1 sets a bad setting apart from a failed request, which leaves the export at 0 in
    // CertificateChecks.
    EXPECT_EQ(r.status, 1);
    // An exact match also rules out a second complaint and the closing "finished" line.
    EXPECT_EQ(r.log, row.line + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(grafana.requests().empty());
}

// HTTPS_PROXY and https_proxy never apply to the loopback host, as
// HTTP_PROXY does not.
TEST(Reach, LoopbackHttpsNeverGoesThroughTheProxy) {
  const std::string address = FreeLoopbackAddress(0);
  // Answers 502 and records what it gets, so a run that went through it would fail on the log as
  // well as on the count below.
  FakeServer proxy(address, 0, [](const RecordedRequest&) { return Reply::Json(502, "{}"); });
  HttpsGrafana server(address, ServerCertificate(address));
  const std::string text = Config("https://" + server.front->hostPort(),
                                  R"("tls":{"ca_file":)" + Json(PrivateCaFile()) + "}");
  // One run for each spelling, so that neither can hide behind the other.
  for (const char* var : {"HTTPS_PROXY", "https_proxy"}) {
    const RunResult r = RunWith(text, {"-a", "export"}, {{var, "http://" + proxy.hostPort()}});
    EXPECT_EQ(r.log, "finished\n");
  }
  EXPECT_TRUE(proxy.requests().empty());
  // One export per spelling of the variable, both straight to the server.
  EXPECT_EQ(server.grafana.requests().size(), 2u);
}

}  // namespace
}  // namespace testing_support
