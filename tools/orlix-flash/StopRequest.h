#pragma once
// Ctrl-C, SIGTERM and SIGHUP while orlix-flash follows updates: the handler
// only notes the signal, and the tool aborts the updates it started before it
// exits, so no device is left in the middle of an update nobody follows.
namespace orlix::flash {

// Installs the handler for SIGINT, SIGTERM and SIGHUP.
void catchStopSignals();

// The number of the first stop signal that arrived, 0 while none has.
int stopSignal();

}  // namespace orlix::flash
