#include "tools/picture_files.h"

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

}  // namespace

PictureFiles::PictureFiles(const std::string& folder, std::int64_t width, std::int64_t height)
    : width_(width), height_(height) {
    checkSize(width, height);
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    const auto size = static_cast<std::size_t>(width * height * 4);
    for (const auto& path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::vector<std::uint8_t> picture(size);
        file.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(size));
        if (!file || file.peek() != std::ifstream::traits_type::eof()) {
            throw link::VarnoError(path.string() + " is not a picture of " + std::to_string(width) + " x " +
                                   std::to_string(height) + ".");
        }
        pictures_.push_back(std::move(picture));
    }
    if (pictures_.empty()) throw link::VarnoError("No pictures in " + folder + ".");
}

PictureFiles::PictureFiles(std::vector<std::vector<std::uint8_t>> pictures, std::int64_t width,
                           std::int64_t height)
    : width_(width), height_(height), pictures_(std::move(pictures)) {
    checkSize(width, height);
    for (const auto& picture : pictures_)
        if (picture.size() != static_cast<std::size_t>(width * height * 4))
            throw link::VarnoError("Invalid picture size.");
    if (pictures_.empty()) throw link::VarnoError("No pictures.");
}

const std::uint8_t* PictureFiles::next() {
    const std::uint8_t* picture = pictures_[next_].data();
    next_ = (next_ + 1) % pictures_.size();
    return picture;
}

}  // namespace morvane::tools
