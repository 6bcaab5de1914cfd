/*
 * Writes JSON answers and error bodies, and decodes JSON request bodies. On the way in, ReadJSON
 * yields a document or one uniform Invalid error, and Fields reads members from it, collecting
 * type errors in a single flag that the caller checks once the reads are done. On the way out,
 * error answers go through the status-and-text form of MessageWriter into writeJSON, with StatusOf
 * turning a service's error kind into the HTTP status.
 */
#include "http/json.h"

#include <cmath>
#include <limits>

#include "util/text.h"

namespace tillhop::http {

void writeJSON(Response& res, int status, const Json& value) {
  res.status = status;
  res.SetHeader("Content-Type", "application/json; charset=utf-8");
  // Invalid UTF-8 from stored text is replaced rather than aborting the answer.
  res.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  res.body += '\n';
}

void MessageWriter::operator()(Response& res, int status, std::string_view msg) const {
  Json body = Json::object();
  // The ordered document keeps insertion order, so "code" comes before "message"; a status that
  // ReasonPhrase does not list gives an empty code.
  if (form_ == Form::CodeMessage) body["code"] = std::string(ReasonPhrase(status));
  body["message"] = std::string(msg);
  writeJSON(res, status, body);
}

void MessageWriter::operator()(Response& res, const Error& e) const {
  (*this)(res, StatusOf(e.kind), e.text);
}

void MessageWriter::Detail(Response& res, const Error& e) const {
  (*this)(res, StatusOf(e.kind), e.kind == Kind::Invalid ? e.Detail() : e.text);
}

std::optional<int64_t> PathID(const Request& req, Response& res, std::string_view msg,
                              const MessageWriter& write, std::string_view name) {
  auto id = ParseInt(req.Param(std::string(name)));
  // On failure the answer is already written, so the caller only has to return.
  if (!id) write(res, 400, msg);
  return id;
}

// These texts also become the "code" value of error bodies, so changing one changes what clients
// receive.
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 421:
      return "Misdirected Request";
    case 423:
      return "Locked";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

int StatusOf(Kind k) {
  switch (k) {
    case Kind::NotFound:
      return 404;
    case Kind::Conflict:
      return 409;
    case Kind::Invalid:
      return 400;
    default:
      return 500;
  }
}

Result<Json> ReadJSON(const Request& req, bool object) {
  // The size is checked first so that an oversized body is not parsed at all.
  if (req.body.size() > kMaxJSONBody) return tillhop::Fail(Kind::Invalid, std::string(kBadJSON));
  // Parsing runs without exceptions: a syntax error gives a discarded value, tested next.
  Json v = Json::parse(req.body, nullptr, false);
  if (v.is_discarded()) return tillhop::Fail(Kind::Invalid, std::string(kBadJSON));
  if (object) {
    if (v.is_null()) return Json::object();
    if (!v.is_object()) return tillhop::Fail(Kind::Invalid, std::string(kBadJSON));
  }
  return v;
}

std::optional<int64_t> JsonInt(const Json& v) {
  if (v.is_number_integer()) {
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808 would not fit the
    // conversion below and is refused, while 9223372036854775807 passes. A number written as 3.0
    // is parsed as floating-point and does not get here.
    if (v.is_number_unsigned() &&
        v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return v.get<int64_t>();
  }
  return std::nullopt;
}

// A nullptr covers an absent field, a null one and a parent that is no object alike, and leaves
// ok_ alone. The pointer refers into the caller's document, which must outlive its use.
const Json* Fields::get(std::string_view key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(std::string(key));
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

// A wrong type also gives the default, so only ok() tells it from an absent field.
std::string Fields::Str(std::string_view key, std::string def) {
  return OptStr(key).value_or(std::move(def));
}
int64_t Fields::Int(std::string_view key, int64_t def) { return OptInt(key).value_or(def); }
double Fields::Num(std::string_view key, double def) { return OptNum(key).value_or(def); }
bool Fields::Bool(std::string_view key, bool def) { return OptBool(key).value_or(def); }

std::optional<std::string> Fields::OptStr(std::string_view key) {
  const Json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    ok_ = false;
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<int64_t> Fields::OptInt(std::string_view key) {
  const Json* v = get(key);
  if (!v) return std::nullopt;
  auto n = JsonInt(*v);
  if (!n) ok_ = false;
  return n;
}

std::optional<double> Fields::OptNum(std::string_view key) {
  const Json* v = get(key);
  if (!v) return std::nullopt;
  // Integers pass as well: 3 reads as 3.0.
  if (!v->is_number()) {
    ok_ = false;
    return std::nullopt;
  }
  return v->get<double>();
}

std::optional<bool> Fields::OptBool(std::string_view key) {
  const Json* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    ok_ = false;
    return std::nullopt;
  }
  return v->get<bool>();
}

const Json* Fields::Array(std::string_view key) {
  const Json* v = get(key);
  if (v && !v->is_array()) {
    ok_ = false;
    return nullptr;
  }
  return v;
}

}  // namespace tillhop::http
