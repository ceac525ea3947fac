// The single-threaded epoll loop that serves every listener.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fd.h"
#include "http.h"

namespace standin {

using Handler = std::function<Answer(const Request&)>;

struct Service {
  std::string name;  // for the request log
  Fd listener;
  Handler handle;
};

struct LoopOptions {
  int delayMs = 0;                       // before every answer
  double timeLimitSeconds = 600;         // the loop ends by itself after this
  std::size_t maxBody = 512u << 20;      // larger request bodies get 413
  std::size_t maxConnections = 512;
  bool logRequests = false;              // one line per request on stderr
  // When set, the loop ends as soon as *stop is non-zero. The caller blocks
  // the signals whose handlers set it and passes in waitMask the mask to use
  // while waiting, so that a signal can only arrive inside the wait and is
  // never lost between the test and the wait.
  const volatile std::sig_atomic_t* stop = nullptr;
  const sigset_t* waitMask = nullptr;
};

enum class LoopEnd { TimeLimit, Stopped, Failed };

// Serves until the time limit has passed or *options.stop is set. Failed:
// epoll could not be set up or waited on (errno tells why).
LoopEnd RunLoop(std::vector<Service>& services, const LoopOptions& options);

}  // namespace standin
