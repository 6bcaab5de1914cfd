/*
 * Lookups and setters for the request and response records. Header names match without regard to
 * case by a linear scan in which the first match wins, while query, path parameter and form field
 * names must match exactly. A missing string comes back as "", so a caller cannot tell it from one
 * sent empty.
 */
#include "http/request.h"

namespace tillhop::http {

namespace {
// ASCII case-insensitive, over every byte: a NUL inside a name does not end the comparison.
bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

std::string Request::Query(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? "" : it->second;
}

std::string Request::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

// The pointer refers into `files`, so it holds only while that vector is left unchanged; null when
// no part has the name.
const FormFile* Request::File(std::string_view field) const {
  for (const FormFile& f : files) {
    if (f.name == field) return &f;
  }
  return nullptr;
}

// Replaces the first match in place and keeps the name's existing spelling, so a second Send
// leaves one Content-Type rather than two.
void Response::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (sameName(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

void Response::Send(int code, std::string content_type, std::string content) {
  status = code;
  SetHeader("Content-Type", std::move(content_type));
  body = std::move(content);
}

}  // namespace tillhop::http
