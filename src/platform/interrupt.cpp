#include "platform/interrupt.h"

#include <signal.h>

#include <csignal>

namespace interrupt {
namespace {

// The one piece of state a signal handler may touch.
volatile std::sig_atomic_t received = 0;

extern "C" void onSignal(int signal) {
  if (received == 0) received = signal;
}

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking wait returns early, so the run notices soon.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Received() { return received; }

int ExitStatus(int signal) { return 128 + signal; }

}  // namespace interrupt
