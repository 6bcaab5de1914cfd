// Our own request and response records: handlers and the router see these, never httplib's, so
// routes are testable without a socket and service code stays free of the HTTP library.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "staff/record.h"

namespace tillhop::http {

struct FormFile {
  std::string name;  // form field name
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Request {
  std::string method;     // "GET", "POST", …
  std::string path;       // decoded path, e.g. "/pos/v1/orders/L20261220-0001"
  std::string raw_query;  // text after '?', without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::multimap<std::string, std::string> query;
  std::string body;
  std::vector<FormFile> files;                // multipart form parts
  bool form_invalid = false;                  // a multipart form was sent but could not be parsed
  std::map<std::string, std::string> params;  // {name} segments of the matched pattern
  std::optional<Staff> staff;                 // set by the access gate
  std::string remote_addr;

  // Header value by case-insensitive name; "" when absent.
  std::string Header(std::string_view name) const;
  // First value of a query parameter; "" when absent.
  std::string Query(const std::string& key) const;
  // A {name} segment; "" when absent.
  std::string Param(const std::string& name) const;
  const FormFile* File(std::string_view field) const;
};

class StreamSink;

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set by StartEventStream (http/sse.h): the answer is an open event stream, not the body.
  std::function<void(std::shared_ptr<StreamSink>)> stream;

  void SetHeader(std::string name, std::string value);
  std::string Header(std::string_view name) const;
  // Sets status, Content-Type and body in one go.
  void Send(int code, std::string content_type, std::string content);
};

using Handler = std::function<void(Request&, Response&)>;
// A gate callback: true when the request may go on; when false it has written the refusal.
using Gate = std::function<bool(Request&, Response&)>;

}  // namespace tillhop::http
