// Helpers shared by the import tests: a configuration around a fake Grafana,
// one run of the import, and compact views of what the fakes received.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/run_binary.h"

namespace testing_support {

inline constexpr char kGrafanaUser[] = "admin";
inline constexpr char kGrafanaPass[] = "s3cret";
// "Basic " + base64("admin:s3cret")
inline constexpr char kAuthorization[] = "Basic YWRtaW46czNjcmV0";

// A configuration file's text: the Grafana address with the user and
// password above, followed by `members` (e.g. R"(,"folders":[...])").
std::string ImportConfig(const std::string& grafanaAddr, const std::string& members);

// Writes `configText` into a fresh directory and runs the program with
// -c and, when given, -m.
RunResult RunImport(const std::string& configText, const std::optional<std::string>& modules);

// One entry per request received, in arrival order: "METHOD target" and,
// when the request has a body, a space and the body.
std::vector<std::string> Exchanges(const FakeServer& server);

// The expected log of a run: each line with a line feed, then "finished".
std::string LogOf(std::initializer_list<std::string> lines);

// The log split into lines (without their line feeds).
std::vector<std::string> Lines(const std::string& log);

// A port on `address` that nothing listens on: bound once, then released.
int ClosedPort(const std::string& address);

// True when `address`:`port` can be bound right now.
bool CanListen(const std::string& address, int port);

// `line` begins with `prefix` and ends with `suffix`: for lines that carry
// a transport error, whose cause is worded by the HTTP library.
::testing::AssertionResult Framed(const std::string& line, const std::string& prefix,
                                  const std::string& suffix);

}  // namespace testing_support
