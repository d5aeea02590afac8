/*
 * Makes a uniquely named directory and removes it with its contents, an empty path marking one
 * that could not be made, and writes and reads whole files in binary mode.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovra::testing {

TempDir::TempDir() {
  std::error_code unknown;
  std::filesystem::path base = std::filesystem::temp_directory_path(unknown);
  if (unknown) base = "/tmp";
  std::string pattern = (base / "tovra-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
  std::string path = file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace tovra::testing
