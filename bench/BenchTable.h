#pragma once
// A benchmark's result: a table printed for people, and the same rows as JSON
// for programs (an array of objects keyed by the column names).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orlix::bench {

class BenchTable {
 public:
  explicit BenchTable(std::vector<std::string> columns) : columns_(std::move(columns)) {}

  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  void print(std::FILE* out = stdout) const {
    std::vector<size_t> widths;
    for (const auto& column : columns_) widths.push_back(column.size());
    for (const auto& row : rows_) {
      for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
        widths[i] = std::max(widths[i], row[i].size());
      }
    }
    printRow(out, columns_, widths);
    std::vector<std::string> rule;
    for (const size_t width : widths) rule.push_back(std::string(width, '-'));
    printRow(out, rule, widths);
    for (const auto& row : rows_) printRow(out, row, widths);
  }

  // Cells that read as numbers are written as JSON numbers, the rest as strings.
  std::string json() const {
    std::string text = "[";
    for (size_t r = 0; r < rows_.size(); ++r) {
      text += r == 0 ? "\n  {" : ",\n  {";
      for (size_t i = 0; i < rows_[r].size() && i < columns_.size(); ++i) {
        text += fmt::format("{}\"{}\": {}", i == 0 ? "" : ", ", columns_[i], value(rows_[r][i]));
      }
      text += "}";
    }
    return text + "\n]\n";
  }

 private:
  static void printRow(std::FILE* out, const std::vector<std::string>& cells,
                       const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += fmt::format("{}{:>{}}", i == 0 ? "" : "  ", cells[i], widths[i]);
    }
    fmt::print(out, "{}\n", line);
  }

  static std::string value(const std::string& cell) {
    char* end = nullptr;
    std::strtod(cell.c_str(), &end);
    if (!cell.empty() && end == cell.c_str() + cell.size()) return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "\"";
  }

  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// "--json FILE" among the arguments: where to write the rows as JSON; empty when absent.
inline std::string jsonPath(int argc, char* argv[]) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--json") return argv[i + 1];
  }
  return {};
}

inline bool writeJson(const std::string& path, const BenchTable& table) {
  if (path.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  fmt::print(file, "{}", table.json());
  return std::fclose(file) == 0;
}

}  // namespace orlix::bench
