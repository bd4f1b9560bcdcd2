// The file selector: a boxed dialog over the text window that lists the
// saved games (or, for a transcript, the other files) and the directories of
// the selector directory.
//
// The box spans columns 15 to 65 and rows 3 to the window's bottom row - 3;
// on a narrower screen it moves left (and is cut at the right edge), on a
// lower one it takes the whole screen and the right-hand panel keeps its
// first lines and the name field.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/conwin.h"

namespace {

bool consavname(const std::string &n)
{
    if (n.size() < 4)
        return false;
    const char *e = n.c_str() + n.size() - 4;
    return e[0] == '.' && std::toupper(static_cast<unsigned char>(e[1])) == 'S' &&
           std::toupper(static_cast<unsigned char>(e[2])) == 'A' &&
           std::toupper(static_cast<unsigned char>(e[3])) == 'V';
}

// The files of the selector directory a prompt is about: saved games
// (*.SAV in any case), or for a transcript every other file; then the
// directories (every entry but ".", with "/" after the name), sorted
// together in byte order; at most CON_SELMAX of them. False when the
// directory cannot be read.
bool consellist(const std::string &dir, conask purpose, std::vector<std::string> *out)
{
    out->clear();
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return false;
    std::vector<std::string> all;
    while (dirent *de = ::readdir(d)) {
        std::string n = de->d_name;
        if (n == ".")
            continue;
        struct stat st;
        std::string path = dir + (dir.ends_with('/') ? "" : "/") + n;
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            all.push_back(n + "/");
        else if (S_ISREG(st.st_mode) && consavname(n) == (purpose != conask::transcript))
            all.push_back(n);
    }
    ::closedir(d);
    std::sort(all.begin(), all.end());
    if (all.size() > CON_SELMAX)
        all.resize(CON_SELMAX);
    *out = std::move(all);
    return true;
}

struct consel {
    conwin *w = nullptr;
    conask purpose = conask::read;
    bool saving = false; // a new name may be typed
    bool inlist = false;
    // The name field's line asks whether to replace the file named.
    bool asking = false;
    // A note in place of the name field's label until the next key.
    std::string note;
    std::vector<std::string> ent;
    size_t sel = 0;
    size_t first = 0;
    std::string name;   // the name field
    bool fresh = true;  // the field shows a name the first typed key replaces

    // The box's edges, the list's column and the panel's column and rows.
    int L = 15, R = 65, T = 3, B = 21;
    int panel = 40, labelrow = 16, fieldrow = 17;

    void geometry()
    {
        int cols = w->right + 1;
        L = cols >= 66 ? 15 : std::max(cols - 51, 0);
        R = std::min(L + 50, w->right);
        T = 3;
        B = w->wbottom - 3;
        if (B < T + 15) {
            T = 0;
            B = w->wbottom;
        }
        panel = L + 25;
        labelrow = std::min(T + 13, B - 2);
        fieldrow = labelrow + 1;
    }
    int visible() const { return std::max(B - T - 3, 0); }

    // Text at (row, col) cut at the box's right line.
    void put(int row, int col, const std::string &s, uint8_t attr, int width = -1)
    {
        std::string t = s;
        if (width >= 0)
            t.resize(static_cast<size_t>(width), ' ');
        int room = R - col;
        if (room <= 0)
            return;
        if (static_cast<int>(t.size()) > room)
            t.resize(static_cast<size_t>(room));
        w->scr->write(row, col, t.data(), t.size(), attr);
    }
    void glyph(int row, int col, int c)
    {
        if (col <= R) {
            char ch = static_cast<char>(c);
            w->scr->write(row, col, &ch, 1, w->boxattr);
        }
    }

    void drawbox()
    {
        w->scr->clear(T, L, B, R, w->boxattr);
        for (int c = L + 1; c < R; ++c) {
            glyph(T, c, 196);
            glyph(T + 2, c, 196);
            glyph(B, c, 196);
        }
        for (int r = T + 1; r < B; ++r) {
            glyph(r, L, 179);
            glyph(r, R, 179);
        }
        for (int r = T + 3; r < B; ++r) {
            glyph(r, L + 16, 179);
            glyph(r, L + 18, 179);
        }
        glyph(T, L, 218);
        glyph(T, R, 191);
        glyph(B, L, 192);
        glyph(B, R, 217);
        glyph(T + 2, L, 195);
        glyph(T + 2, R, 180);
        glyph(T + 2, L + 16, 194);
        glyph(T + 2, L + 18, 194);
        glyph(B, L + 16, 193);
        glyph(B, L + 18, 193);
        // The directory, its end kept when it is too long for the row.
        std::string d = w->seldir;
        size_t room = static_cast<size_t>(std::max(R - L - 1, 0));
        if (d.size() > room)
            d = d.substr(d.size() - room);
        put(T + 1, L + 1, d, w->boxattr);
    }

    // Only the keys that do something here: no drive keys, there being no
    // drives.
    void drawpanel()
    {
        const char *legend[] = {"Esc - abort", "Return - OK",
                                !saving ? "" : inlist ? "Tab - enter new name  " : "Tab - select directory"};
        int last = saving ? labelrow - 1 : B - 1;
        for (int i = 0; i < 3 && T + 4 + i <= last; ++i)
            put(T + 4 + i, panel, legend[i], w->boxattr, 23);
        if (saving) {
            const std::string label = asking ? "Replace this file? Y/N" : !note.empty() ? note : "Enter file name:";
            put(labelrow, panel, label, w->boxattr, 23);
            put(fieldrow, panel, name, w->textattr, 13);
        }
    }

    void drawlist()
    {
        int vis = visible();
        for (int i = 0; i < vis; ++i) {
            size_t idx = first + static_cast<size_t>(i);
            std::string s = idx < ent.size() ? ent[idx] : "";
            bool on = inlist && idx == sel && idx < ent.size();
            put(T + 3 + i, L + 2, s, on ? w->textattr : w->boxattr, 14);
            glyph(T + 3 + i, L + 17, ' ');
        }
        if (inlist) {
            int v = B - T - 4; // B - 7 on the standard layout
            int t = 0;
            if (static_cast<int>(ent.size()) > v && v > 0)
                t = v * static_cast<int>(first) / (static_cast<int>(ent.size()) - v);
            for (int r = 0; r < 2 && t + r < vis; ++r)
                glyph(T + 3 + t + r, L + 17, 176);
        }
    }

    void place()
    {
        if (!inlist && saving)
            w->scr->cursor(fieldrow, panel + static_cast<int>(std::min<size_t>(name.size(), 12)));
        else
            w->scr->cursor(w->wbottom, 0);
    }

    void show()
    {
        int vis = visible();
        if (sel < first)
            first = sel;
        if (vis > 0 && sel >= first + static_cast<size_t>(vis))
            first = sel - static_cast<size_t>(vis) + 1;
        drawlist();
        drawpanel();
        place();
    }

    // Lists the directory again, the remembered name selected when listed.
    void build()
    {
        geometry();
        consellist(w->seldir, purpose, &ent);
        sel = first = 0;
        const std::string &remembered = remembers();
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < ent.size(); ++i)
                if (pass == 0 ? ent[i] == remembered : strcasecmp(ent[i].c_str(), remembered.c_str()) == 0) {
                    sel = i;
                    pass = 2;
                    break;
                }
        drawbox();
        show();
    }

    // The name chosen last for what this prompt asks: a saved game's is
    // offered for saving and for restoring, a transcript's only for a
    // transcript.
    std::string &remembers() { return purpose == conask::transcript ? w->seltrans : w->selname; }

    std::string path(const std::string &n) const
    {
        std::string p = w->seldir;
        if (!p.ends_with('/'))
            p += '/';
        return p + n;
    }

    // The path of a choice, or false when it would not fit the caller's buffer.
    bool result(const std::string &n, char *buf, size_t size)
    {
        std::string p = path(n);
        if (p.size() + 1 > size)
            return false;
        std::memcpy(buf, p.c_str(), p.size() + 1);
        return true;
    }

    // What a typed name will write: a saved game gets its extension from
    // the caller when it has none. 0: a new file; 1: a file that exists
    // (asked first); 2: a directory, which cannot be written.
    int target() const
    {
        std::string p = path(name);
        if (purpose == conask::save && name.find('.') == std::string::npos)
            p += ".SAV";
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0)
            return 0;
        return S_ISDIR(st.st_mode) ? 2 : 1;
    }
};

} // namespace

int conwinaskfile(conwin *w, const char *prompt, char *buf, size_t size)
{
    if (size == 0)
        return CON_ASKCANCEL;
    buf[0] = '\0';
    if (w->seldir.empty()) {
        char cwd[4096];
        w->seldir = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    }
    consel s;
    s.w = w;
    s.purpose = conaskpurpose(prompt);
    s.saving = s.purpose != conask::read;
    s.inlist = !s.saving;
    s.name = s.remembers();
    s.build();

    int result = CON_ASKCANCEL;
    for (;;) {
        s.place();
        int k = conwinkey(w);
        if (k == CON_EOF)
            break;
        if (k == CONK_RESIZE) {
            s.build();
            continue;
        }
        int code = k >= CONK_CODE ? k - CONK_CODE : -1;
        if (!s.note.empty()) {
            s.note.clear();
            s.show();
        }
        if (s.asking) {
            // Y replaces the file; any other key goes back to the name.
            s.asking = false;
            if ((k == 'y' || k == 'Y') && s.result(s.name, buf, size)) {
                result = CON_ASKOK;
                break;
            }
            s.show();
            continue;
        }
        if (code == OSKEY_KILL)
            break;
        if (code == OSKEY_TAB) {
            if (s.saving) {
                s.inlist = !s.inlist;
                s.show();
            }
            continue;
        }
        if (code >= OSKEY_ALT && code < OSKEY_ALT + 26)
            continue; // there are no drives to select here
        if (s.inlist) {
            if (code == OSKEY_UP && s.sel > 0) {
                --s.sel;
                s.show();
            } else if (code == OSKEY_DOWN && s.sel + 1 < s.ent.size()) {
                ++s.sel;
                s.show();
            } else if (k == 13 && s.sel < s.ent.size()) {
                const std::string &e = s.ent[s.sel];
                if (e.ends_with('/')) {
                    char real[PATH_MAX];
                    DIR *d = ::realpath(s.path(e).c_str(), real) ? ::opendir(real) : nullptr;
                    if (d) {
                        ::closedir(d);
                        w->seldir = real;
                        s.build();
                    }
                } else if (!s.saving) {
                    if (s.result(e, buf, size)) {
                        s.name = e;
                        result = CON_ASKOK;
                        break;
                    }
                } else {
                    s.name = e;
                    s.fresh = true;
                    s.inlist = false;
                    s.show();
                }
            }
            continue;
        }
        // Name entry (saving mode only).
        if (k == 13) {
            // An empty name names no file: Return waits for one. A file
            // that exists is replaced only when the player says so.
            if (s.name.empty())
                continue;
            int t = s.target();
            if (t == 2) {
                s.note = "That is a directory.";
                s.show();
            } else if (t == 1) {
                s.asking = true;
                s.show();
            } else if (s.result(s.name, buf, size)) {
                result = CON_ASKOK;
                break;
            }
        } else if (k == 8) {
            if (!s.name.empty())
                s.name.pop_back();
            s.fresh = false;
            s.show();
        } else if (k > ' ' && k <= '~' && k != '/') {
            if (s.fresh) {
                s.name.clear();
                s.fresh = false;
            }
            if (s.name.size() < 12) {
                s.name += static_cast<char>(std::toupper(k));
                s.show();
            }
        }
    }

    if (result == CON_ASKOK) {
        std::string &remembered = s.remembers();
        remembered = s.name;
        if (s.purpose != conask::transcript && s.name.find('.') == std::string::npos)
            remembered += ".SAV";
    }
    // The window shows its text again; a box over the status line goes too.
    conwinredraw(w);
    if (s.T < w->wtop) {
        conwinright(w, nullptr);
        std::string st = w->stattext;
        conwinstatus(w, st.data(), st.size());
    }
    w->scr->cursor(w->wbottom, std::min(w->outcol, w->right));
    return result;
}
