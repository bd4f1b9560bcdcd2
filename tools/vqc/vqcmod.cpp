// Modifications and replacements: "modify NAME { ... }" changes an object or
// class declared elsewhere (the library's, typically), "replace function"
// takes the place of a function. Both are resolved on the declarations, once
// every file is read, so that the generator sees one declaration a name.
#include <map>
#include <set>

#include "vqc.h"

void vqcmodify(vqccx *cx, std::vector<vqcdecl> *decls)
{
    bool any = false;
    for (const vqcdecl &d : *decls)
        any |= d.kind == dk::MODIFY || d.replace;
    if (!any)
        return;
    std::set<std::string> names;
    for (const vqcdecl &d : *decls)
        if (d.kind == dk::FUNCTION || d.kind == dk::OBJECT || d.kind == dk::CLASS)
            names.insert(d.name);

    // The declarations in their new order: a modified object's earlier
    // versions come right before it, as classes of their own.
    std::vector<vqcdecl> out;
    std::map<std::string, size_t> at;   // name -> index in out of the declaration in force
    std::vector<vqcdecl *> later;       // modifications and replacements, in order
    for (vqcdecl &d : *decls) {
        if (d.kind == dk::MODIFY || d.replace) {
            later.push_back(&d);
            continue;
        }
        if ((d.kind == dk::FUNCTION || d.kind == dk::OBJECT || d.kind == dk::CLASS) && !at.count(d.name))
            at[d.name] = out.size();
        out.push_back(std::move(d));
    }

    // The versions of each object, in the order they are made.
    std::map<std::string, std::vector<vqcdecl>> versions;
    std::map<std::string, int> nversions;
    for (vqcdecl *m : later) {
        auto it = at.find(m->name);
        vqcdecl *orig = it == at.end() ? nullptr : &out[it->second];
        if (m->replace) {
            if (!orig || orig->kind != dk::FUNCTION) {
                vqcerror(cx, m->pos, orig ? "'" + m->name + "' is not a function: only a function is replaced with "
                                            "'replace function' (a method in a modification)"
                                          : "there is no function '" + m->name + "' to replace");
                continue;
            }
            orig->body = std::move(m->body);
            continue;
        }
        if (!orig || orig->kind == dk::FUNCTION) {
            vqcerror(cx, m->pos, orig ? "'" + m->name + "' is a function: modify takes an object or class (a "
                                        "function is replaced with 'replace function')"
                                      : "there is no object or class '" + m->name + "' to modify");
            continue;
        }
        std::set<std::string, std::less<>> redefined;
        for (const vqcmember &k : m->members)
            redefined.emplace(k.prop);
        std::set<std::string, std::less<>> replaced;
        for (const vqcmember &k : m->members)
            if (k.replace) {
                bool found = false;
                for (const vqcmember &o : orig->members)
                    found |= o.prop == k.prop && o.method;
                if (!found) {
                    vqcerror(cx, k.pos, "'" + m->name + "' has no method '" + std::string(k.prop) + "' to replace (defined at " +
                                            vqcwhere(cx, orig->pos) + ")");
                    continue;
                }
                replaced.emplace(k.prop);
            }
        // The version modified: its methods, and its properties defined again.
        vqcdecl base;
        base.kind = dk::CLASS;
        base.pos = orig->pos;
        base.supers = orig->supers;
        std::vector<vqcmember> keep;
        for (vqcmember &o : orig->members) {
            if (replaced.count(o.prop))
                continue;
            if (o.method || redefined.count(o.prop))
                base.members.push_back(std::move(o));
            else
                keep.push_back(std::move(o));
        }
        if (!base.members.empty()) {
            // A name no source can declare twice: the version's number.
            std::string name;
            do
                name = orig->name + "$" + std::to_string(++nversions[orig->name]);
            while (names.count(name));
            names.insert(name);
            base.name = name;
            orig->supers = {{name, orig->pos}};
            versions[orig->name].push_back(std::move(base));
        }
        orig->members = std::move(keep);
        for (vqcmember &k : m->members) {
            k.replace = false;
            orig->members.push_back(std::move(k));
        }
        for (vqcword &w : m->words)
            orig->words.push_back(std::move(w));
    }

    decls->clear();
    for (vqcdecl &d : out) {
        if (d.kind == dk::OBJECT || d.kind == dk::CLASS) {
            auto v = versions.find(d.name);
            if (v != versions.end() && at[d.name] == static_cast<size_t>(&d - out.data()))
                for (vqcdecl &b : v->second)
                    decls->push_back(std::move(b));
        }
        decls->push_back(std::move(d));
    }
}
