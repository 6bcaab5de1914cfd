/*
 * Keeps one table of options that drives both the parser and the usage text. Each entry has a
 * setter that writes into Config and reports whether it accepted the value; ParseArgs finds the
 * entry by name and calls it, while Usage prints the same entries. Values are stored as they are
 * met, so a repeated option overwrites the earlier one, except allow-host, which accumulates. When
 * parsing ends in Bad or Help, the options before that point are already in cfg.
 */
#include "app/options.h"

#include <algorithm>
#include <functional>

#include "http/origin.h"
#include "util/text.h"

namespace tillhop::app {

namespace {

enum class Type { String, Int, Bool };

struct Option {
  const char* name;
  Type type;
  const char* help;
  // For display only: the default in force is the initializer in Config, so a changed default for
  // addr or backup-keep must be changed in both places.
  std::string def;  // default as shown in the usage ("" = not shown)
  std::function<bool(Config&, const std::string&)> set;
};

// Returns whether v was recognised, not its value; an unknown word such as "yes" returns false and
// leaves out untouched.
bool parseBool(const std::string& v, bool& out) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (v == t) return out = true, true;
  }
  for (const char* f : kFalse) {
    // The comma expression stores false in out but still returns true, meaning the spelling was
    // understood.
    if (v == f) return out = false, true;
  }
  return false;
}

std::vector<Option> options() {
  auto str = [](std::string Config::*field) {
    return [field](Config& c, const std::string& v) { return c.*field = v, true; };
  };
  auto boolean = [](bool Config::*field) {
    return [field](Config& c, const std::string& v) { return parseBool(v, c.*field); };
  };
  std::vector<Option> o = {
      {"addr", Type::String, "监听地址", "\"127.0.0.1:8080\"", str(&Config::addr)},
      {"db", Type::String, "SQLite 路径", "\"" + Config().db + "\"", str(&Config::db)},
      {"printer", Type::String, "打印机名称（留空则写入 data/print.bin，便于无纸调试）", "",
       str(&Config::printer)},
      {"backup-keep", Type::Int, "保留最近几份数据库快照", "7",
       [](Config& c, const std::string& v) {
         auto n = ParseInt(v);
         // Checked before the narrowing cast: 3000000000 fits the parsed number but not an int, so
         // it is refused. Zero and negative numbers pass.
         if (!n || *n < INT32_MIN || *n > INT32_MAX) return false;
         c.backup_keep = static_cast<int>(*n);
         return true;
       }},
      {"no-backup", Type::Bool, "关闭自动备份", "", boolean(&Config::no_backup)},
      {"version", Type::Bool, "打印版本", "", boolean(&Config::version)},
      {"log", Type::String, "日志文件（桌面版默认 data/tillhop.log）", "", str(&Config::log)},
      {"no-open", Type::Bool, "启动后不自动打开浏览器（桌面版）", "", boolean(&Config::no_open)},
      {"lan", Type::Bool, "监听 0.0.0.0，允许同一 Wi-Fi 下的手机访问（默认仅本机）", "",
       boolean(&Config::lan)},
      {"no-tray", Type::Bool, "不创建系统托盘图标（桌面版）", "", boolean(&Config::no_tray)},
      {"locale", Type::String, "界面语言（zh-CN / en-US），国际版安装包用 en-US", "",
       str(&Config::locale)},
      {"restore", Type::String, "用快照文件恢复 -db 指定的数据库（先自动备份当前数据），完成后退出",
       "", str(&Config::restore)},
      {"allow-host", Type::String,
       "另外允许的访问地址（主机名或 IP，可重复；本机地址总是允许，-lan 时还有本机的局域网地址）",
       "",
       [](Config& c, const std::string& v) {
         if (!http::IsHostName(v)) return false;
         c.allow_hosts.push_back(v);
         return true;
       }},
      {"admin-pin", Type::String,
       "首次启动时店长账号 admin 的初始 PIN（也可用环境变量 "
       "TILLHOP_ADMIN_PIN；留空则随机生成并显示一次）",
       "", str(&Config::admin_pin)},
  };
  // Names are compared as strings because comparing the const char pointers would order them by
  // address.
  std::sort(o.begin(), o.end(),
            [](const Option& a, const Option& b) { return std::string(a.name) < b.name; });
  return o;
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of tillhop:\n";
  for (const Option& o : options()) {
    out += "  -";
    out += o.name;
    if (o.type == Type::String) out += " string";
    if (o.type == Type::Int) out += " int";
    out += "\n    \t";
    out += o.help;
    if (!o.def.empty()) out += " (default " + o.def + ")";
    out += "\n";
  }
  return out;
}

ParseResult ParseArgs(const std::vector<std::string>& args, Config& cfg) {
  const std::vector<Option> opts = options();
  auto bad = [](std::string msg) { return ParseResult{ParseOutcome::Bad, std::move(msg)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" ends the options too. Whatever follows the end is ignored, and the result is
    // still Run.
    if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string name = a.substr(dashes);
    // Catches a third dash or a missing name: "---db" leaves "-db" here and "-=x" leaves "=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return bad("bad flag syntax: " + a);
    }
    std::optional<std::string> value;
    // Only the first '=' splits, so "-db=a=b" sets db to "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") return ParseResult{ParseOutcome::Help, ""};
    auto it =
        std::find_if(opts.begin(), opts.end(), [&](const Option& o) { return name == o.name; });
    if (it == opts.end()) return bad("flag provided but not defined: -" + name);
    // A boolean takes a value only through '='. In "-lan false" the option becomes true, and
    // "false" then ends the options as a non-option.
    if (it->type == Type::Bool) {
      std::string v = value.value_or("true");
      if (!it->set(cfg, v)) {
        return bad(std::string("invalid boolean value \"")
                       .append(v)
                       .append("\" for -")
                       .append(name)
                       .append(": parse error"));
      }
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like, so "-db -lan" sets the path to "-lan"
      // and leaves lan unset.
      value = args[++i];
    }
    if (!it->set(cfg, *value)) {
      return bad("invalid value \"" + *value + "\" for flag -" + name + ": parse error");
    }
  }
  return ParseResult{};
}

}  // namespace tillhop::app
