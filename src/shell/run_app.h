#pragma once

namespace tarnwick {

// The process entry: builds the desktop, runs the setup hook, runs the event
// loop and ends the process through the one exit path. Never returns normally:
// the process ends inside it once the loop is done.
int run_app(int argc, char** argv);

}  // namespace tarnwick
