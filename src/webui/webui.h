// The browser client, carried inside the executable (web/dist) and served at "/" for every path
// no other route takes.
#pragma once
#include <span>
#include <string_view>

#include "http/request.h"
#include "util/embedded.h"

namespace tillhop::webui {

// Serves `files`: a path without "." gets index.html with no-store headers (the client routes it);
// anything else is the file of that path or 404 "404 page not found".
http::Handler Handler(std::span<const embedded::File> files = embedded::WebFiles());

}  // namespace tillhop::webui
