// A running test game for saving, restoring, undoing and the play-control
// built-ins: a game in the assembler's text form written to a game file and
// loaded by the real loader into a real cache, with the undo log, the timer
// tables, the run-time context, the built-in table, a formatter over an
// in-memory console and the command reader as the parser context's line
// reader, wired as the run-time's set-up wires them.
//
// Header only, without the test framework, so that the fuzz targets can use
// it as well as the unit tests.
#pragma once
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "builtin/bif.h"
#include "cache/mcm.h"
#include "console/con.h"
#include "driver/cmdscr.h"
#include "err/err.h"
#include "exec/tmr.h"
#include "files/fio.h"
#include "format/le.h"
#include "gwasm.h"
#include "interp/run.h"
#include "object/obj.h"
#include "object/undo.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "fakecon.h"

// The game most tests use. room, box and lamp have loaded properties; fa
// and fb are fuses that print a letter; dd is a daemon.
//   properties: score 40, name 41, flag 42, count 43
inline const char *const playgame = R"(
property score = 40, name = 41, flag = 42, count = 43
section OBJ
function fa = 10
    args a
    chkargc 1
    enter 0
    say 'A'
    return
end
function fb = 11
    args a
    chkargc 1
    enter 0
    say 'B'
    return
end
function dd = 12
    args a
    chkargc 1
    enter 0
    say 'D'
    return
end
object room = 20
    name = 'Room'
    score = 5
end
object box = 21
    place = room
    flag = true
    count = 3
end
object lamp = 22
    place = room
end
object plain = 23
end
section INH
inherit room
inherit box loc room
inherit lamp loc room
inherit plain
section REQ
player box
actorverb none
strobj none
numobj none
emptyfn none
againverb none
initfn none
preparsefn none
perrfn none
promptfn none
section $EOF
)";

// Writes the assembled game to path; throws when it does not assemble.
inline void playwritegame(const std::string &src, const std::string &path)
{
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
    if (!gwasmfile(src, "play.vqa", &bytes, &errors)) {
        std::string all;
        for (const std::string &e : errors)
            all += e + "\n";
        throw std::runtime_error(all);
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct playvm {
    struct fileclose {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    errcx ec;
    fioldr ldr;
    std::unique_ptr<std::FILE, fileclose> swap; // outlives the cache
    mcmgcxptr g;
    mcmcxptr c;
    objucxptr undo;
    voccx voc;
    tmrcx timers;
    runcx rc;
    fakecon con;
    fmtcx fmt;
    scrcx scr;
    biftable tab;
    bifcx bcx;

    // Loads the game file at path. memlimit bounds the cache; undosize 0
    // means no undo log; with swapping the cache has a swap file (a
    // temporary file without a name, of no size limit), else changed
    // objects stay in memory.
    explicit playvm(const std::string &path, uint32_t memlimit = 4u << 20, uint16_t undosize = 8192,
                    bool swapping = false)
    {
        if (swapping) {
            swap.reset(std::tmpfile());
            if (!swap)
                throw std::runtime_error("no temporary file for swapping");
        }
        g = mcmini(memlimit, 128, swapping ? 0xFFFFFFFFu : 0, swap.get(), &ec);
        c = mcmclient(g.get(), 128, fiogetobj, &ldr, nullptr, nullptr);
        mcmsetrevert(c.get(), objrevert, c.get());
        if (undosize)
            undo = objuini(c.get(), &ec, undosize, tmrrestore, tmrrecsize, &voc);
        vocsetup(&voc, &ec, c.get(), &rc, undo.get());
        tmrsetup(&voc, &timers, 50, 50, 100);
        runinit(&rc, &ec, c.get(), 200, 4096);
        rc.runcxvoc = &voc;
        rc.runcxundo = undo.get();
        fmtinit(&fmt, &con.cx);
        runsetout(&rc, &fmt);
        scrinit(&scr, &fmt, &con.cx);
        voc.voccxread = cmdreadfn;
        voc.voccxreadcx = &scr;
        voc.voccxask = [](void *ctx, const char *prompt, char *buf, size_t size) {
            return cmdaskfile(static_cast<scrcx *>(ctx), prompt, buf, size);
        };
        bifinit(&tab, &ec);
        bifsetup(&bcx, &ec, &rc, &tab, &con.cx);
        fiohooks hooks;
        hooks.run = &rc;
        fioresult res;
        fiord(&ldr, &ec, c.get(), &voc, path, "", 0, hooks, &res);
    }
    ~playvm()
    {
        fioclose(&ldr);
        c.reset();
        g.reset();
    }
    playvm(const playvm &) = delete;
    playvm &operator=(const playvm &) = delete;

    mcmcx *cx() { return c.get(); }

    // Calls built-in idx with argc arguments already pushed; the error code
    // it raised, or 0.
    int call(uint16_t idx, int argc)
    {
        try {
            rc.runcxbif[idx].biffunc(&bcx, argc);
        } catch (const errframe &fr) {
            return fr.errfcode;
        }
        return 0;
    }
    // Calls a built-in that takes one string, from a reset stack; the code it
    // raised, or -1 for nil and -2 for true left on the stack.
    int callstr(uint16_t idx, const std::string &s)
    {
        runreset(&rc);
        runstkpushtext(&rc, s.data(), static_cast<uint16_t>(s.size()));
        int code = call(idx, 1);
        if (code)
            return code;
        return topnil();
    }
    // -1 nil, -2 true, -3 anything else or nothing; popped.
    int topnil()
    {
        if (rc.runcxsp == rc.runcxstk)
            return -3;
        uint8_t t = runstkpop(&rc).valslottype;
        return t == DT_NIL ? -1 : t == DT_TRUE ? -2 : -3;
    }
    int save(const std::string &name) { return callstr(BIF_save, name); }
    int restore(const std::string &name) { return callstr(BIF_restore, name); }

    // A property set as game code sets it (logged when a savepoint exists).
    void setnum(mcmon obj, propid p, int32_t n)
    {
        uint8_t v[4];
        lewr32(v, static_cast<uint32_t>(n));
        objstore(cx(), obj, p, DT_NUMBER, v, undo.get());
    }
    void setstr(mcmon obj, propid p, const std::string &s)
    {
        std::vector<uint8_t> v(2 + s.size());
        lewr16(v.data(), static_cast<uint16_t>(v.size()));
        std::memcpy(v.data() + 2, s.data(), s.size());
        objstore(cx(), obj, p, DT_SSTRING, v.data(), undo.get());
    }
    void setbare(mcmon obj, propid p, uint8_t type)
    {
        static const uint8_t none = 0;
        objstore(cx(), obj, p, type, &none, undo.get());
    }

    // The value in force in the object's own table, written as a text
    // ("5", "'Room'", "nil", "true", "type N"), or "-" when there is none.
    std::string own(mcmon obj, propid p)
    {
        mcmlockg l(cx(), obj);
        uint16_t off = objownlive(l.ptr(), p);
        if (!off)
            return "-";
        const uint8_t *v = objpval(l.ptr(), off);
        switch (objptype(l.ptr(), off)) {
        case DT_NUMBER:
            return std::to_string(lerd32s(v));
        case DT_SSTRING:
            return "'" + std::string(reinterpret_cast<const char *>(v + 2), lerd16(v) - 2u) + "'";
        case DT_NIL:
            return "nil";
        case DT_TRUE:
            return "true";
        default:
            return "type " + std::to_string(objptype(l.ptr(), off));
        }
    }

    // The whole state a saved game covers, as bytes: for every object with an
    // inheritance record its record up to the free offset, superseded marks
    // included; then every slot of the three timer tables, as far as its
    // bytes mean something.
    std::vector<uint8_t> view()
    {
        std::vector<uint8_t> b;
        for (unsigned n = 0; n < 32768; ++n) {
            auto obj = static_cast<mcmon>(n);
            if (!vocinh(&voc, obj) || !mcmknown(cx(), obj))
                continue;
            mcmlockg l(cx(), obj);
            uint8_t w[2];
            lewr16(w, obj);
            b.insert(b.end(), w, w + 2);
            b.insert(b.end(), l.ptr(), l.ptr() + objfree(l.ptr()));
        }
        for (const tmrtab *t : {voc.voccxdtab, voc.voccxftab, voc.voccxntab}) {
            uint16_t cnt = t == voc.voccxdtab ? voc.voccxdcnt : t == voc.voccxftab ? voc.voccxfcnt : voc.voccxncnt;
            for (uint16_t i = 0; i < cnt; ++i) {
                // A free slot's other bytes, and the value bytes beyond
                // what the value's type uses, mean nothing.
                const tmrslot &sl = t->tmrtslot[i];
                uint8_t s[TMR_SLOTSIZE];
                tmrslotput(s, sl);
                uint8_t ty = sl.tmrval.valslottype;
                size_t used = ty == DT_NUMBER ? 4 : (ty == DT_OBJECT || ty == DT_FUNCPTR || ty == DT_PROPNUM) ? 2 : 0;
                if (sl.tmrobj == MCMON_NONE)
                    std::memset(s + 2, 0, TMR_SLOTSIZE - 2);
                else
                    std::memset(s + 3 + used, 0, 4 - used);
                b.insert(b.end(), s, s + TMR_SLOTSIZE);
            }
        }
        return b;
    }

    // True when every object with an inheritance record holds a sound record
    // that fits its block, and every used timer slot a value a timer can hold.
    bool sound()
    {
        for (unsigned n = 0; n < 32768; ++n) {
            auto obj = static_cast<mcmon>(n);
            if (!vocinh(&voc, obj) || !mcmknown(cx(), obj))
                continue;
            mcmlockg l(cx(), obj);
            if (!objcheck(l.ptr(), mcmsize(cx(), obj)))
                return false;
        }
        for (const tmrtab *t : {voc.voccxdtab, voc.voccxftab, voc.voccxntab}) {
            uint16_t cnt = t == voc.voccxdtab ? voc.voccxdcnt : t == voc.voccxftab ? voc.voccxfcnt : voc.voccxncnt;
            for (uint16_t i = 0; i < cnt; ++i) {
                const tmrslot &s = t->tmrtslot[i];
                uint8_t ty = s.tmrval.valslottype;
                if (s.tmrobj != MCMON_NONE && ty != DT_NUMBER && ty != DT_OBJECT && ty != DT_FUNCPTR &&
                    ty != DT_PROPNUM && ty != DT_NIL && ty != DT_TRUE)
                    return false;
            }
        }
        return true;
    }

    // The used slots of a table, "index:object/turns" each, separated by spaces.
    std::string slots(const tmrtab *t, uint16_t cnt)
    {
        std::string s;
        for (uint16_t i = 0; i < cnt; ++i) {
            const tmrslot &sl = t->tmrtslot[i];
            if (sl.tmrobj == MCMON_NONE)
                continue;
            if (!s.empty())
                s += ' ';
            s += std::to_string(i) + ":" + std::to_string(sl.tmrobj) + "/" + std::to_string(sl.tmrturns);
        }
        return s;
    }
    std::string fuses() { return slots(voc.voccxftab, voc.voccxfcnt); }
    std::string daemons() { return slots(voc.voccxdtab, voc.voccxdcnt); }
    std::string notifiers() { return slots(voc.voccxntab, voc.voccxncnt); }

    // Sets a fuse of function fn with turns and a number argument, as setfuse does.
    int setfuse(mcmon fn, int turns, int32_t arg = 0)
    {
        runreset(&rc);
        runstkpushnum(&rc, arg);
        runstkpushnum(&rc, turns);
        runstkpushword(&rc, DT_FUNCPTR, fn);
        return call(BIF_setfuse, 3);
    }
    int setdaemon(mcmon fn, int32_t arg = 0)
    {
        runreset(&rc);
        runstkpushnum(&rc, arg);
        runstkpushword(&rc, DT_FUNCPTR, fn);
        return call(BIF_setdaemon, 2);
    }
    int notify(mcmon obj, propid p, int turns)
    {
        runreset(&rc);
        runstkpushnum(&rc, turns);
        runstkpushword(&rc, DT_PROPNUM, p);
        runstkpushword(&rc, DT_OBJECT, obj);
        return call(BIF_notify, 3);
    }
    int remfuse(mcmon fn, int32_t arg = 0)
    {
        runreset(&rc);
        runstkpushnum(&rc, arg);
        runstkpushword(&rc, DT_FUNCPTR, fn);
        return call(BIF_remfuse, 2);
    }
    // undo(): -1 nil, -2 true, or the error code.
    int undo1()
    {
        runreset(&rc);
        int code = call(BIF_undo, 0);
        return code ? code : topnil();
    }

    // What reached the screen since the last look.
    std::string printed()
    {
        fmtflush(&fmt, 0);
        std::string s = con.back->out;
        con.back->out.clear();
        return s;
    }
};
