// Packages built and taken apart part by part, for tests that hand-make or inspect the
// zip container of a workbook.
#pragma once

#include <zip.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace spreadsheet_test {

using Parts = std::vector<std::pair<std::string, std::string>>;

// The bytes written into a buffer source kept open by zip_source_keep; frees the source.
inline std::string TakeBuffer(zip_source_t* out) {
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(out);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Entry i of an open archive: its name and bytes.
inline std::pair<std::string, std::string> ReadEntry(zip_t* za, zip_int64_t i) {
  zip_stat_t st;
  zip_stat_index(za, i, 0, &st);
  std::string d(st.size, '\0');
  zip_file_t* f = zip_fopen_index(za, i, 0);
  zip_fread(f, d.data(), d.size());
  zip_fclose(f);
  return {st.name, std::move(d)};
}

// A package from the given parts, in that order.
inline std::string Package(const Parts& parts) {
  zip_error_t err;
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  zip_source_keep(out);
  for (const auto& [name, data] : parts)
    zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0), 0);
  zip_close(za);
  return TakeBuffer(out);
}

// The parts of a package in their order.
inline Parts Unpack(const std::string& pkg) {
  Parts parts;
  zip_error_t err;
  zip_source_t* s = zip_source_buffer_create(pkg.data(), pkg.size(), 0, &err);
  zip_t* za = zip_open_from_source(s, ZIP_RDONLY, &err);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) parts.push_back(ReadEntry(za, i));
  zip_discard(za);
  return parts;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace spreadsheet_test
