/*
 * Checks that DiagnosticPrivacy::redact removes addresses, identifiers, aliases and the home
 * folder from diagnostic text and leaves the rest readable. Tables of short inputs fix the exact
 * result of each rule; the two listings from the fixture are then redacted whole and searched for
 * remains. These tests pass the home folder explicitly, so the account running them has no
 * influence. The last test uses the overload that looks it up, and changes HOME through
 * ScopedHome.
 */
#include "diagnostics/diagnostic_privacy.h"
#include "tests/diagnostics/ip_output_fixture.h"

#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace morvane::diagnostics {
namespace {

// The placeholders are part of the expected text, so a change of wording in the redactor has to be
// repeated here.
const std::string network = "[network address omitted]";
const std::string hardware = "[hardware address omitted]";

TEST(DiagnosticPrivacy, RedactsTheExamples) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        // IPv6 lines go whole; the lines around them close up; a final line feed stays.
        {"en0: flags=8863<UP>\n\tinet6 fe80::1%en0 prefixlen 64\n\tstatus: active\n",
         "en0: flags=8863<UP>\n\tstatus: active\n"},
        {"    inet6 fe80::1/64 scope link\n    inet6 ::1/128 scope host", ""},
        {"inet6 a\n", ""},
        {"a\ninet6 b\n", "a\n"},
        {"", ""},
        {"\n\n", "\n\n"},
        // "inet6" without a blank after it stays.
        {"inet6\tx\nlink/inet6", "inet6\tx\nlink/inet6"},
        {"\tether 0A:1B:2C:3D:4E:5F\n", "\tether " + hardware + "\n"},
        {"link/ether 0a:1b:2c:3d:4e:5f brd ff:ff:ff:ff:ff:ff", "link/ether " + hardware + " brd " + hardware},
        // Five pairs or pairs glued to a word are not hardware addresses.
        {"0a:1b:2c:3d:4e x0a:1b:2c:3d:4e:5f", "0a:1b:2c:3d:4e x0a:1b:2c:3d:4e:5f"},
        {"\tinet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255",
         "\tinet " + network + " netmask 0xffffff00 broadcast " + network},
        {"\tinet 169.254.10.20 netmask 0xffff0000 broadcast 169.254.255.255",
         "\tinet 169.254.10.20 netmask 0xffff0000 broadcast 169.254.255.255"},
        {"inet 127.0.0.1/8 scope host lo", "inet 127.0.0.1/8 scope host lo"},
        // Numbers are not validated; the kept prefixes are tested as text.
        {"version 10.15.7.1 and 169.254.300.1 and 999.1.1.1",
         "version " + network + " and 169.254.300.1 and " + network},
        {"1.2.3.4.5", network + ".5"},
        {"peer 10.0.0.2:51985, link 169.254.7.9.", "peer " + network + ":51985, link 169.254.7.9."},
        // Text around the matches keeps its non-ASCII characters.
        {"Écran « 10.1.2.3 » — ok ✓", "Écran « " + network + " » — ok ✓"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        // None of these inputs contains /home/owner, so the home folder rule cannot influence the
        // result.
        EXPECT_EQ(DiagnosticPrivacy::redact(test.input, "/home/owner"), test.expected);
    }
}

TEST(DiagnosticPrivacy, RedactsWhatLinuxInterfaceListingsCarry) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string identifier = "[identifier omitted]";
    // The range fe80::/10 fixes the first ten bits, which covers fe80 to febf: febf::2 stays,
    // while fec0::1 differs in the tenth bit and goes. The loopback address ::1 and the bare ::
    // stay too. For portid and switchid the keyword decides, as twelve hex digits without colons
    // have no address shape; port_id is another word and keeps its value.
    const Case cases[] = {
        // Bridge ids are written with one-digit groups.
        {"bridge_id 8000.2:0:0:0:b:7 designated_root 8000.2:0:0:0:b:7",
         "bridge_id 8000." + hardware + " designated_root 8000." + hardware},
        {"link/infiniband 80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:06:b9:21 brd x",
         "link/infiniband " + hardware + " brd x"},
        // Every IPv6 address outside fe80::/10, wherever it stands.
        {"vxlan id 42 remote 2001:db8:1::20 local 2001:db8:1::10 srcport 0 0",
         "vxlan id 42 remote " + network + " local " + network + " srcport 0 0"},
        {"group ff05::100 dev br0", "group " + network + " dev br0"},
        {"peer [2001:DB8::1]:51985 and 2001:db8::1/64, 2001:db8::2%en7 or ::ffff:10.1.2.3.",
         "peer [" + network + "]:51985 and " + network + "/64, " + network + "%en7 or " + network + "."},
        {"address 2001:db8::5: refused", "address " + network + ": refused"},
        {"from fe80::1%en7 to febf::2, ::1 and ::", "from fe80::1%en7 to febf::2, ::1 and ::"},
        {"fec0::1 is not link-local", network + " is not link-local"},
        // Not addresses: words with colons, times, MAC-like runs of five groups.
        {"std::string Foo::bar 12:30:45 a::bz", "std::string Foo::bar 12:30:45 a::bz"},
        {"portname p0 portid 0c42a15e7710 switchid 1077a15e420c parentbus pci",
         "portname p0 portid " + identifier + " switchid " + identifier + " parentbus pci"},
        {"port_id 0x8001 port_no 0x1", "port_id 0x8001 port_no 0x1"},
        {"    veth\n    alias Office desk (owner@example.com)\n3: en85",
         "    veth\n    alias [alias omitted]\n3: en85"},
        {"no alias here", "no alias here"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(DiagnosticPrivacy::redact(test.input, "/home/owner"), test.expected);
    }
}

// True when `pattern` matches anywhere in `text`.
bool contains(const std::string& text, const char* pattern) {
    // ICU reports errors through this variable instead of throwing, and its functions do nothing
    // when it already holds a failure. It therefore has to start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    // The matcher refers to this string without copying it, so the string needs a name and has to
    // outlive the matcher. A temporary passed to matcher() would be gone before find() runs.
    icu::UnicodeString unicodeText = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(unicodeText, status));
    return matcher->find();
}

TEST(DiagnosticPrivacy, LeavesNoHardwareGlobalAddressOrAliasInRealListings) {
    const std::string link = DiagnosticPrivacy::redact(fixture::ipDetailsLinkShow, "/home/owner");
    const std::string address = DiagnosticPrivacy::redact(fixture::ipAddressShow, "/home/owner");
    for (const std::string& text : {link, address}) {
        SCOPED_TRACE(text);
        // (A PCI position such as 0000:03:00.0 has fewer groups and stays.)
        EXPECT_FALSE(contains(text, "(?i)\\b[0-9a-f]{1,2}(:[0-9a-f]{1,2}){3,}")) << "hardware address";
        // Needs at least three colons, and groups may be empty: 2001:db8:1::10 matches. Short
        // forms such as ff05::100 have only two colons and slip past, which is why the list below
        // names their prefixes.
        EXPECT_FALSE(contains(text, "(?i)[0-9a-f]{1,4}(:[0-9a-f]{0,4}){3,}")) << "IPv6 address";
        // Each entry occurs in at least one of the two listings before redaction: network
        // prefixes, words from both aliases, and the port and switch identifiers.
        for (const char* secret : {"2001:", "ff05:", "2002:", "192.168.", "203.0.113.", "owner@example.com",
                                   "rack 4", "0c42a15e7710", "1077a15e420c", "inet6 "})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        // What the report exists for stays: link names and states.
        for (const char* kept : {"br0:", "en85@en86:", "vx0:", "state UP"})
            EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    // Link-local and loopback IPv4 addresses are kept on purpose of the rules tested above, here
    // together with their prefix length.
    EXPECT_NE(address.find("inet 169.254.10.1/16 scope global en85"), std::string::npos);
    EXPECT_NE(address.find("inet 127.0.0.1/8 scope host lo"), std::string::npos);
    // The number before the dot is the bridge priority in hex, 8000 for 32768, and stays; the
    // address after it goes, though its groups have one digit.
    EXPECT_NE(link.find("bridge_id 8000." + hardware), std::string::npos);
    EXPECT_NE(link.find("vxlan id 42 remote " + network + " local " + network), std::string::npos);
    EXPECT_NE(link.find("    alias [alias omitted]\n"), std::string::npos);
    EXPECT_NE(link.find("portid [identifier omitted] switchid [identifier omitted]"), std::string::npos);
}

TEST(DiagnosticPrivacy, ReplacesTheHomeFolderAsPlainText) {
    // The replacement is a plain search: it respects case, replaces each occurrence, and does not
    // look for the end of a path component, so /home/owner2 becomes ~2.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/owner/.local/share/Morvane", "~/.local/share/Morvane"},
        {"/home/owner2 and /home/owner", "~2 and ~"},
        {"/HOME/OWNER /home/own", "/HOME/OWNER /home/own"},
        {"/home/owner/home/owner", "~~"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DiagnosticPrivacy::redact(input, "/home/owner"), expected);
        // A slash at the end of the folder must make no difference. Taken literally it would
        // swallow the separator and give "~.local/share/Morvane".
        EXPECT_EQ(DiagnosticPrivacy::redact(input, "/home/owner/"), expected);
    }
    // A home folder of "/" would turn every separator into "~".
    EXPECT_EQ(DiagnosticPrivacy::redact("/usr/sbin/ip", "/"), "/usr/sbin/ip");
    // An empty folder name switches the replacement off in the same way.
    EXPECT_EQ(DiagnosticPrivacy::redact("/usr/sbin/ip", ""), "/usr/sbin/ip");
}

// Sets HOME for the length of a block and puts the former state back on leaving it, even when an
// assertion returns early. The environment belongs to the whole process, so two of these must be
// nested, not overlapped, and no other thread should read or change it meanwhile.
class ScopedHome {
  public:
    explicit ScopedHome(const char* value) {
        // Copied into a string, because the pointer from getenv may become invalid once setenv
        // runs.
        if (const char* home = std::getenv("HOME")) saved_ = home;
        setenv("HOME", value, 1);
    }
    ~ScopedHome() {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    // Empty when HOME was not set at all; the destructor then removes the variable, since setting
    // it to "" would be a different state.
    std::optional<std::string> saved_;
};

TEST(DiagnosticPrivacy, AsksTheSystemForTheHomeFolderOnEveryCall) {
    // Both folders occur in the same text, so the result shows which one was in force. The second
    // block would fail if the first lookup were remembered.
    const std::string text = "/tmp/first/x /tmp/second/y";
    {
        ScopedHome home("/tmp/first");
        EXPECT_EQ(DiagnosticPrivacy::redact(text), "~/x /tmp/second/y");
    }
    {
        ScopedHome home("/tmp/second");
        EXPECT_EQ(DiagnosticPrivacy::redact(text), "/tmp/first/x ~/y");
    }
}

}  // namespace
}  // namespace morvane::diagnostics
