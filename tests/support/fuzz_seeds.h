#pragma once

// The main function of a seed-corpus writer: each seed goes into its own file, named by the seed,
// in the folder given as the only argument. Header only, so the writers need no support library.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace morvane::testing {

using FuzzSeed = std::pair<const char*, std::vector<std::uint8_t>>;

inline int writeFuzzSeeds(int argc, char** argv, const std::vector<FuzzSeed>& seeds) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
        std::ofstream file(folder / name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "could not write %s\n", name);
            return 1;
        }
        std::printf("%s: %zu bytes\n", name, bytes.size());
    }
    return 0;
}

}  // namespace morvane::testing
