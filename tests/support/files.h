// Whole files in and out, for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vnx::test {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::filesystem::path& p);
// The file as text; empty when it cannot be read.
std::string read_text(const std::filesystem::path& p);
// Replaces the file with the bytes; false when that failed.
bool write_file(const std::filesystem::path& p, std::span<const uint8_t> bytes);

}  // namespace vnx::test
