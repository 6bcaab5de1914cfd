// Files carried inside the executable (generated at build time from src/store/migrations,
// src/templates and web/dist). Names are paths relative to their folder, with "/" separators.
#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace tillhop::embedded {

struct File {
  std::string_view name;
  std::string_view data;
};

std::span<const File> MigrationFiles();
std::span<const File> WebFiles();
std::span<const File> TemplateFiles();
#ifdef _WIN32
// Compiled zone files (tz database) of the zones the shop can choose, by tz name.
std::span<const File> ZoneFiles();
#endif

// Finds a file by its relative name.
std::optional<std::string_view> Find(std::span<const File> files, std::string_view name);

}  // namespace tillhop::embedded
