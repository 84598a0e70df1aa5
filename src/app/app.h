#pragma once
// The program's start-up and shut-down.

namespace qv {

struct StartOptions {
    bool automation = false;  // let a WebDriver session drive the window (tests only)
};

// Assembles the shell, builds the application context, runs the window until it is destroyed and
// cleans up the tracked children. Returns the process exit code: 0, or 101 on a start-up failure.
int run(const StartOptions& options);

}  // namespace qv
