// The command line of grafana-standin.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

struct Options {
  std::string listen = "127.0.0.1:3000";
  bool chronograf = false;
  std::int64_t chronografPort = 8888;
  bool chronografSource1 = false;
  bool chronografInfluxDown = false;
  std::string user = "admin";
  std::string password = "admin";
  std::string token;                    // an extra Bearer token with the user's rights
  std::string grafanaVersion = "10.4";  // the release whose answers are played
  bool seedTree = false;                // start with the tree of seed_tree.cpp
  std::int64_t seed = 0;
  std::int64_t seedLargeKb = 0;
  std::int64_t seedSmall = 0;      // small dashboards in nested folders
  std::int64_t seedV2 = 0;         // schema v2 dashboards (12.x with dynamicDashboards, 13.x)
  bool dynamicDashboards = false;  // 12.x: serve the v2 dashboard versions
  bool strictPermissions = false;  // refuse permissions naming unknown users or teams
  std::int64_t maxHits = 1000;
  std::int64_t delayMs = 0;
  std::int64_t rateLimit = 0;           // 429 to each request after every N served; 0: none
  std::int64_t unavailablePercent = 0;  // 503 to this share of requests, drawn at random
  std::int64_t unavailableSeed = 0;     // the seed of those draws
  double timeLimitSeconds = 600;
  std::string readyFile;
  std::int64_t maxBodyMb = 512;
  bool logRequests = false;
  bool gzip = false;
  // https instead of http when tlsCert is set (tlsKey must be too); with
  // tlsClientCa, a client certificate signed by that CA is required.
  std::string tlsCert;
  std::string tlsKey;
  std::string tlsClientCa;
};

enum class ParseOutcome { Run, Help, Error };

// Reads argv into `options`; on Error, `error` says why.
[[nodiscard]] ParseOutcome ParseOptions(int argc, char** argv, Options& options,
                                        std::string& error);

const char* UsageText();

}  // namespace standin
