/*
 * Turns the upload in a request into PNG bytes and puts bytes on disk as whole files.
 * readUploadedImage checks the form, picks the file and passes it through Decode and EncodePNG, so
 * its result is freshly encoded and not the uploaded bytes. WriteFile and EnsureDir do the disk
 * side; neither creates missing parent folders, so a folder must exist before a file is written
 * into it.
 */
#include "images/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "images/routes.h"
#include "util/file.h"
#include "util/text.h"

namespace tillhop::images {

namespace {

std::string sysError(std::string_view op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

Result<std::string> readUploadedImage(const http::Request& req) {
  // The form itself is parsed by the listener; a request that is not a multipart form has none.
  if (req.form_invalid || !StartsWith(ToLower(req.Header("Content-Type")), "multipart/form-data")) {
    return Fail(Kind::Invalid, std::string(kErrParseUpload));
  }
  const http::FormFile* file = nullptr;
  for (const http::FormFile& f : req.files) {
    // Browsers send an empty filename when no file was chosen, so such a part counts as missing.
    if (f.name == "file" && !f.filename.empty()) {
      file = &f;
      break;
    }
  }
  if (!file) return Fail(Kind::Invalid, std::string(kErrNoFile));
  std::string_view window = file->content;
  if (window.size() > kDecodeWindow) window = window.substr(0, kDecodeWindow);
  auto pic = Decode(window);
  if (!pic) return Fail(pic.error());
  return EncodePNG(*pic);
}

Status WriteFile(const std::string& path, std::string_view bytes) {
  // A new file beside the old one, renamed over it: a reader never sees half a picture.
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep parallel writers apart: process 4242 writes logo.png first as
  // logo.png.tmp4242-0, then as logo.png.tmp4242-1.
  std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Kind::Other, sysError("open", path));
  auto fail = [&](std::string_view op) {
    // The message is built before close and unlink, which may overwrite errno.
    Error e{Kind::Other, sysError(op, path)};
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  };
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
#ifndef _WIN32
  // The mode given to open is narrowed by the umask (077 would leave 0600), so it is set again
  // here.
  if (::fchmod(fd, 0644) != 0) return fail("chmod");
#endif
  if (::close(fd) != 0) {
    Error e{Kind::Other, sysError("close", path)};
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  if (Status moved = MoveReplacing(tmp, path); !moved) {
    Error e{Kind::Other, "rename " + path + ": " + moved.error().text};
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  return {};
}

Status EnsureDir(const std::string& dir) {
#ifdef _WIN32
  if (::mkdir(dir.c_str()) == 0) return {};
#else
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
#endif
  // EEXIST is also reported for a plain file of that name, which must still be an error.
  if (errno == EEXIST && std::filesystem::is_directory(FsPath(dir))) return {};
  return Fail(Kind::Other, sysError("mkdir", dir));
}

}  // namespace tillhop::images
