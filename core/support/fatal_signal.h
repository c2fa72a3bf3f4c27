// What a run must undo when SIGINT, SIGTERM or SIGHUP ends it: a temporary
// file to remove, a progress line to wipe.  Each such cleanup is registered
// here and one handler runs them all before the signal's default action
// ends the process, so that no module takes the handlers from another.
#pragma once

// Registers CLEANUP (at most four of them; one registered again is kept
// once); the handlers are installed with the first.  A signal that the
// process ignores, as under nohup, stays ignored: it ends nothing.  CLEANUP
// runs inside the handler, on whichever thread took the signal, so it may
// call only async-signal-safe functions and touch only lock-free state.
void at_fatal_signal(void (*cleanup)());
