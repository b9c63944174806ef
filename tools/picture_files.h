#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::tools {

// Raw BGRA pictures from a folder (width x height x 4 bytes per file, rows of width x 4 bytes), read
// once in name order and handed out one per frame in a cycle.
class PictureFiles {
  public:
    // Reads every regular file of the folder. Throws VarnoError "Invalid picture size.", "No
    // pictures in FOLDER." or "PATH is not a picture of W x H." (a file of another size).
    PictureFiles(const std::string& folder, std::int64_t width, std::int64_t height);
    // Pictures already in memory, each width x height x 4 bytes. Throws VarnoError "Invalid picture
    // size." (also for a picture of another size) or "No pictures.".
    PictureFiles(std::vector<std::vector<std::uint8_t>> pictures, std::int64_t width, std::int64_t height);

    // The next picture of the cycle; the first call gives the first file.
    const std::uint8_t* next();

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
    std::size_t count() const { return pictures_.size(); }

  private:
    std::int64_t width_;
    std::int64_t height_;
    std::vector<std::vector<std::uint8_t>> pictures_;
    std::size_t next_ = 0;
};

}  // namespace morvane::tools
