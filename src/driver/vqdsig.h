// Ending a run from outside: the signals that ask a program to stop
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT), the end of the story's output (SIGPIPE,
// a reader that went away) and a write error on it.
//
// A signal handler only notes the signal. The run notices it at its next
// safe point (the interpreter's poll, the command reader, the end of the
// run) and raises vqdstop, which no guarded block of the run-time catches:
// it unwinds to the top level, so that every guard on the way runs (the swap
// file is deleted, the transcript and the command record flushed and
// closed). The top level restores the terminal, then ends the run as the
// shell expects: the same signal raised again with its default action, so
// that the status is 128 + its number; the end of output is a normal end; a
// write error is status 1 with a message on standard error.
//
// A second signal while the first is still unnoticed (the run is blocked
// somewhere that does not poll) ends the process from the handler, after
// deleting the swap file whose name vqdsigswap gave.
#pragma once

struct concx;

// Raised at a safe point to end the run. vqdsig is the signal (SIGPIPE for
// the end of output), or 0 for a write error on the story output.
struct vqdstop {
    int vqdsig = 0;
};

// Installs the handlers. A SIGINT, SIGQUIT or SIGHUP that the process
// inherited as ignored (a job started in the background, nohup) stays
// ignored. SIGXFSZ is ignored, so that a file grown beyond the size limit
// fails to write as on a full disk. The handlers do not restart interrupted
// reads, so that a run waiting for a line sees the signal at once.
void vqdsiginit();
// The swap file that the emergency exit deletes (nullptr: none). The name is
// copied; a name too long for the handler's buffer is not kept.
void vqdsigswap(const char *path);
// The signal noted and not yet acted on that asks the run to stop, or 0 (a
// SIGPIPE from another pipe than the story's is forgotten here).
int vqdsigpending();
// Raises vqdstop when a signal is pending or the console's output has failed.
// A pending SIGPIPE stops the run only when the story's reader has gone (a
// transcript or command record on a FIFO that lost its reader fails to write
// instead, as on a full disk); otherwise it is forgotten.
void vqdsigcheck(concx *con);
// Ends the process with the signal's default action (after the clean-up).
[[noreturn]] void vqdsigexit(int sig);

// The console whose terminal the ways out that pass by the top level's
// handlers give back (nullptr: none): std::terminate (an exception that no
// handler takes, or one raised where none may pass) and a failed internal
// check. They also delete the swap file (vqdsigswap), then write what ended
// the run on standard error and abort. vqdsiginit installs them.
void vqdsigcon(concx *con);
