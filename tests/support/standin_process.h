// The stand-in Grafana (tools/standin) as a child process of a test, for
// the end-to-end tests that need a whole server rather than a scripted fake,
// and its API read as the admin, for tests that check a server's end state.
// Header-only: STANDIN_BINARY is defined for the end-to-end test binary.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "support/run_binary.h"

extern char** environ;

namespace testing_support {

#ifndef STANDIN_BINARY
#define STANDIN_BINARY "grafana-standin"
#endif

// The stand-in server as a child process, stopped when this goes away.
class Standin {
 public:
  Standin(const std::string& address, const std::vector<std::string>& extraArgs) {
    dir_ = TempDir();
    const std::string ready = dir_ + "/ready";
    std::vector<std::string> args = {STANDIN_BINARY, "--listen",     address + ":0",
                                     "--password",   "secret",       "--time-limit",
                                     "600",          "--ready-file", ready};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/standin.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
      pid_ = -1;
      return;
    }
    // The ready file names the address once the server listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadFileOrEmpty(ready);
      const std::size_t at = text.find("grafana ");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        hostPort_ = text.substr(at + 8, text.find('\n', at) - at - 8);
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the stand-in did not start:\n" << ReadFileOrEmpty(log);
  }

  // SIGTERM ends the server in an orderly way, with status 0.
  ~Standin() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "stand-in status " << status << "\n"
        << log();
  }

  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  const std::string& hostPort() const { return hostPort_; }
  std::string log() const { return ReadFileOrEmpty(dir_ + "/standin.log"); }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string hostPort_;
};

// The stand-in's API, read as the admin (the password Standin starts it with).
class StandinApi {
 public:
  explicit StandinApi(std::string hostPort) : base_("http://" + std::move(hostPort)) {}
  // Every later request acts in organisation `orgId` (X-Grafana-Org-Id).
  StandinApi(std::string hostPort, const std::string& orgId)
      : base_("http://" + std::move(hostPort)), headers_{"X-Grafana-Org-Id: " + orgId} {}

  // The answer's body when the status is `want`; a failure otherwise.
  std::string get(const std::string& path, int want = 200) { return send("GET", path, {}, want); }
  std::string post(const std::string& path, const std::string& body, int want = 200) {
    return send("POST", path, body, want);
  }
  std::string put(const std::string& path, const std::string& body, int want = 200) {
    return send("PUT", path, body, want);
  }
  int statusWithToken(const std::string& path, const std::string& token) {
    const http::Result r = client_.send({"GET", base_ + path, nullptr, {}, token, {}});
    return r.answer ? r.answer->code : 0;
  }

 private:
  std::string send(const char* method, const std::string& path, const std::string& body, int want) {
    const http::Result r = client_.send({method, base_ + path, &admin_, body, {}, headers_});
    if (!r.answer || r.answer->code != want) {
      ADD_FAILURE() << method << " " << path << ": "
                    << (r.answer ? r.answer->status + " " + r.answer->body : *r.error);
      return {};
    }
    return r.answer->body;
  }

  http::Client client_;
  http::Credentials admin_{"admin", "secret"};
  std::string base_;
  std::vector<std::string> headers_;
};

}  // namespace testing_support
