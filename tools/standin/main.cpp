// grafana-standin: an in-memory stand-in for a Grafana 10.4 HTTP API and a
// Chronograf 1.x sources API, on loopback addresses only, for demos,
// round-trip tests and benchmarks. `grafana-standin --help` lists the options.
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chronograf.h"
#include "grafana.h"
#include "listen.h"
#include "loop.h"
#include "options.h"
#include "seed.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) { stopSignal = signal; }

// SIGINT and SIGTERM end the server in an orderly way (status 0, one line).
// They stay blocked except while the loop waits, so one that comes while a
// request is being answered is taken at the next wait. A shell starts
// background jobs with SIGINT ignored; installing a handler undoes that, so
// scripts can stop the server with either signal.
void CatchStopSignals(sigset_t& waitMask) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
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
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t waitMask;
  CatchStopSignals(waitMask);
  // Large imports allocate and free buffers of many megabytes; keeping them
  // in the heap instead of mapping fresh pages each time saves page faults.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);

  const auto endpoint = standin::ParseLoopbackEndpoint(options.listen, error);
  if (!endpoint) {
    std::fprintf(stderr, "grafana-standin: %s\n", error.c_str());
    return 2;
  }

  auto grafana = std::make_unique<standin::GrafanaState>();
  grafana->options.user = options.user;
  grafana->options.password = options.password;
  grafana->options.maxHits = options.maxHits;
  const standin::SeedSummary seeded = standin::SeedContent(*grafana, options.seed, static_cast<std::size_t>(options.seedLargeKb) * 1024);

  auto chronograf = std::make_unique<standin::ChronografState>();
  chronograf->influxDown = options.chronografInfluxDown;
  if (options.chronografSource1) standin::AddDefaultSource(*chronograf);

  std::vector<standin::Service> services;
  std::uint16_t grafanaPort = 0;
  standin::Fd grafanaFd = standin::ListenOn(*endpoint, grafanaPort, error);
  if (!grafanaFd.valid()) {
    std::fprintf(stderr, "grafana-standin: %s\n", error.c_str());
    return 1;
  }
  services.push_back({"grafana", std::move(grafanaFd),
                      [g = grafana.get()](const standin::Request& r) { return standin::HandleGrafana(*g, r); }});
  std::string ready = "grafana " + endpoint->host + ":" + std::to_string(grafanaPort) + "\n";

  if (options.chronograf) {
    standin::Endpoint ce = *endpoint;
    ce.port = static_cast<std::uint16_t>(options.chronografPort);
    std::uint16_t chronografPort = 0;
    standin::Fd chronografFd = standin::ListenOn(ce, chronografPort, error);
    if (!chronografFd.valid()) {
      std::fprintf(stderr, "grafana-standin: %s\n", error.c_str());
      return 1;
    }
    services.push_back({"chronograf", std::move(chronografFd),
                        [c = chronograf.get()](const standin::Request& r) { return standin::HandleChronograf(*c, r); }});
    ready += "chronograf " + endpoint->host + ":" + std::to_string(chronografPort) + "\n";
  }

  if (seeded.dashboards > 0) {
    std::fprintf(stderr, "seeded %zu dashboards in %zu folders (objects %zu to %zu bytes, answers %zu bytes in all)\n",
                 seeded.dashboards, seeded.folders, seeded.minBytes, seeded.maxBytes, seeded.totalBytes);
  }
  if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile, ready)) {
    std::fprintf(stderr, "grafana-standin: cannot write %s\n", options.readyFile.c_str());
    return 1;
  }
  std::printf("listening on %s:%u\n", endpoint->host.c_str(), static_cast<unsigned>(grafanaPort));
  if (options.chronograf) {
    const std::size_t at = ready.find("chronograf ");
    std::printf("chronograf listening on %s", ready.c_str() + at + 11);
  }
  std::fflush(stdout);

  standin::LoopOptions loop;
  loop.delayMs = static_cast<int>(options.delayMs);
  // The kernel may wake a sleeper up to 50 us late by default; held answers
  // should leave on time.
  if (options.delayMs > 0) prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  loop.timeLimitSeconds = options.timeLimitSeconds;
  loop.maxBody = static_cast<std::size_t>(options.maxBodyMb) << 20;
  loop.logRequests = options.logRequests;
  loop.stop = &stopSignal;
  loop.waitMask = &waitMask;
  switch (standin::RunLoop(services, loop)) {
    case standin::LoopEnd::Failed:
      std::perror("grafana-standin: event loop");
      return 1;
    case standin::LoopEnd::Stopped:
      std::fprintf(stderr, "grafana-standin: stopped by signal %d, exiting\n", static_cast<int>(stopSignal));
      return 0;
    case standin::LoopEnd::TimeLimit:
      break;
  }
  std::fprintf(stderr, "grafana-standin: time limit reached, exiting\n");
  return 0;
}
