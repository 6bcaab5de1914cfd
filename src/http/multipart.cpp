/*
 * Parses a multipart/form-data body held in memory into its parts. ParseMultipart takes the
 * boundary from the Content-Type value, then walks the body with one position that stands just
 * behind a boundary at the top of each round; a round either meets the closing mark or reads one
 * part's head and copies its content up to the next boundary. The result is all or nothing: a
 * malformed head, a missing boundary or an exceeded limit gives nullopt, and the parts already
 * read are dropped.
 */
#include "http/multipart.h"

#include <string>

#include "util/text.h"

namespace tillhop::http {

namespace {

constexpr std::string_view kCRLF = "\r\n";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Refuses controls, the space, separators and bytes from 0x80 up; the casts make those bytes count
// as 128 or more even where char is signed.
bool tokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Parameters after the first ';' of a header value: name=token or name="quoted\"string".
// Names are lower-cased; a malformed list gives nullopt.
std::optional<std::vector<std::pair<std::string, std::string>>> parseParams(std::string_view s) {
  // The text must be empty or start at the ';' itself: `; name="a"; x=b` gives name=a and x=b, in
  // that order.
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  while (true) {
    skipSpace();
    if (i == s.size()) return out;
    if (s[i] != ';') return std::nullopt;
    ++i;
    skipSpace();
    if (i == s.size()) return out;  // a trailing ';'
    size_t start = i;
    while (i < s.size() && tokenChar(s[i])) ++i;
    if (i == start) return std::nullopt;
    std::string name = ToLower(s.substr(start, i - start));
    skipSpace();
    if (i == s.size() || s[i] != '=') return std::nullopt;
    ++i;
    skipSpace();
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character as it is, so an escaped quote does not end the
        // value: `"a\"b"` reads as `a"b`.
        if (c == '\\' && i < s.size()) c = s[i++];
        value += c;
      }
      if (!closed) return std::nullopt;
    } else {
      start = i;
      while (i < s.size() && tokenChar(s[i])) ++i;
      if (i == start) return std::nullopt;
      value = std::string(s.substr(start, i - start));
    }
    out.emplace_back(std::move(name), std::move(value));
  }
}

// The first of several equal names wins. The pointer refers into params, which must outlive its
// use.
const std::string* param(const std::vector<std::pair<std::string, std::string>>& params,
                         std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::optional<std::string> boundaryOf(std::string_view content_type) {
  if (!IsMultipartForm(content_type)) return std::nullopt;
  size_t semi = content_type.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  auto params = parseParams(content_type.substr(semi));
  if (!params) return std::nullopt;
  const std::string* b = param(*params, "boundary");
  // 1 to 70 characters, not ending in a space.
  if (!b || b->empty() || b->size() > 70 || b->back() == ' ') return std::nullopt;
  // A quoted boundary has not been through the token check, so its characters are checked here.
  for (char c : *b) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
    if (!ok) return std::nullopt;
  }
  return *b;
}

// One part's head (the lines before the blank line) into `part`; false when malformed.
bool readPartHead(std::string_view head, FormFile& part) {
  bool have_disposition = false;
  while (!head.empty()) {
    // The last line has no line end of its own, since the caller cuts the head off before it.
    size_t end = head.find(kCRLF);
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return false;  // no folding
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string name = ToLower(line.substr(0, colon));
    for (char c : name) {
      // This also refuses a space between the name and the colon.
      if (!tokenChar(c)) return false;
    }
    std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      // A second disposition could give the part another name, so it makes the head malformed.
      if (have_disposition) return false;
      have_disposition = true;
      size_t semi = value.find(';');
      if (ToLower(trim(value.substr(0, semi))) != "form-data") return false;
      if (semi == std::string_view::npos) return false;
      auto params = parseParams(value.substr(semi));
      if (!params) return false;
      const std::string* field = param(*params, "name");
      if (!field) return false;
      part.name = *field;
      if (const std::string* file = param(*params, "filename")) part.filename = *file;
    } else if (name == "content-type") {
      // Other header lines are ignored once their form has been checked; of several Content-Type
      // lines the last one stays.
      part.content_type = std::string(value);
    }
  }
  return have_disposition;
}

}  // namespace

bool IsMultipartForm(std::string_view content_type) {
  return ToLower(trim(content_type.substr(0, content_type.find(';')))) == "multipart/form-data";
}

std::optional<std::vector<FormFile>> ParseMultipart(std::string_view content_type,
                                                    std::string_view body) {
  auto boundary = boundaryOf(content_type);
  if (!boundary) return std::nullopt;
  const std::string dash = "--" + *boundary;
  const std::string delimiter = "\r\n" + dash;

  // The first boundary opens the body, or follows a preamble on a line of its own.
  size_t pos;
  if (body.starts_with(dash)) {
    pos = dash.size();
  } else {
    size_t at = body.find(delimiter);
    if (at == std::string_view::npos) return std::nullopt;
    pos = at + delimiter.size();
  }

  // Take the boundary "b" opening the body, a head of 40 bytes and the content "hi": pos is 3,
  // then 5 after the line end; the head ends at 45, the content runs from 49 up to 51, and the
  // delimiter of 5 bytes leaves pos at 56.
  std::vector<FormFile> parts;
  while (true) {
    // After a boundary: "--" closes the form; otherwise optional padding, then a line end.
    if (body.substr(pos, 2) == "--") return parts;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // pos is at most body.size(), so substr cannot throw; a body that ends right after a boundary
    // gives an empty view and is refused here.
    if (body.substr(pos, 2) != kCRLF) return std::nullopt;
    pos += 2;
    // Tested after the closing "--", so a form of exactly kMaxFormParts parts still passes.
    if (parts.size() == kMaxFormParts) return std::nullopt;

    size_t head_end = body.find("\r\n\r\n", pos);
    // A part with no header lines at all has its blank line right here.
    std::string_view head;
    size_t content_start;
    if (body.substr(pos, 2) == kCRLF) {
      // readPartHead refuses this empty head, as it holds no disposition to name the field.
      head = {};
      content_start = pos + 2;
    } else {
      if (head_end == std::string_view::npos || head_end - pos > kMaxPartHead) return std::nullopt;
      head = body.substr(pos, head_end - pos);
      content_start = head_end + 4;
    }
    FormFile part;
    if (!readPartHead(head, part)) return std::nullopt;
    // The line end before a boundary belongs to the delimiter and not to the content; other line
    // ends in the content are kept.
    size_t next = body.find(delimiter, content_start);
    if (next == std::string_view::npos) return std::nullopt;  // cut off before its end
    part.content = std::string(body.substr(content_start, next - content_start));
    parts.push_back(std::move(part));
    pos = next + delimiter.size();
  }
}

}  // namespace tillhop::http
