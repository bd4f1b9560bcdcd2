// The play loop.
#include "driver/ply.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "console/con.h"
#include "driver/cmdscr.h"
#include "err/err.h"
#include "exec/vocsent.h"
#include "interp/run.h"
#include "output/fmt.h"
#include "parser/voc.h"

namespace {

void plycall(runcx *run, mcmon fn)
{
    runreset(run);
    runcallfunc(run, fn, 0);
}

// Shows a caught error after what the game printed, and leaves the stack
// and heap empty for the next turn.
void plyshow(runcx *run, const errframe &fr)
{
    fmtflush(run->runcxout, 0);
    errshowframe(run->runcxerr, fr);
    runreset(run);
}

// The game's prompt, called with the occasion 0 (an ordinary command). An
// error in it is shown and the line is read all the same: a prompt function
// that always fails must not keep the loop from ever reading input.
void plyprompt(runcx *run, voccx *voc)
{
    try {
        runreset(run);
        runstkpushnum(run, 0);
        runcallfunc(run, voc->voccxpromptfn, 1);
    } catch (const errframe &fr) {
        if (fr.errfcode == ERR_QUIT || fr.errfcode == ERR_RESTART)
            throw;
        plyshow(run, fr);
    }
}

// An input line that begins with an at sign plays the named file as an
// echoing command script; "@@" also turns the transcript and the page count
// off until the next line is read. Only a regular file is played: reading a
// device or a FIFO could wait for ever. A name that cannot be played is
// told to the player, and play goes on from where it was.
void plyscript(scrcx *scr, const char *line)
{
    const char *p = line + 1;
    if (*p == '@') {
        fmttrans(scr->scrcxfmt, 0);
        ++p;
    }
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (!*p)
        return;
    const char *why = nullptr;
    struct stat st;
    std::string path = con437utf8(p);
    if (scr->scrcxfile)
        why = "another script is playing";
    else if (::stat(path.c_str(), &st) != 0)
        why = errno == ENOENT || errno == ENOTDIR ? "there is no such file" : "it cannot be read";
    else if (!S_ISREG(st.st_mode))
        why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a file";
    else if (scropen(scr, path.c_str(), false) != 0)
        why = "it cannot be read";
    if (!why)
        return;
    fmtcx *fmt = scr->scrcxfmt;
    fmtputlit(fmt, "The script \"");
    fmtputlit(fmt, p);
    // A quoted space: a name ending in a full stop does not end a sentence.
    fmtputs(fmt, "\"\\ cannot be played (");
    fmtputlit(fmt, why);
    fmtputlit(fmt, ").");
    fmtendline(fmt);
}

} // namespace

void plyrun(runcx *run, voccx *voc, scrcx *scr, mcmon preinit, bool startdone)
{
    fmtcx *fmt = run->runcxout;
    char line[PLY_LINESIZE] = {};
    for (;;) {
        // The start, outside the turns' guard: its errors end the run.
        if (!startdone) {
            if (preinit != MCMON_NONE)
                plycall(run, preinit);
            if (voc->voccxinitfn != MCMON_NONE)
                plycall(run, voc->voccxinitfn);
        }
        startdone = false;

        int code = 0;
        do {
            code = 0;
            try {
                if (!voc->voccxpending) {
                    fmtunhide(fmt);
                    fmtendline(fmt);
                    const char *prompt = ">";
                    if (voc->voccxpromptfn != MCMON_NONE) {
                        plyprompt(run, voc);
                        prompt = "";
                    } else {
                        fmtblank(fmt);
                    }
                    // The end of the input ends the run as quitting does; a
                    // line too long to take ends the turn (the reader has
                    // said so).
                    int got = cmdgetline(scr, prompt, line, sizeof line);
                    if (got == CMD_LINELONG)
                        continue;
                    if (got != 0)
                        return;
                    if (std::strcmp(line, "$$ABEND") == 0) {
                        // The emergency exit: nothing is cleaned up, not even
                        // the swap file; what the story printed is shown and
                        // the terminal is given back.
                        fmtflush(fmt, 0);
                        conend(scr->scrcxcon);
                        std::_Exit(2);
                    }
                    if (line[0] == '@') {
                        plyscript(scr, line);
                        continue;
                    }
                }
                voc->voccxpending = 0;
                voccommand(voc, line);
            } catch (const errframe &fr) {
                code = fr.errfcode;
                if (code != ERR_QUIT && code != ERR_RESTART)
                    plyshow(run, fr);
            }
        } while (code != ERR_QUIT && code != ERR_RESTART);
        if (code == ERR_QUIT)
            return;
        // What the game printed before restarting ends its line.
        fmtendline(fmt);
    }
}
