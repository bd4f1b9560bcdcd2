// The timer tests' machine (see tmrfix.h).
#include "tmrfix.h"

#include <cstring>

#include "format/gam.h"
#include "format/le.h"
#include "gwasm.h"
#include "object/obj.h"

// Each part is handed pointers to the ones set up before it, so the order of these calls matters.
// With undosize 0 the undo pointer stays null, and the vocabulary and run contexts are given that
// null.
tmrvm::tmrvm(uint16_t undosize, uint16_t heap)
{
    g = mcmini(4u << 20, 128, 0, nullptr, &ec);
    c = mcmclient(g.get(), 128, &tmrvm::loadcb, this, &objrevert, nullptr);
    // The client could not be passed as its own revert context while it was being created, so it
    // is filled in here.
    mcmsetrevert(c.get(), &objrevert, c.get());
    runinit(&rc, &ec, c.get(), 200, heap);
    if (undosize)
        undo = objuini(c.get(), &ec, undosize, tmrrestore, tmrrecsize, &voc);
    vocsetup(&voc, &ec, c.get(), &rc, undo.get());
    // The game file's REQ section would name these; this machine has none.
    voc.voccxagainverb = voc.voccxinitfn = voc.voccxperrfn = voc.voccxpromptfn = MCMON_NONE;
    tmrsetup(&voc, &timers, 50, 50, 100);
    rc.runcxvoc = &voc;
    rc.runcxundo = undo.get();
    auto b = std::make_unique<fakeback>();
    // Ownership moves to the console two lines on; this plain pointer is kept so that printed()
    // can still read the captured text.
    back = b.get();
    con.conback_ = std::move(b);
    fmtinit(&fmt, &con);
    runsetout(&rc, &fmt);
    bifinit(&tab, &ec);
    bifsetup(&bcx, &ec, &rc, &tab, nullptr);
}

// The client goes first because it was made from the global cache.
tmrvm::~tmrvm()
{
    c.reset();
    g.reset();
}

// Here pos is an index into image, not a file offset. Block bytes beyond the record are zeroed.
void tmrvm::loadcb(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size)
{
    auto *m = static_cast<tmrvm *>(ctx);
    const std::vector<uint8_t> &r = m->image.at(pos);
    std::copy(r.begin(), r.end(), dst);
    std::fill(dst + std::min<size_t>(r.size(), size), dst + size, 0);
}

void tmrvm::load(const std::string &src)
{
    gwgame gm;
    std::vector<std::string> errors;
    bool ok = gwasm(src, "test.vqa", &gm, &errors);
    std::string all;
    for (const std::string &e : errors)
        all += e + "\n";
    ASSERT_TRUE(ok) << all;
    for (const gwsect &s : gm.sects) {
        if (s.name != "OBJ")
            continue;
        // Only functions and objects from the OBJ section are registered; their bytes reach the
        // cache later, through loadcb.
        for (const gwitem &it : s.items) {
            const gwrec *r = std::get_if<gwrec>(&it);
            if (!r || (r->type != GAMR_FUNC && r->type != GAMR_OBJ))
                continue;
            std::vector<uint8_t> data = r->obj ? gwobjbytes(*r->obj) : r->data;
            // An object's block gets 64 bytes beyond its data, so a 100-byte object registers 164.
            // The sum has to fit in 16 bits.
            size_t block = data.size() + (r->type == GAMR_OBJ ? 64 : 0);
            image.push_back(data);
            mcmreg(c.get(), static_cast<uint16_t>(block), r->num, static_cast<uint32_t>(image.size() - 1));
        }
    }
}

// The leading characters choose the type, and anything unmarked is read as a decimal number.
// Quoted text is taken as it stands, without escapes.
void tmrvm::push(const std::string &a)
{
    if (a == "nil") {
        runstkpushnil(&rc);
    } else if (a == "true") {
        runstkpushtrue(&rc);
    } else if (a[0] == '\'') {
        runstkpushtext(&rc, a.data() + 1, static_cast<uint16_t>(a.size() - 2));
    } else if (a[0] == '[') {
        // The leading length word counts itself and each number takes 5 bytes, so [1 2] is stored
        // with length 12 and [] with length 2.
        std::vector<uint8_t> l{0, 0};
        for (size_t i = 1; i < a.size() - 1;) {
            size_t used = 0;
            // stoi skips the blank before a number and counts it in used, so i lands just past
            // each number.
            int32_t n = std::stoi(a.substr(i), &used);
            uint8_t e[5] = {DT_NUMBER};
            lewr32(e + 1, static_cast<uint32_t>(n));
            l.insert(l.end(), e, e + 5);
            i += used;
        }
        lewr16(l.data(), static_cast<uint16_t>(l.size()));
        runstkpushstored(&rc, DT_LIST, l.data());
    } else if (a[0] == '#') {
        runstkpushword(&rc, DT_OBJECT, static_cast<uint16_t>(std::stoi(a.substr(1))));
    } else if (a.rfind("&fn", 0) == 0) {
        runstkpushword(&rc, DT_FUNCPTR, static_cast<uint16_t>(std::stoi(a.substr(3))));
    } else if (a.rfind("&p", 0) == 0) {
        runstkpushword(&rc, DT_PROPNUM, static_cast<uint16_t>(std::stoi(a.substr(2))));
    } else {
        runstkpushnum(&rc, std::stoi(a));
    }
}

// Writes values in the notation push reads. Strings and lists are offsets into the heap, so this
// must run before the heap is reset.
std::string tmrvm::show(const valslot &v) const
{
    switch (v.valslottype) {
    case DT_NUMBER:
        return std::to_string(valslotgetnum(&v));
    case DT_OBJECT:
        return "#" + std::to_string(valslotgetword(&v));
    case DT_FUNCPTR:
        return "&fn" + std::to_string(valslotgetword(&v));
    case DT_PROPNUM:
        return "&p" + std::to_string(valslotgetword(&v));
    case DT_NIL:
        return "nil";
    case DT_TRUE:
        return "true";
    case DT_SSTRING: {
        const uint8_t *p = rc.runcxheap + valslotgetref(&v);
        return "'" + std::string(reinterpret_cast<const char *>(p + 2), lerd16(p) - 2u) + "'";
    }
    case DT_LIST: {
        const uint8_t *p = rc.runcxheap + valslotgetref(&v);
        std::string s = "[";
        uint16_t rem = static_cast<uint16_t>(lerd16(p) - 2);
        const uint8_t *e = p + 2;
        while (rem > 0) {
            if (s.size() > 1)
                s += " ";
            valslot el{e[0], {}};
            // Inside a list, text and nested lists lie inline instead of behind a heap offset, so
            // they can't go through a slot. Text starts after the type byte and length word.
            if (e[0] == DT_SSTRING || e[0] == DT_LIST) {
                s += e[0] == DT_SSTRING
                         ? "'" + std::string(reinterpret_cast<const char *>(e + 3), lerd16(e + 1) - 2u) + "'"
                         : "[...]";
            } else {
                std::memcpy(el.valslotpay, e + 1, valsize(e[0], e + 1));
                s += show(el);
            }
            e = valnext(e, &rem);
        }
        return s + "]";
    }
    default:
        return "type" + std::to_string(v.valslottype);
    }
}

std::string tmrvm::run(const std::vector<std::string> &args, void (*f)(tmrvm *, int, const void *), const void *arg)
{
    runreset(&rc);
    // Pushed last to first, leaving the first argument on top, the same order in which the game
    // code pushes for setfuse.
    for (size_t i = args.size(); i-- > 0;)
        push(args[i]);
    try {
        f(this, static_cast<int>(args.size()), arg);
    } catch (const errframe &fr) {
        // Whatever the failed call left on the stack is dropped; text it printed stays for
        // printed().
        runreset(&rc);
        return "error " + std::to_string(fr.errfcode);
    }
    std::string s;
    // Joins all that is left, bottom to top; a call that leaves nothing gives an empty string.
    for (valslot *p = rc.runcxstk; p < rc.runcxsp; ++p)
        s += (s.empty() ? "" : " ") + show(*p);
    runreset(&rc);
    return s;
}

std::string tmrvm::bif(uint16_t idx, const std::vector<std::string> &args)
{
    // A lambda without captures converts to the plain function pointer run takes, so the index
    // travels by address.
    return run(args, [](tmrvm *m, int argc, const void *a) {
        m->rc.runcxbif[*static_cast<const uint16_t *>(a)].biffunc(&m->bcx, argc);
    }, &idx);
}

std::string tmrvm::call(mcmon fn)
{
    return run({}, [](tmrvm *m, int, const void *a) { runcallfunc(&m->rc, *static_cast<const mcmon *>(a), 0); },
               &fn);
}

std::string tmrvm::prop(mcmon obj, propid p, const std::vector<std::string> &args)
{
    std::pair<mcmon, propid> t{obj, p};
    return run(args, [](tmrvm *m, int argc, const void *a) {
        auto *op = static_cast<const std::pair<mcmon, propid> *>(a);
        runppr(&m->rc, op->first, op->second, argc);
    }, &t);
}

std::string tmrvm::turnend()
{
    return run({}, [](tmrvm *m, int, const void *) { tmrturnend(&m->voc); }, nullptr);
}

std::string tmrvm::printed()
{
    // Text still held in the formatter must reach the back end before it is copied. Clearing
    // afterwards makes each call return only new output.
    fmtflush(&fmt, 0);
    std::string s = back->out;
    back->out.clear();
    return s;
}

// Gives the table's capacity, not its entries in use. The table is recognised by address.
uint16_t tmrvm::count(const tmrtab *t) const
{
    return t == voc.voccxdtab ? voc.voccxdcnt : t == voc.voccxftab ? voc.voccxfcnt : voc.voccxncnt;
}

// Lists used slots as index:object/value/property/turns, so 1:11/1/0/4 is slot 1, function 11,
// value 1, 4 turns left. Notifiers show a dash for the value.
std::string tmrvm::slots(const tmrtab *t)
{
    std::string s;
    for (uint16_t i = 0; i < count(t); ++i) {
        const tmrslot &e = t->tmrtslot[i];
        if (e.tmrobj == MCMON_NONE)
            continue;
        if (!s.empty())
            s += " ";
        s += std::to_string(i) + ":" + std::to_string(e.tmrobj) + "/" +
             (t == voc.voccxntab ? std::string("-") : show(e.tmrval)) + "/" + std::to_string(e.tmrprop) + "/" +
             std::to_string(e.tmrturns);
    }
    return s;
}

// Free slots are packed too, so equal images mean the same entries in the same positions.
std::vector<uint8_t> tmrvm::image11(const tmrtab *t)
{
    std::vector<uint8_t> b(size_t(count(t)) * TMR_SLOTSIZE);
    for (uint16_t i = 0; i < count(t); ++i)
        tmrslotput(b.data() + size_t(i) * TMR_SLOTSIZE, t->tmrtslot[i]);
    return b;
}
