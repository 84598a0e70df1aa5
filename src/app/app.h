#pragma once
// The program's start-up and shut-down.

namespace qv {

struct StartOptions {
    bool automation = false;  // let a WebDriver session drive the window (tests only)
};

// Takes the program's place for the session (a second copy only brings the first one's window to
// the front and returns 0), assembles the shell, builds the application context, runs the window
// until it is destroyed (by the user, or SIGTERM, SIGINT or SIGHUP) and cleans up the tracked
// children. Returns the process exit code: 0, or 101 on a start-up failure.
int run(const StartOptions& options);

}  // namespace qv
