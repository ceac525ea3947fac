// The single-threaded epoll loop that serves every listener.
#pragma once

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
};

// Serves until the time limit has passed. Returns false if epoll cannot be set up.
bool RunLoop(std::vector<Service>& services, const LoopOptions& options);

}  // namespace standin
