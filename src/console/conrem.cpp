// The remote console: event reader, display state and update writer, and the
// console realisation over a byte source and an update sink.
#include "console/conrem.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "console/conscr.h"

using json = nlohmann::json;

namespace {

constexpr int CON_REMSTATUS = 1; // the status window's id
constexpr int CON_REMSTORY = 2;  // the story window's id

// The start of a text for a message: at most 60 bytes, line ends shown as
// spaces.
std::string conremsnippet(const std::string &s)
{
    std::string t = s.substr(0, 60);
    for (char &c : t)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return s.size() > 60 ? t + "..." : t;
}

// What the decoder keeps of an event as the JSON reader goes through it
// (no tree is built): the top-level fields an event can carry, by kind, and
// the numbers of its metrics object. A field given twice counts the last
// time.
struct conremfields {
    enum kind { absent, string, number, integer, null, other };
    kind type = absent, gen = absent, window = absent, value = absent, response = absent, metrics = absent;
    std::string typetext, valuetext, responsetext;
    double gennum = 0;
    int64_t windownum = 0;
    struct metric {
        std::string name;
        bool number;
        double v;
    };
    std::vector<metric> metricsof;
};

class conremsax {
public:
    explicit conremsax(conremfields *f) : f_(f) {}
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return scalar(conremfields::null, 0, nullptr); }
    bool boolean(bool) { return scalar(conremfields::other, 0, nullptr); }
    bool number_integer(number_integer_t v) { return scalar(conremfields::integer, static_cast<double>(v), nullptr, v); }
    bool number_unsigned(number_unsigned_t v)
    {
        return scalar(conremfields::integer, static_cast<double>(v), nullptr,
                      v > static_cast<number_unsigned_t>(INT64_MAX) ? -1 : static_cast<int64_t>(v));
    }
    bool number_float(number_float_t v, const string_t &) { return scalar(conremfields::number, v, nullptr); }
    bool string(string_t &v) { return scalar(conremfields::string, 0, &v); }
    bool binary(binary_t &) { return scalar(conremfields::other, 0, nullptr); }
    bool start_object(std::size_t)
    {
        if (depth_ == 1 && key_ == "metrics") {
            f_->metrics = conremfields::other;
            f_->metricsof.clear();
            inmetrics_ = true;
        } else if (depth_ >= 1) {
            scalar(conremfields::other, 0, nullptr);
        }
        ++depth_;
        return true;
    }
    bool start_array(std::size_t)
    {
        scalar(conremfields::other, 0, nullptr);
        ++depth_;
        return true;
    }
    bool end_object()
    {
        if (--depth_ == 1 && inmetrics_)
            inmetrics_ = false;
        return true;
    }
    bool end_array()
    {
        --depth_;
        return true;
    }
    bool key(string_t &k)
    {
        if (depth_ == 1)
            key_ = k;
        else if (depth_ == 2 && inmetrics_)
            mkey_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

    bool top() const { return toplevel_; }

private:
    // A value: a field of the event when at its top level, a number of the
    // metrics when directly inside them; anything deeper is not looked at.
    bool scalar(conremfields::kind k, double num, string_t *text, int64_t whole = 0)
    {
        if (depth_ == 0) {
            toplevel_ = false; // the event is not an object
            return true;
        }
        if (depth_ == 2 && inmetrics_) {
            bool isnum = k == conremfields::number || k == conremfields::integer;
            f_->metricsof.push_back({mkey_, isnum, num});
            return true;
        }
        if (depth_ != 1)
            return true;
        if (key_ == "type") {
            f_->type = k;
            if (text)
                f_->typetext = std::move(*text);
        } else if (key_ == "gen") {
            f_->gen = k;
            f_->gennum = num;
        } else if (key_ == "window") {
            f_->window = k;
            f_->windownum = whole;
        } else if (key_ == "value") {
            f_->value = k;
            if (text)
                f_->valuetext = std::move(*text);
        } else if (key_ == "response") {
            f_->response = k;
            if (text)
                f_->responsetext = std::move(*text);
        } else if (key_ == "metrics") {
            f_->metrics = k;
        }
        return true;
    }

    conremfields *f_;
    int depth_ = 0;
    bool inmetrics_ = false;
    bool toplevel_ = true;
    std::string key_, mkey_;
};

// The metrics' sizes: a number that is finite and not negative (positive for
// a character cell); charwidth and charheight stand for both windows' cells
// unless these are given on their own.
bool conremmetricsof(const conremfields &f, conremmetrics *m, std::string *err)
{
    if (f.metrics != conremfields::other) {
        *err = "no metrics object";
        return false;
    }
    double cw = 1, ch = 1;
    const struct {
        const char *name;
        bool cell;
    } order[] = {{"width", false}, {"height", false}, {"charwidth", true}, {"charheight", true},
                 {"gridcharwidth", true}, {"gridcharheight", true}, {"buffercharwidth", true},
                 {"buffercharheight", true}};
    double *dest[] = {&m->width, &m->height, &cw, &ch, &m->gridcharwidth, &m->gridcharheight,
                      &m->buffercharwidth, &m->buffercharheight};
    for (size_t k = 0; k < 8; ++k) {
        for (const conremfields::metric &mt : f.metricsof) {
            if (mt.name != order[k].name)
                continue;
            if (!mt.number) {
                *err = std::string("metrics: ") + mt.name + " is not a number";
                return false;
            }
            if (!std::isfinite(mt.v) || mt.v < 0 || (order[k].cell && mt.v == 0)) {
                *err = std::string("metrics: ") + mt.name + " is out of range";
                return false;
            }
            *dest[k] = mt.v;
        }
        if (k == 3) {
            m->gridcharwidth = m->buffercharwidth = cw;
            m->gridcharheight = m->buffercharheight = ch;
        }
    }
    return true;
}

// Code points in a UTF-8 text, and its first n code points.
size_t conremu8len(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string conremu8cut(const std::string &s, size_t n)
{
    size_t i = 0;
    for (size_t seen = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n)
            break;
    }
    return s.substr(0, i);
}

// A text of the formatter's code-page 437 bytes as UTF-8, without in-band
// codes and control characters.
std::string conremutf8(const char *s, size_t n)
{
    std::string t;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 128)
            t += concp437(c);
        else if (c >= 32)
            t += static_cast<char>(c);
    }
    return t;
}

const char *conremstylename(conremstyle s)
{
    switch (s) {
    case conremstyle::subheader: return "subheader";
    case conremstyle::input: return "input";
    case conremstyle::alert: return "alert";
    default: return "normal";
    }
}

// The update is written as text directly: its strings are UTF-8 already
// (made from code-page 437 here, or taken from events the JSON reader
// checked), so only quotes, backslashes and control characters need escapes.
void conremjstr(std::string *out, const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    out->push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 32 && c != '"' && c != '\\')
            continue;
        out->append(s, run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else {
            out->append("\\u00");
            out->push_back(hex[c >> 4]);
            out->push_back(hex[c & 15]);
        }
    }
    out->append(s, run, std::string::npos);
    out->push_back('"');
}

void conremjnum(std::string *out, double v)
{
    char buf[32];
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.17g", v);
    out->append(buf);
}

void conremjpara(std::string *out, const conremdisplay::para &p)
{
    out->push_back('{');
    if (p.append)
        out->append("\"append\":true");
    if (!p.runs.empty()) {
        out->append(p.append ? ",\"content\":[" : "\"content\":[");
        for (size_t i = 0; i < p.runs.size(); ++i) {
            out->append(i ? ",{\"style\":\"" : "{\"style\":\"");
            out->append(conremstylename(p.runs[i].style));
            out->append("\",\"text\":");
            conremjstr(out, p.runs[i].text);
            out->push_back('}');
        }
        out->push_back(']');
    }
    out->push_back('}');
}

} // namespace

int conremcols(const conremmetrics &m)
{
    double c = std::floor(m.width / m.gridcharwidth);
    if (!(c >= 1))
        return 1;
    return c > CON_REMCOLSMAX ? CON_REMCOLSMAX : static_cast<int>(c);
}

// ---- The event reader ----

void conremreader::feed(const char *s, size_t n)
{
    buf_.append(s, n);
}

void conremreader::feedeof()
{
    eof_ = true;
}

void conremreader::compact()
{
    size_t keep = start_ != std::string::npos ? start_ : pos_;
    buf_.erase(0, keep);
    pos_ -= keep;
    if (start_ != std::string::npos)
        start_ = 0;
}

conremreader::result conremreader::next(conremevent *ev, std::string *err)
{
    for (;;) {
        if (pos_ >= buf_.size()) {
            if (eof_ && start_ != std::string::npos) {
                *err = "the input ended inside an object: " + conremsnippet(buf_.substr(start_));
                start_ = std::string::npos;
                compact();
                return result::error;
            }
            compact();
            return result::none;
        }
        char c = buf_[pos_++];
        if (junk_) {
            junk_ = c != '\n';
            continue;
        }
        if (start_ == std::string::npos) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (c != '{') {
                // The rest of the line is dropped with it.
                size_t eol = buf_.find('\n', pos_ - 1);
                *err = "input that is not a JSON object: " +
                       conremsnippet(buf_.substr(pos_ - 1, eol == std::string::npos ? eol : eol - pos_ + 1));
                junk_ = c != '\n';
                return result::error;
            }
            start_ = pos_ - 1;
            depth_ = 1;
            instr_ = escape_ = toodeep_ = false;
            continue;
        }
        if (pos_ - start_ > CON_REMOBJMAX) {
            *err = "an input object longer than " + std::to_string(CON_REMOBJMAX) + " bytes";
            start_ = std::string::npos;
            junk_ = c != '\n';
            return result::error;
        }
        if (instr_) {
            if (escape_)
                escape_ = false;
            else if (c == '\\')
                escape_ = true;
            else if (c == '"')
                instr_ = false;
            else if (c == '\n') {
                // A JSON string never holds a raw line end: the object is
                // broken, and the next line starts afresh.
                *err = "a line end inside a string: " + conremsnippet(buf_.substr(start_, pos_ - start_));
                start_ = std::string::npos;
                return result::error;
            }
            continue;
        }
        if (c == '"') {
            instr_ = true;
        } else if (c == '{' || c == '[') {
            if (++depth_ > CON_REMDEPTHMAX)
                toodeep_ = true;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
            std::string text = buf_.substr(start_, pos_ - start_);
            start_ = std::string::npos;
            if (toodeep_) {
                *err = "an input object nested deeper than " + std::to_string(CON_REMDEPTHMAX) + " levels";
                return result::error;
            }
            return conremdecode(text, ev, err) ? result::event : result::error;
        }
    }
}

bool conremdecode(const std::string &text, conremevent *ev, std::string *err)
{
    conremfields f;
    conremsax sax(&f);
    if (!json::sax_parse(text, &sax)) {
        *err = "input that is not JSON: " + conremsnippet(text);
        return false;
    }
    if (!sax.top()) {
        *err = "input that is not a JSON object: " + conremsnippet(text);
        return false;
    }
    if (f.type != conremfields::string) {
        *err = "an event without a type: " + conremsnippet(text);
        return false;
    }
    const std::string &t = f.typetext;
    conremevent e;
    static const struct {
        const char *name;
        conremtype type;
    } types[] = {
        {"init", conremtype::init},          {"line", conremtype::line},
        {"char", conremtype::key},           {"arrange", conremtype::arrange},
        {"specialresponse", conremtype::special}, {"refresh", conremtype::refresh},
        {"timer", conremtype::ignored},      {"hyperlink", conremtype::ignored},
        {"mouse", conremtype::ignored},      {"debuginput", conremtype::ignored},
        {"redraw", conremtype::ignored},     {"external", conremtype::ignored},
    };
    bool known = false;
    for (auto &k : types)
        if (t == k.name) {
            e.type = k.type;
            known = true;
        }
    if (!known) {
        *err = "an event of an unknown type: " + conremsnippet(t);
        return false;
    }
    if ((f.gen != conremfields::integer && f.gen != conremfields::number) || !std::isfinite(f.gennum)) {
        *err = "a " + t + " event without a generation number";
        return false;
    }
    double g = f.gennum;
    // A generation that is no whole number in range matches none.
    e.gen = g >= -1e15 && g <= 1e15 && g == std::floor(g) ? static_cast<int64_t>(g) : -1;
    if (f.window == conremfields::integer)
        e.window = f.windownum == CON_REMSTORY ? CON_REMSTORY : f.windownum == CON_REMSTATUS ? CON_REMSTATUS : -1;
    switch (e.type) {
    case conremtype::init:
    case conremtype::arrange:
        if (!conremmetricsof(f, &e.metrics, err))
            return false;
        break;
    case conremtype::line:
    case conremtype::key:
        if (f.value != conremfields::string) {
            *err = "a " + t + " event without a text value";
            return false;
        }
        e.value = std::move(f.valuetext);
        break;
    case conremtype::special:
        if (f.response != conremfields::string || f.responsetext != "fileref_prompt") {
            e.type = conremtype::ignored;
            break;
        }
        if (f.value == conremfields::absent || f.value == conremfields::null)
            e.valuenull = true;
        else if (f.value == conremfields::string)
            e.value = std::move(f.valuetext);
        else {
            *err = "a file prompt's answer that is neither a name nor null";
            return false;
        }
        break;
    default:
        break;
    }
    *ev = std::move(e);
    return true;
}

// ---- The display ----

conremdisplay::conremdisplay() = default;

void conremdisplay::put(conremstyle st, const std::string &utf8)
{
    if (utf8.empty())
        return;
    if (!open_) {
        pending_.push_back({false, {}});
        open_ = true;
    } else if (pending_.empty()) {
        pending_.push_back({true, {}});
    }
    std::vector<run> &runs = pending_.back().runs;
    if (!runs.empty() && runs.back().style == st)
        runs.back().text += utf8;
    else
        runs.push_back({st, utf8});
}

void conremdisplay::endline()
{
    if (!open_) {
        pending_.push_back({false, {}});
        return;
    }
    open_ = false;
    // Blanks the formatter left before the line end are not shown.
    if (!pending_.empty()) {
        std::vector<run> &runs = pending_.back().runs;
        while (!runs.empty()) {
            std::string &t = runs.back().text;
            t.erase(t.find_last_not_of(' ') + 1);
            if (!t.empty())
                break;
            runs.pop_back();
        }
    }
}

void conremdisplay::text(const char *s, size_t n)
{
    size_t start = 0;
    auto take = [&](size_t end) {
        if (end > start)
            put(alert_ ? conremstyle::alert : hilite_ ? conremstyle::subheader : conremstyle::normal,
                conremutf8(s + start, end - start));
        start = end + 1;
    };
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == CON_NORMAL || c == CON_HILITE || c == '\n') {
            take(i);
            if (c == '\n')
                endline();
            else
                hilite_ = c == CON_HILITE;
        }
    }
    take(n);
}

void conremdisplay::echo(const std::string &line)
{
    put(conremstyle::input, line);
    endline();
}

void conremdisplay::status(const char *s, size_t n)
{
    left_ = conremutf8(s, n);
}

void conremdisplay::rightstatus(const char *s)
{
    right_ = s ? conremutf8(s, std::strlen(s)) : std::string();
}

void conremdisplay::layout(const conremmetrics &m)
{
    metrics_ = m;
    layoutsent_ = false;
}

void conremdisplay::ask(want w, size_t maxlen, conask purpose)
{
    want_ = w;
    wantgen_ = gen_ + 1;
    maxlen_ = maxlen;
    purpose_ = purpose;
}

std::string conremdisplay::gridline(const std::string &left, const std::string &right, int cols)
{
    // As the full-screen console's status row: a blank, the status text
    // filled out up to the score column, the right-hand field (keeping its
    // start when it is wider than the row allows) and a blank in the last
    // column.
    size_t width = static_cast<size_t>(std::max(cols, 1));
    size_t rlen = conremu8len(right);
    size_t flen = std::min(rlen, width >= 2 ? width - 2 : 0);
    size_t scorecol = width - 1 - flen;
    size_t room = scorecol >= 1 ? scorecol - 1 : 0;
    size_t llen = conremu8len(left);
    std::string line;
    line.reserve(width + left.size() + right.size());
    line.push_back(' ');
    if (llen <= room)
        line.append(left).append(room - llen, ' ');
    else
        line.append(conremu8cut(left, room));
    if (flen == rlen)
        line.append(right);
    else
        line.append(conremu8cut(right, flen));
    line.push_back(' ');
    return width >= 2 ? line : std::string(" ");
}

std::string conremdisplay::update(bool full, bool last)
{
    std::string u;
    u.reserve(1024);
    u.append("{\"type\":\"update\",\"gen\":");
    u.append(std::to_string(++gen_));
    // The story window gets new content in a refresh: a request standing
    // from an earlier generation is made again at this one.
    if (full)
        wantgen_ = gen_;
    const conremmetrics &m = metrics_;
    int cols = conremcols(m);
    if (full || !layoutsent_) {
        double gh = m.gridcharheight;
        u.append(",\"windows\":[{\"id\":1,\"type\":\"grid\",\"rock\":1,\"gridwidth\":");
        u.append(std::to_string(cols));
        u.append(",\"gridheight\":1,\"left\":0,\"top\":0,\"width\":");
        conremjnum(&u, m.width);
        u.append(",\"height\":");
        conremjnum(&u, gh);
        u.append("},{\"id\":2,\"type\":\"buffer\",\"rock\":2,\"left\":0,\"top\":");
        conremjnum(&u, gh);
        u.append(",\"width\":");
        conremjnum(&u, m.width);
        u.append(",\"height\":");
        conremjnum(&u, std::max(m.height - gh, 0.0));
        u.append("}]");
        layoutsent_ = true;
    }

    // The status line is sent with every update.
    u.append(",\"content\":[{\"id\":1,\"lines\":[{\"line\":0,\"content\":[{\"style\":\"normal\",\"text\":");
    conremjstr(&u, gridline(left_, right_, cols));
    u.append("}]}]}");

    // The story: what came since the last update (or, for a refresh, all
    // that is kept), then kept.
    if (!full && !pending_.empty()) {
        u.append(",{\"id\":2,\"text\":[");
        for (size_t i = 0; i < pending_.size(); ++i) {
            if (i)
                u.push_back(',');
            conremjpara(&u, pending_[i]);
        }
        u.append("]}");
    }
    for (para &p : pending_) {
        if (p.append && !hist_.empty()) {
            std::vector<run> &to = hist_.back().runs;
            for (run &r : p.runs)
                if (!to.empty() && to.back().style == r.style)
                    to.back().text += r.text;
                else
                    to.push_back(std::move(r));
        } else {
            p.append = false;
            hist_.push_back(std::move(p));
        }
    }
    pending_.clear();
    while (hist_.size() > histmax)
        hist_.pop_front();
    if (full) {
        u.append(",{\"id\":2,\"clear\":true,\"text\":[");
        for (size_t i = 0; i < hist_.size(); ++i) {
            if (i)
                u.push_back(',');
            conremjpara(&u, hist_[i]);
        }
        u.append("]}");
    }
    u.append("]");

    u.append(",\"input\":[");
    if (want_ == want::line || want_ == want::key) {
        u.append("{\"id\":2,\"gen\":");
        u.append(std::to_string(wantgen_));
        if (want_ == want::line) {
            u.append(",\"type\":\"line\",\"maxlen\":");
            u.append(std::to_string(maxlen_));
        } else {
            u.append(",\"type\":\"char\"");
        }
        u.push_back('}');
    }
    u.push_back(']');
    if (want_ == want::file) {
        u.append(",\"specialinput\":{\"type\":\"fileref_prompt\",\"filemode\":");
        u.append(purpose_ == conask::read ? "\"read\"" : "\"write\"");
        u.append(",\"filetype\":");
        u.append(purpose_ == conask::transcript ? "\"transcript\"" : "\"save\"");
        u.push_back('}');
    }
    if (last)
        u.append(",\"exit\":true");
    u.append("}\n\n");
    return u;
}

// ---- The console ----

namespace {

class conremconsole final : public conback {
public:
    conremconsole(concx *cx, std::unique_ptr<conremio> io, const conremmetrics *fixed)
        : cx_(cx), io_(std::move(io))
    {
        if (fixed) {
            disp_.layout(*fixed);
            inited_ = true;
        }
    }
    ~conremconsole() override { end(); }

    void start() override
    {
        // The display wraps and scrolls: the formatter sends whole
        // paragraphs and never pauses.
        cx_->conwraps = true;
        cx_->conpagelen = 0;
    }
    void text(const char *s, size_t len) override { disp_.text(s, len); }
    void status(const char *s, size_t len) override { disp_.status(s, len); }
    void rightstatus(const char *s) override { disp_.rightstatus(s); }
    void alert(bool on) override { disp_.alert(on); }
    void flush() override {}
    bool failed() const override { return failed_; }

    bool readline(char *buf, size_t size) override
    {
        if (size == 0)
            return false;
        buf[0] = '\0';
        // The status line is redrawn before every line read, as the
        // full-screen console's editor does.
        if (cx_->constatfn && !eof_)
            cx_->constatfn(cx_->constatctx);
        size_t chars = size - 1;
        if (cx_->conlinechars != 0)
            chars = std::min(chars, cx_->conlinechars);
        disp_.ask(conremdisplay::want::line, chars);
        conremevent ev;
        bool got = await(&ev);
        disp_.ask(conremdisplay::want::none);
        if (!got)
            return false;
        // One line: control characters become blanks, and a line longer
        // than the buffer keeps its start, cut between characters.
        std::string line = ev.value;
        for (char &c : line)
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                c = ' ';
        if (line.size() > size - 1) {
            size_t cut = size - 1;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            line.resize(cut);
        }
        disp_.echo(line);
        std::memcpy(buf, line.c_str(), line.size() + 1);
        return true;
    }

    int key() override
    {
        for (;;) {
            disp_.ask(conremdisplay::want::key);
            conremevent ev;
            bool got = await(&ev);
            disp_.ask(conremdisplay::want::none);
            if (!got)
                return CON_EOF;
            int k = keycode(ev.value);
            if (k != 0)
                return k;
            io_->complain("a key this game cannot take: " + conremsnippet(ev.value));
        }
    }

    int askfile(const char *prompt, char *buf, size_t size) override
    {
        if (size == 0)
            return CON_ASKCANCEL;
        buf[0] = '\0';
        disp_.ask(conremdisplay::want::file, 0, conaskpurpose(prompt));
        conremevent ev;
        bool got = await(&ev);
        disp_.ask(conremdisplay::want::none);
        if (!got || ev.valuenull || ev.value.empty())
            return CON_ASKCANCEL;
        // A name that the game could not hold whole, or with a byte no file
        // name carries, is no choice.
        if (ev.value.size() >= size || std::any_of(ev.value.begin(), ev.value.end(), [](char c) {
                return static_cast<unsigned char>(c) < 32;
            })) {
            io_->complain("a file name that cannot be used: " + conremsnippet(ev.value));
            return CON_ASKCANCEL;
        }
        std::memcpy(buf, ev.value.c_str(), ev.value.size() + 1);
        return CON_ASKOK;
    }

    void end() override
    {
        if (ended_)
            return;
        ended_ = true;
        cx_->conwraps = false;
        if (!inited_)
            waitinit();
        disp_.ask(conremdisplay::want::none);
        send(false, true);
    }

private:
    // The next event; false at the end of the input, or when a signal
    // interrupted the wait and the run is to stop.
    bool nextevent(conremevent *ev)
    {
        for (;;) {
            std::string err;
            conremreader::result r = rd_.next(ev, &err);
            if (r == conremreader::result::event)
                return true;
            if (r == conremreader::result::error) {
                io_->complain(err);
                continue;
            }
            if (eof_)
                return false;
            char buf[4096];
            long n = io_->read(buf, sizeof buf, cx_->constopfn);
            if (n < 0) {
                if (cx_->constopfn && cx_->constopfn())
                    return false;
                continue;
            }
            if (n == 0) {
                eof_ = true;
                rd_.feedeof();
                continue;
            }
            rd_.feed(buf, static_cast<size_t>(n));
        }
    }

    // Waits for the display's init event; false when none came.
    bool waitinit()
    {
        conremevent ev;
        while (!inited_) {
            if (!nextevent(&ev))
                return false;
            if (ev.type == conremtype::init) {
                disp_.layout(ev.metrics);
                inited_ = true;
            } else {
                io_->complain("an event before the init event, ignored");
            }
        }
        return true;
    }

    void send(bool full, bool last)
    {
        if (!failed_ && !io_->write(disp_.update(full, last)))
            failed_ = true;
    }

    // Sends the update holding the request set, then waits for the event
    // that answers it; the display's other events are dealt with meanwhile.
    bool await(conremevent *ev)
    {
        if (!waitinit())
            return false;
        send(false, false);
        // A display that can no longer be written to cannot answer.
        if (failed_)
            return false;
        conremdisplay::want w = disp_.asking();
        while (nextevent(ev)) {
            switch (ev->type) {
            case conremtype::init:
                io_->complain("a second init event, ignored");
                continue;
            case conremtype::refresh:
                // A display that lost track may not know the generation.
                send(true, false);
                if (failed_)
                    return false;
                continue;
            default:
                break;
            }
            if (ev->gen != disp_.gen())
                continue; // stale: sent before our last update was seen
            switch (ev->type) {
            case conremtype::arrange:
                disp_.layout(ev->metrics);
                send(false, false);
                if (failed_)
                    return false;
                break;
            case conremtype::line:
            case conremtype::key: {
                bool line = ev->type == conremtype::line;
                if (w != (line ? conremdisplay::want::line : conremdisplay::want::key))
                    break; // input of another kind than asked for: not taken
                if (ev->window == CON_REMSTORY)
                    return true;
                io_->complain(std::string(line ? "a line" : "a key") + " for a window that asked for none, ignored");
                break;
            }
            case conremtype::special:
                if (w == conremdisplay::want::file)
                    return true;
                break;
            default:
                break;
            }
        }
        return false;
    }

    // A key event's value as conkey's code: a character, or an editing code
    // as CONK_CODE + code; 0 for one this console does not know.
    static int keycode(const std::string &v)
    {
        if (v.size() == 1 && static_cast<unsigned char>(v[0]) >= 32 && static_cast<unsigned char>(v[0]) < 127)
            return static_cast<unsigned char>(v[0]);
        static const struct {
            const char *name;
            int code;
        } keys[] = {
            {"return", 13},
            {"escape", 27},
            {"tab", 9},
            {"delete", 8},
            {"left", CONK_CODE + OSKEY_LEFT},
            {"right", CONK_CODE + OSKEY_RIGHT},
            {"up", CONK_CODE + OSKEY_UP},
            {"down", CONK_CODE + OSKEY_DOWN},
            {"pageup", CONK_CODE + OSKEY_PGUP},
            {"pagedown", CONK_CODE + OSKEY_PGDN},
            {"home", CONK_CODE + OSKEY_HOME},
            {"end", CONK_CODE + OSKEY_END},
            {"func1", CONK_CODE + OSKEY_F1},
        };
        for (auto &k : keys)
            if (v == k.name)
                return k.code;
        // func2 .. func10 are the editing codes F2 .. F10.
        if (v.size() >= 5 && v.compare(0, 4, "func") == 0) {
            int n = std::atoi(v.c_str() + 4);
            if (n >= 2 && n <= 10 && v == "func" + std::to_string(n))
                return CONK_CODE + OSKEY_F2 + n - 2;
        }
        return 0;
    }

    concx *cx_;
    std::unique_ptr<conremio> io_;
    conremreader rd_;
    conremdisplay disp_;
    bool inited_ = false;
    bool eof_ = false;
    bool failed_ = false;
    bool ended_ = false;
};

class conremstd final : public conremio {
public:
    long read(char *buf, size_t n, bool (*stop)()) override
    {
        // Signals are held back from the look at stop until the wait, which
        // lets them in again: one noted in between interrupts the wait
        // instead of being missed by a read that then blocks for good.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        if (stop && stop()) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            return -1;
        }
        struct pollfd p = {0, POLLIN, 0};
        int r = ::ppoll(&p, 1, nullptr, &old);
        int e = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (r < 0)
            return e == EINTR ? -1 : 0;
        ssize_t k = ::read(0, buf, n);
        if (k < 0)
            return errno == EINTR ? -1 : 0;
        return static_cast<long>(k);
    }
    bool write(const std::string &update) override
    {
        return std::fwrite(update.data(), 1, update.size(), stdout) == update.size() && std::fflush(stdout) == 0;
    }
    void complain(const std::string &msg) override { std::fprintf(stderr, "vq: %s\n", msg.c_str()); }
};

} // namespace

std::unique_ptr<conremio> conremstdio()
{
    return std::make_unique<conremstd>();
}

std::unique_ptr<conback> conremnew(concx *cx, std::unique_ptr<conremio> io, const conremmetrics *fixed)
{
    return std::make_unique<conremconsole>(cx, std::move(io), fixed);
}
