// tillhop -restore FILE: the restore a shop runs from the command line, with the server stopped
// (for instance on a new PC, with a snapshot from the second folder).
#include <filesystem>
#include <iostream>

#include "app/app.h"
#include "backup/backup.h"
#include "store/db.h"
#include "util/file.h"

namespace tillhop::app {

namespace fs = std::filesystem;

int RunRestore(const Config& cfg) {
  auto fail = [](const std::string& text) {
    std::cerr << "错误: " << text << "\n";
    return 1;
  };
  std::string data_dir = Utf8(FsPath(cfg.db).parent_path());
  if (data_dir.empty()) data_dir = ".";
  backup::RemoveStaleRestore(cfg.db);
  std::error_code ec;
  if (!fs::exists(FsPath(cfg.db), ec)) {
    // Nothing to keep: the snapshot becomes the database.
    fs::create_directories(FsPath(data_dir), ec);
    if (ec) return fail("创建数据目录失败: mkdir " + data_dir + ": " + ec.message());
    if (auto st = backup::PlaceDatabase(cfg.restore, cfg.db); !st) return fail(st.error().text);
    std::cout << "已恢复数据库：" << cfg.restore << " -> " << cfg.db << "\n请重新启动 tillhop。\n";
    return 0;
  }
  // A running server keeps the file open: replacing it under the server would lose its sales.
  auto elsewhere = store::OpenElsewhere(cfg.db, std::chrono::milliseconds(1000));
  if (!elsewhere) return fail(elsewhere.error().text);
  if (*elsewhere) return fail("数据库正被运行中的 tillhop 使用，请先退出 tillhop 再恢复");
  // Refused files are refused before the current database is touched at all.
  if (auto rep = backup::CheckRestorable(cfg.restore); !rep) return fail(rep.error().text);
  auto db = store::Db::Open(cfg.db);
  if (!db) return fail(db.error().text);
  Logger log(stderr, nullptr, cfg.clock);
  backup::Service svc(**db, Utf8(FsPath(data_dir) / "backups"), cfg.backup_keep, cfg.clock, log);
  auto before = svc.Restore(cfg.restore);
  if (!before) return fail(before.error().text);
  std::cout << "已恢复数据库：" << cfg.restore << "\n恢复前的数据已备份为 " << *before
            << "\n请重新启动 tillhop。\n";
  return 0;
}

}  // namespace tillhop::app
