// One self-contained HTML file with the browser viewer and a record in it:
// the page, its script, the WebAssembly core and the record (the last two
// in base64), so that it opens from disk with no network and plays the
// record as the served viewer does. tarvo-match --export-html writes it.
#pragma once

#include <string>

namespace tarvo {

// The built viewer's folder (index.html, viewer.js, tarvo.wasm) for a
// program in the build's bin/, the build's web/; for a program installed in
// <prefix>/bin, <prefix>/share/tarvo/web.
std::string viewerFolderBesideProgram();

// Writes outPath (through outPath.part, renamed once whole) from the viewer
// in viewerFolder and the record at recordPath. The record must read (the
// reader's line otherwise). False with a one-line error.
bool exportHtml(const std::string& viewerFolder, const std::string& recordPath, const std::string& outPath,
                std::string& error);

}  // namespace tarvo
