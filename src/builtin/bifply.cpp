// The built-ins for play control: quitting, restarting, saving, restoring and
// undoing; the transcript; the player's answers (yes or no, a line, a file
// name); the pronoun "it", the status line's right-hand text, hidden output;
// and the graphics functions, which do nothing in a text-only system.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "builtin/bifpriv.h"
#include "console/con.h"
#include "exec/tmr.h"
#include "files/sav.h"
#include "format/le.h"
#include "object/undo.h"
#include "output/fmt.h"
#include "parser/voc.h"

namespace {

voccx *bifvoc(bifcx *ctx)
{
    return ctx->bifcxrun->runcxvoc;
}

fmtcx *bifout(bifcx *ctx)
{
    return ctx->bifcxrun->runcxout;
}

// Pops a string into buf as a terminated text (1007 when it is none, 1038
// when it does not fit size bytes with its terminator).
void bifpoptext(bifcx *ctx, char *buf, size_t size)
{
    const uint8_t *s = runstkpopstr(ctx->bifcxrun);
    size_t len = lerd16(s) - 2u;
    if (len >= size)
        errsig(ctx->bifcxerr, ERR_TXTLONG);
    std::memcpy(buf, s + 2, len);
    buf[len] = '\0';
}

// The end of the input while the game waits for an answer ends the game as
// quit does.
[[noreturn]] void bifendrun(bifcx *ctx)
{
    if (fmtcx *out = bifout(ctx))
        fmtendline(out);
    errsig(ctx->bifcxerr, ERR_QUIT);
}

// Reads the player's line after the pending text, with the prompt (empty:
// none). With no line reader installed every line is empty.
void bifreadline(bifcx *ctx, const char *prompt, char *buf, size_t size)
{
    if (fmtcx *out = bifout(ctx)) {
        fmtflush(out, 0);
        fmtmorereset(out);
    }
    buf[0] = '\0';
    voccx *voc = bifvoc(ctx);
    if (!voc || !voc->voccxread)
        return;
    if (voc->voccxread(voc->voccxreadcx, prompt, buf, size) != 0)
        bifendrun(ctx);
    buf[size - 1] = '\0';
}

// What a name is to a use of it: the player's choice (the last answer of
// askfile, to a prompt that asked for this use; used up now), refused (the
// last answer, to a prompt that asked for another use: never taken for this
// one), or the game's own name.
enum class bifname { player, refused, game };

// The file a name stands for in a use: a saved game's name has the default
// extension.
std::string biffile(const char *name, conask use)
{
    char buf[BIF_NAMESIZE];
    if (use == conask::transcript || std::strlen(name) >= sizeof buf)
        return name;
    std::strcpy(buf, name);
    return conaddext(buf, sizeof buf, "SAV") ? buf : name;
}

bifname bifplayername(bifcx *ctx, const char *name, conask use)
{
    const char *asked = ctx->bifcxasked;
    // The answer as it was typed, or the same file by another spelling (the
    // answer "game" to a restore prompt is game.SAV).
    if (asked[0] == '\0' ||
        (std::strcmp(asked, name) != 0 && biffile(name, use) != biffile(asked, ctx->bifcxaskedfor)))
        return bifname::game;
    if (ctx->bifcxaskedfor != use)
        return bifname::refused;
    ctx->bifcxasked[0] = '\0';
    return bifname::player;
}

// Pops a saved game's name and gives it the default extension. False when
// the name cannot be used: one without a dot that leaves no room for the
// extension in the buffer, or, for a file to be written, the player's answer
// to another question, or a name of the game's own that leaves the current
// directory. Any name may be read.
bool bifsavname(bifcx *ctx, char *name, conask use)
{
    bifpoptext(ctx, name, BIF_NAMESIZE);
    bifname kind = bifplayername(ctx, name, use);
    if (use == conask::save && (kind == bifname::refused || (kind == bifname::game && !bifnamelocal(name))))
        return false;
    return conaddext(name, BIF_NAMESIZE, "SAV");
}

// A transcript that cannot be opened, or whose end could not be written, is
// reported to the player on a line of its own (after the text the game has
// shown); the game is not told.
void biflogfailed(bifcx *ctx, fmtcx *out, const char *name)
{
    fmtflush(out, 0);
    errreport1s(ctx->bifcxerr, ERR_OUTFILE, name);
}

// Closes the current transcript, if any, reporting a failure to write its end.
void biflogclose(bifcx *ctx, fmtcx *out)
{
    if (!out->fmtcxlog)
        return;
    std::string name = out->fmtcxlogname;
    if (fmtlogclose(out) != 0)
        biflogfailed(ctx, out, name.c_str());
}

// The file f, opened as name, becomes the transcript in place of the current one.
void biflogswitch(bifcx *ctx, fmtcx *out, std::FILE *f, const char *name)
{
    biflogclose(ctx, out);
    out->fmtcxlog.reset(f);
    std::strcpy(out->fmtcxlogname, name);
}

// Opens a transcript the game named: only a new file in the current
// directory, created here and now (never an existing file, never through a
// link). False otherwise, the current transcript staying open.
bool biflogopengame(bifcx *ctx, fmtcx *out, const char *name)
{
    if (!bifnamelocal(name) || std::strlen(name) >= sizeof out->fmtcxlogname)
        return false;
    std::string path = con437utf8(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    std::FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    biflogswitch(ctx, out, f, name);
    return true;
}

// Opens a transcript the player named (the answer of askfile): any file but
// one the run reads or keeps, which the driver's opener refuses; false, the
// current transcript staying open, when it is refused.
bool biflogopenplayer(bifcx *ctx, fmtcx *out, const char *name)
{
    std::string path = con437utf8(name);
    if (!ctx->bifcxopenout)
        return fmtlogopen(out, path.c_str()) == 0;
    if (std::strlen(name) >= sizeof out->fmtcxlogname)
        return false;
    // The named file may be the current transcript, which opening empties:
    // what is still buffered for it must not land after the emptying.
    if (out->fmtcxlog)
        std::fflush(out->fmtcxlog.get());
    std::FILE *f = ctx->bifcxopenout(ctx->bifcxopenoutcx, path.c_str());
    if (!f)
        return false;
    biflogswitch(ctx, out, f, name);
    return true;
}

} // namespace

bool bifnamelocal(const char *name)
{
    if (!name || !*name || *name == '/')
        return false;
    for (const char *p = name;;) {
        const char *e = std::strchr(p, '/');
        if (p == e || *p == '.' || *p == '\0')
            return false;
        if (!e)
            return true;
        p = e + 1;
    }
}

void bifrestartreset(voccx *voc, objucx *undo)
{
    if (undo)
        undoclear(undo);
    vocreset(voc);
    tmrclear(voc);
}

void bifquit(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    bifendrun(ctx);
}

void bifrestart(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    bifrestartreset(bifvoc(ctx), ctx->bifcxrun->runcxundo);
    errsig(ctx->bifcxerr, ERR_RESTART);
}

// save(name): nil when the game was saved, true when not.
void bifsave(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 1);
    char name[BIF_NAMESIZE];
    bool saved = bifsavname(ctx, name, conask::save);
    std::string path = con437utf8(name);
    saved = saved && savwrite(bifvoc(ctx), path.c_str()) == 0;
    if (saved && ctx->bifcxcon)
        confiletype(ctx->bifcxcon, path.c_str(), 0);
    runstkpushlog(ctx->bifcxrun, !saved);
}

// restore(name): nil when the game was restored, true when not. The undo
// log goes with the state it undoes: a restore that changed nothing (a name
// mistyped, a file of another game) leaves it as it was.
void bifrestore(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 1);
    char name[BIF_NAMESIZE];
    int r = bifsavname(ctx, name, conask::read) ? savread(bifvoc(ctx), con437utf8(name).c_str()) : SAV_REFUSED;
    objucx *undo = ctx->bifcxrun->runcxundo;
    if (undo && r != SAV_REFUSED)
        undoclear(undo);
    runstkpushlog(ctx->bifcxrun, r != SAV_RESTORED);
}

// logging(name) opens the transcript, logging(nil) closes it. Failures are
// not the game's concern; they are the player's (biflogfailed).
void biflogging(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 1);
    runcx *rc = ctx->bifcxrun;
    fmtcx *out = bifout(ctx);
    if (runstktype(rc) == DT_NIL) {
        runstkdiscard(rc);
        if (out)
            biflogclose(ctx, out);
        return;
    }
    char name[BIF_NAMESIZE];
    bifpoptext(ctx, name, sizeof name);
    if (!out)
        return;
    // A name from game code makes only a new file, so it can never be one
    // the run reads; the player's choice of a transcript may name any file
    // and is checked.
    bifname kind = bifplayername(ctx, name, conask::transcript);
    bool opened = kind == bifname::player ? biflogopenplayer(ctx, out, name)
                  : kind == bifname::game ? biflogopengame(ctx, out, name)
                                          : false;
    if (!opened)
        biflogfailed(ctx, out, name);
}

// yorn(): 1 for an answer starting with y, 0 with n, -1 otherwise.
void bifyorn(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    char line[BIF_YORNSIZE];
    bifreadline(ctx, "", line, sizeof line);
    const char *p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    int r = -1;
    if (*p == 'y' || *p == 'Y')
        r = 1;
    else if (*p == 'n' || *p == 'N')
        r = 0;
    runstkpushnum(ctx->bifcxrun, r);
}

// input(): the player's line as a string.
void bifinput(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    char line[BIF_INPUTSIZE];
    bifreadline(ctx, "", line, sizeof line);
    runstkpushtext(ctx->bifcxrun, line, static_cast<uint16_t>(std::strlen(line)));
}

// askfile(prompt): the name the player gives, or nil when the answer is
// empty or the player cancelled. The console's file selector asks when there
// is one; otherwise the question is asked on the line. Either way the name
// counts as the player's own for what the prompt asks (see bifplayername).
void bifaskfile(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 1);
    char prompt[BIF_NAMESIZE];
    bifpoptext(ctx, prompt, sizeof prompt);
    char name[BIF_NAMESIZE];
    name[0] = '\0';
    voccx *voc = bifvoc(ctx);
    int r = CON_ASKLINE;
    if (voc && voc->voccxask)
        r = voc->voccxask(voc->voccxreadcx, prompt, name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (r == CON_ASKLINE)
        bifreadline(ctx, prompt, name, sizeof name);
    else if (r != CON_ASKOK)
        name[0] = '\0';
    else // a selector's or display's answer, in UTF-8 as the file system has it
        name[conutf8to437(name, std::strlen(name))] = '\0';
    name[sizeof name - 1] = '\0';
    if (name[0] == '\0') {
        runstkpushnil(ctx->bifcxrun);
        return;
    }
    std::memcpy(ctx->bifcxasked, name, sizeof name);
    ctx->bifcxaskedfor = conaskpurpose(prompt);
    runstkpushtext(ctx->bifcxrun, name, static_cast<uint16_t>(std::strlen(name)));
}

// setit(object)
void bifsetit(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 1);
    mcmon obj = runstkpopobj(ctx->bifcxrun);
    bifvoc(ctx)->voccxpit = obj;
}

// setscore(text) or setscore(score, turns): the status line's right-hand side.
void bifsetscore(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    if (argc == 1) {
        if (runstktype(rc) != DT_SSTRING)
            errsig(ctx->bifcxerr, ERR_BIFARGC);
        char text[BIF_STATSIZE];
        bifpoptext(ctx, text, sizeof text);
        if (ctx->bifcxcon)
            conrightstat(ctx->bifcxcon, text);
        return;
    }
    bifargc(ctx, argc, 2);
    int32_t score = runstkpopnum(rc);
    int32_t turns = runstkpopnum(rc);
    if (ctx->bifcxcon)
        conscore(ctx->bifcxcon, static_cast<int>(score), static_cast<int>(turns));
}

void bifsetversion(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 1);
    runstkpopstr(ctx->bifcxrun);
}

// There is no debugger: its hook always says yes.
void bifdebugtrace(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    runstkpushtrue(ctx->bifcxrun);
}

// undo(): true when the most recent turn was undone; nil without an undo log
// or with nothing (left) to undo.
void bifundo(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    runcx *rc = ctx->bifcxrun;
    bool undone = false;
    if (objucx *undo = rc->runcxundo) {
        try {
            undotosave(undo);
            undone = true;
        } catch (const errframe &fr) {
            if (fr.errfcode != ERR_UNDONONE && fr.errfcode != ERR_UNDONOSAVE)
                errrethrow(ctx->bifcxerr, fr);
        }
    }
    runstkpushlog(rc, undone);
}

// outhide(true) hides output; outhide(nil) shows it again and tells whether
// anything was printed meanwhile.
void bifouthide(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 1);
    runcx *rc = ctx->bifcxrun;
    valslot v = runstkpop(rc);
    fmtcx *out = bifout(ctx);
    if (v.valslottype == DT_TRUE) {
        if (out)
            fmthide(out);
    } else if (v.valslottype == DT_NIL) {
        runstkpushlog(rc, out && fmtunhide(out) != 0);
    } else {
        errsig(ctx->bifcxerr, ERR_REQLOG);
    }
}

void bifgraphic(bifcx *, int) {}
