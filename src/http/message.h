// What the listener does between the wire and our request/response records: decoding the
// request target, cutting an answer to a requested byte range, and gzip for answers that gain.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace tillhop::http {

// Fills path (percent-decoded), raw_query and query ('+' as a space, percent-decoded) from a
// request target. An absolute-form target ("http://host/path") keeps only its path and query.
void DecodeTarget(std::string_view target, Request& req);

// Percent-decoding; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view s, bool plus_is_space);

// A 206 answer to a request with "Range: bytes=…" carries the whole file: it is cut to the one
// range asked for (with Content-Range), answered 416 when the range lies beyond the end, and
// sent whole with 200 when the header is not a single byte range this server understands.
void ApplyRange(const Request& req, Response& res);

// True when an Accept-Encoding value allows gzip (by name or "*", with a non-zero weight).
bool AcceptsGzip(std::string_view accept_encoding);

// True for content types worth compressing (text, JSON, JavaScript, SVG); pictures, fonts and
// other binary files are already compressed.
bool Compressible(std::string_view content_type);

// The gzip form of `data`; nullopt when zlib fails.
std::optional<std::string> Gzip(std::string_view data);

// Compresses the answer in place when the client accepts gzip and it gains: a body of at least
// `min_size` bytes of a compressible type, not partial, not already encoded.
void MaybeGzip(const Request& req, Response& res, size_t min_size);

}  // namespace tillhop::http
