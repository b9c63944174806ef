/*
 * Loads a set of equally sized raw pictures into memory and serves them as an endless cycle of
 * frames. Both constructors follow one path: check the size, give each picture its own storage,
 * fill it, and refuse an empty set. That refusal is what lets the read methods index the list
 * without a check. The position moves only in next(), so following() can look ahead at the coming
 * frame.
 */
#include "tools/picture_files.h"

#include "codec/tile_storage.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace morvane::tools {

namespace {

void checkSize(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > link::ProtocolLimits::maximumWidth ||
        height > link::ProtocolLimits::maximumHeight)
        throw link::VarnoError("Invalid picture size.");
}

// The large-page advice is given before either constructor writes pixels into the block.
std::shared_ptr<codec::TileStorage> pictureStorage(std::size_t size) {
    auto storage = codec::TileStorage::create(static_cast<std::int64_t>(size));
    storage->adviseLargePages();
    return storage;
}

}  // namespace

PictureFiles::PictureFiles(const std::string& folder, std::int64_t width, std::int64_t height)
    : width_(width), height_(height) {
    // Comes before the byte count is worked out, so width * height * 4 is positive and bounded.
    checkSize(width, height);
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    // A directory iterator promises no order, so without the sort the frame order could differ
    // between machines.
    std::sort(paths.begin(), paths.end());
    const auto size = static_cast<std::size_t>(width * height * 4);
    for (const auto& path : paths) {
        std::ifstream file(path, std::ios::binary);
        auto picture = pictureStorage(size);
        file.read(reinterpret_cast<char*>(picture->pointer()), static_cast<std::streamsize>(size));
        // A short file makes the read itself fail; a long one leaves a byte for peek() to find.
        // For 2 x 1 pixels (8 bytes), 7 bytes fail the first test and 9 bytes the second.
        if (!file || file.peek() != std::ifstream::traits_type::eof()) {
            throw link::VarnoError(path.string() + " is not a picture of " + std::to_string(width) + " x " +
                                   std::to_string(height) + ".");
        }
        pictures_.push_back(std::move(picture));
    }
    if (pictures_.empty()) throw link::VarnoError("No pictures in " + folder + ".");
}

PictureFiles::PictureFiles(const std::vector<std::vector<std::uint8_t>>& pictures, std::int64_t width,
                           std::int64_t height)
    : width_(width), height_(height) {
    checkSize(width, height);
    const auto size = static_cast<std::size_t>(width * height * 4);
    for (const auto& picture : pictures) {
        if (picture.size() != size) throw link::VarnoError("Invalid picture size.");
        pictures_.push_back(pictureStorage(size));
        std::copy(picture.begin(), picture.end(), pictures_.back()->pointer());
    }
    if (pictures_.empty()) throw link::VarnoError("No pictures.");
}

const std::uint8_t* PictureFiles::next() {
    const std::uint8_t* picture = pictures_[next_]->pointer();
    // With three pictures the index runs 0, 1, 2, 0. It stays below the count, and the count is
    // never zero once a constructor has succeeded.
    next_ = (next_ + 1) % pictures_.size();
    return picture;
}

const std::uint8_t* PictureFiles::following() const {
    return pictures_[next_]->pointer();
}

}  // namespace morvane::tools
