// The game-file loader.
//
// Every count and offset in the file is checked against the section it lies
// in and the file's length before it is used, so that a damaged file ends in
// one of the loader's errors rather than in a wrong read, a loop or a huge
// allocation. Section offsets must move forward: a chain that points back
// or to itself is damaged.
#include "files/fio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <unistd.h>

#include "cache/mcm.h"
#include "console/con.h"
#include "err/err.h"
#include "err/errmsg.h"
#include "format/exe.h"
#include "format/gam.h"
#include "format/le.h"
#include "interp/run.h"
#include "object/obj.h"
#include "parser/voc.h"

namespace {

struct fiostate {
    fioldr *ldr;
    errcx *ec;
    mcmcx *mem;
    voccx *voc;
    int options;
    const fiohooks *hooks;
    fioresult *res;
    runcx *run;
    std::unique_ptr<runxdef[]> *xtab; // the external-function table, once made
    uint16_t *xcnt;
};

[[noreturn]] void fioerr(fiostate *st, errcode code)
{
    errsig(st->ec, code);
}

// Reads n bytes at relative position pos.
void fioreadat(fiostate *st, uint32_t pos, void *buf, size_t n, errcode err = ERR_GAMREAD)
{
    fioldr *l = st->ldr;
    if (pos > l->fiolen || n > l->fiolen - pos)
        fioerr(st, err);
    if (std::fseek(l->fiofp.get(), static_cast<long>(l->fiobase + pos), SEEK_SET) != 0 ||
        std::fread(buf, 1, n, l->fiofp.get()) != n)
        fioerr(st, err);
}

// A section's content: [pos, end) relative to the game file's first byte.
struct fiosec {
    uint32_t pos;
    uint32_t end;
    uint32_t left() const { return end - pos; }
};

uint16_t fioword(fiostate *st, fiosec *s)
{
    uint8_t b[2];
    if (s->left() < 2)
        fioerr(st, ERR_GAMREAD);
    fioreadat(st, s->pos, b, 2);
    s->pos += 2;
    return lerd16(b);
}

// The records of a section, read through a window of the file: one read
// brings up to 64 KB of the section (a section smaller than that comes in
// one read), and the next is made only when a record reaches past what was
// read, so that a section of small records costs one read per window rather
// than per record. A record may not run past the section.
class fiorecs {
public:
    fiorecs(fiostate *st, fiosec sec) : st_(st), pos_(sec.pos), end_(sec.end) {}
    bool more() const { return pos_ != end_; }
    size_t left() const { return end_ - pos_; }
    uint32_t pos() const { return pos_; }
    // The next n bytes of the current record (valid until the next call).
    const uint8_t *peek(size_t n) { return n <= have_ ? cur_ : fill(n); }
    void skip(size_t n)
    {
        if (n <= have_) {
            cur_ += n;
            have_ -= n;
        } else {
            have_ = 0;
        }
        pos_ += static_cast<uint32_t>(n);
    }

private:
    const uint8_t *fill(size_t n)
    {
        if (n > left())
            fioerr(st_, ERR_GAMREAD);
        size_t want = std::min(left(), std::max(n, FIO_WINDOW));
        if (buf_.size() < want)
            buf_.resize(want);
        have_ = 0;
        fioreadat(st_, pos_, buf_.data(), want);
        cur_ = buf_.data();
        have_ = want;
        return cur_;
    }

    static constexpr size_t FIO_WINDOW = 65536;
    fiostate *st_;
    uint32_t pos_;
    uint32_t end_;
    std::vector<uint8_t> buf_;
    const uint8_t *cur_ = nullptr; // the bytes read from pos_ on
    size_t have_ = 0;              // how many
};

mcmon fioobjnum(fiostate *st, const uint8_t *p)
{
    // Every number but the one that means no object.
    uint16_t n = lerd16(p);
    if (n == MCMON_NONE)
        fioerr(st, ERR_GAMREAD);
    return n;
}

void fioregister(fiostate *st, uint8_t type, mcmon obj, uint16_t blocksize, uint32_t recpos)
{
    // No block can be larger than a cache chunk's data area.
    if (blocksize > MCM_MAXBLOCK)
        fioerr(st, ERR_GAMREAD);
    try {
        mcmreg(st->mem, blocksize, obj, recpos);
    } catch (const errframe &fr) {
        // A number used twice is a damaged file, not a cache failure.
        if (fr.errfcode == ERR_OBJINUSE || fr.errfcode == ERR_NOOBJNUM)
            fioerr(st, ERR_GAMREAD);
        throw;
    }
    if (type == GAMR_FUNC) {
        std::vector<bool> &fns = st->voc->voccxfuncs;
        if (fns.size() <= obj)
            fns.resize(size_t{obj} + 1);
        fns[obj] = true;
    }
    if (st->options & FIOL_PRELOAD)
        mcmlockg(st->mem, obj).release();
}

void fioreserve(fiostate *st, mcmon obj)
{
    mcmon got;
    try {
        uint8_t *p = mcmnew(st->mem, GAM_RESBLOCK, &got, obj);
        std::memset(p, 0, GAM_RESBLOCK);
        mcmunlock(st->mem, got);
    } catch (const errframe &fr) {
        if (fr.errfcode == ERR_OBJINUSE || fr.errfcode == ERR_NOOBJNUM)
            fioerr(st, ERR_GAMREAD);
        throw;
    }
}

// A type-10 record at p, within a section ending at end: the external
// function's name into its table entry. Returns the record's length.
uint32_t fioxname(fiostate *st, uint32_t p, uint32_t end)
{
    if (!*st->xtab)
        fioerr(st, ERR_GAMXFCN);
    uint8_t h[4];
    char name[256];
    if (end - p < 4)
        fioerr(st, ERR_GAMREAD);
    fioreadat(st, p, h, 4);
    mcmon idx = lerd16(h + 1);
    uint8_t m = h[3];
    if (end - p - 4 < m || idx >= *st->xcnt)
        fioerr(st, ERR_GAMREAD);
    fioreadat(st, p + 4, name, m);
    size_t n = m < GAM_XNAMELEN - 1 ? m : GAM_XNAMELEN - 1;
    runxdef &x = (*st->xtab)[idx];
    std::memcpy(x.runxnam, name, n);
    x.runxnam[n] = '\0';
    return 4u + m;
}

void fiosecobj(fiostate *st, fiosec sec)
{
    if (st->ldr->fioflags & GAMF_INDEXED)
        return;
    // Only the records' headers are needed here; their data is read as each
    // object is first locked.
    fiorecs r(st, sec);
    while (r.more()) {
        const uint8_t *h = r.peek(3);
        switch (h[0]) {
        case GAMR_FUNC:
        case GAMR_OBJ: {
            h = r.peek(7);
            uint16_t stored = lerd16(h + 5);
            if (r.left() - 7 < stored)
                fioerr(st, ERR_GAMREAD);
            mcmon obj = fioobjnum(st, h + 1);
            uint16_t blocksize = lerd16(h + 3);
            uint32_t at = r.pos();
            r.skip(7u + stored);
            fioregister(st, h[0], obj, blocksize, at);
            break;
        }
        case GAMR_RES7:
        case GAMR_RES8: {
            mcmon obj = fioobjnum(st, h + 1);
            r.skip(3);
            fioreserve(st, obj);
            break;
        }
        case GAMR_XFCN:
            r.skip(fioxname(st, r.pos(), r.pos() + static_cast<uint32_t>(r.left())));
            break;
        default:
            fioerr(st, ERR_GAMTYPE);
        }
    }
}

void fiosecfst(fiostate *st, fiosec sec)
{
    if (!(st->ldr->fioflags & GAMF_INDEXED))
        return;
    fiorecs r(st, sec);
    while (r.more()) {
        const uint8_t *h = r.peek(3);
        switch (h[0]) {
        case GAMR_FUNC:
        case GAMR_OBJ: {
            h = r.peek(GAM_FSTLEN);
            mcmon obj = fioobjnum(st, h + 1);
            uint16_t blocksize = lerd16(h + 3);
            uint32_t at = lerd32(h + 7);
            r.skip(GAM_FSTLEN);
            fioregister(st, h[0], obj, blocksize, at);
            break;
        }
        case GAMR_XFCN:
            r.skip(fioxname(st, r.pos(), r.pos() + static_cast<uint32_t>(r.left())));
            break;
        default:
            fioerr(st, ERR_GAMTYPE);
        }
    }
}

void fiosecxfcn(fiostate *st, fiosec sec)
{
    if (!*st->xtab)
        fioerr(st, ERR_GAMXFCN);
    uint16_t size = fioword(st, &sec);
    uint8_t m;
    if (sec.left() < 1)
        fioerr(st, ERR_GAMREAD);
    fioreadat(st, sec.pos, &m, 1);
    sec.pos += 1;
    if (sec.left() < m)
        fioerr(st, ERR_GAMREAD);
    char name[256];
    fioreadat(st, sec.pos, name, m);
    sec.pos += m;
    for (uint16_t i = 0; i < *st->xcnt; ++i) {
        runxdef &x = (*st->xtab)[i];
        if (std::strlen(x.runxnam) == m && std::memcmp(x.runxnam, name, m) == 0) {
            if (sec.left() < size)
                fioerr(st, ERR_GAMREAD);
            x.runxcode = std::make_unique<uint8_t[]>(size ? size : 1);
            x.runxsize = size;
            fioreadat(st, sec.pos, x.runxcode.get(), size);
            return;
        }
    }
}

void fiosecinh(fiostate *st, fiosec sec)
{
    fiorecs r(st, sec);
    while (r.more()) {
        const uint8_t *h = r.peek(9);
        uint8_t flags = h[0];
        mcmon obj = fioobjnum(st, h + 1);
        mcmon loc = lerd16(h + 3);
        mcmon iloc = lerd16(h + 5);
        uint16_t n = lerd16(h + 7);
        if (n > 255)
            fioerr(st, ERR_GAMREAD);
        const uint8_t *sc = r.peek(9u + 2u * n) + 9;
        vocirec *ir = vociadd(st->voc, obj, loc, static_cast<uint8_t>(n), sc, flags | IRF_FILEFMT);
        ir->iriloc = iloc;
        r.skip(9u + 2u * n);
    }
}

void fiosecvoc(fiostate *st, fiosec sec)
{
    fiorecs r(st, sec);
    bool scrambled = st->ldr->fioflags & GAMF_SCRAMBLED;
    std::vector<uint8_t> words;
    while (r.more()) {
        const uint8_t *h = r.peek(10);
        uint16_t a = lerd16(h), b = lerd16(h + 2);
        uint16_t cls = lerd16(h + 4);
        mcmon obj = lerd16(h + 6);
        uint16_t flags = lerd16(h + 8);
        size_t len = 10u + a + b;
        const uint8_t *w = r.peek(len) + 10;
        if (scrambled) {
            // Unscrambled in a copy, leaving the window as it was read.
            words.assign(w, w + a + b);
            fioxor(words.data(), words.size());
            w = words.data();
        }
        vocadd2(st->voc, cls, obj, flags, w, a, b ? w + a : nullptr, b);
        r.skip(len);
    }
}

// A size word, then that many bytes: FMTSTR, CMPD and SPECWORD.
std::vector<uint8_t> fiotable(fiostate *st, fiosec sec)
{
    uint16_t size = fioword(st, &sec);
    if (sec.left() < size)
        fioerr(st, ERR_GAMREAD);
    std::vector<uint8_t> t(size);
    fioreadat(st, sec.pos, t.data(), size);
    if (st->ldr->fioflags & GAMF_SCRAMBLED)
        fioxor(t.data(), t.size());
    return t;
}

void fiosecreq(fiostate *st, fiosec sec)
{
    uint32_t len = sec.left();
    if (len < 18)
        fioerr(st, ERR_GAMREAD);
    uint8_t b[2 * GAM_REQWORDS];
    fioreadat(st, sec.pos, b, len < sizeof b ? len : sizeof b);
    voccx *v = st->voc;
    v->voccxplayer = lerd16(b);
    v->voccxactorverb = lerd16(b + 2);
    v->voccxstrobj = lerd16(b + 4);
    v->voccxnumobj = lerd16(b + 6);
    v->voccxemptyfn = lerd16(b + 8);
    v->voccxagainverb = lerd16(b + 10);
    v->voccxinitfn = lerd16(b + 12);
    v->voccxpreparsefn = lerd16(b + 14);
    v->voccxperrfn = lerd16(b + 16);
    v->voccxpromptfn = len >= 20 ? lerd16(b + 18) : MCMON_NONE;

    if ((st->options & FIOL_RUNSTART) && !(st->ldr->fioflags & (GAMF_NOSTART1 | GAMF_NOSTART10)) &&
        st->hooks->runstart)
        st->hooks->runstart(st->hooks->runstartcx, v->voccxinitfn);
}

// Source-line records: each names a source file of the game (kept, by source
// reference, for the positions of errors raised in game code) and holds a
// line table for a debugger, which is skipped.
void fiosecsrc(fiostate *st, fiosec sec)
{
    std::vector<std::string> names;
    while (sec.left() > 0) {
        uint8_t h[6];
        if (sec.left() < sizeof h)
            fioerr(st, ERR_GAMREAD);
        fioreadat(st, sec.pos, h, sizeof h);
        sec.pos += sizeof h;
        uint8_t m = h[1];
        uint64_t blocks = (static_cast<uint64_t>(lerd32(h + 2)) + 1023) / 1024 * 4096;
        if (sec.left() < m + blocks)
            fioerr(st, ERR_GAMREAD);
        char name[255];
        fioreadat(st, sec.pos, name, m);
        names.emplace_back(name, m);
        sec.pos += static_cast<uint32_t>(m + blocks);
    }
    if (st->hooks->run)
        st->hooks->run->runcxsrcnames = std::move(names);
}

void fiosecerrmsg(fiostate *st, fiosec sec)
{
    fioldr *l = st->ldr;
    if (st->ec->errcxmsgf)
        return; // the message file found at start-up stays in use
    if (std::fseek(l->fiofp.get(), static_cast<long>(l->fiobase + sec.pos), SEEK_SET) != 0)
        fioerr(st, ERR_GAMREAD);
    // The image is a message file of its own: its positions count from its
    // first byte. The loader keeps the file; the message index borrows it.
    errmsgload(st->ec, l->fiofp.get(), errmsgown::borrowed, l->fiobase + sec.pos);
    l->fiomsgs = st->ec->errcxmsgf == l->fiofp.get();
}

void fiord1(fiostate *st)
{
    fioldr *l = st->ldr;
    uint8_t h[GAM_HEADERLEN];
    fioreadat(st, 0, h, GAM_SIGLEN + GAM_VERLEN + 2);
    if (std::memcmp(h, GAM_SIGNATURE, GAM_SIGLEN) != 0)
        fioerr(st, ERR_GAMSIG);
    if (std::memcmp(h + GAM_SIGLEN, GAM_VERSION, GAM_VERLEN) != 0)
        fioerr(st, ERR_GAMVER);
    fioreadat(st, GAM_SIGLEN + GAM_VERLEN + 2, h + GAM_SIGLEN + GAM_VERLEN + 2, GAM_STAMPLEN);
    std::memcpy(st->voc->voccxstamp, h + GAM_SIGLEN + GAM_VERLEN + 2, GAM_STAMPLEN);
    l->fioflags = lerd16(h + GAM_SIGLEN + GAM_VERLEN);
    st->res->flags = l->fioflags;

    uint32_t p = GAM_HEADERLEN;
    for (;;) {
        uint8_t nlen;
        fioreadat(st, p, &nlen, 1);
        uint8_t hdr[255 + 4];
        fioreadat(st, p + 1, hdr, nlen + 4u);
        std::string_view name(reinterpret_cast<const char *>(hdr), nlen);
        uint32_t next = lerd32(hdr + nlen);
        uint32_t content = p + 1 + nlen + 4;
        gamsec kind = gamsecfind(name);
        if (kind == gamsec::NONE)
            fioerr(st, ERR_GAMSEC);
        if (kind == gamsec::END)
            return;
        if (next < content || next > l->fiolen || next <= p)
            fioerr(st, ERR_GAMREAD);
        fiosec sec{content, next};

        switch (kind) {
        case gamsec::OBJ: fiosecobj(st, sec); break;
        case gamsec::FST: fiosecfst(st, sec); break;
        case gamsec::XFCN: fiosecxfcn(st, sec); break;
        case gamsec::INH: fiosecinh(st, sec); break;
        case gamsec::REQ: fiosecreq(st, sec); break;
        case gamsec::VOC: fiosecvoc(st, sec); break;
        case gamsec::FMTSTR:
            st->res->fmtstr = fiotable(st, sec);
            st->res->hasfmtstr = true;
            if (st->hooks->setfmt)
                st->hooks->setfmt(st->hooks->setfmtcx, st->res->fmtstr.data(), st->res->fmtstr.size());
            break;
        case gamsec::CMPD: st->voc->voccxcmpd = fiotable(st, sec); break;
        case gamsec::SPECWORD:
            st->voc->voccxspec = fiotable(st, sec);
            st->voc->voccxhasspec = true;
            break;
        case gamsec::SYMTAB: break; // for a debugger, which this program does not have
        case gamsec::SRC: fiosecsrc(st, sec); break;
        case gamsec::PREINIT: st->res->preinit = fioword(st, &sec); break;
        case gamsec::ERRMSG: fiosecerrmsg(st, sec); break;
        case gamsec::EXTCNT: {
            uint16_t n = fioword(st, &sec);
            st->xtab->reset(new runxdef[n ? n : 1]);
            *st->xcnt = n;
            break;
        }
        case gamsec::PRPCNT: st->res->prpcnt = fioword(st, &sec); break;
        default: fioerr(st, ERR_GAMSEC);
        }
        p = next;
    }
}

} // namespace

void fiord(fioldr *ldr, errcx *ec, mcmcx *mem, voccx *voc, const std::string &name, const std::string &progpath,
           int options, const fiohooks &hooks, fioresult *res)
{
    res->preinit = MCMON_NONE;
    long start = 0;
    if (!name.empty()) {
        // Only a regular file: a FIFO or a device would hang the start-up.
        ldr->fiofp.reset(conopenread(name.c_str()));
    } else {
        exefile f = boundgame(progpath.empty() ? "VQX" : progpath, &start);
        ldr->fiofp.reset(f.release());
    }
    if (!ldr->fiofp)
        errsig(ec, ERR_GAMOPEN);
    ldr->fioec = ec;
    ldr->fiobase = static_cast<uint32_t>(start);
    long total = -1;
    if (std::fseek(ldr->fiofp.get(), 0, SEEK_END) == 0)
        total = std::ftell(ldr->fiofp.get());
    if (total < start || total - start > 0x7FFFFFFFL) {
        ldr->fiofp.reset();
        errsig(ec, ERR_GAMREAD);
    }
    ldr->fiolen = static_cast<uint32_t>(total - start);

    std::unique_ptr<runxdef[]> localx;
    uint16_t localcnt = 0;
    fiostate st{ldr, ec, mem, voc, options, &hooks, res, hooks.run,
                hooks.run ? &hooks.run->runcxext : &localx, hooks.run ? &hooks.run->runcxexs : &localcnt};
    try {
        fiord1(&st);
    } catch (const errframe &fr) {
        fioclose(ldr);
        errrethrow(ec, fr);
    }
}

// Reads up to n bytes at absolute offset off of f's file without moving its
// position (one system call where seeking and reading take three), stopping
// early only at the end of the file or on an error; the count read.
static size_t fioreadsome(std::FILE *f, uint8_t *p, size_t n, uint64_t off)
{
    int fd = ::fileno(f);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Reads exactly n bytes at absolute offset off of f's file.
static bool fiopread(std::FILE *f, void *buf, size_t n, uint64_t off)
{
    return fioreadsome(f, static_cast<uint8_t *>(buf), n, off) == n;
}

// The n (at most FIO_BUFSIZE) bytes of the game file at pos, from the
// read-ahead, which is refilled from pos when it does not hold them all;
// null when no buffer can be had (the caller reads directly).
static const uint8_t *fiobuffered(fioldr *l, uint32_t pos, size_t n)
{
    if (l->fiobuf && pos >= l->fiobufpos && pos - l->fiobufpos <= l->fiobuflen &&
        l->fiobuflen - (pos - l->fiobufpos) >= n)
        return l->fiobuf.get() + (pos - l->fiobufpos);
    if (!l->fiobuf)
        l->fiobuf.reset(new (std::nothrow) uint8_t[FIO_BUFSIZE]);
    if (!l->fiobuf)
        return nullptr;
    size_t want = std::min<size_t>(FIO_BUFSIZE, l->fiolen - pos);
    size_t got = fioreadsome(l->fiofp.get(), l->fiobuf.get(), want, static_cast<uint64_t>(l->fiobase) + pos);
    l->fiobufpos = pos;
    l->fiobuflen = static_cast<uint32_t>(got);
    if (got < n) {
        l->fiobuflen = 0;
        errsig(l->fioec, ERR_GAMLOAD);
    }
    return l->fiobuf.get();
}

void fiogetobj(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size)
{
    auto *l = static_cast<fioldr *>(ctx);
    uint8_t h[7];
    std::FILE *f = l->fiofp.get();
    uint64_t at = static_cast<uint64_t>(l->fiobase) + pos;
    if (!f || pos > l->fiolen || l->fiolen - pos < 7)
        errsig(l->fioec, ERR_GAMLOAD);
    // A record that fits the read-ahead comes from it with its header; a
    // larger one in two reads of its own.
    size_t whole = std::min<size_t>(size_t{7} + size, l->fiolen - pos);
    const uint8_t *rec = whole <= FIO_BUFSIZE ? fiobuffered(l, pos, whole) : nullptr;
    if (rec)
        std::memcpy(h, rec, 7);
    else if (!fiopread(f, h, 7, at))
        errsig(l->fioec, ERR_GAMLOAD);
    uint16_t count;
    if (h[0] == GAMR_FUNC)
        count = lerd16(h + 3);
    else if (h[0] == GAMR_OBJ)
        count = lerd16(h + 5);
    else
        errsig(l->fioec, ERR_GAMTYPE);
    if (count > size)
        errsig(l->fioec, ERR_GAMSIZE);
    if (l->fiolen - pos - 7 < count)
        errsig(l->fioec, ERR_GAMLOAD);
    if (rec)
        std::memcpy(dst, rec + 7, count);
    else if (!fiopread(f, dst, count, at + 7))
        errsig(l->fioec, ERR_GAMLOAD);
    if (l->fioflags & GAMF_SCRAMBLED)
        fioxor(dst, count);
    // An object's record is checked once, as it enters memory, so that
    // property walks can trust it afterwards.
    if (h[0] == GAMR_OBJ && !objcheck(dst, count))
        errsig(l->fioec, ERR_GAMLOAD);
}

void fioclose(fioldr *ldr)
{
    if (ldr->fiomsgs && ldr->fioec)
        errmsgdetach(ldr->fioec, ldr->fiofp.get());
    ldr->fiomsgs = false;
    ldr->fiofp.reset();
    ldr->fiobuf.reset();
    ldr->fiobuflen = 0;
}
