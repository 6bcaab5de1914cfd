// The content type of a file served by its name: the web client's files and shop pictures.
#pragma once
#include <string_view>

namespace tillhop::http {

// Content type by file extension ("application/octet-stream" when unknown).
std::string_view ContentType(std::string_view path);

}  // namespace tillhop::http
