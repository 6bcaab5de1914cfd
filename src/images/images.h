// Product pictures and the receipt logo. An upload (PNG or JPEG, recognised by content) is
// decoded, checked against the size rule and always stored re-encoded as PNG, so only pictures
// this server wrote are served. The pictures folder is served read-only without login; nothing
// outside it (no "..", no symbolic link) is ever served.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setting/setting.h"
#include "util/error.h"

namespace tillhop::images {

inline constexpr size_t kDecodeWindow = 3u << 20;  // only the first 3 MiB of a file are decoded
inline constexpr int kMaxSide = 1200;              // pixels, width and height; never scaled
inline constexpr std::string_view kDirName = "images";
inline constexpr std::string_view kLogoFile = "logo.png";

inline constexpr std::string_view kErrBadProductID = "商品编号不合法";
inline constexpr std::string_view kErrParseUpload = "解析上传失败";
inline constexpr std::string_view kErrNoFile = "缺少 file 字段";
inline constexpr std::string_view kErrFormat = "只支持 png/jpeg 图片";
inline constexpr std::string_view kErrTooLarge = "图片过大（最长边 1200px）";
inline constexpr std::string_view kErrEncode = "转码失败";
inline constexpr std::string_view kErrSave = "保存图片失败";
inline constexpr std::string_view kErrProductNotFound = "商品不存在";
inline constexpr std::string_view kErrSaveLogo = "保存 logo 失败：";
inline constexpr std::string_view kErrSaveSetting = "保存设置失败";

// Decoded pixels, 8 bits per sample, rows top to bottom without padding. Channels: 1 gray,
// 2 gray+alpha, 3 RGB, 4 RGBA.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// Decodes a whole PNG or JPEG (by its first bytes). Errors: kErrTooLarge when the header claims
// a side above kMaxSide, decided before any pixel data is read, so a hostile header costs
// neither time nor memory; kErrFormat for anything else that is not a complete PNG or JPEG
// (including files of absurdly many progressive scans).
Result<Picture> Decode(std::string_view data);
// The picture as a PNG file; kErrEncode on failure.
Result<std::string> EncodePNG(const Picture& picture);

// Writes `bytes` to `path` with mode 0644, replacing any earlier file in one step.
Status WriteFile(const std::string& path, std::string_view bytes);
// Creates the pictures folder (mode 0755) when missing.
Status EnsureDir(const std::string& dir);

}  // namespace tillhop::images
