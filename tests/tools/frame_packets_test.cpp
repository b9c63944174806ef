#include "tools/frame_packets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "link/varno_error.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t width = 300;
constexpr std::int64_t height = 136;

// A folder of its own per test, removed at the end.
class PictureFolder {
  public:
    struct Empty;
    explicit PictureFolder(const std::string& name = "pictures")
        : path_(std::filesystem::temp_directory_path() /
                ("morvane-" + name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~PictureFolder() { std::filesystem::remove_all(path_); }
    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(path_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

struct PictureFolder::Empty : PictureFolder {
    Empty() : PictureFolder("empty") {}
};

// Flat 4 x 4 blocks of random opaque colours: BC7 keeps such blocks exactly.
Bytes blockPicture(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> colours(static_cast<std::size_t>((width / 4) * (height / 4)));
    for (auto& colour : colours)
        colour = random() | 0xFF000000u;
    Bytes picture(static_cast<std::size_t>(width * height * 4));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint32_t colour = colours[(y / 4) * (width / 4) + x / 4];
            for (int c = 0; c < 4; ++c)
                picture[(y * width + x) * 4 + c] = static_cast<std::uint8_t>(colour >> (8 * c));
        }
    return picture;
}

std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const link::VarnoError& error) {
        return error.what();
    }
    return "";
}

Bytes copyOf(const std::uint8_t* picture) {
    return Bytes(picture, picture + width * height * 4);
}

TEST(PictureFiles, CyclesThroughTheFilesInNameOrderAndRefusesOtherSizes) {
    PictureFolder folder;
    const Bytes first = blockPicture(1), second = blockPicture(2);
    folder.write("frame-1.bgra", second);
    folder.write("frame-0.bgra", first);
    PictureFiles pictures(folder.path(), width, height);
    ASSERT_EQ(pictures.count(), 2u);
    EXPECT_EQ(copyOf(pictures.next()), first);
    EXPECT_EQ(copyOf(pictures.next()), second);
    EXPECT_EQ(copyOf(pictures.next()), first);

    folder.write("frame-2.bgra", Bytes(first.begin(), first.end() - 1));
    EXPECT_EQ(errorText([&] { PictureFiles(folder.path(), width, height); }),
              folder.path() + "/frame-2.bgra is not a picture of 300 x 136.");
    PictureFolder::Empty empty;
    EXPECT_EQ(errorText([&] { PictureFiles(empty.path(), width, height); }),
              "No pictures in " + empty.path() + ".");
}

class FramePacketsTest : public platform::gpu::testing::GpuTest {};

// The picture kept for --save-last is the one the Viewer shows: the last picture sent for the
// lossless formats, live and replayed, and the processor's decoding of the blocks for BC.
TEST_F(FramePacketsTest, KeepsThePictureTheViewerShows) {
    PictureFolder folder;
    const Bytes pictures[3] = {blockPicture(1), blockPicture(2), blockPicture(3)};
    for (int i = 0; i < 3; ++i)
        folder.write("frame-" + std::to_string(i) + ".bgra", pictures[i]);
    for (PacketFormat format :
         {PacketFormat::raw, PacketFormat::blocks, PacketFormat::bc7, PacketFormat::bc1}) {
        FramePackets packets(PictureFiles(folder.path(), width, height), format);
        packets.keepShownPicture();
        for (std::uint64_t id = 1; id <= 4; ++id)
            ASSERT_GT(packets.packet(id).size(), 32u) << name(format);
        const Bytes& shown = packets.shownPicture();
        ASSERT_EQ(shown.size(), pictures[0].size()) << name(format);
        // BC1 keeps a flat block only as 5:6:5 colour, BC7 as 7 bits and a shared low bit.
        int worst = 0;
        for (std::size_t i = 0; i < shown.size(); ++i)
            worst = std::max(worst, std::abs(shown[i] - pictures[0][i]));
        EXPECT_LE(worst, format == PacketFormat::bc1   ? 4
                         : format == PacketFormat::bc7 ? 1
                                                       : 0)
            << name(format);
    }

    FramePackets replayed(PictureFiles(folder.path(), width, height), PacketFormat::raw);
    replayed.prepareReplay(2);
    replayed.keepShownPicture();
    // Ids 1, 2, 3, 4 replay pictures 0, 1, 2 and then 1 again.
    for (std::uint64_t id = 1; id <= 4; ++id)
        replayed.packet(id);
    EXPECT_EQ(replayed.shownPicture(), pictures[1]);

    FramePackets blocks(PictureFiles(folder.path(), width, height), PacketFormat::blocks);
    blocks.prepareReplay(1);
    EXPECT_EQ(errorText([&] { blocks.keepShownPicture(); }),
              "Replayed palette-block updates are drawn by the GPU only.");
}

// Live updates made in two stages, picture N + 1 gathered on another thread while update N is
// packed, equal the updates made in one call, and the picture kept is the last one sent.
TEST(FramePackets, GathersTheNextPictureWhileItPacksTheUpdateBefore) {
    const Bytes pictures[3] = {blockPicture(1), blockPicture(2), blockPicture(3)};
    const auto files = [&] { return PictureFiles({pictures[0], pictures[1], pictures[2]}, width, height); };
    FramePackets oneCall(files()), staged(files());
    staged.keepShownPicture();
    StagedPacket gathered = staged.gatherLive(1);
    StagedPacket spent;
    std::vector<std::uint8_t> sent;
    for (std::uint64_t id = 1; id <= 7; ++id) {
        const Bytes expected = oneCall.packet(id);
        // The update packed before this one lends its store to the next picture.
        std::future<StagedPacket> next;
        if (id < 7) {
            next = std::async(std::launch::async, [&staged, id, lent = std::move(spent)]() mutable {
                return staged.gatherLive(id + 1, std::move(lent));
            });
        }
        auto packed = staged.packLive(gathered, std::move(sent));
        EXPECT_EQ(packed.packet, expected) << "update " << id;
        sent = std::move(packed.packet);
        spent = std::move(gathered);
        if (id < 7) gathered = next.get();
    }
    EXPECT_EQ(staged.shownPicture(), pictures[0]);
}

TEST(FramePackets, NamesItsFormats) {
    for (PacketFormat format :
         {PacketFormat::raw, PacketFormat::blocks, PacketFormat::bc7, PacketFormat::bc1})
        EXPECT_EQ(packetFormatNamed(name(format)), format);
    EXPECT_FALSE(packetFormatNamed("png").has_value());
}

}  // namespace
}  // namespace morvane::tools
