#include "link/invitation.h"
#include "link/hex_text.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace morvane::link {
namespace {

constexpr const char* pasteRefusal = "Paste the full invitation copied from the iMac.";
constexpr const char* addressRefusal = "Select the iMac's 169.254.x.x cable address.";

std::vector<std::uint8_t> sampleKey() {
    std::vector<std::uint8_t> key(32);
    std::iota(key.begin(), key.end(), std::uint8_t{0xA0});
    return key;
}

const std::string sampleHex = hexString(sampleKey());
const std::string sampleText = "morvane://169.254.10.20/" + sampleHex;

// The message a parse throws, or "" when it succeeds.
std::string refusalOf(const std::string& text) {
    try {
        Invitation::parse(text);
        return "";
    } catch (const VarnoError& error) {
        return error.message();
    }
}

TEST(HexText, ConvertsBothWays) {
    EXPECT_EQ(hexString(std::vector<std::uint8_t>{0x00, 0x0A, 0xFF, 0x5c}), "000aff5c");
    EXPECT_EQ(hexString(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(bytesFromHex(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(bytesFromHex("0A0b"), (std::vector<std::uint8_t>{0x0A, 0x0B}));
    for (const char* bad : {"0", "0g", "g0", " 0", "0\n", "+1", "0x", "\xd9\xa1\xd9\xa1"}) {
        EXPECT_EQ(bytesFromHex(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(bytesFromHex(std::string("0\0", 2)), std::nullopt);
}

TEST(Invitation, TextNamesAddressAndKey) {
    Invitation invitation("169.254.10.20", sampleKey());
    EXPECT_EQ(invitation.text(), sampleText);
    EXPECT_EQ(invitation.text().size(), 88u);
    EXPECT_EQ(sampleHex.substr(0, 4), "a0a1");
}

TEST(Invitation, ParsesTrimmedTextAndUpperCaseDigits) {
    std::string upper = "morvane://169.254.10.20/";
    for (char c : sampleHex)
        upper.push_back(static_cast<char>(std::toupper(c)));
    for (const std::string& text : {sampleText, "  " + sampleText + "\n", "\t\r\n" + sampleText + " \r\n",
                                    "\u00A0" + sampleText + "\u3000\u2028", upper}) {
        Invitation invitation = Invitation::parse(text);
        EXPECT_EQ(invitation.address(), "169.254.10.20") << text;
        EXPECT_EQ(invitation.key(), sampleKey()) << text;
    }
}

TEST(Invitation, RefusesMalformedTexts) {
    struct Case {
        std::string text;
        const char* refusal;
    };
    const std::string key = sampleHex;
    const Case cases[] = {
        {"morvane://169.254.10.20:51985/" + key, pasteRefusal},
        {"morvane://169.254.10.20:/" + key, pasteRefusal},
        {"morvane://169.254.10.20/" + key + "?x=1", pasteRefusal},
        {"morvane://169.254.10.20/" + key + "?", pasteRefusal},
        {"morvane://169.254.10.20/" + key + "#top", pasteRefusal},
        {"morvane://user@169.254.10.20/" + key, pasteRefusal},
        {"morvane://user:secret@169.254.10.20/" + key, pasteRefusal},
        {"https://169.254.10.20/" + key, pasteRefusal},
        {"Morvane://169.254.10.20/" + key, pasteRefusal},
        {"morvane:169.254.10.20/" + key, pasteRefusal},
        {"morvane:///" + key, pasteRefusal},
        {"169.254.10.20/" + key, pasteRefusal},
        {"morvane://169.254.10.20/" + key.substr(1), pasteRefusal},
        {"morvane://169.254.10.20/" + key.substr(0, 32) + "/" + key.substr(32), pasteRefusal},
        {"morvane://169.254.10.20/" + key.substr(0, 62) + "zz", pasteRefusal},
        {"morvane://169.254.10 .20/" + key, pasteRefusal},
        {"morvane://169.254.10.20/" + key.substr(0, 32) + " " + key.substr(32, 31), pasteRefusal},
        {"morvane://169.254.10.20/%zz", pasteRefusal},
        {"morvane://[fe80::1/" + key, pasteRefusal},
        {"", pasteRefusal},
        {"morvane://", pasteRefusal},
        {"morvane://169.254.10.20", addressRefusal},
        {"morvane://169.254.10.20/", addressRefusal},
        {"morvane://169.254.10.20/0a0b", addressRefusal},
        {"morvane://192.168.1.2/" + key, addressRefusal},
        {"morvane://169.254.0.5/" + key, addressRefusal},
        {"morvane://169.254.255.5/" + key, addressRefusal},
        {"morvane://[fe80::1]/" + key, addressRefusal},
        {"morvane://imac.local/" + key, addressRefusal},
        {"morvane://169.254.10.20/" + key + "00", addressRefusal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalOf(c.text), c.refusal) << c.text;
}

TEST(Invitation, RefusesLongTextsBeforeParsing) {
    // A host that only the address check would refuse: 128 bytes get that far, 129 do not.
    auto withHostOf = [](std::size_t length) {
        return "morvane://" + std::string(length, '1') + "/" + sampleHex;
    };
    ASSERT_EQ(withHostOf(53).size(), 128u);
    EXPECT_EQ(refusalOf(" " + withHostOf(53) + "\n"), addressRefusal);
    EXPECT_EQ(refusalOf(" " + withHostOf(54) + "\n"), pasteRefusal);
}

TEST(Invitation, AddressAndKeyChecks) {
    EXPECT_NO_THROW(Invitation("169.254.1.0", sampleKey()));
    EXPECT_NO_THROW(Invitation("169.254.254.255", sampleKey()));
    for (const char* address : {"169.254.0.1", "10.0.0.1", "fe80::1", "", "169.254.1.1 "}) {
        EXPECT_THROW(Invitation(address, sampleKey()), VarnoError) << address;
    }
    EXPECT_THROW(Invitation("169.254.1.1", std::vector<std::uint8_t>(31)), VarnoError);
    EXPECT_THROW(Invitation("169.254.1.1", std::vector<std::uint8_t>(33)), VarnoError);
    EXPECT_TRUE(Invitation::isLinkLocal("169.254.01.9"));
    EXPECT_FALSE(Invitation::isLinkLocal("fe80::1"));
}

// Texts of any shape give one of the two refusals and nothing else.
TEST(Invitation, ArbitraryTextsNeverEscapeTheRefusals) {
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    const std::string pieces[] = {
        "morvane", "://",           ":",  "/", "%",  "%4",   "%41",      "@",      "?", "#", "[",
        "]",       "169.254.10.20", "a0", " ", "\n", "\xff", "\xe2\x80", sampleHex};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        int count = static_cast<int>(next() >> 16) % 8;
        for (int i = 0; i < count; ++i)
            text += pieces[(next() >> 16) % std::size(pieces)];
        std::string refusal = refusalOf(text);
        EXPECT_TRUE(refusal.empty() || refusal == pasteRefusal || refusal == addressRefusal) << text;
    }
}

}  // namespace
}  // namespace morvane::link
