// What a hostile server can put into the log: text that would forge a line
// or talk to the terminal, and echoes of the request in shapes that no JSON
// masker reads (a cut-off answer, an HTML page quoting the request), which
// must still show no secret.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// `s` as the content of a JSON text: " and \ escaped, control characters
// as \u00XX.
std::string JsonText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char* const kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// The bytes that would talk to a terminal: ESC, BEL, CSI as UTF-8 and as
// one byte.
void ExpectNoTerminalControl(const std::string& text) {
  for (const std::string bytes : {"\x1b", "\a", "\xc2\x9b", "\x9b"}) {
    EXPECT_EQ(text.find(bytes), std::string::npos)
        << "byte " << static_cast<int>(bytes.back()) << " in\n"
        << text;
  }
}

TEST(HostileLines, ServerTextCannotForgeALineOrTalkToTheTerminal) {
  struct Case {
    const char* name;
    std::string title;     // of the dashboard d1
    Reply answer;          // to GET /api/dashboards/uid/d1
    std::string wantLine;  // in the log
  };
  Reply reasonPhrase = Reply::Json(500, "{}");
  reasonPhrase.statusLine = "HTTP/1.1 500 Bad\x1b[31m red\a";
  const Reply body = Reply::Json(500, "first\nsecond\r\n\tthird\x1b]0;owned\a\x7f");
  const Reply ok = Reply::Json(200, R"({"dashboard":{"title":"x"}})");
  const std::vector<Case> cases = {
      {"a title with a forged line and a terminal title",
       "x\n2026/12/17 03:00:00 finished\x1b]0;owned\a", ok,
       "export dashboard x\\n2026/12/17 03:00:00 finished\\x1b]0;owned\\a content to <out>/"
       "x_2026_12_17 03:00:00 finished_]0;owned_-<s>.json success"},
      {"a title with a C1 control",
       "a\xc2\x9b"
       "31mb",
       ok, "export dashboard a\\u009b31mb content to <out>/a_31mb-<s>.json success"},
      {"a well-behaved title stays byte for byte", "Ops \"A\" \\ caf\xc3\xa9 <&>", ok,
       "export dashboard Ops \"A\" \\ caf\xc3\xa9 <&> content to <out>/Ops \"A\" \\ caf\xc3\xa9 "
       "<&>-<s>.json success"},
      {"a reason phrase", "T", reasonPhrase,
       "get dashboard T fail, err:<nil>, status:500 Bad\\x1b[31m red\\a, message:{}"},
      {"a body keeps its line breaks and nothing else", "T", body,
       "get dashboard T fail, err:<nil>, status:500 Internal Server Error, "
       "message:first\nsecond\r\n\tthird\\x1b]0;"
       "owned\\a\\x7f"},
  };
  for (const Case& c : cases) {
    Router router;
    router.on("GET", "/api/search",
              Reply::Json(200, R"([{"uid":"d1","title":")" + JsonText(c.title) +
                                   R"(","type":"dash-db"}])"));
    router.on("GET", "/api/dashboards/uid/d1", c.answer);
    FakeServer server(FreeLoopbackAddress(0), 0, router.handler());
    const std::string dir = TempDir();
    const std::string out = dir + "/out";
    const std::string cfg =
        WriteConfig(dir, server.hostPort(), R"("export":{"export_path":")" + out + "\"}");
    const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}});
    std::string want = c.wantLine;
    if (const std::size_t at = want.find("<out>"); at != std::string::npos)
      want.replace(at, 5, out);
    // The seconds in the file name.
    const std::string log =
        std::regex_replace(r.log, std::regex("-[0-9]+\\.json success"), "-<s>.json success");
    EXPECT_EQ(log, want + "\nfinished\n") << c.name;
    ExpectNoTerminalControl(r.err);
    for (const std::string& name : ListDir(out)) ExpectNoTerminalControl(name);
  }
}

// `s` as an HTML page shows text: & < > " ' as entities.
std::string HtmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Every secret starts with three letters and digits that no other text here
// holds, so a secret shows in any form, escaped or cut, where they show.
const std::string kGrafanaPassword = "Zx9&Q<7>v!\"pW% \xc3\xbc:@/#?kR";
const std::string kPassword = "Dq4$(Ty)*+,;=Mn&<>\xc3\xa9";
const std::string kBasicAuthPassword = "Bk8'~Lw^|{Jf}[Hs]\"/\\\xc3\xa9&<>";
const std::string kSecureValue =
    "Sj3\"/<tok>&\x7f"
    "end";

// The data sources' answers: a 200 echo cut off within the secrets, an HTML
// error page that quotes the whole request (its Authorization header too),
// and a text that echoes the body after a word.
Reply DatasourceAnswer(const RecordedRequest& req) {
  if (req.body.find("\"cut\"") != std::string::npos) {
    Reply cut = Reply::Json(
        200, R"({"datasource":)" + req.body + R"(,"id":1,"message":"Datasource added"})");
    cut.mode = Reply::Mode::BreakBody;
    cut.breakAfter = cut.body.find("Dq4") + 16;
    return cut;
  }
  if (req.body.find("\"page\"") != std::string::npos) {
    Reply page = Reply::Json(
        400, "<html><body><h1>Bad Request</h1><pre>" + HtmlText(req.raw) + "</pre></body></html>");
    page.headers = {{"Content-Type", "text/html"}};
    return page;
  }
  return Reply::Json(500, "bad request: " + req.body);
}

TEST(HostileLines, NoSecretShowsInAnAnswerThatIsNotJson) {
  FakeServer server(FreeLoopbackAddress(0), 0, DatasourceAnswer);
  auto datasource = [](const std::string& name) {
    return R"({"name":")" + name +
           R"(","type":"influxdb","url":"http://influx:8086","password":")" + JsonText(kPassword) +
           R"(","basicAuth":true,"basicAuthUser":"ba","basicAuthPassword":")" +
           JsonText(kBasicAuthPassword) + R"(","secureJsonData":{"httpHeaderValue1":")" +
           JsonText(kSecureValue) + R"("}})";
  };
  const std::string cfg = WriteFile(
      TempDir() + "/config.json",
      R"({"grafana_addr":")" + server.hostPort() + R"(","grafana_user":"admin","grafana_pass":")" +
          JsonText(kGrafanaPassword) + R"(","datasource":[)" + datasource("cut") + "," +
          datasource("page") + "," + datasource("echo") + "]}");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-m", "datasource"}});
  for (const std::string start : {"Zx9", "Dq4", "Bk8", "Sj3"}) {
    EXPECT_EQ(r.err.find(start), std::string::npos) << start << " in\n" << r.err;
  }
  const std::string basic = text::Base64("admin:" + kGrafanaPassword);
  EXPECT_EQ(r.err.find(basic.substr(0, 16)), std::string::npos) << r.err;
  // Each answer was shown, and a cut-off answer is no success.
  for (const std::string& shown :
       {std::string("add datasource cut failed, params: "),
        std::string("/api/datasources\": transfer closed with "),
        std::string(" bytes remaining to read, status:200 OK, message:{\"datasource\":"),
        std::string("add datasource page failed, params: "),
        std::string("<html><body><h1>Bad Request</h1><pre>POST /api/datasources HTTP/1.1"),
        std::string("Authorization: Basic ***"),
        std::string("add datasource echo failed, params: "),
        std::string("message:bad request: {\"name\":\"echo\"")}) {
    EXPECT_NE(r.log.find(shown), std::string::npos) << shown << " not in\n" << r.log;
  }
}

}  // namespace
}  // namespace testing_support
