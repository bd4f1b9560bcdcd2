// Games published for the browser: a folder that plays one game in a web
// page (the page, vq in WebAssembly, the game as a script), and the same
// page as one self-contained HTML file for sharing. Used by vqc --web and
// by the build's web target.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>

// The page and the WebAssembly build made beside the running tool (its own
// directory, then "webcore"), as the build's web target writes them.
std::string gwwebcore();

// A source file's name without its folder and extension: the game's name
// in the published folder.
std::string gwwebstem(const std::string &path);

// The script that hands the page its game: the game's bytes as base64 under
// the given name (a script loads from file:// too, where fetching the file
// itself is refused).
std::string gwwebgamejs(std::span<const uint8_t> game, const std::string &name);

// The page with every stylesheet link and script element that names one of
// files replaced by that file's text inline; other elements stay as they
// are. Raises gwerror when an inlined script holds "</script", which would
// end its element early.
std::string gwwebinline(const std::string &html, const std::map<std::string, std::string> &files);

// Writes outdir (made when missing): index.html, vq.css, page.js, vq.js and
// game.js, and NAME.html, the whole page in one file. The page comes from
// core. Raises gwerror saying what failed.
void gwwebpublish(const std::string &core, std::span<const uint8_t> game, const std::string &name,
                  const std::string &outdir);
