// Interrupts: SIGINT and SIGTERM end a run at the next safe point instead of
// killing it in the middle of a step.
//
// Install() replaces the default action of both signals by a handler that
// only records which one came. The run then asks Received() between items;
// the HTTP client asks it while a request is under way and abandons that
// request (it is never retried). Nothing else changes: a run that receives
// no signal behaves exactly as without the handlers.
#pragma once

namespace interrupt {

// Installs the handlers; call once, early in main.
void Install();

// The signal number received so far (SIGINT or SIGTERM), 0 when none. The
// first signal counts; later ones change nothing.
[[nodiscard]] int Received();

// The conventional exit status of a process ended by `signal`: 128 + its
// number (130 for SIGINT, 143 for SIGTERM).
[[nodiscard]] int ExitStatus(int signal);

}  // namespace interrupt
