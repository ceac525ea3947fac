// dashferry: moves dashboards, folders, data sources and API keys into and
// out of a Grafana server.
#include <sys/prctl.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "conf/config.h"
#include "conf/connection.h"
#include "conf/typos.h"
#include "platform/flags.h"
#include "platform/http_client.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "service/dispatch.h"
#include "service/report.h"

namespace {

constexpr char kVersion[] = "1.0-20221230";

std::vector<flags::Flag> defineFlags() {
  return {
      {"c", false, "configuration file", "D:\\work\\dashferry\\config.json",
       "D:\\work\\dashferry\\config.json"},
      // A mistyped action must never fall back to the import, which writes.
      {"a", false, "导入(import)/导出(export), 默认导入", "", "", {"import", "export", "check"}},
      {"m", false,
       "需要执行的模块(只对导入有效)，多个模块以\",\"分隔，若为空，则执行导入的所有模块。支持模块："
       "apiKeys,dashboard,datasource,connections",
       "", ""},
      // An empty -d is most likely a shell variable that was never set.
      {"d", false, "需要删除的dashboard，传入uid", "", "", {}, true},
      {"v", true, "dashferry version", "false", "false"},
  };
}

const std::string& valueOf(const std::vector<flags::Flag>& all, std::string_view name) {
  for (const flags::Flag& f : all) {
    if (f.name == name) return f.value;
  }
  static const std::string kNone;
  return kNone;
}

int run(int argc, char** argv) {
  std::vector<flags::Flag> all = defineFlags();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* program = argc > 0 ? argv[0] : "dashferry";

  flags::ParseResult parsed = flags::Parse(all, args);
  if (parsed.outcome != flags::Outcome::Parsed) {
    std::string out = parsed.outcome == flags::Outcome::Error ? parsed.error + "\n" : std::string();
    out += flags::Usage(program, all);
    std::fwrite(out.data(), 1, out.size(), stderr);
    return parsed.outcome == flags::Outcome::Help ? 0 : 2;
  }
  if (valueOf(all, "v") == "true") {
    std::printf("%s\n", kVersion);
    return 0;
  }

  const auto config = conf::ParseConfig(valueOf(all, "c"));
  if (!config.ok()) {
    logging::Line(config.error);
    return 1;
  }
  // A misspelt member of those added to the file format would change what
  // the run does without a word; only the check, which reports it, goes on.
  if (valueOf(all, "a") != "check") {
    if (const std::optional<std::string> typo = conf::StoppingTypoLine(*config.value)) {
      logging::Line(*typo);
      return 1;
    }
  }
  // Without an address curl would look up a host named after the path.
  if (config.value->GrafanaAddr.empty() &&
      service::TalksToGrafana(*config.value, valueOf(all, "a"), valueOf(all, "m"),
                              valueOf(all, "d"))) {
    logging::Line(
        "grafana_addr is empty: give host:port or a base URL, http(s)://host[:port][/path]; nothing was sent");
    return 1;
  }
  if (config.value->Tls.InsecureSkipVerify) {
    logging::Line(
        "warning: tls.insecure_skip_verify is true: server certificates and host names are not checked, "
        "so anyone on the network path can pose as the server and read the credentials");
  }
  http::Client client(conf::TlsOptionsOf(*config.value), conf::LimitsOf(*config.value),
                      conf::RetryOf(*config.value));
  interrupt::Install();
  service::RunTally tally(logging::EnableStatusLine());
  const std::string& reportFile = config.value->ReportFile;
  tally.keepFailures(!reportFile.empty());
  service::RunFacts facts{std::time(nullptr), 0,
                          service::actionName(valueOf(all, "a"), valueOf(all, "d")), 0};
  service::ImportGrafanaData(*config.value, client, valueOf(all, "a"), valueOf(all, "m"),
                             valueOf(all, "d"), tally);
  facts.exitStatus = service::FinishRun(tally, *config.value);
  if (!reportFile.empty()) {
    facts.ended = std::time(nullptr);
    if (const platform::Status saved = service::saveReport(reportFile, facts, tally); !saved.ok()) {
      logging::Printf("report_file %s not written, err:%v", reportFile, saved.error);
    }
  }
  return facts.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // The memory of a run holds the configuration's passwords, tokens and
  // keys: a crash must not leave them in a core file, and no other process
  // of the same user may read them through /proc or a debugger.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Whatever asked for the memory has let go of what it held by now.
    logging::Line("out of memory: the run stops here");
    return 1;
  }
}
