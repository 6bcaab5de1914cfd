// The HTTP face of the images module.
#pragma once
#include "http/router.h"
#include "images/images.h"

namespace tillhop::images {

// The upload pipeline: the first file of the multipart field "file", decoded from at most its
// first kDecodeWindow bytes, size-checked and re-encoded as PNG.
Result<std::string> readUploadedImage(const http::Request& req);

// A read-only file server for `dir`, answering request paths below `prefix` (which ends in
// "/"): content type by extension, Last-Modified and If-Modified-Since, byte ranges, and a
// listing for a folder. Refuses "..", back slashes, NUL and every symbolic link.
http::Handler FileServer(std::string dir, std::string prefix);

struct Deps {
  http::Gate manager;
  // Records the relative picture path on a product; a NotFound error when no such product.
  std::function<Status(int64_t id, const std::string& relative_path)> set_image;
  setting::Service& settings;
  std::string data_dir;
};

// GET /pos/v1/images/ (open): the pictures folder of the data directory.
void RegisterServing(http::Router& router, const std::string& data_dir);

// POST /pos/v1/products/{id}/image and POST /pos/v1/settings/logo (manager).
void RegisterUploads(http::Router& router, const Deps& deps);

}  // namespace tillhop::images
