// A strict, bounded reader for multipart/form-data bodies (picture and logo uploads). The body
// is already in memory and bounded by the listener; the reader bounds the parts and their heads
// and refuses anything malformed rather than guessing.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace tillhop::http {

inline constexpr size_t kMaxFormParts = 32;
inline constexpr size_t kMaxPartHead = 8u << 10;

// True when the media type of a Content-Type value is multipart/form-data.
bool IsMultipartForm(std::string_view content_type);

// The parts of a form, every part (with or without a file name) in order; nullopt when the
// Content-Type has no usable boundary or the body is not a complete, well-formed form.
std::optional<std::vector<FormFile>> ParseMultipart(std::string_view content_type,
                                                    std::string_view body);

}  // namespace tillhop::http
