#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvane::codec {
class TileStorage;
}

namespace morvane::tools {

// Raw BGRA pictures from a folder (width x height x 4 bytes per file, rows of width x 4 bytes), read
// once in name order and handed out one per frame in a cycle.
class PictureFiles {
  public:
    // Reads every regular file of the folder. Throws VarnoError "Invalid picture size.", "No
    // pictures in FOLDER." or "PATH is not a picture of W x H." (a file of another size).
    PictureFiles(const std::string& folder, std::int64_t width, std::int64_t height);
    // Copies of pictures already in memory, each width x height x 4 bytes. Throws VarnoError "Invalid picture
    // size." (also for a picture of another size) or "No pictures.".
    PictureFiles(const std::vector<std::vector<std::uint8_t>>& pictures, std::int64_t width,
                 std::int64_t height);

    // The next picture of the cycle; the first call gives the first file. Every picture stays where
    // it is, unchanged, for as long as this lives.
    const std::uint8_t* next();
    // The picture that the next call of next() gives, without moving on.
    const std::uint8_t* following() const;

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
    std::size_t count() const { return pictures_.size(); }

  private:
    std::int64_t width_;
    std::int64_t height_;
    // Each in memory of its own, on large pages where the kernel gives them: the encoder reads the
    // whole of two pictures per frame.
    std::vector<std::shared_ptr<codec::TileStorage>> pictures_;
    std::size_t next_ = 0;
};

}  // namespace morvane::tools
