#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::link {

// The sending side's pairing text: the iMac's IPv4 cable address and a 32-byte key, copied on one
// machine and pasted on the other: "morvane://169.254.10.20/" followed by the key in 64 lowercase
// hexadecimal digits.
class Invitation {
  public:
    static constexpr std::size_t keySize = 32;
    // Longest pasted text (after trimming) that is parsed at all.
    static constexpr std::size_t maximumTextBytes = 128;

    // Throws VarnoError "Select the iMac's 169.254.x.x cable address." unless the address is an IPv4
    // link-local address and the key has exactly 32 bytes.
    Invitation(std::string address, std::vector<std::uint8_t> key);

    // Parses a pasted invitation. Throws VarnoError "Paste the full invitation copied from the
    // iMac." for a text that is not one, and the address refusal above for a well-formed text whose
    // address or key length is wrong.
    static Invitation parse(std::string_view text);

    // A usable IPv4 link-local address: the IPv4 rule of the cable address checks.
    static bool isLinkLocal(std::string_view address);

    const std::string& address() const { return address_; }
    const std::vector<std::uint8_t>& key() const { return key_; }
    std::string text() const;

  private:
    std::string address_;
    std::vector<std::uint8_t> key_;
};

}  // namespace morvane::link
