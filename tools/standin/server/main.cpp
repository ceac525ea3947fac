// grafana-standin: an in-memory stand-in for a Grafana HTTP API (10.4, or the
// release --grafana-version names) and a
// Chronograf 1.x sources API, on loopback addresses only, for demos,
// round-trip tests and benchmarks. `grafana-standin --help` lists the options.
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "chronograf.h"
#include "endpoint.h"
#include "grafana.h"
#include "options.h"
#include "seed.h"
#include "server.h"

namespace {

void IgnoreSignal(int) {}

// SIGINT and SIGTERM end the server in an orderly way (status 0, one line).
// They are blocked here, before any serving thread starts (threads inherit
// the mask), and taken by WaitForEnd. A shell starts background jobs with
// SIGINT ignored, and an ignored signal is dropped even while blocked;
// installing a handler undoes that, so scripts can stop the server with
// either signal.
sigset_t CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

// The signal that ended the wait, or 0 when the time limit passed.
int WaitForEnd(const sigset_t& stop, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    double whole = 0;
    const double fraction = std::modf(left, &whole);
    const timespec wait{static_cast<time_t>(whole), static_cast<long>(fraction * 1e9)};
    const int signal = sigtimedwait(&stop, nullptr, &wait);
    if (signal > 0) return signal;
  }
}

bool WriteReadyFile(const std::string& path, const std::string& text) {
  // Written aside and renamed, so a reader never sees half of it.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

standin::ServeOptions ServeOptionsOf(const standin::Options& options) {
  standin::ServeOptions serve;
  serve.delayMs = static_cast<int>(options.delayMs);
  serve.rateLimit = options.rateLimit;
  serve.unavailablePercent = static_cast<int>(options.unavailablePercent);
  serve.unavailableSeed = static_cast<std::uint64_t>(options.unavailableSeed);
  serve.maxBody = static_cast<std::size_t>(options.maxBodyMb) << 20;
  serve.logRequests = options.logRequests;
  serve.gzip = options.gzip;
  serve.tlsCert = options.tlsCert;
  serve.tlsKey = options.tlsKey;
  serve.tlsClientCa = options.tlsClientCa;
  return serve;
}

// The states both services answer from; they live until the process ends.
struct States {
  standin::GrafanaState grafana;
  standin::ChronografState chronograf;
};

std::unique_ptr<States> MakeStates(const standin::Options& options) {
  auto states = std::make_unique<States>();
  standin::GrafanaState& g = states->grafana;
  g.options.user = options.user;
  g.options.password = options.password;
  g.options.token = options.token;
  g.options.maxHits = options.maxHits;
  g.options.dynamicDashboards = options.dynamicDashboards;
  g.options.strictPermissions = options.strictPermissions;
  std::string unused;
  g.options.generation =
      *standin::ParseGeneration(options.grafanaVersion, unused);  // checked with the options
  if (options.seedTree) {
    const standin::SeedSummary tree = standin::SeedTree(g);
    std::fprintf(stderr, "seeded the tree: %zu dashboards in %zu folders\n", tree.dashboards,
                 tree.folders);
  }
  const standin::SeedSummary seeded =
      standin::SeedContent(g, options.seed, static_cast<std::size_t>(options.seedLargeKb) * 1024);
  if (seeded.dashboards > 0) {
    std::fprintf(
        stderr,
        "seeded %zu dashboards in %zu folders (objects %zu to %zu bytes, answers %zu bytes in all)\n",
        seeded.dashboards, seeded.folders, seeded.minBytes, seeded.maxBytes, seeded.totalBytes);
  }
  if (options.seedSmall > 0) {
    const standin::SeedSummary small = standin::SeedSmall(g, options.seedSmall);
    std::fprintf(stderr, "seeded %zu small dashboards in %zu folders\n", small.dashboards,
                 small.folders);
  }
  if (options.seedV2 > 0) {
    const standin::SeedSummary v2 = standin::SeedV2(g, options.seedV2);
    std::fprintf(stderr, "seeded %zu schema v2 dashboards\n", v2.dashboards);
  }
  states->chronograf.influxDown = options.chronografInfluxDown;
  if (options.chronografSource1) standin::AddDefaultSource(states->chronograf);
  return states;
}

// Prints, then exits with `status` at once. Idle keep-alive connections hold
// serving threads for up to a minute, and there is nothing to save: the
// state lives in memory only.
[[noreturn]] void End(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  standin::Options options;
  std::string error;
  switch (standin::ParseOptions(argc, argv, options, error)) {
    case standin::ParseOutcome::Help:
      std::fputs(standin::UsageText(), stdout);
      return 0;
    case standin::ParseOutcome::Error:
      std::fprintf(stderr, "grafana-standin: %s\n%s", error.c_str(), standin::UsageText());
      return 2;
    case standin::ParseOutcome::Run:
      break;
  }
  const auto endpoint = standin::ParseLoopbackEndpoint(options.listen, error);
  if (!endpoint) {
    std::fprintf(stderr, "grafana-standin: %s\n", error.c_str());
    return 2;
  }
  const sigset_t stop = CatchStopSignals();
  // Large imports allocate and free buffers of many megabytes; keeping them
  // in the heap instead of mapping fresh pages each time saves page faults.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  // The kernel may wake a sleeper up to 50 us late by default; held answers
  // should leave on time. Serving threads inherit the setting.
  if (options.delayMs > 0) prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

  const std::unique_ptr<States> states = MakeStates(options);
  const standin::ServeOptions serve = ServeOptionsOf(options);
  auto grafana = standin::Service::Start(
      "grafana", *endpoint, serve,
      [g = &states->grafana](const standin::Request& r) { return standin::HandleGrafana(*g, r); },
      error);
  if (!grafana) {
    std::fprintf(stderr, "grafana-standin: %s\n", error.c_str());
    End(1);
  }
  std::string ready = "grafana " + endpoint->host + ":" + std::to_string(grafana->port()) + "\n";
  std::unique_ptr<standin::Service> chronograf;
  if (options.chronograf) {
    const standin::Endpoint at{endpoint->host, static_cast<std::uint16_t>(options.chronografPort)};
    chronograf = standin::Service::Start(
        "chronograf", at, serve,
        [c = &states->chronograf](const standin::Request& r) {
          return standin::HandleChronograf(*c, r);
        },
        error);
    if (!chronograf) {
      std::fprintf(stderr, "grafana-standin: %s\n", error.c_str());
      End(1);
    }
    ready += "chronograf " + endpoint->host + ":" + std::to_string(chronograf->port()) + "\n";
  }
  if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile, ready)) {
    std::fprintf(stderr, "grafana-standin: cannot write %s\n", options.readyFile.c_str());
    End(1);
  }
  std::printf("listening on %s:%u\n", endpoint->host.c_str(),
              static_cast<unsigned>(grafana->port()));
  if (chronograf)
    std::printf("chronograf listening on %s:%u\n", endpoint->host.c_str(),
                static_cast<unsigned>(chronograf->port()));
  std::fflush(stdout);

  const int signal = WaitForEnd(stop, options.timeLimitSeconds);
  if (signal != 0) {
    std::fprintf(stderr, "grafana-standin: stopped by signal %d, exiting\n", signal);
  } else {
    std::fprintf(stderr, "grafana-standin: time limit reached, exiting\n");
  }
  End(0);
}
