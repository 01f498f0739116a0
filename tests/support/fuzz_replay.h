// Replays the inputs kept in a regression folder (crash inputs of a fuzz
// target, hand-made hard cases) through the target's own body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace peldra::test {

// Runs `body` on every file of `folder` but its README.md; returns how many.
template <class Body>
std::size_t replayKeptInputs(std::filesystem::path const& folder, Body body) {
  std::size_t n = 0;
  for (auto const& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().filename().string());
    body(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
    ++n;
  }
  return n;
}

// Runs `body` on every kept file of each folder in turn; returns how many in all.
template <class Body>
std::size_t replayKeptInputs(std::initializer_list<std::filesystem::path> folders, Body body) {
  std::size_t n = 0;
  for (auto const& folder : folders) n += replayKeptInputs(folder, body);
  return n;
}

}  // namespace peldra::test
