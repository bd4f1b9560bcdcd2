// The interpreter tests' machine (see ivm.h).
#include "ivm.h"

#include <cstring>

#include "format/gam.h"

namespace {

ivm *thevm(bifcx *b)
{
    // The test built-ins reach the machine through the deferred-value
    // context, which is the machine itself.
    return static_cast<ivm *>(b->bifcxrun->runcxdmc);
}

// Folds the arguments into one decimal number, so that their order shows in the result: popping 1,
// then 2, then 3 gives 1, 12, 123, while the reverse order would give 321. With no arguments it
// pushes 0.
void bsum(bifcx *b, int argc)
{
    int32_t r = 0;
    for (int i = 0; i < argc; ++i)
        r = r * 10 + runstkpopnum(b->bifcxrun);
    runstkpushnum(b->bifcxrun, r);
}

void bcall(bifcx *b, int argc)
{
    if (argc < 1)
        errsig(b->bifcxerr, ERR_BIFARGC);
    // The pointer has to come off first: the other argc - 1 values then lie on top of the stack in
    // calling order, and runcallfunc takes them where they are.
    mcmon fn = runstkpopfunc(b->bifcxrun);
    runcallfunc(b->bifcxrun, fn, argc - 1);
}

void bchurn(bifcx *b, int argc)
{
    if (argc != 0)
        errsig(b->bifcxerr, ERR_BIFARGC);
    ivm *m = thevm(b);
    for (mcmon f : m->fillers)
        mcmlockg(m->cx(), f).release();
}

void barg(bifcx *b, int argc)
{
    if (argc != 1)
        errsig(b->bifcxerr, ERR_BIFARGC);
    int32_t n = runstkpopnum(b->bifcxrun);
    const valslot *s = runframearg(b->bifcxrun, n);
    if (s) {
        // The value goes through a local copy, so the push does not read from the slot pointer
        // that runframearg gave.
        valslot v = *s;
        runstkpush(b->bifcxrun, &v);
    } else {
        runstkpushnil(b->bifcxrun);
    }
}

} // namespace

// The order matters: the client is built on the global cache, and runinit needs the client. The
// cache, the run-time and the built-in context share the one ec, so an error raised in any of them
// is reported through the same context.
ivm::ivm(uint32_t cachebytes, uint16_t stack, uint16_t heap, std::FILE *swapfp)
{
    g = mcmini(cachebytes, 128, 1u << 24, swapfp, &ec);
    c = mcmclient(g.get(), 128, &ivm::loadcb, this, &objrevert, nullptr);
    mcmsetrevert(c.get(), &objrevert, c.get());
    runinit(&rc, &ec, c.get(), stack, heap);
    auto b = std::make_unique<ivmback>();
    // The plain pointer is taken before ownership moves to con; printed reads the recorded text
    // through it.
    back = b.get();
    con.conback_ = std::move(b);
    fmtinit(&fmt, &con);
    runsetout(&rc, &fmt);
    bcx.bifcxerr = &ec;
    bcx.bifcxrun = &rc;
    bifs[IVB_SUM].biffunc = &bsum;
    bifs[IVB_CALL].biffunc = &bcall;
    bifs[IVB_CHURN].biffunc = &bchurn;
    bifs[IVB_ARG].biffunc = &barg;
    rc.runcxbcx = &bcx;
    rc.runcxbif = bifs;
    rc.runcxbifcnt = IVB_COUNT;
    rc.runcxdmd = &ivm::defercb;
    // This must stay the machine itself, since thevm and defercb cast it back to ivm.
    rc.runcxdmc = this;
}

ivm::~ivm()
{
    // The client goes before the cache it was made from. Both are closed here because members are
    // destroyed in reverse order of declaration: image, which loadcb reads, would otherwise be
    // gone before them.
    c.reset();
    g.reset();
}

void ivm::loadcb(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size)
{
    auto *m = static_cast<ivm *>(ctx);
    const std::vector<uint8_t> &r = m->image.at(pos);
    // Objects may be registered between loads, so the counters grow to match image; existing
    // counts stay and new ones start at 0.
    m->loads.resize(m->image.size());
    ++m->loads[pos];
    // The check has to precede the copy, which would otherwise run past dst. A shorter record is
    // padded with zeros: 40 bytes in a block of 104 leave 64 zero bytes.
    if (r.size() > size)
        errsig(&m->ec, ERR_GAMLOAD);
    std::copy(r.begin(), r.end(), dst);
    std::fill(dst + r.size(), dst + size, 0);
}

void ivm::defercb(void *ctx, mcmon obj, propid p)
{
    auto *m = static_cast<ivm *>(ctx);
    ++m->deferred;
    if (m->ondefer)
        m->ondefer(obj, p);
}

gwgame ivmasm(const std::string &src)
{
    gwgame g;
    std::vector<std::string> errors;
    bool ok = gwasm(src, "test.vqa", &g, &errors);
    std::string all;
    for (const std::string &e : errors)
        all += e + "\n";
    EXPECT_TRUE(ok) << all << src;
    return ok ? g : gwgame{};
}

void ivm::load(const std::string &src)
{
    load(ivmasm(src));
}

void ivm::load(const gwgame &gm)
{
    game = gm;
    for (const gwsect &s : game.sects) {
        if (s.name != "OBJ")
            continue;
        for (const gwitem &it : s.items) {
            const gwrec *r = std::get_if<gwrec>(&it);
            if (!r || (r->type != GAMR_FUNC && r->type != GAMR_OBJ))
                continue;
            std::vector<uint8_t> data = r->obj ? gwobjbytes(*r->obj) : r->data;
            // A block size given in the source wins, even for objects. Without one, a function
            // gets exactly its own length and an object 64 bytes more, so 40 bytes of object data
            // ask for a block of 104.
            size_t block = r->blocksize >= 0 ? static_cast<size_t>(r->blocksize) : data.size();
            // Objects get room to grow as the game file would give them.
            if (r->type == GAMR_OBJ && r->blocksize < 0)
                block += 64;
            image.push_back(data);
            // The index just filled in image serves as the load position here and in mcmreg, which
            // lets loadsof find the counter that loadcb raises.
            positions.emplace_back(r->num, static_cast<uint32_t>(image.size() - 1));
            mcmreg(cx(), static_cast<uint16_t>(block), r->num, static_cast<uint32_t>(image.size() - 1));
        }
    }
}

int ivm::loadsof(mcmon n)
{
    // The counters stay empty until the first load, so a registered object may have none yet and
    // counts as 0. Unknown numbers give 0 too, as do fillers, which are not entered in positions.
    for (const auto &[num, pos] : positions)
        if (num == n)
            return pos < loads.size() ? loads[pos] : 0;
    return 0;
}

void ivm::addfillers(int n, uint16_t size)
{
    for (int i = 0; i < n; ++i) {
        // Fillers take the numbers from 30000 up, so a program's own objects and functions must
        // stay clear of that range.
        mcmon num = static_cast<mcmon>(30000 + i);
        image.push_back(std::vector<uint8_t>(size, 0));
        mcmreg(cx(), size, num, static_cast<uint32_t>(image.size() - 1));
        fillers.push_back(num);
    }
}

std::string ivmmain(const std::string &body, const std::string &extra)
{
    return "section OBJ\nfunction main = 1\n" + body + "\nend\n" + extra;
}

size_t ivmcopies(const runcx &rc)
{
    size_t n = 0;
    for (const auto &e : rc.runcxq)
        n += e.second != nullptr;
    return n;
}

valslot ivnum(int32_t n)
{
    return valslotnum(n);
}

valslot ivobj(mcmon o)
{
    return valslotword(DT_OBJECT, o);
}

// Here p points just past the type byte. Strings and lists begin with a two-byte length that
// includes itself, so 'ab' has length 4 and 4 - 2 bytes of text.
std::string ivm::showstored(uint8_t type, const uint8_t *p) const
{
    switch (type) {
    case DT_NUMBER:
        return std::to_string(lerd32s(p));
    case DT_OBJECT:
        return "#" + std::to_string(lerd16(p));
    case DT_FUNCPTR:
        return "&fn" + std::to_string(lerd16(p));
    case DT_PROPNUM:
        return "&p" + std::to_string(lerd16(p));
    case DT_NIL:
        return "nil";
    case DT_TRUE:
        return "true";
    case DT_SSTRING:
        return "'" + std::string(reinterpret_cast<const char *>(p + 2), lerd16(p) - 2u) + "'";
    case DT_LIST: {
        std::string s = "[";
        // Each element is a type byte and its value, and valnext lowers rem by what it steps over.
        // For [1 2] the length is 12, and rem goes 10, 5, 0; an empty list has length 2 and skips
        // the loop.
        uint16_t rem = static_cast<uint16_t>(lerd16(p) - 2);
        const uint8_t *e = p + 2;
        bool first = true;
        while (rem > 0) {
            if (!first)
                s += " ";
            first = false;
            s += showstored(e[0], e + 1);
            e = valnext(e, &rem);
        }
        return s + "]";
    }
    default:
        return "type" + std::to_string(type);
    }
}

std::string ivm::show(const valslot &v) const
{
    switch (v.valslottype) {
    case DT_SSTRING:
    case DT_LIST:
        // A string or list slot holds only a reference into the run-time heap, where the bytes
        // have the same layout as stored values; other types keep their value in the slot.
        return showstored(v.valslottype, rc.runcxheap + valslotgetref(&v));
    case DT_FRAME:
        return "frame";
    default:
        return showstored(v.valslottype, v.valslotpay);
    }
}

std::string ivm::render(valslot *from)
{
    std::string s;
    for (valslot *p = from; p < rc.runcxsp; ++p) {
        if (!s.empty())
            s += " ";
        s += show(*p);
    }
    return s;
}

std::string ivm::call(mcmon fn, const std::vector<valslot> &args)
{
    valslot *base = rc.runcxsp;
    // Going from the last argument to the first leaves argument 0 on top. The test comes before
    // the decrement, so the unsigned index ends cleanly at zero, also for an empty list.
    for (size_t i = args.size(); i-- > 0;)
        runstkpush(&rc, &args[i]);
    try {
        runcallfunc(&rc, fn, static_cast<int>(args.size()));
    } catch (const errframe &fr) {
        lasterr = fr;
        // An error can leave arguments and half-finished values behind; dropping them lets the
        // same machine be called again.
        rc.runcxsp = base;
        return "error " + std::to_string(fr.errfcode);
    }
    // Rendering comes before the reset, because render reads up to the current stack top.
    std::string r = render(base);
    rc.runcxsp = base;
    return r;
}

std::string ivm::prop(mcmon obj, propid p, const std::vector<valslot> &args)
{
    valslot *base = rc.runcxsp;
    for (size_t i = args.size(); i-- > 0;)
        runstkpush(&rc, &args[i]);
    try {
        runppr(&rc, obj, p, static_cast<int>(args.size()));
    } catch (const errframe &fr) {
        lasterr = fr;
        rc.runcxsp = base;
        return "error " + std::to_string(fr.errfcode);
    }
    std::string r = render(base);
    rc.runcxsp = base;
    return r;
}

std::string ivm::printed()
{
    fmtflush(&fmt, 0);
    return back->out;
}

std::string ivm::own(mcmon obj, propid p)
{
    // The lock is held until the return, since the offset and the value pointer refer to the
    // object's bytes in the cache. Offset 0 means that the object has no such property in force.
    mcmlockg l(cx(), obj);
    uint16_t off = objownlive(l.ptr(), p);
    if (!off)
        return "";
    return showstored(objptype(l.ptr(), off), objpval(l.ptr(), off));
}

void ivmruncases(const std::vector<ivmcase> &cases, const std::string &extra, const std::vector<valslot> &args)
{
    std::string src = "section OBJ\n";
    for (size_t i = 0; i < cases.size(); ++i)
        src += "function f" + std::to_string(i) + " = " + std::to_string(100 + i) + "\n" + cases[i].body + "\nend\n";
    gwgame g = ivmasm(src + extra);
    // Any failure already recorded in the running test stops here, not just one from the assembly
    // above, so the cases do not run against an empty game.
    if (::testing::Test::HasFailure())
        return;
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh machine per case keeps changed objects, heap contents and printed text from
        // reaching the next one. Case 2, for example, is f2, called as number 102.
        ivm m;
        m.load(g);
        EXPECT_EQ(m.call(static_cast<mcmon>(100 + i), args), cases[i].want) << cases[i].name << "\n" << cases[i].body;
    }
}

std::string ivmbytes(const std::vector<uint8_t> &b)
{
    std::string s = "bytes";
    // Room for a space, two hexadecimal digits and the closing zero, the most one byte can need.
    char buf[4];
    for (uint8_t v : b) {
        std::snprintf(buf, sizeof buf, " %02x", v);
        s += buf;
    }
    return s;
}
