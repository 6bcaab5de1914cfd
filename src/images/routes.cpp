/*
 * Wires the picture endpoints to the upload pipeline and to the shop's data. Both upload handlers
 * pass the manager gate first, then convert the upload, write the file, and only after that record
 * it on the product or in the settings. With this order a failed write leaves the recorded
 * reference as it was.
 */
#include "images/routes.h"

#include <filesystem>

#include "http/json.h"
#include "images/images.h"
#include "util/file.h"
#include "util/text.h"

namespace tillhop::images {

namespace {

using http::Json;

std::string join(const std::string& dir, std::string_view name) {
  return Utf8(FsPath(dir) / FsPath(name));
}

}  // namespace

void RegisterServing(http::Router& router, const std::string& data_dir) {
  router.Handle("GET /pos/v1/images/", FileServer(join(data_dir, kDirName), "/pos/v1/images/"));
}

// Each handler holds its own copy of deps, but settings inside it is a reference, so that service
// must outlive the router.
void RegisterUploads(http::Router& router, const Deps& deps) {
  router.Handle("POST /pos/v1/products/{id}/image",
                [deps](http::Request& req, http::Response& res) {
                  if (!deps.manager(req, res)) return;
                  // The gate and PathID are handed the response to answer a refusal themselves;
                  // the handler just stops.
                  auto id = http::PathID(req, res, kErrBadProductID);
                  if (!id) return;
                  auto png = readUploadedImage(req);
                  if (!png) return http::kMessage(res, 400, png.error().text);
                  // The name comes from the parsed number and not from the uploaded filename:
                  // product 42 is stored as images/p42.png, and a later upload replaces it.
                  std::string file = "p" + std::to_string(*id) + ".png";
                  if (!WriteFile(join(join(deps.data_dir, kDirName), file), *png)) {
                    return http::kMessage(res, 500, kErrSave);
                  }
                  std::string rel = std::string(kDirName) + "/" + file;
                  if (auto st = deps.set_image(*id, rel); !st) {
                    // Only an unknown product becomes a 404; other failures to record the path are
                    // a 500 with their own text.
                    if (st.error().kind == Kind::NotFound) {
                      return http::kMessage(res, 404, kErrProductNotFound);
                    }
                    return http::kMessage(res, 500, st.error().text);
                  }
                  http::writeJSON(res, 200, Json{{"image", rel}});
                });

  router.Handle("POST /pos/v1/settings/logo", [deps](http::Request& req, http::Response& res) {
    if (!deps.manager(req, res)) return;
    auto png = readUploadedImage(req);
    if (!png) return http::kMessage(res, 400, png.error().text);
    if (auto st = WriteFile(join(deps.data_dir, kLogoFile), *png); !st) {
      return http::kMessage(res, 500, std::string(kErrSaveLogo) + st.error().text);
    }
    if (!deps.settings.Set("receipt_logo", kLogoFile)) {
      return http::kMessage(res, 500, kErrSaveSetting);
    }
    http::writeJSON(res, 200, Json{{"logo", kLogoFile}});
  });
}

}  // namespace tillhop::images
