// JSON answers, the two error-body forms, and strict request decoding. Included by routes.cpp
// files only; service headers stay free of JSON.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "util/error.h"

namespace tillhop::http {

using Json = nlohmann::ordered_json;

inline constexpr size_t kMaxJSONBody = 1 << 20;  // 1 MiB
inline constexpr std::string_view kBadJSON = "请求体不是合法 JSON";

// Status, Content-Type "application/json; charset=utf-8", the value and one newline.
void writeJSON(Response& res, int status, const Json& value);
// The error answers, in one of the two body forms a route family keeps: {"message": msg}, or
// {"code": reason phrase of status, "message": msg}. Helpers that answer for a route (the path
// id, the manager gate) take the route's writer.
class MessageWriter {
 public:
  enum class Form { Message, CodeMessage };
  constexpr explicit MessageWriter(Form form) : form_(form) {}

  void operator()(Response& res, int status, std::string_view msg) const;
  // A service's error: the status of its kind (StatusOf) and its text.
  void operator()(Response& res, const Error& e) const;
  // The same, but an Invalid error shows its detail without the "参数不合法: " in front.
  void Detail(Response& res, const Error& e) const;

 private:
  Form form_;
};
inline constexpr MessageWriter kMessage{MessageWriter::Form::Message};
inline constexpr MessageWriter kCodeMessage{MessageWriter::Form::CodeMessage};

// The path segment `name` as a decimal 64-bit integer; otherwise writes 400 `msg` with `write`
// and returns nullopt.
std::optional<int64_t> PathID(const Request& req, Response& res, std::string_view msg,
                              const MessageWriter& write = kMessage, std::string_view name = "id");
// Standard reason phrase ("Bad Request", "Locked", …).
std::string_view ReasonPhrase(int status);
// Status for an error kind: NotFound 404, Conflict 409, Invalid 400, Other 500.
int StatusOf(Kind k);

// Parses the body as JSON through the 1 MiB limit. Anything else (too large, not JSON) is an
// Invalid error with kBadJSON. When `object` is true the top level must be an object (or null,
// which reads as an empty object).
Result<Json> ReadJSON(const Request& req, bool object = true);

// Strict field reader over a decoded object: a field of the wrong type records a failure (the
// documented 400 with kBadJSON) instead of a crash or a silent 0. Absent and null fields read as
// the default, or nullopt for the Opt forms.
class Fields {
 public:
  explicit Fields(const Json& obj) : obj_(obj) {}

  std::string Str(std::string_view key, std::string def = "");
  int64_t Int(std::string_view key, int64_t def = 0);  // integral JSON numbers only
  double Num(std::string_view key, double def = 0);    // any JSON number
  bool Bool(std::string_view key, bool def = false);
  std::optional<std::string> OptStr(std::string_view key);
  std::optional<int64_t> OptInt(std::string_view key);
  std::optional<double> OptNum(std::string_view key);
  std::optional<bool> OptBool(std::string_view key);
  // The field when it is an array (nullptr when absent or null; another type fails).
  const Json* Array(std::string_view key);

  bool ok() const { return ok_; }
  // Marks the decode as failed (for checks done by the caller on nested values).
  void Fail() { ok_ = false; }

 private:
  const Json* get(std::string_view key) const;
  const Json& obj_;
  bool ok_ = true;
};

// Integral value of a JSON number (rejects fractions and out-of-range values).
std::optional<int64_t> JsonInt(const Json& v);

}  // namespace tillhop::http
