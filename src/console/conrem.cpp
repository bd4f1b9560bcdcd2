// The remote console: event reader, display state and update writer, and the
// console realisation over a byte source and an update sink.
#include "console/conrem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// A size of the metrics: absent leaves *out, a number that is finite and
// not negative (positive for a character cell) is taken.
bool conremsize(const json &m, const char *key, double *out, bool cell, std::string *err)
{
    auto it = m.find(key);
    if (it == m.end())
        return true;
    if (!it->is_number()) {
        *err = std::string("metrics: ") + key + " is not a number";
        return false;
    }
    double v = it->get<double>();
    if (!std::isfinite(v) || v < 0 || (cell && v == 0)) {
        *err = std::string("metrics: ") + key + " is out of range";
        return false;
    }
    *out = v;
    return true;
}

bool conremmetricsof(const json &j, conremmetrics *m, std::string *err)
{
    auto it = j.find("metrics");
    if (it == j.end() || !it->is_object()) {
        *err = "no metrics object";
        return false;
    }
    const json &mj = *it;
    double cw = 1, ch = 1;
    if (!conremsize(mj, "width", &m->width, false, err) || !conremsize(mj, "height", &m->height, false, err) ||
        !conremsize(mj, "charwidth", &cw, true, err) || !conremsize(mj, "charheight", &ch, true, err))
        return false;
    m->gridcharwidth = m->buffercharwidth = cw;
    m->gridcharheight = m->buffercharheight = ch;
    return conremsize(mj, "gridcharwidth", &m->gridcharwidth, true, err) &&
           conremsize(mj, "gridcharheight", &m->gridcharheight, true, err) &&
           conremsize(mj, "buffercharwidth", &m->buffercharwidth, true, err) &&
           conremsize(mj, "buffercharheight", &m->buffercharheight, true, err);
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

json conrempara(const conremdisplay::para &p)
{
    json j = json::object();
    if (p.append)
        j["append"] = true;
    if (!p.runs.empty()) {
        json runs = json::array();
        for (const auto &r : p.runs)
            runs.push_back({{"style", conremstylename(r.style)}, {"text", r.text}});
        j["content"] = runs;
    }
    return j;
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
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        *err = "input that is not JSON: " + conremsnippet(text);
        return false;
    }
    if (!j.is_object()) {
        *err = "input that is not a JSON object: " + conremsnippet(text);
        return false;
    }
    auto type = j.find("type");
    if (type == j.end() || !type->is_string()) {
        *err = "an event without a type: " + conremsnippet(text);
        return false;
    }
    const std::string &t = type->get_ref<const std::string &>();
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
    auto gen = j.find("gen");
    if (gen == j.end() || !gen->is_number() || !std::isfinite(gen->get<double>())) {
        *err = "a " + t + " event without a generation number";
        return false;
    }
    double g = gen->get<double>();
    e.gen = g < -1e15 ? -1 : g > 1e15 ? -1 : static_cast<int64_t>(g);
    if (static_cast<double>(e.gen) != g)
        e.gen = -1; // a fraction matches no generation
    if (auto w = j.find("window"); w != j.end() && w->is_number_integer())
        e.window = w->get<int64_t>() == CON_REMSTORY ? CON_REMSTORY : w->get<int64_t>() == CON_REMSTATUS ? 1 : -1;
    switch (e.type) {
    case conremtype::init:
    case conremtype::arrange:
        if (!conremmetricsof(j, &e.metrics, err))
            return false;
        break;
    case conremtype::line:
    case conremtype::key: {
        auto v = j.find("value");
        if (v == j.end() || !v->is_string()) {
            *err = "a " + t + " event without a text value";
            return false;
        }
        e.value = v->get<std::string>();
        break;
    }
    case conremtype::special: {
        auto r = j.find("response");
        if (r == j.end() || *r != "fileref_prompt") {
            e.type = conremtype::ignored;
            break;
        }
        auto v = j.find("value");
        if (v == j.end() || v->is_null())
            e.valuenull = true;
        else if (v->is_string())
            e.value = v->get<std::string>();
        else {
            *err = "a file prompt's answer that is neither a name nor null";
            return false;
        }
        break;
    }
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

std::string conremdisplay::lastpara() const
{
    const para *p = !pending_.empty() ? &pending_.back() : !hist_.empty() ? &hist_.back() : nullptr;
    std::string t;
    if (p)
        for (const run &r : p->runs)
            t += r.text;
    return t;
}

std::string conremdisplay::gridline(const std::string &left, const std::string &right, int cols)
{
    size_t width = static_cast<size_t>(std::max(cols, 1));
    // The right-hand field keeps its start when it is wider than the row.
    std::string r = conremu8cut(right, width >= 2 ? width - 2 : 0);
    size_t rlen = conremu8len(r);
    size_t rcol = rlen ? width - 1 - rlen : width;
    // The left text keeps one blank before the field.
    size_t room = rcol > 2 ? rcol - 2 : 0;
    std::string l = " " + conremu8cut(left, room);
    size_t llen = conremu8len(l);
    std::string line = l + std::string(rcol > llen ? rcol - llen : 0, ' ') + r;
    size_t len = conremu8len(line);
    if (len < width)
        line += std::string(width - len, ' ');
    return conremu8cut(line, width);
}

std::string conremdisplay::update(bool full, bool last)
{
    json u = {{"type", "update"}, {"gen", ++gen_}};
    const conremmetrics &m = metrics_;
    if (full || !layoutsent_) {
        double gh = m.gridcharheight;
        double bh = std::max(m.height - gh, 0.0);
        u["windows"] = json::array({
            {{"id", CON_REMSTATUS}, {"type", "grid"}, {"rock", 1}, {"gridwidth", conremcols(m)}, {"gridheight", 1},
             {"left", 0}, {"top", 0}, {"width", m.width}, {"height", gh}},
            {{"id", CON_REMSTORY}, {"type", "buffer"}, {"rock", 2}, {"left", 0}, {"top", gh}, {"width", m.width},
             {"height", bh}},
        });
        layoutsent_ = true;
    }

    // The story: what came since the last update, then kept for a refresh.
    json story;
    if (!full && !pending_.empty()) {
        story = json::array();
        for (const para &p : pending_)
            story.push_back(conrempara(p));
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
        story = json::array();
        for (const para &p : hist_)
            story.push_back(conrempara(p));
    }

    json content = json::array();
    content.push_back({{"id", CON_REMSTATUS},
                       {"lines", json::array({{{"line", 0},
                                               {"content", json::array({{{"style", "normal"},
                                                                         {"text", gridline(left_, right_,
                                                                                           conremcols(m))}}})}}})}});
    if (!story.is_null()) {
        json b = {{"id", CON_REMSTORY}, {"text", story}};
        if (full)
            b["clear"] = true;
        content.push_back(b);
    }
    u["content"] = content;

    json input = json::array();
    if (want_ == want::line)
        input.push_back({{"id", CON_REMSTORY}, {"gen", wantgen_}, {"type", "line"}, {"maxlen", maxlen_}});
    else if (want_ == want::key)
        input.push_back({{"id", CON_REMSTORY}, {"gen", wantgen_}, {"type", "char"}});
    u["input"] = input;
    if (want_ == want::file)
        u["specialinput"] = {{"type", "fileref_prompt"},
                             {"filemode", purpose_ == conask::read ? "read" : "write"},
                             {"filetype", purpose_ == conask::transcript ? "transcript" : "save"}};
    if (last)
        u["exit"] = true;
    return u.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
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
        disp_.ask(conremdisplay::want::line, size - 1);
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
        disp_.ask(conremdisplay::want::file, 0, purpose(prompt));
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
    // What a file prompt asks for. A prompt without a word (a game that
    // printed its question and asks with ">") is read together with the
    // question: the story's last paragraph, in lower case, since it begins a
    // sentence ("Save the game in which file?").
    conask purpose(const char *prompt) const
    {
        auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
        if (std::any_of(prompt, prompt + std::strlen(prompt), letter))
            return conaskpurpose(prompt);
        std::string q = disp_.lastpara();
        for (char &c : q)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return conaskpurpose(q.c_str());
    }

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
            long n = io_->read(buf, sizeof buf);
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
        conremdisplay::want w = disp_.asking();
        while (nextevent(ev)) {
            switch (ev->type) {
            case conremtype::init:
                io_->complain("a second init event, ignored");
                continue;
            case conremtype::refresh:
                // A display that lost track may not know the generation.
                send(true, false);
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
                break;
            case conremtype::line:
                if (w == conremdisplay::want::line && ev->window == 2)
                    return true;
                break;
            case conremtype::key:
                if (w == conremdisplay::want::key && ev->window == 2)
                    return true;
                break;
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
    long read(char *buf, size_t n) override
    {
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
